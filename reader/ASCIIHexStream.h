// ASCIIHexStream: the ASCIIHexDecode filter. Pairs of hexadecimal digits, white space
// ignored, ">" ends the data; a bad digit is reported and counts as 0.
#pragma once
#include "reader/Stream.h"

class ASCIIHexStream : public FilterStream {
 public:
  explicit ASCIIHexStream(Stream* source) : FilterStream(source) {}
  ~ASCIIHexStream() override;

  StreamKindCode streamKind() override { return streamASCIIHex; }
  void rewind() override;
  int readByte() override {
    int c = peekByte();
    pending_ = -1;
    return c;
  }
  int peekByte() override;
  ByteString* psFilterText(int psLevel, const char* indent) override;
  bool producesBinary(bool) override { return source_->producesBinary(false); }

 private:
  int pending_ = -1;
  bool eof_ = false;
};
