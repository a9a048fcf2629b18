/*
 * Expands compact lists of fax codes into direct look-up tables, so that a reader can take a fixed
 * number of upcoming bits as an index and get the matching code's length and value in one step.
 * The lists are static data; addCodes spreads each code over all the indexes that begin with it,
 * and the BuiltTables constructor runs it for white, black and mode codes. The short tables are
 * then derived from the finished full ones, so they must come last. The work is done once, on the
 * first call of faxCodeTables, and callers share the one constant result.
 */
#include "codecs/FaxCodes.h"

#include <cstring>

namespace {

constexpr int kEolCode = 0x001;  // 000000000001

// The code is right-aligned and its leading zeros exist only through length: {8, 0x35} is 00110101
// (white run 0), while {6, 0x35} is 110101 (white run 15).
struct CodeDef {
  uint8_t length;
  uint16_t code;
  int16_t value;  // run length, mode, or kFaxEolRun
};

// T.4 Table 2 (terminating codes) and Table 3 (make-up codes), white runs.
const CodeDef kWhiteCodes[] = {
    {8, 0x35, 0},     {6, 0x07, 1},     {4, 0x07, 2},     {4, 0x08, 3},     {4, 0x0b, 4},
    {4, 0x0c, 5},     {4, 0x0e, 6},     {4, 0x0f, 7},     {5, 0x13, 8},     {5, 0x14, 9},
    {5, 0x07, 10},    {5, 0x08, 11},    {6, 0x08, 12},    {6, 0x03, 13},    {6, 0x34, 14},
    {6, 0x35, 15},    {6, 0x2a, 16},    {6, 0x2b, 17},    {7, 0x27, 18},    {7, 0x0c, 19},
    {7, 0x08, 20},    {7, 0x17, 21},    {7, 0x03, 22},    {7, 0x04, 23},    {7, 0x28, 24},
    {7, 0x2b, 25},    {7, 0x13, 26},    {7, 0x24, 27},    {7, 0x18, 28},    {8, 0x02, 29},
    {8, 0x03, 30},    {8, 0x1a, 31},    {8, 0x1b, 32},    {8, 0x12, 33},    {8, 0x13, 34},
    {8, 0x14, 35},    {8, 0x15, 36},    {8, 0x16, 37},    {8, 0x17, 38},    {8, 0x28, 39},
    {8, 0x29, 40},    {8, 0x2a, 41},    {8, 0x2b, 42},    {8, 0x2c, 43},    {8, 0x2d, 44},
    {8, 0x04, 45},    {8, 0x05, 46},    {8, 0x0a, 47},    {8, 0x0b, 48},    {8, 0x52, 49},
    {8, 0x53, 50},    {8, 0x54, 51},    {8, 0x55, 52},    {8, 0x24, 53},    {8, 0x25, 54},
    {8, 0x58, 55},    {8, 0x59, 56},    {8, 0x5a, 57},    {8, 0x5b, 58},    {8, 0x4a, 59},
    {8, 0x4b, 60},    {8, 0x32, 61},    {8, 0x33, 62},    {8, 0x34, 63},    {5, 0x1b, 64},
    {5, 0x12, 128},   {6, 0x17, 192},   {7, 0x37, 256},   {8, 0x36, 320},   {8, 0x37, 384},
    {8, 0x64, 448},   {8, 0x65, 512},   {8, 0x68, 576},   {8, 0x67, 640},   {9, 0xcc, 704},
    {9, 0xcd, 768},   {9, 0xd2, 832},   {9, 0xd3, 896},   {9, 0xd4, 960},   {9, 0xd5, 1024},
    {9, 0xd6, 1088},  {9, 0xd7, 1152},  {9, 0xd8, 1216},  {9, 0xd9, 1280},  {9, 0xda, 1344},
    {9, 0xdb, 1408},  {9, 0x98, 1472},  {9, 0x99, 1536},  {9, 0x9a, 1600},  {6, 0x18, 1664},
    {9, 0x9b, 1728},
};

// The same tables, black runs.
const CodeDef kBlackCodes[] = {
    {10, 0x37, 0},    {3, 0x02, 1},     {2, 0x03, 2},     {2, 0x02, 3},     {3, 0x03, 4},
    {4, 0x03, 5},     {4, 0x02, 6},     {5, 0x03, 7},     {6, 0x05, 8},     {6, 0x04, 9},
    {7, 0x04, 10},    {7, 0x05, 11},    {7, 0x07, 12},    {8, 0x04, 13},    {8, 0x07, 14},
    {9, 0x18, 15},    {10, 0x17, 16},   {10, 0x18, 17},   {10, 0x08, 18},   {11, 0x67, 19},
    {11, 0x68, 20},   {11, 0x6c, 21},   {11, 0x37, 22},   {11, 0x28, 23},   {11, 0x17, 24},
    {11, 0x18, 25},   {12, 0xca, 26},   {12, 0xcb, 27},   {12, 0xcc, 28},   {12, 0xcd, 29},
    {12, 0x68, 30},   {12, 0x69, 31},   {12, 0x6a, 32},   {12, 0x6b, 33},   {12, 0xd2, 34},
    {12, 0xd3, 35},   {12, 0xd4, 36},   {12, 0xd5, 37},   {12, 0xd6, 38},   {12, 0xd7, 39},
    {12, 0x6c, 40},   {12, 0x6d, 41},   {12, 0xda, 42},   {12, 0xdb, 43},   {12, 0x54, 44},
    {12, 0x55, 45},   {12, 0x56, 46},   {12, 0x57, 47},   {12, 0x64, 48},   {12, 0x65, 49},
    {12, 0x52, 50},   {12, 0x53, 51},   {12, 0x24, 52},   {12, 0x37, 53},   {12, 0x38, 54},
    {12, 0x27, 55},   {12, 0x28, 56},   {12, 0x58, 57},   {12, 0x59, 58},   {12, 0x2b, 59},
    {12, 0x2c, 60},   {12, 0x5a, 61},   {12, 0x66, 62},   {12, 0x67, 63},   {10, 0x0f, 64},
    {12, 0xc8, 128},  {12, 0xc9, 192},  {12, 0x5b, 256},  {12, 0x33, 320},  {12, 0x34, 384},
    {12, 0x35, 448},  {13, 0x6c, 512},  {13, 0x6d, 576},  {13, 0x4a, 640},  {13, 0x4b, 704},
    {13, 0x4c, 768},  {13, 0x4d, 832},  {13, 0x72, 896},  {13, 0x73, 960},  {13, 0x74, 1024},
    {13, 0x75, 1088}, {13, 0x76, 1152}, {13, 0x77, 1216}, {13, 0x52, 1280}, {13, 0x53, 1344},
    {13, 0x54, 1408}, {13, 0x55, 1472}, {13, 0x5a, 1536}, {13, 0x5b, 1600}, {13, 0x64, 1664},
    {13, 0x65, 1728},
};

// Extended make-up codes (T.4 Table 3, runs 1792 to 2560), shared by both colours, and EOL.
const CodeDef kCommonCodes[] = {
    {11, 0x08, 1792}, {11, 0x0c, 1856}, {11, 0x0d, 1920}, {12, 0x12, 1984}, {12, 0x13, 2048},
    {12, 0x14, 2112}, {12, 0x15, 2176}, {12, 0x16, 2240}, {12, 0x17, 2304}, {12, 0x1c, 2368},
    {12, 0x1d, 2432}, {12, 0x1e, 2496}, {12, 0x1f, 2560}, {12, kEolCode, kFaxEolRun},
};

// T.4 Table 4, two-dimensional mode codes (the extension code is not decoded).
const CodeDef kModeCodes[] = {
    {4, 0x1, faxPass}, {3, 0x1, faxHorizontal}, {1, 0x1, faxV0},  {3, 0x3, faxVR1}, {3, 0x2, faxVL1},
    {6, 0x3, faxVR2},  {6, 0x2, faxVL2},        {7, 0x3, faxVR3}, {7, 0x2, faxVL3},
};


// Needs length <= Width and code < 2^length for each entry, or the shift turns negative or the
// index leaves the table. No code may be the beginning of another in the same table, since a later
// one would overwrite its entries.
template <int Width>
void addCodes(FaxCodeEntry (&table)[1 << Width], const CodeDef* defs, int count) {
  for (int i = 0; i < count; ++i) {
    // The bits after the code are free, so 2^shift indexes share it. White {4, 0x07, 2} with Width
    // 12 gives shift 8 and first 0x700, and fills 0x700 to 0x7ff with {4, 2}.
    int shift = Width - defs[i].length;
    int first = defs[i].code << shift;
    for (int j = 0; j < (1 << shift); ++j) table[first + j] = {defs[i].length, defs[i].value};
  }
}

struct BuiltTables : FaxCodeTables {
  // The base initialiser zeroes every entry, which gives length 0 (no code) to the indexes that
  // addCodes never reaches, such as mode indexes 0 and 1.
  BuiltTables() : FaxCodeTables() {
    constexpr int nWhite = sizeof(kWhiteCodes) / sizeof(kWhiteCodes[0]);
    constexpr int nBlack = sizeof(kBlackCodes) / sizeof(kBlackCodes[0]);
    constexpr int nCommon = sizeof(kCommonCodes) / sizeof(kCommonCodes[0]);
    addCodes<kFaxWhiteBits>(white, kWhiteCodes, nWhite);
    // The common codes start with seven zero bits and no white or black code does, so they fill
    // only free entries. EOL takes index 1 here, but indexes 2 and 3 of the 13-bit black table.
    addCodes<kFaxWhiteBits>(white, kCommonCodes, nCommon);
    addCodes<kFaxBlackBits>(black, kBlackCodes, nBlack);
    addCodes<kFaxBlackBits>(black, kCommonCodes, nCommon);
    addCodes<kFaxModeBits>(mode, kModeCodes, sizeof(kModeCodes) / sizeof(kModeCodes[0]));
    for (int p = 0; p < (1 << kFaxShortBits); ++p) {
      // One probe with zeros after p is enough: a code of at most kFaxShortBits bits fills every
      // index that begins with p. For p = 0x35, white[0x350] holds {8, 0} and black[0x6a0] holds
      // {4, 5}.
      FaxCodeEntry w = white[p << (kFaxWhiteBits - kFaxShortBits)];
      FaxCodeEntry b = black[p << (kFaxBlackBits - kFaxShortBits)];
      // A longer code cannot be settled by these bits alone: p = 0x01 finds an 11-bit code at
      // white[0x010] and stores length 0. A reader that gets 0 must therefore ask the full table
      // before deciding that there is no code.
      whiteShort[p] = w.length > 0 && w.length <= kFaxShortBits ? w : FaxCodeEntry{0, 0};
      blackShort[p] = b.length > 0 && b.length <= kFaxShortBits ? b : FaxCodeEntry{0, 0};
    }
  }
};

}  // namespace

const FaxCodeTables& faxCodeTables() {
  // Initialisation of a local static runs once even when several threads make the first call
  // together, and the returned reference stays usable for later calls.
  static const BuiltTables tables;
  return tables;
}
