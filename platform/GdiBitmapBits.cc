/*
 * Describes a bitmap object and copies its rows out as a 24-bit DIB. Both readers hold the GDI
 * lock from handle lookup to the last copied byte, so the object's fields and pixels are read
 * under one lock.
 */
#include "platform/GdiBitmapBits.h"

#include <cstring>
#include <mutex>

#include "platform/GdiInternal.h"

namespace plat {
namespace {
// Guarded by gdi::lock(); zero makes a copy return 0 rows.
int dibRowLimit = -1;
}

int GetObjectA(HGDIOBJ object, int size, void* out) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  gdi::GdiObject* o = gdi::object(object);
  if (!o || o->kind != gdi::Kind::Bitmap) return 0;
  if (!out) return static_cast<int>(sizeof(BITMAP));
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP b;
  b.bmType = 0;
  b.bmWidth = o->width;
  b.bmHeight = o->height;
  b.bmWidthBytes = static_cast<LONG>(o->stride);
  b.bmPlanes = 1;
  b.bmBitsPixel = 24;
  // Points into the object's own pixel storage, so it must not be used after that storage is freed
  // or resized.
  b.bmBits = o->pixels.empty() ? nullptr : o->pixels.data();
  std::memcpy(out, &b, sizeof b);
  return static_cast<int>(sizeof(BITMAP));
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  gdi::GdiObject* o = gdi::object(bitmap);
  if (!gdi::context(dc) || !o || o->kind != gdi::Kind::Bitmap || !info || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < 40 || h.biBitCount != 24 || h.biCompression != BI_RGB || h.biWidth != o->width) return 0;
  // Rows are padded to 4 bytes: a width of 3 gives 12 bytes, a width of 2 gives 8 rather than 6.
  const int64_t stride = ((int64_t(24) * o->width + 31) >> 3) & ~int64_t(3);
  if (!bits) {
    h.biSizeImage = static_cast<DWORD>(stride * o->height);
    return o->height;
  }
  if (o->pixels.empty() || start >= static_cast<UINT>(o->height)) return 0;
  int64_t count = lines;
  if (count > o->height - int64_t(start)) count = o->height - int64_t(start);
  if (dibRowLimit >= 0 && count > dibRowLimit) count = dibRowLimit;
  const bool topDownOut = h.biHeight < 0;
  const int64_t outRows = topDownOut ? -int64_t(h.biHeight) : h.biHeight;
  uint8_t* dst = static_cast<uint8_t*>(bits);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t fromBottom = start + i;  // row index from the bitmap's bottom
    // Rows are counted from the bottom whatever the storage order: in a top-down bitmap of height
    // 10, bottom row 0 is stored row 9.
    const int64_t srcRow = o->topDown ? o->height - 1 - fromBottom : fromBottom;
    // The first row copied goes to the end of a top-down output, keeping the picture upright.
    const int64_t dstRow = topDownOut ? outRows - 1 - i : i;
    if (dstRow < 0 || dstRow >= outRows) break;
    std::memcpy(dst + dstRow * stride, o->pixels.data() + srcRow * o->stride, static_cast<size_t>(3 * o->width));
  }
  return static_cast<int>(count);
}

namespace test {
void limitDibRows(int rows) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  dibRowLimit = rows;
}
}  // namespace test

}  // namespace plat
