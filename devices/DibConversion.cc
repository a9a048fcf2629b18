/*
 * Turns a rendered pixmap into a Windows device-independent bitmap. splashBitmapToDib() takes its
 * sizes from dibLayoutFor(), fills the rows, and hands the same layout to writeDibHeader(), so
 * that pixels and header agree. swapDibRedBlue() works later on such a buffer from its header
 * alone.
 */
#include "devices/DibConversion.h"

#include <cstring>

#include "foundation/Memory.h"
#include "raster/SplashPixmap.h"

bool dibLayoutFor(int rasterWidth, int rasterHeight, plat::DIBColorMode mode, DibLayout* out) {
  if (rasterWidth < 1 || rasterHeight < 1 || mode < plat::dibMono1 || mode > plat::dibBgr8) return false;
  DibLayout l;
  const int64_t w = rasterWidth;
  switch (mode) {
    case plat::dibMono1:
      l.bitCount = 1;
      l.rowBytes = (w - 1) / 8 + 1;
      l.paletteEntries = 2;
      break;
    case plat::dibGray8:
      l.bitCount = 8;
      l.rowBytes = w;
      l.paletteEntries = 256;
      break;
    default:
      l.bitCount = 24;
      l.rowBytes = 3 * w;
      l.paletteEntries = 0;
      break;
  }
  // A 1-bit row is declared in whole bytes: 10 pixels give width 16, 2 row bytes and a stride of
  // 4. Rounding can pass the 32-bit limit, hence the check after it.
  const int64_t dibWidth = mode == plat::dibMono1 ? (w + 7) & ~int64_t(7) : w;
  if (dibWidth > INT32_MAX) return false;
  l.width = static_cast<int32_t>(dibWidth);
  l.height = rasterHeight;
  l.stride = (l.rowBytes + 3) & ~int64_t(3);
  l.sizeImage = l.stride * rasterHeight;
  // biSizeImage is a 32-bit field, so a larger image is refused and out stays untouched.
  if (l.sizeImage > int64_t(UINT32_MAX)) return false;
  *out = l;
  return true;
}

void writeDibHeader(const DibLayout& layout, plat::BITMAPINFO* info) {
  plat::BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = 40;
  h.biWidth = layout.width;
  // A positive height declares the rows bottom-up, the order in which splashBitmapToDib() stores
  // them.
  h.biHeight = layout.height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<plat::WORD>(layout.bitCount);
  h.biCompression = plat::BI_RGB;
  h.biSizeImage = static_cast<plat::DWORD>(layout.sizeImage);
  h.biXPelsPerMeter = h.biYPelsPerMeter = 0;
  h.biClrUsed = h.biClrImportant = 0;
  // The caller's info must have room for layout.paletteEntries colours after the header; 24-bit
  // layouts write none.
  plat::RGBQUAD* colours = info->bmiColors;
  if (layout.paletteEntries == 2) {
    colours[0] = plat::RGBQUAD{0, 0, 0, 0};
    colours[1] = plat::RGBQUAD{255, 255, 255, 0};
  } else if (layout.paletteEntries == 256) {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<plat::BYTE>(i);
      colours[i] = plat::RGBQUAD{v, v, v, 0};
    }
  }
}

namespace {

// Whether every alpha byte of a row is 255 (a finished page's are), so that the row is
// copied as it stands.
bool opaqueRow(const uint8_t* alpha, int64_t width) {
  int64_t x = 0;
  // Eight alpha bytes are compared at once, and memcpy allows any alignment. The second loop takes
  // the remaining 0 to 7.
  for (; x + 8 <= width; x += 8) {
    uint64_t block;
    std::memcpy(&block, alpha + x, 8);
    if (block != ~uint64_t(0)) return false;
  }
  for (; x < width; ++x) {
    if (alpha[x] != 255) return false;
  }
  return true;
}

}  // namespace

uint8_t* splashBitmapToDib(const SplashPixmap& pixmap, plat::DIBColorMode mode, plat::BITMAPINFO* info) {
  // The format and mode enums must keep equal numbers, as no conversion between layouts is done
  // here. The caller owns the returned buffer, and info is written only on success.
  if (static_cast<int32_t>(pixmap.format) != static_cast<int32_t>(mode) || !pixmap.data) return nullptr;
  DibLayout layout;
  if (!dibLayoutFor(pixmap.width, pixmap.height, mode, &layout)) return nullptr;
  auto* bits = static_cast<uint8_t*>(tryMemAlloc(layout.sizeImage));
  if (!bits) return nullptr;
  const bool composite = mode != plat::dibMono1 && pixmap.alpha;
  const int64_t w = pixmap.width;
  for (int n = pixmap.height - 1; n >= 0; --n) {
    uint8_t* out = bits + int64_t(pixmap.height - 1 - n) * layout.stride;
    const uint8_t* in = pixmap.row(n);
    const uint8_t* a = composite ? pixmap.alpha + int64_t(n) * w : nullptr;
    if (!composite || opaqueRow(a, w)) {
      std::memcpy(out, in, static_cast<size_t>(layout.rowBytes));
      // The added pixels are set to 1, white in the palette. For width 10 the mask is 0x3F; at a
      // multiple of 8 it would wipe out eight real pixels, so that case is skipped.
      if (mode == plat::dibMono1 && (w & 7)) out[layout.rowBytes - 1] |= static_cast<uint8_t>(0xFF >> (w & 7));
    } else {
      const int channels = mode == plat::dibGray8 ? 1 : 3;
      for (int64_t x = 0; x < w; ++x) {
        const int alpha = a[x];
        for (int c = 0; c < channels; ++c) {
          // Blends over white, then divides by 255 with rounding using shifts: sample 0 at alpha
          // 128 gives g = 32385 and a result of 127.
          const int g = in[x * channels + c] * alpha + (255 - alpha) * 255;
          out[x * channels + c] = static_cast<uint8_t>(((g >> 8) + g + 128) >> 8);
        }
      }
    }
    std::memset(out + layout.rowBytes, 0, static_cast<size_t>(layout.stride - layout.rowBytes));
  }
  writeDibHeader(layout, info);
  return bits;
}

void swapDibRedBlue(uint8_t* bits, const plat::BITMAPINFOHEADER& header) {
  if (!bits || header.biBitCount != 24 || header.biWidth < 1) return;
  const int64_t w = header.biWidth;
  // Widening before negation keeps the most negative height representable. Row direction does not
  // matter, as each row is swapped within itself.
  const int64_t h = header.biHeight < 0 ? -int64_t(header.biHeight) : int64_t(header.biHeight);
  // This must match the stride of dibLayoutFor(): width 10 gives 32 bytes, the last 2 being
  // padding that stays as it is.
  const int64_t stride = (3 * w + 3) & ~int64_t(3);
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* p = bits + y * stride;
    for (int64_t x = 0; x < w; ++x, p += 3) {
      const uint8_t t = p[0];
      p[0] = p[2];
      p[2] = t;
    }
  }
}
