// Fuzzes the GDI road: the document is opened from memory and its first pages are drawn by
// the GDI output device onto a memory device context at a low resolution, in the colour
// mode, single-rectangle and colour-dropping choices the input's length picks, so that
// recorded paths and text, dropping, raster copies, the stand-ins' filler, stroker, blits and
// text, and the font folder with the process fonts all meet hostile pages. The inner raster
// of each page also goes through the DIB conversion. The abort callback bounds a page's work.
#include <cstdint>
#include <cstring>
#include <string>

#include "devices/DibConversion.h"
#include "devices/GDIDropColorOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "platform/DeviceContext.h"
#include "platform/GdiObjects.h"
#include "platform/InstalledFonts.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineDocument.h"
#include "reader/EngineSettings.h"
#include "reader/MemStream.h"

namespace {

void quietHook(void*, int64_t, const char*) {}

int workCap(void* data) { return ++*static_cast<int*>(data) > 500; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 22)) return 0;
  static const bool ready = [] {
    setErrorHook(quietHook, nullptr);
    globalEngineSettings = new EngineSettings(plat::configurationFile().c_str());
    if (!plat::fontsFolder().empty()) {
      globalEngineSettings->setupStandardFonts(plat::besideFontsFolder("t1fonts").c_str());
    }
    return true;
  }();
  (void)ready;
  setErrorHook(quietHook, nullptr);
  PdfValue none;
  none.makeNull();
  EngineDocument doc(new MemStream(reinterpret_cast<const char*>(data), 0, static_cast<uint32_t>(size), none),
                     nullptr, nullptr, nullptr);
  if (!doc.ok) return 0;
  const auto mode = static_cast<plat::DIBColorMode>(size % 4);
  const bool singleRect = (size / 4) % 5 == 0, dropColor = (size / 4) % 2 == 1;

  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = plat::BITMAPINFOHEADER{40, 160, 200, 1, 24, plat::BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  plat::HBITMAP bitmap = plat::CreateDIBSection(dc, &info, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
  plat::HGDIOBJ old = plat::SelectObject(dc, bitmap);
  plat::SetViewportOrgEx(dc, -3, 5, nullptr);
  {
    GDIDropColorOutputDev dev(dc, mode, singleRect, doc.xref, dropColor);
    dev.startDocument(doc.xref);
    for (int p = 1; p <= doc.pageCount() && p <= 2; ++p) {
      int polls = 0;
      doc.renderPage(&dev, p, 24, 24, 0, false, true, true, workCap, &polls);
      if (!dev.pageRasterOk()) continue;
      struct {
        plat::BITMAPINFOHEADER header;
        plat::RGBQUAD colours[256];
      } dib;
      if (uint8_t* out = splashBitmapToDib(*dev.innerDevice()->pagePixmap(), mode,
                                           reinterpret_cast<plat::BITMAPINFO*>(&dib))) {
        if (mode == plat::dibRgb8) swapDibRedBlue(out, dib.header);
        memFree(out);
      }
    }
  }
  plat::SelectObject(dc, old);
  plat::DeleteObject(bitmap);
  plat::DeleteDC(dc);
  return 0;
}
