// Fuzzes the PostScript output device: a document opened from memory has its first pages
// drawn through PSOutputDev (header, prolog, set-up with every font, pages, trailer) into a
// sink that only counts, at the level the input's last byte chooses. The abort callback
// bounds the work of one page.
#include <cstdint>
#include <cstdio>
#include <string>

#include "devices/PSOutputDev.h"
#include "foundation/ErrorReport.h"
#include "reader/EngineDocument.h"
#include "reader/EngineSettings.h"
#include "reader/MemStream.h"

namespace {

void quietHook(void*, int64_t, const char*) {}

int workCap(void* data) { return ++*static_cast<int*>(data) > 500; }

void countBytes(void* data, const char*, int length) { *static_cast<int64_t*>(data) += length; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 22) || size == 0) return 0;
  setErrorHook(quietHook, nullptr);
  static EngineSettings* settings = [] {
    EngineSettings* s = new EngineSettings(nullptr);
    globalEngineSettings = s;
    return s;
  }();
  static const char* const kLevels[] = {"level1", "level1sep", "level2", "level2sep", "level3", "level3Sep"};
  const std::string line = std::string("psLevel ") + kLevels[data[size - 1] % 6];
  settings->parseConfigLine(line.c_str(), "fuzz", 1);
  PdfValue none;
  none.makeNull();
  EngineDocument doc(new MemStream(reinterpret_cast<const char*>(data), 0, static_cast<uint32_t>(size), none),
                     nullptr, nullptr, nullptr);
  if (!doc.ok || doc.pageCount() < 1) return 0;
  const int last = doc.pageCount() < 4 ? doc.pageCount() : 4;
  int64_t bytes = 0;
  PSOutputDev device(countBytes, &bytes, doc.xref, doc.catalog, 1, last, 0, 0, 0, 0, false);
  for (int p = 1; p <= last; ++p) {
    int polls = 0;
    doc.renderPage(&device, p, 72, 72, 0, false, true, true, workCap, &polls);
  }
  return 0;
}
