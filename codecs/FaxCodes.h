// The ITU-T T.4 / T.6 code tables shared by the fax decoder and the JBIG2 MMR reader:
// white and black run codes (terminating, make-up and the extended make-up codes, with EOL)
// and the two-dimensional mode codes, as look-up tables indexed by the next bits of data.
#pragma once
#include <cstdint>
#include <cstring>

// Two-dimensional modes, in the order of T.4 Table 4.
enum FaxMode : int16_t { faxPass, faxHorizontal, faxV0, faxVR1, faxVL1, faxVR2, faxVL2, faxVR3, faxVL3 };

// The run value of the EOL code (000000000001) in the run tables.
constexpr int16_t kFaxEolRun = -2;

// One entry of a code look-up table: the code's length (0: no code) and its run length,
// mode or kFaxEolRun.
struct FaxCodeEntry {
  int16_t length;
  int16_t value;
};

// White codes are at most 12 bits, black codes 13, mode codes 7.
constexpr int kFaxWhiteBits = 12;
constexpr int kFaxBlackBits = 13;
constexpr int kFaxModeBits = 7;

// Codes of at most this many bits are also found from that many next bits alone.
constexpr int kFaxShortBits = 8;

struct FaxCodeTables {
  FaxCodeEntry white[1 << kFaxWhiteBits];
  FaxCodeEntry black[1 << kFaxBlackBits];
  FaxCodeEntry mode[1 << kFaxModeBits];
  // The entries of the codes of at most kFaxShortBits bits, by their first bits (a small
  // table that stays in the cache); length 0 where the code is longer or there is none.
  FaxCodeEntry whiteShort[1 << kFaxShortBits];
  FaxCodeEntry blackShort[1 << kFaxShortBits];
};

// The tables, built once.
const FaxCodeTables& faxCodeTables();

// Sets the bits [start, end) of a row, most significant bit first.
inline void setFaxBitRun(unsigned char* row, int start, int end) {
  if (start >= end) return;
  int first = start >> 3, last = (end - 1) >> 3;
  unsigned char headMask = static_cast<unsigned char>(0xff >> (start & 7));
  unsigned char tailMask = static_cast<unsigned char>(0xff << (7 - ((end - 1) & 7)));
  if (first == last) {
    row[first] |= headMask & tailMask;
    return;
  }
  row[first] |= headMask;
  if (last > first + 1) std::memset(row + first + 1, 0xff, last - first - 1);
  row[last] |= tailMask;
}
