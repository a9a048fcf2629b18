// JBIG2 decoding: whole pages (the inputs of bench/make_jbig2_inputs.py) decoded and read
// out in process, and the MQ decoder alone. With "--decode STREAM [GLOBALS] OUT.pbm" it
// decodes one stream into a PBM file instead, which bench/jbig2_compare.py times against
// jbig2dec doing the same.
//
//   VORN_JBIG2_INPUTS=DIR bench_jbig2 [benchmark options]   (DIR default: bench-jbig2)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/JBIG2Stream.h"
#include "codecs/MQDecoder.h"
#include "foundation/ErrorReport.h"
#include "reader/MemStream.h"

namespace {

std::string slurp(const std::string& path) {
  std::string data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
  }
  return data;
}

PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}

// Decodes a stream and reads it out; returns the bytes delivered. With an output file the
// page is written to it as PBM (1 = black, so the delivered bytes are inverted back).
int64_t decodeOnce(const std::string& data, const std::string& globals, FILE* out = nullptr) {
  PdfValue g;
  g.makeNull();
  if (!globals.empty()) g.makeStream(new MemStream(globals.data(), 0, static_cast<uint32_t>(globals.size()), nullValue()));
  JBIG2Stream s(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), nullValue()), g);
  g.release();
  s.rewind();
  if (out && s.pageBitmap()) std::fprintf(out, "P4\n%d %d\n", s.pageBitmap()->width(), s.pageBitmap()->height());
  static unsigned char buf[1 << 16];
  int64_t total = 0;
  int n;
  while ((n = s.readBlock(buf, sizeof buf)) > 0) {
    total += n;
    if (out) {
      for (int i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(~buf[i]);
      std::fwrite(buf, 1, static_cast<size_t>(n), out);
    }
  }
  s.finish();
  return total;
}

void BM_DecodePage(benchmark::State& state, std::string path) {
  const std::string data = slurp(path);
  int64_t bytes = 0;
  for (auto _ : state) bytes = decodeOnce(data, "");
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(bytes) * 8 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// Decisions in one context from a stream of fixed bytes: the decoder's inner loop alone.
void BM_MQDecodeBit(benchmark::State& state) {
  std::string data(1 << 16, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (auto _ : state) {
    MemStream src(data.data(), 0, static_cast<uint32_t>(data.size()), nullValue());
    MQContextTable cx(16);
    MQDecoder mq;
    mq.attachStream(&src, static_cast<int64_t>(data.size()));
    mq.start();
    int acc = 0;
    for (int i = 0; i < (1 << 20); ++i) acc += mq.decodeBit(i & 15, &cx);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_MQDecodeBit);

void quietHook(void*, int64_t, const char*) {}

}  // namespace

int main(int argc, char** argv) {
  setErrorHook(quietHook, nullptr);
  if (argc >= 4 && !std::strcmp(argv[1], "--decode")) {
    FILE* out = std::fopen(argv[argc - 1], "wb");
    if (!out) return 1;
    int64_t n = decodeOnce(slurp(argv[2]), argc >= 5 ? slurp(argv[3]) : "", out);
    std::fclose(out);
    return n > 0 ? 0 : 1;
  }
  const char* dir = std::getenv("VORN_JBIG2_INPUTS");
  std::string inputs = dir ? dir : "bench-jbig2";
  for (const char* name : {"page_generic", "page_mmr", "page_text", "page_halftone"}) {
    std::string path = inputs + "/" + name + ".jb2";
    if (std::ifstream(path).good()) benchmark::RegisterBenchmark(name, BM_DecodePage, path)->Unit(benchmark::kMillisecond);
    else std::fprintf(stderr, "no %s (make it with bench/make_jbig2_inputs.py %s)\n", path.c_str(), inputs.c_str());
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
