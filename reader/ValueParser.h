// ValueParser: reads whole PDF values from a lexer with two tokens of look-ahead: numbers,
// strings, names, references (n g R), arrays, dictionaries, and streams (a dictionary
// followed by "stream"), decrypting the strings and streams of encrypted documents. The
// cross-reference resolver reads indirect objects, object streams and cross-reference
// sections with it; the content interpreter reads page contents with it.
#pragma once
#include <cstdint>

#include "reader/DecryptStream.h"
#include "reader/PdfValue.h"

class PdfLexer;
class Stream;
class XrefResolver;

class ValueParser {
 public:
  // Takes the lexer over and reads the first two tokens. With allowStreams clear, a
  // dictionary followed by "stream" stays a dictionary.
  ValueParser(XrefResolver* xref, PdfLexer* lexer, bool allowStreams);
  ~ValueParser();
  ValueParser(const ValueParser&) = delete;
  ValueParser& operator=(const ValueParser&) = delete;

  // The next value; the caller releases it. With simpleOnly set, "[" and "<<" come back as
  // command tokens. The key, cipher, key length and object identity are those of the
  // indirect object being read; without a key nothing is decrypted.
  PdfValue* readValue(PdfValue* dest, bool simpleOnly = false, const unsigned char* fileKey = nullptr,
                      StreamCipher cipher = cipherRC4, int keyLength = 0, int32_t objNum = 0,
                      int32_t objGen = 0);

  // Drops the current token and moves the look-ahead on by one (inline-image aware).
  void advance();

  // The stream after a dictionary (the current token is ">>", the next "stream"), or null.
  // The dictionary value is taken over.
  Stream* buildStream(PdfValue* dict, const unsigned char* fileKey, StreamCipher cipher, int keyLength,
                      int32_t objNum, int32_t objGen);

  PdfLexer* lexer() { return lexer_; }
  // The indirect object whose value is read next: its dictionaries record it with their
  // place in reading order (PdfDict::origin).
  void setOrigin(int32_t num, int32_t gen) {
    originNum_ = num;
    originGen_ = gen;
    originCount_ = 0;
  }

 private:
  PdfValue* readValueAt(PdfValue* dest, bool simpleOnly, const unsigned char* fileKey, StreamCipher cipher,
                        int keyLength, int32_t objNum, int32_t objGen, int depth);
  // Consumes a container that lies beyond the nesting limit, without recursion.
  void skipContainer();

  XrefResolver* xref_;
  PdfLexer* lexer_;
  bool allowStreams_;
  PdfValue buf1_;
  PdfValue buf2_;
  int32_t inlineImage_;
  int32_t originNum_ = -1;
  int32_t originGen_ = 0;
  int32_t originCount_ = 0;
};
