// FileStream: a byte range of the document's open file, read through a 2 KB buffer; a
// stream read on past its first few blocks (a font program, a long content stream) moves
// to a 64 KB buffer, so that it costs a read call per 64 KB rather than per 2 KB. Every
// FileStream of a document shares the one FILE, but reads it at positions of its own
// (plat::readFileAt), so passes over different streams nest and interleave freely.
#pragma once
#include <cstdio>
#include <memory>

#include "reader/Stream.h"

class FileStream : public BaseStream {
 public:
  FileStream(FILE* file, uint32_t start, bool limited, uint32_t length, const PdfValue& dict);
  ~FileStream() override;

  StreamKindCode streamKind() override { return streamFile; }
  void rewind() override;
  void finish() override;
  int readByte() override { return (bufPtr_ < bufEnd_ || refill()) ? (*bufPtr_++ & 0xff) : -1; }
  int peekByte() override { return (bufPtr_ < bufEnd_ || refill()) ? (*bufPtr_ & 0xff) : -1; }
  int32_t tellPos() override { return static_cast<int32_t>(bufPos_ + static_cast<uint32_t>(bufPtr_ - buf_)); }
  void setPos(uint32_t pos, int direction) override;
  int readBlock(unsigned char* buffer, int n) override;

  Stream* makeSubStream(uint32_t start, bool limited, uint32_t length, const PdfValue& dict) override;
  uint32_t getStart() override { return start_; }
  void moveStart(int32_t delta) override;

 private:
  static constexpr int kBufferSize = 2048;
  static constexpr int kLargeBufferSize = 65536;
  // Refills in a row that follow on from the last block before the large buffer is taken.
  static constexpr int kRefillsBeforeLarge = 3;
  bool refill();
  // Back to the start of the buffer after a jump (the next refill is not a follow-on).
  void resetBuffer() {
    bufPtr_ = bufEnd_ = buf_;
    followOns_ = 0;
  }

  FILE* file_;
  uint32_t start_;
  bool limited_;
  uint32_t length_;
  char small_[kBufferSize];
  std::unique_ptr<char[]> large_;
  char* buf_;
  int capacity_;
  int followOns_ = 0;
  char* bufPtr_;
  char* bufEnd_;
  uint32_t bufPos_;
};
