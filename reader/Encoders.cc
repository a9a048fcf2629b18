/*
 * Encodes a source piece by piece as a reader asks for bytes. In the group encoders a read that
 * finds out_ used up goes through fill() to refill(), which writes one group and moves end_. A
 * refill() may set eof_ and still deliver its last group. rewind() restarts the source and clears
 * the buffer and, through resetState(), the line or carry state.
 */
#include "reader/Encoders.h"

EncoderStream::~EncoderStream() {
  if (source_->isEncodingFilter()) delete source_;
}

void FixedLengthEncoder::rewind() {
  source_->rewind();
  count_ = 0;
}

int FixedLengthEncoder::readByte() {
  if (length_ >= 0 && count_ >= length_) return -1;
  ++count_;
  return source_->readByte();
}

int FixedLengthEncoder::peekByte() {
  if (length_ >= 0 && count_ >= length_) return -1;
  return source_->peekByte();
}

void GroupEncoder::rewind() {
  source_->rewind();
  ptr_ = end_ = 0;
  eof_ = false;
  tailDone_ = false;
  resetState();
}

bool ASCIIHexEncoder::refill() {
  static const char kDigits[] = "0123456789abcdef";
  int c = source_->readByte();
  if (c < 0) {
    out_[end_++] = '>';
    eof_ = true;
    return true;
  }
  // The break comes before the next pair, so the closing ">" stays on the line of the last digits.
  if (lineLength_ >= 64) {
    out_[end_++] = '\n';
    lineLength_ = 0;
  }
  out_[end_++] = kDigits[(c >> 4) & 0x0f];
  out_[end_++] = kDigits[c & 0x0f];
  lineLength_ += 2;
  return true;
}

// One character, then the line rule: a LF after every 65 characters.
void ASCII85Encoder::put(char c) {
  out_[end_++] = static_cast<unsigned char>(c);
  if (++lineLength_ == 65) {
    out_[end_++] = '\n';
    lineLength_ = 0;
  }
}

bool ASCII85Encoder::refill() {
  int c[4];
  for (int i = 0; i < 4; ++i) c[i] = source_->readByte();
  if (c[3] < 0) {
    if (c[0] >= 0) {
      // n left-over bytes are padded with zeros and give n + 1 digits: the single byte 0x41
      // becomes "5l". A zero byte gives "!!", as "z" stands for full groups only.
      int n = c[1] < 0 ? 1 : (c[2] < 0 ? 2 : 3);
      uint32_t t = 0;
      for (int i = 0; i < 4; ++i) t = (t << 8) | (i < n ? static_cast<uint32_t>(c[i]) : 0);
      char digits[5];
      for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<char>(t % 85 + 0x21);
        t /= 85;
      }
      for (int i = 0; i <= n; ++i) put(digits[i]);
    }
    // Written past put(), so that no line feed can split the end mark.
    out_[end_++] = '~';
    out_[end_++] = '>';
    eof_ = true;
    return true;
  }
  uint32_t t = (static_cast<uint32_t>(c[0]) << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
  if (t == 0) {
    put('z');
    return true;
  }
  char digits[5];
  for (int i = 4; i >= 0; --i) {
    digits[i] = static_cast<char>(t % 85 + 0x21);
    t /= 85;
  }
  for (char d : digits) put(d);
  return true;
}

bool RunLengthEncoder::refill() {
  auto next = [this]() -> int {
    if (carried_ > 0) {
      int c = carry_[0];
      carry_[0] = carry_[1];
      --carried_;
      return c;
    }
    return source_->readByte();
  };
  int c1 = next();
  if (c1 < 0) {
    eof_ = true;
    return false;
  }
  int c2 = next();
  if (c2 < 0) {
    out_[end_++] = 0;
    out_[end_++] = static_cast<unsigned char>(c1);
    eof_ = true;
    return true;
  }
  // At most two bytes are carried and next() has used them up, so the loops below read the source
  // directly.
  if (c1 == c2) {
    int n = 2;
    while (n < 128) {
      int c = source_->readByte();
      if (c < 0) {
        eof_ = true;
        break;
      }
      if (c != c1) {
        carry_[0] = static_cast<unsigned char>(c);
        carried_ = 1;
        break;
      }
      ++n;
    }
    // A run of 5 has the length byte 252.
    out_[end_++] = static_cast<unsigned char>(257 - n);
    out_[end_++] = static_cast<unsigned char>(c1);
    return true;
  }
  // A literal group; out_[0] is its length byte.
  unsigned char* group = out_ + 1;
  int count = 0;
  group[count++] = static_cast<unsigned char>(c1);
  group[count++] = static_cast<unsigned char>(c2);
  while (count < 128) {
    int c = source_->readByte();
    if (c < 0) {
      eof_ = true;
      break;
    }
    group[count++] = static_cast<unsigned char>(c);
    if (c == group[count - 2]) break;
  }
  // For a, b, c, c the group keeps a and b with length byte 1. When the source has ended there is
  // no such pair, so eof_ leaves no carried bytes behind.
  if (count >= 3 && group[count - 1] == group[count - 2]) {
    // The two equal bytes at the end start the next group, a run.
    carry_[0] = carry_[1] = group[count - 1];
    carried_ = 2;
    count -= 2;
  }
  out_[0] = static_cast<unsigned char>(count - 1);
  end_ = count + 1;
  return true;
}
