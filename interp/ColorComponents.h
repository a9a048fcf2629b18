// Colour values of the interpreter: up to 32 components in 16.16 fixed point (65536 = 1.0),
// and the gray, RGB and CMYK results of the colour-space conversions in the same units.
#pragma once
#include <cstdint>

#include "foundation/Checked.h"

// The most components a colour, a function input or a function output can have.
constexpr int kMaxColorComponents = 32;

// Zero-filled on construction: components nobody sets read as 0, never as stack garbage.
struct ColorComponents {
  int32_t c[kMaxColorComponents] = {};
};

struct RgbComponents {
  int32_t r = 0, g = 0, b = 0;
};

struct CmykComponents {
  int32_t c = 0, m = 0, y = 0, k = 0;
};

constexpr int32_t kFixedOne = 65536;

// A real becomes a component by x 65536 truncated toward zero (saturating; NaN gives 0).
inline int32_t realToFixed(double v) { return saturateToInt(v * 65536.0); }
inline double fixedToReal(int32_t c) { return c * (1.0 / 65536.0); }
// Limits a component to 0..65536.
inline int32_t clampFixed(int32_t v) { return v < 0 ? 0 : (v > kFixedOne ? kFixedOne : v); }
// Limits a real to lo..hi, NaN giving lo.
inline double clampReal(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;  // also catches NaN
  return v > hi ? hi : v;
}

// Colours whose first n components differ by at most 1/256 (in 16.16): close enough that
// shading needs no finer piece between them.
inline bool colorsWithinTolerance(const ColorComponents& a, const ColorComponents& b, int n) {
  for (int j = 0; j < n; ++j) {
    const int64_t d = static_cast<int64_t>(a.c[j]) - b.c[j];
    if (d > 256 || d < -256) return false;
  }
  return true;
}

// The mean of the first n components of two colours, truncated toward zero.
inline ColorComponents averageColor(const ColorComponents& a, const ColorComponents& b, int n) {
  ColorComponents r;
  for (int j = 0; j < n; ++j) r.c[j] = static_cast<int32_t>((static_cast<int64_t>(a.c[j]) + b.c[j]) / 2);
  return r;
}
