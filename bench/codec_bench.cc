// Decoding time of the fax and JPEG streams over coded images in memory. The images come
// from a list file named by VORN_CODEC_BENCH_LIST (bench/codec_compare.py writes it), one a
// line, tab-separated:
//   dct  PATH
//   fax  PATH  K  COLUMNS  ROWS  ENDOFLINE  ENCODEDBYTEALIGN  ENDOFBLOCK  BLACKIS1
// Each image becomes one benchmark named after its file; a pass is rewind, reading every
// decoded byte in blocks, finish.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/CCITTFaxStream.h"
#include "codecs/DCTStream.h"
#include "foundation/ErrorReport.h"
#include "reader/MemStream.h"

namespace {

struct Image {
  std::vector<std::string> fields;
  std::string data;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Stream* makeStream(const Image& img) {
  PdfValue dict;
  dict.makeNull();
  Stream* src = new MemStream(img.data.data(), 0, static_cast<uint32_t>(img.data.size()), dict);
  const auto& f = img.fields;
  if (f[0] == "dct") return new DCTStream(src, -1);
  return new CCITTFaxStream(src, std::atoi(f[2].c_str()), f[5] == "1", f[6] == "1", std::atoi(f[3].c_str()),
                            std::atoi(f[4].c_str()), f[7] == "1", f[8] == "1");
}

void decodeImage(benchmark::State& state, const Image* img) {
  std::unique_ptr<Stream> s(makeStream(*img));
  std::vector<unsigned char> buf(1 << 16);
  int64_t bytes = 0;
  for (auto _ : state) {
    s->rewind();
    int n;
    bytes = 0;
    while ((n = s->readBlock(buf.data(), static_cast<int>(buf.size()))) > 0) bytes += n;
    s->finish();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  setErrorQuiet(true);
  static std::vector<Image> images;
  if (const char* list = std::getenv("VORN_CODEC_BENCH_LIST")) {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
      Image img;
      std::stringstream ss(line);
      std::string field;
      while (std::getline(ss, field, '\t')) img.fields.push_back(field);
      if (img.fields.size() < 2 || (img.fields[0] == "fax" && img.fields.size() < 9)) continue;
      img.data = readFile(img.fields[1]);
      images.push_back(img);
    }
  }
  for (const Image& img : images) {
    std::string name = img.fields[1].substr(img.fields[1].find_last_of('/') + 1);
    benchmark::RegisterBenchmark(name.c_str(), decodeImage, &img)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
