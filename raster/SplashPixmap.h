// The raster that the whole raster road writes into: page bitmaps, group and soft-mask
// bitmaps, tiling cells, cached Type 3 glyphs, resampled images and the one-bit
// anti-aliasing buffer. The host interface and the devices read the fields directly, so their
// order and meaning are fixed.
#pragma once
#include <cstdint>

#include "raster/SplashTypes.h"

class SplashPixmap {
 public:
  // Allocates width x height pixels with rows padded to a multiple of rowPadding bytes and,
  // when withAlpha is set, a top-down alpha plane of one byte per pixel. Neither buffer is
  // cleared. A width or height below 1 is raised to 1. The sizes must already be checked by
  // the caller (sizes from files go through create); an impossible size ends the process as
  // memAllocN does.
  SplashPixmap(int width, int height, int rowPadding, SplashPixelFormat format, bool withAlpha, bool topDown);
  ~SplashPixmap();
  SplashPixmap(const SplashPixmap&) = delete;
  SplashPixmap& operator=(const SplashPixmap&) = delete;

  // The fallible form: null when a size is below 1, when the buffers would exceed
  // limits::kMaxPixmapBytes, or when the heap refuses them. With zeroed both buffers come
  // cleared to 0 by the heap (large blocks are fresh pages, which cost nothing until they
  // are written).
  static SplashPixmap* create(int width, int height, int rowPadding, SplashPixelFormat format, bool withAlpha,
                              bool topDown, bool zeroed = false);
  // The same, zeroed, for a page: every byte of its colours will be written, so a large
  // colour buffer is mapped in at once rather than a page fault at a time.
  static SplashPixmap* createPage(int width, int height, int rowPadding, SplashPixelFormat format, bool withAlpha,
                                  bool topDown);
  // The same for a working buffer whose colours will all be written (a resampled image): a
  // large one is mapped in at once, and unmapped when freed (it is not kept for a page).
  static SplashPixmap* createFilled(int width, int height, int rowPadding, SplashPixelFormat format, bool withAlpha,
                                    bool topDown);

  // Takes the alpha plane away: every pixel counts as opaque from then on. Its memory is
  // kept for addClearAlpha.
  void dropAlpha();
  // An alpha plane cleared to 0 (false when the heap refuses it); the colours are kept.
  bool addClearAlpha();

  // Unpadded bytes of one row of a format (computed in 64 bits).
  static int64_t unpaddedRowBytes(int width, SplashPixelFormat format);

  // The colour of pixel (x, y) in SplashColorBytes order; outside the pixmap `out` is left as
  // it was.
  void readPixel(int x, int y, uint8_t* out) const;

  // Start of row y (the top row is 0 whatever the row order in memory).
  uint8_t* row(int y) const { return data + static_cast<int64_t>(y) * rowStride; }
  // Start of the pixel buffer in memory (the first row in memory).
  uint8_t* bufferStart() const { return rowStride < 0 ? data + static_cast<int64_t>(rowStride) * (height - 1) : data; }
  // Bytes from one row to the next, whatever the sign of rowStride.
  int paddedRowBytes() const { return rowStride < 0 ? -rowStride : rowStride; }

  int width;
  int height;
  // Bytes from the start of one row to the start of the row below it: negative for a
  // bottom-up pixmap, whose data points at the last row in memory.
  int rowStride;
  SplashPixelFormat format;
  uint8_t* data;
  // One byte per pixel, rows always top-down with a stride of width; null without alpha.
  uint8_t* alpha;

 private:
  SplashPixmap() = default;
  // The plane dropAlpha took away, for addClearAlpha.
  uint8_t* spareAlpha_ = nullptr;
  bool allocate(int width, int height, int rowPadding, SplashPixelFormat format, bool withAlpha, bool topDown,
                bool fallible, bool zeroed, bool present = false);
  // Bytes of the colour buffer when it came from plat::allocatePresentPages, else 0.
  int64_t pageBytes_ = 0;
  // Whether those pages are kept for the next page raster when this one is freed.
  bool keepPages_ = true;
};
