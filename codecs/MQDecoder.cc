/*
 * Decodes the binary decisions of MQ-coded data and builds integers and symbol ids from them. An
 * attach call chooses where the bytes come from, start() fills the registers, and decisions then
 * go through decide(), which calls byteIn() when the code register runs out of bits; byteIn() in
 * turn draws on nextByte(). The adaptive state lives in the caller's MQContextTable and moves
 * along kAfterMps and kAfterLps. restart() and cleanup() depend on the count that nextByte() keeps
 * in remaining_.
 */
#include "codecs/MQDecoder.h"

#include <cstring>

#include "foundation/Memory.h"
#include "reader/Stream.h"

// ---------------------------------------------------------------- context tables

MQContextTable::MQContextTable(int count) : entries(nullptr), count_(0) { resetTo(count); }

MQContextTable::~MQContextTable() { memFree(entries); }

MQContextTable* MQContextTable::copy() const {
  MQContextTable* t = new MQContextTable(count_);
  // A failed allocation leaves the new table with count 0, which differs from this count. Copying
  // an empty table gives another empty table, not null.
  if (t->count_ != count_) {
    delete t;
    return nullptr;
  }
  if (count_ > 0) std::memcpy(t->entries, entries, count_);
  return t;
}

void MQContextTable::reset() {
  if (count_ > 0) std::memset(entries, 0, count_);
}

void MQContextTable::copyFrom(const MQContextTable& other) {
  // The smaller count bounds the copy; with unequal tables the surplus entries here keep their old
  // values.
  int n = count_ < other.count_ ? count_ : other.count_;
  if (n > 0) std::memcpy(entries, other.entries, n);
}

bool MQContextTable::resetTo(int count) {
  if (count == count_ && (entries || count == 0)) {
    reset();
    return true;
  }
  // The old entries are freed before new ones are requested, so a failed or negative request loses
  // them.
  memFree(entries);
  entries = nullptr;
  count_ = 0;
  if (count <= 0) return count == 0;
  entries = static_cast<MQEntry*>(tryMemAllocZeroed(count, 1));
  if (!entries) return false;
  count_ = count;
  return true;
}

// ---------------------------------------------------------------- probability table

// T.88 Table E.1 (T.800 Table C.2); Qe is stored in the upper half of the 32-bit registers.
const uint32_t MQDecoder::kQe[47] = {
    0x56010000, 0x34010000, 0x18010000, 0x0AC10000, 0x05210000, 0x02210000, 0x56010000,
    0x54010000, 0x48010000, 0x38010000, 0x30010000, 0x24010000, 0x1C010000, 0x16010000,
    0x56010000, 0x54010000, 0x51010000, 0x48010000, 0x38010000, 0x34010000, 0x30010000,
    0x28010000, 0x24010000, 0x22010000, 0x1C010000, 0x18010000, 0x16010000, 0x14010000,
    0x12010000, 0x11010000, 0x0AC10000, 0x09C10000, 0x08A10000, 0x05210000, 0x04410000,
    0x02A10000, 0x02210000, 0x01410000, 0x01110000, 0x00850000, 0x00490000, 0x00250000,
    0x00150000, 0x00090000, 0x00050000, 0x00010000, 0x56010000};

// T.88 Table E.1's NMPS, NLPS and SWITCH columns as the entry that follows each entry
// (state x 2 + more-probable symbol) after an MPS and after an LPS renormalisation.
#define E(v) static_cast<MQEntry>(v)
// Entry 10 (state 5, symbol 0) leads to 76, which is state 38 with the same symbol. Entries 90 to
// 93 lead to themselves.
const MQEntry MQDecoder::kAfterMps[94] = {
    E(2), E(3), E(4), E(5), E(6), E(7), E(8), E(9), E(10), E(11), E(76), E(77), E(14), E(15), E(16), E(17),
    E(18), E(19), E(20), E(21), E(22), E(23), E(24), E(25), E(26), E(27), E(58), E(59), E(30), E(31), E(32), E(33),
    E(34), E(35), E(36), E(37), E(38), E(39), E(40), E(41), E(42), E(43), E(44), E(45), E(46), E(47), E(48), E(49),
    E(50), E(51), E(52), E(53), E(54), E(55), E(56), E(57), E(58), E(59), E(60), E(61), E(62), E(63), E(64), E(65),
    E(66), E(67), E(68), E(69), E(70), E(71), E(72), E(73), E(74), E(75), E(76), E(77), E(78), E(79), E(80), E(81),
    E(82), E(83), E(84), E(85), E(86), E(87), E(88), E(89), E(90), E(91), E(90), E(91), E(92), E(93),
};

// States 0, 6 and 14 flip the symbol: entry 0 leads to 3, which is state 1 with symbol 1.
const MQEntry MQDecoder::kAfterLps[94] = {
    E(3), E(2), E(12), E(13), E(18), E(19), E(24), E(25), E(58), E(59), E(66), E(67), E(13), E(12), E(28), E(29),
    E(28), E(29), E(28), E(29), E(34), E(35), E(36), E(37), E(40), E(41), E(42), E(43), E(29), E(28), E(28), E(29),
    E(30), E(31), E(32), E(33), E(34), E(35), E(36), E(37), E(38), E(39), E(38), E(39), E(40), E(41), E(42), E(43),
    E(44), E(45), E(46), E(47), E(48), E(49), E(50), E(51), E(52), E(53), E(54), E(55), E(56), E(57), E(58), E(59),
    E(60), E(61), E(62), E(63), E(64), E(65), E(66), E(67), E(68), E(69), E(70), E(71), E(72), E(73), E(74), E(75),
    E(76), E(77), E(78), E(79), E(80), E(81), E(82), E(83), E(84), E(85), E(86), E(87), E(92), E(93),
};
#undef E

// ---------------------------------------------------------------- decoder

MQDecoder::MQDecoder() {}

// Cleanup may still read from a limited source, so that stream must outlive the decoder unless its
// data is already used up.
MQDecoder::~MQDecoder() { cleanup(); }

void MQDecoder::attachStream(Stream* source) {
  source_ = source;
  bytes_ = nullptr;
  remaining_ = 0;
  limited_ = false;
  sourceEnded_ = false;
}

void MQDecoder::attachStream(Stream* source, int64_t length) {
  source_ = source;
  bytes_ = nullptr;
  remaining_ = length;
  limited_ = true;
  sourceEnded_ = false;
}

void MQDecoder::attachBytes(const uint8_t* data, int64_t length) {
  source_ = nullptr;
  bytes_ = data;
  remaining_ = length;
  limited_ = true;
  sourceEnded_ = false;
}

// Past the data (or the source's end) every byte reads as 0xFF.
uint32_t MQDecoder::nextByte() {
  // The count goes on below zero: -1 means one fill was handed out, -2 means two. restart() tells
  // from this which read-ahead bytes to replace.
  if (limited_ && --remaining_ < 0) return 0xFF;
  if (bytes_) return *bytes_++;
  if (!source_ || sourceEnded_) return 0xFF;
  int c = source_->readByte();
  if (c < 0) {
    sourceEnded_ = true;
    return 0xFF;
  }
  return static_cast<uint32_t>(c) & 0xFF;
}

void MQDecoder::start() {
  markerFeeds_ = 0;
  b_ = nextByte();
  b1_ = nextByte();
  c_ = (b_ ^ 0xFF) << 16;
  byteIn();
  // byteIn() supplies 8 or 7 bits and 7 of them are shifted up here, so ct_ becomes 1 or 0.
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x80000000u;
}

void MQDecoder::byteIn() {
  // After 0xFF, a next byte up to 0x8F holds a stuffed bit and yields 7 data bits. Above that, b_
  // and b1_ stay put, so later calls meet the same marker and read nothing more.
  if (b_ == 0xFF) {
    if (b1_ > 0x8F) {
      // A marker follows: no more data bits, the register is fed 1 bits implicitly.
      ct_ = 8;
      ++markerFeeds_;
    } else {
      b_ = b1_;
      b1_ = nextByte();
      c_ = c_ + 0xFE00 - (b_ << 9);
      ct_ = 7;
    }
  } else {
    b_ = b1_;
    b1_ = nextByte();
    c_ = c_ + 0xFF00 - (b_ << 8);
    ct_ = 8;
  }
}

void MQDecoder::restart(int64_t newLength) {
  int64_t old = remaining_;
  remaining_ = newLength;
  limited_ = true;
  sourceEnded_ = false;
  // At -1 only b1_ is a fill; from -2 down b_ is one as well. At 0 or above both are real bytes
  // and are kept. The registers a_, c_ and ct_ carry on unchanged.
  if (old == -1) {
    b1_ = nextByte();
  } else if (old <= -2) {
    b_ = nextByte();
    b1_ = nextByte();
  }
}

void MQDecoder::cleanup() {
  if (!limited_) return;
  while (remaining_ > 0 && !sourceEnded_) {
    b_ = b1_;
    b1_ = nextByte();
  }
}

bool MQDecoder::decodeInteger(int32_t* value, MQContextTable* table) {
  if (table->count() < 512) return false;
  bool ok = false;
  withLocalRegisters(table, [&](auto& decision) {
    // PREV follows the decisions and stays below 512 (T.88 A.2).
    uint32_t prev = 1;
    auto bit = [&] {
      uint32_t b = static_cast<uint32_t>(decision(static_cast<int>(prev)));
      // From 256 on, the low eight bits slide while bit 8 stays set: 256 followed by a 1 gives
      // 257.
      prev = prev < 256 ? (prev << 1 | b) : (((prev << 1 | b) & 0x1FF) | 0x100);
      return b;
    };
    const uint32_t s = bit();
    int bits;
    uint32_t offset;
    // The prefix picks the range, each offset following the end of the range before: 2 bits cover
    // 0 to 3, 4 bits cover 4 to 19. The bits 1, 10, 0101 mean negative, offset 4 plus 5, so -9.
    if (!bit()) {
      bits = 2, offset = 0;
    } else if (!bit()) {
      bits = 4, offset = 4;
    } else if (!bit()) {
      bits = 6, offset = 20;
    } else if (!bit()) {
      bits = 8, offset = 84;
    } else if (!bit()) {
      bits = 12, offset = 340;
    } else {
      bits = 32, offset = 4436;
    }
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | bit();
    v += offset;  // modulo 2^32 for the 32-bit range
    // This leaves only the lambda, so withLocalRegisters() still writes the registers back and the
    // next decision starts in the right place.
    if (s && v == 0) return;  // out of band
    *value = static_cast<int32_t>(s ? 0u - v : v);
    ok = true;
  });
  return ok;
}

uint32_t MQDecoder::decodeSymbolId(int n, MQContextTable* table) {
  if (n < 0 || n > 30 || table->count() < (2 << n)) return 0;
  uint32_t prev = 1;
  withLocalRegisters(table, [&](auto& decision) {
    // The leading 1 makes each prefix its own context. With n = 3 and bits 101, prev runs 1, 3, 6,
    // 13, and taking off 8 gives 5.
    for (int i = 0; i < n; ++i) prev = (prev << 1) | static_cast<uint32_t>(decision(static_cast<int>(prev)));
  });
  return prev - (1u << n);
}
