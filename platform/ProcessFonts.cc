/*
 * Resolves font requests to FreeType faces and draws text with them. CreateFontA only records what
 * was asked; GetGlyphIndicesW and ExtTextOutW look the name up again on each call through faceFor,
 * then select the character map or pixel size they need. A face is shared by all fonts that
 * resolve to its file, and its size and map are state left by the last user, so they are set anew
 * before use. The functions outside the unnamed namespace hold gdi::lock() throughout, which also
 * guards the two face tables.
 */
#include "platform/ProcessFonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <strings.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/DeviceContext.h"
#include "platform/GdiInternal.h"
#include "platform/GdiTestControls.h"
#include "platform/InstalledFonts.h"

namespace plat {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The face an unknown font name draws in.
constexpr const char* kFallbackFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

FT_Library library() {
  // Runs once. A failed start leaves null for the life of the process, and openFace then fails for
  // every path.
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

// The table entry owns the face. Copying the struct copies only the handle, so the face is closed
// in one place, when RemoveFontResourceA erases the entry.
struct ProcessFont {
  FT_Face face = nullptr;
  std::string family;
  int installCount = 0;
};

// Fonts installed for the process, by path; faces opened for installed Windows fonts and
// the fallback, by path (kept for the life of the process).
std::map<std::string, ProcessFont>& processTable() {
  // Never deleted, so the table stays usable while other static objects are destroyed at exit.
  static auto* t = new std::map<std::string, ProcessFont>();
  return *t;
}
std::map<std::string, FT_Face>& openedFaces() {
  static auto* t = new std::map<std::string, FT_Face>();
  return *t;
}

FT_Face openFace(const std::string& path) {
  if (!library()) return nullptr;
  FT_Face face = nullptr;
  // Index 0 opens only the first face of a font collection.
  if (FT_New_Face(library(), path.c_str(), 0, &face) != 0) return nullptr;
  return face;
}

// Name ID 1 of the name table: a Windows (UTF-16) record first, else a Macintosh one, else
// FreeType's family name.
std::string familyOf(FT_Face face) {
  // Held back until the loop ends, because a Microsoft record may follow and takes precedence.
  std::string mac;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_FONT_FAMILY) continue;
    if (name.platform_id == TT_PLATFORM_MICROSOFT) {
      std::string out;
      // The record is big-endian UTF-16 without a terminator: bytes 00 41 give 'A', while 00 E9
      // gives '?'. An odd last byte is ignored.
      for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
        const unsigned c = (unsigned(name.string[k]) << 8) | name.string[k + 1];
        out += c < 128 ? static_cast<char>(c) : '?';
      }
      return out;
    }
    if (name.platform_id == TT_PLATFORM_MACINTOSH && mac.empty()) {
      mac.assign(reinterpret_cast<const char*>(name.string), name.string_len);
    }
  }
  if (!mac.empty()) return mac;
  return face->family_name ? face->family_name : "";
}

// The face a font object draws in; fallback tells that its name was not found.
FT_Face faceFor(const gdi::GdiObject* font, bool* fallback) {
  *fallback = false;
  const char* want = font->font.lfFaceName;
  // Process fonts match by family alone, without regard to weight or italic. When two files share
  // a family, the one whose path sorts first wins.
  for (auto& entry : processTable()) {
    if (strcasecmp(entry.second.family.c_str(), want) == 0) return entry.second.face;
  }
  std::string file;
  const bool bold = font->font.lfWeight >= 600, italic = font->font.lfItalic != 0;
  int best = -1;
  auto fonts = installedFonts();
  for (const InstalledFont& f : *fonts) {
    if (strcasecmp(f.face.c_str(), want) != 0 || !f.sfnt) continue;
    // Weight class counts 2 and slant 1. For a bold italic request, a bold italic face scores 3,
    // bold upright 2, regular italic 1 and regular upright 0. Since best starts at -1, even a 0 is
    // preferred to the fallback; on a tie the earlier entry stays.
    const int score = ((f.weight >= 600) == bold) * 2 + (f.italic == italic);
    if (score > best) {
      best = score;
      file = f.file.empty() || f.file[0] == '/' ? f.file : fontsFolder() + "/" + f.file;
    }
  }
  if (file.empty()) {
    *fallback = true;
    file = kFallbackFontFile;
  }
  auto& opened = openedFaces();
  auto it = opened.find(file);
  if (it != opened.end()) return it->second;
  FT_Face face = openFace(file);
  // A failed open is not remembered, so the next use tries the file again. Callers must be ready
  // for a null face.
  if (face) opened[file] = face;
  return face;
}

// Sets the face's size for the font's height; the ascent and descent in pixels.
void sizeFace(FT_Face face, const gdi::GdiObject* font, int* ascent, int* descent) {
  // Height 0 keeps this default. The 64-bit type lets the lowest 32-bit height be negated without
  // overflow.
  int64_t em = 16;
  const int64_t h = font->font.lfHeight;
  if (h < 0) {
    em = -h;
  } else if (h > 0) {
    const int64_t cell = int64_t(face->ascender) - face->descender;
    // The descender is negative, so subtracting it gives the full cell in font units. With
    // ascender 1900, descender -500 and 2048 units per em, a height of 24 gives (24 * 2048 + 1200)
    // / 2400 = 20 pixels; the added half cell rounds to nearest. A face without units per em takes
    // the height as it is.
    em = cell > 0 && face->units_per_EM > 0 ? (h * face->units_per_EM + cell / 2) / cell : h;
  }
  if (em < 1) em = 1;
  if (em > 20000) em = 20000;
  // Must come before the metrics are read, since they follow the size set here; width 0 means the
  // same as the height. The metrics are in 1/64 pixel: an ascender of 1190 becomes (1190 + 32) >>
  // 6 = 19. The descent stays negative.
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em));
  *ascent = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
  *descent = static_cast<int>((face->size->metrics.descender - 32) >> 6);
}

// Selects the (3,1) cmap, else the (3,0) one; false when the face has neither.
bool selectWindowsCmap(FT_Face face, bool* symbol) {
  // Only remembered during the loop, because a (3,1) map later in the list still wins.
  FT_CharMap symbolMap = nullptr;
  for (int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap m = face->charmaps[i];
    if (m->platform_id != 3) continue;
    if (m->encoding_id == 1) {
      FT_Set_Charmap(face, m);
      *symbol = false;
      return true;
    }
    if (m->encoding_id == 0 && !symbolMap) symbolMap = m;
  }
  if (!symbolMap) return false;
  FT_Set_Charmap(face, symbolMap);
  *symbol = true;
  return true;
}

FT_UInt glyphOfCode(FT_Face face, bool haveCmap, bool symbol, unsigned code) {
  // Without this test the lookup would go through whichever map an earlier call left selected.
  if (!haveCmap) return 0;
  FT_UInt g = FT_Get_Char_Index(face, code);
  // Symbol fonts often keep their codes at 0xF000 to 0xF0FF, so 0x41 is tried as it is and then as
  // 0xF041. The limit of 0x100 keeps the OR equal to an addition.
  if (g == 0 && symbol && code < 0x100) g = FT_Get_Char_Index(face, 0xF000 | code);
  return g;
}

std::string quoted(const char* face) { return std::string("\"") + face + "\""; }

}  // namespace

int AddFontResourceA(LPCSTR path) {
  Guard guard(gdi::lock());
  if (!path || !*path) return 0;
  auto& table = processTable();
  // The key is the path as spelled, so two spellings of one file are two entries with separate
  // counts. A repeated install only counts up and does not open the file again.
  auto it = table.find(path);
  if (it != table.end()) {
    ++it->second.installCount;
    return 1;
  }
  FT_Face face = openFace(path);
  if (!face) return 0;
  ProcessFont f;
  f.face = face;
  f.family = familyOf(face);
  f.installCount = 1;
  table[path] = f;
  return 1;
}

BOOL RemoveFontResourceA(LPCSTR path) {
  Guard guard(gdi::lock());
  if (!path) return FALSE;
  auto& table = processTable();
  auto it = table.find(path);
  if (it == table.end()) return FALSE;
  // Font objects hold a name and no face, so closing the face here leaves no font pointing at it;
  // the next use of that name is matched afresh.
  if (--it->second.installCount == 0) {
    FT_Done_Face(it->second.face);
    table.erase(it);
  }
  return TRUE;
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face) {
  Guard guard(gdi::lock());
  auto o = std::make_unique<gdi::GdiObject>();
  o->kind = gdi::Kind::Font;
  LOGFONTA& lf = o->font;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfUnderline = underline ? 1 : 0;
  lf.lfStrikeOut = strikeOut ? 1 : 0;
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  if (face) {
    // strncpy writes no terminator when the name fills the space, hence the explicit NUL. Longer
    // names are cut.
    std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    lf.lfFaceName[LF_FACESIZE - 1] = '\0';
  }
  return gdi::addObject(std::move(o));
}

DWORD GetGlyphIndicesW(HDC dc, LPCWSTR text, int count, LPWORD indices, DWORD flags) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return GDI_ERROR;
  gdi::GdiObject* font = gdi::object(c->state.font);
  // A count of 0 is valid even with null pointers, and returns 0.
  if (!font || count < 0 || (count > 0 && (!text || !indices))) {
    gdi::logLine(c, "GetGlyphIndicesW " + std::to_string(count) + " -> error");
    return GDI_ERROR;
  }
  bool fallback;
  FT_Face face = faceFor(font, &fallback);
  bool symbol = false;
  const bool haveCmap = face && selectWindowsCmap(face, &symbol);
  std::string line = "GetGlyphIndicesW " + quoted(font->font.lfFaceName);
  for (int i = 0; i < count; ++i) {
    // Each 16-bit unit is looked up by itself, so the halves of a surrogate pair are two lookups.
    // Without a face every code counts as missing, yet the call succeeds.
    FT_UInt g = face ? glyphOfCode(face, haveCmap, symbol, text[i]) : 0;
    if (g == 0 && (flags & GGI_MARK_NONEXISTING_GLYPHS)) g = 0xFFFF;
    indices[i] = static_cast<WORD>(g);
    line += " " + std::to_string(text[i]) + ":" + std::to_string(g);
  }
  if (fallback) gdi::logLine(c, std::string("FontFallback ") + quoted(font->font.lfFaceName));
  gdi::logLine(c, line + " -> " + std::to_string(count));
  return static_cast<DWORD>(count);
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT*, LPCWSTR text, UINT count, const int* dx) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  gdi::GdiObject* font = gdi::object(c->state.font);
  const int64_t ox = gdi::deviceX(c, x), oy = gdi::deviceY(c, y);
  std::string line = "ExtTextOutW " + std::to_string(ox) + "," + std::to_string(oy) +
                     ((options & ETO_GLYPH_INDEX) ? " glyphs" : " codes");
  // Counts above 1048576 are refused before any text is read, which bounds the log line and the
  // drawing loop.
  if (!font || (count > 0 && !text) || count > (1u << 20)) {
    gdi::logLine(c, line + " -> 0");
    return FALSE;
  }
  line += " " + quoted(font->font.lfFaceName) + " " + std::to_string(font->font.lfHeight) + " " +
          gdi::colorText(c->state.textColor);
  bool fallback;
  FT_Face face = faceFor(font, &fallback);
  if (fallback) gdi::logLine(c, std::string("FontFallback ") + quoted(font->font.lfFaceName));
  for (UINT i = 0; i < count; ++i) line += (i ? "," : " [") + std::to_string(text[i]);
  if (count) line += "]";
  if (dx) {
    for (UINT i = 0; i < count; ++i) line += (i ? "," : " dx [") + std::to_string(dx[i]);
    if (count) line += "]";
  }
  // With no face nothing is drawn, but the call is still logged and returns TRUE.
  if (face) {
    int ascent, descent;
    sizeFace(face, font, &ascent, &descent);
    bool symbol = false;
    const bool haveCmap = !(options & ETO_GLYPH_INDEX) && selectWindowsCmap(face, &symbol);
    const UINT vertical = c->state.textAlign & TA_BASELINE;
    // y grows downwards: for TA_BOTTOM the negative descent lifts the baseline above y, and for
    // top alignment the ascent lowers it.
    const int64_t baseline = vertical == TA_BASELINE ? oy : vertical == TA_BOTTOM ? oy + descent : oy + ascent;
    const gdi::Surface s = gdi::surfaceOf(c);
    const COLORREF color = c->state.textColor;
    int64_t penX = ox;
    for (UINT i = 0; i < count; ++i) {
      const FT_UInt g = (options & ETO_GLYPH_INDEX) ? text[i] : glyphOfCode(face, haveCmap, symbol, text[i]);
      int64_t advance = 0;
      // A glyph that fails to load draws nothing and has advance 0; the pen then moves only if dx
      // is given.
      if (FT_Load_Glyph(face, g, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        advance = (slot->advance.x + 32) >> 6;
        const FT_Bitmap& bm = slot->bitmap;
        if (s.bits && bm.pixel_mode == FT_PIXEL_MODE_MONO && bm.buffer) {
          // bitmap_top counts upwards from the baseline to the bitmap's first row, hence the
          // subtraction.
          const int64_t gx = penX + slot->bitmap_left, gy = baseline - slot->bitmap_top;
          for (unsigned row = 0; row < bm.rows; ++row) {
            const int64_t py = gy + row;
            if (py < 0 || py >= s.height) continue;
            const uint8_t* src = bm.buffer + int64_t(row) * bm.pitch;
            for (unsigned col = 0; col < bm.width; ++col) {
              const int64_t px = gx + col;
              // Pixels are packed with the leftmost in the highest bit: column 10 is byte 1,
              // shifted right by 5. Clipping each pixel lets a glyph that is partly outside show
              // its inner part, and clear bits leave the background alone.
              if (px < 0 || px >= s.width || !((src[col >> 3] >> (7 - (col & 7))) & 1)) continue;
              s.put(static_cast<int>(px), static_cast<int>(py), color);
            }
          }
        }
      }
      penX += dx ? dx[i] : advance;
    }
  }
  gdi::logLine(c, line + " -> 1");
  return TRUE;
}

namespace test {

std::vector<ProcessFontEntry> processFonts() {
  Guard guard(gdi::lock());
  std::vector<ProcessFontEntry> out;
  for (auto& entry : processTable()) out.push_back(ProcessFontEntry{entry.first, entry.second.family, entry.second.installCount});
  return out;
}

}  // namespace test
}  // namespace plat
