// The barcode library's four drawing functions, over libzint. Each encodes the bytes (no
// human-readable text) and draws the symbol into the context within the rectangle:
// - the rectangle (logical units) goes through the context's mapping (LPtoDP) and is scaled
//   from the context's LOGPIXELSX/Y to the resolution argument, so it becomes dots at that
//   resolution from the device origin;
// - under SaveDC the context is set to MM_TEXT with both origins 0; the symbol's whole area
//   is drawn first with a white brush (the background), then each bar or run of dark
//   modules as one black Rectangle, in whole dots; RestoreDC puts the context back;
// - 1-D codes (Code 39, interleaved 2 of 5) are turned by 0, 90, 180 or 270 degrees (other
//   angles count as 0) and stretched to fill the box; 2-D codes (PDF417, QR) keep square
//   modules, scaled uniformly and centred in the box.
// PDF417's error-correction level is zint's security level (option_1); QR's level 1 to 4 is
// L, M, Q, H and 0 leaves zint's choice; the PDF417 macro number is not used; the QR quiet
// zone is drawn or left out by the flag.
// The result is 1 when the symbol was drawn, 0 when zint refuses the data (or the context,
// the length or the rectangle is bad); lastBarcodeError() then says why.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

BYTE DrawBarCode_Code39(HDC dc, RECT rect, const char* data, int length, WORD rotate, int resolution);
BYTE DrawBarCode_PDF417(HDC dc, RECT rect, const char* data, int length, WORD macro, WORD errorCorrectionLevel,
                        int resolution);
BYTE DrawBarCode_Int2of5(HDC dc, RECT rect, const char* data, int length, WORD rotate, int reserved,
                         int resolution);
BYTE DrawBarCode_QRCode(HDC dc, RECT rect, const char* data, int length, WORD eccLevel, BYTE quietZone,
                        int resolution);

// Why the last drawing call of this thread returned 0 ("" after a success).
const char* lastBarcodeError();

}  // namespace plat
