// GfxCIDFont: a composite (Type 0) font. Its codes go through a CMap to CIDs; widths and
// vertical metrics are kept by CID ranges; a CID TrueType program may come with a
// CID-to-glyph map.
#pragma once
#include <cstdint>

#include "interp/GfxFont.h"

class CodeToCidMap;

struct CidWidthRange {
  uint32_t first;
  uint32_t last;
  double width;
};

struct CidVerticalRange {
  uint32_t first;
  uint32_t last;
  double height;
  double originX;
  double originY;
};

class GfxCIDFont : public GfxFont {
 public:
  // Takes the name over.
  GfxCIDFont(XrefResolver* xref, const char* tag, ObjRef id, ByteString* name, PdfDict* fontDict);
  ~GfxCIDFont() override;

  bool isComposite() const override { return true; }
  int writingMode() const override;
  // The code given back is the CID.
  int decodeNextChar(const char* bytes, int count, uint32_t* code, uint32_t* unicode, int capacity,
                     int* unicodeCount, double* dx, double* dy, double* originX, double* originY) const override;

  CodeToCidMap* cMap() const { return cMap_; }
  // The collection of the CMap ("Registry-Ordering"), or null without a CMap.
  const char* cmapCollection() const;
  // The Unicode table with one more reference (the caller releases it), or null.
  CodeToUnicodeTable* retainUnicodeTable() const;
  // True when the table maps character codes (it came from the font's ToUnicode stream);
  // false when it maps CIDs (a collection's cidToUnicode file).
  bool unicodeTableByCode() const { return unicodeByCode_; }
  // The CID-to-glyph map of a CID TrueType font (null when there is none).
  const uint16_t* cidToGidMap() const { return cidToGid_; }
  int cidToGidLength() const { return cidToGidLength_; }

  double defaultWidth() const { return defaultWidth_; }
  double widthOfCid(uint32_t cid) const;

 private:
  void readWidths(PdfDict* descendant);
  void readVerticalMetrics(PdfDict* descendant);
  void readCidToGidMap(PdfDict* descendant);

  CodeToCidMap* cMap_ = nullptr;
  CodeToUnicodeTable* unicode_ = nullptr;
  bool unicodeByCode_ = false;
  double defaultWidth_ = 1.0;
  double defaultHeight_ = -1.0;
  double defaultOriginY_ = 0.88;
  CidWidthRange* widths_ = nullptr;
  int32_t widthCount_ = 0;
  CidVerticalRange* verticals_ = nullptr;
  int32_t verticalCount_ = 0;
  uint16_t* cidToGid_ = nullptr;
  int32_t cidToGidLength_ = 0;
};
