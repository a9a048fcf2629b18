// The inverse DCT as a row pass and then a column pass over 8 values each, in fixed point
// with the constants 4096 x cos(k pi / 16) (4017, 799, 3406, 2276, 1567, 3784),
// 4096 x sqrt 2 = 5793 and 4096 x sqrt(1/2) = 2896. The passes differ only in scaling: the
// row pass keeps 4 more fraction bits (shifts of 8 and odd inputs times 16), the column pass
// shifts by 12. A row or column whose AC terms are all zero takes the DC form of its pass,
// which rounds once instead of at every stage.
//
// Coefficients may span 16 bits, and then the rotations pass 32 bits: such blocks are done in
// 64-bit arithmetic. Blocks whose coefficients all lie within +-kFastLimit (all blocks of
// valid 8-bit data) keep every intermediate within 32 bits and are done four or eight rows
// or columns at a time in 32-bit vector lanes. All forms compute the same integers.
#include "codecs/DCTTransform.h"

#include <cstring>

namespace {

// With |coefficient| <= 4096 the row pass outputs stay below 2e5 and the largest column pass
// product (5682 x 2.4e5 in the stage-2 rotation) below 1.4e9, inside 32 bits.
constexpr int32_t kFastLimit = 4096;

template <bool Column>
constexpr int kPassShift = Column ? 12 : 8;

// The pass over values whose AC terms are all zero: every output is the DC term scaled.
// (Vector values pass by reference throughout: by value, a 32-byte vector would take a
// different calling convention in code built without AVX.)
template <bool Column, typename T>
inline void passDC(const T& p0, T& out) {
  constexpr int shift = kPassShift<Column> + 2;
  out = (5793 * p0 + (1 << (shift - 1))) >> shift;
}

template <bool Column>
inline int64_t passDC(int64_t p0) {
  int64_t out;
  passDC<Column, int64_t>(p0, out);
  return out;
}

// With UpperZero the inputs 4 to 7 are known to be 0: the same integers, with the terms that
// vanish left out.
template <bool Column, typename T, bool UpperZero = false>
inline void pass(const T* p, T* out) {
  constexpr int shift = kPassShift<Column>;
  constexpr int round = 1 << (shift - 1);
  constexpr int oddScale = Column ? 1 : 16;
  const T zero = {};
  const T p4 = UpperZero ? zero : p[4], p5 = UpperZero ? zero : p[5];
  const T p6 = UpperZero ? zero : p[6], p7 = UpperZero ? zero : p[7];
  // stage 4
  T t0 = (5793 * p[0] + round) >> shift;
  T t1 = UpperZero ? zero : T((5793 * p4 + round) >> shift);
  T t2 = p[2], t3 = p6;
  T t4 = (2896 * (p[1] - p7) + round) >> shift;
  T t7 = UpperZero ? t4 : T((2896 * (p[1] + p7) + round) >> shift);
  T t5 = p[3] * oddScale, t6 = p5 * oddScale;
  // stage 3
  T u0 = (t0 + t1 + 1) >> 1, u1 = (t0 - t1 + 1) >> 1;
  T u2 = (1567 * t2 - 3784 * t3 + round) >> shift, u3 = (3784 * t2 + 1567 * t3 + round) >> shift;
  T u4 = (t4 + t6 + 1) >> 1, u6 = (t4 - t6 + 1) >> 1;
  T u7 = (t7 + t5 + 1) >> 1, u5 = (t7 - t5 + 1) >> 1;
  // stage 2
  T v0 = (u0 + u3 + 1) >> 1, v3 = (u0 - u3 + 1) >> 1;
  T v1 = (u1 + u2 + 1) >> 1, v2 = (u1 - u2 + 1) >> 1;
  T v4 = (3406 * u4 - 2276 * u7 + 2048) >> 12, v7 = (2276 * u4 + 3406 * u7 + 2048) >> 12;
  T v5 = (4017 * u5 - 799 * u6 + 2048) >> 12, v6 = (799 * u5 + 4017 * u6 + 2048) >> 12;
  // stage 1
  out[0] = v0 + v7;
  out[1] = v1 + v6;
  out[2] = v2 + v5;
  out[3] = v3 + v4;
  out[4] = v3 - v4;
  out[5] = v2 - v5;
  out[6] = v1 - v6;
  out[7] = v0 - v7;
}

inline uint8_t clampSample(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v); }

// A column pass output as a sample: ((x + 8) >> 4) + 128, clamped.
inline uint8_t sampleOf(int64_t x) { return clampSample(((x + 8) >> 4) + 128); }

// The column pass of a block whose rows 1 to 7 are zero, given row 0's outputs.
// Every output row is the same eight samples, stored as one 8-byte word each.
void columnsOfFirstRow(const int64_t* row, uint8_t* out, int stride) {
  uint8_t samples[8];
  for (int c = 0; c < 8; ++c) samples[c] = sampleOf(passDC<true>(row[c]));
  for (int i = 0; i < 8; ++i) std::memcpy(out + i * stride, samples, 8);
}

// ---------------------------------------------------------------------------------------
// Lanes of 32 bits: four (SSE2, every x86-64), or eight where the processor has AVX2.

typedef int32_t Lanes4 __attribute__((vector_size(16)));
typedef int32_t Lanes8 __attribute__((vector_size(32)));
typedef uint8_t Bytes4 __attribute__((vector_size(4)));
typedef uint8_t Bytes32 __attribute__((vector_size(32)));

template <typename V>
inline void loadLanes(V& v, const int32_t* p) {
  std::memcpy(&v, p, sizeof v);
}

inline void transpose(Lanes4& a, Lanes4& b, Lanes4& c, Lanes4& d) {
  Lanes4 ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  Lanes4 cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5), cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
  c = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
  d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// The 8 x 8 transpose: interleave pairs, then pairs of pairs, then halves.
inline void transpose(Lanes8* r) {
  Lanes8 t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// A pass over as many rows or columns as there are lanes (one per lane), each lane taking
// the DC form when its AC terms are zero.
template <bool Column, typename V, bool UpperZero = false>
inline void passLanes(const V* p, V* out) {
  pass<Column, V, UpperZero>(p, out);
  V acZero = UpperZero ? (p[1] | p[2] | p[3]) == 0 : (p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0;
  V dc;
  passDC<Column, V>(p[0], dc);
  for (int i = 0; i < 8; ++i) out[i] = (acZero & dc) | (~acZero & out[i]);
}

// Column pass outputs as samples, in place: ((x + 8) >> 4) + 128, clamped.
template <typename V>
inline void toSamples(V& x) {
  V s = ((x + 8) >> 4) + 128;
  s &= ~(s < 0);
  V high = s > 255;
  x = (high & 255) | (~high & s);
}

void transformLanes4(const int32_t* in, uint8_t* out, int stride) {
  Lanes4 left[8], right[8];  // row pass outputs: columns 0-3 and 4-7 of each row
  for (int half = 0; half < 2; ++half) {
    const int32_t* b = in + half * 32;
    // Lane l of x[i] is coefficient i of row 4 x half + l.
    Lanes4 x[8];
    for (int i = 0; i < 4; ++i) {
      loadLanes(x[i], b + 8 * i);
      loadLanes(x[4 + i], b + 8 * i + 4);
    }
    transpose(x[0], x[1], x[2], x[3]);
    transpose(x[4], x[5], x[6], x[7]);
    Lanes4 y[8];
    passLanes<false>(x, y);
    transpose(y[0], y[1], y[2], y[3]);
    transpose(y[4], y[5], y[6], y[7]);
    for (int l = 0; l < 4; ++l) {
      left[half * 4 + l] = y[l];
      right[half * 4 + l] = y[4 + l];
    }
  }
  for (int side = 0; side < 2; ++side) {
    Lanes4 y[8];
    passLanes<true>(side ? right : left, y);
    for (int r = 0; r < 8; ++r) {
      toSamples(y[r]);
      Bytes4 bytes = __builtin_convertvector(y[r], Bytes4);
      std::memcpy(out + r * stride + side * 4, &bytes, 4);
    }
  }
}

// RightZero: columns 4 to 7 of the coefficients are 0 (inputs 4 to 7 of every row pass);
// LowerZero: rows 4 to 7 are, so their row pass outputs are 0 (inputs 4 to 7 of every
// column pass). Most blocks of photographs have one or both.
template <bool RightZero, bool LowerZero>
__attribute__((target("avx2"), always_inline)) inline void transformLanes8Form(Lanes8* x, uint8_t* out, int stride) {
  Lanes8 y[8];
  transpose(x);  // lane r of x[i] is coefficient i of row r
  passLanes<false, Lanes8, RightZero>(x, y);
  transpose(y);  // lane c of y[r] is row r's output c
  passLanes<true, Lanes8, LowerZero>(y, x);
  // Samples are 0..255: four rows go into the bytes of one vector (lane c holds column c
  // of each row), and one byte shuffle puts each row's eight bytes together.
  for (int r = 0; r < 8; ++r) toSamples(x[r]);
  for (int half = 0; half < 2; ++half) {
    const Lanes8* q = x + 4 * half;
    const Lanes8 packed = q[0] | (q[1] << 8) | (q[2] << 16) | (q[3] << 24);
    Bytes32 bytes;
    std::memcpy(&bytes, &packed, 32);
    const Bytes32 rows = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25,
                                                 29, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    for (int r = 0; r < 4; ++r) std::memcpy(out + (4 * half + r) * stride, reinterpret_cast<const char*>(&rows) + 8 * r, 8);
  }
}

__attribute__((target("avx2"))) bool transformLanes8(const int32_t* in, uint8_t* out, int stride) {
  Lanes8 x[8];
  for (int r = 0; r < 8; ++r) loadLanes(x[r], in + r * 8);
  // Blocks with a coefficient beyond kFastLimit are left to the 64-bit form.
  {
    const Lanes8 limit = {kFastLimit, kFastLimit, kFastLimit, kFastLimit,
                          kFastLimit, kFastLimit, kFastLimit, kFastLimit};
    Lanes8 outside = (x[0] > limit) | (x[0] < -limit);
    for (int r = 1; r < 8; ++r) outside |= (x[r] > limit) | (x[r] < -limit);
    if (outside[0] | outside[1] | outside[2] | outside[3] | outside[4] | outside[5] | outside[6] | outside[7])
      return false;
  }
  const Lanes8 lower = x[4] | x[5] | x[6] | x[7];
  const Lanes8 all = x[0] | x[1] | x[2] | x[3] | lower;
  const bool lowerZero = !(lower[0] | lower[1] | lower[2] | lower[3] | lower[4] | lower[5] | lower[6] | lower[7]);
  const bool rightZero = !(all[4] | all[5] | all[6] | all[7]);
  if (rightZero) {
    if (lowerZero)
      transformLanes8Form<true, true>(x, out, stride);
    else
      transformLanes8Form<true, false>(x, out, stride);
  } else if (lowerZero) {
    transformLanes8Form<false, true>(x, out, stride);
  } else {
    transformLanes8Form<false, false>(x, out, stride);
  }
  return true;
}

bool withinFastLimit(const int32_t* in) {
  Lanes4 outside = {0, 0, 0, 0};
  for (int i = 0; i < 64; i += 4) {
    Lanes4 v;
    loadLanes(v, in + i);
    outside |= (v > kFastLimit) | (v < -kFastLimit);
  }
  return !(outside[0] | outside[1] | outside[2] | outside[3]);
}

bool transformLanes4Checked(const int32_t* in, uint8_t* out, int stride) {
  if (!withinFastLimit(in)) return false;
  transformLanes4(in, out, stride);
  return true;
}

// A lanes form: false (nothing written) for a block with a coefficient beyond kFastLimit.
typedef bool (*LanesForm)(const int32_t*, uint8_t*, int);

LanesForm lanesForm() {
  static const LanesForm form = __builtin_cpu_supports("avx2") ? transformLanes8 : transformLanes4Checked;
  return form;
}

}  // namespace

void dctInverseTransformReference(const int32_t* in, uint8_t* out, int stride) {
  int64_t tmp[64];
  for (int r = 0; r < 8; ++r) {
    int64_t x[8];
    for (int i = 0; i < 8; ++i) x[i] = in[r * 8 + i];
    if (!(x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7])) {
      for (int i = 0; i < 8; ++i) tmp[r * 8 + i] = passDC<false>(x[0]);
    } else {
      pass<false>(x, tmp + r * 8);
    }
  }
  for (int c = 0; c < 8; ++c) {
    int64_t x[8], y[8];
    for (int i = 0; i < 8; ++i) x[i] = tmp[i * 8 + c];
    if (!(x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7])) {
      for (int i = 0; i < 8; ++i) y[i] = passDC<true>(x[0]);
    } else {
      pass<true>(x, y);
    }
    for (int i = 0; i < 8; ++i) out[i * stride + c] = sampleOf(y[i]);
  }
}

void dctInverseTransform(const int32_t* in, uint8_t* out, int stride, unsigned rowMask) {
  if (!(rowMask & 0xfe)) {
    int64_t row[8];
    int64_t x[8];
    for (int i = 0; i < 8; ++i) x[i] = in[i];
    if (!(x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7])) {
      for (int i = 0; i < 8; ++i) row[i] = passDC<false>(x[0]);
    } else {
      pass<false>(x, row);
    }
    columnsOfFirstRow(row, out, stride);
    return;
  }
  if (!lanesForm()(in, out, stride)) dctInverseTransformReference(in, out, stride);
}

bool dctInverseTransformLanes(const int32_t* in, uint8_t* out, int stride, int lanes) {
  if (lanes == 4) return transformLanes4Checked(in, out, stride);
  if (lanes != 8 || !__builtin_cpu_supports("avx2")) return false;
  return transformLanes8(in, out, stride);
}

void dctInverseTransformDC(int32_t dc, uint8_t* out, int stride) {
  uint8_t s = sampleOf(passDC<true>(passDC<false>(int64_t(dc))));
  for (int i = 0; i < 8; ++i) std::memset(out + i * stride, s, 8);
}
