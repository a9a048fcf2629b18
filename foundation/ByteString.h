// ByteString: the engine's growable 8-bit string (NUL bytes allowed, always NUL-terminated),
// with its own formatting engine of numbered placeholders ("{0:d}", "{1:.2f}", "{0:t}"...)
// used for generated content streams, PostScript output and messages.
#pragma once
#include <cstdarg>
#include <cstdint>

class ByteString {
 public:
  // Empty string.
  ByteString();
  // Copy of a NUL-ended text.
  explicit ByteString(const char* text);
  // Copy of count bytes, which may include NULs.
  ByteString(const char* bytes, int count);
  // Copy of count bytes of another string from index start (both within the other string).
  ByteString(const ByteString& other, int start, int count);
  ByteString(const ByteString& other);
  ByteString& operator=(const ByteString& other);
  ~ByteString();

  // Heap-allocated forms; the caller owns the result.
  static ByteString* fromCString(const char* text);
  static ByteString* fromBytes(const char* bytes, int count);
  static ByteString* fromSubstring(const ByteString* other, int start, int count);
  static ByteString* fromCopy(const ByteString* other);
  static ByteString* duplicate(const ByteString* other);
  // A new heap string holding formatted text.
  static ByteString* newFormatted(const char* pattern, ...);
  static ByteString* newFormattedV(const char* pattern, va_list args);

  int length() const { return length_; }
  const char* text() const { return buffer_; }
  char* data() { return buffer_; }
  char byteAt(int index) const { return buffer_[index]; }
  void setByteAt(int index, char c) { buffer_[index] = c; }

  // Editing; each returns the string itself.
  ByteString* makeEmpty();
  ByteString* appendChar(char c);
  ByteString* appendString(const ByteString* other);
  ByteString* appendCString(const char* text);
  ByteString* appendBytes(const char* bytes, int count);
  ByteString* insertChar(int index, char c);
  ByteString* eraseRange(int index, int count);
  ByteString* toUpper();
  ByteString* toLower();

  // Negative, zero or positive; bytes compare as signed 8-bit values.
  int compareTo(const ByteString* other) const;
  int compareToCString(const char* text) const;
  bool equals(const char* text) const { return compareToCString(text) == 0; }

  // Appends formatted text (numbered placeholders, see ByteString.cc).
  ByteString* appendFormat(const char* pattern, ...);
  ByteString* appendFormatV(const char* pattern, va_list args);

  // The buffer size used for a length (exposed for tests of the size classes).
  static int64_t capacityFor(int64_t length);

 private:
  void growTo(int64_t newLength);
  void initFrom(const char* bytes, int count);

  int length_ = 0;
  char* buffer_ = nullptr;
};

// The formatting engine itself: appends to the string.
void appendFormatted(ByteString* out, const char* pattern, va_list args);
