/*
 * Expands run-length data one run at a time into buf_. Reads take bytes from ptr_ up to end_ and
 * call refill when the two meet; eof_ then stops further reading until rewind.
 */
#include "reader/RunLengthStream.h"

#include <cstring>

#include "reader/FilterText.h"

RunLengthStream::~RunLengthStream() { delete source_; }

void RunLengthStream::rewind() {
  source_->rewind();
  ptr_ = end_ = 0;
  eof_ = false;
}

bool RunLengthStream::refill() {
  if (eof_) return false;
  int c = source_->readByte();
  if (c == 0x80 || c < 0) {
    eof_ = true;
    return false;
  }
  // Either kind of run has at most 128 bytes, the size of buf_.
  int n;
  if (c < 0x80) {
    // A literal run cut short by the end of the data delivers what is there.
    n = source_->readBlock(buf_, c + 1);
  } else {
    // A length byte of 254 gives 3 copies.
    n = 257 - c;
    int b = source_->readByte();
    // Zero length keeps the failed read's -1 out of the buffer.
    if (b < 0) n = 0;
    std::memset(buf_, b, n);
  }
  ptr_ = 0;
  end_ = n;
  if (n == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

int RunLengthStream::readBlock(unsigned char* buffer, int n) {
  int done = 0;
  while (done < n) {
    if (ptr_ >= end_ && !refill()) break;
    int take = end_ - ptr_;
    if (take > n - done) take = n - done;
    std::memcpy(buffer + done, buf_ + ptr_, take);
    ptr_ += take;
    done += take;
  }
  return done;
}

ByteString* RunLengthStream::psFilterText(int psLevel, const char* indent) {
  return appendFilterText(source_, psLevel, indent, 2, "/RunLengthDecode filter\n");
}
