/*
 * Turns hexadecimal text into bytes, two digits at a time. peekByte does the decoding and parks
 * the result in pending_, where repeated peeks find it until readByte takes it; eof_ keeps the
 * source from being read past the end mark.
 */
#include "reader/ASCIIHexStream.h"

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "reader/FilterText.h"

namespace {
// White space as the C library's isspace sees it in the C locale.
inline bool isHexSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

ASCIIHexStream::~ASCIIHexStream() { delete source_; }

void ASCIIHexStream::rewind() {
  source_->rewind();
  pending_ = -1;
  eof_ = false;
}

int ASCIIHexStream::peekByte() {
  if (pending_ != -1) return pending_;
  if (eof_) return -1;
  int c1;
  do {
    c1 = source_->readByte();
  } while (isHexSpace(c1));
  if (c1 == '>') {
    eof_ = true;
    return -1;
  }
  int c2;
  do {
    c2 = source_->readByte();
  } while (isHexSpace(c2));
  if (c2 == '>') {
    eof_ = true;
    // An odd digit count is completed with 0, so "7>" gives 0x70. eof_ is already set, but this
    // byte is still delivered through pending_ first.
    c2 = '0';
  }
  // The digits are judged separately, so a bad one leaves the other intact: "4G" gives 0x40 and
  // "G4" gives 0x04.
  int high = hexValue(c1);
  if (high < 0) {
    if (c1 == -1) {
      eof_ = true;
    } else {
      reportError(tellPos(), "Illegal character <%02x> in ASCIIHex stream", c1);
    }
    high = 0;
  }
  int low = hexValue(c2);
  if (low < 0) {
    if (c2 == -1) {
      eof_ = true;
      // The data ended in place of the second digit: the whole byte is 0.
      high = 0;
    } else {
      reportError(tellPos(), "Illegal character <%02x> in ASCIIHex stream", c2);
    }
    low = 0;
  }
  pending_ = (high << 4) | low;
  return pending_;
}

ByteString* ASCIIHexStream::psFilterText(int psLevel, const char* indent) {
  return appendFilterText(source_, psLevel, indent, 2, "/ASCIIHexDecode filter\n");
}
