// Fuzzes the raster text road: the document is opened from memory and its first pages are
// drawn at a low resolution by the raster output device, so that embedded font programs
// reach the font-file parsers and the glyph engine, Type 3 glyphs the glyph cache, and
// fonts without a program the display fonts of the configuration. The settings are made
// once as the host makes them: the configuration file $VORN_CONFIG (else "vornrc" beside
// the fonts folder), then the standard fonts from the fonts folder and "t1fonts" beside it.
// The abort callback bounds the work of one page.
#include <cstdint>
#include <string>

#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "platform/InstalledFonts.h"
#include "reader/EngineDocument.h"
#include "reader/EngineSettings.h"
#include "reader/MemStream.h"

namespace {

void quietHook(void*, int64_t, const char*) {}

int workCap(void* data) { return ++*static_cast<int*>(data) > 500; }

void setupSettings() {
  const std::string fonts = plat::fontsFolder();
  globalEngineSettings = new EngineSettings(plat::configurationFile().c_str());
  if (!fonts.empty()) globalEngineSettings->setupStandardFonts(plat::besideFontsFolder("t1fonts").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 22)) return 0;
  static const bool ready = [] {
    setErrorHook(quietHook, nullptr);
    setupSettings();
    return true;
  }();
  (void)ready;
  setErrorHook(quietHook, nullptr);
  PdfValue none;
  none.makeNull();
  EngineDocument doc(new MemStream(reinterpret_cast<const char*>(data), 0, static_cast<uint32_t>(size), none),
                     nullptr, nullptr, nullptr);
  if (!doc.ok) return 0;
  const uint8_t paper[4] = {255, 255, 255, 0};
  for (int p = 1; p <= doc.pageCount() && p <= 2; ++p) {
    SplashOutputDev dev(SplashPixelFormat::Rgb8, 1, false, paper, true, true);
    dev.startDocument(doc.xref);
    int polls = 0;
    doc.renderPage(&dev, p, 36, 36, 0, false, true, false, workCap, &polls);
  }
  return 0;
}
