// RunLengthStream: the RunLengthDecode filter. A length byte n below 128 copies the next
// n + 1 bytes, one above 128 repeats the next byte 257 - n times, 128 ends the data.
#pragma once
#include "reader/Stream.h"

class RunLengthStream : public FilterStream {
 public:
  explicit RunLengthStream(Stream* source) : FilterStream(source) {}
  ~RunLengthStream() override;

  StreamKindCode streamKind() override { return streamRunLength; }
  void rewind() override;
  int readByte() override { return (ptr_ < end_ || refill()) ? buf_[ptr_++] : -1; }
  int peekByte() override { return (ptr_ < end_ || refill()) ? buf_[ptr_] : -1; }
  int readBlock(unsigned char* buffer, int n) override;
  ByteString* psFilterText(int psLevel, const char* indent) override;
  bool producesBinary(bool) override { return source_->producesBinary(true); }

 private:
  bool refill();

  unsigned char buf_[128];
  int ptr_ = 0;
  int end_ = 0;
  bool eof_ = false;
};
