// Fuzzes the road from document bytes to drawing: the document is opened from memory and
// its first pages are drawn through the content interpreter onto the recording device
// (resources, forms and images found by reference, content arrays, filters). The abort
// callback bounds the work of one page.
#include <cstdint>
#include <cstdio>

#include "foundation/ErrorReport.h"
#include "interp/TraceOutputDev.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"

namespace {

void quietHook(void*, int64_t, const char*) {}

int workCap(void* data) { return ++*static_cast<int*>(data) > 500; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 22)) return 0;
  setErrorHook(quietHook, nullptr);
  static FILE* sink = std::fopen("/dev/null", "w");
  PdfValue none;
  none.makeNull();
  EngineDocument doc(new MemStream(reinterpret_cast<const char*>(data), 0, static_cast<uint32_t>(size), none),
                     nullptr, nullptr, nullptr);
  if (!doc.ok) return 0;
  for (int p = 1; p <= doc.pageCount() && p <= 4; ++p) {
    TraceOutputDev dev(sink);
    int polls = 0;
    doc.renderPage(&dev, p, 72, 72, 0, false, true, false, workCap, &polls);
  }
  return 0;
}
