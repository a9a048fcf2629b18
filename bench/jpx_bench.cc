// JPXDecode against the reference decoder (opj_decompress -threads 1) on the same inputs:
// synthetic photographs encoded with opj_compress (lossless 5-3, lossy 9-7, layers, tiles)
// and the JPX images of the corpus. The Google benchmarks time the in-process decode
// (rewind and read every byte); after them each input is decoded by both command-line
// tools, vorn jpx and opj_decompress, writing the same image format, and the ratio of the
// best of five whole-process times is printed (goal: below 1).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "codecs/JPXStream.h"
#include "foundation/ErrorReport.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"

namespace {

struct Input {
  std::string name;
  std::string path;  // the codestream or JP2 file
  std::string data;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string workDir() {
  static std::string dir = [] {
    std::string d = "/tmp/vorn_jpx_bench";
    std::system(("mkdir -p " + d).c_str());
    return d;
  }();
  return dir;
}

// A smooth picture with texture and noise, as PPM (3 components) or PGM.
std::string picture(int w, int h, int components, uint32_t seed) {
  std::string out = (components == 3 ? "P6\n" : "P5\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  uint32_t state = seed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      state = state * 1103515245u + 12345u;
      double base = 128 + 60 * std::sin(x / 37.0) + 40 * std::cos(y / 23.0) + 20 * std::sin((x + y) / 7.0);
      for (int c = 0; c < components; ++c) {
        double v = (c == 1 ? 255 - base : c == 2 ? (x ^ y) & 255 : base) + static_cast<int>((state >> (8 + c)) % 25) - 12;
        out.push_back(static_cast<char>(std::clamp(static_cast<int>(v), 0, 255)));
      }
    }
  }
  return out;
}

std::vector<Input>& inputs() {
  static std::vector<Input> list = [] {
    std::vector<Input> v;
    struct Spec {
      const char* name;
      int w, h, components;
      const char* options;
    };
    const Spec specs[] = {
        {"rgb_2048_lossless", 2048, 2048, 3, ""},
        {"rgb_2048_lossy_10", 2048, 2048, 3, "-I -r 10"},
        {"grey_2048_lossy_20_layers", 2048, 2048, 1, "-I -r 80,40,20"},
        {"rgb_1024_lossless_tiles_layers", 1024, 1024, 3, "-t 256,256 -r 20,5,1"},
        {"rgb_1024_lossy_tiles", 1024, 1024, 3, "-I -r 15 -t 512,512"},
    };
    for (const Spec& s : specs) {
      std::string src = workDir() + "/" + s.name + (s.components == 3 ? ".ppm" : ".pgm");
      std::string out = workDir() + "/" + s.name + ".j2k";
      std::ofstream(src, std::ios::binary) << picture(s.w, s.h, s.components, 7);
      std::string cmd = "opj_compress -i " + src + " -o " + out + " " + s.options + " > /dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) continue;
      v.push_back({s.name, out, readFile(out)});
    }
    // The corpus's largest JPX image (five layers, four tiles, 9-7).
    const char* env = std::getenv("VORN_CORPUS");
    std::string corpus = env && *env ? env : std::string(VORN_SOURCE_DIR) + "/../shared/corpus";
    std::string pdf = corpus + "/public/jpx/pdfjs__S2.pdf";
    std::string out = workDir() + "/corpus_S2_17.jp2";
    std::string cmd = "qpdf --show-object=17 --raw-stream-data " + pdf + " > " + out + " 2>/dev/null";
    if (std::system(cmd.c_str()) == 0 && !readFile(out).empty()) v.push_back({"corpus_S2_17", out, readFile(out)});
    return v;
  }();
  return list;
}

void quietHook(void*, int64_t, const char*) {}

size_t decodeOnce(const std::string& data) {
  PdfValue none;
  none.makeNull();
  JPXStream stream(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), none));
  stream.rewind();
  unsigned char buf[65536];
  size_t total = 0;
  for (int n; (n = stream.readBlock(buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
  return total;
}

void BM_Decode(benchmark::State& state, const Input* in) {
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = decodeOnce(in->data);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

double bestOfFive(const std::string& cmd) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  setErrorHook(quietHook, nullptr);
  for (const Input& in : inputs())
    benchmark::RegisterBenchmark(("JPXDecode/" + in.name).c_str(), BM_Decode, &in)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  // Whole processes: both tools read the file and write a PNM/PAM image.
  // The tool is built beside the benchmarks: <build>/bench/bench_jpx, <build>/tools/vorn.
  std::string self = argv[0];
  std::string vorn = self.substr(0, self.rfind('/') + 1) + "../tools/vorn";
  std::printf("\n%-34s %12s %12s %8s\n", "input", "vorn jpx s", "opj s", "ratio");
  double product = 1;
  int count = 0;
  for (const Input& in : inputs()) {
    std::string ours = workDir() + "/out_vorn.pnm", theirs = workDir() + "/out_opj.pnm";
    double a = bestOfFive(vorn + " jpx " + in.path + " " + ours + " > /dev/null 2>&1");
    double b = bestOfFive("opj_decompress -threads 1 -i " + in.path + " -o " + theirs + " > /dev/null 2>&1");
    if (a < 0 || b < 0) {
      std::printf("%-34s (a tool failed)\n", in.name.c_str());
      continue;
    }
    std::printf("%-34s %12.3f %12.3f %8.2f\n", in.name.c_str(), a, b, a / b);
    product *= a / b;
    ++count;
  }
  if (count) std::printf("%-34s %12s %12s %8.2f\n", "geometric mean", "", "", std::pow(product, 1.0 / count));
  benchmark::Shutdown();
  return 0;
}
