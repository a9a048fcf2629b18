// JBIG2MMRReader: the MMR (ITU-T T.6) code reader of the JBIG2 decoder, and the generic
// MMR bitmap procedure (T.88 6.2.6) that runs on it.
//
// The reader takes at most its limit of bytes from the source; bits past the limit or the
// end of the source read as 1 without touching the source. It reports how many bytes it
// consumed, so that the caller can put the source exactly after the MMR data.
#pragma once
#include <cstdint>

#include "codecs/FaxCodes.h"

class JBIG2Bitmap;
class JBIG2MemoryBudget;
class Stream;

class JBIG2MMRReader {
 public:
  // Mode codes of the two-dimensional code reader.
  enum Mode {
    pass = faxPass, horizontal = faxHorizontal, v0 = faxV0, vr1 = faxVR1, vl1 = faxVL1,
    vr2 = faxVR2, vl2 = faxVL2, vr3 = faxVR3, vl3 = faxVL3
  };

  JBIG2MMRReader() = default;
  void attachStream(Stream* source, int64_t limit);
  // Byte alignment: drops the bits of a partly read byte, never whole buffered bytes.
  void reset();
  // The next mode code, or -1 when none matches (one bit is then dropped).
  int get2DCode();
  // The next white or black run code (0 to 2560), or -1 when none matches (one bit is
  // then dropped).
  int getWhiteCode();
  int getBlackCode();
  // The next 24 bits, not consumed.
  uint32_t peek24();
  void consume(int bits);
  // Bytes taken from the source and consumed since the attachment (a partly read byte
  // counts as consumed).
  int64_t consumedBytes() const;
  // Consumes bytes until consumedBytes() reaches length (never backwards).
  void skipTo(int64_t length);

  // The generic MMR procedure: decodes the rows of bm (all 0 on entry). With a data length
  // of 0 or more the reader then skips to it; with a negative one the data must end with
  // the end-of-block code, which is consumed. False when the line buffers cannot be had.
  bool decodeBitmap(JBIG2Bitmap* bm, int64_t dataLength, JBIG2MemoryBudget* budget);

 private:
  void fill(int bits);
  // The code of a look-up table indexed by the next `bits` bits, or -1 (one bit dropped).
  int lookup(const FaxCodeEntry* table, int bits);

  Stream* source_ = nullptr;
  int64_t limit_ = 0;
  int64_t taken_ = 0;    // real bytes taken from the source
  int64_t entered_ = 0;  // bytes entered into the buffer, fills included
  uint64_t buf_ = 0;     // buffered bits, right-aligned
  int bits_ = 0;
  bool sourceEnded_ = false;
};
