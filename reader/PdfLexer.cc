/*
 * Splits the bytes of PDF streams into tokens. nextToken skips white space and comments, then
 * picks a reader by the first byte; the readers consume through readChar and look one byte ahead
 * with peekChar. Both calls serve from the read-ahead buffer first and fall back to slow paths
 * that refill it or ask the stream directly. readChar moves on to the next stream when one ends,
 * while peekChar stays within the current one, which is what ends names and numbers there. The
 * stream index, the current stream and the buffer pointers belong together, and openCurrent brings
 * them back in step. Inline image data are read through the same buffer, so tokens can follow them
 * without a gap.
 */
#include "reader/PdfLexer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "reader/Stream.h"

namespace {

// Character classes: 0 regular, 1 white space, 2 delimiter.
struct CharClasses {
  unsigned char cls[256];
  CharClasses() {
    std::memset(cls, 0, sizeof cls);
    // NUL, tab, line feed, form feed, carriage return and space. Vertical tab (11) is left
    // regular, so it can be part of a name or command.
    for (int c : {0, 9, 10, 12, 13, 32}) cls[c] = 1;
    for (const char* p = "%()/<>[]{}"; *p; ++p) cls[static_cast<unsigned char>(*p)] = 2;
  }
};
const CharClasses kClasses;

// Gives -1 for the end-of-input value as well, so callers can pass a peeked byte without testing
// it first.
int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Collects the bytes of a string token through a small buffer; stops storing (once,
// with a message) when the token reaches the length limit.
class StringCollector {
 public:
  // The buffer is borrowed: the string readers pass the lexer's tokenBuf_, so no name or command
  // may be read while a string is being collected.
  StringCollector(char* buffer, int size) : buf_(buffer), size_(size) {}
  void add(int c, PdfLexer* lexer) {
    // Bytes over the limit are dropped here, but the caller keeps reading up to the closing
    // delimiter, so the next token still starts in the right place.
    if (total_ >= limits::kMaxTokenLength) {
      if (!truncated_) {
        reportError(lexer->position(), "String token too long (limit %d bytes)", limits::kMaxTokenLength);
        truncated_ = true;
      }
      return;
    }
    buf_[n_++] = static_cast<char>(c);
    ++total_;
    // Flushing as soon as the buffer is full guarantees room for the next store, which is not
    // checked.
    if (n_ == size_) flush();
  }
  ByteString* finish() {
    flush();
    // Ownership passes to the caller; clearing out_ keeps the destructor from deleting the string.
    // An empty token still gives a string object, never null.
    ByteString* s = out_;
    out_ = nullptr;
    return s ? s : new ByteString();
  }
  ~StringCollector() { delete out_; }

 private:
  void flush() {
    if (n_ == 0) return;
    if (!out_) out_ = new ByteString();
    out_->appendBytes(buf_, n_);
    n_ = 0;
  }
  char* buf_;
  int size_;
  int n_ = 0;
  int32_t total_ = 0;
  bool truncated_ = false;
  ByteString* out_ = nullptr;
};

}  // namespace

// The range check makes -1 neither white nor regular, so loops that run while a byte is regular
// stop at the end of the data.
bool PdfLexer::isWhite(int c) { return c >= 0 && c <= 255 && kClasses.cls[c] == 1; }
bool PdfLexer::isRegular(int c) { return c >= 0 && c <= 255 && kClasses.cls[c] == 0; }

PdfLexer::PdfLexer(XrefResolver* xref, Stream* stream, bool readAhead)
    : streamIndex_(0), ownsArray_(true), readAhead_(readAhead) {
  streams_ = new PdfArray(xref);
  PdfValue element;
  element.makeStream(stream);
  // Two slots hold the stream, the array's element and current_, and each releases its own
  // reference. The caller's reference covers one, so one more is added.
  stream->incRef();
  streams_->append(element);
  current_.makeStream(stream);
  stream->rewind();
}

// Nothing is current yet: openCurrent must run, or current_ be filled, before the first read.
PdfLexer::PdfLexer(PdfArray* streams, bool ownsArray) : streams_(streams), streamIndex_(0), ownsArray_(ownsArray) {
  current_.makeNone();
}

// The lexer's current stream from its next unread byte on, for inline image data.
class PdfLexer::DataStream : public Stream {
 public:
  explicit DataStream(PdfLexer* lexer) : lexer_(lexer) {}
  StreamKindCode streamKind() override { return current() ? current()->streamKind() : streamOther; }
  void rewind() override {}
  // Reads go through the lexer rather than straight to the stream, because the first data bytes
  // may already sit in the read-ahead buffer.
  int readByte() override { return lexer_->readCurrentByte(); }
  int readBlock(unsigned char* buffer, int n) override { return lexer_->readCurrentBlock(buffer, n); }
  int peekByte() override { return lexer_->peekChar(); }
  int32_t tellPos() override { return lexer_->position(); }
  void setPos(uint32_t, int) override { reportError(-1, "Internal: called setPos() on inline image data"); }
  bool producesBinary(bool last) override { return current() ? current()->producesBinary(last) : last; }
  BaseStream* rootStream() override { return current() ? current()->rootStream() : nullptr; }
  Stream* unfilteredStream() override { return current() ? current()->unfilteredStream() : this; }
  PdfDict* streamDict() override { return current() ? current()->streamDict() : nullptr; }
  // The content goes on after the data.
  bool allowsReadAhead() override { return false; }

 private:
  Stream* current() { return lexer_->currentStream(); }
  PdfLexer* lexer_;
};

PdfLexer* PdfLexer::fromObject(XrefResolver* xref, const PdfValue& value) {
  PdfLexer* lexer;
  if (value.isStream()) {
    PdfArray* array = new PdfArray(xref);
    PdfValue element;
    value.copyTo(&element);
    array->append(element);
    lexer = new PdfLexer(array, true);
    // current_ takes a second copy of the value, so it and the array's element can be released
    // independently.
    value.copyTo(&lexer->current_);
    lexer->current_.streamValue()->rewind();
  } else {
    // An array is only borrowed. Any other value gives a null array, and the lexer then reports
    // the end of input at once.
    lexer = new PdfLexer(value.isArray() ? value.arrayValue() : nullptr, false);
    lexer->openCurrent();
  }
  lexer->readAhead_ = true;
  return lexer;
}

PdfLexer::~PdfLexer() {
  // The stream is finished before the release, which may delete it.
  if (current_.isStream()) current_.streamValue()->finish();
  current_.release();
  if (ownsArray_) delete streams_;
  delete data_;
  delete[] buffer_;
}

Stream* PdfLexer::inlineData() {
  if (!current_.isStream()) return nullptr;
  // One object serves every inline image: it keeps no position of its own and asks the lexer for
  // the current stream on each call.
  if (!data_) data_ = new DataStream(this);
  return data_;
}

bool PdfLexer::refill() {
  // Needs a current stream and an empty buffer, since unread bytes would be overwritten. On false
  // the pointers stay as they were and the callers fall back to the stream's own byte calls, which
  // also settle whether the end was reached.
  Stream* s = current_.streamValue();
  if (!s->allowsReadAhead()) return false;
  if (!buffer_) buffer_ = new unsigned char[kReadAheadBytes];
  const int n = s->readBlock(buffer_, kReadAheadBytes);
  if (n <= 0) return false;
  bufPtr_ = buffer_;
  bufEnd_ = buffer_ + n;
  return true;
}

int PdfLexer::readCurrentByte() {
  if (bufPtr_ < bufEnd_) return *bufPtr_++;
  if (!current_.isStream()) return -1;
  if (readAhead_ && refill()) return *bufPtr_++;
  return current_.streamValue()->readByte();
}

int PdfLexer::readCurrentBlock(unsigned char* out, int n) {
  int got = 0;
  // Buffered bytes go first. With 4 bytes buffered and 10 asked for, it copies 4, refills, then
  // copies 6. The result is short only when the current stream runs out; the next stream is not
  // opened.
  while (got < n) {
    if (bufPtr_ < bufEnd_) {
      const int take = std::min<int>(n - got, static_cast<int>(bufEnd_ - bufPtr_));
      std::memcpy(out + got, bufPtr_, take);
      bufPtr_ += take;
      got += take;
      continue;
    }
    if (!current_.isStream()) break;
    if (readAhead_ && refill()) continue;
    // Byte by byte (or the current stream's own block read) to the end of what is asked.
    const int rest = current_.streamValue()->readBlock(out + got, n - got);
    if (rest <= 0) break;
    got += rest;
  }
  return got;
}

void PdfLexer::openCurrent() {
  // Bytes still buffered belong to the old stream, so they are dropped before another becomes
  // current.
  bufPtr_ = bufEnd_ = nullptr;
  // The old value has to be released first because itemAt overwrites the slot without freeing it.
  current_.release();
  while (streams_ && streamIndex_ < streams_->length()) {
    streams_->itemAt(streamIndex_, &current_);
    if (current_.isStream()) {
      current_.streamValue()->rewind();
      return;
    }
    // Callers check that every element is a stream; a value that no longer resolves to
    // one is passed over.
    current_.release();
    ++streamIndex_;
  }
  current_.makeNone();
}

int PdfLexer::readCharSlow() {
  // A loop rather than a single step, because the next stream may be empty too.
  while (current_.isStream()) {
    int c = readAhead_ && refill() ? *bufPtr_++ : current_.streamValue()->readByte();
    if (c != -1) {
      ++bytesRead_;
      return c;
    }
    current_.streamValue()->finish();
    ++streamIndex_;
    openCurrent();
  }
  return -1;
}

int PdfLexer::peekCharSlow() {
  if (!current_.isStream()) return -1;
  // The buffer is filled but bufPtr_ stays put, so the following readChar delivers this same byte.
  if (readAhead_ && refill()) return *bufPtr_;
  return current_.streamValue()->peekByte();
}

void PdfLexer::skipLine() {
  for (;;) {
    int c = readChar();
    if (c == -1 || c == '\n') return;
    if (c == '\r') {
      // CR LF counts as one line end. The peek does not cross into the next stream, so an LF that
      // opens it is left unread.
      if (peekChar() == '\n') readChar();
      return;
    }
  }
}

int32_t PdfLexer::position() {
  if (!current_.isStream()) return -1;
  Stream* s = current_.streamValue();
  // With 4096 bytes read in a block from the start and 4000 of them unread, a base stream reports
  // 4096 and the result is 96.
  const int32_t pos = s->tellPos();
  // A base stream's position is that of its next byte; a filter's is that of its input.
  if (s->rootStream() == s && pos >= bufEnd_ - bufPtr_) return pos - static_cast<int32_t>(bufEnd_ - bufPtr_);
  return pos;
}

PdfValue* PdfLexer::nextToken(PdfValue* dest) {
  // dest is overwritten without being released, so the caller must have released any earlier token
  // in it.
  int c;
  for (;;) {
    c = readChar();
    if (c == -1) return dest->makeEOF();
    if (isWhite(c)) continue;
    if (c == '%') {
      // A comment ends at CR or LF. After CR LF, the left-over LF is skipped as white space by the
      // outer loop.
      do {
        c = readChar();
        if (c == -1) return dest->makeEOF();
      } while (c != '\r' && c != '\n');
      continue;
    }
    break;
  }

  if (isDigit(c) || c == '-' || c == '.') return readNumber(c, dest);
  switch (c) {
    case '(':
      return readLiteralString(dest);
    case '/':
      return readName(dest);
    case '<':
      // The peek sees only the current stream, so a '<' that ends one stream never pairs with a
      // '<' that begins the next.
      if (peekChar() == '<') {
        readChar();
        return dest->makeCommand("<<");
      }
      return readHexString(dest);
    case '>':
      if (peekChar() == '>') {
        readChar();
        return dest->makeCommand(">>");
      }
      reportError(position(), "Illegal character '>'");
      // The bad byte is already consumed, so a caller that goes on after the error token makes
      // progress.
      return dest->makeError();
    case '[':
      return dest->makeCommand("[");
    case ']':
      return dest->makeCommand("]");
    case ')':
    case '{':
    case '}':
      reportError(position(), "Illegal character '%c'", c);
      return dest->makeError();
    default:
      return readCommand(c, dest);
  }
}

// Integers accumulate in 64 bits; one whose value leaves the signed 32-bit range becomes a
// real. Reals are converted from their digits in one step (exact to the nearest double).
PdfValue* PdfLexer::readNumber(int c, PdfValue* dest) {
  // Each integer digit is kept twice, in intPart for an integer result and in text for a real one,
  // since which is needed is known only at the end.
  bool negative = false;
  bool isReal = false;
  bool overflow = false;
  int64_t intPart = 0;
  // Digits of the number as text, for the conversion of reals: "-", integer digits, ".",
  // fraction digits. Fraction digits beyond the buffer do not change a double.
  char text[352];
  int len = 0;
  bool huge = false;

  if (c == '-') {
    negative = true;
    text[len++] = '-';
  } else if (c == '.') {
    isReal = true;
  } else {
    intPart = c - '0';
    text[len++] = static_cast<char>(c);
  }
  if (!isReal) {
    while (isDigit(peekChar())) {
      int d = readChar();
      if (!overflow) {
        intPart = intPart * 10 + (d - '0');
        // Accumulation stops once the value passes 2147483648, so the product above stays far
        // inside 64 bits: the largest it can reach is 21474836489.
        if (intPart > int64_t(INT32_MAX) + 1) overflow = true;
      }
      // Stopping at 320 characters leaves 32 of the 352 for the point and the fraction.
      if (len < 320) {
        text[len++] = static_cast<char>(d);
      } else {
        huge = true;
      }
    }
    if (peekChar() == '.') {
      readChar();
      isReal = true;
    }
  }
  if (!isReal) {
    // "-2147483648" is still an integer, while "2147483648" goes on to the conversion below and
    // becomes a real. A lone "-" gives the integer 0.
    if (!overflow && (intPart <= INT32_MAX || (negative && intPart == int64_t(INT32_MAX) + 1))) {
      return dest->makeInt(static_cast<int32_t>(negative ? -intPart : intPart));
    }
  } else {
    // Supplies the missing integer digit: ".5" becomes "0.5" and "-.5" becomes "-0.5".
    if (len == 0 || (len == 1 && negative)) text[len++] = '0';
    text[len++] = '.';
    for (;;) {
      int d = peekChar();
      if (isDigit(d)) {
        readChar();
        if (len < static_cast<int>(sizeof text)) text[len++] = static_cast<char>(d);
      } else if (d == '-') {
        // A minus sign inside the fraction is reported and dropped, so "1.2-3" reads as 1.23.
        reportError(position(), "Badly formatted number");
        readChar();
      } else {
        break;
      }
    }
  }
  if (huge) return dest->makeReal(negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max());
  double value = 0;
  const char* begin = text + (negative ? 1 : 0);
  // The text has no terminator, so its end is passed explicitly. The conversion ignores the
  // locale, so the point is always the decimal separator.
  std::from_chars(begin, text + len, value);
  return dest->makeReal(negative ? -value : value);
}

PdfValue* PdfLexer::readLiteralString(PdfValue* dest) {
  StringCollector out(tokenBuf_, sizeof tokenBuf_);
  // The opening parenthesis is already consumed. Balanced inner ones belong to the text: "(a(b)c)"
  // goes to depth 2 and back to 1, and yields a(b)c.
  int depth = 1;
  for (;;) {
    int c = readChar();
    if (c == -1) {
      reportError(position(), "Unterminated string");
      break;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) break;
    } else if (c == '\\') {
      c = readChar();
      switch (c) {
        case -1:
          reportError(position(), "Unterminated string");
          // Returns here because a break would leave only the switch. What was collected so far is
          // still delivered.
          return dest->makeString(out.finish());
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        case 't':
          c = '\t';
          break;
        case 'b':
          c = '\b';
          break;
        case 'f':
          c = '\f';
          break;
        case '\n':
          // A backslash before a line end joins the lines: continue goes back to the outer loop,
          // so nothing is added.
          continue;
        case '\r':
          if (peekChar() == '\n') readChar();
          continue;
        default:
          // Up to three octal digits: "\0533" gives 43, which is '+', followed by a plain '3'. The
          // mask keeps one byte, so "\777" (511) gives 255. Other escaped bytes stand for
          // themselves, so "\(" adds a parenthesis without changing the depth.
          if (c >= '0' && c <= '7') {
            int v = c - '0';
            for (int i = 0; i < 2; ++i) {
              int d = peekChar();
              if (d < '0' || d > '7') break;
              readChar();
              v = v * 8 + (d - '0');
            }
            c = v & 0xff;
          }
          break;
      }
    }
    out.add(c, this);
  }
  return dest->makeString(out.finish());
}

PdfValue* PdfLexer::readHexString(PdfValue* dest) {
  StringCollector out(tokenBuf_, sizeof tokenBuf_);
  // Holds the first digit of a pair, or -1 when none is waiting.
  int high = -1;
  // Only the first illegal character of a string is reported: binary data read as a hex
  // string (megabytes of it) would otherwise make one message per byte.
  bool illegalSeen = false;
  for (;;) {
    int c = readChar();
    if (c == '>') break;
    if (c == -1) {
      reportError(position(), "Unterminated hex string");
      break;
    }
    if (isWhite(c)) continue;
    int v = hexValue(c);
    if (v < 0) {
      if (!illegalSeen) reportError(position(), "Illegal character <%02x> in hex string", c);
      illegalSeen = true;
      // An illegal character counts as the digit 0, so "<4G5>" gives the bytes 40 and 50 in
      // hexadecimal.
      v = 0;
    }
    if (high < 0) {
      high = v;
    } else {
      out.add((high << 4) | v, this);
      high = -1;
    }
  }
  // An odd last digit is completed with 0: "<48656>" ends in the byte 60 hexadecimal.
  if (high >= 0) out.add(high << 4, this);
  return dest->makeString(out.finish());
}

PdfValue* PdfLexer::readName(PdfValue* dest) {
  // The slash is already consumed. A slash followed by white space or a delimiter gives an empty
  // name.
  int n = 0;
  while (isRegular(peekChar())) {
    int c = readChar();
    if (c == '#') {
      // "A#42" becomes "AB". A '#' with no hexadecimal digit after it stays in the name as it is.
      int h1 = hexValue(peekChar());
      if (h1 >= 0) {
        readChar();
        int next = peekChar();
        int h2 = hexValue(next);
        if (h2 >= 0) {
          readChar();
          c = (h1 << 4) | h2;
        } else {
          reportError(position(), "Illegal digit in hex char in name");
          if (next != -1) readChar();
          c = h1 << 4;
        }
      }
    }
    // One place is kept for the terminator, so a name holds at most 127 bytes.
    if (n == static_cast<int>(sizeof tokenBuf_) - 1) {
      reportError(position(), "Name token too long");
      break;
    }
    tokenBuf_[n++] = static_cast<char>(c);
  }
  tokenBuf_[n] = '\0';
  return dest->makeName(tokenBuf_);
}

PdfValue* PdfLexer::readCommand(int c, PdfValue* dest) {
  int n = 0;
  // The first byte was consumed by nextToken, so it is stored before the loop looks further.
  tokenBuf_[n++] = static_cast<char>(c);
  while (isRegular(peekChar())) {
    c = readChar();
    if (n == static_cast<int>(sizeof tokenBuf_) - 1) {
      reportError(position(), "Command token too long");
      break;
    }
    tokenBuf_[n++] = static_cast<char>(c);
  }
  tokenBuf_[n] = '\0';
  // Keywords are compared only once the token is complete, so "trueX" stays a command. The value
  // copies the text, which frees tokenBuf_ for the next token.
  if (std::strcmp(tokenBuf_, "true") == 0) return dest->makeBool(true);
  if (std::strcmp(tokenBuf_, "false") == 0) return dest->makeBool(false);
  if (std::strcmp(tokenBuf_, "null") == 0) return dest->makeNull();
  return dest->makeCommand(tokenBuf_);
}
