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
enum class MQEntry : uint8_t {};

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
  void setEntry(int cx, int state, int mps) { entries[cx] = static_cast<MQEntry>(state << 1 | (mps & 1)); }

  int count() const { return count_; }

  MQEntry* entries;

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
  // Reads the length bytes at data (which outlive the decoding), with no stream between.
  void attachBytes(const uint8_t* data, int64_t length);

  // INITDEC: called before the first decision of a new coded segment.
  void start();
  // Continues an interrupted coded segment whose data goes on in a later piece, without
  // INITDEC: read-ahead bytes that were fills past the old data are taken from the new one.
  void restart(int64_t newLength);
  // When limited, consumes what is left of the data (and stops early when the source ends).
  void cleanup();

  // One decision with context cx of the table (cx < table->count()).
  int decodeBit(int cx, MQContextTable* table) {
    return decide(a_, c_, ct_, table->entries, cx, [this] { byteIn(); });
  }

  // For the innermost loops of the image decoders: runs body(decision), where decision(cx)
  // is decodeBit with this table, while the registers are held in locals of the loop (they
  // cannot stay in registers across stores to the context table otherwise).
  template <typename Body>
  void withLocalRegisters(MQContextTable* table, Body body) {
    uint32_t a = a_, c = c_;
    int ct = ct_;
    MQEntry* entries = table->entries;
    auto decision = [&](int cx) {
      return decide(a, c, ct, entries, cx, [&] {
        c_ = c;
        byteIn();
        c = c_;
        ct = ct_;
      });
    };
    body(decision);
    a_ = a;
    c_ = c;
    ct_ = ct;
  }

  // T.88 A.2 with a table of 512 contexts. False for the out-of-band value (the output is
  // left as it was), else true with the value stored.
  bool decodeInteger(int32_t* value, MQContextTable* table);
  // T.88 A.3 with a table of at least 2^(n+1) contexts: a value below 2^n. Callers bound n
  // (JBIG2 symbol code lengths are at most 20); a table that is too small gives 0.
  uint32_t decodeSymbolId(int n, MQContextTable* table);

  // Bytes of the data still unread when limited (negative once fills were read past it).
  int64_t remaining() const { return remaining_; }
  // Times since start that the code register was fed at a marker or past the data (eight
  // implicit 1 bits each): valid data end within a few.
  int64_t feedsPastData() const { return markerFeeds_ + (remaining_ < 0 ? -remaining_ : 0); }

  // The probability estimates (Qe in the upper half of a 32-bit register) and the entry
  // (state x 2 + more-probable symbol) that follows each entry after an MPS or an LPS
  // renormalisation: T.88 Table E.1's NMPS, NLPS and SWITCH columns. Public for decoders
  // that keep a register layout of their own (the JPEG 2000 code-block passes).
  static const uint32_t kQe[47];
  static const MQEntry kAfterMps[94];
  static const MQEntry kAfterLps[94];

 private:
  int64_t markerFeeds_ = 0;

  // The decision procedure (T.88 E.3.2, with the conditional exchanges) on registers held by
  // the caller; refill() takes in the next byte when the code register runs out.
  template <typename Refill>
  static int decide(uint32_t& a, uint32_t& c, int& ct, MQEntry* entries, int cx, Refill refill) {
    MQEntry& entry = entries[cx];
    const unsigned e = static_cast<unsigned>(entry);
    const uint32_t qe = kQe[e >> 1];
    int d = static_cast<int>(e & 1);
    a -= qe;
    if (c < a) {
      if (a & 0x80000000u) return d;
      // MPS exchange.
      if (a < qe) {
        d ^= 1;
        entry = kAfterLps[e];
      } else {
        entry = kAfterMps[e];
      }
    } else {
      c -= a;
      // LPS exchange.
      if (a < qe) {
        entry = kAfterMps[e];
      } else {
        d ^= 1;
        entry = kAfterLps[e];
      }
      a = qe;
    }
    do {
      if (ct == 0) refill();
      a <<= 1;
      c <<= 1;
      --ct;
    } while (!(a & 0x80000000u));
    return d;
  }

  void byteIn();
  uint32_t nextByte();

  uint32_t b_ = 0;      // current byte
  uint32_t b1_ = 0;     // next byte, read ahead
  uint32_t c_ = 0;      // code register
  uint32_t a_ = 0;      // interval register, in the upper 16 bits
  int ct_ = 0;          // bits left before the next byte is taken in
  Stream* source_ = nullptr;
  const uint8_t* bytes_ = nullptr;  // the data in memory, when attached so
  int64_t remaining_ = 0;
  bool limited_ = false;
  bool sourceEnded_ = false;
};
