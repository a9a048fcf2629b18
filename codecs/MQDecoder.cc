#include "codecs/MQDecoder.h"

#include <cstring>

#include "foundation/Memory.h"
#include "reader/Stream.h"

// ---------------------------------------------------------------- context tables

MQContextTable::MQContextTable(int count) : entries(nullptr), count_(0) { resetTo(count); }

MQContextTable::~MQContextTable() { memFree(entries); }

MQContextTable* MQContextTable::copy() const {
  MQContextTable* t = new MQContextTable(count_);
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
  int n = count_ < other.count_ ? count_ : other.count_;
  if (n > 0) std::memcpy(entries, other.entries, n);
}

bool MQContextTable::resetTo(int count) {
  if (count == count_ && (entries || count == 0)) {
    reset();
    return true;
  }
  memFree(entries);
  entries = nullptr;
  count_ = 0;
  if (count <= 0) return count == 0;
  entries = static_cast<uint8_t*>(tryMemAllocZeroed(count, 1));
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

const uint8_t MQDecoder::kNmps[47] = {1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16,
                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                                      33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46};

const uint8_t MQDecoder::kNlps[47] = {1,  6,  9,  12, 29, 33, 6,  14, 14, 14, 17, 18, 20, 21, 14, 14,
                                      15, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                      30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46};

const uint8_t MQDecoder::kSwitch[47] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// ---------------------------------------------------------------- decoder

MQDecoder::MQDecoder() {}

MQDecoder::~MQDecoder() { cleanup(); }

void MQDecoder::attachStream(Stream* source) {
  source_ = source;
  remaining_ = 0;
  limited_ = false;
  sourceEnded_ = false;
}

void MQDecoder::attachStream(Stream* source, int64_t length) {
  source_ = source;
  remaining_ = length;
  limited_ = true;
  sourceEnded_ = false;
}

// Past the data (or the source's end) every byte reads as 0xFF.
uint32_t MQDecoder::nextByte() {
  if (limited_ && --remaining_ < 0) return 0xFF;
  if (!source_ || sourceEnded_) return 0xFF;
  int c = source_->readByte();
  if (c < 0) {
    sourceEnded_ = true;
    return 0xFF;
  }
  return static_cast<uint32_t>(c) & 0xFF;
}

void MQDecoder::start() {
  b_ = nextByte();
  b1_ = nextByte();
  c_ = (b_ ^ 0xFF) << 16;
  byteIn();
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x80000000u;
}

void MQDecoder::byteIn() {
  if (b_ == 0xFF) {
    if (b1_ > 0x8F) {
      // A marker follows: no more data bits, the register is fed 1 bits implicitly.
      ct_ = 8;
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

int MQDecoder::integerDecision(MQContextTable* table) {
  int bit = decodeBit(static_cast<int>(prev_), table);
  if (prev_ < 256)
    prev_ = (prev_ << 1) | bit;
  else
    prev_ = (((prev_ << 1) | bit) & 0x1FF) | 0x100;
  return bit;
}

bool MQDecoder::decodeInteger(int32_t* value, MQContextTable* table) {
  if (table->count() < 512) return false;
  prev_ = 1;
  int s = integerDecision(table);
  int bits;
  uint32_t offset;
  if (!integerDecision(table)) {
    bits = 2;
    offset = 0;
  } else if (!integerDecision(table)) {
    bits = 4;
    offset = 4;
  } else if (!integerDecision(table)) {
    bits = 6;
    offset = 20;
  } else if (!integerDecision(table)) {
    bits = 8;
    offset = 84;
  } else if (!integerDecision(table)) {
    bits = 12;
    offset = 340;
  } else {
    bits = 32;
    offset = 4436;
  }
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i) v = (v << 1) | static_cast<uint32_t>(integerDecision(table));
  v += offset;  // modulo 2^32 for the 32-bit range
  if (s && v == 0) return false;
  *value = static_cast<int32_t>(s ? 0u - v : v);
  return true;
}

uint32_t MQDecoder::decodeSymbolId(int n, MQContextTable* table) {
  if (n < 0 || n > 30 || table->count() < (2 << n)) return 0;
  uint32_t prev = 1;
  for (int i = 0; i < n; ++i) prev = (prev << 1) | static_cast<uint32_t>(decodeBit(static_cast<int>(prev), table));
  prev_ = prev;
  return prev - (1u << n);
}
