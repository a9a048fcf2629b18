// PdfLexer: turns the bytes of one stream, or of a sequence of content streams read as one,
// into PDF tokens, each delivered as a PdfValue (numbers, strings, names, booleans, null,
// commands, and error and end-of-input tokens). Names, numbers and commands end at the end
// of a stream; literal and hexadecimal strings may run on into the next one.
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class PdfArray;
class Stream;
class XrefResolver;

class PdfLexer {
 public:
  // Reads one stream and takes over the caller's reference to it; rewinds it. With readAhead
  // the stream is read in blocks where it allows it; the caller then positions nothing
  // behind the lexer's back (no setPos, no sub-streams at its position).
  PdfLexer(XrefResolver* xref, Stream* stream, bool readAhead = false);
  ~PdfLexer();
  PdfLexer(const PdfLexer&) = delete;
  PdfLexer& operator=(const PdfLexer&) = delete;

  // A lexer over content: a stream value (the caller keeps its own reference) or an array
  // of content streams (used in place: the caller keeps the array alive while the lexer
  // lives). It reads its streams ahead in blocks where they allow it (see inlineData).
  static PdfLexer* fromObject(XrefResolver* xref, const PdfValue& value);

  PdfValue* nextToken(PdfValue* dest);

  // The next byte across the sequence of streams, -1 at the very end.
  int readChar() {
    if (bufPtr_ < bufEnd_) {
      ++bytesRead_;
      return *bufPtr_++;
    }
    return readCharSlow();
  }
  // The next byte of the current stream without consuming it; -1 without a current stream.
  int peekChar() { return bufPtr_ < bufEnd_ ? *bufPtr_ : peekCharSlow(); }
  // Consumes bytes up to and including the next end of line.
  void skipLine();
  // Forgets the bytes read ahead: for a caller that moved the current stream itself.
  void dropReadAhead() { bufPtr_ = bufEnd_ = nullptr; }
  // Position of the current stream (the position of messages), -1 without one. Bytes read
  // ahead and not yet consumed are taken off the position of a base stream.
  int32_t position();
  // Bytes consumed so far across the sequence of streams (inline image data not counted).
  int64_t bytesRead() const { return bytesRead_; }
  // The current stream, or null when every stream is used up. A lexer that reads ahead may
  // hold bytes of it already: data that follow the tokens are read through inlineData.
  Stream* currentStream() { return current_.isStream() ? current_.streamValue() : nullptr; }
  // The bytes of the current stream from the next unread one on, as a stream (owned by the
  // lexer, valid while it lives): inline image data read through it leave the lexer
  // exactly where they end. Null when every stream is used up.
  Stream* inlineData();

  static bool isWhite(int c);
  static bool isRegular(int c);

 private:
  class DataStream;
  friend class DataStream;

  PdfLexer(PdfArray* streams, bool ownsArray);
  // Makes the element at streamIndex_ current (skipping elements that are not streams).
  void openCurrent();
  int readCharSlow();
  int peekCharSlow();
  // The next byte of the current stream only (-1 at its end, which is not passed), not
  // counted in bytesRead_.
  int readCurrentByte();
  int readCurrentBlock(unsigned char* out, int n);
  // Refills the read-ahead buffer from the current stream; false at its end or when it
  // must be read byte by byte.
  bool refill();

  PdfValue* readNumber(int c, PdfValue* dest);
  PdfValue* readLiteralString(PdfValue* dest);
  PdfValue* readHexString(PdfValue* dest);
  PdfValue* readName(PdfValue* dest);
  PdfValue* readCommand(int c, PdfValue* dest);

  PdfArray* streams_;
  int32_t streamIndex_;
  PdfValue current_;
  bool ownsArray_;
  int64_t bytesRead_ = 0;
  char tokenBuf_[128];
  // Read-ahead: unread bytes of the current stream at bufPtr_ .. bufEnd_.
  static constexpr int kReadAheadBytes = 4096;
  bool readAhead_ = false;
  const unsigned char* bufPtr_ = nullptr;
  const unsigned char* bufEnd_ = nullptr;
  unsigned char* buffer_ = nullptr;
  DataStream* data_ = nullptr;
};
