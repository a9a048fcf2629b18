// MQDecoder: the adaptive binary arithmetic decoder shared by JBIG2 (T.88 Annex E) and
// JPEG 2000 (T.800 Annex C), in the software convention in which bytes enter inverted. The
// context statistics live apart in MQContextTable objects, so that one decoder serves many
// sets of contexts and a set can be kept and reused across segments. Besides single
// decisions it offers the two JBIG2 integer procedures (T.88 A.2 and A.3).
//
// The decoder reads its bytes from a source Stream it does not own. With a data length it
// never reads past that length: further bytes read as 0xFF without touching the source, so
// that the bytes after the coded data (the next segment, the next code-block) stay where
// they are.
#pragma once
#include <cstdint>

class Stream;

// One byte per context: probability state index (0 to 46) shifted left by one, with the
// more-probable symbol in bit 0. A new or reset table is all 0.
class MQContextTable {
 public:
  // count entries, all 0. The table is empty (count 0) when the memory cannot be had, so
  // users that size a table from data check count() after making it.
  explicit MQContextTable(int count);
  ~MQContextTable();
  MQContextTable(const MQContextTable&) = delete;
  MQContextTable& operator=(const MQContextTable&) = delete;

  // A new table with the same count and entries (null when memory fails).
  MQContextTable* copy() const;
  // Every entry 0.
  void reset();
  // This table's entries copied from the other one, which has the same count.
  void copyFrom(const MQContextTable& other);
  // Makes the table count entries, all 0, reusing the memory when the count is unchanged.
  // False (and an empty table) when the memory cannot be had.
  bool resetTo(int count);
  // Stores state x 2 + symbol (initial states of the JPEG 2000 decoder).
  void setEntry(int cx, int state, int mps) { entries[cx] = static_cast<uint8_t>(state << 1 | (mps & 1)); }

  int count() const { return count_; }

  uint8_t* entries;

 private:
  int count_;
};

class MQDecoder {
 public:
  MQDecoder();
  // Runs cleanup.
  ~MQDecoder();
  MQDecoder(const MQDecoder&) = delete;
  MQDecoder& operator=(const MQDecoder&) = delete;

  // Reads the source until it ends.
  void attachStream(Stream* source);
  // Reads at most length bytes of the source.
  void attachStream(Stream* source, int64_t length);

  // INITDEC: called before the first decision of a new coded segment.
  void start();
  // Continues an interrupted coded segment whose data goes on in a later piece, without
  // INITDEC: read-ahead bytes that were fills past the old data are taken from the new one.
  void restart(int64_t newLength);
  // When limited, consumes what is left of the data (and stops early when the source ends).
  void cleanup();

  // One decision with context cx of the table (cx < table->count()).
  int decodeBit(int cx, MQContextTable* table) {
    uint8_t& entry = table->entries[cx];
    int index = entry >> 1;
    int mps = entry & 1;
    uint32_t qe = kQe[index];
    a_ -= qe;
    int d;
    if (c_ < a_) {
      if (a_ & 0x80000000u) return mps;
      // MPS exchange.
      if (a_ < qe) {
        d = 1 - mps;
        entry = static_cast<uint8_t>(kNlps[index] << 1 | (kSwitch[index] ? 1 - mps : mps));
      } else {
        d = mps;
        entry = static_cast<uint8_t>(kNmps[index] << 1 | mps);
      }
    } else {
      c_ -= a_;
      // LPS exchange.
      if (a_ < qe) {
        d = mps;
        entry = static_cast<uint8_t>(kNmps[index] << 1 | mps);
      } else {
        d = 1 - mps;
        entry = static_cast<uint8_t>(kNlps[index] << 1 | (kSwitch[index] ? 1 - mps : mps));
      }
      a_ = qe;
    }
    renormalize();
    return d;
  }

  // T.88 A.2 with a table of 512 contexts. False for the out-of-band value (the output is
  // left as it was), else true with the value stored.
  bool decodeInteger(int32_t* value, MQContextTable* table);
  // T.88 A.3 with a table of at least 2^(n+1) contexts: a value below 2^n. Callers bound n
  // (JBIG2 symbol code lengths are at most 20); a table that is too small gives 0.
  uint32_t decodeSymbolId(int n, MQContextTable* table);

  // Bytes of the data still unread when limited (negative once fills were read past it).
  int64_t remaining() const { return remaining_; }
  bool isLimited() const { return limited_; }

 private:
  static const uint32_t kQe[47];
  static const uint8_t kNmps[47];
  static const uint8_t kNlps[47];
  static const uint8_t kSwitch[47];

  void renormalize() {
    do {
      if (ct_ == 0) byteIn();
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
    } while (!(a_ & 0x80000000u));
  }
  void byteIn();
  uint32_t nextByte();
  int integerDecision(MQContextTable* table);

  uint32_t b_ = 0;      // current byte
  uint32_t b1_ = 0;     // next byte, read ahead
  uint32_t c_ = 0;      // code register
  uint32_t a_ = 0;      // interval register, in the upper 16 bits
  int ct_ = 0;          // bits left before the next byte is taken in
  uint32_t prev_ = 0;   // context accumulator of the integer procedures
  Stream* source_ = nullptr;
  int64_t remaining_ = 0;
  bool limited_ = false;
  bool sourceEnded_ = false;
};
