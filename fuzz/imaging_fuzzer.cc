// Fuzzes the raster device's images, masks, tiling patterns, transparency groups, soft
// masks and text (fonts through the glyph engine, render modes and clipping text, Type 3
// glyphs with their bitmap caches) with whole documents: the document is opened from memory
// and its first pages are painted by the raster output device at a low resolution, in a
// pixel format chosen by the input's length. The abort callback bounds the work of one page.
#include <cstdint>

#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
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
  static const SplashPixelFormat kFormats[] = {SplashPixelFormat::Rgb8, SplashPixelFormat::Gray8,
                                               SplashPixelFormat::Mono1, SplashPixelFormat::Bgr8,
                                               SplashPixelFormat::Cmyk8};
  const uint8_t paper[4] = {255, 255, 255, 0};
  SplashOutputDev dev(kFormats[size % 5], 1, false, paper, size % 2 == 0, true);
  dev.startDocument(doc.xref);
  for (int p = 1; p <= doc.pageCount() && p <= 4; ++p) {
    int polls = 0;
    doc.renderPage(&dev, p, 36, 36, 0, false, true, false, workCap, &polls);
  }
  return 0;
}
