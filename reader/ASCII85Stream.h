// ASCII85Stream: the ASCII85Decode filter. Groups of five characters "!".."u" make four
// bytes, "z" four zero bytes, "~" ends the data; a short last group gives one byte less
// than its characters.
#pragma once
#include "reader/Stream.h"

class ASCII85Stream : public FilterStream {
 public:
  explicit ASCII85Stream(Stream* source) : FilterStream(source) {}
  ~ASCII85Stream() override;

  StreamKindCode streamKind() override { return streamASCII85; }
  void rewind() override;
  int readByte() override {
    int c = peekByte();
    if (c >= 0) ++index_;
    return c;
  }
  int peekByte() override { return index_ < groupSize_ ? bytes_[index_] : decodeGroup(); }
  ByteString* psFilterText(int psLevel, const char* indent) override;
  bool producesBinary(bool) override { return source_->producesBinary(false); }

 private:
  int decodeGroup();

  unsigned char bytes_[4] = {0, 0, 0, 0};
  int index_ = 0;
  int groupSize_ = 0;
  bool eof_ = false;
};
