// Fuzzes the PostScript output device: a document opened from memory has its first pages
// drawn through PSOutputDev (header, prolog, set-up with every font, pages, trailer) into a
// sink that only counts, at the level the input's last byte chooses (modulo 6); the rest of
// that byte (divided by 6) switches preloading, hex text, OPI comments and uncompressed
// preloaded images on bit by bit. The abort callback bounds the work of one page. Overlays
// under and over every page take their texts, face names, advances and numbers from the
// input too.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/PSOutputDev.h"
#include "foundation/ErrorReport.h"
#include "foundation/PtrList.h"
#include "print/Overlays.h"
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
  const int switches = data[size - 1] / 6;
  const char* const kSwitches[] = {"psPreload", "psASCIIHex", "psOPI", "psUncompressPreloadedImages"};
  for (int i = 0; i < 4; ++i) {
    const std::string option = std::string(kSwitches[i]) + ((switches >> i) & 1 ? " yes" : " no");
    settings->parseConfigLine(option.c_str(), "fuzz", 1);
  }
  PdfValue none;
  none.makeNull();
  EngineDocument doc(new MemStream(reinterpret_cast<const char*>(data), 0, static_cast<uint32_t>(size), none),
                     nullptr, nullptr, nullptr);
  if (!doc.ok || doc.pageCount() < 1) return 0;
  const int last = doc.pageCount() < 4 ? doc.pageCount() : 4;
  // Overlays from the input: a text of its first bytes in a face named by its bytes and in
  // Arial, with advances from it, and a rectangle whose numbers are its bytes.
  PtrList overlays;
  const std::string text(reinterpret_cast<const char*>(data), size < 100 ? size : 100);
  const std::string face(reinterpret_cast<const char*>(data) + size / 2, size - size / 2 < 24 ? size - size / 2 : 24);
  std::vector<int> widths;
  for (size_t i = 0; i < size && i < 64; ++i) widths.push_back(static_cast<int8_t>(data[i]) * 1000);
  const int count = static_cast<int>(data[0] % 80) - 10;
  const double number = static_cast<int8_t>(data[size - 1]) * 1e3;
  QVBVorn::addTextOverlay(&overlays, text.c_str(), face.c_str(), data[0], data[0] & 1, data[0] & 2, 0x123456, number,
                          -number, data[size - 1] * 7, true, widths.data(), count, data[0] & 4);
  QVBVorn::addTextOverlay(&overlays, text.c_str(), "Arial", data[size - 1], false, false, 0x808080, 10, 10,
                          data[0], count > 30, widths.data(), count, true);
  QVBVorn::addFieldRectOverlay(&overlays, number, 0, -number, number * 2, 0xFF, number / 100, false);
  int64_t bytes = 0;
  PSOutputDev device(countBytes, &bytes, doc.xref, doc.catalog, 1, last, 0, 0, 0, 0, false);
  device.setUnderlayHook(QVBVorn::drawOverlaysUnderPostScript, &overlays);
  device.setOverlayHook(QVBVorn::drawOverlaysOverPostScript, &overlays);
  for (int p = 1; p <= last; ++p) {
    int polls = 0;
    doc.renderPage(&device, p, 72, 72, 0, false, true, true, workCap, &polls);
  }
  QVBVorn::clearOverlays(&overlays);
  return 0;
}
