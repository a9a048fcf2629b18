// Measures the installed fonts (plat::installedFonts) with FreeType, in place of GDI on a
// printer context: the installed file of the face with the nearest style (a face that is not
// installed takes the fonts folder's "Arial", as GDI substitutes on Western systems, unless
// the face must be exact). A code goes through Windows-1252 to the font's Unicode cmap (a
// symbol font's codes to 0xF000 + code), and its advance is read unscaled; the head box,
// the OS/2 typographic ascent and descent and the post table's italic angle are read in
// font units, and the em is the font's units per em.
#pragma once
#include <cstdint>
#include <string>

#include "formexport/ExportFonts.h"

namespace QVBVorn {

class InstalledFontMeasurer : public FontMeasurer {
 public:
  bool measure(const std::string& face, int size, bool bold, bool italic, bool exactFace, bool wantFontFile,
               FontMeasurement* out) override;
};

// The Unicode code point of a Windows-1252 byte (the five unassigned bytes stay as they are).
uint32_t cp1252ToUnicode(unsigned char code);

}  // namespace QVBVorn
