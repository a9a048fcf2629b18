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

// Real to int32, truncating toward zero, clamped into the int range.
inline int32_t clampTrunc(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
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

// Applies one step to the positions p in [from, to) of the given parity:
// w[p] = f(w[p], w[p - 1] + w[p + 1]).
template <typename Step>
inline void liftStep(const Line& L, int parity, int from, int to, Step step) {
  int p = from + ((from & 1) != parity ? 1 : 0);
  for (; p < to; p += 2) {
    int32_t* c = L.w + p * L.stride;
    const int32_t* a = c - L.stride;
    const int32_t* b = c + L.stride;
    for (int j = 0; j < L.lanes; ++j) c[j] = step(c[j], a[j], b[j]);
  }
}

void liftReversible(const Line& L) {
  int lowP = L.lowParity, highP = 1 - L.lowParity;
  liftStep(L, lowP, 1, L.count - 1, [](int32_t c, int32_t a, int32_t b) {
    return wrapSub(c, static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b) + 2u) >> 2);
  });
  liftStep(L, highP, 2, L.count - 2, [](int32_t c, int32_t a, int32_t b) {
    return wrapAdd(c, wrapAdd(a, b) >> 1);
  });
}

void liftIrreversible(const Line& L) {
  int lowP = L.lowParity, highP = 1 - L.lowParity;
  for (int p = 0; p < L.count; ++p) {
    int32_t* c = L.w + p * L.stride;
    double k = (p & 1) == lowP ? kK : kInvK;
    for (int j = 0; j < L.lanes; ++j) c[j] = clampTrunc(k * c[j]);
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

// Fills the extension positions of a line of n >= 2 samples from its inside.
void extend(const Line& L, int64_t i0, int n) {
  int64_t first = i0 - kExtension;
  for (int p = 0; p < L.count; ++p) {
    if (p >= kExtension && p < kExtension + n) continue;
    int64_t src = mirror(first + p, i0, i0 + n) - first;
    std::memcpy(L.w + p * L.stride, L.w + src * L.stride, sizeof(int32_t) * L.lanes);
  }
}

}  // namespace

bool JPXStream::ensureWork(uint64_t positions) {
  uint64_t need = (positions + 2 * kExtension) * kStrip;
  if (need <= workSize_) return true;
  freeData(work_);
  work_ = static_cast<int32_t*>(allocData(static_cast<int64_t>(need * sizeof(int32_t))));
  workSize_ = work_ ? need : 0;
  if (!work_) reportError(errorPos(), "JPX image too large");
  return work_ != nullptr;
}

// The 1-D inverse transform of one line held at line[0..i1-i0) in interleaved order.
void JPXStream::liftLine(JPXComponentState* comp, int32_t* line, uint32_t i0, uint32_t i1) {
  int n = static_cast<int>(i1 - i0);
  if (n == 1) {
    if (i0 & 1) line[0] >>= 1;
    return;
  }
  Line L{line - kExtension, 1, 1, n + 2 * kExtension, static_cast<int>(i0 & 1)};
  extend(L, i0, n);
  if (comp->params.transform == 0) liftIrreversible(L);
  else liftReversible(L);
}

void JPXStream::synthesizeLevel(JPXComponentState* comp, int r, uint32_t nx0, uint32_t ny0, uint32_t nx1,
                                uint32_t ny1) {
  const JPXLevel* low = &comp->levels[r - 1];
  uint32_t width = nx1 - nx0, height = ny1 - ny0;
  if (width == 0 || height == 0) return;
  uint32_t lowW = low->x1 - low->x0, lowH = low->y1 - low->y0;
  uint32_t stride = comp->width;
  int32_t* base = comp->samples;
  bool reversible = comp->params.transform != 0;

  // Rows: the low half and the high half of each row are interleaved into the work line.
  int32_t* line = work_ + kExtension;
  uint32_t evenFirst = nx0 & 1;  // 1 when the first position is odd (high-pass)
  for (uint32_t y = 0; y < height; ++y) {
    int32_t* row = base + uint64_t(y) * stride;
    for (uint32_t k = 0, li = 0, hi = lowW; k < width; ++k) line[k] = ((k + evenFirst) & 1) ? row[hi++] : row[li++];
    liftLine(comp, line, nx0, nx1);
    std::memcpy(row, line, sizeof(int32_t) * width);
  }

  // Columns, kStrip at a time: rows of the low half and of the high half interleaved.
  uint32_t oddFirst = ny0 & 1;
  for (uint32_t x = 0; x < width; x += kStrip) {
    int lanes = static_cast<int>(width - x < static_cast<uint32_t>(kStrip) ? width - x : kStrip);
    int32_t* col = work_ + kExtension * kStrip;
    for (uint32_t k = 0, li = 0, hi = lowH; k < height; ++k) {
      uint32_t src = ((k + oddFirst) & 1) ? hi++ : li++;
      std::memcpy(col + uint64_t(k) * kStrip, base + uint64_t(src) * stride + x, sizeof(int32_t) * lanes);
    }
    if (height == 1) {
      if (ny0 & 1)
        for (int j = 0; j < lanes; ++j) col[j] >>= 1;
    } else {
      Line L{work_, kStrip, lanes, static_cast<int>(height) + 2 * kExtension, static_cast<int>(ny0 & 1)};
      extend(L, ny0, static_cast<int>(height));
      if (reversible) liftReversible(L);
      else liftIrreversible(L);
    }
    for (uint32_t k = 0; k < height; ++k)
      std::memcpy(base + uint64_t(k) * stride + x, col + uint64_t(k) * kStrip, sizeof(int32_t) * lanes);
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
