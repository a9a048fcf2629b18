// Fuzzes text on the raster device: the document is opened from memory and its first pages
// are drawn by the raster output device, so that fonts (embedded programs through the glyph
// engine, substitutes, composite fonts and CMaps), render modes and clipping text, and Type 3
// glyph procedures with their bitmap caches meet whatever the file holds. Odd-sized inputs
// draw in one-bit mono, the others in anti-aliased grey. The abort callback bounds the work
// of one page.
#include <cstdint>

#include "foundation/ErrorReport.h"
#include "raster/SplashOutputDev.h"
#include "reader/EngineDocument.h"
#include "reader/EngineSettings.h"
#include "reader/MemStream.h"

namespace {

void quietHook(void*, int64_t, const char*) {}

int workCap(void* data) { return ++*static_cast<int*>(data) > 500; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 22)) return 0;
  setErrorHook(quietHook, nullptr);
  if (!globalEngineSettings) globalEngineSettings = new EngineSettings(nullptr);
  PdfValue none;
  none.makeNull();
  EngineDocument doc(new MemStream(reinterpret_cast<const char*>(data), 0, static_cast<uint32_t>(size), none),
                     nullptr, nullptr, nullptr);
  if (!doc.ok) return 0;
  const uint8_t paper[4] = {255, 255, 255, 0};
  const bool mono = size & 1;
  SplashOutputDev dev(mono ? SplashPixelFormat::Mono1 : SplashPixelFormat::Gray8, 1, false, paper, true, !mono);
  dev.startDocument(doc.xref);
  for (int p = 1; p <= doc.pageCount() && p <= 2; ++p) {
    int polls = 0;
    doc.renderPage(&dev, p, 36, 36, 0, false, true, false, workCap, &polls);
  }
  return 0;
}
