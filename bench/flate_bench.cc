// FlateStream against zlib's inflate on real deflate data: the Flate streams of the corpus
// PDFs (taken from the files' bytes and checked with zlib), and their decoded bytes
// compressed again at levels 1, 6 and 9. Decoding through readBlock is the bulk path of the
// engine; through readByte the per-byte path of the parsers. After the benchmarks the
// FlateStream / zlib time ratios are printed (goal: within 1.5).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "reader/FlateStream.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"

namespace {

// One set of zlib streams; decodedBytes is the size of their output added up, which the throughput
// figures are based on.
struct Sample {
  std::vector<std::string> compressed;
  size_t decodedBytes = 0;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Inflates a whole zlib stream; empty when it is not one.
bool zlibInflate(const std::string& in, std::string* out) {
  z_stream z;
  std::memset(&z, 0, sizeof(z));
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int rc;
  // Every turn offers the whole buffer again and appends what inflate filled. Z_OK means there may
  // be more; truncated or damaged input ends the loop with another code and so gives false, though
  // output decoded before that stays in *out. Bytes after the end of the zlib stream are ignored.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof(buf);
    rc = inflate(&z, Z_NO_FLUSH);
    if (out) out->append(buf, sizeof(buf) - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

std::string corpusDir() {
  const char* env = std::getenv("VORN_CORPUS");
  return env && *env ? env : std::string(VORN_SOURCE_DIR) + "/../shared/corpus";
}

// Flate streams found in the corpus files' bytes (unencrypted ones only decode), up to a
// total of `budget` decoded bytes.
Sample& corpusSample() {
  // Filled on the first call and shared by all later ones, so the corpus is read once; while it is
  // still empty, each call scans again.
  static Sample sample;
  if (!sample.compressed.empty()) return sample;
  std::ifstream manifest(corpusDir() + "/MANIFEST.tsv");
  std::string line;
  // 8 MiB, tested before each stream is taken, so the last one may carry the total past it.
  const size_t budget = size_t(8) << 20;
  while (std::getline(manifest, line) && sample.decodedBytes < budget) {
    if (line.empty() || line[0] == '#' || line.compare(0, 5, "path\t") == 0) continue;
    std::string path = corpusDir() + "/" + line.substr(0, line.find('\t'));
    std::string pdf = readFile(path);
    size_t at = 0;
    while ((at = pdf.find("stream", at)) != std::string::npos && sample.decodedBytes < budget) {
      // The nearest "<<" before the keyword stands in for the stream's dictionary. When a nested
      // dictionary opens last, only the text from there on is examined.
      size_t dictStart = pdf.rfind("<<", at);
      size_t start = at + 6;
      // Moving on before the checks lets every continue below resume the search after this keyword
      // instead of finding it again.
      at = start;
      // The search also hits the tail of "endstream": with that word at 100, "stream" is found at
      // 103, start is 109, and the three bytes at 100 are "end".
      if (dictStart == std::string::npos || pdf.compare(start - 9, 3, "end") == 0) continue;
      if (pdf.substr(dictStart, start - dictStart).find("/FlateDecode") == std::string::npos) continue;
      // decodeFlate builds every FlateStream with the same fixed parameters, so streams that bring
      // their own are left out.
      if (pdf.substr(dictStart, start - dictStart).find("/DecodeParms") != std::string::npos) continue;
      // The data begins after the line end that follows the keyword, be it CR LF or a single
      // character; a leftover byte would sit in front of the zlib header.
      if (start < pdf.size() && pdf[start] == '\r') ++start;
      if (start < pdf.size() && pdf[start] == '\n') ++start;
      size_t end = pdf.find("endstream", start);
      // With no "endstream" from here on, no later stream of this file can have one either.
      if (end == std::string::npos) break;
      std::string data = pdf.substr(start, end - start);
      std::string decoded;
      if (data.size() < 64 || !zlibInflate(data, &decoded)) continue;
      sample.compressed.push_back(data);
      sample.decodedBytes += decoded.size();
      // Skips the compressed bytes, where a chance "stream" could match; the "endstream" found
      // next is rejected by the check above.
      at = end;
    }
  }
  return sample;
}

// The corpus data decoded, compressed again as one stream per level.
Sample& levelSample(int level) {
  // Indexed by the compression level itself, so level must lie within 0 to 9.
  static Sample samples[10];
  Sample& s = samples[level];
  if (!s.compressed.empty()) return s;
  std::string all;
  // zlibInflate appends, so the decoded streams join into one block, which is then cut to at most
  // 4 MiB.
  for (const std::string& c : corpusSample().compressed) zlibInflate(c, &all);
  if (all.size() > (size_t(4) << 20)) all.resize(size_t(4) << 20);
  // compressBound gives the worst-case size, so compress2 has room at any level; it then sets n to
  // the size really used, and the string is trimmed to that.
  uLongf n = compressBound(all.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(all.data()), all.size(), level);
  out.resize(n);
  s.compressed.push_back(out);
  s.decodedBytes = all.size();
  return s;
}

// In block mode the result is the number of decoded bytes, in per-byte mode the sum of their
// values. Callers only hand it to DoNotOptimize, so the two must not be compared.
size_t decodeFlate(const Sample& s, bool perByte) {
  static unsigned char buf[65536];
  size_t total = 0;
  for (const std::string& c : s.compressed) {
    PdfValue none;
    none.makeNull();
    FlateStream f(new MemStream(c.data(), 0, static_cast<uint32_t>(c.size()), none), 1, 1, 1, 8);
    f.rewind();
    if (perByte) {
      int ch;
      while ((ch = f.readByte()) >= 0) total += static_cast<size_t>(ch);
    } else {
      int n;
      while ((n = f.readBlock(buf, sizeof(buf))) > 0) total += n;
    }
  }
  return total;
}

// The counterpart of decodeFlate's block mode: the same buffer size and a new decoder for each
// stream, so set-up cost counts on both sides. Return codes only end the loop, since the samples
// were either checked with zlibInflate or made by compress2.
size_t decodeZlib(const Sample& s) {
  static unsigned char buf[65536];
  size_t total = 0;
  for (const std::string& c : s.compressed) {
    z_stream z;
    std::memset(&z, 0, sizeof(z));
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.data()));
    z.avail_in = static_cast<uInt>(c.size());
    int rc;
    do {
      z.next_out = buf;
      z.avail_out = sizeof(buf);
      rc = inflate(&z, Z_NO_FLUSH);
      total += sizeof(buf) - z.avail_out;
    } while (rc == Z_OK);
    inflateEnd(&z);
  }
  return total;
}

Sample& sampleFor(int which) { return which == 0 ? corpusSample() : levelSample(which); }

void BM_FlateStream(benchmark::State& state) {
  // The sample is built before the timed loop, so reading the corpus and recompressing stay out of
  // the measurement.
  Sample& s = sampleFor(static_cast<int>(state.range(0)));
  if (s.compressed.empty()) return state.SkipWithError("no corpus data");
  for (auto _ : state) benchmark::DoNotOptimize(decodeFlate(s, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.decodedBytes));
}

void BM_FlateStreamPerByte(benchmark::State& state) {
  Sample& s = sampleFor(static_cast<int>(state.range(0)));
  if (s.compressed.empty()) return state.SkipWithError("no corpus data");
  for (auto _ : state) benchmark::DoNotOptimize(decodeFlate(s, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.decodedBytes));
}

void BM_Zlib(benchmark::State& state) {
  Sample& s = sampleFor(static_cast<int>(state.range(0)));
  if (s.compressed.empty()) return state.SkipWithError("no corpus data");
  for (auto _ : state) benchmark::DoNotOptimize(decodeZlib(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.decodedBytes));
}

// Argument 0: the corpus streams; 1, 6, 9: recompressed at that level.
BENCHMARK(BM_FlateStream)->Arg(0)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlateStreamPerByte)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib)->Arg(0)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// Takes the fastest of 15 runs, the one least disturbed by other load on the machine. f has to
// return a value, because DoNotOptimize consumes it.
template <typename F>
double bestSeconds(F f) {
  double best = 1e9;
  for (int i = 0; i < 15; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Without corpus data there is nothing to compare, and the program still ends with success.
  if (corpusSample().compressed.empty()) return 0;
  for (int which : {0, 1, 6, 9}) {
    Sample& s = sampleFor(which);
    double ours = bestSeconds([&] { return decodeFlate(s, false); });
    double zlib = bestSeconds([&] { return decodeZlib(s); });
    // Rates are in decoded megabytes, while the ratio divides times, so above 1 means FlateStream
    // is slower: 8 MB in 0.020 s against 0.016 s prints 400 and 500 MB/s and a ratio of 1.25.
    std::printf("%-22s %5zu streams %6.2f MB decoded: FlateStream %.1f MB/s, zlib %.1f MB/s, ratio %.2f\n",
                which == 0 ? "corpus streams" : ("recompressed level " + std::to_string(which)).c_str(),
                s.compressed.size(), s.decodedBytes / 1e6, s.decodedBytes / ours / 1e6, s.decodedBytes / zlib / 1e6,
                ours / zlib);
  }
  return 0;
}
