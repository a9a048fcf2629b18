// MemStream: a byte range of a memory block, read in place. The block belongs to the caller
// and must stay alive and unchanged while the stream exists.
#pragma once
#include "reader/Stream.h"

class MemStream : public BaseStream {
 public:
  // The dictionary value is taken over (moved).
  MemStream(const char* buffer, uint32_t start, uint32_t length, const PdfValue& dict);
  ~MemStream() override;

  StreamKindCode streamKind() override { return streamOther; }
  void rewind() override { bufPtr_ = buf_ + start_; }
  int readByte() override { return bufPtr_ < bufEnd_ ? (*bufPtr_++ & 0xff) : -1; }
  int peekByte() override { return bufPtr_ < bufEnd_ ? (*bufPtr_ & 0xff) : -1; }
  int32_t tellPos() override { return static_cast<int32_t>(bufPtr_ - buf_); }
  void setPos(uint32_t pos, int direction) override;
  int readBlock(unsigned char* buffer, int n) override;

  Stream* makeSubStream(uint32_t start, bool limited, uint32_t length, const PdfValue& dict) override;
  uint32_t getStart() override { return start_; }
  void moveStart(int32_t delta) override;

  uint32_t length() const { return length_; }
  const char* buffer() const { return buf_; }

 private:
  const char* buf_;
  uint32_t start_;
  uint32_t length_;
  const char* bufEnd_;
  const char* bufPtr_;
};
