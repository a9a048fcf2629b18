/*
 * Turns a barcode field into PDF operators by recording its drawing and replaying the record.
 * captureBarcodeContent lets the field draw into an enhanced metafile, enumerates that with
 * collectMetafileRectangles to gather the boxes, and hands them to appendBarcodeBlock, which
 * writes the operators. The page is changed only in that last step, so a field that returns false
 * leaves its content as it was.
 */
#include "formexport/BarcodeCapture.h"

#include <cmath>
#include <string>

#include "foundation/ErrorReport.h"
#include "platform/Barcodes.h"

namespace QVBVorn {

namespace {

// Logical units of tenths of a point, y growing upwards, the page's top at top10.
void setPageMapping(plat::HDC dc, int top10) {
  // The extents count only in a scalable mode, so the mode is set first. 720 units then span one
  // inch of device pixels, and the negative y extent turns the axis upwards. With top10 = 7920,
  // logical y 7920 falls on device row 0.
  plat::SetMapMode(dc, plat::MM_ANISOTROPIC);
  plat::SetWindowExtEx(dc, 720, 720, nullptr);
  plat::SetViewportExtEx(dc, plat::GetDeviceCaps(dc, plat::LOGPIXELSX), -plat::GetDeviceCaps(dc, plat::LOGPIXELSY),
                         nullptr);
  plat::SetWindowOrgEx(dc, 0, top10, nullptr);
}

const char* symbologyName(int symbology) {
  switch (symbology) {
    case kCode39:
      return "Code 39";
    case kPDF417:
      return "PDF417";
    case kInt2of5:
      return "interleaved 2 of 5";
    case kQRCode:
      return "QR Code";
    default:
      return "an unknown symbology";
  }
}

int32_t saturate32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

int collectMetafileRectangles(plat::HDC, plat::HANDLETABLE*, const plat::ENHMETARECORD* record, int,
                              plat::LPARAM data) {
  if (record && record->iType == plat::EMR_RECTANGLE) {
    const auto* r = reinterpret_cast<const plat::EMRRECTANGLE*>(record);
    auto* list = reinterpret_cast<std::vector<MetafileRectangle>*>(data);
    list->push_back(MetafileRectangle{r->rclBox.left, r->rclBox.top, r->rclBox.right, r->rclBox.bottom});
  }
  // Zero would end the enumeration early, so records of other kinds return 1 too.
  return 1;
}

void appendBarcodeBlock(PageContent* page, const std::vector<MetafileRectangle>& rects) {
  if (rects.empty()) return;
  const PageFrame& frame = page->frame;
  endPageContent(page);
  page->content += frameOpening(frame) + "0 Tw\n0 Tc\n0 g\n" + formatFixed2(0.12) + " w\n";
  page->blocks.push_back("BARCODE");
  const float H = static_cast<float>(frame.height);
  for (size_t k = 0; k < rects.size(); ++k) {
    const MetafileRectangle& r = rects[k];
    const float x1 = static_cast<float>(r.left) * 72 / 600, x2 = static_cast<float>(r.right) * 72 / 600;
    // Dots count downwards and PDF's y upwards, hence the subtraction. On a page 792 high, top 600
    // and bottom 1200 give y1 = 720 and y2 = 648; "re" then starts from the lower edge, 648, with
    // height 72.
    const float y1 = H - static_cast<float>(r.top) * 72 / 600, y2 = H - static_cast<float>(r.bottom) * 72 / 600;
    if (k == 0) page->content += "1 G\n1 g\n";
    // Colours stay in the graphics state, so black set once here holds for the rectangles that
    // follow.
    if (k == 1) page->content += "0 G\n0 g\n";
    page->content += formatFixed2(x1) + " " + formatFixed2(y2) + " " + formatFixed2(x2 - x1) + " " +
                     formatFixed2(y1 - y2) + " re\nB\n";
  }
  page->content += "Q\n";
}

bool captureBarcodeContent(PageContent* page, const Barcode& field) {
  if (field.value.empty()) return true;
  const PageFrame& frame = page->frame;
  // Multiplied in 64 bits and clamped, so a huge height saturates instead of overflowing.
  const int top10 = saturate32(static_cast<int64_t>(frame.height) * 10);

  plat::HDC reference = plat::CreateCompatibleDC(nullptr);
  if (!reference) {
    reportError(-1, "Barcode field \"%s\": no device context to draw it", field.ref.c_str());
    return false;
  }
  setPageMapping(reference, top10);
  plat::HDC recorder = plat::CreateEnhMetaFileA(reference, nullptr, nullptr, nullptr);
  if (!recorder) {
    plat::DeleteDC(reference);
    reportError(-1, "Barcode field \"%s\": no metafile to draw it", field.ref.c_str());
    return false;
  }
  setPageMapping(recorder, top10);
  const bool drawn = field.draw(recorder, 10.0f);
  const bool known = field.symbology >= kCode39 && field.symbology <= kQRCode;
  // The library's message is fetched before the metafile and context calls that follow, and only
  // when the symbology lies in the enum's range.
  const std::string why = known ? plat::lastBarcodeError() : "no such symbology";
  std::vector<MetafileRectangle> rects;
  // Closing comes before the test of drawn, so a refused value releases its recorder and metafile
  // as well.
  if (plat::HENHMETAFILE metafile = plat::CloseEnhMetaFile(recorder)) {
    const plat::RECT bounds{0, 0, saturate32(static_cast<int64_t>(frame.width) * 10), top10};
    plat::EnumEnhMetaFile(reference, metafile, collectMetafileRectangles, &rects, &bounds);
    plat::DeleteEnhMetaFile(metafile);
  }
  plat::DeleteDC(reference);
  if (!drawn) {
    reportError(-1, "Barcode field \"%s\" on page %d: its value does not encode as %s (%s)", field.ref.c_str(),
                field.page, symbologyName(field.symbology), why.empty() ? "refused" : why.c_str());
    return false;
  }
  appendBarcodeBlock(page, rects);
  return true;
}

}  // namespace QVBVorn
