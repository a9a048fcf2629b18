/*
 * Draws DIB pixels onto a device context's surface, either one to one or stretched. Both calls
 * take the GDI lock, convert the destination to device coordinates, and have DibSource check and
 * decode the header before a pixel is read. They then clip to the surface, copy pixel by pixel,
 * and log the call with its result. A context whose surface has no bits still gets the log line
 * and the row count.
 */
#include "platform/GdiBlits.h"

#include <algorithm>
#include <string>

#include "platform/GdiInternal.h"

namespace plat {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// A DIB as the blits read it.
struct DibSource {
  // Borrowed from the caller, so the source must not outlive the blit call.
  const uint8_t* bits = nullptr;
  int64_t width = 0;
  int64_t height = 0;
  bool topDown = false;
  int bpp = 0;
  int64_t stride = 0;
  COLORREF palette[256] = {};
  int paletteCount = 0;

  // Must succeed before at() is used. It checks the header but cannot know the size of the pixel
  // buffer, which the caller must make large enough for the rows it passes.
  bool read(const BITMAPINFO* info, const void* pixels) {
    if (!info || !pixels) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < 40 || h.biPlanes != 1 || h.biCompression != BI_RGB) return false;
    if (h.biBitCount != 1 && h.biBitCount != 8 && h.biBitCount != 24) return false;
    if (h.biWidth < 1 || h.biHeight == 0) return false;
    bits = static_cast<const uint8_t*>(pixels);
    bpp = h.biBitCount;
    width = h.biWidth;
    // Widened before negation, because the most negative 32-bit height has no positive 32-bit
    // counterpart.
    height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    topDown = h.biHeight < 0;
    // Rows are rounded up to 32 bits: 9 pixels at 1 bit take 4 bytes, 3 pixels at 24 bits take 12.
    stride = ((bpp * width + 31) / 32) * 4;
    if (bpp <= 8) {
      const int64_t most = int64_t(1) << bpp;
      // A biClrUsed of 0 stands for a full table, 2 colours at 1 bit or 256 at 8. A larger count
      // than that is refused before the table is read, which keeps the loop within palette.
      paletteCount = static_cast<int>(h.biClrUsed == 0 ? most : h.biClrUsed);
      if (h.biClrUsed > most) return false;
      const RGBQUAD* table =
          reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
      for (int i = 0; i < paletteCount; ++i) palette[i] = RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
    }
    return true;
  }

  // Pixel x of the row stored k-th in memory.
  COLORREF at(int64_t x, int64_t k) const {
    // No bounds check is made here: callers clip x and k first.
    const uint8_t* row = bits + k * stride;
    if (bpp == 24) return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    // At 1 bit the leftmost pixel is the high bit: x = 10 reads byte 1 shifted right by 5. An
    // index beyond a short palette gives black.
    int index = bpp == 8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
    return index < paletteCount ? palette[index] : 0;
  }
};

std::string pos(int64_t x, int64_t y) { return std::to_string(x) + "," + std::to_string(y); }
std::string dims(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return 0;
  const int64_t dx0 = gdi::deviceX(c, xDest), dy0 = gdi::deviceY(c, yDest);
  std::string line = "SetDIBitsToDevice " + pos(dx0, dy0) + " " + dims(w, h) + " src " + pos(xSrc, ySrc) +
                     " scans " + std::to_string(startScan) + "+" + std::to_string(lines);
  DibSource src;
  // Sizes above the signed 32-bit maximum are refused, which keeps the row count within the int
  // returned.
  if (usage != DIB_RGB_COLORS || !src.read(info, bits) || w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
    gdi::logLine(c, line + " -> 0");
    return 0;
  }
  line += " bits " + std::to_string(src.bpp);
  const gdi::Surface s = gdi::surfaceOf(c);
  // The DIB row destination row j shows, counted as the DIB counts its rows: it falls with j
  // in a bottom-up DIB and rises in a top-down one.
  auto sourceRow = [&](int64_t j) { return src.topDown ? int64_t(ySrc) + j : int64_t(ySrc) + (int64_t(h) - 1 - j); };
  // Only scans startScan up to startScan + lines are in the buffer, and the DIB's height caps
  // them.
  const int64_t lo = std::max<int64_t>(0, startScan), hi = std::min<int64_t>(src.height, int64_t(startScan) + lines);
  // The destination rows whose source row lies in [lo, hi).
  int64_t j0, j1;
  if (src.topDown) {
    j0 = lo - ySrc;
    j1 = hi - 1 - ySrc;
  } else {
    j0 = int64_t(ySrc) + int64_t(h) - hi;
    j1 = int64_t(ySrc) + int64_t(h) - 1 - lo;
  }
  j0 = std::max<int64_t>(j0, 0);
  j1 = std::min<int64_t>(j1, int64_t(h) - 1);
  // Counted before clipping to the surface, so rows that fall outside it are still reported as
  // copied.
  const int copied = j1 >= j0 ? static_cast<int>(j1 - j0 + 1) : 0;
  if (s.bits) {
    j0 = std::max<int64_t>(j0, -dy0);
    j1 = std::min<int64_t>(j1, s.height - 1 - dy0);
    // The column range is clipped against both surface and source, so the inner loop needs no test
    // per pixel.
    const int64_t i0 = std::max<int64_t>(0, std::max(-dx0, -int64_t(xSrc)));
    const int64_t i1 = std::min<int64_t>(int64_t(w) - 1, std::min(s.width - 1 - dx0, src.width - 1 - xSrc));
    for (int64_t j = j0; j <= j1; ++j) {
      // bits begins at scan startScan, not at row 0 of the DIB.
      const int64_t k = sourceRow(j) - startScan;  // the row's place in the buffer
      for (int64_t i = i0; i <= i1; ++i) {
        s.put(static_cast<int>(dx0 + i), static_cast<int>(dy0 + j), src.at(xSrc + i, k));
      }
    }
  }
  gdi::logLine(c, line + " -> " + std::to_string(copied));
  return copied;
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destW, int destH, int xSrc, int ySrc, int srcW, int srcH,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return 0;
  const int64_t dx0 = gdi::deviceX(c, xDest), dy0 = gdi::deviceY(c, yDest);
  std::string line = "StretchDIBits " + pos(dx0, dy0) + " " + dims(destW, destH) + " src " + pos(xSrc, ySrc) + " " +
                     dims(srcW, srcH);
  DibSource src;
  if (usage != DIB_RGB_COLORS || rop != SRCCOPY || !src.read(info, bits) || destW == 0 || destH == 0 || srcW <= 0 ||
      srcH <= 0) {
    gdi::logLine(c, line + " -> 0");
    return 0;
  }
  line += " bits " + std::to_string(src.bpp);
  const gdi::Surface s = gdi::surfaceOf(c);
  // Widened first so that negating the smallest int cannot overflow.
  const int64_t aw = destW < 0 ? -int64_t(destW) : destW, ah = destH < 0 ? -int64_t(destH) : destH;
  // The destination rectangle's top-left pixel (a negative size mirrors toward lower x or y).
  const int64_t left = destW < 0 ? dx0 + destW : dx0, top = destH < 0 ? dy0 + destH : dy0;
  if (s.bits) {
    // Clipping changes only which rows are visited; j still counts from the full rectangle's top,
    // so the scale stays the same.
    const int64_t j0 = std::max<int64_t>(0, -top), j1 = std::min<int64_t>(ah - 1, s.height - 1 - top);
    const int64_t i0 = std::max<int64_t>(0, -left), i1 = std::min<int64_t>(aw - 1, s.width - 1 - left);
    for (int64_t j = j0; j <= j1; ++j) {
      // Samples at the centre of each destination pixel: 4 source rows shrunk to 2 pick rows 1 and
      // 3, and 2 rows enlarged to 4 pick 0, 0, 1, 1.
      int64_t sj = ((2 * j + 1) * srcH) / (2 * ah);  // from the source rectangle's top
      if (destH < 0) sj = srcH - 1 - sj;
      const int64_t r = src.topDown ? int64_t(ySrc) + sj : int64_t(ySrc) + (srcH - 1 - sj);
      // A source rectangle may reach outside the DIB; destination pixels that map there keep their
      // old colour.
      if (r < 0 || r >= src.height) continue;
      for (int64_t i = i0; i <= i1; ++i) {
        int64_t si = ((2 * i + 1) * srcW) / (2 * aw);
        if (destW < 0) si = srcW - 1 - si;
        const int64_t x = xSrc + si;
        if (x < 0 || x >= src.width) continue;
        s.put(static_cast<int>(left + i), static_cast<int>(top + j), src.at(x, r));  // rows lie in memory as counted
      }
    }
  }
  gdi::logLine(c, line + " -> " + std::to_string(ah));
  return static_cast<int>(ah);
}

}  // namespace plat
