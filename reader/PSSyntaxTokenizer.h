// PSSyntaxTokenizer: reads the PostScript-syntax tokens of CMap and ToUnicode texts, from an
// open file or from a NUL-ended text.
#pragma once
#include <cstdint>
#include <cstdio>

class PSSyntaxTokenizer {
 public:
  // The next byte 0..255 of the source, or -1 at its end.
  typedef int (*GetCharFunc)(void* data);

  PSSyntaxTokenizer(GetCharFunc getChar, void* data) : getChar_(getChar), data_(data) {}

  // The next token as a NUL-ended text of at most size - 1 bytes (the rest of a longer
  // token is read and dropped) and its stored length; false, with an empty text, when the
  // source ends before a token starts.
  bool nextToken(char* buffer, int size, int* length);

  // Sources: an open file, read byte by byte; a NUL-ended text (data points to a const
  // char* cursor that is advanced).
  static int fileChar(void* file);
  static int textChar(void* cursor);

  // count (1 to 8) hexadecimal digits as a number; false when count is out of range or a
  // byte is not a hexadecimal digit.
  static bool hexValue(const char* digits, int count, uint32_t* value);

 private:
  int take();
  int peek();

  GetCharFunc getChar_;
  void* data_;
  int lookahead_ = -1;
};
