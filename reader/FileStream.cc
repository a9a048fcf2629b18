#include "reader/FileStream.h"

#include <cstring>

#include "platform/Files.h"

// The file is read at positions of its own (plat::readFileAt), so streams over one file
// never disturb each other and no position is saved or restored.
FileStream::FileStream(FILE* file, uint32_t start, bool limited, uint32_t length, const PdfValue& dict)
    : BaseStream(dict), file_(file), start_(start), limited_(limited), length_(length), buf_(small_),
      capacity_(kBufferSize) {
  bufPtr_ = bufEnd_ = buf_;
  bufPos_ = start;
}

FileStream::~FileStream() {}

bool FileStream::refill() {
  // A refill that follows on from a block read to its end.
  if (bufEnd_ > buf_ && bufPtr_ == bufEnd_) {
    if (++followOns_ >= kRefillsBeforeLarge && !large_) {
      large_.reset(new char[kLargeBufferSize]);
      // The block read so far is not needed again: the position moves past it below.
      bufPos_ += static_cast<uint32_t>(bufPtr_ - buf_);
      buf_ = large_.get();
      capacity_ = kLargeBufferSize;
      bufPtr_ = bufEnd_ = buf_;
    }
  }
  bufPos_ += static_cast<uint32_t>(bufPtr_ - buf_);
  bufPtr_ = bufEnd_ = buf_;
  uint64_t end = static_cast<uint64_t>(start_) + length_;
  if (limited_ && bufPos_ >= end) return false;
  size_t n = static_cast<size_t>(capacity_);
  if (limited_ && end - bufPos_ < n) n = static_cast<size_t>(end - bufPos_);
  int64_t got = plat::readFileAt(file_, buf_, static_cast<int64_t>(n), bufPos_);
  if (got < 0) got = 0;
  bufEnd_ = buf_ + got;
  return got > 0;
}

int FileStream::readBlock(unsigned char* buffer, int n) {
  int done = 0;
  while (done < n) {
    if (bufPtr_ >= bufEnd_ && !refill()) break;
    int avail = static_cast<int>(bufEnd_ - bufPtr_);
    int take = avail < n - done ? avail : n - done;
    std::memcpy(buffer + done, bufPtr_, take);
    bufPtr_ += take;
    done += take;
  }
  return done;
}

void FileStream::rewind() {
  resetBuffer();
  bufPos_ = start_;
}

void FileStream::finish() {}

void FileStream::setPos(uint32_t pos, int direction) {
  if (direction >= 0) {
    bufPos_ = pos;
  } else {
    // The file's size, leaving its own position where it was.
    const long here = std::ftell(file_);
    long size = 0;
    if (std::fseek(file_, 0, SEEK_END) == 0) size = std::ftell(file_);
    if (here >= 0) std::fseek(file_, here, SEEK_SET);
    if (size < 0) size = 0;
    if (static_cast<uint64_t>(pos) > static_cast<uint64_t>(size)) pos = static_cast<uint32_t>(size);
    bufPos_ = static_cast<uint32_t>(size - static_cast<long>(pos));
  }
  resetBuffer();
}

Stream* FileStream::makeSubStream(uint32_t start, bool limited, uint32_t length, const PdfValue& dict) {
  return new FileStream(file_, start, limited, length, dict);
}

void FileStream::moveStart(int32_t delta) {
  start_ = static_cast<uint32_t>(static_cast<int64_t>(start_) + delta);
  resetBuffer();
  bufPos_ = start_;
}
