// CCITTFaxStream: the CCITTFaxDecode filter. Decodes bilevel images coded by ITU-T T.4
// (Group 3, one- and two-dimensional) and T.6 (Group 4) and delivers the rows packed eight
// pixels to a byte, most significant bit first, 1 = white unless BlackIs1. Rows are decoded
// one at a time when the previous row's bytes have all been read.
#pragma once
#include <cstdint>

#include "codecs/CodecInput.h"
#include "reader/Stream.h"

struct FaxCodeEntry;
struct FaxCodeTables;

class CCITTFaxStream : public FilterStream {
 public:
  // Columns is clamped to 1 .. 2147483645; decoding needs Columns <= limits::kMaxCCITTColumns.
  CCITTFaxStream(Stream* source, int k, bool endOfLine, bool encodedByteAlign, int columns, int rows,
                 bool endOfBlock, bool blackIs1);
  ~CCITTFaxStream() override;

  StreamKindCode streamKind() override { return streamCCITTFax; }
  void rewind() override;
  void finish() override;
  int readByte() override {
    if (outPos_ < outLen_ || nextRow()) return outRow_[outPos_++];
    return -1;
  }
  int peekByte() override {
    if (outPos_ < outLen_ || nextRow()) return outRow_[outPos_];
    return -1;
  }
  int readBlock(unsigned char* buffer, int n) override;
  ByteString* psFilterText(int psLevel, const char* indent) override;
  bool producesBinary(bool last) override;

  int columns() const { return columns_; }

 private:
  // Bits of the coded data, most significant first (n at most 16). Past the end of the data
  // missing bits read as zeros; with no bit left at all peekBits gives -1.
  int peekBits(int n) {
    if (bitCount_ < n) fillBits(n);
    return bitCount_ == 0 ? -1 : static_cast<int>(bitBuf_ >> (64 - n));
  }
  void skipBits(int n) {
    if (bitCount_ < n) {
      fillBits(n);
      if (bitCount_ < n) n = bitCount_;
    }
    if (n <= 0) return;
    bitBuf_ <<= n;
    bitCount_ -= n;
  }
  void fillBits(int n);
  // Skips zero bits while the next 12 bits are all zero (T.4 fill).
  void skipZeroFill();
  bool nextIsEol() { return peekBits(12) == 0x001; }

  template <int Width>
  int readRun(const FaxCodeEntry* shortTable, const FaxCodeEntry* table, const char* colour);
  int readWhiteRun();
  int readBlackRun();
  int readMode();
  int rowTooLong(int a1);  // reports; gives the element cut at Columns

  // Decodes the next row into outRow_; false at the end of the image.
  bool nextRow();
  void decodeTwoDimRow();
  void decodeOneDimRow();
  // Row end: byte alignment, EOLs, tag bit, end-of-block code, resynchronisation. False when
  // the row in hand must not be delivered (the data ended while resynchronising).
  bool finishRow();
  void packRow();

  int k_;
  bool endOfLine_;
  bool encodedByteAlign_;
  int columns_;
  int rows_;
  bool endOfBlock_;
  bool blackIs1_;
  const FaxCodeTables* tables_;

  CodecInput in_;
  bool atEnd_ = true;
  bool nextRow2D_ = false;
  // An EOL stood before the first row, so the data carries EOLs.
  bool eolAtStart_ = false;
  int row_ = 0;
  uint64_t bitBuf_ = 0;  // left-aligned: the next bit is bit 63
  int bitCount_ = 0;

  int* codingLine_ = nullptr;  // columns + 1 changing elements
  int* refLine_ = nullptr;     // columns + 4
  int refCount_ = 0;           // entries written in refLine_
  int runIndex_ = 0;
  bool rowError_ = false;

  unsigned char* outRow_ = nullptr;  // (columns + 7) / 8 bytes
  int outLen_ = 0;
  int outPos_ = 0;
  bool buffersFailed_ = false;
};
