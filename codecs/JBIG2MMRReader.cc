/*
 * Decodes MMR fax data, in which each row is coded against the one above, into a JBIG2 bitmap.
 * Bytes pass from the stream through a 64-bit buffer, from which table lookups take mode and run
 * codes; decodeBitmap() turns these into the columns where the colour changes and paints the black
 * runs. attachStream() must come first, as it sets the byte limit and clears the counters. Past
 * the data the buffer is fed 0xFF bytes, so decoding can run on without an end check at every
 * code.
 */
#include "codecs/JBIG2MMRReader.h"

#include "codecs/FaxCodes.h"
#include "codecs/JBIG2Bitmap.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "reader/Stream.h"

namespace {

const FaxCodeEntry* whiteTable() { return faxCodeTables().white; }
const FaxCodeEntry* blackTable() { return faxCodeTables().black; }
const FaxCodeEntry* modeTable() { return faxCodeTables().mode; }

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

// bits_ counts the unread low bits of buf_. Stopping above 56 leaves room for a whole byte.
// entered_ counts padding as well, taken_ only bytes from the stream.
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

// Bytes enter whole, so bits_ & 7 is the rest of a partly used byte: 13 bits become 8.
void JBIG2MMRReader::reset() { bits_ -= bits_ & 7; }

uint32_t JBIG2MMRReader::peek24() {
  fill(24);
  return static_cast<uint32_t>(buf_ >> (bits_ - 24)) & 0xFFFFFF;
}

void JBIG2MMRReader::consume(int bits) {
  fill(bits);
  bits_ -= bits;
}

// With 4 bytes entered and 13 bits unread, 3 are consumed: a partly used byte counts. The cap at
// taken_ leaves padding out.
int64_t JBIG2MMRReader::consumedBytes() const {
  int64_t consumed = entered_ - bits_ / 8;
  return consumed < taken_ ? consumed : taken_;
}

// length counts from attachStream(), not from the current position.
void JBIG2MMRReader::skipTo(int64_t length) {
  reset();
  while (entered_ - bits_ / 8 < length && taken_ < limit_ && !sourceEnded_) {
    if (bits_ >= 8)
      bits_ -= 8;
    else
      fill(8);
  }
}

// EOL is not a code inside MMR rows: it reads as no code, like any other bad code.
int JBIG2MMRReader::lookup(const FaxCodeEntry* table, int bits) {
  // Indexes the table with the next bits but takes only the length of the code found.
  fill(bits);
  const FaxCodeEntry& l = table[(buf_ >> (bits_ - bits)) & ((1u << bits) - 1)];
  if (l.length == 0 || l.value < 0) {
    // Dropping one bit makes sure that a bad code still moves the reader forward.
    bits_ -= 1;
    return -1;
  }
  bits_ -= l.length;
  return l.value;
}

int JBIG2MMRReader::get2DCode() { return lookup(modeTable(), kFaxModeBits); }
int JBIG2MMRReader::getWhiteCode() { return lookup(whiteTable(), kFaxWhiteBits); }
int JBIG2MMRReader::getBlackCode() { return lookup(blackTable(), kFaxBlackBits); }

// Returns false only when budget or memory runs out; bad codes are reported and decoded past.
bool JBIG2MMRReader::decodeBitmap(JBIG2Bitmap* bm, int64_t dataLength, JBIG2MemoryBudget* budget) {
  const int w = bm->width();
  const int h = bm->height();
  if (w <= 0 || h <= 0 || !bm->hasData()) return true;
  // Reference and coding lines of changing elements: at most w + 1 elements are kept,
  // followed by the terminators.
  const int64_t lineLen = static_cast<int64_t>(w) + 4;
  // One block holds both lines, so freeing ref frees coding too.
  const int64_t bytes = 2 * lineLen * static_cast<int64_t>(sizeof(int));
  if (!budget->charge(bytes)) return false;
  int* ref = static_cast<int*>(tryMemAlloc(bytes));
  if (!ref) {
    budget->credit(bytes);
    return false;
  }
  int* coding = ref + lineLen;
  // The row above the first counts as all white: its first change lies at the width.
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
  // Pass codes and empty horizontal pairs can leave a0 in place, so the codes per row need a bound
  // of their own.
  const int64_t maxCodes = 2 * static_cast<int64_t>(w) + 8;
  for (int y = 0; y < h; ++y) {
    int n = 0;
    while (coding[n] < w) {
      ref[n] = coding[n];
      ++n;
    }
    // Two terminators, because the pass mode also reads ref[b + 1].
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
    // Steps of two keep b on changes of the same colour direction.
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
            // Only a0 moves and no element is stored, so the current colour runs on.
            if (next > a0) a0 = next > w ? w : next;
            b += 2;
            if (b > refLast) b = refLast;
          }
          break;
        case horizontal: {
          int r1, r2;
          // An even count of stored elements means that the current run is white.
          if ((c & 1) == 0) {
            r1 = readRun(true);
            r2 = readRun(false);
          } else {
            r1 = readRun(false);
            r2 = readRun(true);
          }
          if (r1 != 0 || r2 != 0) {
            put(static_cast<int64_t>(a0) + r1);
            // a0 has moved by now: from 10, runs of 5 and 3 store 15 and 18.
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
            // Moving right of ref[b] may have passed further reference changes.
            skipRef();
          }
          break;
        }
        default: {  // vl1 to vl3
          int k = mode == vl1 ? 1 : mode == vl2 ? 2 : 3;
          put(static_cast<int64_t>(ref[b]) - k);
          // A step left can bring the previous change back into play. With changes 10 and 12, vl3
          // stores 7 and b becomes 1; another vl3 stores 9, and b returns to 0, as 10 lies right
          // of 9.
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
    // The painting loop steps by two, so it needs the width at both c and c + 1 to stop.
    coding[c + 1] = w;
    uint8_t* row = bm->row(y);
    // Even elements start black runs and odd ones end them; white pixels are not written.
    for (int i = 0; coding[i] < w; i += 2) setFaxBitRun(row, coding[i], coding[i + 1]);
  }
  memFree(ref);
  budget->credit(bytes);
  // With no length given, the end is found by its 24-bit mark, which is taken only if present.
  if (dataLength >= 0) {
    skipTo(dataLength);
  } else if (peek24() == 0x001001) {
    consume(24);
  } else {
    reportError(-1, "Missing EOFB in JBIG2 MMR bitmap data");
  }
  return true;
}
