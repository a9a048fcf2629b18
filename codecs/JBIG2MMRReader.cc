#include "codecs/JBIG2MMRReader.h"

#include "codecs/JBIG2Bitmap.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "reader/Stream.h"

namespace {

struct MMRCode {
  int len;
  uint32_t code;
  int value;
};

// ITU-T T.4 run-length codes: terminating codes 0 to 63, make-up codes 64 to 1728, and the
// extended make-up codes 1792 to 2560 shared by both colours.
const MMRCode kWhiteCodes[] = {
    {8, 0x35, 0}, {6, 0x7, 1}, {4, 0x7, 2}, {4, 0x8, 3}, {4, 0xB, 4}, {4, 0xC, 5},
    {4, 0xE, 6}, {4, 0xF, 7}, {5, 0x13, 8}, {5, 0x14, 9}, {5, 0x7, 10}, {5, 0x8, 11},
    {6, 0x8, 12}, {6, 0x3, 13}, {6, 0x34, 14}, {6, 0x35, 15}, {6, 0x2A, 16}, {6, 0x2B, 17},
    {7, 0x27, 18}, {7, 0xC, 19}, {7, 0x8, 20}, {7, 0x17, 21}, {7, 0x3, 22}, {7, 0x4, 23},
    {7, 0x28, 24}, {7, 0x2B, 25}, {7, 0x13, 26}, {7, 0x24, 27}, {7, 0x18, 28}, {8, 0x2, 29},
    {8, 0x3, 30}, {8, 0x1A, 31}, {8, 0x1B, 32}, {8, 0x12, 33}, {8, 0x13, 34}, {8, 0x14, 35},
    {8, 0x15, 36}, {8, 0x16, 37}, {8, 0x17, 38}, {8, 0x28, 39}, {8, 0x29, 40}, {8, 0x2A, 41},
    {8, 0x2B, 42}, {8, 0x2C, 43}, {8, 0x2D, 44}, {8, 0x4, 45}, {8, 0x5, 46}, {8, 0xA, 47},
    {8, 0xB, 48}, {8, 0x52, 49}, {8, 0x53, 50}, {8, 0x54, 51}, {8, 0x55, 52}, {8, 0x24, 53},
    {8, 0x25, 54}, {8, 0x58, 55}, {8, 0x59, 56}, {8, 0x5A, 57}, {8, 0x5B, 58}, {8, 0x4A, 59},
    {8, 0x4B, 60}, {8, 0x32, 61}, {8, 0x33, 62}, {8, 0x34, 63}, {5, 0x1B, 64}, {5, 0x12, 128},
    {6, 0x17, 192}, {7, 0x37, 256}, {8, 0x36, 320}, {8, 0x37, 384}, {8, 0x64, 448}, {8, 0x65, 512},
    {8, 0x68, 576}, {8, 0x67, 640}, {9, 0xCC, 704}, {9, 0xCD, 768}, {9, 0xD2, 832}, {9, 0xD3, 896},
    {9, 0xD4, 960}, {9, 0xD5, 1024}, {9, 0xD6, 1088}, {9, 0xD7, 1152}, {9, 0xD8, 1216}, {9, 0xD9, 1280},
    {9, 0xDA, 1344}, {9, 0xDB, 1408}, {9, 0x98, 1472}, {9, 0x99, 1536}, {9, 0x9A, 1600}, {6, 0x18, 1664},
    {9, 0x9B, 1728}, {11, 0x8, 1792}, {11, 0xC, 1856}, {11, 0xD, 1920}, {12, 0x12, 1984}, {12, 0x13, 2048},
    {12, 0x14, 2112}, {12, 0x15, 2176}, {12, 0x16, 2240}, {12, 0x17, 2304}, {12, 0x1C, 2368}, {12, 0x1D, 2432},
    {12, 0x1E, 2496}, {12, 0x1F, 2560},
};
const MMRCode kBlackCodes[] = {
    {10, 0x37, 0}, {3, 0x2, 1}, {2, 0x3, 2}, {2, 0x2, 3}, {3, 0x3, 4}, {4, 0x3, 5},
    {4, 0x2, 6}, {5, 0x3, 7}, {6, 0x5, 8}, {6, 0x4, 9}, {7, 0x4, 10}, {7, 0x5, 11},
    {7, 0x7, 12}, {8, 0x4, 13}, {8, 0x7, 14}, {9, 0x18, 15}, {10, 0x17, 16}, {10, 0x18, 17},
    {10, 0x8, 18}, {11, 0x67, 19}, {11, 0x68, 20}, {11, 0x6C, 21}, {11, 0x37, 22}, {11, 0x28, 23},
    {11, 0x17, 24}, {11, 0x18, 25}, {12, 0xCA, 26}, {12, 0xCB, 27}, {12, 0xCC, 28}, {12, 0xCD, 29},
    {12, 0x68, 30}, {12, 0x69, 31}, {12, 0x6A, 32}, {12, 0x6B, 33}, {12, 0xD2, 34}, {12, 0xD3, 35},
    {12, 0xD4, 36}, {12, 0xD5, 37}, {12, 0xD6, 38}, {12, 0xD7, 39}, {12, 0x6C, 40}, {12, 0x6D, 41},
    {12, 0xDA, 42}, {12, 0xDB, 43}, {12, 0x54, 44}, {12, 0x55, 45}, {12, 0x56, 46}, {12, 0x57, 47},
    {12, 0x64, 48}, {12, 0x65, 49}, {12, 0x52, 50}, {12, 0x53, 51}, {12, 0x24, 52}, {12, 0x37, 53},
    {12, 0x38, 54}, {12, 0x27, 55}, {12, 0x28, 56}, {12, 0x58, 57}, {12, 0x59, 58}, {12, 0x2B, 59},
    {12, 0x2C, 60}, {12, 0x5A, 61}, {12, 0x66, 62}, {12, 0x67, 63}, {10, 0xF, 64}, {12, 0xC8, 128},
    {12, 0xC9, 192}, {12, 0x5B, 256}, {12, 0x33, 320}, {12, 0x34, 384}, {12, 0x35, 448}, {13, 0x6C, 512},
    {13, 0x6D, 576}, {13, 0x4A, 640}, {13, 0x4B, 704}, {13, 0x4C, 768}, {13, 0x4D, 832}, {13, 0x72, 896},
    {13, 0x73, 960}, {13, 0x74, 1024}, {13, 0x75, 1088}, {13, 0x76, 1152}, {13, 0x77, 1216}, {13, 0x52, 1280},
    {13, 0x53, 1344}, {13, 0x54, 1408}, {13, 0x55, 1472}, {13, 0x5A, 1536}, {13, 0x5B, 1600}, {13, 0x64, 1664},
    {13, 0x65, 1728}, {11, 0x8, 1792}, {11, 0xC, 1856}, {11, 0xD, 1920}, {12, 0x12, 1984}, {12, 0x13, 2048},
    {12, 0x14, 2112}, {12, 0x15, 2176}, {12, 0x16, 2240}, {12, 0x17, 2304}, {12, 0x1C, 2368}, {12, 0x1D, 2432},
    {12, 0x1E, 2496}, {12, 0x1F, 2560},
};

// Two-dimensional mode codes (T.4 Table 4).
const MMRCode kModeCodes[] = {{4, 0x1, JBIG2MMRReader::pass}, {3, 0x1, JBIG2MMRReader::horizontal},
                              {1, 0x1, JBIG2MMRReader::v0},   {3, 0x3, JBIG2MMRReader::vr1},
                              {6, 0x3, JBIG2MMRReader::vr2},  {7, 0x3, JBIG2MMRReader::vr3},
                              {3, 0x2, JBIG2MMRReader::vl1},  {6, 0x2, JBIG2MMRReader::vl2},
                              {7, 0x2, JBIG2MMRReader::vl3}};

}  // namespace

// Look-up tables indexed by the next 7 (mode), 12 (white) or 13 (black) bits: code length
// (0 = no code) and value.
struct JBIG2MMRReader::CodeEntry {
  uint8_t len;
  int16_t value;
};

namespace {

template <int Bits>
struct LookupTable {
  JBIG2MMRReader::CodeEntry e[1 << Bits] = {};
  LookupTable(const MMRCode* codes, int n) {
    for (int i = 0; i < n; ++i) {
      int fillBits = Bits - codes[i].len;
      uint32_t base = codes[i].code << fillBits;
      for (uint32_t k = 0; k < (1u << fillBits); ++k) e[base | k] = {static_cast<uint8_t>(codes[i].len), static_cast<int16_t>(codes[i].value)};
    }
  }
};

const LookupTable<7>& modeTable() {
  static const LookupTable<7> t(kModeCodes, sizeof kModeCodes / sizeof kModeCodes[0]);
  return t;
}
const LookupTable<12>& whiteTable() {
  static const LookupTable<12> t(kWhiteCodes, sizeof kWhiteCodes / sizeof kWhiteCodes[0]);
  return t;
}
const LookupTable<13>& blackTable() {
  static const LookupTable<13> t(kBlackCodes, sizeof kBlackCodes / sizeof kBlackCodes[0]);
  return t;
}

// Sets pixels [x0, x1) of a row.
void setRun(uint8_t* row, int x0, int x1) {
  if (x0 >= x1) return;
  int b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
  uint8_t m0 = static_cast<uint8_t>(0xFF >> (x0 & 7));
  uint8_t m1 = static_cast<uint8_t>(0xFF00 >> (((x1 - 1) & 7) + 1));
  if (b0 == b1) {
    row[b0] |= m0 & m1;
    return;
  }
  row[b0] |= m0;
  for (int b = b0 + 1; b < b1; ++b) row[b] = 0xFF;
  row[b1] |= m1;
}

}  // namespace

void JBIG2MMRReader::attachStream(Stream* source, int64_t limit) {
  source_ = source;
  limit_ = limit;
  taken_ = 0;
  entered_ = 0;
  buf_ = 0;
  bits_ = 0;
  sourceEnded_ = false;
}

void JBIG2MMRReader::fill(int bits) {
  while (bits_ < bits && bits_ <= 56) {
    uint32_t c = 0xFF;
    if (taken_ < limit_ && !sourceEnded_ && source_) {
      int r = source_->readByte();
      if (r < 0)
        sourceEnded_ = true;
      else {
        c = static_cast<uint32_t>(r);
        ++taken_;
      }
    }
    buf_ = (buf_ << 8) | c;
    bits_ += 8;
    ++entered_;
  }
}

void JBIG2MMRReader::reset() { bits_ -= bits_ & 7; }

uint32_t JBIG2MMRReader::peek24() {
  fill(24);
  return static_cast<uint32_t>(buf_ >> (bits_ - 24)) & 0xFFFFFF;
}

void JBIG2MMRReader::consume(int bits) {
  fill(bits);
  bits_ -= bits;
}

int64_t JBIG2MMRReader::consumedBytes() const {
  int64_t consumed = entered_ - bits_ / 8;
  return consumed < taken_ ? consumed : taken_;
}

void JBIG2MMRReader::skipTo(int64_t length) {
  reset();
  while (entered_ - bits_ / 8 < length && taken_ < limit_ && !sourceEnded_) {
    if (bits_ >= 8)
      bits_ -= 8;
    else
      fill(8);
  }
}

int JBIG2MMRReader::lookup(const CodeEntry* table, int bits) {
  fill(bits);
  const CodeEntry& l = table[(buf_ >> (bits_ - bits)) & ((1u << bits) - 1)];
  if (l.len == 0) {
    bits_ -= 1;
    return -1;
  }
  bits_ -= l.len;
  return l.value;
}

int JBIG2MMRReader::get2DCode() { return lookup(modeTable().e, 7); }
int JBIG2MMRReader::getWhiteCode() { return lookup(whiteTable().e, 12); }
int JBIG2MMRReader::getBlackCode() { return lookup(blackTable().e, 13); }

bool JBIG2MMRReader::decodeBitmap(JBIG2Bitmap* bm, int64_t dataLength, JBIG2MemoryBudget* budget) {
  const int w = bm->width();
  const int h = bm->height();
  if (w <= 0 || h <= 0 || !bm->hasData()) return true;
  // Reference and coding lines of changing elements: at most w + 1 elements are kept,
  // followed by the terminators.
  const int64_t lineLen = static_cast<int64_t>(w) + 4;
  const int64_t bytes = 2 * lineLen * static_cast<int64_t>(sizeof(int));
  if (!budget->charge(bytes)) return false;
  int* ref = static_cast<int*>(tryMemAlloc(bytes));
  if (!ref) {
    budget->credit(bytes);
    return false;
  }
  int* coding = ref + lineLen;
  coding[0] = w;
  coding[1] = w;
  bool badMode = false, badWhite = false, badBlack = false;
  // Run lengths saturate at the width, so that hostile sums stay small.
  auto readRun = [&](bool white) {
    int64_t sum = 0;
    for (;;) {
      int code = white ? getWhiteCode() : getBlackCode();
      if (code < 0) {
        if (white ? !badWhite : !badBlack)
          reportError(-1, white ? "Bad white code in JBIG2 MMR stream" : "Bad black code in JBIG2 MMR stream");
        (white ? badWhite : badBlack) = true;
        code = 1;
        sum += code;
        break;
      }
      sum += code;
      if (sum > w) sum = w;
      if (code < 64) break;
    }
    return static_cast<int>(sum > w ? w : sum);
  };
  const int64_t maxCodes = 2 * static_cast<int64_t>(w) + 8;
  for (int y = 0; y < h; ++y) {
    int n = 0;
    while (coding[n] < w) {
      ref[n] = coding[n];
      ++n;
    }
    ref[n] = w;
    ref[n + 1] = w;
    const int refLast = n + 1;
    int a0 = 0, b = 0, c = 0;
    int64_t codes = 0;
    // Keeps an element inside [a0, w] and the coding line inside its buffer.
    auto put = [&](int64_t v) {
      if (v < a0) v = a0;
      if (v > w) v = w;
      if (c <= w) coding[c++] = static_cast<int>(v);
      a0 = static_cast<int>(v);
    };
    auto skipRef = [&] {
      while (b < refLast && ref[b] <= a0 && ref[b] < w) b += 2;
      if (b > refLast) b = refLast;
    };
    while (a0 < w && c <= w) {
      if (++codes > maxCodes) break;
      int mode = get2DCode();
      if (mode < 0) {
        if (!badMode) reportError(-1, "Bad two dim code in JBIG2 MMR stream");
        badMode = true;
        mode = pass;
      }
      switch (mode) {
        case pass:
          if (ref[b] < w) {
            int next = ref[b + 1];
            if (next > a0) a0 = next > w ? w : next;
            b += 2;
            if (b > refLast) b = refLast;
          }
          break;
        case horizontal: {
          int r1, r2;
          if ((c & 1) == 0) {
            r1 = readRun(true);
            r2 = readRun(false);
          } else {
            r1 = readRun(false);
            r2 = readRun(true);
          }
          if (r1 != 0 || r2 != 0) {
            put(static_cast<int64_t>(a0) + r1);
            put(static_cast<int64_t>(a0) + r2);
            skipRef();
          }
          break;
        }
        case v0:
          put(ref[b]);
          if (ref[b] < w && b < refLast) ++b;
          break;
        case vr1:
        case vr2:
        case vr3: {
          int k = mode == vr1 ? 1 : mode == vr2 ? 2 : 3;
          put(static_cast<int64_t>(ref[b]) + k);
          if (ref[b] < w && b < refLast) {
            ++b;
            skipRef();
          }
          break;
        }
        default: {  // vl1 to vl3
          int k = mode == vl1 ? 1 : mode == vl2 ? 2 : 3;
          put(static_cast<int64_t>(ref[b]) - k);
          if (b > 0)
            --b;
          else
            ++b;
          skipRef();
          break;
        }
      }
    }
    // c <= w + 1 here, and the line holds w + 4 elements.
    coding[c] = w;
    coding[c + 1] = w;
    uint8_t* row = bm->row(y);
    for (int i = 0; coding[i] < w; i += 2) setRun(row, coding[i], coding[i + 1]);
  }
  memFree(ref);
  budget->credit(bytes);
  if (dataLength >= 0) {
    skipTo(dataLength);
  } else if (peek24() == 0x001001) {
    consume(24);
  } else {
    reportError(-1, "Missing EOFB in JBIG2 MMR bitmap data");
  }
  return true;
}
