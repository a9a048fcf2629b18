// FontResourceTable: the fonts of one resource Font dictionary, in entry order, each built
// through GfxFont::fromDict (or taken from the page's font cache, which then keeps it);
// fonts that are not ok leave their slot empty.
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class GfxFont;
class GfxFontCache;
class PdfDict;
class XrefResolver;

class FontResourceTable {
 public:
  // fontDictRef is the Font dictionary's reference, or null when it is given directly.
  // Fonts of a stable identity come from the cache when it is given (and go into it).
  FontResourceTable(XrefResolver* xref, const ObjRef* fontDictRef, PdfDict* fontDict, GfxFontCache* cache = nullptr);
  ~FontResourceTable();
  FontResourceTable(const FontResourceTable&) = delete;
  FontResourceTable& operator=(const FontResourceTable&) = delete;

  // The first font in entry order whose tag is the name, or null.
  GfxFont* findByTag(const char* tag) const;

  int count() const { return count_; }
  GfxFont* font(int i) const { return fonts_[i]; }

 private:
  GfxFont** fonts_ = nullptr;
  bool* owned_ = nullptr;
  int32_t count_ = 0;
};
