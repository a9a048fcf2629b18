// Huffman coding of JBIG2 (T.88 Annex B): the table rows shared by the fifteen standard
// tables and by the custom tables of code-table segments, the canonical code assignment,
// and JBIG2HuffmanReader, the bit reader and integer decoder over a stream.
#pragma once
#include <cstdint>

class Stream;

// Range-length marks of special rows.
constexpr uint32_t kJBIG2HuffLowerRange = 0xFFFFFFFD;  // 32 extra bits subtracted from value
constexpr uint32_t kJBIG2HuffOOB = 0xFFFFFFFE;         // out of band
constexpr uint32_t kJBIG2HuffEnd = 0xFFFFFFFF;         // end of table

struct JBIG2HuffmanEntry {
  int64_t value;        // first value of the range (lower range: the highest value it gives)
  uint32_t prefixLen;   // bits of the prefix; 0 = the row has no code
  uint32_t rangeLen;    // extra bits, or one of the marks above
  uint32_t prefix;      // the prefix code, right-aligned
};

// A table ready for decoding: its rows in code order (prefix length ascending) ending with
// the end-of-table row, and per prefix length the first code and the rows that have it.
class JBIG2HuffmanTable {
 public:
  // Builds the table from rows (count of them; the row at count is not read): sorts them
  // by prefix length, drops rows without a code and assigns canonical prefixes (T.88 B.3).
  // Null when the memory cannot be had or a prefix length is above 32.
  static JBIG2HuffmanTable* build(const JBIG2HuffmanEntry* rows, int count);
  ~JBIG2HuffmanTable();
  JBIG2HuffmanTable(const JBIG2HuffmanTable&) = delete;
  JBIG2HuffmanTable& operator=(const JBIG2HuffmanTable&) = delete;

  int rowCount() const { return n_; }
  const JBIG2HuffmanEntry& row(int i) const { return rows_[i]; }

  // Standard tables A to O (T.88 B.1 to B.15), 1 to 15.
  static const JBIG2HuffmanTable* standard(int index);

 private:
  JBIG2HuffmanTable() = default;
  friend class JBIG2HuffmanReader;

  JBIG2HuffmanEntry* rows_ = nullptr;  // n_ coded rows, then the end row
  int n_ = 0;
  // For prefix length L (1..32): codes first[L] .. first[L] + count[L] - 1 are the rows
  // start[L] ...; first is kept in 64 bits, as canonical prefixes can outgrow the length.
  uint64_t first_[33] = {};
  int count_[33] = {};
  int start_[33] = {};
};

class JBIG2HuffmanReader {
 public:
  JBIG2HuffmanReader() = default;
  void attachStream(Stream* source) {
    source_ = source;
    reset();
  }
  // Byte alignment: the next bit comes from a new byte.
  void reset() { bitsLeft_ = 0; }
  // The next bit, most significant first; past the end of the data bits read as 1.
  uint32_t readBit();
  // The next n bits (0 to 32), most significant first.
  uint32_t readBits(int n);
  // False for the out-of-band value, when no row matches, or when a range value falls
  // outside 32-bit integers; else true and the value.
  bool decodeInt(int32_t* value, const JBIG2HuffmanTable* table);

 private:
  Stream* source_ = nullptr;
  int byte_ = 0;
  int bitsLeft_ = 0;
};
