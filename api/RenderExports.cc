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

// The fonts the kept device holds across pages: past this many (a document with fonts of
// its own on every page) they are dropped between pages and built again as pages use them.
constexpr size_t kKeptFontLimit = 256;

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
  device->setKeepFonts(true);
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

namespace {

// Draws a page through the document's kept raster device: the device, holding the finished
// page, or null when the arguments are bad or the page was not drawn. A device left in the
// middle of a page by an exception is not used again.
SplashOutputDev* drawBitmapPage(DocEntry* entry, int page, double dpi, plat::DIBColorMode mode, bool dropColor,
                                bool antialias, bool printing, bool hostComposite = false) {
  if (!pageInDocument(entry, page) || !renderPageDpiOk(dpi)) return nullptr;
  if (mode < plat::dibMono1 || mode > plat::dibBgr8) return nullptr;
  try {
    SplashOutputDev* device = bitmapDeviceFor(entry, mode, dropColor, antialias);
    device->setHostComposite(hostComposite);
    device->trimKeptFonts(kKeptFontLimit);
    entry->document->renderPage(device, page, dpi, dpi, 0, false, true, printing, nullptr, nullptr);
    ++entry->bitmapPagesDrawn;
    return device;
  } catch (...) {
    entry->bitmapDevice.reset();
    entry->bitmapMode = -1;
    throw;
  }
}

}  // namespace

bool renderPageToDib(unsigned long handle, int page, double dpi, plat::DIBColorMode mode, plat::BITMAPINFO* info,
                     unsigned char** bits, bool dropColor, bool antialias, bool printing, int* pixelWidth) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry || !info || !bits) return false;
    SplashOutputDev* device = drawBitmapPage(entry.get(), page, dpi, mode, dropColor, antialias, printing);
    if (!device) return false;
    uint8_t* dib = device->pageRasterOk() ? splashBitmapToDib(*device->pagePixmap(), mode, info) : nullptr;
    if (dib && pixelWidth) *pixelWidth = device->pagePixmap()->width;
    // Between calls the device keeps its caches, not the page.
    device->releasePageRaster();
    if (!dib) return false;
    *bits = dib;
    return true;
  } catch (...) {
    return false;
  }
}

bool renderPageView(unsigned long handle, int page, double dpi, plat::DIBColorMode mode, plat::BITMAPINFO* info,
                    const unsigned char** bits, bool* owned, bool dropColor, bool antialias, bool printing,
                    int* pixelWidth) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry || !info || !bits || !owned) return false;
    SplashOutputDev* device = drawBitmapPage(entry.get(), page, dpi, mode, dropColor, antialias, printing);
    if (!device || !device->pageRasterOk()) return false;
    const SplashPixmap& pixmap = *device->pagePixmap();
    if (pixelWidth) *pixelWidth = pixmap.width;
    DibLayout layout;
    if (static_cast<int32_t>(pixmap.format) != static_cast<int32_t>(mode) || !pixmap.data ||
        !dibLayoutFor(pixmap.width, pixmap.height, mode, &layout)) {
      return false;
    }
    // A finished page is opaque; its rows are read in place when they are laid out as a
    // top-down DIB's (the kept raster is the next page's, so nothing is copied).
    if (mode != plat::dibMono1 && !pixmap.alpha && pixmap.rowStride == layout.stride) {
      writeDibHeader(layout, info);
      info->bmiHeader.biHeight = -layout.height;
      *bits = pixmap.data;
      *owned = false;
      return true;
    }
    uint8_t* dib = splashBitmapToDib(pixmap, mode, info);
    if (!dib) return false;
    *bits = dib;
    *owned = true;
    return true;
  } catch (...) {
    return false;
  }
}

bool renderPageRows(unsigned long handle, int page, double dpi, plat::DIBColorMode mode, plat::BITMAPINFO* info,
                    bool dropColor, bool antialias, bool printing, int* pixelWidth) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry || !info || mode == plat::dibMono1) return false;
    SplashOutputDev* device = drawBitmapPage(entry.get(), page, dpi, mode, dropColor, antialias, printing, true);
    if (!device || !device->pageRasterOk()) return false;
    const SplashPixmap& pixmap = *device->pagePixmap();
    DibLayout layout;
    if (static_cast<int32_t>(pixmap.format) != static_cast<int32_t>(mode) ||
        !dibLayoutFor(pixmap.width, pixmap.height, mode, &layout)) {
      return false;
    }
    writeDibHeader(layout, info);
    info->bmiHeader.biHeight = -layout.height;
    if (pixelWidth) *pixelWidth = pixmap.width;
    return true;
  } catch (...) {
    return false;
  }
}

bool readPageRows(unsigned long handle, int y, int n, unsigned char* out) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry || !out || !entry->bitmapDevice) return false;
    SplashOutputDev* device = entry->bitmapDevice.get();
    if (device->finishedRowsPending()) return device->readFinishedRows(y, n, out);
    // An opaque finished page (no alpha plane left): its rows as they are.
    const SplashPixmap& pixmap = *device->pagePixmap();
    if (!device->pageRasterOk() || pixmap.alpha || y < 0 || n < 1 || n > pixmap.height - y) return false;
    const size_t rowBytes = static_cast<size_t>(SplashPixmap::unpaddedRowBytes(pixmap.width, pixmap.format));
    for (int i = 0; i < n; ++i) std::memcpy(out + i * rowBytes, pixmap.row(y + i), rowBytes);
    return true;
  } catch (...) {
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
