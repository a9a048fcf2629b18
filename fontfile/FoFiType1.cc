/*
 * Scans the readable start of a Type 1 font line by line for its name, encoding and matrix. The
 * constructor first strips PFB segment headers, so the scan sees plain text. The first getter
 * called runs parseHeader, which sets parsed_, and later getters reuse the stored results.
 * Positions are byte offsets into the block, with -1 for no further line, and a line is copied
 * into a small NUL-terminated buffer before it is split into tokens.
 */
#include "fontfile/FoFiType1.h"

#include <charconv>
#include <cstring>

#include "fontfile/FoFiEncodings.h"
#include "foundation/Memory.h"

namespace {

constexpr int kWorkSize = 256;
constexpr int kHeaderSteps = 100;
constexpr int kEncodingLines = 300;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next token of text from *p, delimited by the characters for which delim is true
// (leading delimiters skipped); [start, end) of the token, empty at the end of the text.
template <typename Delim>
void nextToken(const char** p, Delim delim, const char** start, const char** end) {
  const char* q = *p;
  while (*q && delim(*q)) ++q;
  *start = q;
  while (*q && !delim(*q)) ++q;
  *end = q;
  *p = q;
}

// A decimal number in the C locale; 0 when the text does not start with one.
double decimalValue(const char* start, const char* end) {
  double v = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
  if (start < end && *start == '+') ++start;
  std::from_chars(start, end, v);
  return v;
}

// Digits in the given radix from *p, accumulated with saturation (a long run cannot wrap).
int digitRun(const char** p, int radix) {
  int value = 0;
  const char* q = *p;
  while (*q >= '0' && *q < '0' + radix) {
    // Past 100000 the value only moves between 100000 and 100000 * radix plus a digit, so it fits
    // an int and stays far above the largest code, 255.
    value = value > 100000 ? 100000 : value * radix + (*q - '0');
    ++q;
  }
  *p = q;
  return value;
}

}  // namespace

FoFiType1* FoFiType1::fromBuffer(const char* data, int length) {
  return new FoFiType1(data, length, false);
}

FoFiType1* FoFiType1::fromFile(const char* path) {
  int length;
  char* data = readWholeFile(path, &length);
  if (!data) return nullptr;
  return new FoFiType1(data, length, true);
}

FoFiType1::FoFiType1(const char* data, int length, bool ownsData)
    : FoFiBase(data, length, ownsData) {
  unwrapPfb();
}

FoFiType1::~FoFiType1() {
  memFree(name_);
  // standardEncoding is a shared table, so only an array built by parseHeader is freed.
  if (ownsEncoding_) {
    for (int i = 0; i < 256; ++i) memFree(const_cast<char*>(encoding_[i]));
    memFree(encoding_);
  }
}

const char* FoFiType1::fontName() {
  if (!parsed_) parseHeader();
  return name_;
}

const char* const* FoFiType1::encodingNames() {
  if (!parsed_) parseHeader();
  return encoding_;
}

const double* FoFiType1::fontMatrix() {
  if (!parsed_) parseHeader();
  return fontMatrix_;
}

void FoFiType1::unwrapPfb() {
  bool ok = true;
  if (byteAt(0, ok) != 0x80 || !ok) return;
  // Each segment gives up six header bytes, so the joined data fits in length_ bytes.
  char* out = static_cast<char*>(memAlloc(length_));
  int readPos = 0;
  int written = 0;
  for (;;) {
    ok = true;
    if (byteAt(readPos, ok) != 0x80 || !ok) break;
    int type = byteAt(readPos + 1, ok);
    // Another type or a damaged header ends the walk, and the segments joined so far are kept.
    if (!ok || (type != 1 && type != 2)) break;
    // The length is little-endian: 80 01 10 00 00 00 at position 0 announces 16 bytes from
    // position 6, and the next segment is looked for at 22.
    int segLength = static_cast<int>(uint32LittleAt(readPos + 2, ok));
    if (!ok || !regionInside(readPos + 6, segLength)) break;
    std::memcpy(out + written, base_ + readPos + 6, segLength);
    written += segLength;
    readPos += 6 + segLength;
  }
  replaceData(out, written);
}

int FoFiType1::nextLine(int pos) const {
  while (pos < length_ && base_[pos] != '\n' && base_[pos] != '\r') ++pos;
  // CR, LF and CR LF each count as one line end. A line end that is the last byte of the block
  // also gives -1, so a returned position can always be read.
  if (pos >= length_) return -1;
  if (base_[pos] == '\r') {
    ++pos;
    if (pos >= length_) return -1;
  }
  if (base_[pos] == '\n') {
    ++pos;
    if (pos >= length_) return -1;
  }
  return pos;
}

bool FoFiType1::lineStartsWith(int pos, const char* keyword) const {
  size_t n = std::strlen(keyword);
  return int64_t(pos) + int64_t(n) <= length_ && std::memcmp(base_ + pos, keyword, n) == 0;
}

void FoFiType1::copyText(int pos, int end, char* buf) const {
  int n = 0;
  if (pos >= 0) {
    if (end > length_) end = length_;
    while (pos + n < end && n < kWorkSize - 1 && base_[pos + n] != 0) {
      buf[n] = static_cast<char>(base_[pos + n]);
      ++n;
    }
  }
  buf[n] = '\0';
}

void FoFiType1::parseHeader() {
  char buf[kWorkSize];
  bool matrixTaken = false;
  int line = 0;
  if (length_ == 0) line = -1;
  // A step is not always a line: the StandardEncoding and FontMatrix branches leave line alone,
  // and the next step moves on because encoding_ or matrixTaken is then set.
  for (int step = 0; step < kHeaderSteps && line >= 0 && (!name_ || !encoding_); ++step) {
    if (!name_ && lineStartsWith(line, "/FontName")) {
      copyText(line, length_, buf);
      // The search starts after the nine characters of the keyword, so "/FontName /Abc-Bold def"
      // finds the second slash and stores Abc-Bold.
      const char* slash = std::strchr(buf + 9, '/');
      if (slash) {
        const char* p = slash + 1;
        const char *start, *end;
        nextToken(&p, isSpace, &start, &end);
        if (end > start) {
          name_ = static_cast<char*>(memAlloc(end - start + 1));
          std::memcpy(name_, start, end - start);
          name_[end - start] = '\0';
        }
      }
      line = nextLine(line);
    } else if (!encoding_ && lineStartsWith(line, "/Encoding StandardEncoding def")) {
      encoding_ = const_cast<const char**>(standardEncoding);
    } else if (!encoding_ && lineStartsWith(line, "/Encoding 256 array")) {
      encoding_ = static_cast<const char**>(memAllocN(256, sizeof(char*)));
      for (int i = 0; i < 256; ++i) encoding_[i] = nullptr;
      ownsEncoding_ = true;
      line = parseEncodingBlock(nextLine(line));
    } else if (!matrixTaken && lineStartsWith(line, "/FontMatrix")) {
      copyText(line + 11, length_, buf);
      char* open = std::strchr(buf, '[');
      char* close = open ? std::strchr(open + 1, ']') : nullptr;
      if (close) {
        *close = '\0';
        const char* p = open + 1;
        for (int k = 0; k < 6; ++k) {
          const char *start, *end;
          nextToken(&p, isSpace, &start, &end);
          // A matrix with fewer than six numbers keeps the defaults in the remaining places.
          if (end == start) break;
          fontMatrix_[k] = decimalValue(start, end);
        }
      }
      matrixTaken = true;
    } else {
      line = nextLine(line);
    }
  }
  // Set even when nothing was found, so a fruitless scan is not repeated.
  parsed_ = true;
}

int FoFiType1::parseEncodingBlock(int line) {
  char buf[kWorkSize];
  for (int j = 0; j < kEncodingLines && line >= 0; ++j) {
    int next = nextLine(line);
    if (next < 0) break;
    copyText(line, next, buf);
    const char* p = buf;
    while (isBlank(*p)) ++p;
    if (std::strncmp(p, "dup", 3) == 0) {
      p += 3;
      while (isBlank(*p)) ++p;
      int code = digitRun(&p, 10);
      if (*p == '\0') {
        line = next;
        continue;
      }
      // A code may carry an octal prefix: 8#101 first reads as 8, then 101 in base 8 gives 65.
      if (code == 8 && *p == '#') {
        ++p;
        code = digitRun(&p, 8);
      }
      if (code >= 0 && code < 256) {
        while (isBlank(*p)) ++p;
        if (*p == '/') {
          ++p;
          const char* start = p;
          while (*p && !isSpace(*p)) ++p;
          char* glyph = static_cast<char*>(memAlloc(p - start + 1));
          std::memcpy(glyph, start, p - start);
          glyph[p - start] = '\0';
          // A code listed twice keeps its last name.
          memFree(const_cast<char*>(encoding_[code]));
          encoding_[code] = glyph;
        }
      }
    } else {
      const char* q = buf;
      const char *start, *end;
      // The block ends at a line whose second word is def, such as "readonly def". The second
      // token is also cut at line ends, which keeps the newline out of the three-character
      // comparison.
      nextToken(&q, isBlank, &start, &end);
      if (end > start) {
        nextToken(&q, isSpace, &start, &end);
        if (end - start == 3 && std::strncmp(start, "def", 3) == 0) return line;
      }
    }
    line = next;
  }
  return line;
}
