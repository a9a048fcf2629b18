// LZWStream: the LZWDecode filter (codes of 9 to 12 bits, most significant bit first, with
// the EarlyChange parameter), optionally followed by a PNG or TIFF predictor. The code
// table and the sequence buffer live inside the filter, so decoding allocates nothing.
#pragma once
#include <cstdint>

#include "reader/PredictorDecoder.h"
#include "reader/Stream.h"

class LZWStream : public FilterStream, private PredictorSource {
 public:
  LZWStream(Stream* source, int predictor, int columns, int colors, int bitsPerComponent, int earlyChange);
  ~LZWStream() override;

  StreamKindCode streamKind() override { return streamLZW; }
  void rewind() override;
  int readByte() override {
    if (predictor_) return predictor_->readByte();
    return getRawChar();
  }
  int peekByte() override {
    if (predictor_) return predictor_->peekByte();
    if (eof_) return -1;
    if (seqIndex_ >= seqLength_ && !processNextCode()) return -1;
    return seqBuf_[seqIndex_];
  }
  int getRawChar() override {
    if (eof_) return -1;
    if (seqIndex_ >= seqLength_ && !processNextCode()) return -1;
    return seqBuf_[seqIndex_++];
  }
  int readBlock(unsigned char* buffer, int n) override;
  ByteString* psFilterText(int psLevel, const char* indent) override;
  bool producesBinary(bool) override { return source_->producesBinary(true); }

 private:
  int readRawBytes(unsigned char* buffer, int n) override;
  bool processNextCode();
  void clearTable();
  int getCode();

  struct Entry {
    int length;
    int head;
    unsigned char tail;
  };
  static constexpr int kTableSize = 4097;

  PredictorDecoder* predictor_ = nullptr;
  int earlyChange_;
  bool eof_ = false;
  uint32_t inputBuf_ = 0;
  int inputBits_ = 0;
  Entry table_[kTableSize];
  int nextCode_ = 258;
  int nextBits_ = 9;
  int prevCode_ = 0;
  int newChar_ = 0;
  unsigned char seqBuf_[kTableSize];
  int seqLength_ = 0;
  int seqIndex_ = 0;
  bool first_ = true;
};
