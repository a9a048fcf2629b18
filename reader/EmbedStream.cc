/*
 * Forwards reads to source_ and counts length_ down to end a limited window, while calls that
 * would reposition it or open a substream only report an error.
 */
#include "reader/EmbedStream.h"

#include "foundation/ErrorReport.h"

EmbedStream::EmbedStream(Stream* source, const PdfValue& dict, bool limited, int32_t length)
    : BaseStream(dict), source_(source), limited_(limited), length_(length) {}

EmbedStream::~EmbedStream() {}

int EmbedStream::readByte() {
  if (limited_) {
    if (length_ <= 0) return -1;
    --length_;
  }
  return source_->readByte();
}

int EmbedStream::readBlock(unsigned char* buffer, int n) {
  // With 10 bytes left, a request for 16 becomes one for 10, so the read never takes source bytes
  // that lie behind the window.
  if (limited_ && n > length_) n = length_;
  if (n <= 0) return 0;
  const int got = source_->readBlock(buffer, n);
  if (limited_ && got > 0) length_ -= got;
  return got;
}

int EmbedStream::peekByte() {
  if (limited_ && length_ <= 0) return -1;
  return source_->peekByte();
}

void EmbedStream::setPos(uint32_t, int) { reportError(-1, "Internal: called setPos() on EmbedStream"); }

Stream* EmbedStream::makeSubStream(uint32_t, bool, uint32_t, const PdfValue& dict) {
  reportError(-1, "Internal: called makeSubStream() on EmbedStream");
  PdfValue d = dict;
  // The dictionary is released even though the call is refused.
  d.release();
  return nullptr;
}

uint32_t EmbedStream::getStart() {
  reportError(-1, "Internal: called getStart() on EmbedStream");
  return 0;
}

void EmbedStream::moveStart(int32_t) { reportError(-1, "Internal: called moveStart() on EmbedStream"); }
