// CCITT fax decoding (ITU-T T.4 one- and two-dimensional, T.6). A row is held as its
// changing elements: codingLine_[i] is the column at which run i ends, runs with an even
// index are white, the last element equals the column count.
#include "codecs/CCITTFaxStream.h"

#include <cstring>

#include "codecs/FaxCodes.h"
#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/FilterText.h"

namespace {

constexpr int kMaxClampedColumns = 2147483645;
constexpr int kEolCode = 0x001;  // 000000000001

// Two-dimensional modes, in the order of T.4 Table 4.
enum Mode {
  modePass = faxPass, modeHorizontal = faxHorizontal, modeV0 = faxV0, modeVR1 = faxVR1, modeVL1 = faxVL1,
  modeVR2 = faxVR2, modeVL2 = faxVL2, modeVR3 = faxVR3, modeVL3 = faxVL3, modeEnd
};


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
      blackIs1_(blackIs1),
      tables_(&faxCodeTables()) {}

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
    refLine_ = static_cast<int*>(tryMemAlloc((int64_t(columns_) + 4) * sizeof(int)));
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
  if (in_.readsAhead()) {
    n = 57;
    // As many whole bytes as fit, eight at a time from the block in hand.
    if (bitCount_ < n && in_.available() >= 8) {
      const unsigned char* p = in_.window();
      uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
      const int take = (64 - bitCount_) >> 3;
      bitBuf_ |= (v >> (64 - 8 * take)) << (64 - 8 * take - bitCount_);
      bitCount_ += 8 * take;
      in_.advance(take);
      return;
    }
  }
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
// repeat without end in hostile data, so the sum stops growing past the row, and the row
// decoders cut the element at Columns.
template <int Width>
inline int CCITTFaxStream::readRun(const FaxCodeEntry* shortTable, const FaxCodeEntry* table, const char* colour) {
  // The bit buffer in locals (peekBits and skipBits over them), stored back on the way out
  // and around a refill.
  uint64_t buf = bitBuf_;
  int count = bitCount_;
  int sum = 0;
  for (;;) {
    if (count < Width) {
      bitBuf_ = buf;
      bitCount_ = count;
      fillBits(Width);
      buf = bitBuf_;
      count = bitCount_;
      if (count == 0) return sum + 1;
    }
    const int bits = static_cast<int>(buf >> (64 - Width));
    FaxCodeEntry e = shortTable[bits >> (Width - kFaxShortBits)];
    if (e.length == 0) e = table[bits];
    if (e.length <= 0) {
      bitBuf_ = buf;
      bitCount_ = count;
      reportError(in_.position(), "Bad %s code (%04x) in CCITTFax stream", colour, bits);
      skipBits(1);
      return sum + 1;
    }
    // Fewer bits than the code only where the data ended (the missing ones read as zeros).
    const int used = e.length < count ? e.length : count;
    buf <<= used;
    count -= used;
    if (e.value != kFaxEolRun) {
      if (sum <= columns_) sum += e.value;
      if (e.value >= 64) continue;
    }
    bitBuf_ = buf;
    bitCount_ = count;
    return sum;
  }
}

inline int CCITTFaxStream::readWhiteRun() { return readRun<kFaxWhiteBits>(tables_->whiteShort, tables_->white, "white"); }
inline int CCITTFaxStream::readBlackRun() { return readRun<kFaxBlackBits>(tables_->blackShort, tables_->black, "black"); }

inline int CCITTFaxStream::readMode() {
  int bits = peekBits(7);
  if (bits >= 0) {
    FaxCodeEntry e = tables_->mode[bits];
    if (e.length > 0) {
      skipBits(e.length);
      return e.value;
    }
  }
  reportError(in_.position(), "Bad two dim code (%04x) in CCITTFax stream", static_cast<unsigned>(bits));
  return modeEnd;
}

int CCITTFaxStream::rowTooLong(int a1) {
  reportError(in_.position(), "CCITTFax row is wrong length (%d)", a1);
  rowError_ = true;
  return columns_;
}

// ---------------------------------------------------------------------------------------
// Rows

void CCITTFaxStream::decodeTwoDimRow() {
  // The line, its index and b1 are kept in locals. An element at or before the last one
  // adds nothing (to the right) or takes the row back to it (to the left, VL modes); one past
  // Columns is reported and cut there.
  int* ref = refLine_;
  int* line = codingLine_;
  const int columns = columns_;
  // The previous row becomes the reference line, closed by guard entries: two that count,
  // and two more so that every position b1 + 1 can reach reads Columns as refAt gives it.
  int n = 0;
  for (int i = 0; i <= runIndex_; ++i)
    if (line[i] < columns) ref[n++] = line[i];
  ref[n] = ref[n + 1] = ref[n + 2] = ref[n + 3] = columns;
  const int refCount = refCount_ = n + 2;

  line[0] = 0;
  int index = 0, b1 = 0, colour = 0;
  auto add = [&](int a1, int c) {
    if (a1 <= line[index]) return;
    if (a1 > columns) a1 = rowTooLong(a1);
    if ((index ^ c) & 1) ++index;
    line[index] = a1;
  };
  // b1 moves past the guards only on coded data that makes no sense; every position there
  // reads as Columns, so it is held at the end of the written entries.
  auto advance = [&]() {
    while (ref[b1] <= line[index] && ref[b1] < columns) b1 += 2;
    if (b1 > refCount) b1 = refCount;
  };
  while (line[index] < columns) {
    int mode = readMode();
    switch (mode) {
      case modePass:
        add(ref[b1 + 1], colour);
        if (ref[b1 + 1] < columns) b1 += 2;
        break;
      case modeHorizontal: {
        int first = colour ? readBlackRun() : readWhiteRun();
        int second = colour ? readWhiteRun() : readBlackRun();
        add(line[index] + first, colour);
        if (line[index] < columns) add(line[index] + second, colour ^ 1);
        advance();
        break;
      }
      case modeV0:
      case modeVR1:
      case modeVR2:
      case modeVR3: {
        int d = mode == modeV0 ? 0 : mode == modeVR1 ? 1 : mode == modeVR2 ? 2 : 3;
        add(ref[b1] + d, colour);
        colour ^= 1;
        if (line[index] < columns) {
          ++b1;
          advance();
        }
        break;
      }
      case modeVL1:
      case modeVL2:
      case modeVL3: {
        int d = mode == modeVL1 ? 1 : mode == modeVL2 ? 2 : 3;
        int a1 = ref[b1] - d;
        if (a1 > line[index]) {
          add(a1, colour);
        } else if (a1 < line[index]) {
          if (a1 < 0) {
            reportError(in_.position(), "Invalid CCITTFax code");
            a1 = 0;
            rowError_ = true;
          }
          while (index > 0 && a1 <= line[index - 1]) --index;
          line[index] = a1;
        }
        colour ^= 1;
        if (line[index] < columns) {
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
        add(columns, 0);
        if (endOfLine_ && peekBits(1) >= 0)
          rowError_ = true;
        else
          atEnd_ = true;
        break;
    }
  }
  runIndex_ = index;
}

void CCITTFaxStream::decodeOneDimRow() {
  // Elements as in decodeTwoDimRow (only to the right).
  int* line = codingLine_;
  const int columns = columns_;
  line[0] = 0;
  int index = 0, colour = 0;
  while (line[index] < columns) {
    const int run = colour ? readBlackRun() : readWhiteRun();
    int a1 = line[index] + run;
    if (a1 > line[index]) {
      if (a1 > columns) a1 = rowTooLong(a1);
      if ((index ^ colour) & 1) ++index;
      line[index] = a1;
    }
    colour ^= 1;
  }
  runIndex_ = index;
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
  // Run i covers [codingLine_[i - 1], codingLine_[i]); even runs are white. The runs of the
  // colour given 1 bits are set: white ones, or black ones with BlackIs1, whose padding
  // bits after the last column are 1 (the complement of a row with white runs set).
  const int ones = blackIs1_ ? 1 : 0;
  const int columns = columns_;
  int start = 0;
  for (int i = 0; i <= runIndex_; ++i) {
    int end = codingLine_[i];
    if (end > columns) end = columns;
    if ((i & 1) == ones) setFaxBitRun(outRow_, start, end);
    start = end;
  }
  if (blackIs1_ && (columns & 7)) outRow_[outLen_ - 1] |= static_cast<unsigned char>(0xff >> (columns & 7));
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
