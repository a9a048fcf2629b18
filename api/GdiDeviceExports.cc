// GDI devices by handle: made for a document and a device context, drawing pages onto the
// context, destroyed with their fonts.
#include "api/DocEntry.h"
#include "api/RenderPlacement.h"
#include "api/Vorn.h"
#include "devices/GDIDropColorOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "reader/EngineDocument.h"

namespace QVBVorn {

unsigned long CreateGDIDevice(unsigned long handle, HDC dc, DIBColorMode mode, bool singleRect, bool dropColor) {
  try {
    std::shared_ptr<DocEntry> doc = lookupDocument(handle);
    if (!doc || !dc) return 0;
    std::shared_ptr<GdiDeviceEntry> entry = makeGdiDeviceEntry();
    entry->documentHandle = static_cast<uint32_t>(handle);
    entry->dc = dc;
    entry->device = new GDIDropColorOutputDev(dc, mode, singleRect, doc->document->xref, dropColor);
    entry->device->startDocument(doc->document->xref);
    entry->document = doc->document;
    entry->documentGeneration = doc->documentGeneration;
    return gdiDeviceTable->insert(std::move(entry));
  } catch (...) {
    return 0;
  }
}

void DestroyGDIDevice(unsigned long deviceHandle) {
  try {
    // The entry is freed under the library lock when the last call holding it ends.
    if (gdiDeviceTable) gdiDeviceTable->erase(deviceHandle);
  } catch (...) {
  }
}

HDC GetGDIDeviceDC(unsigned long deviceHandle) {
  try {
    std::shared_ptr<GdiDeviceEntry> entry = lookupGdiDevice(deviceHandle);
    return entry ? entry->dc : nullptr;
  } catch (...) {
    return nullptr;
  }
}

unsigned long GetGDIDevicePdfHandle(unsigned long deviceHandle) {
  try {
    std::shared_ptr<GdiDeviceEntry> entry = lookupGdiDevice(deviceHandle);
    return entry ? entry->documentHandle : 0;
  } catch (...) {
    return 0;
  }
}

bool GDIRenderPageToDC(unsigned long deviceHandle, int page, double x, double y, double dpi) {
  try {
    std::shared_ptr<GdiDeviceEntry> entry = lookupGdiDevice(deviceHandle);
    if (!entry) return false;
    std::shared_ptr<DocEntry> doc = lookupDocument(entry->documentHandle);
    if (!doc || page < 1 || page > doc->document->pageCount() || !renderPageDpiOk(dpi)) return false;
    // A document rebuilt since the device last drew (an in-place edit) starts the device
    // again: its fonts and caches belong to the old one.
    if (entry->documentGeneration != doc->documentGeneration || entry->document != doc->document) {
      entry->device->startDocument(doc->document->xref);
      entry->document = doc->document;
      entry->documentGeneration = doc->documentGeneration;
    }
    RenderPlacement placement(entry->dc, x, y);
    doc->document->renderPage(entry->device, page, dpi, dpi, 0, false, true, true, nullptr, nullptr);
    const bool drawn = entry->device->pageRasterOk();
    // The page reached the context: the device keeps its caches, not the page's raster.
    entry->device->innerDevice()->releasePageRaster();
    return drawn;
  } catch (...) {
    return false;
  }
}

}  // namespace QVBVorn
