// The fast forms of the inverse DCT against the reference form, on seeded random blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "codecs/DCTTransform.h"

namespace {

std::string blockText(const int32_t* b) {
  std::ostringstream s;
  s << "{";
  for (int i = 0; i < 64; ++i) s << b[i] << (i < 63 ? "," : "}");
  return s.str();
}

// Blocks as decoding meets them: sparse or dense, rows or columns without AC terms (which
// take the DC form of their pass), empty right or lower halves, values of valid data and the
// 16-bit extremes.
void makeBlock(std::mt19937& rng, int kind, int32_t* b, unsigned* rowMask) {
  int limit = kind % 3 == 0 ? 4096 : kind % 3 == 1 ? 300 : 32768;
  std::uniform_int_distribution<int> value(-limit, limit - (limit == 32768 ? 1 : 0));
  std::uniform_int_distribution<int> percent(0, 99);
  int density = (kind / 3) % 4 == 0 ? 100 : (kind / 3) % 4 == 1 ? 30 : (kind / 3) % 4 == 2 ? 8 : 2;
  *rowMask = 0;
  for (int i = 0; i < 64; ++i) {
    b[i] = percent(rng) < density ? value(rng) : 0;
    if (kind % 7 == 0 && (i & 7)) b[i] = 0;  // only the first column: every row is DC-only
    if (kind % 11 == 0 && i >= 8) b[i] = 0;  // only the first row
    if (kind % 5 == 1 && (i & 7) >= 4) b[i] = 0;  // columns 4 to 7 empty (the left-half form)
    if (kind % 13 == 2 && i >= 32) b[i] = 0;      // rows 4 to 7 empty (the top-half form)
    if (b[i]) *rowMask |= 1u << (i >> 3);
  }
}

TEST(DCTTransform, FastFormsEqualTheReference) {
  std::mt19937 rng(20240611);
  int32_t block[64];
  uint8_t ref[64], out[64];
  for (int n = 0; n < 20000; ++n) {
    unsigned rowMask;
    makeBlock(rng, n % 60, block, &rowMask);
    dctInverseTransformReference(block, ref, 8);
    dctInverseTransform(block, out, 8, rowMask | 1);
    ASSERT_EQ(0, memcmp(ref, out, 64)) << "block " << blockText(block);
    for (int lanes : {4, 8}) {
      if (dctInverseTransformLanes(block, out, 8, lanes)) {
        ASSERT_EQ(0, memcmp(ref, out, 64)) << lanes << " lanes, block " << blockText(block);
      }
    }
  }
  // The DC-only form.
  for (int dc : {-32768, -4097, -1024, -1, 0, 1, 7, 1016, 4096, 32767}) {
    int32_t b[64] = {dc};
    dctInverseTransformReference(b, ref, 8);
    dctInverseTransformDC(dc, out, 8);
    EXPECT_EQ(0, memcmp(ref, out, 64)) << dc;
  }
}

}  // namespace
