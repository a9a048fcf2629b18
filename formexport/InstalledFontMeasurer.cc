/*
 * Measures a font by opening its installed file with FreeType and reading its metrics in font
 * units. A request goes from measure to filesOf, which ranks the installed files of the face by
 * style; each path is then loaded whole by readFontFile and passed to measureBytes, and the first
 * file that gets through both supplies the result. Nothing is cached here, so each call reads and
 * parses the file again.
 */
#include "formexport/InstalledFontMeasurer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include "foundation/Limits.h"
#include "platform/InstalledFonts.h"

namespace QVBVorn {

// Only bytes 0x80 to 0x9F go through the table. For example, 0x93 reads kHigh[0x13] and gives
// 0x201C, the left double quotation mark.
uint32_t cp1252ToUnicode(unsigned char code) {
  static const uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return code >= 0x80 && code < 0xA0 ? kHigh[code - 0x80] : code;
}

namespace {

// Folds only A to Z; bytes of 0x80 and above must match exactly.
bool sameFace(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The installed files of a face (GDI compares face names without case), nearest style first.
std::vector<std::string> filesOf(const std::string& face, bool bold, bool italic) {
  std::vector<std::pair<int, std::string>> found;
  const auto fonts = plat::installedFonts();
  const std::string folder = plat::fontsFolder();
  for (const plat::InstalledFont& f : *fonts) {
    if (!sameFace(f.face, face)) continue;
    const bool fontBold = f.weight >= 600;
    // Weight counts more than slant: for a bold italic request, a bold upright file (1) comes
    // before a regular italic one (2) and a regular upright one (3). The stable sort keeps the
    // installed list's order among equals.
    const int distance = (fontBold != bold ? 2 : 0) + (f.italic != italic ? 1 : 0);
    std::string path = !f.file.empty() && f.file[0] == '/' ? f.file : folder + "/" + f.file;
    found.emplace_back(distance, path);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  for (auto& p : found) paths.push_back(std::move(p.second));
  return paths;
}

bool readFontFile(const std::string& path, std::string* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  char block[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
    // Tested before the append, so a file over the limit fails instead of being cut short.
    if (static_cast<int64_t>(bytes->size() + n) > limits::kMaxExportFontFileBytes) {
      ok = false;
      break;
    }
    bytes->append(block, n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok && !bytes->empty();
}

struct LibraryCloser {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceCloser {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

bool measureBytes(const std::string& bytes, FontMeasurement* out) {
  FT_Library rawLib = nullptr;
  if (FT_Init_FreeType(&rawLib) != 0) return false;
  std::unique_ptr<FT_LibraryRec_, LibraryCloser> lib(rawLib);
  FT_Face rawFace = nullptr;
  // FreeType reads this memory without copying it, so bytes must stay unchanged while the face is
  // open. The face is declared after the library and is therefore closed before it.
  if (FT_New_Memory_Face(rawLib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                         0, &rawFace) != 0) {
    return false;
  }
  std::unique_ptr<FT_FaceRec_, FaceCloser> face(rawFace);
  if (rawFace->units_per_EM == 0) return false;
  out->em = rawFace->units_per_EM;

  // The Unicode cmap, else the symbol cmap of a symbol font (its codes at 0xF000 + code).
  bool symbol = false;
  if (FT_Select_Charmap(rawFace, FT_ENCODING_UNICODE) != 0) {
    symbol = FT_Select_Charmap(rawFace, FT_ENCODING_MS_SYMBOL) == 0;
  }
  for (int code = 0; code < 256; ++code) {
    FT_UInt glyph = 0;
    if (rawFace->charmap) {
      glyph = symbol ? FT_Get_Char_Index(rawFace, 0xF000 + code) : FT_Get_Char_Index(rawFace, cp1252ToUnicode(code));
      if (symbol && glyph == 0) glyph = FT_Get_Char_Index(rawFace, code);
    }
    // A code the font lacks measures as its default glyph (glyph 0), as GDI measures it.
    FT_Fixed advance = 0;
    if (FT_Get_Advance(rawFace, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
    out->advances[code] = static_cast<int32_t>(advance);
  }
  out->box[0] = static_cast<int32_t>(rawFace->bbox.xMin);
  out->box[1] = static_cast<int32_t>(rawFace->bbox.yMin);
  out->box[2] = static_cast<int32_t>(rawFace->bbox.xMax);
  out->box[3] = static_cast<int32_t>(rawFace->bbox.yMax);
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(rawFace, FT_SFNT_OS2));
  // FreeType marks an absent OS/2 table with version 0xFFFF; the face's general ascender and
  // descender then serve.
  if (os2 && os2->version != 0xFFFF) {
    out->ascent = os2->sTypoAscender;
    out->descent = os2->sTypoDescender;
  } else {
    out->ascent = rawFace->ascender;
    out->descent = rawFace->descender;
  }
  // An angle of -12.5 degrees is stored as -819200 and gives -125. The product is taken in 64 bits
  // because ten times a 16.16 value can overflow 32.
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(rawFace, FT_SFNT_POST));
  // 16.16 degrees to tenths of a degree, truncated.
  out->italicAngleTenths = post ? static_cast<int32_t>(static_cast<int64_t>(post->italicAngle) * 10 / 65536) : 0;
  return true;
}

}  // namespace

bool InstalledFontMeasurer::measure(const std::string& face, int size, bool bold, bool italic, bool exactFace,
                                    bool wantFontFile, FontMeasurement* out) {
  (void)size;  // font units do not depend on the size
  std::vector<std::string> paths = filesOf(face, bold, italic);
  // Arial's files go after those of the face, so they also serve when the face is installed but
  // none of its files can be read or measured.
  if (!exactFace && !sameFace(face, "Arial")) {
    for (std::string& p : filesOf("Arial", bold, italic)) paths.push_back(std::move(p));
  }
  std::string bytes;
  for (const std::string& path : paths) {
    // Made anew for each file, so a failed file leaves no values behind and *out is written only
    // on success.
    FontMeasurement m;
    if (!readFontFile(path, &bytes) || !measureBytes(bytes, &m)) continue;
    if (wantFontFile) m.fontFile = std::move(bytes);
    *out = std::move(m);
    return true;
  }
  return false;
}

}  // namespace QVBVorn
