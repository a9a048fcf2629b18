// JPXStream: the inverse discrete wavelet transform (T.800 Annex F), the inverse component
// transform (Annex G) and the level shift. Each tile-component array holds, at every level,
// the low band in its top left corner with the three high bands beside and below it; one
// synthesis level turns that corner into the next larger low band in place.
#include <cstring>

#include "codecs/JPXStream.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"

namespace {

// Samples of symmetric extension on each side of a line: enough for the four lifting steps
// of the 9-7 filter.
constexpr int kExtension = 4;
// Columns transformed together in the vertical pass.
constexpr int kStrip = 32;

// 9-7 lifting constants (T.800 Table F.4).
constexpr double kAlpha = -1.586134342059924;
constexpr double kBeta = -0.052980118572961;
constexpr double kGamma = 0.882911075530934;
constexpr double kDelta = 0.443506852043971;
constexpr double kK = 1.230174104914001;
constexpr double kInvK = 0.8128930661159609;

// Real to int32, truncating toward zero, clamped into the int range (branch-free, so that
// the lifting loops vectorise).
inline int32_t clampTrunc(double v) {
  v = v < -2147483648.0 ? -2147483648.0 : v;
  v = v > 2147483647.0 ? 2147483647.0 : v;
  return static_cast<int32_t>(v);
}

// Wrapping integer arithmetic for the reversible path: valid data never comes near the
// limits, and hostile data must not reach undefined behaviour.
inline int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The position that the symmetric extension of [i0, i1) maps a to (n >= 2).
inline int64_t mirror(int64_t a, int64_t i0, int64_t i1) {
  while (a < i0 || a >= i1) a = a < i0 ? 2 * i0 - a : 2 * (i1 - 1) - a;
  return a;
}

// Lifting over an extended, interleaved line of lanes values per position: positions
// 0 .. n + 2 * kExtension - 1 stand for i0 - kExtension .., position p holds lanes values at
// w + p * stride. Low-pass positions are those with p of the parity of i0.
struct Line {
  int32_t* w;
  int stride;
  int lanes;
  int count;   // n + 2 * kExtension
  int lowParity;
};

// One step over the lanes of a position: three different positions, so no overlap, and a
// full strip has a fixed count (both let the loop take vector lanes).
template <typename Step>
__attribute__((always_inline)) inline void stepLanes(int32_t* __restrict c, const int32_t* __restrict a,
                                                     const int32_t* __restrict b, int lanes, Step step) {
  if (lanes == kStrip) {
    for (int j = 0; j < kStrip; ++j) c[j] = step(c[j], a[j], b[j]);
  } else {
    for (int j = 0; j < lanes; ++j) c[j] = step(c[j], a[j], b[j]);
  }
}

// Applies one step to the positions p in [from, to) of the given parity:
// w[p] = f(w[p], w[p - 1] + w[p + 1]).
template <typename Step>
__attribute__((always_inline)) inline void liftStep(const Line& L, int parity, int from, int to, Step step) {
  int p = from + ((from & 1) != parity ? 1 : 0);
  for (; p < to; p += 2) {
    int32_t* c = L.w + p * L.stride;
    stepLanes(c, c - L.stride, c + L.stride, L.lanes, step);
  }
}

__attribute__((always_inline)) inline void liftReversible(const Line& L) {
  int lowP = L.lowParity, highP = 1 - L.lowParity;
  liftStep(L, lowP, 1, L.count - 1, [](int32_t c, int32_t a, int32_t b) {
    return wrapSub(c, static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b) + 2u) >> 2);
  });
  liftStep(L, highP, 2, L.count - 2, [](int32_t c, int32_t a, int32_t b) {
    return wrapAdd(c, wrapAdd(a, b) >> 1);
  });
}

__attribute__((always_inline)) inline void liftIrreversible(const Line& L) {
  int lowP = L.lowParity, highP = 1 - L.lowParity;
  for (int p = 0; p < L.count; ++p) {
    int32_t* c = L.w + p * L.stride;
    double k = (p & 1) == lowP ? kK : kInvK;
    if (L.lanes == kStrip) {
      for (int j = 0; j < kStrip; ++j) c[j] = clampTrunc(k * c[j]);
    } else {
      for (int j = 0; j < L.lanes; ++j) c[j] = clampTrunc(k * c[j]);
    }
  }
  auto step = [](double coef) {
    return [coef](int32_t c, int32_t a, int32_t b) {
      return clampTrunc(static_cast<double>(c) - coef * (static_cast<double>(a) + static_cast<double>(b)));
    };
  };
  liftStep(L, lowP, 1, L.count - 1, step(kDelta));
  liftStep(L, highP, 2, L.count - 2, step(kGamma));
  liftStep(L, lowP, 3, L.count - 3, step(kBeta));
  liftStep(L, highP, 4, L.count - 4, step(kAlpha));
}

// Copies one strip row of lanes values; full strips copy a fixed size (no call).
inline void copyLanes(int32_t* dst, const int32_t* src, int lanes) {
  if (lanes == kStrip) std::memcpy(dst, src, sizeof(int32_t) * kStrip);
  else for (int j = 0; j < lanes; ++j) dst[j] = src[j];
}

// Fills the extension positions of a line of n >= 2 samples from its inside.
void extend(const Line& L, int64_t i0, int n) {
  int64_t first = i0 - kExtension;
  for (int p = 0; p < L.count; ++p) {
    if (p >= kExtension && p < kExtension + n) continue;
    int64_t src = mirror(first + p, i0, i0 + n) - first;
    copyLanes(L.w + p * L.stride, L.w + src * L.stride, L.lanes);
  }
}

// ceil(a / 2) for any sign.
inline int64_t ceilHalf(int64_t a) { return -((-a) >> 1); }

// The horizontal 1-D inverse of one row of n >= 2 samples at positions i0 .. i1 - 1, held
// with its low-pass samples first and its high-pass samples after them. The lifting runs on
// two arrays, the low-pass samples X(2m) at low[m - lowBase] and the high-pass X(2m + 1) at
// high[m - highBase], each extended symmetrically by kExtension positions on each side.
__attribute__((always_inline)) inline void liftRow(int32_t* row, int64_t i0, int64_t i1, bool reversible, int32_t* low,
                                                    int32_t* high) {
  const int64_t a0 = i0 - kExtension, a1 = i1 + kExtension;
  const int64_t lowBase = ceilHalf(a0), highBase = ceilHalf(a0 - 1);
  const int64_t lowEnd = ceilHalf(a1), highEnd = ceilHalf(a1 - 1);
  const int64_t lowFirst = ceilHalf(i0), highFirst = ceilHalf(i0 - 1);
  const int64_t lowCount = ceilHalf(i1) - lowFirst, highCount = ceilHalf(i1 - 1) - highFirst;
  std::memcpy(low + (lowFirst - lowBase), row, sizeof(int32_t) * lowCount);
  std::memcpy(high + (highFirst - highBase), row + lowCount, sizeof(int32_t) * highCount);
  auto at = [&](int64_t a) -> int32_t& { return (a & 1) ? high[(a - 1) / 2 - highBase] : low[a / 2 - lowBase]; };
  for (int64_t a = a0; a < i0; ++a) at(a) = at(mirror(a, i0, i1));
  for (int64_t a = i1; a < a1; ++a) at(a) = at(mirror(a, i0, i1));
  // low[m] pairs with high[m - 1] and high[m]; high[m] with low[m] and low[m + 1].
  int32_t* L = low - lowBase;
  int32_t* H = high - highBase;
  if (reversible) {
    for (int64_t m = ceilHalf(a0 + 1), e = ceilHalf(a1 - 1); m < e; ++m)
      L[m] = wrapSub(L[m], static_cast<int32_t>(static_cast<uint32_t>(H[m - 1]) + static_cast<uint32_t>(H[m]) + 2u) >> 2);
    for (int64_t m = ceilHalf(a0 + 1), e = ceilHalf(a1 - 3); m < e; ++m) H[m] = wrapAdd(H[m], wrapAdd(L[m], L[m + 1]) >> 1);
  } else {
    for (int64_t m = lowBase; m < lowEnd; ++m) L[m] = clampTrunc(kK * L[m]);
    for (int64_t m = highBase; m < highEnd; ++m) H[m] = clampTrunc(kInvK * H[m]);
    auto lowStep = [&](double coef, int64_t from, int64_t to) {
      for (int64_t m = from; m < to; ++m)
        L[m] = clampTrunc(static_cast<double>(L[m]) - coef * (static_cast<double>(H[m - 1]) + static_cast<double>(H[m])));
    };
    auto highStep = [&](double coef, int64_t from, int64_t to) {
      for (int64_t m = from; m < to; ++m)
        H[m] = clampTrunc(static_cast<double>(H[m]) - coef * (static_cast<double>(L[m]) + static_cast<double>(L[m + 1])));
    };
    lowStep(kDelta, ceilHalf(a0 + 1), ceilHalf(a1 - 1));
    highStep(kGamma, ceilHalf(a0 + 1), ceilHalf(a1 - 3));
    lowStep(kBeta, ceilHalf(a0 + 3), ceilHalf(a1 - 3));
    highStep(kAlpha, ceilHalf(a0 + 3), ceilHalf(a1 - 5));
  }
  // Back into natural order.
  int firstOdd = static_cast<int>(i0 & 1);
  for (int64_t j = 0; j < lowCount; ++j) row[firstOdd + 2 * j] = L[lowFirst + j];
  for (int64_t j = 0; j < highCount; ++j) row[1 - firstOdd + 2 * j] = H[highFirst + j];
}

// The lifting loops built twice: for every x86-64, and with AVX2 (twice the lanes per
// instruction; no fused multiply-add, so the 9-7 arithmetic rounds as before), chosen once
// at start-up.
void liftRowsPlain(int32_t* base, uint64_t stride, uint32_t height, int64_t i0, int64_t i1, bool reversible,
                   int32_t* low, int32_t* high) {
  for (uint32_t y = 0; y < height; ++y) liftRow(base + y * stride, i0, i1, reversible, low, high);
}

__attribute__((target("avx2"))) void liftRowsAvx2(int32_t* base, uint64_t stride, uint32_t height, int64_t i0,
                                                  int64_t i1, bool reversible, int32_t* low, int32_t* high) {
  for (uint32_t y = 0; y < height; ++y) liftRow(base + y * stride, i0, i1, reversible, low, high);
}

void liftColumnsPlain(const Line& L, bool reversible) {
  if (reversible) liftReversible(L);
  else liftIrreversible(L);
}

__attribute__((target("avx2"))) void liftColumnsAvx2(const Line& L, bool reversible) {
  if (reversible) liftReversible(L);
  else liftIrreversible(L);
}

struct LiftingForms {
  void (*rows)(int32_t*, uint64_t, uint32_t, int64_t, int64_t, bool, int32_t*, int32_t*);
  void (*columns)(const Line&, bool);
};

const LiftingForms& liftingForms() {
  static const LiftingForms forms = __builtin_cpu_supports("avx2") ? LiftingForms{liftRowsAvx2, liftColumnsAvx2}
                                                                   : LiftingForms{liftRowsPlain, liftColumnsPlain};
  return forms;
}

}  // namespace

bool JPXStream::ensureWork(uint64_t positions) {
  uint64_t need = (positions + 2 * kExtension) * kStrip;
  if (need <= workSize_) return true;
  freeData(work_);
  liveBytes_ -= static_cast<int64_t>(workSize_ * sizeof(int32_t));
  work_ = static_cast<int32_t*>(allocData(static_cast<int64_t>(need * sizeof(int32_t))));
  workSize_ = work_ ? need : 0;
  if (!work_) reportError(errorPos(), "JPX image too large");
  return work_ != nullptr;
}

void JPXStream::synthesizeLevel(JPXComponentState* comp, int r, uint32_t nx0, uint32_t ny0, uint32_t nx1,
                                uint32_t ny1) {
  const JPXLevel* low = &comp->levels[r - 1];
  uint32_t width = nx1 - nx0, height = ny1 - ny0;
  if (width == 0 || height == 0) return;
  uint32_t lowH = low->y1 - low->y0;
  uint32_t stride = comp->width;
  int32_t* base = comp->samples;
  bool reversible = comp->params.transform != 0;

  // Rows.
  if (width == 1) {
    if (nx0 & 1)
      for (uint32_t y = 0; y < height; ++y) base[uint64_t(y) * stride] >>= 1;
  } else {
    int32_t* lowLine = work_;
    int32_t* highLine = work_ + width / 2 + 2 * kExtension + 2;
    liftingForms().rows(base, stride, height, nx0, nx1, reversible, lowLine, highLine);
  }

  // Columns, kStrip at a time: rows of the low half and of the high half interleaved.
  uint32_t oddFirst = ny0 & 1;
  for (uint32_t x = 0; x < width; x += kStrip) {
    int lanes = static_cast<int>(width - x < static_cast<uint32_t>(kStrip) ? width - x : kStrip);
    int32_t* col = work_ + kExtension * kStrip;
    for (uint32_t k = 0, li = 0, hi = lowH; k < height; ++k) {
      uint32_t src = ((k + oddFirst) & 1) ? hi++ : li++;
      copyLanes(col + uint64_t(k) * kStrip, base + uint64_t(src) * stride + x, lanes);
    }
    if (height == 1) {
      if (ny0 & 1)
        for (int j = 0; j < lanes; ++j) col[j] >>= 1;
    } else {
      Line L{work_, kStrip, lanes, static_cast<int>(height) + 2 * kExtension, static_cast<int>(ny0 & 1)};
      extend(L, ny0, static_cast<int>(height));
      liftingForms().columns(L, reversible);
    }
    for (uint32_t k = 0; k < height; ++k)
      copyLanes(base + uint64_t(k) * stride + x, col + uint64_t(k) * kStrip, lanes);
  }
}

bool JPXStream::reconstructComponent(JPXComponentState* comp) {
  // The lowest band is already in place (decodeCodeBlock writes every band where this
  // layout keeps it).
  if (comp->params.levels > 0 && !ensureWork(comp->width > comp->height ? comp->width : comp->height)) return false;
  for (int r = 1; r <= comp->params.levels; ++r) {
    const JPXLevel* next = &comp->levels[r];
    synthesizeLevel(comp, r, next->x0, next->y0, next->x1, next->y1);
  }
  return true;
}

bool JPXStream::finishTileSamples(JPXTileState* tile) {
  JPXComponentState* comps = tile->components;
  if (tile->mct == 1) {
    if (layout_.components < 3 || comps[1].xr != comps[0].xr || comps[2].xr != comps[0].xr ||
        comps[1].yr != comps[0].yr || comps[2].yr != comps[0].yr) {
      reportError(errorPos(), "JPX multiple-component transform needs three like components");
      return false;
    }
    uint64_t n = uint64_t(comps[0].width) * comps[0].height;
    int32_t* d0 = comps[0].samples;
    int32_t* d1 = comps[1].samples;
    int32_t* d2 = comps[2].samples;
    if (comps[0].params.transform != 0) {
      for (uint64_t i = 0; i < n; ++i) {
        int32_t t = wrapSub(d0[i], wrapAdd(d2[i], d1[i]) >> 2);
        int32_t g = t, rr = wrapAdd(d2[i], t), b = wrapAdd(d1[i], t);
        d0[i] = rr;
        d1[i] = g;
        d2[i] = b;
      }
    } else {
      for (uint64_t i = 0; i < n; ++i) {
        double y = d0[i], cb = d1[i], cr = d2[i];
        d0[i] = clampTrunc(y + 1.402 * cr + 0.5);
        d1[i] = clampTrunc(y - 0.34413 * cb - 0.71414 * cr + 0.5);
        d2[i] = clampTrunc(y + 1.772 * cb + 0.5);
      }
    }
  }
  for (uint32_t c = 0; c < layout_.components; ++c) {
    JPXComponentState* comp = &comps[c];
    uint64_t n = uint64_t(comp->width) * comp->height;
    int32_t* s = comp->samples;
    int p = comp->precision;
    int64_t lo = comp->isSigned ? -(int64_t(1) << (p - 1)) : 0;
    int64_t hi = comp->isSigned ? (int64_t(1) << (p - 1)) - 1 : (int64_t(1) << p) - 1;
    int64_t add = comp->isSigned ? 0 : int64_t(1) << (p - 1);
    int shift = comp->params.transform == 0 ? 16 : 0;
    for (uint64_t i = 0; i < n; ++i) {
      int64_t v = (s[i] >> shift) + add;
      s[i] = static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
    }
  }
  return true;
}
