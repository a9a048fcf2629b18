#include "reader/FlateStream.h"

#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"

namespace {

constexpr int kHistory = 32768;       // the deflate window
constexpr int kChunk = 65536;         // room decoded ahead of the reader
constexpr int kMaxMatch = 258;
constexpr int kWindowBytes = kHistory + kChunk + kMaxMatch + 16;  // slack for 8-byte copies
constexpr int kDecodeLimit = kHistory + kChunk;                   // a symbol starts below this
constexpr int kInBufBytes = 4096;
constexpr int kFastInput = 32;  // buffered input below which the buffer is topped up

// Table entries: bits 0-4 the code length, 5-7 the kind, 8-12 the extra bits, 16-31 the
// value (literal byte, base length or distance, or sub-table offset).
enum EntryKind : uint32_t { kEmpty = 0, kLiteral = 1, kBase = 2, kEnd = 3, kSub = 4 };
inline uint32_t makeEntry(EntryKind kind, uint32_t len, uint32_t extra, uint32_t value) {
  return len | (kind << 5) | (extra << 8) | (value << 16);
}
inline uint32_t entryLen(uint32_t e) { return e & 31; }
inline uint32_t entryKind(uint32_t e) { return (e >> 5) & 7; }
inline uint32_t entryExtra(uint32_t e) { return (e >> 8) & 31; }
inline uint32_t entryValue(uint32_t e) { return e >> 16; }

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum TableMode { kCodeLengths, kLitLen, kDistances };

uint32_t payloadFor(TableMode mode, int sym, uint32_t len) {
  switch (mode) {
    case kCodeLengths:
      return makeEntry(kLiteral, len, 0, sym);
    case kLitLen:
      if (sym < 256) return makeEntry(kLiteral, len, 0, sym);
      if (sym == 256) return makeEntry(kEnd, len, 0, 0);
      if (sym >= 286) return makeEntry(kBase, len, 0, 258);
      return makeEntry(kBase, len, kLengthExtra[sym - 257], kLengthBase[sym - 257]);
    case kDistances:
      if (sym >= 30) return 0;
      return makeEntry(kBase, len, kDistExtra[sym], kDistBase[sym]);
  }
  return 0;
}

void reserveEntries(FlateCodeTable* t, int count) {
  if (count <= t->capacity) return;
  int cap = t->capacity ? t->capacity : 512;
  while (cap < count) cap *= 2;
  t->entries = static_cast<uint32_t*>(memRealloc(t->entries, static_cast<int64_t>(cap) * 4));
  t->capacity = cap;
}

// Builds a table from n code lengths (each 0..15). Codes are assigned canonically, symbols
// of one length in increasing order; an over-subscribed set simply lets later codes
// overwrite earlier ones, and entries no code reaches stay empty (decoding them fails).
// The result is the same as one flat table of 2^maxLen entries, split in two levels.
void buildTable(FlateCodeTable* t, const uint8_t* lengths, int n, TableMode mode, int rootWanted) {
  int count[16] = {0};
  int maxLen = 0;
  for (int i = 0; i < n; ++i) {
    ++count[lengths[i]];
    if (lengths[i] > maxLen) maxLen = lengths[i];
  }
  // Symbols sorted by length, then by value.
  int offset[17];
  offset[1] = 0;
  for (int len = 1; len <= 15; ++len) offset[len + 1] = offset[len] + count[len];
  uint16_t sorted[320];
  for (int i = 0; i < n; ++i)
    if (lengths[i]) sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);

  t->maxLen = maxLen;
  t->rootBits = maxLen < rootWanted ? maxLen : rootWanted;
  t->subBits = maxLen - t->rootBits;
  const int rootSize = 1 << t->rootBits;
  const int subSize = 1 << t->subBits;
  reserveEntries(t, rootSize);
  std::memset(t->entries, 0, sizeof(uint32_t) * rootSize);
  int used = rootSize;

  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= maxLen; ++len, code <<= 1) {
    for (int c = 0; c < count[len]; ++c, ++code) {
      int sym = sorted[k++];
      uint32_t rev = 0;
      for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1) << (len - 1 - b);
      uint32_t payload = payloadFor(mode, sym, len);
      if (!payload) continue;
      if (len <= t->rootBits) {
        for (uint32_t i = rev; i < static_cast<uint32_t>(rootSize); i += 1u << len) t->entries[i] = payload;
        continue;
      }
      uint32_t prefix = rev & (rootSize - 1);
      uint32_t root = t->entries[prefix];
      uint32_t sub;
      if (entryKind(root) != kSub) {
        reserveEntries(t, used + subSize);
        sub = used;
        used += subSize;
        // Entries under this prefix that no longer code reaches keep what the root held.
        for (int i = 0; i < subSize; ++i) t->entries[sub + i] = root;
        t->entries[prefix] = makeEntry(kSub, 0, 0, sub);
      } else {
        sub = entryValue(root);
      }
      uint32_t step = 1u << (len - t->rootBits);
      for (uint32_t i = rev >> t->rootBits; i < static_cast<uint32_t>(subSize); i += step) t->entries[sub + i] = payload;
    }
  }
}

inline uint32_t lookup(const FlateCodeTable* t, uint64_t bits) {
  uint32_t e = t->entries[bits & ((1u << t->rootBits) - 1)];
  if (entryKind(e) == kSub) e = t->entries[entryValue(e) + ((bits >> t->rootBits) & ((1u << t->subBits) - 1))];
  return e;
}

struct FixedTables {
  FlateCodeTable lit;
  FlateCodeTable dist;
  FixedTables() {
    uint8_t lengths[288];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    buildTable(&lit, lengths, 288, kLitLen, 9);
    for (int i = 0; i < 30; ++i) lengths[i] = 5;
    buildTable(&dist, lengths, 30, kDistances, 5);
  }
};

// Built once and never freed: every stream shares them.
const FixedTables& fixedTables() {
  static const FixedTables* tables = new FixedTables();
  return *tables;
}

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Copies a back-reference of `length` bytes from `dist` bytes back; overlapping copies
// repeat the pattern. May write up to 7 bytes past the end (the window has slack for it).
inline void copyMatch(unsigned char* out, uint32_t dist, uint32_t length) {
  const unsigned char* src = out - dist;
  if (dist >= 8) {
    unsigned char* end = out + length;
    do {
      std::memcpy(out, src, 8);
      out += 8;
      src += 8;
    } while (out < end);
  } else if (dist == 1) {
    std::memset(out, *src, length);
  } else {
    for (uint32_t i = 0; i < length; ++i) out[i] = src[i];
  }
}

}  // namespace

FlateStream::FlateStream(Stream* source, int predictor, int columns, int colors, int bitsPerComponent)
    : FilterStream(source) {
  window_ = static_cast<unsigned char*>(memAlloc(kWindowBytes));
  std::memset(window_, 0, kHistory);
  readPos_ = writePos_ = kHistory;
  inBuf_ = static_cast<unsigned char*>(memAlloc(kInBufBytes));
  inPtr_ = inEnd_ = inBuf_;
  predictor_ = PredictorDecoder::make(this, predictor, columns, colors, bitsPerComponent);
}

FlateStream::~FlateStream() {
  delete predictor_;
  memFree(litStore_.entries);
  memFree(distStore_.entries);
  memFree(codeLenStore_.entries);
  memFree(window_);
  memFree(inBuf_);
  delete source_;
}

void FlateStream::rewind() {
  source_->rewind();
  readAhead_ = source_->allowsReadAhead();
  // A fresh window: back-references before the start read zeros on every pass. The window
  // is cleared when made, so only a pass that decoded something clears it again.
  if (windowDirty_) std::memset(window_, 0, kHistory);
  windowDirty_ = false;
  readPos_ = writePos_ = kHistory;
  inPtr_ = inEnd_ = inBuf_;
  inputEnded_ = false;
  bitBuf_ = 0;
  bitCount_ = 0;
  compressed_ = false;
  storedLeft_ = 0;
  endOfBlock_ = endOfData_ = true;
  lit_ = dist_ = nullptr;
  if (predictor_) predictor_->restart();

  int cmf = nextInputByte();
  int flg = cmf < 0 ? -1 : nextInputByte();
  if (cmf < 0 || flg < 0) return;
  if ((cmf & 0x0f) != 8) {
    reportError(tellPos(), "Unknown compression method in flate stream");
    return;
  }
  if (((cmf << 8) + flg) % 31 != 0) {
    reportError(tellPos(), "Bad FCHECK in flate stream");
    return;
  }
  if (flg & 0x20) {
    reportError(tellPos(), "FDICT bit set in flate stream");
    return;
  }
  endOfData_ = false;
}

int32_t FlateStream::tellPos() {
  int32_t pos = source_->tellPos();
  // Over a base stream the read-ahead is exact bytes of its range: do not count them.
  if (!source_->sourceStream()) {
    int32_t buffered = static_cast<int32_t>(inEnd_ - inPtr_);
    pos = pos > buffered ? pos - buffered : 0;
  }
  return pos;
}

ByteString* FlateStream::psFilterText(int psLevel, const char* indent) {
  if (psLevel < 3 || predictor_) return nullptr;
  ByteString* s = source_->psFilterText(psLevel, indent);
  if (!s) return nullptr;
  s->appendCString(indent)->appendCString("<< >> /FlateDecode filter\n");
  return s;
}

int FlateStream::readBlock(unsigned char* buffer, int n) {
  if (predictor_) return predictor_->readBlock(buffer, n);
  return readRawBytes(buffer, n);
}

int FlateStream::readRawBytes(unsigned char* buffer, int n) {
  int done = 0;
  while (done < n) {
    if (readPos_ >= writePos_ && !fillWindow()) break;
    int take = writePos_ - readPos_;
    if (take > n - done) take = n - done;
    std::memcpy(buffer + done, window_ + readPos_, take);
    readPos_ += take;
    done += take;
  }
  return done;
}

bool FlateStream::fillWindow() {
  while (readPos_ >= writePos_) {
    if (endOfBlock_ && endOfData_) return false;
    if (writePos_ >= kDecodeLimit) {
      // Everything decoded has been delivered: keep the last 32 KiB as history.
      std::memmove(window_, window_ + writePos_ - kHistory, kHistory);
      readPos_ = writePos_ = kHistory;
    }
    decodeSome();
  }
  return true;
}

void FlateStream::decodeSome() {
  windowDirty_ = true;
  if (endOfBlock_ && !startBlock()) return;
  if (compressed_)
    decodeCompressed();
  else
    copyStored();
}

void FlateStream::failData() {
  reportError(tellPos(), "Unexpected end of file in flate stream");
  endOfBlock_ = endOfData_ = true;
}

// ---- input -------------------------------------------------------------------------------

int FlateStream::refillInput() {
  if (inputEnded_) return -1;
  int n;
  if (readAhead_) {
    n = source_->readBlock(inBuf_, kInBufBytes);
  } else {
    int c = source_->readByte();
    n = c < 0 ? 0 : 1;
    if (n) inBuf_[0] = static_cast<unsigned char>(c);
  }
  if (n <= 0) {
    inputEnded_ = true;
    inPtr_ = inEnd_ = inBuf_;
    return -1;
  }
  inPtr_ = inBuf_;
  inEnd_ = inBuf_ + n;
  return *inPtr_++;
}

// Keeps enough input buffered for the fast loop.
void FlateStream::topUpInput() {
  if (inputEnded_ || inEnd_ - inPtr_ >= kFastInput) return;
  int rest = static_cast<int>(inEnd_ - inPtr_);
  std::memmove(inBuf_, inPtr_, rest);
  int n = source_->readBlock(inBuf_ + rest, kInBufBytes - rest);
  if (n <= 0) {
    inputEnded_ = true;
    n = 0;
  }
  inPtr_ = inBuf_;
  inEnd_ = inBuf_ + rest + n;
}

bool FlateStream::needBits(int n) {
  while (bitCount_ < n) {
    int c = nextInputByte();
    if (c < 0) return false;
    bitBuf_ |= static_cast<uint64_t>(c) << bitCount_;
    bitCount_ += 8;
  }
  return true;
}

int FlateStream::getBits(int n) {
  if (n == 0) return 0;
  if (!needBits(n)) return -1;
  int v = static_cast<int>(bitBuf_ & ((1u << n) - 1));
  bitBuf_ >>= n;
  bitCount_ -= n;
  return v;
}

bool FlateStream::decodeSymbol(const FlateCodeTable* table, uint32_t* entry) {
  while (bitCount_ < table->maxLen) {
    int c = nextInputByte();
    if (c < 0) break;
    bitBuf_ |= static_cast<uint64_t>(c) << bitCount_;
    bitCount_ += 8;
  }
  if (bitCount_ == 0) return false;
  uint32_t e = lookup(table, bitBuf_);
  if (entryKind(e) == kEmpty || static_cast<int>(entryLen(e)) > bitCount_) return false;
  bitBuf_ >>= entryLen(e);
  bitCount_ -= entryLen(e);
  *entry = e;
  return true;
}

// ---- blocks ------------------------------------------------------------------------------

bool FlateStream::startBlock() {
  int header = getBits(3);
  if (header < 0) header = 7;
  if (header & 1) endOfData_ = true;
  switch (header >> 1) {
    case 0: {
      // Stored: skip to the byte boundary; LEN and NLEN come from the whole bytes still in
      // the bit buffer first, then from the input.
      int drop = bitCount_ & 7;
      bitBuf_ >>= drop;
      bitCount_ -= drop;
      int b[4];
      for (int i = 0; i < 4; ++i) {
        if (bitCount_ >= 8) {
          b[i] = static_cast<int>(bitBuf_ & 0xff);
          bitBuf_ >>= 8;
          bitCount_ -= 8;
        } else {
          b[i] = nextInputByte();
          if (b[i] < 0) goto bad;
        }
      }
      int len = b[0] | (b[1] << 8);
      int nlen = b[2] | (b[3] << 8);
      if (nlen != (~len & 0xffff)) reportError(tellPos(), "Bad uncompressed block length in flate stream");
      storedLeft_ = len;
      compressed_ = false;
      break;
    }
    case 1:
      lit_ = &fixedTables().lit;
      dist_ = &fixedTables().dist;
      compressed_ = true;
      break;
    case 2:
      if (!readDynamicTables()) {
        reportError(tellPos(), "Bad dynamic code table in flate stream");
        goto bad;
      }
      compressed_ = true;
      break;
    default:
      goto bad;
  }
  endOfBlock_ = false;
  return true;

bad:
  reportError(tellPos(), "Bad block header in flate stream");
  endOfBlock_ = endOfData_ = true;
  return false;
}

bool FlateStream::readDynamicTables() {
  int hlit = getBits(5);
  int hdist = getBits(5);
  int hclen = getBits(4);
  if (hlit < 0 || hdist < 0 || hclen < 0) return false;
  const int numLit = hlit + 257, numDist = hdist + 1, numCodeLen = hclen + 4;
  if (numLit > 288 || numDist > 30 || numCodeLen > 19) return false;

  uint8_t codeLenLengths[19] = {0};
  for (int i = 0; i < numCodeLen; ++i) {
    int v = getBits(3);
    if (v < 0) return false;
    codeLenLengths[kCodeLenOrder[i]] = static_cast<uint8_t>(v);
  }
  buildTable(&codeLenStore_, codeLenLengths, 19, kCodeLengths, 7);

  uint8_t lengths[288 + 30];
  const int total = numLit + numDist;
  int i = 0;
  int prev = 0;
  while (i < total) {
    uint32_t e;
    if (!decodeSymbol(&codeLenStore_, &e)) return false;
    int sym = static_cast<int>(entryValue(e));
    if (sym < 16) {
      lengths[i++] = static_cast<uint8_t>(sym);
      prev = sym;
      continue;
    }
    int repeat, value;
    if (sym == 16) {
      int x = getBits(2);
      if (x < 0) return false;
      repeat = 3 + x;
      value = prev;
    } else if (sym == 17) {
      int x = getBits(3);
      if (x < 0) return false;
      repeat = 3 + x;
      value = prev = 0;
    } else {
      int x = getBits(7);
      if (x < 0) return false;
      repeat = 11 + x;
      value = prev = 0;
    }
    if (i + repeat > total) return false;
    std::memset(lengths + i, value, repeat);
    i += repeat;
  }
  buildTable(&litStore_, lengths, numLit, kLitLen, 10);
  buildTable(&distStore_, lengths + numLit, numDist, kDistances, 8);
  lit_ = &litStore_;
  dist_ = &distStore_;
  return true;
}

void FlateStream::copyStored() {
  int room = kDecodeLimit - writePos_;
  int want = storedLeft_ < room ? storedLeft_ : room;
  unsigned char* out = window_ + writePos_;
  int n = 0;
  while (n < want && bitCount_ >= 8) {
    out[n++] = static_cast<unsigned char>(bitBuf_);
    bitBuf_ >>= 8;
    bitCount_ -= 8;
  }
  int take = static_cast<int>(inEnd_ - inPtr_);
  if (take > want - n) take = want - n;
  std::memcpy(out + n, inPtr_, take);
  inPtr_ += take;
  n += take;
  while (n < want && !inputEnded_) {
    int got = source_->readBlock(out + n, want - n);
    if (got <= 0) {
      inputEnded_ = true;
      break;
    }
    n += got;
  }
  writePos_ += n;
  storedLeft_ -= want;
  if (n < want) {
    // The input ended inside the block: what was read stays delivered.
    endOfBlock_ = endOfData_ = true;
  } else if (storedLeft_ == 0) {
    endOfBlock_ = true;
  }
}

void FlateStream::decodeCompressed() {
  while (writePos_ < kDecodeLimit) {
    if (readAhead_) {
      topUpInput();
      fastLoop();
      if (writePos_ >= kDecodeLimit) break;
    }
    if (!slowStep()) return;
  }
}

// One symbol, reading input byte by byte as far as the table needs: the path near the end
// of the input and for everything the fast loop leaves (block ends, faults).
bool FlateStream::slowStep() {
  uint32_t e;
  if (!decodeSymbol(lit_, &e)) {
    failData();
    return false;
  }
  switch (entryKind(e)) {
    case kLiteral:
      window_[writePos_++] = static_cast<unsigned char>(entryValue(e));
      return true;
    case kEnd:
      endOfBlock_ = true;
      return false;
    default:
      break;
  }
  int extra = getBits(static_cast<int>(entryExtra(e)));
  if (extra < 0) {
    failData();
    return false;
  }
  uint32_t length = entryValue(e) + extra;
  uint32_t d;
  if (!decodeSymbol(dist_, &d)) {
    failData();
    return false;
  }
  extra = getBits(static_cast<int>(entryExtra(d)));
  if (extra < 0) {
    failData();
    return false;
  }
  uint32_t dist = entryValue(d) + extra;
  copyMatch(window_ + writePos_, dist, length);
  writePos_ += length;
  return true;
}

// Decodes literals and matches while at least 8 input bytes are buffered and the window has
// room, refilling a 64-bit bit buffer 8 bytes at a time (one refill covers the longest
// symbol: 15 + 5 + 15 + 13 bits). Anything else (a block end, an empty entry) is left to
// slowStep from the state at the start of that symbol.
void FlateStream::fastLoop() {
  const unsigned char* in = inPtr_;
  if (inEnd_ - in < 8) return;
  const unsigned char* const inLast = inEnd_ - 8;
  const unsigned char* const sessionStart = in;
  uint64_t bb = bitBuf_;
  unsigned bc = static_cast<unsigned>(bitCount_);
  unsigned char* out = window_ + writePos_;
  unsigned char* const outLimit = window_ + kDecodeLimit;

  const uint32_t* const litEntries = lit_->entries;
  const unsigned litRoot = lit_->rootBits;
  const uint64_t litRootMask = (1u << litRoot) - 1, litSubMask = (1u << lit_->subBits) - 1;
  const uint32_t* const distEntries = dist_->entries;
  const unsigned distRoot = dist_->rootBits;
  const uint64_t distRootMask = (1u << distRoot) - 1, distSubMask = (1u << dist_->subBits) - 1;

  while (in <= inLast && out < outLimit) {
    // Bits above bc may already hold the bytes that follow; OR-ing them again is harmless.
    bb |= load64(in) << bc;
    in += (63 - bc) >> 3;
    bc |= 56;
    const uint64_t savedBits = bb;
    const unsigned savedCount = bc;

    uint32_t e = litEntries[bb & litRootMask];
    if (entryKind(e) == kSub) e = litEntries[entryValue(e) + ((bb >> litRoot) & litSubMask)];
    uint32_t kind = entryKind(e);
    if (kind == kLiteral) {
      *out++ = static_cast<unsigned char>(entryValue(e));
      bb >>= entryLen(e);
      bc -= entryLen(e);
      // A second literal fits in the same refill more often than not.
      e = litEntries[bb & litRootMask];
      if (entryKind(e) == kSub) e = litEntries[entryValue(e) + ((bb >> litRoot) & litSubMask)];
      if (entryKind(e) != kLiteral || out >= outLimit) continue;
      *out++ = static_cast<unsigned char>(entryValue(e));
      bb >>= entryLen(e);
      bc -= entryLen(e);
      continue;
    }
    if (kind != kBase) {
      bb = savedBits;
      bc = savedCount;
      break;
    }
    bb >>= entryLen(e);
    bc -= entryLen(e);
    uint32_t extra = entryExtra(e);
    uint32_t length = entryValue(e) + static_cast<uint32_t>(bb & ((1u << extra) - 1));
    bb >>= extra;
    bc -= extra;

    uint32_t d = distEntries[bb & distRootMask];
    if (entryKind(d) == kSub) d = distEntries[entryValue(d) + ((bb >> distRoot) & distSubMask)];
    if (entryKind(d) != kBase) {
      bb = savedBits;
      bc = savedCount;
      break;
    }
    bb >>= entryLen(d);
    bc -= entryLen(d);
    extra = entryExtra(d);
    uint32_t dist = entryValue(d) + static_cast<uint32_t>(bb & ((1u << extra) - 1));
    bb >>= extra;
    bc -= extra;
    copyMatch(out, dist, length);
    out += length;
  }

  // Clear the look-ahead bits above the count and hand whole bytes loaded here back to the
  // input buffer, so the byte-wise path and the stored-block reader see a plain state.
  bb &= (uint64_t(1) << bc) - 1;
  unsigned back = bc >> 3;
  if (back > static_cast<unsigned>(in - sessionStart)) back = static_cast<unsigned>(in - sessionStart);
  in -= back;
  bc -= back * 8;
  bb &= (uint64_t(1) << bc) - 1;

  inPtr_ = in;
  bitBuf_ = bb;
  bitCount_ = static_cast<int>(bc);
  writePos_ = static_cast<int>(out - window_);
}
