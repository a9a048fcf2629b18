/*
 * Turns prefix-coded bits into 32-bit integers, and builds the tables that this needs. Row lists,
 * standard or supplied by a caller, go through build(), which sorts them and records the first
 * code, row count and first row of each prefix length. decodeInt() then lengthens a code bit by
 * bit and tests it against those three arrays, without a search over the rows. The reader keeps
 * one current byte that its bit functions share, so prefixes and extra bits follow each other
 * without a gap. A stream must be attached before real data can be read; without one, bits read as
 * 1.
 */
#include "codecs/JBIG2Huffman.h"

#include <new>

#include "foundation/Memory.h"
#include "reader/Stream.h"

namespace {

// Both marks lie far above 32, so they cannot be mistaken for a number of extra bits.
constexpr uint32_t L = kJBIG2HuffLowerRange;
constexpr uint32_t O = kJBIG2HuffOOB;

// The standard tables as T.88 Annex B lists them: value, prefix length, range length.
// Upper-range rows have range length 32.
struct StdRow {
  int32_t value;
  uint8_t prefixLen;
  uint32_t rangeLen;
};

// Prefix lengths 1, 2, 3, 3 give the codes 0, 10, 110 and 111. Rows of equal length take codes in
// list order, so reordering them changes the code. The value 20 is prefix 10 followed by 00000100,
// that is 16 + 4.
const StdRow kTableA[] = {{0, 1, 4}, {16, 2, 8}, {272, 3, 16}, {65808, 3, 32}};
// The out-of-band row comes last among the 6-bit rows and so gets 111111, after 111110 for the
// upper range.
const StdRow kTableB[] = {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 3}, {11, 5, 6}, {75, 6, 32}, {0, 6, O}};
const StdRow kTableC[] = {{-256, 8, 8}, {0, 1, 0}, {1, 2, 0},  {2, 3, 0}, {3, 4, 3},
                          {11, 5, 6},   {-257, 8, L}, {75, 7, 32}, {0, 6, O}};
const StdRow kTableD[] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 3}, {12, 5, 6}, {76, 5, 32}};
const StdRow kTableE[] = {{-255, 7, 8}, {1, 1, 0},  {2, 2, 0},    {3, 3, 0},
                          {4, 4, 3},    {12, 5, 6}, {-256, 7, L}, {76, 6, 32}};
const StdRow kTableF[] = {{-2048, 5, 10}, {-1024, 4, 9}, {-512, 4, 8}, {-256, 4, 7}, {-128, 5, 6},
                          {-64, 5, 5},    {-32, 4, 5},   {0, 2, 7},    {128, 3, 7},  {256, 3, 8},
                          {512, 4, 9},    {1024, 4, 10}, {-2049, 6, L}, {2048, 6, 32}};
const StdRow kTableG[] = {{-1024, 4, 9}, {-512, 3, 8}, {-256, 4, 7}, {-128, 5, 6}, {-64, 5, 5},
                          {-32, 4, 5},   {0, 4, 5},    {32, 5, 5},   {64, 5, 6},   {128, 4, 7},
                          {256, 3, 8},   {512, 3, 9},  {1024, 3, 10}, {-1025, 5, L}, {2048, 5, 32}};
const StdRow kTableH[] = {{-15, 8, 3}, {-7, 9, 1},  {-5, 8, 1},   {-3, 9, 0},   {-2, 7, 0},  {-1, 4, 0},
                          {0, 2, 1},   {2, 5, 0},   {3, 6, 0},    {4, 3, 4},    {20, 6, 1},  {22, 4, 4},
                          {38, 4, 5},  {70, 5, 6},  {134, 5, 7},  {262, 6, 7},  {390, 7, 8}, {646, 6, 10},
                          {-16, 9, L}, {1670, 9, 32}, {0, 2, O}};
const StdRow kTableI[] = {{-31, 8, 4},  {-15, 9, 2},  {-11, 8, 2},  {-7, 9, 1},    {-5, 7, 1},    {-3, 4, 1},
                          {-1, 3, 1},   {1, 3, 1},    {3, 5, 1},    {5, 6, 1},     {7, 3, 5},     {39, 6, 2},
                          {43, 4, 5},   {75, 4, 6},   {139, 5, 7},  {267, 5, 8},   {523, 6, 8},   {779, 7, 9},
                          {1291, 6, 11}, {-32, 9, L}, {3339, 9, 32}, {0, 2, O}};
const StdRow kTableJ[] = {{-21, 7, 4},  {-5, 8, 0},   {-4, 7, 0},   {-3, 5, 0},   {-2, 2, 2},    {2, 5, 0},
                          {3, 6, 0},    {4, 7, 0},    {5, 8, 0},    {6, 2, 6},    {70, 5, 5},    {102, 6, 5},
                          {134, 6, 6},  {198, 6, 7},  {326, 6, 8},  {582, 6, 9},  {1094, 6, 10}, {2118, 7, 11},
                          {-22, 8, L},  {4166, 8, 32}, {0, 2, O}};
const StdRow kTableK[] = {{1, 1, 0},  {2, 2, 1},  {4, 4, 0},  {5, 4, 1},  {7, 5, 1},  {9, 5, 2},   {13, 6, 2},
                          {17, 7, 2}, {21, 7, 3}, {29, 7, 4}, {45, 7, 5}, {77, 7, 6}, {141, 7, 32}};
const StdRow kTableL[] = {{1, 1, 0},  {2, 2, 0},  {3, 3, 1},  {5, 5, 0},  {6, 5, 1},  {8, 6, 1},  {10, 7, 0},
                          {11, 7, 1}, {13, 7, 2}, {17, 7, 3}, {25, 7, 4}, {41, 8, 5}, {73, 8, 32}};
const StdRow kTableM[] = {{1, 1, 0},  {2, 3, 0},  {3, 4, 0},  {4, 5, 0},  {5, 4, 1},  {7, 3, 3},   {15, 6, 1},
                          {17, 6, 2}, {21, 6, 3}, {29, 6, 4}, {45, 6, 5}, {77, 7, 6}, {141, 7, 32}};
const StdRow kTableN[] = {{-2, 3, 0}, {-1, 3, 0}, {0, 1, 0}, {1, 3, 0}, {2, 3, 0}};
const StdRow kTableO[] = {{-24, 7, 4}, {-8, 6, 2}, {-4, 5, 1}, {-2, 4, 0},  {-1, 3, 0},   {0, 1, 0},  {1, 3, 0},
                          {2, 4, 0},   {3, 5, 1},  {5, 6, 2},  {9, 7, 4},   {-25, 7, L}, {25, 7, 32}};

struct StdTable {
  const StdRow* rows;
  int count;
};

// Must be given the array itself: sizeof on a pointer would give a wrong count.
#define VORN_STD_TABLE(t) {t, static_cast<int>(sizeof(t) / sizeof(t[0]))}
// The order is the numbering: entry i is what standard(i + 1) returns.
const StdTable kStandard[15] = {VORN_STD_TABLE(kTableA), VORN_STD_TABLE(kTableB), VORN_STD_TABLE(kTableC),
                                VORN_STD_TABLE(kTableD), VORN_STD_TABLE(kTableE), VORN_STD_TABLE(kTableF),
                                VORN_STD_TABLE(kTableG), VORN_STD_TABLE(kTableH), VORN_STD_TABLE(kTableI),
                                VORN_STD_TABLE(kTableJ), VORN_STD_TABLE(kTableK), VORN_STD_TABLE(kTableL),
                                VORN_STD_TABLE(kTableM), VORN_STD_TABLE(kTableN), VORN_STD_TABLE(kTableO)};
#undef VORN_STD_TABLE

// Nothing here deletes the tables, so pointers handed out by standard() stay valid for the rest of
// the program.
struct StandardTables {
  const JBIG2HuffmanTable* tables[15];
  StandardTables() {
    for (int i = 0; i < 15; ++i) {
      // The longest list, kTableI, has 22 rows. build() copies what it keeps, so a local array
      // will do.
      JBIG2HuffmanEntry rows[32];
      for (int r = 0; r < kStandard[i].count; ++r)
        rows[r] = {kStandard[i].rows[r].value, kStandard[i].rows[r].prefixLen, kStandard[i].rows[r].rangeLen, 0};
      tables[i] = JBIG2HuffmanTable::build(rows, kStandard[i].count);
      // The standard rows pass the checks in build(), so null can only mean that memory ran out.
      if (!tables[i]) fatalOutOfMemory();
    }
  }
};

}  // namespace

const JBIG2HuffmanTable* JBIG2HuffmanTable::standard(int index) {
  // Built on the first call; C++ makes this initialisation happen once even when threads race for
  // it.
  static const StandardTables all;
  // An index outside 1 to 15 gives null, which decodeInt() answers with false.
  return index >= 1 && index <= 15 ? all.tables[index - 1] : nullptr;
}

JBIG2HuffmanTable* JBIG2HuffmanTable::build(const JBIG2HuffmanEntry* rows, int count) {
  if (count < 0) return nullptr;
  for (int i = 0; i < count; ++i) {
    uint32_t r = rows[i].rangeLen;
    // Keeps later readBits() calls within 32 bits and prefix lengths within the 33-element arrays.
    // An end mark among the input rows is refused as well.
    if (rows[i].prefixLen > 32 || (r > 32 && r != kJBIG2HuffLowerRange && r != kJBIG2HuffOOB)) return nullptr;
  }
  JBIG2HuffmanTable* t = new (std::nothrow) JBIG2HuffmanTable();
  if (!t) return nullptr;
  // One row more than count, for the end row; an empty list still gets that one.
  t->rows_ = static_cast<JBIG2HuffmanEntry*>(tryMemAlloc((static_cast<int64_t>(count) + 1) * sizeof(JBIG2HuffmanEntry)));
  if (!t->rows_) {
    delete t;
    return nullptr;
  }
  // A stable sort by prefix length (a counting sort over the 32 lengths), rows without a
  // code dropped.
  int n = 0;
  // Starting at 1 is what drops the rows of prefix length 0. Within a length the input order
  // survives, which the code assignment relies on.
  for (uint32_t len = 1; len <= 32; ++len) {
    t->start_[len] = n;
    for (int i = 0; i < count; ++i)
      if (rows[i].prefixLen == len) t->rows_[n++] = rows[i];
    t->count_[len] = n - t->start_[len];
  }
  t->n_ = n;
  t->rows_[n] = {0, 0, kJBIG2HuffEnd, 0};
  // Canonical prefixes: each row takes the previous prefix + 1, shifted left by the growth
  // of the prefix length.
  // Hostile tables can ask for more codes than the lengths hold: such prefixes saturate
  // at 2^33, beyond every code of at most 32 bits, and never match.
  const uint64_t kBeyond = uint64_t(1) << 33;
  uint64_t code = 0;
  uint32_t prevLen = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t len = t->rows_[i].prefixLen;
    // Lengths 1, 2, 3, 3 run 0, (0 + 1) << 1 = 2, (2 + 1) << 1 = 6, then 7. The sum is below 2^33
    // and the shift at most 31, so 64 bits suffice.
    if (i > 0) code = code + 1 >= kBeyond ? kBeyond : (code + 1) << (len - prevLen);
    if (code > kBeyond) code = kBeyond;
    if (i == t->start_[len]) t->first_[len] = code;
    // A saturated code is cut to 0 here; decodeInt() compares with the 64-bit first_ instead.
    t->rows_[i].prefix = static_cast<uint32_t>(code);
    prevLen = len;
  }
  return t;
}

JBIG2HuffmanTable::~JBIG2HuffmanTable() { memFree(rows_); }

uint32_t JBIG2HuffmanReader::readBit() {
  if (bitsLeft_ == 0) {
    byte_ = source_ ? source_->readByte() : -1;
    bitsLeft_ = 8;
  }
  --bitsLeft_;
  // bitsLeft_ is already lowered, so it is the shift that brings the wanted bit down: 7 for the
  // first bit of a byte.
  return byte_ < 0 ? 1u : (static_cast<uint32_t>(byte_) >> bitsLeft_) & 1;
}

uint32_t JBIG2HuffmanReader::readBits(int n) {
  uint32_t v = 0;
  while (n > 0) {
    if (bitsLeft_ == 0) {
      byte_ = source_ ? source_->readByte() : -1;
      bitsLeft_ = 8;
    }
    // Takes whole chunks of the current byte. With 5 bits left of 10110100 and n = 3, the shift by
    // 2 and the mask give 101.
    int take = n < bitsLeft_ ? n : bitsLeft_;
    uint32_t bits = byte_ < 0 ? 0xFFu : static_cast<uint32_t>(byte_);
    bits = (bits >> (bitsLeft_ - take)) & ((1u << take) - 1);
    v = static_cast<uint32_t>((static_cast<uint64_t>(v) << take) | bits);
    bitsLeft_ -= take;
    n -= take;
  }
  return v;
}

// On false, *value is left alone, but the bits read so far are gone; the result does not tell
// out-of-band from a bad code.
bool JBIG2HuffmanReader::decodeInt(int32_t* value, const JBIG2HuffmanTable* table) {
  if (!table || table->n_ == 0) return false;
  uint64_t code = 0;
  uint32_t len = 0;
  // The rows are sorted by length, so the last one has the longest prefix.
  uint32_t maxLen = table->rows_[table->n_ - 1].prefixLen;
  while (len < maxLen) {
    code = (code << 1) | readBit();
    ++len;
    int c = table->count_[len];
    // The >= test comes first so that the unsigned subtraction cannot wrap. In table A, bits 1, 0
    // fail at length 1 (1 - 0 is not below 1) and match at length 2, where first_ is 2.
    if (c > 0 && code >= table->first_[len] && code - table->first_[len] < static_cast<uint64_t>(c)) {
      const JBIG2HuffmanEntry& e = table->rows_[table->start_[len] + (code - table->first_[len])];
      int64_t v;
      if (e.rangeLen == kJBIG2HuffOOB) return false;
      // The row {-257, 8, L} with extra bits worth 5 gives -262.
      if (e.rangeLen == kJBIG2HuffLowerRange)
        v = static_cast<int64_t>(e.value) - readBits(32);
      else if (e.rangeLen > 0)
        v = static_cast<int64_t>(e.value) + readBits(static_cast<int>(e.rangeLen));
      else
        v = e.value;
      // 32 extra bits can carry the sum past either end of int32_t, hence the 64-bit v.
      if (v < INT32_MIN || v > INT32_MAX) return false;
      *value = static_cast<int32_t>(v);
      return true;
    }
  }
  return false;
}
