#include "codecs/CodecInput.h"

#include "reader/EmbedStream.h"
#include "reader/Stream.h"

void CodecInput::reset(Stream* source) {
  source_ = source;
  BaseStream* root = source ? source->rootStream() : nullptr;
  blockReads_ = root && !dynamic_cast<EmbedStream*>(root);
  pos_ = end_ = 0;
}

bool CodecInput::refill() {
  if (!source_) return false;
  // Keep the last byte delivered in front of the new block (for unget).
  int keep = 0;
  if (end_ > 0) {
    buf_[0] = buf_[end_ - 1];
    keep = 1;
  }
  int n;
  if (blockReads_) {
    n = source_->readBlock(buf_ + keep, kBlockSize);
  } else {
    int c = source_->readByte();
    n = 0;
    if (c >= 0) {
      buf_[keep] = static_cast<unsigned char>(c);
      n = 1;
    }
  }
  if (n <= 0) {
    // Nothing more: leave the kept byte in place so that unget() still works.
    if (keep) pos_ = end_ = 1;
    return false;
  }
  pos_ = keep;
  end_ = keep + n;
  return true;
}

bool CodecInput::skip(int64_t n) {
  while (n > 0) {
    int64_t avail = end_ - pos_;
    if (avail <= 0) {
      if (!refill()) return false;
      continue;
    }
    int64_t take = avail < n ? avail : n;
    pos_ += static_cast<int>(take);
    n -= take;
  }
  return true;
}

int64_t CodecInput::position() const {
  if (!source_) return -1;
  int64_t p = static_cast<int64_t>(source_->tellPos()) - (end_ - pos_);
  return p < 0 ? 0 : p;
}
