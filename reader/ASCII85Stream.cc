/*
 * Decodes base-85 text one group at a time. The inline readers serve bytes_ until index_ reaches
 * groupSize_, then call decodeGroup to refill it; eof_ stops further reads from the source until
 * rewind.
 */
#include "reader/ASCII85Stream.h"

#include "reader/FilterText.h"

namespace {
// PDF white space.
inline bool isPdfSpace(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
}  // namespace

ASCII85Stream::~ASCII85Stream() { delete source_; }

void ASCII85Stream::rewind() {
  source_->rewind();
  index_ = groupSize_ = 0;
  eof_ = false;
}

// Decodes the next group and returns its first byte (-1 at the end).
int ASCII85Stream::decodeGroup() {
  if (eof_) return -1;
  index_ = groupSize_ = 0;
  int c;
  do {
    c = source_->readByte();
  } while (isPdfSpace(c));
  if (c == '~' || c == -1) {
    eof_ = true;
    return -1;
  }
  if (c == 'z') {
    bytes_[0] = bytes_[1] = bytes_[2] = bytes_[3] = 0;
    groupSize_ = 4;
    return 0;
  }
  int chars[5];
  chars[0] = c;
  int k = 1;
  for (; k < 5; ++k) {
    do {
      c = source_->readByte();
    } while (isPdfSpace(c));
    if (c == '~' || c == -1) break;
    chars[k] = c;
  }
  int count = k;
  if (count < 5) {
    // Padding with the highest digit makes up for the cut-off low digits. "/c" has digits 14 and
    // 66; padded, the top byte is 46, while zero digits would give 45.
    for (; k < 5; ++k) chars[k] = 'u';
    eof_ = true;
  }
  // Characters outside "!".."u" enter the arithmetic as they are (modulo 2^32).
  uint32_t t = 0;
  for (int i = 0; i < 5; ++i) t = t * 85 + static_cast<uint32_t>(chars[i] - 0x21);
  for (int i = 3; i >= 0; --i) {
    bytes_[i] = static_cast<unsigned char>(t);
    t >>= 8;
  }
  groupSize_ = count - 1;
  // A lone trailing character yields no byte, hence -1.
  return groupSize_ > 0 ? bytes_[0] : -1;
}

ByteString* ASCII85Stream::psFilterText(int psLevel, const char* indent) {
  return appendFilterText(source_, psLevel, indent, 2, "/ASCII85Decode filter\n");
}
