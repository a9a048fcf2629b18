#include "raster/SplashResample.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/Memory.h"

namespace {

// Run lengths of a Bresenham walk that spreads `big` positions over `small` runs.
struct Walk {
  uint32_t p, q, den, t;
  Walk(int64_t big, int64_t small)
      : p(static_cast<uint32_t>(big / small)), q(static_cast<uint32_t>(big % small)), den(static_cast<uint32_t>(small)), t(0) {}
  int next() {
    t += q;
    if (t >= den) {
      t -= den;
      return static_cast<int>(p + 1);
    }
    return static_cast<int>(p);
  }
};

// (factor << 23) / count, 0 when count exceeds it.
inline uint64_t boxFactor(uint32_t factor, int64_t count) {
  uint64_t num = static_cast<uint64_t>(factor) << 23;
  return count <= 0 || static_cast<uint64_t>(count) > num ? 0 : num / static_cast<uint64_t>(count);
}

struct Buffers {
  uint8_t* line = nullptr;
  uint32_t* sums = nullptr;
  uint8_t* out = nullptr;
  ~Buffers() {
    memFree(line);
    memFree(sums);
    memFree(out);
  }
};

// The source columns of each window column of a shrinking axis, by the walk columnsOf
// follows, and the first source column of the window.
struct ShrinkRuns {
  std::vector<int> runs;
  int64_t first = 0;
  uint32_t p = 0;
};

ShrinkRuns shrinkRunsOf(const SplashResampleJob& j) {
  ShrinkRuns r;
  Walk walk(j.w, j.sw);
  r.p = walk.p;
  r.runs.resize(static_cast<size_t>(std::max(0, j.ww)));
  const int wEnd = j.wx + j.ww;
  for (int tx = 0; tx < wEnd; ++tx) {
    int xs = walk.next();
    if (tx >= j.wx)
      r.runs[tx - j.wx] = xs;
    else
      r.first += xs;
  }
  return r;
}

// The window row of a shrinking axis from its runs: the same sums and factors as the walk.
template <int C>
void shrinkColumns(const SplashResampleJob& j, const ShrinkRuns& r, const uint32_t* sums, int rows, uint8_t* out) {
  const uint64_t d0 = boxFactor(j.factor, static_cast<int64_t>(rows) * r.p);
  const uint64_t d1 = boxFactor(j.factor, static_cast<int64_t>(rows) * (r.p + 1));
  const uint32_t* s = sums + r.first * C;
  const int* runs = r.runs.data();
  const int ww = j.ww;
  for (int t = 0; t < ww; ++t, out += C) {
    const int xs = runs[t];
    const uint64_t d = static_cast<uint32_t>(xs) == r.p ? d0 : d1;
    if (xs == 1) {
      for (int c = 0; c < C; ++c) out[c] = static_cast<uint8_t>((s[c] * d) >> 23);
    } else if (xs == 2) {
      for (int c = 0; c < C; ++c) out[c] = static_cast<uint8_t>((uint64_t(s[c]) + s[C + c]) * d >> 23);
    } else {
      uint64_t sum[C] = {};
      for (int k = 0; k < xs; ++k)
        for (int c = 0; c < C; ++c) sum[c] += s[k * C + c];
      for (int c = 0; c < C; ++c) out[c] = static_cast<uint8_t>((sum[c] * d) >> 23);
    }
    s += static_cast<int64_t>(xs) * C;
  }
}

void shrinkColumnsFor(const SplashResampleJob& j, const ShrinkRuns& r, const uint32_t* sums, int rows,
                      uint8_t* out) {
  switch (j.channels) {
    case 1: shrinkColumns<1>(j, r, sums, rows, out); break;
    case 2: shrinkColumns<2>(j, r, sums, rows, out); break;
    case 3: shrinkColumns<3>(j, r, sums, rows, out); break;
    case 4: shrinkColumns<4>(j, r, sums, rows, out); break;
    default: shrinkColumns<5>(j, r, sums, rows, out); break;
  }
}

// One window row from column sums of `rows` source rows, for C channels.
template <int C>
void columnsOf(const SplashResampleJob& j, const uint32_t* sums, int rows, uint8_t* out) {
  const int wEnd = j.wx + j.ww;
  if (j.sw < j.w) {
    Walk walk(j.w, j.sw);
    uint64_t d0 = boxFactor(j.factor, static_cast<int64_t>(rows) * walk.p);
    uint64_t d1 = boxFactor(j.factor, static_cast<int64_t>(rows) * (walk.p + 1));
    int64_t sx = 0;
    for (int tx = 0; tx < wEnd; ++tx) {
      int xs = walk.next();
      if (tx >= j.wx) {
        uint64_t d = static_cast<uint32_t>(xs) == walk.p ? d0 : d1;
        uint8_t* o = out + static_cast<int64_t>(tx - j.wx) * C;
        const uint32_t* s = sums + sx * C;
        uint64_t sum[C] = {};
        for (int k = 0; k < xs; ++k)
          for (int c = 0; c < C; ++c) sum[c] += s[k * C + c];
        for (int c = 0; c < C; ++c) o[c] = static_cast<uint8_t>((sum[c] * d) >> 23);
      }
      sx += xs;
    }
  } else {
    Walk walk(j.sw, j.w);
    uint64_t d = boxFactor(j.factor, rows);
    int64_t tx = 0;
    for (int sx = 0; sx < j.w && tx < wEnd; ++sx) {
      int xs = walk.next();
      int64_t a = std::max<int64_t>(tx, j.wx), b = std::min<int64_t>(tx + xs, wEnd);
      if (a < b) {
        uint8_t v[C];
        for (int c = 0; c < C; ++c)
          v[c] = static_cast<uint8_t>((static_cast<uint64_t>(sums[static_cast<int64_t>(sx) * C + c]) * d) >> 23);
        for (int64_t t = a; t < b; ++t)
          for (int c = 0; c < C; ++c) out[(t - j.wx) * C + c] = v[c];
      }
      tx += xs;
    }
  }
}

// One window row straight from a source line where no axis shrinks: each sample replicated
// over its run of target columns, as columnsOf gives it for one row ((v x (factor << 23)) >>
// 23 is v x factor).
template <int C>
void replicateLine(const SplashResampleJob& j, const uint8_t* line, uint8_t* out) {
  // Locals throughout: the byte stores may alias the job.
  const int64_t wx = j.wx, wEnd = wx + j.ww;
  const int w = j.w;
  const uint32_t factor = j.factor;
  Walk walk(j.sw, j.w);
  int64_t tx = 0;
  for (int sx = 0; sx < w && tx < wEnd; ++sx) {
    const int xs = walk.next();
    const int64_t a = std::max<int64_t>(tx, wx), b = std::min<int64_t>(tx + xs, wEnd);
    tx += xs;
    if (a >= b) continue;
    const uint8_t* q = line + static_cast<int64_t>(sx) * C;
    uint8_t* o = out + (a - wx) * C;
    for (int c = 0; c < C; ++c) o[c] = static_cast<uint8_t>(q[c] * factor);
    // Most runs are one or two columns long.
    for (int64_t t = a + 1; t < b; ++t) {
      o += C;
      std::memcpy(o, o - C, C);
    }
  }
}

// The window row of a line on a target as wide as the source: the line itself (or its samples
// times the factor); otherwise replicated into out.
const uint8_t* lineColumns(const SplashResampleJob& j, const uint8_t* line, uint8_t* out) {
  const int C = j.channels;
  if (j.sw == j.w && static_cast<int64_t>(j.wx) + j.ww <= j.w) {
    const uint8_t* from = line + static_cast<int64_t>(j.wx) * C;
    if (j.factor == 1) return from;
    const int64_t bytes = static_cast<int64_t>(j.ww) * C;
    for (int64_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(from[i] * j.factor);
    return out;
  }
  switch (C) {
    case 1: replicateLine<1>(j, line, out); break;
    case 2: replicateLine<2>(j, line, out); break;
    case 3: replicateLine<3>(j, line, out); break;
    case 4: replicateLine<4>(j, line, out); break;
    default: replicateLine<5>(j, line, out); break;
  }
  return out;
}

// A stretch of window columns that take consecutive source samples: out[dst + i] =
// line[src + i] (times the factor) for i < len.
struct Segment {
  int src, dst, len;
};

// The segments of a growing axis, by the walk replicateLine follows; empty when there would
// be so many (a large enlargement) that replicating sample by sample is the better road.
std::vector<Segment> segmentsOf(const SplashResampleJob& j) {
  std::vector<Segment> segs;
  const int64_t wx = j.wx, wEnd = wx + j.ww;
  Walk walk(j.sw, j.w);
  int64_t tx = 0;
  for (int sx = 0; sx < j.w && tx < wEnd; ++sx) {
    const int xs = walk.next();
    const int64_t a = std::max<int64_t>(tx, wx), b = std::min<int64_t>(tx + xs, wEnd);
    tx += xs;
    for (int64_t t = a; t < b; ++t) {
      const int dst = static_cast<int>(t - wx);
      Segment* last = segs.empty() ? nullptr : &segs.back();
      if (last && last->dst + last->len == dst && last->src + last->len == sx) {
        ++last->len;
      } else {
        if (static_cast<int64_t>(segs.size()) * 4 >= j.ww) return {};
        segs.push_back({sx, dst, 1});
      }
    }
  }
  return segs;
}

const uint8_t* copySegments(const SplashResampleJob& j, const std::vector<Segment>& segs, const uint8_t* line,
                            uint8_t* out) {
  const int C = j.channels;
  const uint32_t factor = j.factor;
  for (const Segment& g : segs) {
    const uint8_t* from = line + static_cast<int64_t>(g.src) * C;
    uint8_t* to = out + static_cast<int64_t>(g.dst) * C;
    const int64_t bytes = static_cast<int64_t>(g.len) * C;
    if (factor == 1) {
      std::memcpy(to, from, static_cast<size_t>(bytes));
    } else {
      for (int64_t i = 0; i < bytes; ++i) to[i] = static_cast<uint8_t>(from[i] * factor);
    }
  }
  return out;
}

void columns(const SplashResampleJob& j, const uint32_t* sums, int rows, uint8_t* out) {
  switch (j.channels) {
    case 1: columnsOf<1>(j, sums, rows, out); break;
    case 2: columnsOf<2>(j, sums, rows, out); break;
    case 3: columnsOf<3>(j, sums, rows, out); break;
    case 4: columnsOf<4>(j, sums, rows, out); break;
    default: columnsOf<5>(j, sums, rows, out); break;
  }
}

}  // namespace

bool splashResample(const SplashResampleJob& j) {
  if (j.w <= 0 || j.h <= 0 || j.sw <= 0 || j.sh <= 0) return false;
  const int C = j.channels;
  const int64_t lineBytes = static_cast<int64_t>(j.w) * C;
  Buffers b;
  b.line = static_cast<uint8_t*>(tryMemAlloc(lineBytes));
  b.sums = static_cast<uint32_t*>(tryMemAlloc(lineBytes * 4));
  b.out = static_cast<uint8_t*>(tryMemAlloc(std::max<int64_t>(1, static_cast<int64_t>(j.ww) * C)));
  if (!b.line || !b.sums || !b.out) return false;
  const bool windowed = j.ww > 0 && j.wh > 0;
  const int wyEnd = j.wy + j.wh;
  // Once the source says its rows repeat, the line stays as it is and counts for every
  // source row left: the same sums as reading it again each time.
  bool repeating = false;
  // The runs of a shrinking horizontal axis, walked once for every row.
  ShrinkRuns runs;
  const bool shrinking = windowed && j.sw < j.w;
  if (shrinking) runs = shrinkRunsOf(j);
  if (j.sh < j.h) {
    Walk walk(j.h, j.sh);
    for (int ty = 0; ty < j.sh; ++ty) {
      int ys = walk.next();
      bool wanted = windowed && ty >= j.wy && ty < wyEnd;
      if (wanted) std::memset(b.sums, 0, lineBytes * 4);
      int k = 0;
      for (; k < ys && !repeating; ++k) {
        repeating = j.read(j.data, b.line);
        if (wanted)
          for (int64_t i = 0; i < lineBytes; ++i) b.sums[i] += b.line[i];
      }
      if (repeating && !windowed) break;
      if (wanted && k < ys) {
        const uint32_t rest = static_cast<uint32_t>(ys - k);
        for (int64_t i = 0; i < lineBytes; ++i) b.sums[i] += rest * b.line[i];
      }
      if (wanted) {
        if (shrinking)
          shrinkColumnsFor(j, runs, b.sums, ys, b.out);
        else
          columns(j, b.sums, ys, b.out);
        j.emit(j.data, ty - j.wy, b.out);
      }
      if (repeating && ty >= wyEnd) break;
    }
  } else {
    Walk walk(j.sh, j.h);
    int64_t ty = 0;
    // Rows of a slightly wider target are copied in stretches.
    std::vector<Segment> segs;
    if (windowed && j.sw > j.w) segs = segmentsOf(j);
    for (int sy = 0; sy < j.h && ty < j.sh; ++sy) {
      int ys = walk.next();
      if (!repeating) repeating = j.read(j.data, b.line);
      // A repeated line covers every target row left.
      if (repeating) ys = static_cast<int>(j.sh - ty);
      int64_t a = std::max<int64_t>(ty, j.wy), e = std::min<int64_t>(ty + ys, wyEnd);
      if (windowed && a < e) {
        const uint8_t* row = b.out;
        if (!segs.empty()) {
          row = copySegments(j, segs, b.line, b.out);
        } else if (j.sw >= j.w) {
          row = lineColumns(j, b.line, b.out);
        } else {
          for (int64_t i = 0; i < lineBytes; ++i) b.sums[i] = b.line[i];
          shrinkColumnsFor(j, runs, b.sums, 1, b.out);
        }
        for (int64_t t = a; t < e; ++t) j.emit(j.data, static_cast<int>(t - j.wy), row);
      }
      ty += ys;
    }
  }
  return true;
}
