/*
 * Splits PostScript-syntax text into tokens, pulling bytes one at a time through a function given
 * by the caller, so an open file and a text in memory share one scanner. A single byte of
 * lookahead lets a name or number stop at a delimiter without consuming it. That byte lives in the
 * object, so a source must be read on with the same tokenizer.
 */
#include "reader/PSSyntaxTokenizer.h"

namespace {

bool isSpace(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool isDelimiter(int c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' ||
         c == '{' || c == '}';
}

bool isRegular(int c) { return c >= 0 && !isSpace(c) && !isDelimiter(c); }

}  // namespace

int PSSyntaxTokenizer::fileChar(void* file) { return std::fgetc(static_cast<FILE*>(file)); }

int PSSyntaxTokenizer::textChar(void* cursor) {
  const char** p = static_cast<const char**>(cursor);
  // The cursor stays on the NUL, so further calls keep returning -1.
  if (**p == '\0') return -1;
  // Without the unsigned cast a byte above 127 could turn negative and pass for the end.
  return static_cast<unsigned char>(*(*p)++);
}

bool PSSyntaxTokenizer::hexValue(const char* digits, int count, uint32_t* value) {
  if (count < 1 || count > 8) return false;
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    char c = digits[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // Each digit shifts in four bits: "1F" gives 1, then 16 + 15 = 31. Eight digits fill the 32
    // bits.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

int PSSyntaxTokenizer::take() {
  int c = lookahead_ >= 0 ? lookahead_ : getChar_(data_);
  lookahead_ = -1;
  return c;
}

int PSSyntaxTokenizer::peek() {
  if (lookahead_ < 0) lookahead_ = getChar_(data_);
  return lookahead_;
}

bool PSSyntaxTokenizer::nextToken(char* buffer, int size, int* length) {
  int n = 0;
  auto store = [&](int c) {
    // With size 4, "begincmap" is stored as "beg", length 3.
    if (n < size - 1) buffer[n++] = static_cast<char>(c);
  };
  auto finish = [&](bool found) {
    if (size > 0) buffer[n < size ? n : size - 1] = '\0';
    *length = n;
    return found;
  };

  int c;
  for (;;) {
    c = take();
    if (c < 0) return finish(false);
    if (c == '%') {
      do {
        c = take();
      } while (c >= 0 && c != '\n' && c != '\r');
      if (c < 0) return finish(false);
    } else if (!isSpace(c)) {
      break;
    }
  }

  store(c);
  if (c == '(') {
    bool escaped = false;
    while ((c = take()) >= 0) {
      store(c);
      // An escaped parenthesis does not end the string; the backslash itself is stored too.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == ')') {
        break;
      }
    }
  } else if (c == '<') {
    while ((c = take()) >= 0) {
      // White space inside is dropped: <00 41> becomes <0041>.
      if (!isSpace(c)) store(c);
      if (c == '>') break;
    }
  } else if (c != '[' && c != ']') {
    while (isRegular(peek())) store(take());
  }
  return finish(true);
}
