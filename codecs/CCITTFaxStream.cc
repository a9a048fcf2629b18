// CCITT fax decoding (ITU-T T.4 one- and two-dimensional, T.6). A row is held as its
// changing elements: codingLine_[i] is the column at which run i ends, runs with an even
// index are white, the last element equals the column count.
#include "codecs/CCITTFaxStream.h"

#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/FilterText.h"

// One entry of a code look-up table, indexed by the next bits of the data: the code's length
// (0: no code) and its run length or mode.
struct CCITTCodeEntry {
  int16_t length;
  int16_t value;
};

namespace {

constexpr int kMaxClampedColumns = 2147483645;
constexpr int kEolCode = 0x001;  // 000000000001
constexpr int kRunEol = -2;

// Two-dimensional modes, in the order of T.4 Table 4.
enum Mode { modePass, modeHorizontal, modeV0, modeVR1, modeVL1, modeVR2, modeVL2, modeVR3, modeVL3, modeEnd };

struct CodeDef {
  uint8_t length;
  uint16_t code;
  int16_t value;  // run length, mode, or kRunEol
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
    {12, 0x1d, 2432}, {12, 0x1e, 2496}, {12, 0x1f, 2560}, {12, kEolCode, kRunEol},
};

// T.4 Table 4, two-dimensional mode codes (the extension code is not decoded).
const CodeDef kModeCodes[] = {
    {4, 0x1, modePass}, {3, 0x1, modeHorizontal}, {1, 0x1, modeV0},  {3, 0x3, modeVR1}, {3, 0x2, modeVL1},
    {6, 0x3, modeVR2},  {6, 0x2, modeVL2},        {7, 0x3, modeVR3}, {7, 0x2, modeVL3},
};


template <int Width>
struct CodeTable {
  CCITTCodeEntry entries[1 << Width];
  void add(const CodeDef* defs, int count) {
    for (int i = 0; i < count; ++i) {
      int shift = Width - defs[i].length;
      int first = defs[i].code << shift;
      for (int j = 0; j < (1 << shift); ++j) entries[first + j] = {defs[i].length, defs[i].value};
    }
  }
};

// White codes are at most 12 bits, black codes 13, mode codes 7.
struct FaxTables {
  CodeTable<12> white{};
  CodeTable<13> black{};
  CodeTable<7> mode{};
  FaxTables() {
    white.add(kWhiteCodes, sizeof(kWhiteCodes) / sizeof(kWhiteCodes[0]));
    white.add(kCommonCodes, sizeof(kCommonCodes) / sizeof(kCommonCodes[0]));
    black.add(kBlackCodes, sizeof(kBlackCodes) / sizeof(kBlackCodes[0]));
    black.add(kCommonCodes, sizeof(kCommonCodes) / sizeof(kCommonCodes[0]));
    mode.add(kModeCodes, sizeof(kModeCodes) / sizeof(kModeCodes[0]));
  }
};

const FaxTables& faxTables() {
  static const FaxTables tables;
  return tables;
}

// Sets the bits [start, end) of a row, most significant bit first.
void setBits(unsigned char* row, int start, int end) {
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

}  // namespace

CCITTFaxStream::CCITTFaxStream(Stream* source, int k, bool endOfLine, bool encodedByteAlign, int columns,
                               int rows, bool endOfBlock, bool blackIs1)
    : FilterStream(source),
      k_(k),
      endOfLine_(endOfLine),
      encodedByteAlign_(encodedByteAlign),
      columns_(columns < 1 ? 1 : columns > kMaxClampedColumns ? kMaxClampedColumns : columns),
      rows_(rows),
      endOfBlock_(endOfBlock),
      blackIs1_(blackIs1) {}

CCITTFaxStream::~CCITTFaxStream() {
  memFree(codingLine_);
  memFree(refLine_);
  memFree(outRow_);
  delete source_;
}

void CCITTFaxStream::rewind() {
  source_->rewind();
  in_.reset(source_);
  atEnd_ = true;
  row_ = 0;
  nextRow2D_ = k_ < 0;
  eolAtStart_ = false;
  bitBuf_ = 0;
  bitCount_ = 0;
  outLen_ = outPos_ = 0;
  rowError_ = false;

  // The lines are made once, on the first decode; a width beyond the decoding limit leaves
  // the stream empty rather than asking for gigabytes.
  bool decodable = columns_ <= limits::kMaxCCITTColumns;
  if (decodable && !codingLine_ && !buffersFailed_) {
    codingLine_ = static_cast<int*>(tryMemAlloc((int64_t(columns_) + 1) * sizeof(int)));
    refLine_ = static_cast<int*>(tryMemAlloc((int64_t(columns_) + 2) * sizeof(int)));
    outRow_ = static_cast<unsigned char*>(tryMemAlloc((int64_t(columns_) + 7) / 8));
    buffersFailed_ = !codingLine_ || !refLine_ || !outRow_;
  }
  if (!decodable || buffersFailed_) {
    reportError(in_.position(), "CCITTFax Columns too large (%d)", columns_);
    return;
  }
  atEnd_ = false;
  codingLine_[0] = columns_;
  runIndex_ = 0;
  refCount_ = 0;

  skipZeroFill();
  if (nextIsEol()) {
    skipBits(12);
    eolAtStart_ = true;
  }
  if (k_ > 0) {
    nextRow2D_ = peekBits(1) == 0;
    skipBits(1);
  }
}

void CCITTFaxStream::finish() {
  // Reads after finish give -1 until the next rewind.
  atEnd_ = true;
  outLen_ = outPos_ = 0;
  FilterStream::finish();
}

int CCITTFaxStream::readBlock(unsigned char* buffer, int n) {
  int done = 0;
  while (done < n) {
    if (outPos_ >= outLen_ && !nextRow()) break;
    int take = outLen_ - outPos_;
    if (take > n - done) take = n - done;
    std::memcpy(buffer + done, outRow_ + outPos_, take);
    outPos_ += take;
    done += take;
  }
  return done;
}

ByteString* CCITTFaxStream::psFilterText(int psLevel, const char* indent) {
  ByteString params;
  params.appendCString("<< ");
  if (k_ != 0) params.appendFormat("/K {0:d} ", k_);
  if (endOfLine_) params.appendCString("/EndOfLine true ");
  if (encodedByteAlign_) params.appendCString("/EncodedByteAlign true ");
  params.appendFormat("/Columns {0:d} ", columns_);
  if (rows_ != 0) params.appendFormat("/Rows {0:d} ", rows_);
  if (!endOfBlock_) params.appendCString("/EndOfBlock false ");
  if (blackIs1_) params.appendCString("/BlackIs1 true ");
  params.appendCString(">> /CCITTFaxDecode filter\n");
  return appendFilterText(source_, psLevel, indent, 2, params.text());
}

bool CCITTFaxStream::producesBinary(bool) { return source_->producesBinary(true); }

// ---------------------------------------------------------------------------------------
// Bits

// Takes source bytes into the bit buffer until n bits are there (as many as fit when the
// input reads ahead anyway) or the data ends. The buffer holds zeros below its bits.
void CCITTFaxStream::fillBits(int n) {
  if (in_.readsAhead()) n = 57;
  while (bitCount_ < n) {
    int c = in_.get();
    if (c < 0) break;
    bitBuf_ |= static_cast<uint64_t>(c) << (56 - bitCount_);
    bitCount_ += 8;
  }
}

void CCITTFaxStream::skipZeroFill() {
  while (peekBits(12) == 0) skipBits(1);
}

// ---------------------------------------------------------------------------------------
// Codes

// One run: the sum of make-up codes up to the terminating code (below 64). Make-up codes can
// repeat without end in hostile data, so the sum stops growing past the row, and addElement
// clamps the element.
template <int Width>
int CCITTFaxStream::readRun(const CCITTCodeEntry* table, const char* colour) {
  int sum = 0;
  for (;;) {
    int bits = peekBits(Width);
    if (bits < 0) return sum + 1;
    CCITTCodeEntry e = table[bits];
    if (e.length <= 0) {
      reportError(in_.position(), "Bad %s code (%04x) in CCITTFax stream", colour, bits);
      skipBits(1);
      return sum + 1;
    }
    skipBits(e.length);
    if (e.value == kRunEol) return sum;
    if (sum <= columns_) sum += e.value;
    if (e.value < 64) return sum;
  }
}

int CCITTFaxStream::readWhiteRun() { return readRun<12>(faxTables().white.entries, "white"); }
int CCITTFaxStream::readBlackRun() { return readRun<13>(faxTables().black.entries, "black"); }

int CCITTFaxStream::readMode() {
  int bits = peekBits(7);
  if (bits >= 0) {
    CCITTCodeEntry e = faxTables().mode.entries[bits];
    if (e.length > 0) {
      skipBits(e.length);
      return e.value;
    }
  }
  reportError(in_.position(), "Bad two dim code (%04x) in CCITTFax stream", static_cast<unsigned>(bits));
  return modeEnd;
}

inline void CCITTFaxStream::addElement(int a1, int colour) {
  if (a1 <= codingLine_[runIndex_]) return;
  if (a1 > columns_) a1 = rowTooLong(a1);
  if ((runIndex_ ^ colour) & 1) ++runIndex_;
  codingLine_[runIndex_] = a1;
}

int CCITTFaxStream::rowTooLong(int a1) {
  reportError(in_.position(), "CCITTFax row is wrong length (%d)", a1);
  rowError_ = true;
  return columns_;
}

void CCITTFaxStream::addElementLeft(int a1, int colour) {
  if (a1 > codingLine_[runIndex_]) {
    addElement(a1, colour);
    return;
  }
  if (a1 == codingLine_[runIndex_]) return;
  if (a1 < 0) {
    reportError(in_.position(), "Invalid CCITTFax code");
    a1 = 0;
    rowError_ = true;
  }
  while (runIndex_ > 0 && a1 <= codingLine_[runIndex_ - 1]) --runIndex_;
  codingLine_[runIndex_] = a1;
}

// ---------------------------------------------------------------------------------------
// Rows

void CCITTFaxStream::decodeTwoDimRow() {
  // The previous row becomes the reference line, closed by two guard entries.
  int n = 0;
  for (int i = 0; i <= runIndex_; ++i)
    if (codingLine_[i] < columns_) refLine_[n++] = codingLine_[i];
  refLine_[n] = columns_;
  refLine_[n + 1] = columns_;
  refCount_ = n + 2;

  codingLine_[0] = 0;
  runIndex_ = 0;
  int b1 = 0;
  int colour = 0;
  // b1 moves past the guards only on coded data that makes no sense; every position there
  // reads as Columns, so it is held at the end of the written entries.
  auto advance = [&]() {
    while (refAt(b1) <= codingLine_[runIndex_] && refAt(b1) < columns_) b1 += 2;
    if (b1 > refCount_) b1 = refCount_;
  };
  while (codingLine_[runIndex_] < columns_) {
    int mode = readMode();
    switch (mode) {
      case modePass:
        addElement(refAt(b1 + 1), colour);
        if (refAt(b1 + 1) < columns_) b1 += 2;
        break;
      case modeHorizontal: {
        int first = colour ? readBlackRun() : readWhiteRun();
        int second = colour ? readWhiteRun() : readBlackRun();
        addElement(codingLine_[runIndex_] + first, colour);
        if (codingLine_[runIndex_] < columns_) addElement(codingLine_[runIndex_] + second, colour ^ 1);
        advance();
        break;
      }
      case modeV0:
      case modeVR1:
      case modeVR2:
      case modeVR3: {
        int d = mode == modeV0 ? 0 : mode == modeVR1 ? 1 : mode == modeVR2 ? 2 : 3;
        addElement(refAt(b1) + d, colour);
        colour ^= 1;
        if (codingLine_[runIndex_] < columns_) {
          ++b1;
          advance();
        }
        break;
      }
      case modeVL1:
      case modeVL2:
      case modeVL3: {
        int d = mode == modeVL1 ? 1 : mode == modeVL2 ? 2 : 3;
        addElementLeft(refAt(b1) - d, colour);
        colour ^= 1;
        if (codingLine_[runIndex_] < columns_) {
          if (b1 > 0)
            --b1;
          else
            ++b1;
          advance();
        }
        break;
      }
      default:
        // A bad code: the rest of the row is white. With EOLs in the data the decoder can
        // find the next row again, so only the row is lost; otherwise the image ends.
        addElement(columns_, 0);
        if (endOfLine_ && peekBits(1) >= 0)
          rowError_ = true;
        else
          atEnd_ = true;
        break;
    }
  }
}

void CCITTFaxStream::decodeOneDimRow() {
  codingLine_[0] = 0;
  runIndex_ = 0;
  int colour = 0;
  while (codingLine_[runIndex_] < columns_) {
    int run = colour ? readBlackRun() : readWhiteRun();
    addElement(codingLine_[runIndex_] + run, colour);
    colour ^= 1;
  }
}

bool CCITTFaxStream::finishRow() {
  bool eolSeen = false;
  if (encodedByteAlign_) {
    // With EOLs, fill zeros may stand before an EOL that ends on a byte boundary (T.4 fill)
    // as well as before one that starts on it: look for the EOL first, and only without one
    // drop the rest of the partly used byte. EOLs are looked for only in data that carries
    // them, since the byte padding followed by a code with leading zeros (a white make-up
    // code of 1792 or more, a VL3 mode) can look like an EOL ending on the boundary.
    if (endOfLine_ || eolAtStart_) {
      skipZeroFill();
      if (nextIsEol()) {
        skipBits(12);
        eolSeen = true;
      }
    }
    if (!eolSeen) {
      int partial = bitCount_ & 7;
      skipBits(partial);
    }
  }
  if (!endOfBlock_ && rows_ > 0 && row_ == rows_ - 1) {
    atEnd_ = true;
    return true;
  }
  if (!eolSeen) {
    skipZeroFill();
    int bits = peekBits(12);
    if (bits < 0) {
      atEnd_ = true;
    } else if (bits == kEolCode) {
      skipBits(12);
      eolSeen = true;
    }
  }
  if (k_ > 0 && !atEnd_) {
    int tag = peekBits(1);
    nextRow2D_ = tag == 0;
    skipBits(1);
  }
  if (endOfBlock_ && eolSeen && !atEnd_) {
    // The end-of-block code is a second EOL right after the first (EOFB for T.6; for T.4 it
    // starts the six EOLs of RTC). One EOL alone only separates rows.
    skipZeroFill();
    if (nextIsEol()) {
      skipBits(12);
      if (k_ > 0) skipBits(1);
      if (k_ >= 0) {
        for (int i = 0; i < 4; ++i) {
          skipZeroFill();
          if (!nextIsEol()) reportError(in_.position(), "Bad RTC code in CCITTFax stream");
          skipBits(12);
          if (k_ > 0) skipBits(1);
        }
      }
      atEnd_ = true;
    }
  } else if (rowError_ && endOfLine_ && !eolSeen) {
    // Resynchronise at the next EOL; a row error right before an EOL needs no search.
    for (;;) {
      int bits = peekBits(13);
      if (bits < 0) {
        atEnd_ = true;
        return false;
      }
      if ((bits >> 1) == kEolCode) {
        skipBits(12);
        if (k_ > 0) {
          nextRow2D_ = peekBits(1) == 0;
          skipBits(1);
        }
        break;
      }
      skipBits(1);
    }
  }
  return true;
}

void CCITTFaxStream::packRow() {
  outLen_ = static_cast<int>((int64_t(columns_) + 7) / 8);
  std::memset(outRow_, 0, outLen_);
  // Run i covers [codingLine_[i - 1], codingLine_[i]); even runs are white (1 bits).
  int start = 0;
  for (int i = 0; i <= runIndex_; ++i) {
    int end = codingLine_[i];
    if (end > columns_) end = columns_;
    if (!(i & 1)) setBits(outRow_, start, end);
    start = end;
  }
  if (blackIs1_)
    for (int i = 0; i < outLen_; ++i) outRow_[i] = static_cast<unsigned char>(~outRow_[i]);
  outPos_ = 0;
}

bool CCITTFaxStream::nextRow() {
  if (atEnd_) return false;
  // No row is made up from data that has ended.
  if (peekBits(1) < 0) {
    atEnd_ = true;
    return false;
  }
  rowError_ = false;
  if (nextRow2D_)
    decodeTwoDimRow();
  else
    decodeOneDimRow();
  if (!finishRow()) return false;
  packRow();
  ++row_;
  return true;
}
