/*
 * Supplies the shared and fallback behaviour of streams. Line and block reads are built on the
 * virtual readByte and peekByte, so they work for each subclass; unsupported calls report an
 * error. A base stream releases its dictionary when destroyed.
 */
#include "reader/Stream.h"

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"

Stream::~Stream() {}

int Stream::getRawChar() {
  reportError(-1, "Internal: called getRawChar() on non-predictor stream");
  return -1;
}

// A line longer than size - 1 bytes is split, and the next call continues it.
char* Stream::readLine(char* buffer, int size) {
  if (peekByte() == -1) return nullptr;
  int n = 0;
  if (size > 1) {
    while (n < size - 1) {
      int c = readByte();
      if (c == -1 || c == '\n') break;
      if (c == '\r') {
        // Peeking first leaves the byte after a lone CR unread.
        if (peekByte() == '\n') readByte();
        break;
      }
      buffer[n++] = static_cast<char>(c);
    }
  }
  if (size > 0) buffer[n] = '\0';
  return buffer;
}

ByteString* Stream::psFilterText(int, const char*) { return new ByteString(); }

void Stream::queryImageParams(int*, StreamColourMode*) {}

int Stream::readBlock(unsigned char* buffer, int n) {
  int i = 0;
  for (; i < n; ++i) {
    int c = readByte();
    if (c < 0) break;
    buffer[i] = static_cast<unsigned char>(c);
  }
  return i;
}

BaseStream::BaseStream(const PdfValue& dict) : dict_(dict) {}

BaseStream::~BaseStream() { dict_.release(); }

FilterStream::~FilterStream() {}

void FilterStream::setPos(uint32_t, int) { reportError(-1, "Internal: called setPos() on FilterStream"); }

EOFStream::~EOFStream() { delete source_; }
