/*
 * Implements a length-counted, NUL-terminated byte string and the formatter that appends to it.
 * Appending methods call growTo first, then write the bytes, the new length and the terminator;
 * growTo leaves the length alone. The capacity is not stored but recomputed from the length, so
 * the buffer must hold at least capacityFor(length_) bytes whenever a method returns.
 * appendFormatted parses a pattern, turns each argument into a piece of text and adds it, with its
 * padding, through the same appending methods.
 */
#include "foundation/ByteString.h"

#include <cmath>
#include <cstring>

#include "foundation/Memory.h"

// Buffer sizes come from the length alone: the step d is the smallest power of two that is
// at least 8 and at least n, capped at 2^20; the capacity is the smallest multiple of d
// above n. Appending byte by byte therefore reallocates a logarithmic number of times.
int64_t ByteString::capacityFor(int64_t n) {
  // 0 gives 8, 8 gives 16, 9 gives 16 and 100 gives 128. The result exceeds n, which leaves room
  // for the terminator; for large strings it grows in steps of 1 MiB.
  int64_t d = 8;
  while (d < n && d < (int64_t(1) << 20)) d <<= 1;
  return (n + d) & ~(d - 1);
}

void ByteString::growTo(int64_t newLength) {
  // The capacity exceeds the length by at most 2^20, so this bound keeps both within 32 bits.
  if (newLength > INT32_MAX - (int64_t(1) << 21)) {
    // No string of the engine comes near 2 GiB; treat it as exhaustion.
    fatalOutOfMemory();
  }
  int64_t newCap = capacityFor(newLength);
  if (!buffer_) {
    buffer_ = static_cast<char*>(memAlloc(newCap));
    return;
  }
  // Two computed capacities decide whether to move: growing from 5 to 7 stays at 8, from 7 to 8
  // moves to 16. After makeEmpty the length counts as 0, so the next append can move to a smaller
  // buffer.
  if (newCap == capacityFor(length_)) return;
  char* nb = static_cast<char*>(memAlloc(newCap));
  if (newLength < length_) {
    std::memcpy(nb, buffer_, static_cast<size_t>(newLength));
    nb[newLength] = '\0';
  } else {
    std::memcpy(nb, buffer_, static_cast<size_t>(length_) + 1);
  }
  memFree(buffer_);
  buffer_ = nb;
}

// A negative count is taken as 0, and with 0 the source is not read, so it may be null.
void ByteString::initFrom(const char* bytes, int count) {
  if (count < 0) count = 0;
  growTo(count);
  if (count) std::memcpy(buffer_, bytes, count);
  length_ = count;
  buffer_[count] = '\0';
}

ByteString::ByteString() { initFrom(nullptr, 0); }
ByteString::ByteString(const char* text) { initFrom(text, static_cast<int>(std::strlen(text))); }
ByteString::ByteString(const char* bytes, int count) { initFrom(bytes, count); }
ByteString::ByteString(const ByteString& other, int start, int count) {
  initFrom(other.buffer_ + start, count);
}
ByteString::ByteString(const ByteString& other) { initFrom(other.buffer_, other.length_); }

ByteString& ByteString::operator=(const ByteString& other) {
  if (this != &other) {
    makeEmpty();
    appendBytes(other.buffer_, other.length_);
  }
  return *this;
}

ByteString::~ByteString() { memFree(buffer_); }

// These factories use plain new, so the caller owns the result and deletes it.
ByteString* ByteString::fromCString(const char* text) { return new ByteString(text); }
ByteString* ByteString::fromBytes(const char* bytes, int count) { return new ByteString(bytes, count); }
ByteString* ByteString::fromSubstring(const ByteString* other, int start, int count) {
  return new ByteString(*other, start, count);
}
ByteString* ByteString::fromCopy(const ByteString* other) { return new ByteString(*other); }
ByteString* ByteString::duplicate(const ByteString* other) { return new ByteString(*other); }

ByteString* ByteString::newFormatted(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  ByteString* s = newFormattedV(pattern, args);
  va_end(args);
  return s;
}

ByteString* ByteString::newFormattedV(const char* pattern, va_list args) {
  ByteString* s = new ByteString();
  appendFormatted(s, pattern, args);
  return s;
}

ByteString* ByteString::makeEmpty() {
  length_ = 0;
  buffer_[0] = '\0';
  return this;
}

ByteString* ByteString::appendChar(char c) {
  growTo(int64_t(length_) + 1);
  buffer_[length_++] = c;
  buffer_[length_] = '\0';
  return this;
}

ByteString* ByteString::appendString(const ByteString* other) {
  // Self-append is handled apart because growTo may free the buffer that appendBytes would still
  // read from. Here both addresses are formed after growing; "ab" becomes "abab", and the copy
  // overwrites the old terminator, so a new one is written.
  if (other == this) {
    int n = length_;
    growTo(int64_t(n) * 2);
    std::memcpy(buffer_ + n, buffer_, n);
    length_ = n * 2;
    buffer_[length_] = '\0';
    return this;
  }
  return appendBytes(other->buffer_, other->length_);
}

ByteString* ByteString::appendCString(const char* text) {
  return appendBytes(text, static_cast<int>(std::strlen(text)));
}

// The bytes must not lie in this string's own buffer, which growTo may free before the copy. A
// count of 0 or less changes nothing.
ByteString* ByteString::appendBytes(const char* bytes, int count) {
  if (count <= 0) return this;
  growTo(int64_t(length_) + count);
  std::memcpy(buffer_ + length_, bytes, count);
  length_ += count;
  buffer_[length_] = '\0';
  return this;
}

// The index must be from 0 to the length. The move includes the terminator: inserting b at 1 in
// "ac" shifts the c and its NUL by one.
ByteString* ByteString::insertChar(int index, char c) {
  growTo(int64_t(length_) + 1);
  std::memmove(buffer_ + index + 1, buffer_ + index, length_ - index + 1);
  buffer_[index] = c;
  ++length_;
  return this;
}

ByteString* ByteString::eraseRange(int index, int count) {
  if (count <= 0) return this;
  // Subtracting keeps a huge count from overflowing. In "abcdef", index 4 with count 10 is cut to
  // 2, and the move then carries just the terminator to index 4.
  if (count > length_ - index) count = length_ - index;
  std::memmove(buffer_ + index, buffer_ + index + count, length_ - index - count + 1);
  length_ -= count;
  return this;
}

ByteString* ByteString::toUpper() {
  for (int i = 0; i < length_; ++i)
    if (buffer_[i] >= 'a' && buffer_[i] <= 'z') buffer_[i] = static_cast<char>(buffer_[i] - 'a' + 'A');
  return this;
}

ByteString* ByteString::toLower() {
  for (int i = 0; i < length_; ++i)
    if (buffer_[i] >= 'A' && buffer_[i] <= 'Z') buffer_[i] = static_cast<char>(buffer_[i] - 'A' + 'a');
  return this;
}

// Bytes compare as signed, so those from 0x80 up sort before ASCII: 0xE9 is -23 and comes before
// "a". When one string is a prefix of the other, the shorter sorts first.
int ByteString::compareTo(const ByteString* other) const {
  int n = length_ < other->length_ ? length_ : other->length_;
  for (int i = 0; i < n; ++i) {
    int a = static_cast<signed char>(buffer_[i]);
    int b = static_cast<signed char>(other->buffer_[i]);
    if (a != b) return a - b;
  }
  return length_ - other->length_;
}

int ByteString::compareToCString(const char* text) const {
  int i = 0;
  for (; i < length_; ++i) {
    if (text[i] == '\0') return 1;
    int a = static_cast<signed char>(buffer_[i]);
    int b = static_cast<signed char>(text[i]);
    if (a != b) return a - b;
  }
  return text[i] ? -1 : 0;
}

ByteString* ByteString::appendFormat(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  appendFormatted(this, pattern, args);
  va_end(args);
  return this;
}

ByteString* ByteString::appendFormatV(const char* pattern, va_list args) {
  appendFormatted(this, pattern, args);
  return this;
}

// ---------------------------------------------------------------------------------------
// Formatting engine

namespace {

// The values index kFormatSpecTable, so both lists must keep the same order, and kFormatWordCount
// must match their length.
enum FormatWord {
  fwDecimal, fwHex, fwOctal, fwBinary,
  fwUDecimal, fwUHex, fwUOctal, fwUBinary,
  fwLDecimal, fwLHex, fwLOctal, fwLBinary,
  fwULDecimal, fwULHex, fwULOctal, fwULBinary,
  fwFixed, fwTrimmed, fwChar, fwCString, fwByteString, fwSpace,
};

// The conversion words, in the order in which they are tried.
const char* const kFormatSpecTable[] = {
    "d", "x", "o", "b", "ud", "ux", "uo", "ub", "ld", "lx", "lo", "lb",
    "uld", "ulx", "ulo", "ulb", "f", "g", "c", "s", "t", "w",
};
constexpr int kFormatWordCount = 22;

// An argument as it was fetched, kept because a later placeholder may use its index again. That
// placeholder needs a word of the same kind: "{0:d} {0:x}" works, as both read i.
union FormatSlot {
  int32_t i;
  double f;
  const void* p;
};

constexpr int kScratchSize = 65;
const char kDigits[] = "0123456789abcdef";

// Signed conversion into the end of buf; returns the start.
void integerToDigits(int32_t value, char* buf, int radix, bool zeroFill, int width,
                     const char** piece, int* len) {
  bool neg = value < 0;
  // Negating in unsigned arithmetic gives 2147483648 for INT32_MIN, whose magnitude does not fit
  // an int32_t.
  uint32_t mag = neg ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int i = kScratchSize;
  int limit = neg ? 1 : 0;  // keep one position free for the sign
  if (mag == 0) {
    buf[--i] = '0';
  } else {
    while (mag && i > limit) {
      buf[--i] = kDigits[mag % radix];
      mag /= radix;
    }
  }
  if (zeroFill) {
    // The width includes the sign: -5 with width 3 is filled to two digits and becomes "-05".
    int want = neg ? width - 1 : width;
    while (kScratchSize - i < want && i > limit) buf[--i] = '0';
  }
  if (neg) buf[--i] = '-';
  *piece = buf + i;
  *len = kScratchSize - i;
}

void unsignedToDigits(uint32_t mag, char* buf, int radix, bool zeroFill, int width,
                      const char** piece, int* len) {
  int i = kScratchSize;
  if (mag == 0) {
    buf[--i] = '0';
  } else {
    while (mag && i > 0) {
      buf[--i] = kDigits[mag % radix];
      mag /= radix;
    }
  }
  if (zeroFill) {
    while (kScratchSize - i < width && i > 0) buf[--i] = '0';
  }
  *piece = buf + i;
  *len = kScratchSize - i;
}

// The digit of a remainder; beyond 2^53 the remainder is no longer exact and is clamped.
int decimalDigit(double remainder) {
  double d = std::floor(remainder + 0.5);
  return d < 0 ? 0 : d > 9 ? 9 : static_cast<int>(d);
}

// Fixed-point conversion: f keeps every fraction digit, g drops trailing zeros (and the
// point with them). Never exponent notation. A value that is not finite is written as 0.
void realToDigits(double value, char* buf, int prec, bool trim, const char** piece, int* len) {
  if (!std::isfinite(value)) value = 0;
  bool neg = value < 0;
  double mag = neg ? -value : value;
  double scale = 1;
  {
    double base = 10;
    int e = prec < 0 ? -prec : prec;
    while (e) {
      if (e & 1) scale *= base;
      base *= base;
      e >>= 1;
    }
    if (prec < 0) scale = 1 / scale;
  }
  // The value becomes one whole number, halves rounded away from zero: 3.14159 with 2 digits is
  // 314, and the loops then peel off 4, 1, the point and 3.
  double v = std::floor(mag * scale + 0.5);
  if (!std::isfinite(v)) v = 0;
  int i = kScratchSize;
  const int minIndex = 1;  // at most 64 characters before the sign
  // For g, fraction digits are skipped until the first nonzero one from the right: 2.5 with 2
  // digits is 250, whose 0 is dropped, and 3 leaves neither fraction nor point.
  bool started = !trim;
  for (int j = 0; j < prec && i > minIndex; ++j) {
    // Adding 0.5 before multiplying by 0.1 keeps a rounding error from lowering the quotient: 30
    // gives about 3.05, floored to 3, and the digit is 0.
    double q = std::floor((v + 0.5) * 0.1);
    int digit = decimalDigit(v - 10 * q);
    if (started || digit != 0) {
      buf[--i] = static_cast<char>('0' + digit);
      started = true;
    }
    v = q;
  }
  if (started && i > minIndex) buf[--i] = '.';
  do {
    double q = std::floor((v + 0.5) * 0.1);
    int digit = decimalDigit(v - 10 * q);
    buf[--i] = static_cast<char>('0' + digit);
    v = q;
  } while (v > 0 && i > minIndex);
  if (neg) buf[--i] = '-';
  *piece = buf + i;
  *len = kScratchSize - i;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads the pattern from left to right. A malformed placeholder ends the loop: what was appended
// before it stays, the rest of the pattern is dropped, and the slots are still freed.
void appendFormatted(ByteString* out, const char* pattern, va_list argsIn) {
  va_list args;
  va_copy(args, argsIn);
  int slotCount = 8;
  int fetched = 0;
  FormatSlot* slots = static_cast<FormatSlot*>(memAllocN(slotCount, sizeof(FormatSlot)));
  char scratch[kScratchSize];

  const char* p = pattern;
  while (*p) {
    if (p[0] == '{' && p[1] == '{') {
      out->appendChar('{');
      p += 2;
      continue;
    }
    if (*p == '}') {
      out->appendChar('}');
      ++p;
      if (*p == '}') ++p;
      continue;
    }
    if (*p != '{') {
      const char* q = p;
      while (*q && *q != '{' && *q != '}') ++q;
      out->appendBytes(p, static_cast<int>(q - p));
      p = q;
      continue;
    }
    // A placeholder "{" index ":" [-] [0] [width] [. precision] word "}".
    ++p;
    if (!isDigit(*p)) break;
    int64_t index = 0;
    while (isDigit(*p)) {
      if (index < INT32_MAX) index = index * 10 + (*p - '0');
      ++p;
    }
    if (*p != ':') break;
    ++p;
    bool reverse = false;
    if (*p == '-') {
      reverse = true;
      ++p;
    }
    // The 0 is noted but not consumed; the width loop reads it as a leading digit that adds
    // nothing, so "05" means zero fill with width 5.
    bool zeroFill = *p == '0';
    int width = 0;
    while (isDigit(*p)) {
      if (width < 100000) width = width * 10 + (*p - '0');
      ++p;
    }
    int prec = 0;
    if (*p == '.') {
      ++p;
      while (isDigit(*p)) {
        if (prec < 1000) prec = prec * 10 + (*p - '0');
        ++p;
      }
    }
    int word = -1;
    for (int w = 0; w < kFormatWordCount; ++w) {
      size_t n = std::strlen(kFormatSpecTable[w]);
      if (std::strncmp(p, kFormatSpecTable[w], n) == 0) {
        word = w;
        p += n;
        break;
      }
    }
    if (word < 0 || *p != '}') break;
    ++p;
    // Arguments can be fetched only in order, since the type of a skipped one is unknown, so a new
    // index must be the next one: "{1:d}" before any use of 0 ends the output.
    if (index > fetched) break;
    if (index == fetched) {
      if (fetched == slotCount) {
        slotCount *= 2;
        slots = static_cast<FormatSlot*>(memReallocN(slots, slotCount, sizeof(FormatSlot)));
      }
      FormatSlot& s = slots[fetched];
      s.p = nullptr;
      if (word == fwFixed || word == fwTrimmed) {
        s.f = va_arg(args, double);
      } else if (word == fwCString || word == fwByteString) {
        s.p = va_arg(args, const void*);
      } else if (word == fwChar) {
        s.i = static_cast<char>(va_arg(args, int));
      } else {
        // The integer words, the l ones and w included, fetch an int32_t, so callers must pass
        // 32-bit values.
        s.i = va_arg(args, int32_t);
      }
      ++fetched;
    }
    const FormatSlot& slot = slots[index];
    const char* piece = scratch;
    int len = 0;
    switch (word) {
      case fwDecimal: case fwLDecimal:
        integerToDigits(slot.i, scratch, 10, zeroFill, width, &piece, &len);
        break;
      case fwHex: case fwLHex:
        integerToDigits(slot.i, scratch, 16, zeroFill, width, &piece, &len);
        break;
      case fwOctal: case fwLOctal:
        integerToDigits(slot.i, scratch, 8, zeroFill, width, &piece, &len);
        break;
      case fwBinary: case fwLBinary:
        integerToDigits(slot.i, scratch, 2, zeroFill, width, &piece, &len);
        break;
      case fwUDecimal: case fwULDecimal:
        unsignedToDigits(static_cast<uint32_t>(slot.i), scratch, 10, zeroFill, width, &piece, &len);
        break;
      case fwUHex: case fwULHex:
        unsignedToDigits(static_cast<uint32_t>(slot.i), scratch, 16, zeroFill, width, &piece, &len);
        break;
      case fwUOctal: case fwULOctal:
        unsignedToDigits(static_cast<uint32_t>(slot.i), scratch, 8, zeroFill, width, &piece, &len);
        break;
      case fwUBinary: case fwULBinary:
        unsignedToDigits(static_cast<uint32_t>(slot.i), scratch, 2, zeroFill, width, &piece, &len);
        break;
      case fwFixed:
        realToDigits(slot.f, scratch, prec, false, &piece, &len);
        break;
      case fwTrimmed:
        realToDigits(slot.f, scratch, prec, true, &piece, &len);
        break;
      case fwChar:
        scratch[0] = static_cast<char>(slot.i);
        len = 1;
        break;
      case fwCString:
        piece = slot.p ? static_cast<const char*>(slot.p) : "";
        len = static_cast<int>(std::strlen(piece));
        break;
      case fwByteString:
        // The stored length is used rather than the terminator, so embedded NULs are kept; a null
        // pointer adds nothing but the padding.
        if (slot.p) {
          const ByteString* bs = static_cast<const ByteString*>(slot.p);
          piece = bs->text();
          len = bs->length();
        }
        break;
      case fwSpace:
        // The argument itself is the number of spaces: an empty piece is padded to that width, and
        // 0 or less adds nothing.
        width = slot.i;
        len = 0;
        break;
    }
    // Without "-", numbers are padded on the left and text on the right: at width 5, 42 gets three
    // spaces before it and "ab" three after it. A "-" swaps the sides.
    if (word == fwChar || word == fwCString || word == fwByteString) reverse = !reverse;
    if (!reverse) {
      for (int k = len; k < width; ++k) out->appendChar(' ');
    }
    out->appendBytes(piece, len);
    if (reverse) {
      for (int k = len; k < width; ++k) out->appendChar(' ');
    }
  }
  memFree(slots);
  va_end(args);
}
