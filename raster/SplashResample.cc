#include "raster/SplashResample.h"

#include <algorithm>
#include <cstring>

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

// Replication of one source line along a growing row axis: the window's runs of target
// columns per source column, found once per job. Each value is the sample times the factor,
// which is what the box formula gives for a single sample ((s x (factor << 23)) >> 23).
struct ReplicatedColumns {
  struct Run {
    int sx, count;
  };
  Run* runs = nullptr;
  int n = 0;
  // Three-byte pixels: the source byte offset of each window column.
  int32_t* offsets = nullptr;
  int columns = 0;
  ~ReplicatedColumns() {
    memFree(runs);
    memFree(offsets);
  }
  bool init(const SplashResampleJob& j) {
    runs = static_cast<Run*>(tryMemAlloc(static_cast<int64_t>(j.w) * static_cast<int64_t>(sizeof(Run))));
    if (!runs) return false;
    const int wEnd = j.wx + j.ww;
    Walk walk(j.sw, j.w);
    int64_t tx = 0;
    for (int sx = 0; sx < j.w && tx < wEnd; ++sx) {
      int xs = walk.next();
      int64_t a = std::max<int64_t>(tx, j.wx), b = std::min<int64_t>(tx + xs, wEnd);
      if (a < b) runs[n++] = {sx, static_cast<int>(b - a)};
      tx += xs;
    }
    if (j.channels == 3) {
      offsets = static_cast<int32_t*>(tryMemAlloc(static_cast<int64_t>(j.ww) * static_cast<int64_t>(sizeof(int32_t))));
      if (!offsets) return false;
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < runs[r].count && columns < j.ww; ++t) offsets[columns++] = runs[r].sx * 3;
    }
    return true;
  }
};

// out has kOutSlack bytes after the window row: three-byte pixels are stored four bytes at
// a time and short runs of one-byte pixels eight at a time, each store's bytes past the run
// overwritten by the next one (or landing in the slack).
constexpr int kOutSlack = 8;

template <int C>
void replicateOf(const ReplicatedColumns& cols, const uint8_t* line, uint32_t factor, uint8_t* out) {
  if constexpr (C == 3 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    if (factor == 1) {
      // Four bytes from the source pixel's offset (the line has bytes to spare after it).
      for (int t = 0; t < cols.columns; ++t) std::memcpy(out + 3 * static_cast<int64_t>(t), line + cols.offsets[t], 4);
      return;
    }
  }
  for (int r = 0; r < cols.n; ++r) {
    const uint8_t* s = line + static_cast<int64_t>(cols.runs[r].sx) * C;
    uint8_t v[C];
    for (int c = 0; c < C; ++c) v[c] = static_cast<uint8_t>(s[c] * factor);
    const int count = cols.runs[r].count;
    if constexpr (C == 1) {
      // A short run is one eight-byte store (the bytes past it are overwritten by the next
      // run or land in the slack).
      if (count <= 8) {
        const uint64_t word = v[0] * 0x0101010101010101ull;
        std::memcpy(out, &word, 8);
      } else {
        std::memset(out, v[0], count);
      }
      out += count;
    } else {
      for (int t = 0; t < count; ++t, out += C)
        for (int c = 0; c < C; ++c) out[c] = v[c];
    }
  }
}

void replicate(const SplashResampleJob& j, const ReplicatedColumns& cols, const uint8_t* line, uint8_t* out) {
  switch (j.channels) {
    case 1: replicateOf<1>(cols, line, j.factor, out); break;
    case 2: replicateOf<2>(cols, line, j.factor, out); break;
    case 3: replicateOf<3>(cols, line, j.factor, out); break;
    case 4: replicateOf<4>(cols, line, j.factor, out); break;
    default: replicateOf<5>(cols, line, j.factor, out); break;
  }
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
  b.line = static_cast<uint8_t*>(tryMemAlloc(lineBytes + kOutSlack));
  b.sums = static_cast<uint32_t*>(tryMemAlloc(lineBytes * 4));
  b.out = static_cast<uint8_t*>(tryMemAlloc(std::max<int64_t>(1, static_cast<int64_t>(j.ww) * C) + kOutSlack));
  if (!b.line || !b.sums || !b.out) return false;
  std::memset(b.line + lineBytes, 0, kOutSlack);
  const bool windowed = j.ww > 0 && j.wh > 0;
  const int wyEnd = j.wy + j.wh;
  // Once the source says its rows repeat, the line stays as it is and counts for every
  // source row left: the same sums as reading it again each time.
  bool repeating = false;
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
        columns(j, b.sums, ys, b.out);
        j.emit(j.data, ty - j.wy, b.out);
      }
      if (repeating && ty >= wyEnd) break;
    }
  } else {
    Walk walk(j.sh, j.h);
    // A line that grows along both axes is replicated straight from the source line.
    ReplicatedColumns cols;
    const bool replicated = windowed && j.sw >= j.w;
    if (replicated && !cols.init(j)) return false;
    int64_t ty = 0;
    for (int sy = 0; sy < j.h && ty < j.sh; ++sy) {
      int ys = walk.next();
      if (!repeating) repeating = j.read(j.data, b.line);
      // A repeated line covers every target row left.
      if (repeating) ys = static_cast<int>(j.sh - ty);
      int64_t a = std::max<int64_t>(ty, j.wy), e = std::min<int64_t>(ty + ys, wyEnd);
      if (windowed && a < e) {
        if (replicated) {
          replicate(j, cols, b.line, b.out);
        } else {
          for (int64_t i = 0; i < lineBytes; ++i) b.sums[i] = b.line[i];
          columns(j, b.sums, 1, b.out);
        }
        for (int64_t t = a; t < e; ++t) j.emit(j.data, static_cast<int>(t - j.wy), b.out);
      }
      ty += ys;
    }
  }
  return true;
}
