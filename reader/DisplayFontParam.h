// DisplayFontParam: one display font, a font file on the machine used to draw a PDF font
// that carries no font program of its own.
#pragma once
#include <cstdint>

#include "foundation/ByteString.h"

enum DisplayFontKind : int32_t {
  displayFontType1 = 0,
  displayFontTrueType = 1,
};

class DisplayFontParam {
 public:
  // Takes name and file over.
  DisplayFontParam(ByteString* nameA, DisplayFontKind kindA, ByteString* fileA)
      : name(nameA), kind(kindA), file(fileA) {}
  virtual ~DisplayFontParam() {
    delete name;
    delete file;
  }
  DisplayFontParam(const DisplayFontParam&) = delete;
  DisplayFontParam& operator=(const DisplayFontParam&) = delete;

  ByteString* name;  // PDF font name, or collection for the display CID fonts
  DisplayFontKind kind;
  ByteString* file;
};
