// CodecInput: the byte source of a decoding codec. It reads its source stream in blocks,
// so that the hot loops of the fax and JPEG decoders take bytes from a local buffer instead
// of making one virtual call per byte.
//
// Inline image data (a chain whose base is an EmbedStream) is read one byte at a time: there
// the source continues into the page content after the image, and reading ahead would swallow
// the operators that follow it.
#pragma once
#include <cstdint>

class Stream;

class CodecInput {
 public:
  CodecInput() = default;
  CodecInput(const CodecInput&) = delete;
  CodecInput& operator=(const CodecInput&) = delete;

  // Starts reading from the source's current position (call after rewinding the source).
  void reset(Stream* source);

  // Next byte 0..255, or -1 at the end.
  int get() {
    if (pos_ < end_) return buf_[pos_++];
    return refill() ? buf_[pos_++] : -1;
  }
  int peek() {
    if (pos_ < end_) return buf_[pos_];
    return refill() ? buf_[pos_] : -1;
  }
  // Gives back the byte that the last get() returned (valid once, right after a get()).
  void unget() {
    if (pos_ > 0) --pos_;
  }
  // The bytes at hand, readable without a refill, and taking n of them (n <= available()).
  const unsigned char* window() const { return buf_ + pos_; }
  int available() const { return end_ - pos_; }
  void advance(int n) { pos_ += n; }
  // Skips up to n bytes; returns false when the data ended first.
  bool skip(int64_t n);
  // Byte position of the next byte in the source's terms, for error messages.
  int64_t position() const;
  // Whether bytes are read ahead from the source anyway (so taking more than needed now
  // costs nothing): false over inline image data.
  bool readsAhead() const { return blockReads_; }

 private:
  static constexpr int kBlockSize = 4096;
  bool refill();

  Stream* source_ = nullptr;
  bool blockReads_ = false;
  // buf_[0] keeps the byte before the current block so that unget() works across a refill.
  unsigned char buf_[kBlockSize + 1];
  int pos_ = 0;
  int end_ = 0;
};
