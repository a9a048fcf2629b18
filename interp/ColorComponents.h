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
