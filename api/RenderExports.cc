// Page rendering into DIBs and onto device contexts: ConvertPageToBitmap with the raster
// device each document keeps between calls, FreeDIBBits, and DIBRenderPageToDC.
#include <cmath>
#include <cstring>
#include <memory>

#include "api/DocEntry.h"
#include "api/HostAccess.h"
#include "api/RenderPlacement.h"
#include "api/Vorn.h"
#include "devices/DibConversion.h"
#include "devices/SplashDropColorOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "foundation/Memory.h"
#include "platform/GdiBlits.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineDocument.h"

namespace {

// The document's raster device for these choices: the kept one, or a new one started on
// the document in its place (a device's caches are of one format and one set of choices).
SplashOutputDev* bitmapDeviceFor(DocEntry* entry, plat::DIBColorMode mode, bool dropColor, bool antialias) {
  if (entry->bitmapDevice && entry->bitmapMode == mode && entry->bitmapDropColor == dropColor &&
      entry->bitmapAntialias == antialias) {
    return entry->bitmapDevice.get();
  }
  entry->bitmapDevice.reset();
  entry->bitmapMode = -1;
  const uint8_t white[4] = {255, 255, 255, 0};
  const auto format = static_cast<SplashPixelFormat>(mode);
  SplashOutputDev* device = dropColor ? new SplashDropColorOutputDev(format, 4, false, white, true, antialias)
                                      : new SplashOutputDev(format, 4, false, white, true, antialias);
  entry->bitmapDevice.reset(device);
  device->startDocument(entry->document->xref);
  entry->bitmapMode = mode;
  entry->bitmapDropColor = dropColor;
  entry->bitmapAntialias = antialias;
  ++entry->bitmapDevicesMade;
  return device;
}

bool pageInDocument(const DocEntry* entry, int page) { return page >= 1 && page <= entry->document->pageCount(); }

}  // namespace

namespace QVBVorn {

bool ConvertPageToBitmap(unsigned long handle, int page, double dpi, DIBColorMode mode, BITMAPINFO* info,
                         unsigned char** bits, bool dropColor, bool antialias) {
  return renderPageToDib(handle, page, dpi, mode, info, bits, dropColor, antialias, true);
}

}  // namespace QVBVorn

bool renderPageToDib(unsigned long handle, int page, double dpi, plat::DIBColorMode mode, plat::BITMAPINFO* info,
                     unsigned char** bits, bool dropColor, bool antialias, bool printing, int* pixelWidth) {
  std::shared_ptr<DocEntry> entry;
  try {
    entry = lookupDocument(handle);
    if (!entry || !info || !bits || !pageInDocument(entry.get(), page) || !renderPageDpiOk(dpi)) return false;
    if (mode < plat::dibMono1 || mode > plat::dibBgr8) return false;
    SplashOutputDev* device = bitmapDeviceFor(entry.get(), mode, dropColor, antialias);
    entry->document->renderPage(device, page, dpi, dpi, 0, false, true, printing, nullptr, nullptr);
    ++entry->bitmapPagesDrawn;
    uint8_t* dib = device->pageRasterOk() ? splashBitmapToDib(*device->pagePixmap(), mode, info) : nullptr;
    if (dib && pixelWidth) *pixelWidth = device->pagePixmap()->width;
    // Between calls the device keeps its caches, not the page.
    device->releasePageRaster();
    if (!dib) return false;
    *bits = dib;
    return true;
  } catch (...) {
    // A device left in the middle of a page is not used again.
    if (entry) {
      entry->bitmapDevice.reset();
      entry->bitmapMode = -1;
    }
    return false;
  }
}

namespace QVBVorn {

void FreeDIBBits(void* bits) { memFree(bits); }

bool DIBRenderPageToDC(unsigned long handle, int page, HDC dc, double x, double y, double dpi, DIBColorMode mode,
                       bool dropColor, bool antialias) {
  try {
    if (!dc) return false;
    // The bitmap first: a page that is not rendered leaves the context untouched.
    struct {
      plat::BITMAPINFOHEADER header;
      plat::RGBQUAD colours[256];
    } dib;
    std::memset(&dib, 0, sizeof dib);
    auto* info = reinterpret_cast<plat::BITMAPINFO*>(&dib);
    unsigned char* bits = nullptr;
    if (!ConvertPageToBitmap(handle, page, dpi, mode, info, &bits, dropColor, antialias)) return false;
    std::unique_ptr<unsigned char, void (*)(void*)> held(bits, FreeDIBBits);
    // A red-first raster is blitted blue first, as a DIB is read.
    if (mode == plat::dibRgb8) swapDibRedBlue(bits, dib.header);
    RenderPlacement placement(dc, x, y);
    plat::SetDIBitsToDevice(dc, 0, 0, static_cast<plat::DWORD>(dib.header.biWidth),
                            static_cast<plat::DWORD>(dib.header.biHeight), 0, 0, 0,
                            static_cast<plat::UINT>(dib.header.biHeight), bits, info, plat::DIB_RGB_COLORS);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace QVBVorn
