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
