/*
 * Encodes bytes with zint and paints the resulting vector symbol as filled rectangles. The public
 * functions translate their arguments into SymbolOptions, and drawSymbol does the rest: encoding,
 * layout, scaling to the box and painting. Failures pass through refuse, which keeps the reason in
 * a per-thread string that the next drawing call on that thread clears.
 */
#include "platform/Barcodes.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/DeviceContext.h"
#include "platform/GdiObjects.h"
#include "platform/GdiShapes.h"

namespace plat {

namespace {

thread_local std::string gLastError;

BYTE refuse(const std::string& why) {
  gLastError = why;
  return 0;
}

// A coordinate in dots, rounded and kept inside the 32-bit range.
int dot(double v) {
  // Written as a negated test so that NaN, for which every comparison is false, is caught here and
  // never reaches lround.
  if (!(v > -2e9)) return -2000000000;
  if (v > 2e9) return 2000000000;
  return static_cast<int>(std::lround(v));
}

struct SymbolOptions {
  int symbology;
  bool linear;       // 1-D: turned and stretched; 2-D: square modules, centred
  int rotate;        // 0, 90, 180, 270 (1-D only)
  // When false, option_1 keeps the value ZBarcode_Create gave it and option1 is ignored.
  bool setOption1;
  int option1;
  int outputOptions;
};

// 0, 90, 180 or 270 from an angle given as an unsigned 16-bit number (negative angles wrap
// around as the signed value they were); any other angle counts as 0.
int rightAngle(WORD rotate) {
  // 65446 is -90 as a signed value and becomes 270; 45 becomes 0.
  int r = static_cast<int16_t>(rotate) % 360;
  if (r < 0) r += 360;
  return r % 90 == 0 ? r : 0;
}

// Lets unique_ptr free the symbol through zint on every return path.
struct SymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

BYTE drawSymbol(HDC dc, RECT rect, const char* data, int length, const SymbolOptions& o, int resolution) {
  gLastError.clear();
  // Both values are divisors further down, so zero must be turned away here.
  const int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  if (dpiX <= 0 || dpiY <= 0) return refuse("not a device context");
  if (!data || length <= 0) return refuse("no data");
  if (resolution <= 0) return refuse("resolution " + std::to_string(resolution));

  std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
  if (!symbol) return refuse("out of memory");
  symbol->symbology = o.symbology;
  symbol->show_hrt = 0;
  // The input is taken as raw bytes and not interpreted as UTF-8.
  symbol->input_mode = DATA_MODE;
  if (o.setOption1) symbol->option_1 = o.option1;
  symbol->output_options |= o.outputOptions;
  int status = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data), length);
  // Zint's warnings lie below ZINT_ERROR and are let through. refuse copies errtxt before the
  // symbol that holds it is freed.
  if (status >= ZINT_ERROR) return refuse(symbol->errtxt);
  status = ZBarcode_Buffer_Vector(symbol.get(), o.linear ? o.rotate : 0);
  if (status >= ZINT_ERROR) return refuse(symbol->errtxt);
  const zint_vector* v = symbol->vector;
  // The scale factors divide by these sizes; the negated tests reject NaN along with zero.
  if (!v || !(v->width > 0) || !(v->height > 0)) return refuse("the symbol has no size");

  // The box in dots of the resolution, from the device origin.
  POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  if (!LPtoDP(dc, corners, 2)) return refuse("not a device context");
  // At resolution 600 on a 96-dpi context the factor is 6.25, so 96 device units become 600 dots.
  const double fx = static_cast<double>(resolution) / dpiX, fy = static_cast<double>(resolution) / dpiY;
  double x0 = corners[0].x * fx, x1 = corners[1].x * fx;
  double y0 = corners[0].y * fy, y1 = corners[1].y * fy;
  // A mapping with a flipped axis, or a reversed rectangle, yields the corners in the opposite
  // order.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  const double boxW = x1 - x0, boxH = y1 - y0;
  if (!(boxW > 0) || !(boxH > 0)) return 1;  // encodable, but no room: nothing drawn

  double sx = boxW / v->width, sy = boxH / v->height, ox = x0, oy = y0;
  // A 50 by 50 symbol in a 300 by 200 box has scales 6 and 4; both become 4, and the 200-dot
  // symbol starts 50 dots in.
  if (!o.linear) {
    sx = sy = std::min(sx, sy);
    ox = x0 + (boxW - v->width * sx) / 2;
    oy = y0 + (boxH - v->height * sy) / 2;
  }

  // The box was converted with the caller's mapping above, so the mapping may be replaced only
  // now.
  SaveDC(dc);
  SetMapMode(dc, MM_TEXT);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetViewportOrgEx(dc, 0, 0, nullptr);
  // With no pen, no outline is added that would thicken the bars.
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  Rectangle(dc, dot(ox), dot(oy), dot(ox + v->width * sx), dot(oy + v->height * sy));
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  for (const zint_vector_rect* r = v->rectangles; r; r = r->next) {
    if (r->colour != -1 && r->colour != 7) continue;  // only the dark modules (foreground, black)
    // Edges are rounded rather than widths, so adjoining modules meet without a gap: at scale 2.5
    // with origin 0, edges 1, 2 and 3 fall on dots 3, 5 and 8.
    const int left = dot(ox + r->x * sx), right = dot(ox + (r->x + r->width) * sx);
    const int top = dot(oy + r->y * sy), bottom = dot(oy + (r->y + r->height) * sy);
    if (right > left && bottom > top) Rectangle(dc, left, top, right, bottom);
  }
  // Undoes the SaveDC above, which brings back the caller's pen and brush too.
  RestoreDC(dc, -1);
  return 1;
}

}  // namespace

BYTE DrawBarCode_Code39(HDC dc, RECT rect, const char* data, int length, WORD rotate, int resolution) {
  return drawSymbol(dc, rect, data, length,
                    SymbolOptions{BARCODE_CODE39, true, rightAngle(rotate), false, 0, BARCODE_QUIET_ZONES},
                    resolution);
}

BYTE DrawBarCode_PDF417(HDC dc, RECT rect, const char* data, int length, WORD macro, WORD errorCorrectionLevel,
                        int resolution) {
  (void)macro;
  // The cast keeps the sign, so 65535 reaches zint as -1.
  return drawSymbol(dc, rect, data, length,
                    SymbolOptions{BARCODE_PDF417, false, 0, true, static_cast<int16_t>(errorCorrectionLevel),
                                  BARCODE_QUIET_ZONES},
                    resolution);
}

BYTE DrawBarCode_Int2of5(HDC dc, RECT rect, const char* data, int length, WORD rotate, int reserved,
                         int resolution) {
  (void)reserved;
  return drawSymbol(dc, rect, data, length,
                    SymbolOptions{BARCODE_C25INTER, true, rightAngle(rotate), false, 0, BARCODE_QUIET_ZONES},
                    resolution);
}

BYTE DrawBarCode_QRCode(HDC dc, RECT rect, const char* data, int length, WORD eccLevel, BYTE quietZone,
                        int resolution) {
  // Any level outside 1 to 4, not just 0, leaves the choice to zint.
  const bool level = eccLevel >= 1 && eccLevel <= 4;
  return drawSymbol(dc, rect, data, length,
                    SymbolOptions{BARCODE_QRCODE, false, 0, level, level ? static_cast<int>(eccLevel) : 0,
                                  quietZone ? BARCODE_QUIET_ZONES : BARCODE_NO_QUIET_ZONES},
                    resolution);
}

// The pointer refers to this thread's string, so copy the text before the thread draws again.
const char* lastBarcodeError() { return gLastError.c_str(); }

}  // namespace plat
