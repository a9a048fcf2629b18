#include "raster/SplashPixmap.h"

#include <cstring>

#include "foundation/Checked.h"
#include "foundation/Memory.h"
#include "platform/Files.h"

namespace {
// Colour buffers of at least this size are mapped in at once by createPage.
constexpr int64_t kPresentPagesMinimum = int64_t(1) << 20;

// The mapped colour buffer of the last page raster this thread freed, kept for its next
// page of the same size (cleared again), so that page after page reuses one block instead
// of unmapping it and mapping a new one: mapping, unmapping and filling the pages in take
// the process's address-space lock, which serialises threads rendering at once. One block a
// thread at most; it goes when the thread ends.
struct SpareRasterBlock {
  void* block = nullptr;
  int64_t bytes = 0;
  ~SpareRasterBlock() { plat::freePages(block, bytes); }
};
thread_local SpareRasterBlock spareRaster;

void* takeSparePages(int64_t bytes) {
  if (!spareRaster.block || spareRaster.bytes != bytes) return nullptr;
  void* block = spareRaster.block;
  spareRaster.block = nullptr;
  spareRaster.bytes = 0;
  std::memset(block, 0, static_cast<size_t>(bytes));
  return block;
}

void keepSparePages(void* block, int64_t bytes) {
  plat::freePages(spareRaster.block, spareRaster.bytes);
  spareRaster.block = block;
  spareRaster.bytes = bytes;
}
}  // namespace

int64_t SplashPixmap::unpaddedRowBytes(int width, SplashPixelFormat format) {
  int64_t w = width;
  switch (format) {
    case SplashPixelFormat::Mono1:
      return (w + 7) >> 3;
    case SplashPixelFormat::Gray8:
      return w;
    case SplashPixelFormat::Rgb8:
    case SplashPixelFormat::Bgr8:
      return 3 * w;
    case SplashPixelFormat::Cmyk8:
      return 4 * w;
  }
  return w;
}

SplashPixmap::SplashPixmap(int w, int h, int rowPadding, SplashPixelFormat fmt, bool withAlpha, bool topDown) {
  // Every creator asks for at least one pixel; an empty request gets one, so that data is
  // never null.
  allocate(w < 1 ? 1 : w, h < 1 ? 1 : h, rowPadding, fmt, withAlpha, topDown, false, false);
}

SplashPixmap* SplashPixmap::create(int w, int h, int rowPadding, SplashPixelFormat fmt, bool withAlpha,
                                   bool topDown, bool zeroed) {
  if (w < 1 || h < 1) return nullptr;
  SplashPixmap* p = new SplashPixmap();
  if (!p->allocate(w, h, rowPadding, fmt, withAlpha, topDown, true, zeroed)) {
    delete p;
    return nullptr;
  }
  return p;
}

SplashPixmap* SplashPixmap::createPage(int w, int h, int rowPadding, SplashPixelFormat fmt, bool withAlpha,
                                       bool topDown) {
  if (w < 1 || h < 1) return nullptr;
  SplashPixmap* p = new SplashPixmap();
  if (!p->allocate(w, h, rowPadding, fmt, withAlpha, topDown, true, true, true)) {
    delete p;
    return nullptr;
  }
  return p;
}

SplashPixmap* SplashPixmap::createFilled(int w, int h, int rowPadding, SplashPixelFormat fmt, bool withAlpha,
                                         bool topDown) {
  if (w < 1 || h < 1) return nullptr;
  SplashPixmap* p = new SplashPixmap();
  p->keepPages_ = false;
  if (!p->allocate(w, h, rowPadding, fmt, withAlpha, topDown, true, false, true)) {
    delete p;
    return nullptr;
  }
  return p;
}

bool SplashPixmap::allocate(int w, int h, int rowPadding, SplashPixelFormat fmt, bool withAlpha, bool topDown,
                            bool fallible, bool zeroed, bool present) {
  width = w;
  height = h;
  format = fmt;
  data = nullptr;
  alpha = nullptr;
  rowStride = 0;
  if (rowPadding < 1) rowPadding = 1;
  int64_t s = unpaddedRowBytes(w < 0 ? 0 : w, fmt) + rowPadding - 1;
  s -= s % rowPadding;
  int64_t bytes = 0, alphaBytes = 0;
  bool sizeOk = w >= 1 && h >= 1 && fitsInt32(s) && checkedProduct(s, h, limits::kMaxPixmapBytes, &bytes) &&
                (!withAlpha || checkedProduct(w, h, limits::kMaxPixmapBytes, &alphaBytes));
  if (fallible) {
    if (!sizeOk) return false;
    // Present pages pay off for large buffers only (small ones come from the heap's pool).
    uint8_t* buf = nullptr;
    if (present && bytes >= kPresentPagesMinimum) {
      if (keepPages_) buf = static_cast<uint8_t*>(takeSparePages(bytes));
      if (!buf) buf = static_cast<uint8_t*>(plat::allocatePresentPages(bytes));
      if (buf) pageBytes_ = bytes;
    }
    if (!buf) buf = static_cast<uint8_t*>(zeroed ? tryMemAllocZeroed(bytes, 1) : tryMemAlloc(bytes));
    uint8_t* a = nullptr;
    if (withAlpha) a = static_cast<uint8_t*>(zeroed ? tryMemAllocZeroed(alphaBytes, 1) : tryMemAlloc(alphaBytes));
    if (!buf || (withAlpha && !a)) {
      if (pageBytes_)
        plat::freePages(buf, pageBytes_);
      else
        memFree(buf);
      pageBytes_ = 0;
      memFree(a);
      return false;
    }
    data = buf;
    alpha = a;
  } else {
    // Same contract as memAllocN: a product that does not fit ends the process.
    data = static_cast<uint8_t*>(memAllocN(static_cast<int>(s > INT32_MAX ? -1 : s), h));
    if (withAlpha) alpha = static_cast<uint8_t*>(memAllocN(w, h));
  }
  rowStride = static_cast<int>(s);
  if (!topDown && data && h > 0) {
    data += s * (h - 1);
    rowStride = -rowStride;
  }
  return true;
}

void SplashPixmap::dropAlpha() {
  if (!alpha) return;
  memFree(spareAlpha_);
  spareAlpha_ = alpha;
  alpha = nullptr;
}

bool SplashPixmap::addClearAlpha() {
  if (!alpha && spareAlpha_) {
    alpha = spareAlpha_;
    spareAlpha_ = nullptr;
    std::memset(alpha, 0, static_cast<size_t>(width) * height);
    return true;
  }
  if (!alpha) alpha = static_cast<uint8_t*>(tryMemAllocZeroed(width, height));
  else std::memset(alpha, 0, static_cast<size_t>(width) * height);
  return alpha != nullptr;
}

SplashPixmap::~SplashPixmap() {
  if (data && pageBytes_ && keepPages_)
    keepSparePages(bufferStart(), pageBytes_);
  else if (data && pageBytes_)
    plat::freePages(bufferStart(), pageBytes_);
  else if (data)
    memFree(bufferStart());
  memFree(alpha);
  memFree(spareAlpha_);
}

void SplashPixmap::readPixel(int x, int y, uint8_t* out) const {
  if (x < 0 || x >= width || y < 0 || y >= height) return;
  const uint8_t* p = row(y);
  switch (format) {
    case SplashPixelFormat::Mono1:
      out[0] = (p[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      break;
    case SplashPixelFormat::Gray8:
      out[0] = p[x];
      break;
    case SplashPixelFormat::Rgb8:
      p += 3 * x;
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      break;
    case SplashPixelFormat::Bgr8:
      p += 3 * x;
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      break;
    case SplashPixelFormat::Cmyk8:
      p += 4 * x;
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = p[3];
      break;
  }
}
