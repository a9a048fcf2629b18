// UnicodeCaseFoldTable: the case folding of the text search, for U+0000 to U+FFFF in 256
// pages of 256 code points, by high byte. A null page folds every code point to itself.
// Written by tools/gen/gen_case_fold.py from the Unicode data (simple folding, Unicode 4.0).
#pragma once
#include <cstdint>

extern const uint16_t* const kUnicodeCaseFoldPages[256];

// The folded code point; code points above U+FFFF fold to themselves.
inline uint32_t foldCase(uint32_t c) {
  if (c > 0xFFFF) return c;
  const uint16_t* page = kUnicodeCaseFoldPages[c >> 8];
  return page ? page[c & 0xFF] : c;
}
