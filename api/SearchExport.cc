// Text search on a page: the page is drawn at 72 dpi into the document's text device (only
// when the device does not hold it already, so a walk over the matches of a page draws it
// once) and searched there.
#include <vector>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "devices/TextOutputDev.h"
#include "reader/EngineDocument.h"

namespace QVBVorn {

bool FindTextPDF(unsigned long handle, char* text, bool caseSensitive, int page, double* xMin, double* yMin,
                 double* xMax, double* yMax) {
  try {
    std::shared_ptr<DocEntry> entry = lookupDocument(handle);
    if (!entry || !text || !*text) return false;
    EngineDocument* document = entry->document;
    if (page < 1 || page > document->pageCount()) return false;

    // The text's bytes are the code points 0 to 255.
    std::vector<uint32_t> codes;
    for (const char* p = text; *p; ++p) codes.push_back(static_cast<unsigned char>(*p));

    double x0 = 0, y0 = 0;
    if (*xMin != *xMax && *yMin != *yMax) x0 = *xMin, y0 = *yMin;
    long width = 0, height = 0;
    GetPageSize(handle, page, &width, &height);
    double x1 = static_cast<double>(width), y1 = static_cast<double>(height);

    TextOutputDev* device = entry->textDevice.get();
    if (!device->isReady()) return false;
    if (entry->textDevicePage != page) {
      entry->textDevicePage = 0;
      document->renderPage(device, page, 72, 72, 0, false, true, false, nullptr, nullptr);
      entry->textDevicePage = page;
      ++entry->textPagesDrawn;
    }
    if (!device->locateText(codes.data(), static_cast<int>(codes.size()), false, false, false, false, caseSensitive,
                            false, &x0, &y0, &x1, &y1)) {
      return false;
    }
    *xMin = x0;
    *yMin = y0;
    *xMax = x1;
    *yMax = y1;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace QVBVorn
