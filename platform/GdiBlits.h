// Copies of device-independent bitmaps onto a device context, pixel-exact: 1, 8 and 24-bit
// uncompressed DIBs, with their colour tables (biClrUsed entries, else 2^bits), bottom-up
// (positive height) or top-down, rows padded to 4 bytes. Source rectangles are in DIB
// pixels with y counted from the bottom row of a bottom-up DIB and from the top row of a
// top-down one, as Windows counts them. Only DIB_RGB_COLORS and SRCCOPY are drawn.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

constexpr DWORD SRCCOPY = 0x00CC0020;

// Copies a w x h rectangle of the DIB, whose lower-left corner is (xSrc, ySrc), to (xDest,
// yDest) one to one. The buffer holds only scan lines startScan .. startScan + lines - 1
// (counted as ySrc is). Returns the number of scan lines copied, 0 on failure.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

// Stretches the source rectangle (xSrc, ySrc, srcW, srcH; lower-left corner for bottom-up
// DIBs) onto the destination rectangle, taking for each destination pixel the source pixel
// under its centre (nearest pixel; negative destination sizes mirror). Returns the number
// of scan lines drawn (the destination height), 0 on failure.
int StretchDIBits(HDC dc, int xDest, int yDest, int destW, int destH, int xSrc, int ySrc, int srcW, int srcH,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

}  // namespace plat
