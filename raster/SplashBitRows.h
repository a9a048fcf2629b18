// Setting and clearing runs of bits in a row of a one-bit pixmap (most significant bit
// first), a byte at a time with the partial bytes masked at both ends.
#pragma once
#include <cstdint>
#include <cstring>

// Columns s (inclusive) to e (exclusive); nothing when s >= e.
inline void splashSetBits(uint8_t* row, int s, int e) {
  if (s >= e) return;
  int sb = s >> 3, eb = (e - 1) >> 3;
  uint8_t m0 = static_cast<uint8_t>(0xFF >> (s & 7));
  uint8_t m1 = static_cast<uint8_t>(0xFF << (7 - ((e - 1) & 7)));
  if (sb == eb) {
    row[sb] |= m0 & m1;
  } else {
    row[sb] |= m0;
    if (eb - sb > 1) std::memset(row + sb + 1, 0xFF, eb - sb - 1);
    row[eb] |= m1;
  }
}

inline void splashClearBits(uint8_t* row, int s, int e) {
  if (s >= e) return;
  int sb = s >> 3, eb = (e - 1) >> 3;
  uint8_t m0 = static_cast<uint8_t>(0xFF >> (s & 7));
  uint8_t m1 = static_cast<uint8_t>(0xFF << (7 - ((e - 1) & 7)));
  if (sb == eb) {
    row[sb] &= ~(m0 & m1);
  } else {
    row[sb] &= ~m0;
    if (eb - sb > 1) std::memset(row + sb + 1, 0, eb - sb - 1);
    row[eb] &= ~m1;
  }
}

// One span of sub-pixel columns [sx0, sx1] of an anti-aliased row buffer bufW bits wide: sets
// its bits within the buffer and widens [*minStart, *maxEnd) to hold them.
inline void splashMarkSpan(uint8_t* row, int sx0, int sx1, int bufW, int* minStart, int* maxEnd) {
  const int s = sx0 > 0 ? sx0 : 0;
  const int e = sx1 >= bufW ? bufW : sx1 + 1;
  if (s >= e) return;
  splashSetBits(row, s, e);
  if (s < *minStart) *minStart = s;
  if (e > *maxEnd) *maxEnd = e;
}

// The pixel columns [*x0, *x1] the marked sub-pixels [minStart, maxEnd) cover; x1 < x0 when
// nothing was marked.
inline void splashMarkedColumns(int minStart, int maxEnd, int* x0, int* x1) {
  *x0 = minStart / 4;
  *x1 = (maxEnd - 1) / 4;
  if (maxEnd < 0) *x1 = *x0 - 1;
}

// Clears the four sub-pixel rows of an anti-aliased row buffer within the bytes that columns
// [xMin, xMax] (clamped to the buffer's bufW bits) reach: painting reads no others.
inline void splashClearAntialiasRows(uint8_t* rows, int stride, int bufW, int xMin, int xMax) {
  const int c0 = xMin > 0 ? xMin : 0, c1 = xMax < bufW - 1 ? xMax : bufW - 1;
  if (c0 > c1) return;
  for (int i = 0; i < 4; ++i) std::memset(rows + i * stride + (c0 >> 3), 0, (c1 >> 3) - (c0 >> 3) + 1);
}
