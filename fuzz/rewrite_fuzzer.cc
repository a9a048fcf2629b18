// Rewrites a document opened from memory (the font pass first, then the whole-file writer)
// into memory, and opens the result again with the engine, walking its pages.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/ErrorReport.h"
#include "pdfwriter/EngineRewriter.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"
#include "reader/PageNode.h"
#include "reader/PdfValue.h"

namespace {

EngineDocument* openMemory(const char* data, size_t size) {
  PdfValue none;
  none.makeNull();
  return new EngineDocument(new MemStream(data, 0, static_cast<uint32_t>(size), none), nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 22)) return 0;
  setErrorQuiet(true);
  EngineDocument* doc = openMemory(reinterpret_cast<const char*>(data), size);
  char* out = nullptr;
  size_t outSize = 0;
  FILE* sink = open_memstream(&out, &outSize);
  bool written = false;
  if (sink) {
    EngineRewriter rewriter(doc);
    written = rewriter.embedStandardFonts() && rewriter.write(sink);
    std::fclose(sink);
  }
  if (written) {
    EngineDocument* again = openMemory(out, outSize);
    // What the rewrite wrote opens, with the pages the input had.
    if (!again->ok || again->pageCount() != doc->pageCount()) std::abort();
    for (int p = 1; p <= again->pageCount() && p <= 100; ++p) again->catalog->page(p)->resourceDict();
    delete again;
  }
  std::free(out);
  delete doc;
  return 0;
}
