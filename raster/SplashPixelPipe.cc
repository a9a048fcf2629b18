#include "raster/SplashPixelPipe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "raster/SplashBlend.h"
#include "raster/SplashHalftone.h"
#include "raster/SplashPixmap.h"

namespace {

// Storage order of a byte format: load gives SplashColorBytes order, store writes it back.
template <SplashPixelFormat F>
struct Px;
template <>
struct Px<SplashPixelFormat::Gray8> {
  static constexpr int kN = 1;
  static void load(const uint8_t* p, int* c) { c[0] = p[0]; }
  static void store(uint8_t* p, const int* c) { p[0] = static_cast<uint8_t>(c[0]); }
};
template <>
struct Px<SplashPixelFormat::Rgb8> {
  static constexpr int kN = 3;
  static void load(const uint8_t* p, int* c) {
    c[0] = p[0];
    c[1] = p[1];
    c[2] = p[2];
  }
  static void store(uint8_t* p, const int* c) {
    p[0] = static_cast<uint8_t>(c[0]);
    p[1] = static_cast<uint8_t>(c[1]);
    p[2] = static_cast<uint8_t>(c[2]);
  }
};
template <>
struct Px<SplashPixelFormat::Bgr8> {
  static constexpr int kN = 3;
  static void load(const uint8_t* p, int* c) {
    c[0] = p[2];
    c[1] = p[1];
    c[2] = p[0];
  }
  static void store(uint8_t* p, const int* c) {
    p[0] = static_cast<uint8_t>(c[2]);
    p[1] = static_cast<uint8_t>(c[1]);
    p[2] = static_cast<uint8_t>(c[0]);
  }
};
template <>
struct Px<SplashPixelFormat::Cmyk8> {
  static constexpr int kN = 4;
  static void load(const uint8_t* p, int* c) {
    c[0] = p[0];
    c[1] = p[1];
    c[2] = p[2];
    c[3] = p[3];
  }
  static void store(uint8_t* p, const int* c) {
    p[0] = static_cast<uint8_t>(c[0]);
    p[1] = static_cast<uint8_t>(c[1]);
    p[2] = static_cast<uint8_t>(c[2]);
    p[3] = static_cast<uint8_t>(c[3]);
  }
};

// Source colours of images: Mono1 targets take grey images.
template <SplashPixelFormat F>
struct SrcPx : Px<F> {};
template <>
struct SrcPx<SplashPixelFormat::Mono1> : Px<SplashPixelFormat::Gray8> {};

// A write cursor over one row of the destination.
template <SplashPixelFormat F>
struct Dest {
  static constexpr int kN = Px<F>::kN;
  uint8_t* p;
  Dest(const SplashPixelPipe& pipe, int x, int y) : p(pipe.data + static_cast<int64_t>(y) * pipe.rowStride + x * kN) {}
  void read(int* c) const { Px<F>::load(p, c); }
  void write(const int* c, int, int, const SplashHalftone*) { Px<F>::store(p, c); }
  void next() { p += kN; }
};
template <>
struct Dest<SplashPixelFormat::Mono1> {
  static constexpr int kN = 1;
  uint8_t* p;
  int bit;
  Dest(const SplashPixelPipe& pipe, int x, int y)
      : p(pipe.data + static_cast<int64_t>(y) * pipe.rowStride + (x >> 3)), bit(0x80 >> (x & 7)) {}
  void read(int* c) const { c[0] = (*p & bit) ? 255 : 0; }
  void write(const int* c, int x, int y, const SplashHalftone* ht) {
    if (ht->passes(x, y, static_cast<uint8_t>(c[0])))
      *p |= bit;
    else
      *p &= ~bit;
  }
  void next() {
    bit >>= 1;
    if (!bit) {
      bit = 0x80;
      ++p;
    }
  }
};

// n / d for 0 <= n < 2^17 and 1 <= d <= 255 by one multiplication: with R = ceil(2^32 / d),
// n x R / 2^32 exceeds n / d by less than 2^-15, too little to reach the next integer.
struct Reciprocals {
  uint64_t r[256];
  Reciprocals() {
    r[0] = 0;
    for (int d = 1; d < 256; ++d) r[d] = ((uint64_t(1) << 32) + d - 1) / d;
  }
};
const Reciprocals kRecip;
inline int divSmall(int n, int d) { return static_cast<int>((static_cast<uint64_t>(n) * kRecip.r[d]) >> 32); }

inline uint8_t roundAlpha(double v) { return static_cast<uint8_t>(static_cast<int>(std::floor(v + 0.5)) & 0xFF); }

// Opaque grey values onto a Mono1 row: each pixel is white where its value reaches the
// halftone cell's threshold, the bits of a destination byte gathered and stored together.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
typedef uint8_t Lanes8 __attribute__((vector_size(8)));

// Bit 7 - k set where lane k of a reaches lane k of b.
inline uint32_t reachesBits(const uint8_t* a, const uint8_t* b) {
  Lanes8 va, vb;
  std::memcpy(&va, a, 8);
  std::memcpy(&vb, b, 8);
  const auto ge = va >= vb;  // lanes of all ones or zeros
  uint64_t m;
  std::memcpy(&m, &ge, 8);
  // Lane k keeps bit 7 - k; the multiplication adds the lanes into the top byte.
  return static_cast<uint32_t>(((m & 0x0102040810204080ull) * 0x0101010101010101ull) >> 56);
}
#endif

void monoOpaqueRow(const SplashPixelPipe& pipe, int x, int y, int n, const uint8_t* gray) {
  const SplashHalftone* ht = pipe.halftone;
  const uint8_t* thresholds = ht->matrix + static_cast<int64_t>(y & ht->mask) * ht->size;
  const int mask = ht->mask;
  uint8_t* p = pipe.data + static_cast<int64_t>(y) * pipe.rowStride + (x >> 3);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The thresholds of the eight columns of a whole destination byte: a stretch of the row
  // when the matrix is at least eight wide (its size is a power of two), else its row
  // repeated over eight.
  uint8_t repeated[8];
  for (int k = 0; k < 8; ++k) repeated[k] = thresholds[k & mask];
  const bool wide = ht->size >= 8;
#endif
  for (int i = 0; i < n; ++p) {
    const int start = (x + i) & 7;
    const int count = std::min(8 - start, n - i);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (count == 8) {
      const uint8_t* t = wide ? thresholds + ((x + i) & mask) : repeated;
      *p = static_cast<uint8_t>(reachesBits(gray + i, t));
      i += 8;
      continue;
    }
#endif
    uint32_t bits = 0;
    for (int k = 0; k < count; ++k, ++i)
      bits |= static_cast<uint32_t>(gray[i] >= thresholds[(x + i) & mask]) << (7 - start - k);
    const uint32_t m = (0xFFu >> start) & ~(0xFFu >> (start + count));
    *p = static_cast<uint8_t>((*p & ~m) | bits);
  }
}

// The common case: no blend function, no soft mask, no group backdrop or correction. A source
// alpha of 255 makes the result the source colour with alpha 255 whatever lies below, so
// covered pixels are plain stores.
template <SplashPixelFormat F, bool kIndex, bool kColors>
void runSimple(const SplashPixelPipe& pipe, int x, int y, int n, const uint8_t* index, const double*,
               const uint8_t* colors, int* first, int* last) {
  constexpr int N = Dest<F>::kN;
  Dest<F> d(pipe, x, y);
  uint8_t* a = pipe.alpha ? pipe.alpha + static_cast<int64_t>(y) * pipe.width + x : nullptr;
  if (!kIndex && kColors && F != SplashPixelFormat::Mono1 && pipe.fixedSrcAlpha == 255) {
    // Opaque colours in the target's own byte order: a copy.
    std::memcpy(d.p, colors, static_cast<size_t>(n) * N);
    if (a) std::memset(a, 255, n);
    *first = x;
    *last = x + n - 1;
    return;
  }
  if constexpr (!kIndex && kColors && F == SplashPixelFormat::Mono1) {
    if (pipe.fixedSrcAlpha == 255 && n > 0) {
      monoOpaqueRow(pipe, x, y, n, colors);
      if (a) std::memset(a, 255, n);
      *first = x;
      *last = x + n - 1;
      return;
    }
  }
  int s[4] = {0, 0, 0, 0};
  if (!kColors)
    for (int i = 0; i < N; ++i) s[i] = pipe.srcColor[i];
  const uint8_t* aTable = pipe.aTable;
  const bool skipZero = pipe.skipZero;
  const int fixedAlpha = pipe.fixedSrcAlpha;
  const SplashHalftone* ht = pipe.halftone;
  int lo = INT_MAX, hi = INT_MIN;
  for (int i = 0; i < n; ++i, d.next()) {
    int aSrc = fixedAlpha;
    if (kIndex) {
      uint8_t v = index[i];
      if (v == 0 && skipZero) {
        if (a) ++a;
        continue;
      }
      aSrc = aTable[v];
    }
    if (kColors) SrcPx<F>::load(colors + i * N, s);
    int aDest = a ? *a : 255;
    if (aSrc == 255 || (aDest == 0 && aSrc != 0)) {
      // The result is the source colour: over anything at full alpha, or over nothing.
      d.write(s, x + i, y, ht);
      if (a) *a++ = static_cast<uint8_t>(aSrc);
    } else if (aSrc == 0 && aDest == 0) {
      static const int zero[4] = {0, 0, 0, 0};
      d.write(zero, x + i, y, ht);
      if (a) *a++ = 0;
    } else {
      int aResult = aSrc + aDest - div255(aSrc * aDest);
      int c[4], dc[4];
      d.read(dc);
      if (aResult == 255) {
        for (int k = 0; k < N; ++k) c[k] = (aSrc * s[k] + (255 - aSrc) * dc[k]) / 255;
      } else {
        for (int k = 0; k < N; ++k) c[k] = divSmall(aSrc * s[k] + (aResult - aSrc) * dc[k], aResult);
      }
      d.write(c, x + i, y, ht);
      if (a) *a++ = static_cast<uint8_t>(aResult);
    }
    if (lo == INT_MAX) lo = x + i;
    hi = x + i;
  }
  *first = lo;
  *last = hi;
}

// Every feature of the pipe: soft mask, blend function, group backdrop alpha and the
// non-isolated group correction. Blended colours are computed a chunk at a time so that the
// blend mode is dispatched once per chunk.
//
// Inside a non-isolated group (kBackdrop) the pixmap holds the group so far composited over
// the group's backdrop, so a pixel's stored colour is already the colour a blend function
// must see beneath the source; its alpha there is the group's alpha united with the
// backdrop's, not the group's alone (where the group has drawn nothing yet, blending still
// acts on the backdrop). The backdrop's share is taken out again when the group closes.
template <SplashPixelFormat F, bool kBackdrop>
void runGeneral(const SplashPixelPipe& pipe, int x, int y, int n, const uint8_t* index, const double* shapes,
                const uint8_t* colors, int* first, int* last) {
  constexpr int N = Dest<F>::kN;
  constexpr int kChunk = 64;
  const int nc = splashComponents(pipe.format);
  Dest<F> d(pipe, x, y);
  uint8_t* a = pipe.alpha ? pipe.alpha + static_cast<int64_t>(y) * pipe.width + x : nullptr;
  const SplashPixmap* sm = pipe.softMask;
  const uint8_t* smRow = nullptr;
  if (sm && y >= 0 && y < sm->height) smRow = sm->row(y);
  const uint8_t* bdRow = nullptr;
  int64_t by = static_cast<int64_t>(pipe.backdropY) + y;
  if (kBackdrop && by >= 0 && by < pipe.backdropHeight) bdRow = pipe.backdropAlpha + by * pipe.backdropWidth;
  int constSrc[4] = {pipe.srcColor[0], pipe.srcColor[1], pipe.srcColor[2], pipe.srcColor[3]};
  const SplashHalftone* ht = pipe.halftone;
  int lo = INT_MAX, hi = INT_MIN;
  uint8_t S[kChunk * 4], D[kChunk * 4], B[kChunk * 4];
  for (int base = 0; base < n; base += kChunk) {
    int m = n - base < kChunk ? n - base : kChunk;
    if (pipe.blendMode) {
      Dest<F> g = d;
      for (int i = 0; i < m; ++i, g.next()) {
        int sc[4] = {constSrc[0], constSrc[1], constSrc[2], constSrc[3]}, dc[4] = {0, 0, 0, 0};
        if (colors) SrcPx<F>::load(colors + (base + i) * N, sc);
        g.read(dc);
        for (int k = 0; k < 4; ++k) {
          S[i * 4 + k] = static_cast<uint8_t>(k < N ? sc[k] : constSrc[k]);
          D[i * 4 + k] = static_cast<uint8_t>(dc[k]);
        }
      }
      blendRun(pipe.blendMode, S, 4, D, B, m, pipe.format);
    }
    for (int j = 0; j < m; ++j, d.next()) {
      int i = base + j;
      int px = x + i;
      double shape = pipe.shape;
      int v = 0;
      if (index) {
        v = index[i];
        if (v == 0 && pipe.skipZero) {
          if (a) ++a;
          continue;
        }
      } else if (shapes) {
        shape = shapes[i];
        if (shape < 0) {
          if (a) ++a;
          continue;
        }
      }
      int s[4] = {constSrc[0], constSrc[1], constSrc[2], constSrc[3]};
      if (colors) SrcPx<F>::load(colors + i * N, s);
      if (pipe.opaque && !pipe.blendMode) {
        d.write(s, px, y, ht);
        if (a) *a++ = 255;
        if (lo == INT_MAX) lo = px;
        hi = px;
        continue;
      }
      int dc[4] = {0, 0, 0, 0};
      d.read(dc);
      int aDest = a ? *a : 255;
      int aSrc;
      if (sm) {
        int mv = (smRow && px >= 0 && px < sm->width) ? smRow[px] : 0;
        if (index)
          aSrc = roundAlpha(mv * pipe.inputAlpha * pipe.shapeTable[v]);
        else
          aSrc = roundAlpha(pipe.usesShape ? mv * pipe.inputAlpha * shape : mv * pipe.inputAlpha);
      } else if (index) {
        aSrc = pipe.aTable[v];
      } else {
        aSrc = pipe.usesShape ? roundAlpha(pipe.inputAlpha * shape) : pipe.fixedSrcAlpha;
      }
      // aBlend: the alpha beneath the source as the blend function sees it.
      int aResult, a2, aBlend = aDest;
      if (pipe.opaque) {
        aResult = a2 = 255;
      } else {
        aResult = aSrc + aDest - div255(aSrc * aDest);
        a2 = aResult;
        if (kBackdrop && bdRow) {
          int64_t bx = static_cast<int64_t>(pipe.backdropX) + px;
          int b = (bx >= 0 && bx < pipe.backdropWidth) ? bdRow[bx] : 0;
          a2 = aResult + b - div255(aResult * b);
          aBlend = aDest + b - div255(aDest * b);
        }
      }
      const uint8_t* bl = B + j * 4;
      int c[4] = {0, 0, 0, 0};
      if (pipe.opaque) {  // an opaque source with a blend function
        for (int k = 0; k < nc; ++k) c[k] = div255((255 - aDest) * s[k] + aDest * bl[k]);
      } else if (a2 != 0) {
        if (!pipe.blendMode) {
          for (int k = 0; k < nc; ++k) c[k] = divSmall(aSrc * s[k] + (a2 - aSrc) * dc[k], a2);
        } else {
          for (int k = 0; k < nc; ++k) {
            int t = (((255 - aBlend) * s[k] + aBlend * bl[k]) * aSrc) / 255;
            c[k] = divSmall(t + (a2 - aSrc) * dc[k], a2);
          }
        }
      }
      if (aResult != 0 && pipe.groupComponents > 0) {
        // Non-isolated group correction, clamped to a byte.
        for (int k = 0; k < pipe.groupComponents; ++k) {
          int v2 = c[k] + ((c[k] - dc[k]) * aDest * (255 - aResult)) / (255 * aResult);
          c[k] = v2 < 0 ? 0 : (v2 > 255 ? 255 : v2);
        }
      }
      d.write(c, px, y, ht);
      if (a) *a++ = static_cast<uint8_t>(aResult);
      if (lo == INT_MAX) lo = px;
      hi = px;
    }
  }
  *first = lo;
  *last = hi;
}

template <SplashPixelFormat F>
void runSolid(const SplashPixelPipe& pipe, int x, int y, int n, const uint8_t*, const double*, const uint8_t*,
              int* first, int* last) {
  constexpr int N = Dest<F>::kN;
  const uint8_t* c = pipe.srcColor;
  uint8_t* row = pipe.data + static_cast<int64_t>(y) * pipe.rowStride;
  if (F == SplashPixelFormat::Mono1) {
    Dest<F> d(pipe, x, y);
    int s[4] = {c[0], 0, 0, 0};
    for (int i = 0; i < n; ++i, d.next()) d.write(s, x + i, y, pipe.halftone);
  } else if (F == SplashPixelFormat::Gray8 || (c[0] == c[1] && c[1] == c[2] && (N == 3 || c[2] == c[3]))) {
    std::memset(row + static_cast<int64_t>(x) * N, c[0], static_cast<size_t>(n) * N);
  } else {
    // Sixteen pixels of the colour, copied in blocks.
    uint8_t block[16 * N];
    int s[4] = {c[0], c[1], c[2], c[3]};
    for (int i = 0; i < 16; ++i) Px<F == SplashPixelFormat::Mono1 ? SplashPixelFormat::Gray8 : F>::store(block + i * N, s);
    uint8_t* p = row + static_cast<int64_t>(x) * N;
    int i = 0;
    for (; i + 16 <= n; i += 16, p += 16 * N) std::memcpy(p, block, 16 * N);
    for (; i < n; ++i, p += N) std::memcpy(p, block, N);
  }
  if (pipe.alpha) std::memset(pipe.alpha + static_cast<int64_t>(y) * pipe.width + x, 255, n);
  *first = x;
  *last = x + n - 1;
}

template <SplashPixelFormat F>
void selectFor(SplashPixelPipe* p) {
  p->solidRun = runSolid<F>;
  p->simpleRun[0][0] = runSimple<F, false, false>;
  p->simpleRun[0][1] = runSimple<F, false, true>;
  p->simpleRun[1][0] = runSimple<F, true, false>;
  p->simpleRun[1][1] = runSimple<F, true, true>;
  p->generalRun = p->backdropAlpha ? runGeneral<F, true> : runGeneral<F, false>;
}

}  // namespace

void selectPipeKernels(SplashPixelPipe* p) {
  switch (p->format) {
    case SplashPixelFormat::Mono1:
      selectFor<SplashPixelFormat::Mono1>(p);
      break;
    case SplashPixelFormat::Gray8:
      selectFor<SplashPixelFormat::Gray8>(p);
      break;
    case SplashPixelFormat::Rgb8:
      selectFor<SplashPixelFormat::Rgb8>(p);
      break;
    case SplashPixelFormat::Bgr8:
      selectFor<SplashPixelFormat::Bgr8>(p);
      break;
    case SplashPixelFormat::Cmyk8:
      selectFor<SplashPixelFormat::Cmyk8>(p);
      break;
  }
  p->simple = p->blendMode == 0 && !p->softMask && !p->backdropAlpha && p->groupComponents == 0;
}
