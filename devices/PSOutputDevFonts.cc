// PSOutputDev: font resources. Every font of the printed pages is defined once, as
// "F<num>_<gen>", from a resident font, its embedded program (converted where PostScript
// needs another format), a font file on disk, its Type 3 glyph procedures, or a standard
// font scaled to the PDF widths. A program that cannot be used falls back to the substitute,
// so that no definition names a font the job never defines.
#include <cstring>

#include "devices/PSOutputDev.h"
#include "devices/PSOutputDevTables.h"
#include "fontfile/FoFiBase.h"
#include "fontfile/FoFiTrueType.h"
#include "fontfile/FoFiType1C.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "interp/ContentInterpreter.h"
#include "interp/FontResourceTable.h"
#include "interp/Gfx8BitFont.h"
#include "interp/GfxCIDFont.h"
#include "interp/GfxFont.h"
#include "interp/GraphicsState.h"
#include "reader/EngineSettings.h"
#include "reader/OutputEncodingMap.h"
#include "reader/Stream.h"

namespace {

// Turns the fonts of a resource dictionary into PostScript definitions. defineFonts walks the
// dictionary and hands each font to defineFont, which picks a source, lets one of the embed
// functions write a program where needed, and then ties that program's name to the font's own. An
// embed function reports failure by its result or through the usable flag in the font's record,
// and defineFont then looks for a substitute. Type 3 glyphs can lead back into defineFont, so a
// font is recorded before its program is written, and definitions met on the way wait in
// deferred_.
const char* const kStandardFonts[14] = {
    "Courier",     "Courier-Bold",   "Courier-Oblique", "Courier-BoldOblique", "Helvetica",
    "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Symbol", "Times-Roman",
    "Times-Bold",  "Times-Italic",   "Times-BoldItalic", "ZapfDingbats",
};

// The width of the letter m, in units of the font size, lets substituteName stretch the substitute
// to the width the PDF gives for the same letter.
struct SubstituteRow {
  const char* name;
  double mWidth;
};
// The order is part of substituteName's arithmetic: three families of four rows, each in the order
// plain, slanted, bold, bold and slanted. Moving a row changes which font is chosen.
const SubstituteRow kSubstitutes[12] = {
    {"Helvetica", 0.833},   {"Helvetica-Oblique", 0.833},   {"Helvetica-Bold", 0.889},
    {"Helvetica-BoldOblique", 0.889}, {"Times-Roman", 0.788}, {"Times-Italic", 0.722},
    {"Times-Bold", 0.833},  {"Times-BoldItalic", 0.778},    {"Courier", 0.6},
    {"Courier-Oblique", 0.6}, {"Courier-Bold", 0.6},        {"Courier-BoldOblique", 0.6},
};

// Type 3 fonts whose glyphs define further Type 3 fonts nest at most this deep.
constexpr int kMaxType3Definitions = 8;  // the size of type3Defining_

bool isHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The argument must already have passed isHexDigit. Setting bit 0x20 folds capitals onto small
// letters, so 'F' (0x46) becomes 'f' (0x66) and gives 5 + 10 = 15.
int hexValue(unsigned char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Whether an eexec-encrypted part holds a complete font program: its clear text reaches
// "closefile" (the end of the private part). A part that stops before it would leave the
// printer reading the following job text as encrypted data.
bool eexecPartComplete(const unsigned char* data, int length) {
  // 55665, 52845 and 22719 are the standard eexec key and multipliers. The key is advanced with
  // the encrypted byte, not the plain one, so the scan has to run from the first byte of the part
  // and cannot start in the middle.
  uint16_t r = 55665;
  const char* const kEnd = "closefile";
  int matched = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = data[i];
    const unsigned char plain = static_cast<unsigned char>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    // The first four bytes of an eexec part are random filler. They still advance the key, but
    // their clear text must not count towards the match.
    if (i < 4) continue;
    // On a mismatch the search falls back to one matched letter if the byte is a 'c', otherwise to
    // none. That is enough because "closefile" has no second 'c', so no longer part of it can
    // begin inside a failed match; "cclosefile" is still found.
    matched = plain == static_cast<unsigned char>(kEnd[matched]) ? matched + 1 : (plain == 'c' ? 1 : 0);
    if (kEnd[matched] == '\0') return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tables

void PSOutputDev::freeFontTables() {
  // The tables own what they point to, and each kind goes back the way it came: paths and encoding
  // names were made with new, while the glyph maps and the arrays themselves are released with
  // memFree. The elements must go before the array that holds them.
  memFree(fonts_);
  memFree(programs_);
  for (int i = 0; i < fontFileCount_; ++i) delete fontFiles_[i];
  memFree(fontFiles_);
  for (int i = 0; i < glyphMapCount_; ++i) memFree(glyphMaps_[i].map);
  memFree(glyphMaps_);
  for (int i = 0; i < encodingCount_; ++i) delete encodings_[i].name;
  memFree(encodings_);
  fonts_ = nullptr;
  programs_ = nullptr;
  fontFiles_ = nullptr;
  glyphMaps_ = nullptr;
  encodings_ = nullptr;
  fontCount_ = programCount_ = fontFileCount_ = glyphMapCount_ = encodingCount_ = 0;
}

// The pointer leads into an array that addFontRecord may move when it grows. Do not keep it across
// a call that can define another font; defineFont looks the record up again each time for this
// reason.
PSOutputDev::FontRecord* PSOutputDev::findFontRecord(ObjRef id) const {
  for (int i = 0; i < fontCount_; ++i) {
    if (fonts_[i].id.num == id.num && fonts_[i].id.gen == id.gen) return &fonts_[i];
  }
  return nullptr;
}

// A new record starts as usable, so an embed function that returns early because the program is
// already in the job counts as a success without touching the flag.
PSOutputDev::FontRecord* PSOutputDev::addFontRecord(ObjRef id) {
  if (fontCount_ == fontCapacity_) {
    fontCapacity_ += 64;
    fonts_ = static_cast<FontRecord*>(memReallocN(fonts_, fontCapacity_, sizeof(FontRecord)));
  }
  fonts_[fontCount_] = FontRecord{id, true};
  return &fonts_[fontCount_++];
}

// Tests and records in one call: the first call for a program answers false and enters it, later
// ones answer true. Functions that may still fail search programs_ themselves first and call this
// only once they have a program to write.
bool PSOutputDev::programWritten(ObjRef ref) {
  for (int i = 0; i < programCount_; ++i) {
    if (programs_[i].num == ref.num && programs_[i].gen == ref.gen) return true;
  }
  if (programCount_ == programCapacity_) {
    programCapacity_ += 64;
    programs_ = static_cast<ObjRef*>(memReallocN(programs_, programCapacity_, sizeof(ObjRef)));
  }
  programs_[programCount_++] = ref;
  return false;
}

// The counterpart of programWritten for font files on disk, keyed by path. The table keeps its own
// copy of the path, so the caller's string may go away.
bool PSOutputDev::fileWritten(const ByteString& path) {
  for (int i = 0; i < fontFileCount_; ++i) {
    if (fontFiles_[i]->compareTo(&path) == 0) return true;
  }
  if (fontFileCount_ == fontFileCapacity_) {
    fontFileCapacity_ += 64;
    fontFiles_ = static_cast<ByteString**>(memReallocN(fontFiles_, fontFileCapacity_, sizeof(ByteString*)));
  }
  fontFiles_[fontFileCount_++] = new ByteString(path);
  return false;
}

// Null means that no TrueType program was written for this font. The map stays the property of the
// table and lives until freeFontTables.
const uint16_t* PSOutputDev::glyphMapFor(ObjRef id) const {
  for (int i = 0; i < glyphMapCount_; ++i) {
    if (glyphMaps_[i].id.num == id.num && glyphMaps_[i].id.gen == id.gen) return glyphMaps_[i].map;
  }
  return nullptr;
}

// Null unless the font was replaced by a 16-bit substitute whose configured encoding has a Unicode
// map; defineFont makes the entry.
const ByteString* PSOutputDev::encodingFor(ObjRef id) const {
  for (int i = 0; i < encodingCount_; ++i) {
    if (encodings_[i].id.num == id.num && encodings_[i].id.gen == id.gen) return encodings_[i].name;
  }
  return nullptr;
}

// Must be paired with endFontResource. The name is also added to the list of supplied resources as
// a "%%+" continuation line, so that list matches the resources begun in the job.
void PSOutputDev::beginFontResource(const ByteString& name) {
  writeFormatted("%%BeginResource: font {0:t}\n", &name);
  suppliedResources_->appendCString("%%+ font ")->appendString(&name)->appendChar('\n');
  programAtLineStart_ = true;
}

void PSOutputDev::endFontResource() {
  // A program whose text does not end its last line still gets the comment on a line of
  // its own.
  if (!programAtLineStart_) writeChar('\n');
  programAtLineStart_ = true;
  writeText("%%EndResource\n");
}

// Runs only when no resource is open and output is not being diverted, since the text would
// otherwise land inside another definition. The buffer is detached from deferred_ before it is
// written, so a later nested definition starts a new one.
void PSOutputDev::flushDeferredDefinitions() {
  if (!deferred_ || resourceDepth_ > 0 || diversion_) return;
  ByteString* text = deferred_;
  deferred_ = nullptr;
  writeBytes(text->text(), text->length());
  delete text;
}

// ---------------------------------------------------------------------------------------
// Definitions

void PSOutputDev::defineFonts(PdfDict* resources) {
  // The entry is fetched unresolved first because its reference, if it has one, identifies the
  // dictionary for the font table; resolving it straight away would lose that. A direct dictionary
  // passes null instead.
  ScopedValue raw, fonts;
  resources->lookupRaw("Font", raw.ptr());
  raw->resolve(xref_, fonts.ptr());
  if (!fonts->isDict()) return;
  ObjRef ref = raw->isRef() ? raw->refValue() : ObjRef{-1, -1};
  FontResourceTable table(xref_, raw->isRef() ? &ref : nullptr, fonts->dictValue());
  for (int i = 0; i < table.count(); ++i) {
    // An entry that yielded no font is null and is passed over. The resources go along because a
    // Type 3 font without its own falls back on them.
    if (GfxFont* font = table.font(i)) defineFont(font, resources);
  }
}

void PSOutputDev::substituteName(GfxFont* font, ByteString** psName, double* xScale) {
  *xScale = 1;
  const ByteString* name = font->name();
  if (name) {
    for (const char* standard : kStandardFonts) {
      if (name->equals(standard)) {
        *psName = new ByteString(standard);
        return;
      }
    }
  }
  // The row is a family base plus style offsets: 8 for fixed width, 4 for serif, 0 otherwise, then
  // 2 for bold and 1 for italic. A bold italic serif font gets 4 + 2 + 1 = 7, Times-BoldItalic.
  // Fixed width wins over serif.
  int row = font->isFixedWidth() ? 8 : font->isSerif() ? 4 : 0;
  if (font->isBold()) row += 2;
  if (font->isItalic()) row += 1;
  *psName = new ByteString(kSubstitutes[row].name);
  // Composite fonts have no 256-entry glyph name table to search for an "m", and the cast below
  // would be wrong for them; their scale stays 1.
  if (font->isComposite()) return;
  Gfx8BitFont* f8 = static_cast<Gfx8BitFont*>(font);
  double width = 0;
  // The first code whose glyph is named "m" decides the scale. With a PDF width of 0.75 and
  // Helvetica's 0.833 the substitute is drawn at about 0.9 of its natural width.
  for (int code = 0; code < 256; ++code) {
    const char* glyph = f8->glyphName(code);
    if (glyph && std::strcmp(glyph, "m") == 0) {
      width = f8->width(code);
      break;
    }
  }
  *xScale = width / kSubstitutes[row].mWidth;
  // No "m" in the encoding leaves the width at 0, which would squeeze the text to nothing. Ratios
  // under 0.1 are therefore taken as unknown and replaced by 1.
  if (*xScale < 0.1) *xScale = 1;
}

void PSOutputDev::defineFont(GfxFont* font, PdfDict* parentResources) {
  const ObjRef id = font->id();
  // The record is made before anything is written. A Type 3 font whose resources or glyphs refer
  // back to it finds the record here and returns, which ends the recursion.
  if (findFontRecord(id)) return;
  addFontRecord(id);

  // A definition met while a resource or glyph procedure is being written waits for its
  // end; the font's name is needed only when the page runs.
  ByteString* savedDiversion = diversion_;
  // Either state means that output is in the middle of another definition. The text then goes to
  // deferred_, and flushDeferredDefinitions writes it when the last open resource has ended. Each
  // way out below has to restore diversion_ first.
  const bool divert = resourceDepth_ > 0 || diversion_ != nullptr;
  if (divert) {
    if (!deferred_) deferred_ = new ByteString();
    diversion_ = deferred_;
  }

  // Without settings each kind of embedding is on, but there are no resident fonts and no
  // configured 16-bit substitutes.
  EngineSettings* settings = globalEngineSettings;
  const bool embedType1 = !settings || settings->psEmbedType1Fonts();
  const bool embedTT = !settings || settings->psEmbedTrueTypeFonts();
  const bool embedCidPostScript = !settings || settings->psEmbedCIDPostScriptFonts();
  const bool embedCidTrueType = !settings || settings->psEmbedCIDTrueTypeFonts();
  const FontKind kind = font->kind();
  const bool embedded = font->isEmbedded();
  const ObjRef program = font->embeddedFontRef();
  double xScale = 1, yScale = 1;
  bool substituted = false, done = false;
  ByteString* psName = nullptr;

  // The fallback name is built from the object number and the generation without its sign, so a
  // generation of -3 puts no minus into the name: object 12 gives Font12_3.
  auto programName = [&]() -> ByteString* {
    const ByteString* n = font->embeddedFontName() ? font->embeddedFontName() : font->baseFontName();
    if (n && n->length() > 0) return makeResourceName(*n);
    return ByteString::newFormatted("Font{0:d}_{1:d}", id.num, id.gen < 0 ? -id.gen : id.gen);
  };
  auto baseName = [&]() -> ByteString* {
    const ByteString* n = font->baseFontName() ? font->baseFontName() : font->name();
    if (n && n->length() > 0) return makeResourceName(*n);
    return programName();
  };

  // A resident font set for this name comes before all else, even an embedded program. The
  // branches after it depend on kind, source and the embedding settings; a font that fits none
  // leaves done false and is substituted.
  PSFontEntry* resident = font->name() && settings ? settings->findPSFont(font->name()->text()) : nullptr;
  if (resident) {
    psName = new ByteString(*resident->psName);
    done = true;
  } else if (embedType1 && kind == fontType1 && embedded) {
    psName = programName();
    done = embedType1Program(program, *psName);
  } else if (embedType1 && (kind == fontType1C || kind == fontType1COT) && embedded) {
    psName = baseName();
    embedCompactType1(font, program, *psName, kind == fontType1COT);
    // Embed functions without a result answer through the usable flag. The record is looked up
    // anew because the table may have moved since the font was added.
    done = findFontRecord(id)->usable;
  } else if (embedType1 && kind == fontType1 && font->externalFile()) {
    psName = baseName();
    done = embedType1File(*font->externalFile(), *psName);
  } else if (embedTT && (kind == fontTrueType || kind == fontTrueTypeOT) && embedded) {
    psName = programName();
    // The name goes by address because a second copy of the same program gets a suffix, and the
    // definition written below must use the changed name.
    embedTrueType(font, program, nullptr, &psName);
    done = findFontRecord(id)->usable;
  } else if (embedTT && kind == fontTrueType && font->externalFile()) {
    psName = baseName();
    embedTrueType(font, program, font->externalFile(), &psName);
    done = findFontRecord(id)->usable;
  } else if (embedCidPostScript && kind == fontCIDType0C && embedded) {
    psName = programName();
    embedCidCompactProgram(font, program, *psName);
    done = findFontRecord(id)->usable;
  } else if (embedCidTrueType && (kind == fontCIDType2 || kind == fontCIDType2OT) && embedded) {
    psName = programName();
    embedCidTrueTypeProgram(font, program, &psName, true);
    done = findFontRecord(id)->usable;
  } else if (embedCidPostScript && kind == fontCIDType0COT && embedded) {
    psName = programName();
    embedOpenTypeCidProgram(font, program, *psName);
    done = findFontRecord(id)->usable;
  } else if (kind == fontType3) {
    psName = ByteString::newFormatted("T3_{0:d}_{1:d}", id.num, id.gen);
    defineType3Font(font, *psName, parentResources);
    done = findFontRecord(id)->usable;
  }
  // The embedders mark a program they could not use; its font takes the substitute.
  findFontRecord(id)->usable = true;

  // Reached with a name when a program was tried and failed; that name would point to a font that
  // is not in the job, so it is dropped before a substitute is chosen.
  if (!done) {
    delete psName;
    psName = nullptr;
    if (font->isComposite()) {
      GfxCIDFont* cid = static_cast<GfxCIDFont*>(font);
      const char* collection = cid->cmapCollection();
      PSFontEntry* entry = settings && font->name() && collection
                               ? settings->findPSFont16(font->name()->text(), collection, font->writingMode())
                               : nullptr;
      // The second lookup keeps only the character collection and the writing mode, so a
      // substitute that covers the same characters is accepted when none is set for the font
      // itself.
      if (!entry && settings && collection) entry = settings->findPSFont16("", collection, font->writingMode());
      if (!entry) {
        reportError(-1, "Couldn't find a font to substitute for '%s' ('%s' character collection)",
                    font->name() ? font->name()->text() : "(unnamed)", collection ? collection : "(unknown)");
        // Its text is left out: a Tf naming a font the job never defines would stop it.
        findFontRecord(id)->usable = false;
        diversion_ = savedDiversion;
        flushDeferredDefinitions();
        return;
      }
      psName = new ByteString(*entry->psName);
      substituted = true;
      if (entry->encoding) {
        // The map is fetched only to make sure that it exists, then released at once. What is kept
        // is the encoding's name, under the font's id, for encodingFor.
        OutputEncodingMap* map = settings->unicodeMapFor(entry->encoding->text());
        if (map) {
          map->release();
          if (encodingCount_ == encodingCapacity_) {
            encodingCapacity_ += 16;
            encodings_ = static_cast<FontEncoding*>(memReallocN(encodings_, encodingCapacity_, sizeof(FontEncoding)));
          }
          encodings_[encodingCount_++] = FontEncoding{id, new ByteString(*entry->encoding)};
        } else {
          reportError(-1, "Couldn't find Unicode map for 16-bit font encoding '%s'", entry->encoding->text());
        }
      }
    } else {
      substituted = true;
      substituteName(font, &psName, &xScale);
    }
  }

  if (font->isComposite()) {
    // The same level test decides in the CID embed functions whether a CID font or a Type 0 font
    // is written. Both tests have to agree, as the two operators take the name of a different kind
    // of font.
    const bool level3 = level_ == psLevel3 || level_ == psLevel3Sep;
    writeFormatted(level3 ? "/F{0:d}_{1:d} /{2:t} {3:d} pdfMakeFont16L3\n" : "/F{0:d}_{1:d} /{2:t} {3:d} pdfMakeFont16\n",
                   id.num, id.gen, psName, font->writingMode());
  } else {
    Gfx8BitFont* f8 = static_cast<Gfx8BitFont*>(font);
    writeFormatted("/F{0:d}_{1:d} /{2:t} {3:.4g} {4:.4g}\n", id.num, id.gen, psName, xScale, yScale);
    // A plain TrueType font without an encoding is addressed by code, so code 65 becomes /c41.
    // embedTrueType uses the same hasEncoding() test when it decides whether to pass an encoding
    // to the Type 42 writer. A substitute is always addressed by glyph names.
    const bool byName = kind != fontTrueType || substituted || f8->hasEncoding();
    for (int line = 0; line < 32; ++line) {
      writeText(line == 0 ? "[ " : "  ");
      for (int code = 8 * line; code < 8 * line + 8; ++code) {
        if (byName) {
          const char* glyph = f8->glyphName(code);
          if (!glyph) glyph = ".notdef";
          // Applies only where the font itself names code 32 ".notdef", not where it has no name
          // for it: the first becomes a space, the second stays /.notdef.
          if (code == 32 && std::strcmp(glyph, ".notdef") == 0 && f8->glyphName(code)) glyph = "space";
          writeChar('/');
          writeEscapedName(glyph);
          // An empty name leaves a bare slash. Without the blank the slash of the next name would
          // follow directly, and PostScript reads "//" as the start of an immediately evaluated
          // name.
          if (!*glyph) writeChar(' ');
        } else {
          writeFormatted("/c{0:02x}", code);
        }
      }
      writeText(line == 31 ? "]\n" : "\n");
    }
    writeText("pdfMakeFont\n");
  }
  delete psName;
  diversion_ = savedDiversion;
  flushDeferredDefinitions();
}

// ---------------------------------------------------------------------------------------
// Type 1 programs

void PSOutputDev::writeType1Body(const char* clearText, int clearLength, const unsigned char* encrypted,
                                 int encryptedLength) {
  writeProgramText(clearText, clearLength);
  if (!programAtLineStart_) writeChar('\n');
  // The encrypted part in hex lines, whether it came in binary or in hex.
  ByteString line;
  // Each byte gives two hex digits, so a line is full after 32 bytes. Hex keeps the job free of
  // binary bytes, and eexec accepts it as well as binary.
  for (int i = 0; i < encryptedLength; ++i) {
    line.appendFormat("{0:02x}", static_cast<int>(encrypted[i]));
    if (line.length() == 64) {
      line.appendChar('\n');
      writeBytes(line.text(), line.length());
      line.makeEmpty();
    }
  }
  if (line.length() > 0) {
    line.appendChar('\n');
    writeBytes(line.text(), line.length());
  }
  // These are the 512 zeros and the cleartomark that end a Type 1 program. They are written here
  // for each source, so callers pass only the clear and the encrypted part, not the trailer of the
  // original.
  for (int i = 0; i < 8; ++i) writeText("0000000000000000000000000000000000000000000000000000000000000000\n");
  writeText("cleartomark\n");
  programAtLineStart_ = true;
}

bool PSOutputDev::embedType1Program(ObjRef ref, const ByteString& name) {
  // The same program under the same name serves every font that shares it.
  for (int i = 0; i < programCount_; ++i) {
    // Only a search, without recording: the checks that follow can still fail, and a program that
    // was never begun must not count as written.
    if (programs_[i].num == ref.num && programs_[i].gen == ref.gen) return true;
  }
  ScopedValue refValue, obj;
  refValue->makeRef(ref.num, ref.gen);
  refValue->resolve(xref_, obj.ptr());
  if (!obj->isStream()) {
    reportError(-1, "Embedded font file object is not a stream");
    return false;
  }
  PdfDict* dict = obj->streamDict();
  if (!dict) {
    reportError(-1, "Embedded font stream is missing its dictionary");
    return false;
  }
  ScopedValue l1, l2, l3;
  dict->lookupValue("Length1", l1.ptr());
  dict->lookupValue("Length2", l2.ptr());
  dict->lookupValue("Length3", l3.ptr());
  if (!l1->isInt() || !l2->isInt() || !l3->isInt()) {
    reportError(-1, "Missing length fields in embedded font stream dictionary");
    return false;
  }
  int length = 0;
  bool tooLong = false;
  char* data = readWholeStream(obj->streamValue(), limits::kMaxFontProgramBytes, &length, &tooLong);
  if (tooLong) {
    reportError(-1, "Embedded font file is larger than %lld bytes", static_cast<long long>(limits::kMaxFontProgramBytes));
    memFree(data);
    return false;
  }
  programWritten(ref);
  // The lengths in the dictionary are not taken at their word. With 5000 bytes read, Length1 1200
  // and Length2 4000, the clear part is 1200 and the encrypted part is cut from 4000 to the 3800
  // bytes left. A Length2 of zero or less means all that remains.
  int clear = l1->intValue() < 0 ? 0 : l1->intValue();
  if (clear > length) clear = length;
  const int available = length - clear;
  int wanted = l2->intValue() <= 0 ? available : l2->intValue();
  if (wanted > available) wanted = available;
  const unsigned char* rest = reinterpret_cast<const unsigned char*>(data ? data + clear : "");
  // The encrypted part as bytes: hex text is decoded (line ends and other bytes skipped).
  bool hex = wanted >= 4;
  // Four hex digits at the start mark the hex form. The Type 1 format makes this test reliable,
  // because a binary part must have a byte among its first four that is not a hex digit.
  for (int i = 0; i < 4 && hex; ++i) hex = isHexDigit(rest[i]);
  unsigned char* binary = static_cast<unsigned char*>(memAlloc(wanted > 0 ? wanted : 1));
  int binaryLength = 0;
  if (hex) {
    int high = -1;
    for (int i = 0; i < wanted; ++i) {
      // Digits are paired across line ends, so "3" and "F" give 0x3F even with a newline between
      // them. A single digit left at the end is dropped. The result is at most half of wanted, so
      // the buffer is large enough.
      if (!isHexDigit(rest[i])) continue;
      if (high < 0) {
        high = hexValue(rest[i]);
      } else {
        binary[binaryLength++] = static_cast<unsigned char>(high << 4 | hexValue(rest[i]));
        high = -1;
      }
    }
  } else if (wanted > 0) {
    std::memcpy(binary, rest, wanted);
    binaryLength = wanted;
  }
  beginFontResource(name);
  // Four bytes are the random filler alone. The check runs on the decoded bytes, before any of the
  // program is written, because output cannot be taken back once the clear text has gone out.
  const bool usable = binaryLength >= 4 && eexecPartComplete(binary, binaryLength);
  if (usable) {
    writeType1Body(data, clear, binary, binaryLength);
  } else {
    // A clear text ending in "currentfile eexec" with no complete encrypted part after it
    // would make the printer decrypt the rest of the job: the resource stays empty and the
    // font takes its substitute.
    reportError(-1, "Unexpected end of file in embedded font stream");
  }
  endFontResource();
  memFree(binary);
  memFree(data);
  return usable;
}

bool PSOutputDev::embedType1File(const ByteString& path, const ByteString& name) {
  for (int i = 0; i < fontFileCount_; ++i) {
    if (fontFiles_[i]->compareTo(&path) == 0) return true;
  }
  fileWritten(path);
  int length = 0;
  char* data = FoFiBase::readWholeFile(path.text(), &length);
  beginFontResource(name);
  bool usable = false;
  if (!data) {
    reportError(-1, "Couldn't open external font file");
  } else if (length >= 2 && static_cast<unsigned char>(data[0]) == 0x80) {
    // A binary (segmented) file: text segments as they are, binary segments in hex.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    int pos = 0;
    ByteString clear;
    unsigned char* encrypted = nullptr;
    int encryptedLength = 0;
    // Each segment starts with 0x80, a type byte and a four-byte length, lowest byte first: 00 02
    // 00 00 is 512. Type 3 ends the file and carries no length, so it is tested before the header
    // is read in full.
    while (pos + 2 <= length && p[pos] == 0x80 && p[pos + 1] != 3) {
      if (pos + 6 > length) break;
      const int type = p[pos + 1];
      int64_t size = p[pos + 2] | (p[pos + 3] << 8) | (p[pos + 4] << 16) | (int64_t(p[pos + 5]) << 24);
      pos += 6;
      // A length beyond the end of the file is cut to what is there. This keeps the copies within
      // the buffer and the casts to int in range; eexecPartComplete then tells whether the
      // encrypted part is whole.
      if (size > length - pos) size = length - pos;
      // Text after the first binary segment is the trailer of zeros, which writeType1Body supplies
      // itself; copying it into the clear part would put it in front of the encrypted one.
      if (type == 1 && !encrypted) {
        clear.appendBytes(data + pos, static_cast<int>(size));
      } else if (type == 2) {
        // An encrypted part may be split over several binary segments, which are joined here. The
        // extra byte keeps the allocation above zero for an empty segment.
        encrypted = static_cast<unsigned char*>(memReallocN(encrypted, encryptedLength + size + 1, 1));
        std::memcpy(encrypted + encryptedLength, p + pos, static_cast<size_t>(size));
        encryptedLength += static_cast<int>(size);
      }
      pos += static_cast<int>(size);
    }
    usable = encryptedLength >= 4 && eexecPartComplete(encrypted, encryptedLength);
    if (usable) writeType1Body(clear.text(), clear.length(), encrypted, encryptedLength);
    memFree(encrypted);
  } else {
    // A text file is copied as it stands, its lines kept from reading as DSC comments.
    writeProgramText(data, length);
    usable = true;
  }
  if (data && !usable) reportError(-1, "Unexpected end of file in embedded font stream");
  endFontResource();
  memFree(data);
  return usable;
}

// ---------------------------------------------------------------------------------------
// Converted programs

void PSOutputDev::embedCompactType1(GfxFont* font, ObjRef ref, const ByteString& name, bool openType) {
  for (int i = 0; i < programCount_; ++i) {
    // Returning without clearing the flag tells defineFont that the program is already there.
    if (programs_[i].num == ref.num && programs_[i].gen == ref.gen) return;
  }
  int length = 0;
  char* data = font->loadEmbeddedFile(xref_, &length);
  bool ok = false;
  if (data && openType) {
    FoFiTrueType* ff = FoFiTrueType::fromBuffer(data, length);
    // The container must really hold CFF outlines. The program is recorded only after this check,
    // so a font that fails it leaves no entry that would make a later font believe the program was
    // written.
    if (ff && ff->isOpenTypeCff()) {
      programWritten(ref);
      beginFontResource(name);
      ff->writeCffAsType1(name.text(), nullptr, true, programSink, this);
      endFontResource();
      ok = true;
    }
    delete ff;
  } else if (data) {
    FoFiType1C* ff = FoFiType1C::fromBuffer(data, length);
    if (ff) {
      programWritten(ref);
      beginFontResource(name);
      ff->writeType1(name.text(), nullptr, true, programSink, this);
      endFontResource();
      ok = true;
    }
    delete ff;
  }
  memFree(data);
  if (!ok) findFontRecord(font->id())->usable = false;
}

void PSOutputDev::embedTrueType(GfxFont* font, ObjRef ref, const ByteString* path, ByteString** name) {
  Gfx8BitFont* f8 = static_cast<Gfx8BitFont*>(font);
  int length = 0;
  // The path serves only to recognise a file already written; the data comes from the font object
  // in both cases.
  char* data = path ? font->loadExternalFile(&length) : font->loadEmbeddedFile(xref_, &length);
  FoFiTrueType* ff = data ? FoFiTrueType::fromBuffer(data, length) : nullptr;
  if (!ff) {
    memFree(data);
    findFontRecord(font->id())->usable = false;
    return;
  }
  // Each PDF font needs its own code-to-glyph map: a program already written is written
  // again under a name of its own.
  const bool again = path ? fileWritten(*path) : programWritten(ref);
  // The counter is shared with the CID TrueType programs, so suffixes do not repeat between the
  // two: the first duplicate of a font Abc becomes Abc_0, the next duplicate of any font ends in
  // _1.
  if (again) (*name)->appendFormat("_{0:d}", duplicateProgramCount_++);
  uint16_t* map = f8->buildTrueTypeGlyphMap(ff);
  beginFontResource(**name);
  ff->writeType42((*name)->text(), f8->hasEncoding() ? f8->encoding() : nullptr, map, programSink, this);
  endFontResource();
  if (glyphMapCount_ == glyphMapCapacity_) {
    glyphMapCapacity_ += 16;
    glyphMaps_ = static_cast<GlyphMap*>(memReallocN(glyphMaps_, glyphMapCapacity_, sizeof(GlyphMap)));
  }
  // The table takes over the map here, so it is not freed with the font data below. glyphMapFor
  // returns it later for the same font id.
  glyphMaps_[glyphMapCount_++] = GlyphMap{font->id(), map};
  delete ff;
  memFree(data);
}

void PSOutputDev::embedCidCompactProgram(GfxFont* font, ObjRef ref, const ByteString& name) {
  for (int i = 0; i < programCount_; ++i) {
    if (programs_[i].num == ref.num && programs_[i].gen == ref.gen) return;
  }
  int length = 0;
  char* data = font->loadEmbeddedFile(xref_, &length);
  FoFiType1C* ff = data ? FoFiType1C::fromBuffer(data, length) : nullptr;
  if (ff) {
    programWritten(ref);
    beginFontResource(name);
    // Language level 3 gets the program as a CID-keyed font, lower levels as a Type 0 font;
    // defineFont writes the matching operator.
    if (level_ == psLevel3 || level_ == psLevel3Sep) {
      ff->writeCidType0(name.text(), programSink, this);
    } else {
      ff->writeType0(name.text(), programSink, this);
    }
    endFontResource();
  } else {
    findFontRecord(font->id())->usable = false;
  }
  delete ff;
  memFree(data);
}

void PSOutputDev::embedCidTrueTypeProgram(GfxFont* font, ObjRef ref, ByteString** name, bool verticalMetrics) {
  GfxCIDFont* cid = static_cast<GfxCIDFont*>(font);
  int length = 0;
  char* data = font->loadEmbeddedFile(xref_, &length);
  FoFiTrueType* ff = data ? FoFiTrueType::fromBuffer(data, length) : nullptr;
  if (!ff) {
    memFree(data);
    findFontRecord(font->id())->usable = false;
    return;
  }
  // Unlike the compact CID programs, this one is written again for each font that shares it,
  // because the map from CIDs to glyphs belongs to the font and is built into the output.
  if (programWritten(ref)) (*name)->appendFormat("_{0:d}", duplicateProgramCount_++);
  const uint16_t* map = cid->cidToGidMap();
  // Without a map the count comes from the font file itself, so its glyphs are all covered. The
  // map is borrowed from the font and not freed here.
  const int count = map ? cid->cidToGidLength() : ff->glyphCount();
  beginFontResource(**name);
  if (level_ == psLevel3 || level_ == psLevel3Sep) {
    ff->writeCidType2((*name)->text(), map, count, verticalMetrics, programSink, this);
  } else {
    ff->writeType0((*name)->text(), map, count, verticalMetrics, programSink, this);
  }
  endFontResource();
  delete ff;
  memFree(data);
}

void PSOutputDev::embedOpenTypeCidProgram(GfxFont* font, ObjRef ref, const ByteString& name) {
  for (int i = 0; i < programCount_; ++i) {
    if (programs_[i].num == ref.num && programs_[i].gen == ref.gen) return;
  }
  int length = 0;
  char* data = font->loadEmbeddedFile(xref_, &length);
  FoFiTrueType* ff = data ? FoFiTrueType::fromBuffer(data, length) : nullptr;
  // A file that parses but has no CFF outlines is treated like one that does not parse: the font
  // is marked and takes a substitute.
  if (ff && ff->isOpenTypeCff()) {
    programWritten(ref);
    beginFontResource(name);
    if (level_ == psLevel3 || level_ == psLevel3Sep) {
      ff->writeCffAsCidType0(name.text(), programSink, this);
    } else {
      ff->writeCffAsType0(name.text(), programSink, this);
    }
    endFontResource();
  } else {
    findFontRecord(font->id())->usable = false;
  }
  delete ff;
  memFree(data);
}

// ---------------------------------------------------------------------------------------
// Type 3 fonts

void PSOutputDev::defineType3Font(GfxFont* font, const ByteString& name, PdfDict* parentResources) {
  Gfx8BitFont* f8 = static_cast<Gfx8BitFont*>(font);
  // The check also keeps the index into type3Defining_ inside its eight entries.
  if (type3Definitions_ >= kMaxType3Definitions) {
    reportError(-1, "Type 3 fonts defined inside each other too deeply (limit %d)", kMaxType3Definitions);
    findFontRecord(font->id())->usable = false;
    return;
  }
  PdfDict* resources = f8->type3Resources();
  if (resources) {
    const bool saved = inType3_;
    inType3_ = true;
    // Fonts of the glyphs' own resources are handled before this font's resource is opened, so
    // their definitions do not end up inside it. inType3_ is set just for the scan and then put
    // back.
    scanResources(resources);
    inType3_ = saved;
  } else {
    resources = parentResources;
    // The glyphs may use the other fonts of the resources they share.
    if (resources) defineFonts(resources);
  }

  // From here until the decrement at the end, defineFont sends each font it meets to deferred_.
  // The id on the stack marks this font as being defined for as long as its resource is open.
  ++resourceDepth_;
  type3Defining_[type3Definitions_++] = font->id();
  beginFontResource(name);
  writeText("8 dict begin\n");
  writeText("/FontType 3 def\n");
  const double* m = font->fontMatrix();
  writeFormatted("/FontMatrix [{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g}] def\n", m[0], m[1], m[2], m[3], m[4],
                 m[5]);
  const double* b = font->bbox();
  writeFormatted("/FontBBox [{0:.4g} {1:.4g} {2:.4g} {3:.4g}] def\n", b[0], b[1], b[2], b[3]);
  // The entries are only placeholders; the real glyph names are in the array that defineFont
  // writes in front of pdfMakeFont.
  writeText("/Encoding 256 array def\n");
  writeText("  0 1 255 { Encoding exch /.notdef put } for\n");
  // Glyphs that show text in Type 3 fonts nest at most 2 deep: fonts whose glyphs show
  // each other would otherwise recurse for ever.
  writeText("/BuildGlyph {\n");
  writeText("  pdfT3Depth 2 lt {\n");
  writeText("    /pdfT3Depth pdfT3Depth 1 add store\n");
  // BuildGlyph is called with the font and a glyph name on the stack. The name is swapped below
  // CharProcs and looked up there, and a name that is not known is replaced by /.notdef, whose
  // procedure sets a zero width and draws nothing.
  writeText("    exch /CharProcs get exch\n");
  writeText("    2 copy known not { pop /.notdef } if\n");
  writeText("    get exec\n");
  writeText("    /pdfT3Depth pdfT3Depth 1 sub store\n");
  writeText("  } { pop pop 0 0 setcharwidth } ifelse\n");
  writeText("} bind def\n");
  writeText("/BuildChar {\n");
  // BuildChar turns the code into a glyph name through Encoding and passes font and name on to
  // BuildGlyph, so the depth limit holds for both ways of calling.
  writeText("  1 index /Encoding get exch get\n");
  writeText("  1 index /BuildGlyph get exec\n");
  writeText("} bind def\n");
  PdfDict* procs = f8->type3GlyphProcs();
  if (procs) {
    // One more entry than the glyphs: a .notdef that draws nothing.
    writeFormatted("/CharProcs {0:d} dict def\n", procs->length() + 1);
    writeText("CharProcs begin\n");
    writeText("/.notdef { 0 0 setcharwidth } def\n");
    const GfxBox box{b[0], b[1], b[2], b[3]};
    ContentInterpreter interpreter(xref_, this, resources, box, nullptr, nullptr, nullptr);
    // The recording state of an enclosing glyph (a glyph that shows text in a Type 3 font
    // defined on the way) comes back afterwards.
    ByteString* savedDiversion = diversion_;
    const bool savedInType3 = inType3_, savedInGlyph = inGlyphProc_, savedCacheable = t3Cacheable_;
    const bool savedSuppress = suppressText_;
    const int32_t savedKind = glyphMetricsKind_, savedDepth = stateDepth_, savedDropped = droppedSaves_;
    const double savedMetrics[6] = {t3WX_, t3WY_, t3LLX_, t3LLY_, t3URX_, t3URY_};
    inType3_ = true;
    for (int i = 0; i < procs->length(); ++i) {
      // The empty .notdef has been written already, and a second definition would replace it with
      // one that draws.
      if (std::strcmp(procs->keyAt(i), ".notdef") == 0) continue;
      writeChar('/');
      writeEscapedName(procs->keyAt(i));
      writeText(" {\n");
      // The budget is not reset here, so the fonts share it. Once it is used up a glyph still gets
      // an entry, with zero width and no drawing, so the dictionary stays complete.
      if (type3GlyphsLeft_ <= 0) {
        writeText("0 0 setcharwidth\n} def\n");
        continue;
      }
      // The message appears once, at the last glyph that is still recorded, because later glyphs
      // leave through the test above.
      if (--type3GlyphsLeft_ == 0) {
        reportError(-1, "Too many Type 3 glyph procedures (limit %d); later glyphs are left empty", 65536);
      }
      ByteString glyph;
      // PostScript wants the width operator before any painting, but the metrics are known only
      // after the glyph has been interpreted. The drawing is therefore collected in a buffer, and
      // the operator is written ahead of it.
      diversion_ = &glyph;
      inGlyphProc_ = true;
      // Each glyph starts from cleared metrics and state. A glyph that sets none ends with
      // setcharwidth and zero, rather than with the values of the glyph before it.
      glyphMetricsKind_ = 0;
      t3Cacheable_ = false;
      t3WX_ = t3WY_ = 0;
      stateDepth_ = 1;
      droppedSaves_ = 0;
      suppressText_ = false;
      ScopedValue proc;
      procs->valueAt(i, proc.ptr());
      interpreter.runType3GlyphProcedure(proc.get());
      diversion_ = savedDiversion;
      inGlyphProc_ = false;
      // Caching needs both a bounding box and a glyph that was found fit for it. In any other case
      // setcharwidth is used, and the glyph is drawn afresh each time.
      if (glyphMetricsKind_ == 2 && t3Cacheable_) {
        writeFormatted("{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} {5:.4g} setcachedevice\n", t3WX_, t3WY_, t3LLX_,
                       t3LLY_, t3URX_, t3URY_);
      } else {
        writeFormatted("{0:.4g} {1:.4g} setcharwidth\n", t3WX_, t3WY_);
      }
      writeText("q\n");
      writeBytes(glyph.text(), glyph.length());
      writeText("Q\n");
      writeText("} def\n");
    }
    // If this font was met inside another glyph, that glyph still has its own operator to write
    // from these members. Without the restore it would get the width and box of the last glyph
    // recorded here.
    inType3_ = savedInType3;
    suppressText_ = savedSuppress;
    inGlyphProc_ = savedInGlyph;
    t3Cacheable_ = savedCacheable;
    glyphMetricsKind_ = savedKind;
    stateDepth_ = savedDepth;
    droppedSaves_ = savedDropped;
    t3WX_ = savedMetrics[0];
    t3WY_ = savedMetrics[1];
    t3LLX_ = savedMetrics[2];
    t3LLY_ = savedMetrics[3];
    t3URX_ = savedMetrics[4];
    t3URY_ = savedMetrics[5];
    writeText("end\n");
  }
  writeText("currentdict end\n");
  // The font dictionary left on the stack by the line before is registered under the same name
  // that defineFont then uses for the F definition.
  writeFormatted("/{0:t} exch definefont pop\n", &name);
  endFontResource();
  // Undoes the two increments made before the resource began. defineFont calls
  // flushDeferredDefinitions after this, and the waiting text can go out only when resourceDepth_
  // is back at zero.
  --type3Definitions_;
  --resourceDepth_;
}
