// The document reader: lexing throughput, and opening real files from memory with every
// object fetched (through the cross-reference data as written, and through the repair scan
// when "startxref" is taken away). Files: the largest corpus PDFs of a few kinds.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/ErrorReport.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"
#include "reader/PdfLexer.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"

namespace {

// A file that cannot be opened gives an empty string, which benchFile takes as missing and skips.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string corpusDir() {
  // An empty VORN_CORPUS counts as unset, so the path then falls back to the one beside the source
  // tree.
  const char* env = std::getenv("VORN_CORPUS");
  return env && *env ? env : std::string(VORN_SOURCE_DIR) + "/../shared/corpus";
}

PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}

// Content-stream-like text: numbers, names, operators, strings, arrays.
std::string syntheticContent(size_t bytes) {
  std::string out;
  int i = 0;
  // The size is tested before each repeat, so the text ends on a whole line and may run past the
  // requested bytes by part of one repeat.
  while (out.size() < bytes) {
    out += "q 1 0 0 1 " + std::to_string(i % 600) + ".25 " + std::to_string(i % 800) + " cm /F1 12 Tf [(Hello) -250 (world)] TJ";
    out += " 0.5 0.25 0.125 rg /Im" + std::to_string(i % 7) + " Do Q\n";
    ++i;
  }
  return out;
}

void BM_LexTokens(benchmark::State& state) {
  std::string text = syntheticContent(1 << 20);
  // Summed over all iterations, since the rate counter divides the total by the elapsed time.
  int64_t tokens = 0;
  for (auto _ : state) {
    PdfLexer lexer(nullptr, new MemStream(text.data(), 0, static_cast<uint32_t>(text.size()), nullValue()));
    PdfValue t;
    while (!lexer.nextToken(&t)->isEOF()) {
      // The same value is refilled by the next call, so each token is released first.
      t.release();
      ++tokens;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LexTokens)->Unit(benchmark::kMillisecond);

// Opens the bytes and fetches every object, reading stream data to the end.
int64_t openAndWalk(const std::string& bytes) {
  EngineDocument doc(new MemStream(bytes.data(), 0, static_cast<uint32_t>(bytes.size()), nullValue()), nullptr,
                     nullptr, nullptr);
  int64_t total = 0;
  // -1 marks a failed open, distinct from 0, which a document without stream data returns.
  if (!doc.ok) return -1;
  XrefResolver* xref = doc.xref;
  unsigned char buf[65536];
  for (int32_t i = 0; i < xref->size; ++i) {
    if (xref->slots[i].offset == -1 || xref->slots[i].kind == xrefFree) continue;
    PdfValue v;
    // Only an object stored directly in the file passes its slot's generation; objects inside
    // object streams have generation 0 by the PDF standard.
    xref->fetchObject(i, xref->slots[i].kind == xrefInFile ? xref->slots[i].generation : 0, &v);
    if (v.isStream()) {
      Stream* s = v.streamValue();
      s->rewind();
      int n;
      while ((n = s->readBlock(buf, sizeof buf)) > 0) total += n;
      s->finish();
    }
    v.release();
  }
  return total;
}

void benchFile(benchmark::State& state, const char* relative, bool repair) {
  std::string bytes = readFile(corpusDir() + "/" + relative);
  if (bytes.empty()) {
    state.SkipWithError("corpus file not found");
    return;
  }
  if (repair) {
    size_t at = bytes.rfind("startxref");
    // Both words are nine bytes, so the overwrite moves nothing and object offsets stay true. Only
    // the last occurrence changes; earlier ones, as incremental updates leave, remain.
    if (at != std::string::npos) std::memcpy(&bytes[at], "startXXXX", 9);
  }
  setErrorQuiet(true);
  int64_t decoded = 0;
  for (auto _ : state) decoded = openAndWalk(bytes);
  // This holds the last iteration's result, so a negative value means that the last open failed.
  if (decoded < 0) state.SkipWithError("did not open");
  // Throughput counts the bytes of the file, not the decoded stream data, which has its own
  // counter below.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
  state.counters["decoded MB"] = static_cast<double>(decoded) / 1e6;
}

// The benchmark arguments index this array, so reordering or resizing it means changing the ranges
// below.
const char* const kFiles[] = {
    "public/transparency/tl-pictures__pgfmanual.pdf",   // cross-reference and object streams
    "public/cjk/tl-lang-chinese__lshort-zh-cn.pdf",     // large, many fonts
    "public/ccitt/qpdf__fax-decode-parms.pdf",          // classic table, large images
};

void BM_OpenAndFetchAll(benchmark::State& state) { benchFile(state, kFiles[state.range(0)], false); }
BENCHMARK(BM_OpenAndFetchAll)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_RepairAndFetchAll(benchmark::State& state) { benchFile(state, kFiles[state.range(0)], true); }
// Runs only on index 2, the file with the classic table.
BENCHMARK(BM_RepairAndFetchAll)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
