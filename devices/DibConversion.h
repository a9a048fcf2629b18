// Page rasters as device-independent bitmaps for the host: the layout of each colour mode
// (header, row stride, colour table), and the conversion of a raster device's pixmap into
// a bottom-up DIB whose first row is the page's bottom row, with rows padded to 4 bytes
// (the padding zeroed), pixels with an alpha plane composited over white, and the bits of a
// one-bit DIB past the raster's width white.
#pragma once
#include <cstdint>

#include "platform/PlatformTypes.h"

class SplashPixmap;

struct DibLayout {
  int32_t width = 0;   // biWidth: the raster width, for mode 0 rounded up to a multiple of 8
  int32_t height = 0;  // biHeight: the raster height (rows bottom-up)
  int bitCount = 0;    // 1, 8 or 24
  int64_t rowBytes = 0;  // bytes of pixels in a row
  int64_t stride = 0;    // rowBytes rounded up to a multiple of 4
  int64_t sizeImage = 0;
  int paletteEntries = 0;  // 2, 256 or 0
};

// The layout of a raster of the given size in a mode; false for a mode outside 0 to 3, a
// size below 1, or an image over 4 GiB (biSizeImage is 32-bit).
bool dibLayoutFor(int rasterWidth, int rasterHeight, plat::DIBColorMode mode, DibLayout* out);

// Writes the 40-byte header and the colour table (mode 0: black then white; mode 1: 256
// greys); info must have room for paletteEntries entries.
void writeDibHeader(const DibLayout& layout, plat::BITMAPINFO* info);

// The pixmap (whose format must be the mode's) as a DIB: fills info and returns a new pixel
// buffer of layout.sizeImage bytes (memFree frees it), or null when the sizes do not fit or
// the heap refuses the buffer (nothing is written to info then).
uint8_t* splashBitmapToDib(const SplashPixmap& pixmap, plat::DIBColorMode mode, plat::BITMAPINFO* info);

// Swaps the first and third byte of every pixel of a 24-bit DIB in place: a raster stored
// red first becomes the blue-first DIB that blits and files read.
void swapDibRedBlue(uint8_t* bits, const plat::BITMAPINFOHEADER& header);
