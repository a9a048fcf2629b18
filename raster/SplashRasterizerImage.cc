// Glyph images, image masks and sampled images: placing a w x h source through a matrix into
// device pixels (edge rounding, resampling by box filtering or replication, and the scan of a
// rotated or skewed parallelogram), then painting it through the pipe. Only the part of a
// source that lies inside the clip is resampled, and every row's span is kept inside the
// image's box and the clip, so no matrix can make a painter reach outside the pixmap.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "raster/SplashRasterizer.h"
#include "raster/SplashResample.h"

int imageLow(double x) { return splashFloor(x); }
int imageHigh(double x) { return splashFloor(x) + 1; }
int imageLowSnapped(double x, bool glyphMode) { return glyphMode ? splashCeil(x + 0.5) - 1 : splashFloor(x); }
int imageHighSnapped(double x, bool glyphMode) { return glyphMode ? splashCeil(x + 0.5) - 1 : splashFloor(x) + 1; }

struct SplashPlacedSource {
  bool isImage;
  SplashMaskRowSource maskSource;
  SplashImageRowSource imageSource;
  void* data;
  int w, h;
  SplashPixelFormat format;  // of a resampled image
  int n;                     // colour components of an image
  bool hasAlpha;
  bool glyphMode;
  // Working state of one resampling.
  uint8_t* colorLine;
  uint8_t* alphaLine;
  SplashPixmap* target;
  // A target that holds a band of the window's rows: window row bandStart is its row 0, and
  // flushBand(bandData) paints the band and clears it when a row beyond it arrives.
  int bandStart = 0;
  void (*flushBand)(void* bandData) = nullptr;
  void* bandData = nullptr;
  // The target holds the window transposed: its row i is the window's column i. Window rows
  // are gathered in a block of blockRows and written across the target a block at a time
  // (a row at a time would touch every target row, a page each, per window row).
  bool transposed = false;
  bool reversed = false;  // window row ty at offset (window height - 1 - ty)
  std::vector<uint8_t> block = {};
  int blockRows = 0, blockFirst = 0, blockCount = 0;

  int lo(double v) const { return isImage ? imageLow(v) : imageLowSnapped(v, glyphMode); }
  int hi(double v) const { return isImage ? imageHigh(v) : imageHighSnapped(v, glyphMode); }
};

namespace {

bool singularMatrix(const double* m) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(m[i])) return true;
  return !(std::fabs(m[0] * m[3] - m[1] * m[2]) >= 0.000001);
}

bool readMaskRow(void* data, uint8_t* line) {
  SplashPlacedSource* s = static_cast<SplashPlacedSource*>(data);
  const SplashRowResult r = s->maskSource(s->data, line);
  for (int i = 0; i < s->w; ++i) line[i] = line[i] != 0;
  return r == SplashRowResult::RowRepeatsToEnd;
}

bool readImageRow(void* data, uint8_t* line) {
  SplashPlacedSource* s = static_cast<SplashPlacedSource*>(data);
  if (!s->hasAlpha) return s->imageSource(s->data, line, nullptr) == SplashRowResult::RowRepeatsToEnd;
  const SplashRowResult r = s->imageSource(s->data, s->colorLine, s->alphaLine);
  const int n = s->n, w = s->w;
  int i = 0;
  if (n == 3) {
    // A word a pixel: three colour bytes (read as four, but for the last pixel) and alpha.
    for (; i < w - 1; ++i) {
      uint32_t v;
      std::memcpy(&v, s->colorLine + i * 3, 4);
      uint8_t* o = line + i * 4;
      std::memcpy(o, &v, 4);
      o[3] = s->alphaLine[i];
    }
  }
  for (; i < w; ++i) {
    std::memcpy(line + i * (n + 1), s->colorLine + i * n, n);
    line[i * (n + 1) + n] = s->alphaLine[i];
  }
  return r == SplashRowResult::RowRepeatsToEnd;
}

// Transposes the 8 x 8 bytes of m (byte j of m[k] is element (k, j), in memory order on a
// little-endian machine): three rounds of swapping the off-diagonal halves of 2 x 2 blocks
// of bytes, byte pairs and quads.
inline void transpose8x8(uint64_t* m) {
  for (int k = 0; k < 8; k += 2) {
    const uint64_t t = ((m[k] >> 8) ^ m[k + 1]) & 0x00FF00FF00FF00FFull;
    m[k + 1] ^= t;
    m[k] ^= t << 8;
  }
  for (int k : {0, 1, 4, 5}) {
    const uint64_t t = ((m[k] >> 16) ^ m[k + 2]) & 0x0000FFFF0000FFFFull;
    m[k + 2] ^= t;
    m[k] ^= t << 16;
  }
  for (int k = 0; k < 4; ++k) {
    const uint64_t t = ((m[k] >> 32) ^ m[k + 4]) & 0x00000000FFFFFFFFull;
    m[k + 4] ^= t;
    m[k] ^= t << 32;
  }
}

// Writes the gathered window rows blockFirst.. into the transposed target, in tiles of 64
// target rows so that the lines written and read stay in the cache.
template <int N>
void writeBlockTransposed(SplashPlacedSource* s) {
  SplashPixmap* t = s->target;
  const int c = N + (s->hasAlpha ? 1 : 0), rows = s->blockCount;
  const int64_t stride = static_cast<int64_t>(t->height) * c;
  const bool bgr = s->isImage && s->format == SplashPixelFormat::Bgr8;
  const uint8_t* block = s->block.data();
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (N == 1 && c == 1) {
    // Bytes (masks, grey): 8 x 8 tiles transposed in words; the edges byte by byte.
    const int width = t->width, height = t->height;
    const int r8 = rows & ~7, i8 = height & ~7;
    auto put = [&](int r, int i) {
      const int ty = s->reversed ? width - 1 - (s->blockFirst + r) : s->blockFirst + r;
      t->row(i)[ty] = block[r * stride + i];
    };
    for (int r = 0; r < r8; r += 8) {
      const int at = s->reversed ? width - s->blockFirst - r - 8 : s->blockFirst + r;
      const uint8_t* from = block + r * stride;
      for (int i = 0; i < i8; i += 8) {
        uint64_t m[8];
        for (int k = 0; k < 8; ++k) std::memcpy(&m[k], from + k * stride + i, 8);
        transpose8x8(m);
        for (int k = 0; k < 8; ++k) {
          const uint64_t v = s->reversed ? __builtin_bswap64(m[k]) : m[k];
          std::memcpy(t->row(i + k) + at, &v, 8);
        }
      }
      for (int i = i8; i < height; ++i)
        for (int k = 0; k < 8; ++k) put(r + k, i);
    }
    for (int r = r8; r < rows; ++r)
      for (int i = 0; i < height; ++i) put(r, i);
    s->blockFirst += rows;
    s->blockCount = 0;
    return;
  }
#endif
  if (N == 3 && !bgr) {
    // Each target row takes the block's pixels in rising addresses, four bytes at a time: the
    // fourth byte of each store is the next pixel's first, written over by the next store,
    // and the last pixel is copied as its three bytes. (The block has slack for the reads.)
    const int width = t->width;
    for (int i = 0; i < t->height; ++i) {
      const uint8_t* v = block + static_cast<int64_t>(i) * c;
      uint8_t* p = t->row(i) + static_cast<int64_t>(s->reversed ? width - s->blockFirst - rows : s->blockFirst) * 3;
      for (int q = 0; q < rows - 1; ++q, p += 3) {
        const int r = s->reversed ? rows - 1 - q : q;
        uint32_t w;
        std::memcpy(&w, v + r * stride, 4);
        std::memcpy(p, &w, 4);
      }
      std::memcpy(p, v + (s->reversed ? 0 : rows - 1) * stride, 3);
    }
    if (s->hasAlpha) {
      for (int r = 0; r < rows; ++r) {
        const int ty = s->reversed ? width - 1 - (s->blockFirst + r) : s->blockFirst + r;
        uint8_t* a = t->alpha + ty;
        const uint8_t* v = block + r * stride + N;
        for (int i = 0; i < t->height; ++i, v += c) a[static_cast<int64_t>(i) * width] = *v;
      }
    }
    s->blockFirst += rows;
    s->blockCount = 0;
    return;
  }
  constexpr int kTile = 64;
  for (int i0 = 0; i0 < t->height; i0 += kTile) {
    const int i1 = std::min(t->height, i0 + kTile);
    for (int r = 0; r < rows; ++r) {
      const int ty = s->reversed ? t->width - 1 - (s->blockFirst + r) : s->blockFirst + r;
      const int64_t at = static_cast<int64_t>(ty) * N;
      const uint8_t* v = block + r * stride + static_cast<int64_t>(i0) * c;
      for (int i = i0; i < i1; ++i, v += c) {
        uint8_t* p = t->row(i) + at;
        if (N == 3 && bgr) {
          p[0] = v[2];
          p[1] = v[1];
          p[2] = v[0];
        } else {
          for (int k = 0; k < N; ++k) p[k] = v[k];
        }
      }
      if (s->hasAlpha) {
        uint8_t* a = t->alpha + ty;
        v = block + r * stride + static_cast<int64_t>(i0) * c + N;
        for (int i = i0; i < i1; ++i, v += c) a[static_cast<int64_t>(i) * t->width] = *v;
      }
    }
  }
  s->blockFirst += rows;
  s->blockCount = 0;
}

void flushTransposed(SplashPlacedSource* s) {
  if (s->blockCount == 0) return;
  switch (s->isImage ? s->n : 1) {
    case 1: writeBlockTransposed<1>(s); break;
    case 3: writeBlockTransposed<3>(s); break;
    default: writeBlockTransposed<4>(s); break;
  }
}

void collectTransposed(SplashPlacedSource* s, int ty, const uint8_t* values) {
  // The resampler emits the window's rows in order.
  const int64_t rowBytes = static_cast<int64_t>(s->target->height) * ((s->isImage ? s->n : 1) + (s->hasAlpha ? 1 : 0));
  if (s->block.empty()) {
    s->blockRows = static_cast<int>(std::max<int64_t>(8, std::min<int64_t>(128, (int64_t(1) << 20) / rowBytes)));
    s->block.resize(static_cast<size_t>(rowBytes * s->blockRows + 4));
    s->blockFirst = ty;
    s->blockCount = 0;
  }
  std::memcpy(s->block.data() + rowBytes * s->blockCount, values, static_cast<size_t>(rowBytes));
  if (++s->blockCount == s->blockRows) flushTransposed(s);
}

void emitMaskRow(void* data, int ty, const uint8_t* values) {
  SplashPlacedSource* s = static_cast<SplashPlacedSource*>(data);
  if (s->transposed) {
    collectTransposed(s, ty, values);
    return;
  }
  if (s->flushBand) {
    while (ty >= s->bandStart + s->target->height) s->flushBand(s->bandData);
    ty -= s->bandStart;
  }
  std::memcpy(s->target->row(ty), values, s->target->width);
}

// Colours are stored in the format's byte order (a Bgr8 image's blue byte first).
void emitImageRow(void* data, int ty, const uint8_t* values) {
  SplashPlacedSource* s = static_cast<SplashPlacedSource*>(data);
  SplashPixmap* t = s->target;
  int n = s->n, c = n + (s->hasAlpha ? 1 : 0);
  bool bgr = s->format == SplashPixelFormat::Bgr8;
  if (s->transposed) {
    collectTransposed(s, ty, values);
    return;
  }
  if (s->flushBand) {
    while (ty >= s->bandStart + t->height) s->flushBand(s->bandData);
    ty -= s->bandStart;
  }
  uint8_t* row = t->row(ty);
  uint8_t* alpha = t->alpha ? t->alpha + static_cast<int64_t>(ty) * t->width : nullptr;
  if (!bgr && !alpha) {
    std::memcpy(row, values, static_cast<size_t>(t->width) * n);
    return;
  }
  int i = 0;
  if (!bgr && n == 3 && c == 4) {
    // Colours a word a pixel, the fourth byte written over by the next pixel (the last
    // pixel as its three bytes).
    for (; i < t->width - 1; ++i) {
      std::memcpy(row + i * 3, values + i * 4, 4);
      alpha[i] = values[i * 4 + 3];
    }
  }
  for (; i < t->width; ++i) {
    const uint8_t* v = values + i * c;
    uint8_t* p = row + i * n;
    if (bgr) {
      p[0] = v[2];
      p[1] = v[1];
      p[2] = v[0];
    } else {
      for (int k = 0; k < n; ++k) p[k] = v[k];
    }
    if (alpha) alpha[i] = v[n];
  }
}

}  // namespace

// ---------------------------------------------------------------- glyphs

void SplashRasterizer::glyphOrigin(double x, double y, int* x0, int* xFraction, int* y0, int* yFraction) const {
  const double* m = state_->matrix;
  double xt = clampDeviceCoord(x * m[0] + y * m[2] + m[4]);
  double yt = clampDeviceCoord(x * m[1] + y * m[3] + m[5]);
  *x0 = splashFloor(xt);
  *y0 = splashFloor(yt);
  *xFraction = std::min(3, std::max(0, static_cast<int>(std::floor((xt - *x0) * 4))));
  *yFraction = std::min(3, std::max(0, static_cast<int>(std::floor((yt - *y0) * 4))));
}

SplashStatus SplashRasterizer::paintGlyphAt(double x, double y, const SplashGlyphImage& glyph) {
  const double* m = state_->matrix;
  double xt = x * m[0] + y * m[2] + m[4], yt = x * m[1] + y * m[3] + m[5];
  return paintGlyphImage(splashFloor(xt), splashFloor(yt), glyph);
}

SplashStatus SplashRasterizer::paintGlyphImage(int x0, int y0, const SplashGlyphImage& glyph) {
  SplashClipRegion* clip = state_->clip;
  int gx = clampToInt(static_cast<int64_t>(x0) - glyph.x), gy = clampToInt(static_cast<int64_t>(y0) - glyph.y);
  int gw = std::max(glyph.width, 0), gh = std::max(glyph.height, 0);
  SplashClipVerdict verdict = clip->classifyRect(gx, gy, clampToInt(static_cast<int64_t>(gx) + gw - 1),
                                                 clampToInt(static_cast<int64_t>(gy) + gh - 1));
  if (verdict != SplashClipVerdict::AllOutside && gw > 0 && gh > 0 && glyph.data) {
    SplashPixelPipe pipe;
    preparePipe(&pipe, gx, gy, state_->fillPattern, nullptr, state_->fillAlpha, glyph.antialiased, false);
    useByteTables(&pipe);
    pipe.skipZero = true;
    // Only the part inside the clip's rectangle can be painted.
    int c0 = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(clip->xMinI) - gx));
    int c1 = static_cast<int>(std::min<int64_t>(gw - 1, static_cast<int64_t>(clip->xMaxI) - gx));
    int r0 = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(clip->yMinI) - gy));
    int r1 = static_cast<int>(std::min<int64_t>(gh - 1, static_cast<int64_t>(clip->yMaxI) - gy));
    int64_t rowBytes = glyph.antialiased ? gw : (gw + 7) >> 3;
    uint8_t* bits = glyph.antialiased ? nullptr : scratch(kByteRow, gw);
    for (int r = r0; r <= r1 && c0 <= c1; ++r) {
      const uint8_t* src = glyph.data + r * rowBytes;
      const uint8_t* index = src + c0;
      if (bits) {
        for (int k = c0; k <= c1; ++k) bits[k - c0] = (src[k >> 3] & (0x80 >> (k & 7))) ? 255 : 0;
        index = bits;
      }
      if (verdict == SplashClipVerdict::AllInside)
        runPipe(&pipe, gx + c0, gy + r, c1 - c0 + 1, index, nullptr, nullptr, true);
      else
        paintRowClipped(&pipe, gx + c0, gy + r, c1 - c0 + 1, index, nullptr);
    }
  }
  lastClipVerdict = verdict;
  return SplashStatus::Ok;
}

// ---------------------------------------------------------------- resampling

SplashPixmap* SplashRasterizer::resampleWindow(SplashPlacedSource& src, int sw, int sh, int wx, int wy, int ww,
                                               int wh) {
  SplashPixmap* target = nullptr;
  if (ww > 0 && wh > 0) {
    // Every row of the window is emitted, so its colours are all written.
    const int tw = src.transposed ? wh : ww, th = src.transposed ? ww : wh;
    target = src.isImage ? SplashPixmap::createFilled(tw, th, 1, src.format, src.hasAlpha, true)
                         : SplashPixmap::createFilled(tw, th, 1, SplashPixelFormat::Gray8, false, true);
    if (!target) {
      reportError(-1, "Not enough memory for an image of %d x %d pixels", ww, wh);
      return nullptr;
    }
  }
  return resampleWindowInto(src, target, sw, sh, wx, wy, ww, wh);
}

SplashPixmap* SplashRasterizer::resampleWindowInto(SplashPlacedSource& src, SplashPixmap* target, int sw, int sh,
                                                   int wx, int wy, int ww, int wh) {
  src.colorLine = src.alphaLine = nullptr;
  if (src.isImage && src.hasAlpha) {
    src.colorLine = static_cast<uint8_t*>(tryMemAlloc(static_cast<int64_t>(src.w) * src.n));
    src.alphaLine = static_cast<uint8_t*>(tryMemAlloc(src.w));
  }
  src.target = target;
  SplashResampleJob job;
  job.w = src.w;
  job.h = src.h;
  job.sw = sw;
  job.sh = sh;
  job.channels = src.isImage ? src.n + (src.hasAlpha ? 1 : 0) : 1;
  job.factor = src.isImage ? 1 : 255;
  job.wx = wx;
  job.wy = wy;
  job.ww = target ? ww : 0;
  job.wh = target ? wh : 0;
  job.read = src.isImage ? readImageRow : readMaskRow;
  job.emit = src.isImage ? emitImageRow : emitMaskRow;
  job.data = &src;
  bool ok = (!src.isImage || !src.hasAlpha || (src.colorLine && src.alphaLine)) && splashResample(job);
  if (ok && src.transposed && target) flushTransposed(&src);
  src.block = std::vector<uint8_t>();
  memFree(src.colorLine);
  memFree(src.alphaLine);
  src.colorLine = src.alphaLine = nullptr;
  if (!ok) {
    delete target;
    reportError(-1, "Not enough memory to resample an image of %d x %d samples", src.w, src.h);
    return nullptr;
  }
  return target;
}

SplashPixmap* SplashRasterizer::resampleMask(SplashMaskRowSource source, void* data, int w, int h, int sw, int sh) {
  SplashPlacedSource src = {false, source, nullptr, data, w, h, SplashPixelFormat::Gray8, 1, false, false,
                            nullptr, nullptr, nullptr};
  return resampleWindow(src, sw, sh, 0, 0, sw, sh);
}

SplashPixmap* SplashRasterizer::resampleImage(SplashImageRowSource source, void* data, SplashPixelFormat format, int n,
                                              bool hasAlpha, int w, int h, int sw, int sh) {
  SplashPlacedSource src = {true, nullptr, source, data, w, h, format, n, hasAlpha, false, nullptr, nullptr, nullptr};
  return resampleWindow(src, sw, sh, 0, 0, sw, sh);
}

void SplashRasterizer::flipRows(SplashPixmap* pixmap, int width, int height, int components) {
  int64_t rowBytes = static_cast<int64_t>(width) * components;
  std::vector<uint8_t> tmp(static_cast<size_t>(std::max<int64_t>(rowBytes, width)));
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = pixmap->row(top);
    uint8_t* b = pixmap->row(bottom);
    std::memcpy(tmp.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, tmp.data(), rowBytes);
    if (pixmap->alpha) {
      uint8_t* aa = pixmap->alpha + static_cast<int64_t>(top) * width;
      uint8_t* ab = pixmap->alpha + static_cast<int64_t>(bottom) * width;
      std::memcpy(tmp.data(), aa, width);
      std::memcpy(aa, ab, width);
      std::memcpy(ab, tmp.data(), width);
    }
  }
}

// ---------------------------------------------------------------- placement

void SplashRasterizer::placeAxisAligned(SplashPlacedSource& src, const double* m) {
  bool flip = m[3] < 0;
  int x0 = src.lo(m[4]), x1 = src.hi(m[0] + m[4]);
  int y0 = flip ? src.lo(m[3] + m[5]) : src.lo(m[5]);
  int y1 = flip ? src.hi(m[5]) : src.hi(m[3] + m[5]);
  if (x0 == x1) ++x1;
  if (y0 == y1) ++y1;
  SplashClipRegion* clip = state_->clip;
  SplashClipVerdict verdict = clip->classifyRect(x0, y0, x1 - 1, y1 - 1);
  lastClipVerdict = verdict;
  if (verdict == SplashClipVerdict::AllOutside) return;
  int sw = x1 - x0, sh = y1 - y0;
  // The window of device pixels that the clip lets through.
  int ax = std::max(x0, clip->xMinI), bx = std::min(x1 - 1, clip->xMaxI);
  int ay = std::max(y0, clip->yMinI), by = std::min(y1 - 1, clip->yMaxI);
  int ww = std::max(0, bx - ax + 1), wh = std::max(0, by - ay + 1);
  int wy = flip ? (y1 - 1 - by) : ay - y0;
  if (ww > 0 && wh > 0) {
    placeInBands(src, sw, sh, ax - x0, wy, ww, wh, ax, ay, flip, verdict);
    return;
  }
  SplashPixmap* rs = resampleWindow(src, sw, sh, ax - x0, ww > 0 ? wy : 0, ww, wh);
  if (!rs) return;
  if (flip) flipRows(rs, ww, wh, src.isImage ? src.n : 1);
  if (src.isImage)
    paintScaledImage(rs, src.hasAlpha, ax, ay, verdict);
  else
    paintCoverageMask(rs, ax, ay, verdict);
  delete rs;
}

// An axis-aligned image or mask is resampled into a band of rows at a time, each band
// painted as soon as it is full: the memory is that of the band, not of the source at its
// device size. The rows, their values and the order within a band are those of the whole
// window (the resampler emits every window row, in order); a band is cleared between
// fills, so no row can show an earlier band's pixels.
void SplashRasterizer::placeInBands(SplashPlacedSource& src, int sw, int sh, int wx, int wy, int ww, int wh, int ax,
                                    int ay, bool flip, SplashClipVerdict verdict) {
  const SplashPixelFormat format = src.isImage ? src.format : SplashPixelFormat::Gray8;
  const bool withAlpha = src.isImage && src.hasAlpha;
  // The window is refused where a whole one would have been.
  const int64_t rowBytes = SplashPixmap::unpaddedRowBytes(ww, format);
  int64_t bytes = 0, alphaBytes = 0;
  if (!checkedProduct(rowBytes, wh, limits::kMaxPixmapBytes, &bytes) ||
      (withAlpha && !checkedProduct(ww, wh, limits::kMaxPixmapBytes, &alphaBytes))) {
    reportError(-1, "Not enough memory for an image of %d x %d pixels", ww, wh);
    return;
  }
  constexpr int64_t kBandBytes = int64_t(128) << 10;
  const int64_t perRow = rowBytes + (withAlpha ? ww : 0);
  const int bandRows = static_cast<int>(std::min<int64_t>(wh, std::max<int64_t>(16, kBandBytes / perRow)));
  SplashPixmap* band = SplashPixmap::create(ww, bandRows, 1, format, withAlpha, true, true);
  if (!band) {
    reportError(-1, "Not enough memory for an image of %d x %d pixels", ww, wh);
    return;
  }
  struct Bands {
    SplashRasterizer* self;
    SplashPlacedSource* src;
    SplashPixmap* band;
    int wh, ax, ay;
    bool flip;
    SplashClipVerdict verdict;
  } bands = {this, &src, band, wh, ax, ay, flip, verdict};
  // Paints the band's rows that belong to the window (the last band may hold fewer) and
  // clears it for the rows that follow.
  auto flush = [](void* data) {
    Bands* b = static_cast<Bands*>(data);
    SplashPixmap* t = b->band;
    const int first = b->src->bandStart;
    const int rows = std::min(t->height, b->wh - first);
    if (rows > 0) {
      int y = b->ay + first;
      if (b->flip) {
        b->self->flipRows(t, t->width, rows, b->src->isImage ? b->src->n : 1);
        y = b->ay + b->wh - first - rows;
      }
      if (b->src->isImage)
        b->self->paintScaledImage(t, b->src->hasAlpha, b->ax, y, b->verdict, rows);
      else
        b->self->paintCoverageMask(t, b->ax, y, b->verdict, rows);
    }
    std::memset(t->row(0), 0, static_cast<size_t>(t->paddedRowBytes()) * t->height);
    if (t->alpha) std::memset(t->alpha, 0, static_cast<size_t>(t->width) * t->height);
    b->src->bandStart = first + t->height;
  };
  src.bandStart = 0;
  src.flushBand = flush;
  src.bandData = &bands;
  // resampleWindow takes the band as its target and hands it back, or frees it and gives
  // null when the resampling could not start (nothing was painted then).
  SplashPixmap* done = resampleWindowInto(src, band, sw, sh, wx, wy, ww, wh);
  if (done) {
    while (src.bandStart < wh) flush(&bands);
    delete done;
  }
  src.flushBand = nullptr;
  src.bandData = nullptr;
  src.bandStart = 0;
}

void SplashRasterizer::placeTransformed(SplashPlacedSource& src, const double* m) {
  SplashClipRegion* clip = state_->clip;
  double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  double X[4] = {e, c + e, a + c + e, a + e}, Y[4] = {f, d + f, b + d + f, b + f};
  for (int k = 0; k < 4; ++k) {
    X[k] = clampDeviceCoord(X[k]);
    Y[k] = clampDeviceCoord(Y[k]);
  }
  int xMin = src.lo(X[0]), yMin = src.lo(Y[0]), xMax = src.hi(X[0]), yMax = src.hi(Y[0]);
  for (int k = 1; k < 4; ++k) {
    xMin = std::min(xMin, src.lo(X[k]));
    yMin = std::min(yMin, src.lo(Y[k]));
    xMax = std::max(xMax, src.hi(X[k]));
    yMax = std::max(yMax, src.hi(Y[k]));
  }
  SplashClipVerdict verdict = clip->classifyRect(xMin, yMin, xMax - 1, yMax - 1);
  lastClipVerdict = verdict;
  if (verdict == SplashClipVerdict::AllOutside) return;

  auto extent = [&](double v, double o) -> int64_t {
    return v >= 0 ? static_cast<int64_t>(src.hi(v + o)) - src.lo(o) : static_cast<int64_t>(src.hi(o)) - src.lo(v + o);
  };
  int sw = static_cast<int>(std::max<int64_t>(1, std::max(extent(a, e), extent(b, f))));
  int sh = static_cast<int>(std::max<int64_t>(1, std::max(extent(c, e), extent(d, f))));
  double r00 = a / sw, r01 = b / sw, r10 = c / sh, r11 = d / sh;
  double det = r00 * r11 - r01 * r10;
  if (!(std::fabs(det) >= 0.000001)) return;
  double ir00 = r11 / det, ir01 = -r01 / det, ir10 = -r10 / det, ir11 = r00 / det;

  // The device pixels that can be painted, and the window of samples they map to.
  int rx0 = std::max(xMin, clip->xMinI), rx1 = std::min(xMax - 1, clip->xMaxI);
  int ry0 = std::max(yMin, clip->yMinI), ry1 = std::min(yMax - 1, clip->yMaxI);
  int sx0 = 0, sx1 = -1, sy0 = 0, sy1 = -1;
  if (rx0 <= rx1 && ry0 <= ry1) {
    double uMin = 1e300, uMax = -1e300, vMin = 1e300, vMax = -1e300;
    for (int cx = 0; cx < 2; ++cx) {
      for (int cy = 0; cy < 2; ++cy) {
        double px = (cx ? rx1 : rx0) + 0.5 - e, py = (cy ? ry1 : ry0) + 0.5 - f;
        double u = px * ir00 + py * ir10, v = px * ir01 + py * ir11;
        uMin = std::min(uMin, u);
        uMax = std::max(uMax, u);
        vMin = std::min(vMin, v);
        vMax = std::max(vMax, v);
      }
    }
    // One sample of margin on each side, in 64 bits: the bounds saturate at the int range
    // for extreme matrices.
    sx0 = static_cast<int>(std::max<int64_t>(0, int64_t(saturateFloor(uMin)) - 1));
    sx1 = static_cast<int>(std::min<int64_t>(sw - 1, int64_t(saturateFloor(uMax)) + 1));
    sy0 = static_cast<int>(std::max<int64_t>(0, int64_t(saturateFloor(vMin)) - 1));
    sy1 = static_cast<int>(std::min<int64_t>(sh - 1, int64_t(saturateFloor(vMax)) + 1));
  }
  // sx0, sy0 >= 0 and sx1 < sw, sy1 < sh, so the sizes fit an int; the difference may not.
  int ww = static_cast<int>(std::max<int64_t>(0, int64_t(sx1) - sx0 + 1));
  int wh = static_cast<int>(std::max<int64_t>(0, int64_t(sy1) - sy0 + 1));
  // Each device pixel takes one sample, so a window far larger than the device pixels it
  // serves comes only from an extreme skew; such a window is refused.
  int64_t region = rx0 <= rx1 && ry0 <= ry1 ? (static_cast<int64_t>(rx1) - rx0 + 1) * (ry1 - ry0 + 1) : 0;
  int64_t allowed = std::min(limits::kMaxResampleSamples, std::max<int64_t>(int64_t(1) << 20, 16 * region));
  if (static_cast<int64_t>(ww) * wh > allowed) {
    reportError(-1, "Image of %d x %d samples inside the clip exceeds the resampling limit of %lld samples", ww, wh,
                static_cast<long long>(allowed));
    return;
  }
  // Quarter turns (a = d = 0) and mirrors (b = c = 0): the zero entries of the inverse make
  // one sample coordinate follow the device column alone and the other the device row alone,
  // so each pixel's sample comes from a table of columns and one value per row, the values
  // the per-pixel products give. A turned window is resampled transposed, so that a device
  // row reads along one row of it.
  const bool finiteInverse = std::isfinite(ir00) && std::isfinite(ir01) && std::isfinite(ir10) && std::isfinite(ir11);
  const bool knownWidth = !src.isImage || src.n == 1 || src.n == 3 || src.n == 4;
  const bool turned = quarterTurnRoad && finiteInverse && knownWidth && a == 0 && d == 0;
  const bool mirrored = quarterTurnRoad && finiteInverse && !turned && b == 0 && c == 0;
  // Sample positions are clamped into the window before the cast: the clamp and the floor
  // commute for integer bounds, and the cast of a value >= 0 is its floor.
  const double ux = sx0, vx = sx1, uy = sy0, vy = sy1;
  auto sampleAt = [&](double px, double pyu, double pyv, int* xx, int* yy) {
    *xx = static_cast<int>(std::min(std::max(px * ir00 + pyu, ux), vx)) - sx0;
    *yy = static_cast<int>(std::min(std::max(px * ir01 + pyv, uy), vy)) - sy0;
  };
  // The column-dependent coordinate of each device column: the row's terms are zeros there.
  // A turned window whose table falls is stored with its rows in reverse, so that it rises.
  // Where the table rises by one at each column, the samples of a device row lie side by
  // side: pieceEnd[k] is the end of the stretch of such columns that holds column k.
  const int maxRow = rx1 - rx0 + 1;
  std::vector<int> columnSample, pieceEnd;
  bool reversed = false, longPieces = false;
  if ((turned || mirrored) && maxRow > 0) {
    columnSample.resize(static_cast<size_t>(maxRow));
    for (int k = 0; k < maxRow; ++k) {
      int xx, yy;
      sampleAt(rx0 + k + 0.5 - e, 0.0, 0.0, &xx, &yy);
      columnSample[k] = turned ? yy : xx;
    }
    reversed = turned && columnSample[maxRow - 1] < columnSample[0];
    if (reversed)
      for (int& v : columnSample) v = wh - 1 - v;
    pieceEnd.resize(static_cast<size_t>(maxRow));
    pieceEnd[maxRow - 1] = maxRow;
    for (int k = maxRow - 2; k >= 0; --k)
      pieceEnd[k] = columnSample[k + 1] == columnSample[k] + 1 ? pieceEnd[k + 1] : k + 1;
    // Copies stretch by stretch where they are long (eight columns on average or more).
    int pieces = 0;
    for (int k = 0; k < maxRow; k = pieceEnd[k]) ++pieces;
    longPieces = pieces * int64_t(8) <= maxRow;
  }
  src.transposed = turned;
  src.reversed = reversed;
  SplashPixmap* rs = resampleWindow(src, sw, sh, sx0, sy0, ww, wh);
  src.transposed = src.reversed = false;
  if (!rs) return;

  // Sections of the parallelogram between its corners, from the top corner down.
  struct Edge {
    double sx, sy, slope;
  };
  struct Section {
    int y0, y1;
    Edge left, right;
  };
  auto edge = [&](int from, int to) {
    from &= 3;
    to &= 3;
    double slope = (X[to] - X[from]) / (Y[to] - Y[from]);
    if (!std::isfinite(slope)) slope = 0;
    return Edge{X[from], Y[from], slope};
  };
  int i = Y[2] <= Y[3] ? 2 : 3;
  if (Y[1] <= Y[i]) i = 1;
  if (Y[0] < Y[i] || (i != 3 && Y[0] == Y[i])) i = 0;
  int i1 = (i + 1) & 3, i2 = (i + 2) & 3, i3 = (i + 3) & 3;
  Section sec[3];
  int nSec;
  if (Y[i] == Y[i1]) {
    nSec = 1;
    sec[0].y0 = src.lo(Y[i]);
    sec[0].y1 = src.hi(Y[i2]) - 1;
    if (X[i] < X[i1]) {
      sec[0].left = edge(i, i3);
      sec[0].right = edge(i1, i2);
    } else {
      sec[0].left = edge(i1, i2);
      sec[0].right = edge(i, i3);
    }
  } else {
    nSec = 3;
    sec[0].y0 = src.lo(Y[i]);
    sec[2].y1 = src.hi(Y[i2]) - 1;
    bool l1 = X[i1] < X[i3];
    sec[0].left = edge(i, l1 ? i1 : i3);
    sec[0].right = edge(i, l1 ? i3 : i1);
    sec[2].left = edge(l1 ? i1 : i3, i2);
    sec[2].right = edge(l1 ? i3 : i1, i2);
    if (Y[i1] < Y[i3]) {
      sec[1].y0 = src.lo(Y[i1]);
      sec[2].y0 = src.hi(Y[i3]);
      sec[1].left = l1 ? edge(i1, i2) : edge(i, i3);
      sec[1].right = l1 ? edge(i, i3) : edge(i1, i2);
    } else {
      sec[1].y0 = src.lo(Y[i3]);
      sec[2].y0 = src.hi(Y[i1]);
      sec[1].left = l1 ? edge(i, i1) : edge(i3, i2);
      sec[1].right = l1 ? edge(i3, i2) : edge(i, i1);
    }
    sec[0].y1 = sec[1].y0 - 1;
    sec[1].y1 = sec[2].y0 - 1;
  }

  bool aa = vectorAntialias_;
  SplashPixelPipe pipe;
  SplashColorBytes pixel = {0, 0, 0, 0};
  if (src.isImage) {
    bool usesShape = src.hasAlpha || (aa && verdict != SplashClipVerdict::AllInside);
    preparePipe(&pipe, 0, 0, nullptr, pixel, state_->fillAlpha, usesShape, false);
  } else {
    preparePipe(&pipe, 0, 0, state_->fillPattern, nullptr, state_->fillAlpha, true, false);
  }
  useByteTables(&pipe);
  pipe.skipZero = false;
  if (aa) bufferRow_ = -1;
  // Narrow images: a section that starts and ends on one row gets one more.
  if (nSec == 1 && sec[0].y0 == sec[0].y1) {
    ++sec[0].y1;
    verdict = lastClipVerdict = SplashClipVerdict::PartlyClipped;
  } else if (nSec == 3 && sec[0].y0 == sec[2].y1) {
    ++sec[1].y1;
    verdict = lastClipVerdict = SplashClipVerdict::PartlyClipped;
  }

  const int n = src.isImage ? src.n : 1;
  uint8_t* shapeRow = scratch(kByteRow, std::max(maxRow, 1));
  uint8_t* colorRow = scratch(kImageColors, static_cast<int64_t>(std::max(maxRow, 1)) * n);
  for (int s = 0; s < nSec; ++s) {
    const Section& q = sec[s];
    int yFirst = std::max(q.y0, ry0), yLast = std::min(q.y1, ry1);
    for (int y = yFirst; y <= yLast; ++y) {
      int xa = src.lo(q.left.sx + (y + 0.5 - q.left.sy) * q.left.slope);
      int xb = src.hi(q.right.sx + (y + 0.5 - q.right.sy) * q.right.slope);
      if (xa == xb) ++xb;
      xa = std::max(xa, rx0);
      xb = std::min(xb, rx1 + 1);
      if (xa >= xb) continue;
      int count = xb - xa;
      double py = y + 0.5 - f;
      const double pyu = py * ir10, pyv = py * ir11;
      auto sample = [&](int k, int* xx, int* yy) { sampleAt(xa + k + 0.5 - e, pyu, pyv, xx, yy); };
      const uint8_t* colors = src.isImage ? colorRow : nullptr;
      const uint8_t* shape = shapeRow;
      if (turned || mirrored) {
        // The row's coordinate is that of its first pixel; the table gives the other.
        int xx, yy;
        sample(0, &xx, &yy);
        const int64_t lineIndex = turned ? xx : yy;
        const uint8_t* line = rs->row(static_cast<int>(lineIndex));
        const uint8_t* alphaLine = src.hasAlpha ? rs->alpha + lineIndex * rs->width : nullptr;
        const int first = xa - rx0;
        const int* cols = columnSample.data() + first;
        if (pieceEnd[first] >= first + count) {
          // One stretch: the row's samples are used where they are.
          if (src.isImage) {
            colors = line + static_cast<int64_t>(cols[0]) * n;
            if (alphaLine) shape = alphaLine + cols[0];
          } else {
            shape = line + cols[0];
          }
        } else if (!longPieces) {
          uint8_t* to = src.isImage ? colorRow : shapeRow;
          if (n == 1) {
            for (int k = 0; k < count; ++k) to[k] = line[cols[k]];
          } else if (n == 3) {
            for (int k = 0; k < count; ++k) {
              const uint8_t* q = line + cols[k] * 3;
              uint8_t* o = to + k * 3;
              o[0] = q[0];
              o[1] = q[1];
              o[2] = q[2];
            }
          } else {
            for (int k = 0; k < count; ++k) std::memcpy(to + k * n, line + cols[k] * n, n);
          }
          if (alphaLine)
            for (int k = 0; k < count; ++k) shapeRow[k] = alphaLine[cols[k]];
        } else {
          // Stretch by stretch.
          uint8_t* to = src.isImage ? colorRow : shapeRow;
          for (int k = 0; k < count;) {
            const int end = std::min(pieceEnd[first + k] - first, count);
            std::memcpy(to + static_cast<int64_t>(k) * n, line + static_cast<int64_t>(cols[k]) * n,
                        static_cast<size_t>(end - k) * n);
            if (alphaLine) std::memcpy(shapeRow + k, alphaLine + cols[k], static_cast<size_t>(end - k));
            k = end;
          }
        }
      } else if (!src.isImage) {
        for (int k = 0; k < count; ++k) {
          int xx, yy;
          sample(k, &xx, &yy);
          shapeRow[k] = rs->row(yy)[xx];
        }
      } else {
        for (int k = 0; k < count; ++k) {
          int xx, yy;
          sample(k, &xx, &yy);
          const uint8_t* q = rs->row(yy) + xx * n;
          uint8_t* o = colorRow + k * n;
          o[0] = q[0];
          if (n > 1) {
            o[1] = q[1];
            o[2] = q[2];
            if (n > 3) o[3] = q[3];
          }
          shapeRow[k] = src.hasAlpha ? rs->alpha[static_cast<int64_t>(yy) * rs->width + xx] : 255;
        }
      }
      bool withShape = !src.isImage || src.hasAlpha;
      SplashClipVerdict rowVerdict =
          verdict == SplashClipVerdict::AllInside ? verdict : clip->classifySpan(xa, xb - 1, y);
      if (aa && rowVerdict != SplashClipVerdict::AllInside) {
        paintRowWithClipCoverage(&pipe, xa, y, count, colors, withShape ? shape : nullptr);
      } else if (rowVerdict == SplashClipVerdict::AllInside) {
        runPipe(&pipe, xa, y, count, withShape ? shape : nullptr, nullptr, colors, true);
      } else {
        paintRowClipped(&pipe, xa, y, count, withShape ? shape : nullptr, colors);
      }
    }
  }
  delete rs;
}

// ---------------------------------------------------------------- image masks

SplashStatus SplashRasterizer::fillImageMask(SplashMaskRowSource source, void* data, int w, int h, const double* m,
                                             bool glyphMode) {
  if (debugTrace)
    std::printf("fillImageMask: w=%d h=%d mat=[%.2f %.2f %.2f %.2f %.2f %.2f]\n", w, h, m[0], m[1], m[2], m[3], m[4],
                m[5]);
  if (singularMatrix(m)) return SplashStatus::SingularMatrix;
  if (w <= 0 || h <= 0) return SplashStatus::Ok;
  SplashPlacedSource src = {false, source, nullptr, data, w, h, SplashPixelFormat::Gray8, 1, false, glyphMode,
                            nullptr, nullptr, nullptr};
  if (m[1] == 0 && m[2] == 0 && m[0] > 0 && m[3] != 0)
    placeAxisAligned(src, m);
  else
    placeTransformed(src, m);
  return SplashStatus::Ok;
}

void SplashRasterizer::paintMaskTransformed(SplashMaskRowSource source, void* data, int w, int h, const double* m,
                                            bool glyphMode) {
  if (singularMatrix(m) || w <= 0 || h <= 0) return;
  SplashPlacedSource src = {false, source, nullptr, data, w, h, SplashPixelFormat::Gray8, 1, false, glyphMode,
                            nullptr, nullptr, nullptr};
  placeTransformed(src, m);
}

void SplashRasterizer::paintCoverageMask(SplashPixmap* coverage, int x0, int y0, SplashClipVerdict verdict,
                                         int rows) {
  SplashPixelPipe pipe;
  preparePipe(&pipe, x0, y0, state_->fillPattern, nullptr, state_->fillAlpha, true, false);
  useByteTables(&pipe);
  pipe.skipZero = true;
  int w = coverage->width, h = rows >= 0 && rows < coverage->height ? rows : coverage->height;
  if (vectorAntialias_ && verdict != SplashClipVerdict::AllInside) {
    bufferRow_ = -1;
    for (int y = 0; y < h; ++y) paintRowWithClipCoverage(&pipe, x0, y0 + y, w, nullptr, coverage->row(y));
    return;
  }
  for (int y = 0; y < h; ++y) {
    if (verdict == SplashClipVerdict::AllInside)
      runPipe(&pipe, x0, y0 + y, w, coverage->row(y), nullptr, nullptr, false);
    else
      paintRowClipped(&pipe, x0, y0 + y, w, coverage->row(y), nullptr);
  }
  if (verdict == SplashClipVerdict::AllInside) {
    markModifiedX(x0);
    markModifiedX(x0 + w - 1);
    markModifiedY(y0);
    markModifiedY(y0 + h - 1);
  }
}

// ---------------------------------------------------------------- sampled images

SplashStatus SplashRasterizer::drawImage(SplashImageRowSource source, void* data, SplashPixelFormat format,
                                         bool hasAlpha, int w, int h, const double* m) {
  if (debugTrace)
    std::printf("drawImage: srcMode=%d srcAlpha=%d w=%d h=%d mat=[%.2f %.2f %.2f %.2f %.2f %.2f]\n",
                static_cast<int>(format), hasAlpha ? 1 : 0, w, h, m[0], m[1], m[2], m[3], m[4], m[5]);
  SplashPixelFormat accepted =
      pixmap_->format == SplashPixelFormat::Mono1 ? SplashPixelFormat::Gray8 : pixmap_->format;
  if (format != accepted) return SplashStatus::FormatMismatch;
  if (singularMatrix(m)) return SplashStatus::SingularMatrix;
  if (w <= 0 || h <= 0) return SplashStatus::Ok;
  SplashPlacedSource src = {true, nullptr, source, data, w, h, format, splashComponents(format), hasAlpha, false,
                            nullptr, nullptr, nullptr};
  if (m[1] == 0 && m[2] == 0 && m[0] > 0 && m[3] != 0)
    placeAxisAligned(src, m);
  else
    placeTransformed(src, m);
  return SplashStatus::Ok;
}

void SplashRasterizer::paintImageTransformed(SplashImageRowSource source, void* data, SplashPixelFormat format, int n,
                                             bool hasAlpha, int w, int h, const double* matrix) {
  if (singularMatrix(matrix) || w <= 0 || h <= 0) return;
  SplashPlacedSource src = {true, nullptr, source, data, w, h, format, n, hasAlpha, false, nullptr, nullptr, nullptr};
  placeTransformed(src, matrix);
}

void SplashRasterizer::paintScaledImage(SplashPixmap* image, bool hasAlpha, int x0, int y0,
                                        SplashClipVerdict verdict, int rows) {
  SplashPixelPipe pipe;
  SplashColorBytes pixel = {0, 0, 0, 0};
  int w = image->width, h = rows >= 0 && rows < image->height ? rows : image->height;
  bool clipCoverage = vectorAntialias_ && verdict != SplashClipVerdict::AllInside;
  preparePipe(&pipe, x0, y0, nullptr, pixel, state_->fillAlpha, clipCoverage || hasAlpha, false);
  useByteTables(&pipe);
  pipe.skipZero = false;
  if (clipCoverage) bufferRow_ = -1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* colors = image->row(y);
    const uint8_t* alpha = hasAlpha && image->alpha ? image->alpha + static_cast<int64_t>(y) * w : nullptr;
    if (clipCoverage)
      paintRowWithClipCoverage(&pipe, x0, y0 + y, w, colors, alpha);
    else if (verdict == SplashClipVerdict::AllInside)
      runPipe(&pipe, x0, y0 + y, w, alpha, nullptr, colors, false);
    else
      paintRowClipped(&pipe, x0, y0 + y, w, alpha, colors);
  }
  if (!clipCoverage && verdict == SplashClipVerdict::AllInside) {
    markModifiedX(x0);
    markModifiedX(x0 + w - 1);
    markModifiedY(y0);
    markModifiedY(y0 + h - 1);
  }
}
