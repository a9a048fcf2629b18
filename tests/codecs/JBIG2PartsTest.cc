// The JBIG2 decoder's building blocks: bitmap combination, Huffman tables and the MMR reader.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/JBIG2Bitmap.h"
#include "codecs/JBIG2Huffman.h"
#include "codecs/JBIG2MMRReader.h"
#include "reader/MemStream.h"
#include "support/TestSupport.h"

namespace {

PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}

uint32_t lcg(uint32_t* s) { return *s = *s * 1103515245u + 12345u; }

// Bits written as text ("0 0101") into bytes, the rest of the last byte 0.
std::string bitBytes(const std::string& bits) {
  std::string out;
  int n = 0, acc = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    acc = acc << 1 | (c - '0');
    if (++n == 8) out.push_back(static_cast<char>(acc)), n = 0, acc = 0;
  }
  if (n) out.push_back(static_cast<char>(acc << (8 - n)));
  return out;
}

}  // namespace

// Byte-wise combination with shifted masks agrees with the pixel-by-pixel definition for
// every operator, at offsets on and off byte boundaries, partly outside the destination.
TEST(JBIG2Bitmap, CombineMatchesThePixelDefinition) {
  JBIG2MemoryBudget budget;
  uint32_t seed = 7;
  for (int trial = 0; trial < 1000; ++trial) {
    int dw = 1 + lcg(&seed) % 100, dh = 1 + lcg(&seed) % 6, sw = 1 + lcg(&seed) % 90, sh = 1 + lcg(&seed) % 6;
    int x = static_cast<int>(lcg(&seed) % 120) - 40, y = static_cast<int>(lcg(&seed) % 10) - 4, op = lcg(&seed) % 6;
    JBIG2Bitmap* d = JBIG2Bitmap::create(&budget, 0, dw, dh, 1 << 20);
    JBIG2Bitmap* s = JBIG2Bitmap::create(&budget, 0, sw, sh, 1 << 20);
    std::vector<int> want(dw * dh);
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i) {
        if (lcg(&seed) & 0x100) {
          d->setPixel(i, j);
          want[j * dw + i] = 1;
        }
      }
    for (int j = 0; j < sh; ++j)
      for (int i = 0; i < sw; ++i)
        if (lcg(&seed) & 0x100) s->setPixel(i, j);
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i) {
        int sx = i - x, sy = j - y;
        if (sx < 0 || sx >= sw || sy < 0 || sy >= sh || op > 4) continue;
        int a = want[j * dw + i], b = s->pixel(sx, sy);
        want[j * dw + i] = op == 0 ? (a | b) : op == 1 ? (a & b) : op == 2 ? (a ^ b) : op == 3 ? 1 - (a ^ b) : b;
      }
    d->combine(s, x, y, op);
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i) ASSERT_EQ(d->pixel(i, j), want[j * dw + i]) << "trial " << trial << " at " << i << "," << j;
    // Nothing is written past the width.
    if (dw & 7) {
      for (int j = 0; j < dh; ++j) ASSERT_EQ(d->row(j)[d->bytesPerRow() - 1] & (0xFF >> (dw & 7)), 0);
    }
    delete d;
    delete s;
  }
  EXPECT_EQ(budget.used(), 0);
}

TEST(JBIG2Bitmap, SizesAreCheckedAndCharged) {
  JBIG2MemoryBudget budget(1 << 20);
  EXPECT_EQ(JBIG2Bitmap::create(&budget, 0, -1, 4, 1 << 30), nullptr);
  EXPECT_EQ(JBIG2Bitmap::create(&budget, 0, 1 << 16, 1 << 16, 1 << 30), nullptr);  // over the pixel limit
  EXPECT_EQ(JBIG2Bitmap::create(&budget, 0, 4096, 4096, 1 << 30), nullptr);        // over the budget
  EXPECT_EQ(budget.used(), 0);
  JBIG2Bitmap* b = JBIG2Bitmap::create(&budget, 0, 20, 0, 1 << 30);  // no rows yet: growable
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->hasData());
  ASSERT_TRUE(b->grow(5, 1, 1 << 30));
  EXPECT_EQ(b->height(), 5);
  EXPECT_EQ(b->pixel(19, 4), 1);
  EXPECT_EQ(b->row(4)[2], 0xF0);  // the fill stops at the width
  EXPECT_FALSE(b->grow(int64_t(1) << 40, 0, 1 << 30));
  EXPECT_EQ(b->height(), 5);
  JBIG2Bitmap* s = b->slice(15, 3, 10, 4, 1 << 30);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pixel(4, 1), 1);
  EXPECT_EQ(s->pixel(5, 1), 0);  // outside the source
  EXPECT_EQ(s->pixel(0, 2), 0);
  delete s;
  delete b;
  EXPECT_EQ(budget.used(), 0);
}

// Decoding with the standard tables (T.88 B.1 to B.15), and the edge rows of each.
TEST(JBIG2Huffman, StandardTables) {
  struct Case {
    int table;
    const char* bits;
    bool ok;
    int32_t value;
  } cases[] = {
      {1, "0 0101", true, 5},
      {1, "10 00000001", true, 17},
      {1, "110 0000000000000000", true, 272},
      {1, "111 00000000000000000000000000000001", true, 65809},
      {2, "111110 00000000000000000000000000000000", true, 75},  // the upper range
      {2, "111111", false, 0},                                    // out of band
      {2, "11110 000001", true, 12},
      {3, "111110", false, 0},                                    // table C's out of band
      {3, "11111110 00000000", true, -256},
      {3, "11111111 00000000000000000000000000000011", true, -260},  // lower range
      {4, "0", true, 1},
      {5, "1111110 11111111", true, 0},
      {6, "00 0000101", true, 5},
      {8, "01", false, 0},  // table H: out of band is 01
      {10, "00 01", true, -1},
      {11, "1111111 00000000000000000000000000000000", true, 141},
      {14, "0", true, 0},
      {14, "111", true, 2},
      {15, "1111111 00000000000000000000000000000000", true, 25},
      {15, "1111110 00000000000000000000000000000000", true, -25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>('A' + c.table - 1)) + " " + c.bits);
    std::string data = bitBytes(c.bits);
    MemStream src(data.data(), 0, static_cast<uint32_t>(data.size()), nullValue());
    JBIG2HuffmanReader r;
    r.attachStream(&src);
    int32_t v = 12345;
    EXPECT_EQ(r.decodeInt(&v, JBIG2HuffmanTable::standard(c.table)), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(JBIG2Huffman, ReaderAndCustomTables) {
  // Past the end of the data bits read as 1.
  std::string one = bitBytes("1010 0000");
  MemStream src(one.data(), 0, 1, nullValue());
  JBIG2HuffmanReader r;
  r.attachStream(&src);
  EXPECT_EQ(r.readBits(4), 0xAu);
  EXPECT_EQ(r.readBits(8), 0x0Fu);
  EXPECT_EQ(r.readBits(32), 0xFFFFFFFFu);
  r.reset();
  EXPECT_EQ(r.readBit(), 1u);

  // Rows with the same prefix length get consecutive prefixes in table order; rows without
  // a code are dropped.
  JBIG2HuffmanEntry rows[] = {{7, 2, 0, 0}, {3, 0, 0, 0}, {5, 2, 0, 0}, {9, 1, 0, 0}};
  JBIG2HuffmanTable* t = JBIG2HuffmanTable::build(rows, 4);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rowCount(), 3);
  EXPECT_EQ(t->row(0).value, 9);
  EXPECT_EQ(t->row(0).prefix, 0u);
  EXPECT_EQ(t->row(1).value, 7);
  EXPECT_EQ(t->row(1).prefix, 2u);
  EXPECT_EQ(t->row(2).value, 5);
  EXPECT_EQ(t->row(2).prefix, 3u);
  delete t;
  // A table whose rows all lack a code decodes nothing.
  JBIG2HuffmanEntry none[] = {{1, 0, 0, 0}, {2, 0, 3, 0}};
  t = JBIG2HuffmanTable::build(none, 2);
  ASSERT_NE(t, nullptr);
  std::string zeros(4, '\0');
  MemStream zsrc(zeros.data(), 0, 4, nullValue());
  r.attachStream(&zsrc);
  int32_t v = 0;
  EXPECT_FALSE(r.decodeInt(&v, t));
  delete t;
  // Prefix lengths above 32 and range lengths above 32 are refused; an over-full table
  // simply cannot reach its last codes.
  JBIG2HuffmanEntry longPrefix[] = {{0, 33, 0, 0}};
  EXPECT_EQ(JBIG2HuffmanTable::build(longPrefix, 1), nullptr);
  JBIG2HuffmanEntry longRange[] = {{0, 3, 40, 0}};
  EXPECT_EQ(JBIG2HuffmanTable::build(longRange, 1), nullptr);
  JBIG2HuffmanEntry full[] = {{0, 1, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}, {3, 32, 0, 0}};
  t = JBIG2HuffmanTable::build(full, 4);
  ASSERT_NE(t, nullptr);
  std::string ff(8, '\xff');
  MemStream fsrc(ff.data(), 0, 8, nullValue());
  r.attachStream(&fsrc);
  EXPECT_TRUE(r.decodeInt(&v, t));
  EXPECT_EQ(v, 1);
  delete t;
  // A range value beyond 32-bit integers is a failed decode.
  JBIG2HuffmanEntry upper[] = {{INT32_MAX, 1, 32, 0}};
  t = JBIG2HuffmanTable::build(upper, 1);
  MemStream usrc(zeros.data(), 0, 4, nullValue());
  r.attachStream(&usrc);
  EXPECT_FALSE(r.decodeInt(&v, t));
  delete t;
}

// The MMR reader takes no byte past its limit, consumes the end-of-block code, and ends
// rows of codes that make no progress.
TEST(JBIG2MMRReader, LimitsAndEndOfBlock) {
  JBIG2MemoryBudget budget;
  // An all-white 16 x 2 bitmap is two V0 codes... here as T.6: each row "1" (V0 on a white
  // reference line), then EOFB, then a byte that belongs to what follows.
  std::string data = bitBytes("1 1 000000000001 000000000001") + "X";
  MemStream src(data.data(), 0, static_cast<uint32_t>(data.size()), nullValue());
  JBIG2MMRReader mmr;
  mmr.attachStream(&src, static_cast<int64_t>(data.size()) - 1);
  JBIG2Bitmap* bm = JBIG2Bitmap::create(&budget, 0, 16, 2, 1 << 20);
  vorn_test::ErrorCapture errors;
  ASSERT_TRUE(mmr.decodeBitmap(bm, -1, &budget));
  EXPECT_TRUE(errors.messages().empty()) << errors.joined();
  EXPECT_EQ(mmr.consumedBytes(), static_cast<int64_t>(data.size()) - 1);
  EXPECT_EQ(src.readByte(), 'X');
  EXPECT_EQ(bm->row(0)[0] | bm->row(1)[1], 0);
  delete bm;

  // Without the end-of-block code.
  std::string noEnd = bitBytes("1 1 1111");
  MemStream src2(noEnd.data(), 0, static_cast<uint32_t>(noEnd.size()), nullValue());
  mmr.attachStream(&src2, static_cast<int64_t>(noEnd.size()));
  bm = JBIG2Bitmap::create(&budget, 0, 16, 2, 1 << 20);
  ASSERT_TRUE(mmr.decodeBitmap(bm, -1, &budget));
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Missing EOFB in JBIG2 MMR bitmap data"});
  delete bm;

  // Zero bytes match no mode code: each bad code drops one bit and the codes of a row are
  // bounded, so a large bitmap of them ends at once, reported once.
  errors.clear();
  std::string zeros(1000, '\0');
  MemStream src3(zeros.data(), 0, static_cast<uint32_t>(zeros.size()), nullValue());
  mmr.attachStream(&src3, static_cast<int64_t>(zeros.size()));
  bm = JBIG2Bitmap::create(&budget, 0, 3000, 3000, 1 << 30);
  ASSERT_TRUE(mmr.decodeBitmap(bm, 0, &budget));
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Bad two dim code in JBIG2 MMR stream"});
  delete bm;
  EXPECT_EQ(budget.used(), 0);
}
