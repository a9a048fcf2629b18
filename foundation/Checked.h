// Checked conversions for numbers that come from files: every size, count, index or offset
// taken from data passes through these before it is used, and every real that must become
// an integer goes through the saturating conversion.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

// Real to int: NaN gives 0, values outside the int range are clamped, others truncate
// toward zero.
inline int32_t saturateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Real to int, rounding down (floor), saturating as above.
inline int32_t saturateFloor(double v) { return saturateToInt(std::floor(v)); }

// A 64-bit value clamped into the int range.
inline int32_t clampToInt(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// a * b when it is within [0, limit]; false otherwise (negative operands fail).
inline bool checkedProduct(int64_t a, int64_t b, int64_t limit, int64_t* out) {
  if (a < 0 || b < 0) return false;
  if (a != 0 && b > limit / a) return false;
  *out = a * b;
  return *out <= limit;
}

// a + b without overflow into [min, max] of int64; false on overflow.
inline bool checkedSum(int64_t a, int64_t b, int64_t* out) {
  return !__builtin_add_overflow(a, b, out);
}

// True when 0 <= index < count.
inline bool indexInRange(int64_t index, int64_t count) { return index >= 0 && index < count; }
