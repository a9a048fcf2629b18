// The encoders: pull streams whose bytes are an encoding of their source, used to write
// image and font data as PostScript text. Each deletes its source only when the source is
// itself an encoder, so a chain of encoders over a decoded stream leaves that stream to its
// owner. Every refill works on a small buffer inside the object and pulls exactly as many
// source bytes as one output group needs.
#pragma once
#include "reader/Stream.h"

class EncoderStream : public FilterStream {
 public:
  explicit EncoderStream(Stream* source) : FilterStream(source) {}
  ~EncoderStream() override;
  StreamKindCode streamKind() override { return streamOther; }
  bool isEncodingFilter() override { return true; }
  ByteString* psFilterText(int, const char*) override { return nullptr; }
};

// Passes at most `length` bytes of its source (all of them when length is negative).
class FixedLengthEncoder : public EncoderStream {
 public:
  FixedLengthEncoder(Stream* source, int length) : EncoderStream(source), length_(length) {}
  void rewind() override;
  int readByte() override;
  int peekByte() override;
  bool producesBinary(bool) override { return source_->producesBinary(true); }

 private:
  int length_;
  int count_ = 0;
};

// Base class of the encoders that refill a small output buffer one group at a time.
class GroupEncoder : public EncoderStream {
 public:
  explicit GroupEncoder(Stream* source) : EncoderStream(source) {}
  void rewind() override;
  int readByte() override { return (ptr_ < end_ || fill()) ? out_[ptr_++] : -1; }
  int peekByte() override { return (ptr_ < end_ || fill()) ? out_[ptr_] : -1; }

 protected:
  // Writes the next group into out_ (end_ bytes); false when there is nothing more.
  virtual bool refill() = 0;
  virtual void resetState() {}
  // Writes what follows the last group, once (nothing by default).
  virtual void writeTail() {}
  bool fill() {
    ptr_ = end_ = 0;
    if (!eof_ && refill() && end_ > 0) return true;
    if (tailDone_) return false;
    tailDone_ = true;
    ptr_ = end_ = 0;
    writeTail();
    return end_ > 0;
  }
  bool tailDone_ = false;
  unsigned char out_[132];
  int ptr_ = 0;
  int end_ = 0;
  bool eof_ = false;
};

// Lower-case hexadecimal digits, 64 to a line, ">" after the last one.
class ASCIIHexEncoder : public GroupEncoder {
 public:
  explicit ASCIIHexEncoder(Stream* source) : GroupEncoder(source) {}
  bool producesBinary(bool) override { return false; }

 private:
  bool refill() override;
  void resetState() override { lineLength_ = 0; }
  int lineLength_ = 0;
};

// Base-85 groups ("z" for four zero bytes), 65 characters to a line, "~>" at the end.
class ASCII85Encoder : public GroupEncoder {
 public:
  explicit ASCII85Encoder(Stream* source) : GroupEncoder(source) {}
  bool producesBinary(bool) override { return false; }

 private:
  bool refill() override;
  void resetState() override { lineLength_ = 0; }
  void put(char c);
  int lineLength_ = 0;
};

// RunLengthDecode data, by default without the end-of-data byte (128): whoever reads the
// encoded data adds it when it needs one, or asks for it with endMarker (a PostScript
// RunLengthDecode filter reads the data to that byte).
class RunLengthEncoder : public GroupEncoder {
 public:
  explicit RunLengthEncoder(Stream* source, bool endMarker = false) : GroupEncoder(source), endMarker_(endMarker) {}
  bool producesBinary(bool) override { return true; }

 private:
  bool refill() override;
  void writeTail() override {
    if (endMarker_) out_[end_++] = 128;
  }
  bool endMarker_;
  void resetState() override { carried_ = 0; }
  // Source bytes already read that start the next group.
  unsigned char carry_[2];
  int carried_ = 0;
};
