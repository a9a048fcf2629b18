#include "reader/FileStream.h"

#include <cstring>

#include "platform/Files.h"

// The file is read at positions of its own (plat::readFileAt), so streams over one file
// never disturb each other and no position is saved or restored.
FileStream::FileStream(FILE* file, uint32_t start, bool limited, uint32_t length, const PdfValue& dict)
    : BaseStream(dict), file_(file), start_(start), limited_(limited), length_(length) {
  bufPtr_ = bufEnd_ = buf_;
  bufPos_ = start;
}

FileStream::~FileStream() {}

bool FileStream::refill() {
  bufPos_ += static_cast<uint32_t>(bufPtr_ - buf_);
  bufPtr_ = bufEnd_ = buf_;
  uint64_t end = static_cast<uint64_t>(start_) + length_;
  if (limited_ && bufPos_ >= end) return false;
  size_t n = kBufferSize;
  if (limited_ && end - bufPos_ < static_cast<uint64_t>(kBufferSize)) n = static_cast<size_t>(end - bufPos_);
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
  bufPtr_ = bufEnd_ = buf_;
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
  bufPtr_ = bufEnd_ = buf_;
}

Stream* FileStream::makeSubStream(uint32_t start, bool limited, uint32_t length, const PdfValue& dict) {
  return new FileStream(file_, start, limited, length, dict);
}

void FileStream::moveStart(int32_t delta) {
  start_ = static_cast<uint32_t>(static_cast<int64_t>(start_) + delta);
  bufPtr_ = bufEnd_ = buf_;
  bufPos_ = start_;
}
