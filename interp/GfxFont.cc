/*
 * Builds a font object from a PDF font dictionary and brings in the data it depends on: descriptor
 * metrics, the ToUnicode map and the bytes of an embedded or external font program. fromDict picks
 * the subclass by Subtype. loadDescriptor settles kind_ and stores in embeddedRef_ where the
 * embedded program lives, so it has to run before loadEmbeddedFile, which resolves that reference.
 * A negative embeddedRef_.num means there is no embedded program. Stream data passes through
 * readWholeStream, which caps its size, and the loaders hand back buffers that the caller releases
 * with memFree.
 */
#include "interp/GfxFont.h"

#include <cstdio>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "interp/Gfx8BitFont.h"
#include "interp/GfxCIDFont.h"
#include "reader/CodeToUnicodeTable.h"
#include "reader/StandardFontData.h"
#include "reader/Stream.h"

// Reads from the start of the stream into a growing buffer of at most limit bytes. When the limit
// or memory stops it early, tooLong is set and the bytes read so far are still returned, so the
// caller decides whether a prefix is usable. An empty stream gives null with length 0.
char* readWholeStream(Stream* stream, int64_t limit, int* length, bool* tooLong) {
  *length = 0;
  *tooLong = false;
  int64_t size = 0, capacity = 0;
  char* buf = nullptr;
  stream->rewind();
  for (;;) {
    if (size == capacity) {
      if (capacity >= limit) {
        // One byte more tells a stream of exactly the limit from a longer one.
        *tooLong = stream->peekByte() >= 0;
        break;
      }
      // Capacity doubles from 4096 and is cut to the limit: with a limit of 10000 it goes 4096,
      // 8192, 10000.
      int64_t grown = capacity ? 2 * capacity : 4096;
      if (grown > limit) grown = limit;
      char* bigger = static_cast<char*>(tryMemRealloc(buf, grown));
      // A failed realloc leaves the old block valid, so buf still holds the earlier bytes and is
      // returned below.
      if (!bigger) {
        *tooLong = true;
        break;
      }
      buf = bigger;
      capacity = grown;
    }
    // A short read is no end of data; the loop goes on until a read gives nothing.
    int n = stream->readBlock(reinterpret_cast<unsigned char*>(buf + size), static_cast<int>(capacity - size));
    if (n <= 0) break;
    size += n;
  }
  stream->finish();
  if (size == 0) {
    memFree(buf);
    return nullptr;
  }
  *length = static_cast<int>(size);
  return buf;
}

// name_ and baseName_ start as the same string, which the font now owns; it is null when the
// dictionary has no BaseFont name.
GfxFont::GfxFont(const char* tag, ObjRef id, ByteString* name, FontKind kind)
    : tag_(tag), id_(id), name_(name), baseName_(name), kind_(kind) {}

GfxFont::~GfxFont() {
  // Without an alias both pointers name one string, which must be deleted once.
  if (baseName_ != name_) delete baseName_;
  delete name_;
  delete embeddedName_;
  delete externalFile_;
}

// The old string is not freed here because baseName_ still owns it. Call this at most once per
// font: a second alias would overwrite the first without releasing it.
void GfxFont::setAliasedName(const char* standardName) { name_ = new ByteString(standardName); }

// Does not return null: a missing or unrecognised Subtype is reported and yields an 8-bit font of
// unknown kind. Ownership of name passes to the new font.
GfxFont* GfxFont::fromDict(XrefResolver* xref, const char* tag, ObjRef id, PdfDict* fontDict) {
  ByteString* name = nullptr;
  {
    ScopedValue v;
    if (fontDict->lookupValue("BaseFont", v.ptr())->isName()) name = new ByteString(v->nameText());
  }
  ScopedValue subtype;
  fontDict->lookupValue("Subtype", subtype.ptr());
  struct {
    const char* subtype;
    FontKind kind;
  } static const kSimple[] = {
      {"Type1", fontType1}, {"MMType1", fontType1}, {"Type1C", fontType1C}, {"Type3", fontType3},
      {"TrueType", fontTrueType},
  };
  if (subtype->isName()) {
    for (const auto& s : kSimple) {
      if (std::strcmp(subtype->nameText(), s.subtype) == 0) return new Gfx8BitFont(xref, tag, id, name, s.kind, fontDict);
    }
    if (std::strcmp(subtype->nameText(), "Type0") == 0) return new GfxCIDFont(xref, tag, id, name, fontDict);
  }
  reportError(-1, "Unknown font type: '%s'", subtype->isName() ? subtype->nameText() : "???");
  return new Gfx8BitFont(xref, tag, id, name, fontUnknownType, fontDict);
}

// Resets width, flags and embedded reference first, so a font without a descriptor ends up with
// these defaults and keeps its kind_, ascent_, descent_ and bbox_.
void GfxFont::loadDescriptor(XrefResolver* xref, PdfDict* fontDict) {
  missingWidth_ = 0;
  flags_ = fontSerif;
  embeddedRef_ = {-1, -1};
  ScopedValue descriptorValue;
  if (!fontDict->lookupValue("FontDescriptor", descriptorValue.ptr())->isDict()) return;
  PdfDict* desc = descriptorValue->dictValue();
  ScopedValue v;
  if (desc->lookupValue("Flags", v.ptr())->isInt()) flags_ = v->intValue();
  if (desc->lookupValue("FontName", v.reset())->isName()) {
    delete embeddedName_;
    embeddedName_ = new ByteString(v->nameText());
  }

  // Taken before kind_ is changed below, so a mismatch stays within the composite or the simple
  // family.
  const bool composite = isComposite();
  auto mismatch = [&](FontKind compositeKind, FontKind simpleKind) {
    reportError(-1, "Mismatch between font type and embedded font file");
    kind_ = composite ? compositeKind : simpleKind;
  };
  // lookupRaw keeps the reference itself, which loadEmbeddedFile resolves later. The first of
  // FontFile, FontFile2 and FontFile3 that sets embeddedRef_ wins, as the later branches require a
  // negative num.
  if (desc->lookupRaw("FontFile", v.reset())->isRef()) {
    embeddedRef_ = v->refValue();
    if (kind_ != fontType1) mismatch(fontCIDType0, fontType1);
  }
  if (embeddedRef_.num < 0 && desc->lookupRaw("FontFile2", v.reset())->isRef()) {
    embeddedRef_ = v->refValue();
    if (kind_ != fontTrueType && kind_ != fontCIDType2) mismatch(fontCIDType2, fontTrueType);
  }
  if (embeddedRef_.num < 0 && desc->lookupRaw("FontFile3", v.reset())->isRef()) {
    ObjRef ref = v->refValue();
    ScopedValue stream;
    // The stream has to be opened here because its Subtype names the program format. An unknown
    // format leaves embeddedRef_ unset.
    if (v->resolve(xref, stream.ptr())->isStream()) {
      ScopedValue sub;
      PdfDict* sd = stream->streamDict();
      if (sd) sd->lookupValue("Subtype", sub.ptr());
      const char* s = sub->isName() ? sub->nameText() : nullptr;
      if (s && std::strcmp(s, "Type1") == 0) {
        embeddedRef_ = ref;
        if (kind_ != fontType1) mismatch(fontCIDType0, fontType1);
      } else if (s && std::strcmp(s, "Type1C") == 0) {
        embeddedRef_ = ref;
        // Type1C refines a plain Type1 font, so this change is not reported as a mismatch.
        if (kind_ == fontType1) {
          kind_ = fontType1C;
        } else if (kind_ != fontType1C) {
          mismatch(fontCIDType0C, fontType1C);
        }
      } else if (s && std::strcmp(s, "TrueType") == 0) {
        embeddedRef_ = ref;
        if (kind_ != fontTrueType) mismatch(fontCIDType2, fontTrueType);
      } else if (s && std::strcmp(s, "CIDFontType0C") == 0) {
        embeddedRef_ = ref;
        if (kind_ == fontCIDType0) {
          kind_ = fontCIDType0C;
        } else {
          mismatch(fontCIDType0C, fontType1C);
        }
      } else if (s && std::strcmp(s, "OpenType") == 0) {
        embeddedRef_ = ref;
        switch (kind_) {
          case fontTrueType: kind_ = fontTrueTypeOT; break;
          case fontType1: kind_ = fontType1COT; break;
          case fontCIDType0: kind_ = fontCIDType0COT; break;
          case fontCIDType2: kind_ = fontCIDType2OT; break;
          // The kind stays as it was, but the reference is kept and the program can still be
          // loaded.
          default: reportError(-1, "Mismatch between font type and embedded font file"); break;
        }
      } else {
        reportError(-1, "Unknown embedded font type '%s'", s ? s : "???");
      }
    }
  }

  double x;
  if (desc->lookupValue("MissingWidth", v.reset())->isNumber()) missingWidth_ = v->numberValue();
  // Glyph-space thousandths become units of 1: 750 gives 0.75. A zero is ignored and the earlier
  // value stays.
  if (desc->lookupValue("Ascent", v.reset())->isNumber() && (x = 0.001 * v->numberValue()) != 0) ascent_ = x;
  if (desc->lookupValue("Descent", v.reset())->isNumber() && (x = 0.001 * v->numberValue()) != 0) {
    // Descent is kept negative, so a file that gives 212 ends up with -0.212.
    descent_ = x > 0 ? -x : x;
  }
  if (desc->lookupValue("FontBBox", v.reset())->isArray()) {
    PdfArray* a = v->arrayValue();
    for (int i = 0; i < 4 && i < a->length(); ++i) {
      if (a->numberAt(i, &x)) bbox_[i] = 0.001 * x;
    }
  }
}

// Returns null when there is no ToUnicode stream, leaving table untouched. Otherwise a given table
// is extended in place and returned, and a null one leads to a new table. An overlong stream is
// reported, yet the part that was read is still used.
CodeToUnicodeTable* GfxFont::applyToUnicodeStream(PdfDict* fontDict, int codeBits, CodeToUnicodeTable* table) {
  ScopedValue v;
  if (!fontDict->lookupValue("ToUnicode", v.ptr())->isStream()) return nullptr;
  int length;
  bool tooLong;
  char* bytes = readWholeStream(v->streamValue(), limits::kMaxToUnicodeStreamBytes, &length, &tooLong);
  if (tooLong) reportError(-1, "ToUnicode CMap stream is larger than %lld bytes",
                           static_cast<long long>(limits::kMaxToUnicodeStreamBytes));
  ByteString text(bytes ? bytes : "", bytes ? length : 0);
  memFree(bytes);
  if (table) {
    CodeToUnicodeTable::mergeCMapText(table, text, codeBits);
    return table;
  }
  return CodeToUnicodeTable::fromCMapText(text, codeBits);
}

// Needs embeddedRef_ set by loadDescriptor. If the object is no stream or the program is too long,
// num goes back to -1, so the font then counts as having none. An empty stream gives null but
// keeps the reference.
char* GfxFont::loadEmbeddedFile(XrefResolver* xref, int* length) {
  *length = 0;
  ScopedValue ref, stream;
  ref->makeRef(embeddedRef_.num, embeddedRef_.gen);
  if (!ref->resolve(xref, stream.ptr())->isStream()) {
    reportError(-1, "Embedded font file is not a stream");
    embeddedRef_.num = -1;
    return nullptr;
  }
  bool tooLong;
  char* bytes = readWholeStream(stream->streamValue(), limits::kMaxFontProgramBytes, length, &tooLong);
  if (tooLong) {
    // A program past the limit (a decompression bomb, say) is not taken at all.
    reportError(-1, "Embedded font file is larger than %lld bytes", static_cast<long long>(limits::kMaxFontProgramBytes));
    embeddedRef_.num = -1;
    memFree(bytes);
    *length = 0;
    return nullptr;
  }
  return bytes;
}

char* GfxFont::loadExternalFile(int* length) {
  *length = 0;
  FILE* f = externalFile_ ? std::fopen(externalFile_->text(), "rb") : nullptr;
  if (!f) {
    reportError(-1, "External font file '%s' vanished", externalFile_ ? externalFile_->text() : "");
    return nullptr;
  }
  char* buf = nullptr;
  // A failed seek gives -1, which ends in the read-error branch below, as does an empty file or a
  // failed allocation.
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (size > limits::kMaxFontProgramBytes) {
    reportError(-1, "External font file '%s' is larger than %lld bytes", externalFile_->text(),
                static_cast<long long>(limits::kMaxFontProgramBytes));
  } else if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0 && (buf = static_cast<char*>(tryMemAlloc(size)))) {
    size_t n = std::fread(buf, 1, static_cast<size_t>(size), f);
    // Only the bytes that were read are handed back, with their real length.
    if (n < static_cast<size_t>(size)) reportError(-1, "Error reading external font file '%s'", externalFile_->text());
    *length = static_cast<int>(n);
    if (n == 0) {
      memFree(buf);
      buf = nullptr;
    }
  } else {
    reportError(-1, "Error reading external font file '%s'", externalFile_->text());
  }
  std::fclose(f);
  return buf;
}
