// Reading a bitmap's pixels: GetObjectA for its BITMAP description and GetDIBits into a
// 24-bit DIB (bottom-up for a positive height, top-down for a negative one), as a host's
// bitmaps are read for image overlays. A test switch makes GetDIBits copy fewer rows.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

// For a bitmap with size >= sizeof(BITMAP): fills out and returns sizeof(BITMAP); with a
// null out, the size needed. 0 for other objects, bad handles and short sizes.
int GetObjectA(HGDIOBJ object, int size, void* out);

// Copies rows start .. start + lines - 1 (counted from the bottom row, as in a bottom-up DIB)
// of the bitmap into bits as the 24-bit, uncompressed DIB that info describes (its width
// must be the bitmap's). dc must be a live context. Returns the rows copied, 0 on failure.
// A null bits fills the header's biSizeImage and returns the bitmap's height.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);

namespace test {
// GetDIBits copies at most this many rows from now on (a negative value: no limit).
void limitDibRows(int rows);
}  // namespace test

}  // namespace plat
