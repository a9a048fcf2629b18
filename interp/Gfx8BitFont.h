// Gfx8BitFont: a simple font (Type 1, Type 1 compact, Type 3, TrueType) with one-byte
// codes: a glyph name, a Unicode value and a width per code, and for Type 3 fonts the glyph
// procedures and their resources.
#pragma once
#include <cstdint>

#include "interp/GfxFont.h"

class FoFiTrueType;

class Gfx8BitFont : public GfxFont {
 public:
  // Takes the name over.
  Gfx8BitFont(XrefResolver* xref, const char* tag, ObjRef id, ByteString* name, FontKind kind, PdfDict* fontDict);
  ~Gfx8BitFont() override;

  bool isComposite() const override { return false; }
  int decodeNextChar(const char* bytes, int count, uint32_t* code, uint32_t* unicode, int capacity,
                     int* unicodeCount, double* dx, double* dy, double* originX, double* originY) const override;

  // The glyph names by code (null entries: no name).
  const char* const* encoding() const { return names_; }
  const char* glyphName(int code) const { return names_[code & 0xFF]; }
  CodeToUnicodeTable* unicodeTable() const { return unicode_; }
  bool hasEncoding() const { return hasEncoding_; }
  bool usesMacRomanEncoding() const { return usesMacRoman_; }
  double width(int code) const { return widths_[code & 0xFF]; }

  // 256 glyph indexes of the codes of a TrueType program (memFree).
  uint16_t* buildTrueTypeGlyphMap(FoFiTrueType* ff) const;

  // Type 3 fonts: the CharProcs and Resources dictionaries (null when not dictionaries),
  // and the glyph procedure of a code (the null value when it has none).
  PdfDict* type3GlyphProcs() const { return charProcs_.isDict() ? charProcs_.dictValue() : nullptr; }
  PdfDict* type3Resources() const { return resources_.isDict() ? resources_.dictValue() : nullptr; }
  PdfValue* type3GlyphProcFor(int code, PdfValue* out) const;

 private:
  void setName(int code, const char* name, bool owned);
  void buildUnicodeTable(PdfDict* fontDict);
  void readWidths(PdfDict* fontDict, const struct Base14FontMetrics* metrics);

  char* names_[256];
  bool ownedNames_[256];
  CodeToUnicodeTable* unicode_ = nullptr;
  bool hasEncoding_ = false;
  bool usesMacRoman_ = false;
  double widths_[256];
  PdfValue charProcs_;
  PdfValue resources_;
};
