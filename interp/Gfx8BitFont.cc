/*
 * Sets up a font with one-byte codes from its font dictionary: a glyph name, Unicode values and a
 * width for each of 256 codes. The constructor reads metrics and descriptor, then the font
 * program, then names from a base encoding with Differences laid over it. Names must be complete
 * before the other tables, since Unicode values are derived from them and standard widths are
 * looked up by them. After that, text decoding reads the finished tables, while Type 3 procedures
 * and TrueType glyph ids are found through the names. names_ mixes owned copies with borrowed
 * pointers, told apart by ownedNames_.
 */
#include "interp/Gfx8BitFont.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "fontfile/FoFiTrueType.h"
#include "fontfile/FoFiType1.h"
#include "fontfile/FoFiType1C.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "reader/CodeToUnicodeTable.h"
#include "reader/EngineSettings.h"
#include "reader/StandardFontData.h"

namespace {

bool isHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

uint32_t unicodeOfName(const char* name) {
  return globalEngineSettings ? static_cast<uint32_t>(globalEngineSettings->unicodeForGlyphName(name)) : 0;
}

// Names like "Cb" or "G3F" that look like hexadecimal codes.
bool looksHex(const char* name) {
  size_t n = std::strlen(name);
  if (n == 3) {
    // At least one letter from A to F is required, so "g65" does not count as hexadecimal
    // evidence.
    return isLetter(name[0]) && isHexDigit(name[1]) && isHexDigit(name[2]) &&
           (isHexLetter(name[1]) || isHexLetter(name[2]));
  }
  if (n == 2) return isHexDigit(name[0]) && isHexDigit(name[1]) && (isHexLetter(name[0]) || isHexLetter(name[1]));
  return false;
}

// The code a name like "g65", "a13" or (in a font with hex names) "G3F" stands for, or -1.
int numericName(const char* name, bool hexNames) {
  // In a font with hex names the hexadecimal forms are tried first, so "g65" gives 101 there and
  // 65 elsewhere. Other names reach the decimal forms, which skip one or two leading characters:
  // "g123" gives 123 and "ab65" gives 65. Results above 255 are possible and left to the caller to
  // refuse.
  int n = static_cast<int>(std::strlen(name));
  if (!hexNames) {
    if (n >= 2 && n <= 4 && isDigit(name[0]) && isDigit(name[1])) return std::atoi(name);
  } else {
    if (n == 3 && isLetter(name[0]) && isHexDigit(name[1]) && isHexDigit(name[2])) {
      return static_cast<int>(std::strtol(name + 1, nullptr, 16));
    }
    if (n == 2 && isHexDigit(name[0]) && isHexDigit(name[1])) return static_cast<int>(std::strtol(name, nullptr, 16));
  }
  if (n >= 3 && n <= 5 && isDigit(name[1]) && isDigit(name[2])) return std::atoi(name + 1);
  if (n >= 4 && n <= 6 && isDigit(name[2]) && isDigit(name[3])) return std::atoi(name + 2);
  return -1;
}

}  // namespace

Gfx8BitFont::Gfx8BitFont(XrefResolver* xref, const char* tag, ObjRef id, ByteString* name, FontKind kind,
                         PdfDict* fontDict)
    : GfxFont(tag, id, name, kind) {
  for (int i = 0; i < 256; ++i) {
    names_[i] = nullptr;
    ownedNames_[i] = false;
    widths_[i] = 0;
  }
  charProcs_.makeNone();
  resources_.makeNone();

  // Standard-font aliasing and metrics.
  if (name_) {
    if (const char* standard = findBase14Alias(name_->text())) setAliasedName(standard);
  }
  Base14FontMetrics* metrics = name_ ? findBase14FontMetrics(name_->text()) : nullptr;
  // Used before the descriptor is read, to supply defaults, and again after it when the font is
  // not embedded, so that a standard font's built-in figures win over the descriptor's. They are
  // in thousandths: 718 becomes 0.718.
  auto useStandardMetrics = [&]() {
    ascent_ = 0.001 * metrics->ascent;
    descent_ = 0.001 * metrics->descent;
    for (int i = 0; i < 4; ++i) bbox_[i] = 0.001 * metrics->bbox[i];
  };
  if (metrics) useStandardMetrics();

  loadDescriptor(xref, fontDict);
  if (metrics && !isEmbedded()) useStandardMetrics();

  // A font file of the same name in the configured font folders (the devices may use it).
  // Names with a NUL or a path in them name no such file.
  if (name_ && globalEngineSettings && static_cast<int>(std::strlen(name_->text())) == name_->length()) {
    static const char* const type1Extensions[] = {".pfa", ".pfb", ".ps", "", nullptr};
    static const char* const trueTypeExtensions[] = {".ttf", nullptr};
    if (kind_ == fontType1) externalFile_ = globalEngineSettings->locateFontFile(name_->text(), type1Extensions);
    if (kind_ == fontTrueType) externalFile_ = globalEngineSettings->locateFontFile(name_->text(), trueTypeExtensions);
  }

  ScopedValue v;
  // Elements that are missing or not numbers keep their earlier value. readWidths scales Type 3
  // widths by element 0, so the matrix has to be read before it runs.
  if (fontDict->lookupValue("FontMatrix", v.ptr())->isArray()) {
    PdfArray* a = v->arrayValue();
    double x;
    for (int i = 0; i < 6 && i < a->length(); ++i) {
      if (a->numberAt(i, &x)) fontMatrix_[i] = x;
    }
  }

  if (kind_ == fontType3) {
    if (fontDict->lookupValue("FontBBox", v.reset())->isArray()) {
      PdfArray* a = v->arrayValue();
      double x;
      for (int i = 0; i < 4 && i < a->length(); ++i) {
        if (a->numberAt(i, &x)) bbox_[i] = x;
      }
    }
    if (!fontDict->lookupValue("CharProcs", &charProcs_)->isDict()) {
      reportError(-1, "Missing or invalid CharProcs dictionary in Type 3 font");
      charProcs_.release();
    }
    if (!fontDict->lookupValue("Resources", &resources_)->isDict()) resources_.release();
  }

  // The encoding's base.
  const char* const* base = nullptr;
  // True when base comes from the parsed font program. That program is deleted at the end of the
  // constructor, so setName must copy its names, while names from the built-in tables can be
  // pointed to.
  bool baseFromProgram = false;
  ScopedValue encoding;
  fontDict->lookupValue("Encoding", encoding.ptr());
  {
    ScopedValue baseName;
    if (encoding->isName()) {
      encoding->copyTo(baseName.ptr());
    } else if (encoding->isDict()) {
      encoding->dictValue()->lookupValue("BaseEncoding", baseName.ptr());
    }
    if (baseName->isNameEqual("MacRomanEncoding")) {
      base = macRomanEncoding;
      hasEncoding_ = usesMacRoman_ = true;
    } else if (baseName->isNameEqual("MacExpertEncoding")) {
      base = macExpertEncoding;
      hasEncoding_ = true;
    } else if (baseName->isNameEqual("WinAnsiEncoding")) {
      base = winAnsiEncoding;
      hasEncoding_ = true;
    }
  }

  // The font program's own name and encoding. An embedded program is the font's own: a
  // local file of the same name only stands in for fonts that are not embedded.
  FoFiType1* type1 = nullptr;
  FoFiType1C* type1C = nullptr;
  char* program = nullptr;
  bool programUsed = false;
  if (kind_ == fontType1 || kind_ == fontType1C) {
    int length = 0;
    if (isEmbedded()) {
      program = loadEmbeddedFile(xref, &length);
    } else if (externalFile_) {
      program = loadExternalFile(&length);
    }
    if (program) {
      programUsed = true;
      if (kind_ == fontType1) {
        type1 = FoFiType1::fromBuffer(program, length);
      } else {
        type1C = FoFiType1C::fromBuffer(program, length);
      }
    }
    const char* programName = type1 ? type1->fontName() : type1C ? type1C->fontName() : nullptr;
    if (programName) {
      delete embeddedName_;
      embeddedName_ = new ByteString(programName);
    }
    // The program's encoding is the second choice, used when the dictionary names no known base.
    if (!base) {
      const char* const* programEncoding = type1 ? type1->encodingNames() : type1C ? type1C->encodingNames() : nullptr;
      if (programEncoding) {
        base = programEncoding;
        baseFromProgram = true;
      }
    }
  }
  if (!base) {
    if (metrics && !isEmbedded()) {
      base = metrics->defaultEncoding;
      hasEncoding_ = true;
    } else {
      // hasEncoding_ is not set for this default, so unless Differences sets it,
      // buildTrueTypeGlyphMap goes by character codes and not by these names.
      base = kind_ == fontTrueType ? winAnsiEncoding : standardEncoding;
    }
  }
  for (int code = 0; code < 256; ++code) {
    if (base[code]) setName(code, base[code], baseFromProgram);
  }
  // Codes that the program's own encoding leaves unnamed get their standard name; names it did
  // give stay.
  if (kind_ == fontType1C && programUsed && baseFromProgram) {
    for (int code = 0; code < 256; ++code) {
      if (!names_[code] && standardEncoding[code]) setName(code, standardEncoding[code], false);
    }
  }

  // Differences.
  if (encoding->isDict()) {
    ScopedValue diffs;
    if (encoding->dictValue()->lookupValue("Differences", diffs.ptr())->isArray()) {
      hasEncoding_ = true;
      PdfArray* a = diffs->arrayValue();
      // An integer sets the code, and each name takes the current code and moves on by one: [65 /A
      // /B 97 /x] names 65, 66 and 97. Codes outside 0..255 are counted but not stored.
      int code = 0;
      for (int i = 0; i < a->length(); ++i) {
        ScopedValue e;
        a->itemAt(i, e.ptr());
        if (e->isInt()) {
          code = e->intValue();
        } else if (e->isName()) {
          if (code >= 0 && code <= 255) setName(code, e->nameText(), true);
          ++code;
        } else {
          reportError(-1, "Wrong type in font encoding resource differences (%s)", e->tagName());
        }
      }
    }
  }

  // Names from the program have been copied by now. The parsers go before the buffer they were
  // made from.
  delete type1;
  delete type1C;
  memFree(program);

  buildUnicodeTable(fontDict);
  readWidths(fontDict, metrics);
  ok_ = true;
}

Gfx8BitFont::~Gfx8BitFont() {
  for (int i = 0; i < 256; ++i) {
    if (ownedNames_[i]) memFree(names_[i]);
  }
  if (unicode_) unicode_->release();
  charProcs_.release();
  resources_.release();
}

// code must be 0..255. The slot's old copy is freed before name is read, so name must not be that
// same string. A name passed with owned false must outlive the font.
void Gfx8BitFont::setName(int code, const char* name, bool owned) {
  if (ownedNames_[code]) memFree(names_[code]);
  names_[code] = owned ? dupString(name) : const_cast<char*>(name);
  ownedNames_[code] = owned;
}

void Gfx8BitFont::buildUnicodeTable(PdfDict* fontDict) {
  uint32_t values[256];
  bool missing = false, hexNames = false;
  for (int code = 0; code < 256; ++code) {
    values[code] = names_[code] ? unicodeOfName(names_[code]) : 0;
    // .notdef stands for no character, so it is not counted as missing. One hex-like name changes
    // how all unknown names are read, so this scan must end before numericName is called: "g65"
    // means 65 by itself, but 101 when "G3F" is unknown too.
    if (names_[code] && values[code] == 0 && std::strcmp(names_[code], ".notdef") != 0) {
      missing = true;
      if (looksHex(names_[code])) hexNames = true;
    }
  }
  if (missing && globalEngineSettings) {
    if (globalEngineSettings->mapNumericCharNames()) {
      for (int code = 0; code < 256; ++code) {
        if (!names_[code] || values[code] != 0 || std::strcmp(names_[code], ".notdef") == 0) continue;
        int v = numericName(names_[code], hexNames);
        if (v >= 0 && v <= 255) values[code] = static_cast<uint32_t>(v);
      }
    } else if (globalEngineSettings->mapUnknownCharNames()) {
      // Codes without a name are covered too: an unnamed code 200 becomes U+00C8.
      for (int code = 0; code < 256; ++code) {
        if (values[code] == 0) values[code] = static_cast<uint32_t>(code);
      }
    }
  }
  unicode_ = CodeToUnicodeTable::fromArray(values);
  applyToUnicodeStream(fontDict, 8, unicode_);

  if (name_ && globalEngineSettings) {
    if (CodeToUnicodeTable* u2u = globalEngineSettings->loadUnicodeToUnicode(name_->text())) {
      // The result goes into a separate table because unicode_ is still being read. Just the first
      // Unicode value of a code is looked up, and a code for which u2u has nothing keeps the zero
      // it starts with here.
      uint32_t none[256] = {};
      CodeToUnicodeTable* remapped = CodeToUnicodeTable::fromArray(none);
      for (int code = 0; code < 256; ++code) {
        uint32_t u[CodeToUnicodeTable::kMaxValues];
        if (unicode_->toUnicode(code, u, CodeToUnicodeTable::kMaxValues) < 1) continue;
        uint32_t mapped[CodeToUnicodeTable::kMaxValues];
        int n = u2u->toUnicode(u[0], mapped, CodeToUnicodeTable::kMaxValues);
        if (n > 0) remapped->setMapping(code, mapped, n);
      }
      u2u->release();
      unicode_->release();
      unicode_ = remapped;
    }
  }
}

void Gfx8BitFont::readWidths(PdfDict* fontDict, const Base14FontMetrics* metrics) {
  for (double& w : widths_) w = 0.001 * missingWidth_;
  int first = 0, last = 255;
  ScopedValue v;
  if (fontDict->lookupValue("FirstChar", v.ptr())->isInt() && v->intValue() >= 0 && v->intValue() <= 255) {
    first = v->intValue();
  }
  if (fontDict->lookupValue("LastChar", v.reset())->isInt() && v->intValue() >= 0 && v->intValue() <= 255) {
    last = v->intValue();
  }
  // Type 3 widths are in the font's own glyph space: with a matrix element of 0.01, a width of 50
  // becomes 0.5, as 500 does in other fonts.
  const double scale = kind_ == fontType3 ? fontMatrix_[0] : 0.001;
  if (fontDict->lookupValue("Widths", v.reset())->isArray()) {
    PdfArray* a = v->arrayValue();
    // The flag is worked out anew from the widths: taken as set, then cleared by a width that
    // differs from the first code's.
    flags_ |= fontFixedWidth;
    // Keeps the loop inside a short array: FirstChar 32, LastChar 126 and 10 widths give last =
    // 41. An empty array gives first - 1, and the loop does not run.
    if (a->length() < last - first + 1) last = first + a->length() - 1;
    for (int code = first; code <= last; ++code) {
      double w;
      if (a->numberAt(code - first, &w)) {
        widths_[code] = w * scale;
        if (widths_[code] != widths_[first]) flags_ &= ~fontFixedWidth;
      }
    }
    return;
  }
  if (!metrics) {
    // The substitutes lie in groups of four: fixed width from 0, sans serif from 4, serif from 8.
    // Bold adds 2 and italic 1, so a bold italic serif font takes 11.
    int index = isFixedWidth() ? 0 : isSerif() ? 8 : 4;
    if (isBold()) index += 2;
    if (isItalic()) index += 1;
    metrics = base14Substitutes[index];
  }
  if (!metrics->widths) return;
  int w;
  // Code 32 gets the width of a space even if it has no name; a known name for it overrides this
  // below.
  if (metrics->widths->widthOf("space", &w)) widths_[32] = 0.001 * w;
  for (int code = 0; code < 256; ++code) {
    if (names_[code] && metrics->widths->widthOf(names_[code], &w)) widths_[code] = 0.001 * w;
  }
}

int Gfx8BitFont::decodeNextChar(const char* bytes, int, uint32_t* code, uint32_t* unicode, int capacity,
                                int* unicodeCount, double* dx, double* dy, double* originX, double* originY) const {
  // Without the cast, codes from 128 up would become negative indexes where char is signed. bytes
  // must hold at least one byte, as the length argument is not used.
  int c = static_cast<unsigned char>(bytes[0]);
  *code = static_cast<uint32_t>(c);
  *unicodeCount = unicode_->toUnicode(*code, unicode, capacity);
  *dx = widths_[c];
  *dy = *originX = *originY = 0;
  return 1;
}

PdfValue* Gfx8BitFont::type3GlyphProcFor(int code, PdfValue* out) const {
  // The mask keeps the index inside names_. An unnamed code or a font without CharProcs gives a
  // null value.
  const char* n = names_[code & 0xFF];
  if (n && charProcs_.isDict()) return charProcs_.dictValue()->lookupValue(n, out);
  return out->makeNull();
}

// Returns a new array of 256 glyph ids that the caller must free; 0 means no glyph was found. One
// way of lookup is chosen for the whole font, and codes it leaves at 0 are then tried by glyph
// name.
uint16_t* Gfx8BitFont::buildTrueTypeGlyphMap(FoFiTrueType* ff) const {
  uint16_t* map = static_cast<uint16_t*>(memAllocN(256, sizeof(uint16_t)));
  for (int i = 0; i < 256; ++i) map[i] = 0;
  int unicodeCmap = -1, symbolCmap = -1, macRomanCmap = -1;
  for (int i = 0; i < ff->cmapCount(); ++i) {
    int platform = ff->cmapPlatformId(i), enc = ff->cmapEncodingId(i);
    // If several cmaps fit a kind, the last one wins; -1 means there is none.
    if ((platform == 3 && enc == 1) || platform == 0) unicodeCmap = i;
    if (platform == 3 && enc == 0) symbolCmap = i;
    if (platform == 1 && enc == 0) macRomanCmap = i;
  }

  enum { byCode, byMacRoman, byUnicode } way;
  int cmap = -1;
  // Index 0 is a last resort and may not exist, which is why the lookups below wait for the
  // cmapCount test.
  auto symbolFallback = [&]() {
    way = byCode;
    cmap = symbolCmap >= 0 ? symbolCmap : macRomanCmap >= 0 ? macRomanCmap : 0;
  };
  // The order of the tests decides. Without an encoding, codes go to the cmap as they are. A Mac
  // encoding takes the Mac cmap if there is one, and Unicode comes next, except for embedded
  // symbolic fonts, which fall back to plain codes.
  if (!hasEncoding_) {
    symbolFallback();
  } else if (usesMacRoman_ && macRomanCmap >= 0) {
    way = byMacRoman;
  } else if ((!isSymbolic() || !isEmbedded()) && unicodeCmap >= 0) {
    way = byUnicode;
  } else if (!isSymbolic()) {
    if (macRomanCmap >= 0) {
      way = byMacRoman;
    } else {
      way = byCode;
      cmap = 0;
    }
  } else {
    symbolFallback();
  }

  if (ff->cmapCount() > 0) {
    for (int code = 0; code < 256; ++code) {
      int gid = 0;
      if (way == byCode) {
        gid = ff->glyphIdForCode(cmap, code);
        // Symbol cmaps commonly place their glyphs from 0xF000 up, so code 0x41 is tried again as
        // 0xF041.
        if (gid == 0) gid = ff->glyphIdForCode(cmap, 0xF000 + code);
      } else if (way == byMacRoman) {
        int mac = names_[code] && globalEngineSettings ? globalEngineSettings->codeForGlyphName(names_[code]) : 0;
        if (mac) gid = ff->glyphIdForCode(macRomanCmap, mac);
      } else {
        uint32_t u = names_[code] ? unicodeOfName(names_[code]) : 0;
        // A name without a Unicode value may still have one in unicode_, for example from a
        // numeric name or a ToUnicode stream.
        if (u == 0) {
          uint32_t values[CodeToUnicodeTable::kMaxValues];
          if (unicode_->toUnicode(code, values, CodeToUnicodeTable::kMaxValues) > 0) u = values[0];
        }
        if (u) gid = ff->glyphIdForCode(unicodeCmap, static_cast<int>(u));
      }
      map[code] = static_cast<uint16_t>(gid > 0 && gid <= 0xFFFF ? gid : 0);
    }
  }
  for (int code = 0; code < 256; ++code) {
    // For a program without cmaps this is the sole lookup. Ids that do not fit 16 bits count as
    // not found, as above.
    if (map[code] == 0 && names_[code]) {
      int gid = ff->glyphIdForName(names_[code]);
      if (gid > 0 && gid <= 0xFFFF) map[code] = static_cast<uint16_t>(gid);
    }
  }
  return map;
}
