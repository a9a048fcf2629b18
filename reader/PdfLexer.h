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
  // Reads one stream and takes over the caller's reference to it; rewinds it.
  PdfLexer(XrefResolver* xref, Stream* stream);
  ~PdfLexer();
  PdfLexer(const PdfLexer&) = delete;
  PdfLexer& operator=(const PdfLexer&) = delete;

  // A lexer over a stream value (the caller keeps its own reference) or over an array of
  // content streams (used in place: the caller keeps the array alive while the lexer lives).
  static PdfLexer* fromObject(XrefResolver* xref, const PdfValue& value);

  PdfValue* nextToken(PdfValue* dest);

  // The next byte across the sequence of streams, -1 at the very end.
  int readChar();
  // The next byte of the current stream without consuming it; -1 without a current stream.
  int peekChar();
  // Consumes bytes up to and including the next end of line.
  void skipLine();
  // Position of the current stream (the position of messages), -1 without one.
  int32_t position();
  // Bytes consumed so far across the sequence of streams.
  int64_t bytesRead() const { return bytesRead_; }
  // The current stream, or null when every stream is used up.
  Stream* currentStream() { return current_.isStream() ? current_.streamValue() : nullptr; }

  static bool isWhite(int c);
  static bool isRegular(int c);

 private:
  PdfLexer(PdfArray* streams, bool ownsArray);
  // Makes the element at streamIndex_ current (skipping elements that are not streams).
  void openCurrent();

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
};
