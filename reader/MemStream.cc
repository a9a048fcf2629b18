/*
 * Serves reads from a range of a memory block by moving bufPtr_ towards bufEnd_. Positions are
 * offsets from the start of the block, not from start_, so a sub-stream counts them as its parent
 * does. Range ends are computed in 64 bits, where start plus length cannot wrap.
 */
#include "reader/MemStream.h"

#include <cstring>

MemStream::MemStream(const char* buffer, uint32_t start, uint32_t length, const PdfValue& dict)
    : BaseStream(dict), buf_(buffer), start_(start), length_(length) {
  bufPtr_ = buf_ + start_;
  bufEnd_ = buf_ + start_ + length_;
}

MemStream::~MemStream() {}

void MemStream::setPos(uint32_t pos, int direction) {
  uint64_t end = static_cast<uint64_t>(start_) + length_;
  // A negative direction counts back from the end: with start 100 and length 50, pos 10 gives 140.
  // Results outside 100 to 150 are clamped.
  int64_t off = direction >= 0 ? static_cast<int64_t>(pos) : static_cast<int64_t>(end) - pos;
  if (off < static_cast<int64_t>(start_)) off = start_;
  if (off > static_cast<int64_t>(end)) off = static_cast<int64_t>(end);
  bufPtr_ = buf_ + off;
}

int MemStream::readBlock(unsigned char* buffer, int n) {
  int64_t avail = bufEnd_ - bufPtr_;
  int take = avail < n ? static_cast<int>(avail) : n;
  if (take > 0) {
    std::memcpy(buffer, bufPtr_, take);
    bufPtr_ += take;
  }
  return take > 0 ? take : 0;
}

// The new range is clamped into this stream's range, so that no offset or Length taken from
// a file reaches past the block.
Stream* MemStream::makeSubStream(uint32_t start2, bool limited, uint32_t length2, const PdfValue& dict) {
  uint64_t end = static_cast<uint64_t>(start_) + length_;
  uint64_t s = start2;
  if (s > end) s = end;
  uint64_t len = end - s;
  if (limited && length2 < len) len = length2;
  return new MemStream(buf_, static_cast<uint32_t>(s), static_cast<uint32_t>(len), dict);
}

void MemStream::moveStart(int32_t delta) {
  uint64_t end = static_cast<uint64_t>(start_) + length_;
  // The end stays fixed, so start 100, length 50 and delta 10 give start 110 and length 40.
  // Reading resumes at the new start.
  int64_t s = static_cast<int64_t>(start_) + delta;
  if (s < 0) s = 0;
  if (static_cast<uint64_t>(s) > end) s = static_cast<int64_t>(end);
  start_ = static_cast<uint32_t>(s);
  length_ = static_cast<uint32_t>(end - start_);
  bufPtr_ = buf_ + start_;
}
