#include "reader/FileStream.h"

#include <cstring>

FileStream::FileStream(FILE* file, uint32_t start, bool limited, uint32_t length, const PdfValue& dict)
    : BaseStream(dict), file_(file), start_(start), limited_(limited), length_(length) {
  bufPtr_ = bufEnd_ = buf_;
  bufPos_ = start;
}

FileStream::~FileStream() {
  if (saved_) {
    std::fseek(file_, savedPos_, SEEK_SET);
    saved_ = false;
  }
}

bool FileStream::refill() {
  bufPos_ += static_cast<uint32_t>(bufPtr_ - buf_);
  bufPtr_ = bufEnd_ = buf_;
  uint64_t end = static_cast<uint64_t>(start_) + length_;
  if (limited_ && bufPos_ >= end) return false;
  size_t n = kBufferSize;
  if (limited_ && end - bufPos_ < static_cast<uint64_t>(kBufferSize)) n = static_cast<size_t>(end - bufPos_);
  size_t got = std::fread(buf_, 1, n, file_);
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
  savedPos_ = std::ftell(file_);
  saved_ = true;
  std::fseek(file_, static_cast<long>(start_), SEEK_SET);
  bufPtr_ = bufEnd_ = buf_;
  bufPos_ = start_;
}

void FileStream::finish() {
  if (saved_) {
    std::fseek(file_, savedPos_, SEEK_SET);
    saved_ = false;
  }
}

void FileStream::setPos(uint32_t pos, int direction) {
  if (direction >= 0) {
    std::fseek(file_, static_cast<long>(pos), SEEK_SET);
    bufPos_ = pos;
  } else {
    std::fseek(file_, 0, SEEK_END);
    long size = std::ftell(file_);
    if (size < 0) size = 0;
    if (static_cast<uint64_t>(pos) > static_cast<uint64_t>(size)) pos = static_cast<uint32_t>(size);
    std::fseek(file_, size - static_cast<long>(pos), SEEK_SET);
    bufPos_ = static_cast<uint32_t>(std::ftell(file_));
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
