/*
 * Parses a CFF font into tables that callers can query: name, Top DICT, Private DICTs, glyph ids
 * and encoding. The factories run parseFont, whose order matters: four INDEXes lie end to end, the
 * Top DICT then gives the offsets of the other tables, and the CharStrings count sizes the
 * per-glyph arrays. DICT data passes through one shared operand stack, which readOperand fills,
 * the handlers read and readDict empties. Errors in required parts collect in parsedOk_, on which
 * a factory deletes the object and returns null.
 */
#include "fontfile/FoFiType1C.h"

#include <charconv>
#include <cstring>

#include "fontfile/CffStandardData.h"
#include "fontfile/FoFiEncodings.h"
#include "foundation/ByteString.h"
#include "foundation/Checked.h"
#include "foundation/Memory.h"

namespace {

constexpr int kOpRos = 0x0C1E;
constexpr int kOpSyntheticBase = 0x0C14;
constexpr int kMaxFontDicts = 256;

// Subroutine numbers in charstrings are stored minus this bias, so that small operands reach more
// of them. With 1239 subroutines the bias is 107 and operand -107 means entry 0; with 1240 it
// becomes 1131.
int subrBias(int count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

// A position from a 64-bit sum: positions outside the int range fail every reader.
int clampPos(int64_t pos) { return fitsInt32(pos) ? static_cast<int>(pos) : -1; }

}  // namespace

FoFiType1C* FoFiType1C::fromBuffer(const char* data, int length) {
  FoFiType1C* ff = new FoFiType1C(data, length, false);
  if (!ff->parseFont()) {
    delete ff;
    return nullptr;
  }
  return ff;
}

FoFiType1C* FoFiType1C::fromFile(const char* path) {
  int length;
  bool mapped;
  const char* data = loadWholeFile(path, &length, &mapped);
  if (!data) return nullptr;
  FoFiType1C* ff = new FoFiType1C(data, length, false);
  // The block is handed over before parseFont runs, because parseFont may move base_ and the
  // failure path deletes the object.
  ff->adoptFileBlock(data, length, mapped);
  if (!ff->parseFont()) {
    delete ff;
    return nullptr;
  }
  return ff;
}

FoFiType1C::FoFiType1C(const char* data, int length, bool ownsData)
    : FoFiBase(data, length, ownsData) {
  startWorkBudget();
}

FoFiType1C::~FoFiType1C() {
  delete name_;
  if (ownsEncoding_) {
    for (int i = 0; i < 256; ++i) memFree(const_cast<char*>(encoding_[i]));
    memFree(encoding_);
  }
  delete[] privateDicts_;
  memFree(fdSelect_);
  memFree(charset_);
}

const char* FoFiType1C::fontName() const { return name_ ? name_->text() : nullptr; }

int FoFiType1C::charsetId(int glyph) const {
  return glyph >= 0 && glyph < glyphCount_ ? charset_[glyph] : 0;
}

int FoFiType1C::fdForGlyph(int glyph) const {
  if (!fdSelect_ || glyph < 0 || glyph >= glyphCount_) return 0;
  int fd = fdSelect_[glyph];
  // An FD number beyond the Font DICTs falls back to 0. After a successful parse fdCount_ is at
  // least 1, so the result is a valid index into privateDicts_.
  return fd < fdCount_ ? fd : 0;
}

uint16_t* FoFiType1C::cidToGidMap(int* count) const {
  *count = 0;
  if (!isCidKeyed()) return nullptr;
  int n = 0;
  // Inverts charset_, which holds CIDs in a CID-keyed font. The map is as long as the largest CID
  // plus one: charset 0, 5, 9 gives 10 entries with map[5] = 1 and map[9] = 2. CIDs without a
  // glyph stay 0, and when glyphs share a CID the last one wins. The object keeps no pointer to
  // the map.
  for (int i = 0; i < glyphCount_; ++i) {
    if (charset_[i] >= n) n = charset_[i] + 1;
  }
  if (n == 0) return nullptr;
  uint16_t* map = static_cast<uint16_t*>(memAllocN(n, sizeof(uint16_t)));
  std::memset(map, 0, sizeof(uint16_t) * n);
  for (int i = 0; i < glyphCount_; ++i) map[charset_[i]] = static_cast<uint16_t>(i);
  *count = n;
  return map;
}

const char* FoFiType1C::stringForSid(int sid, char* buf, bool& ok) const {
  // buf needs room for 256 bytes, and longer strings are cut to 255. On failure it holds an empty
  // string and ok becomes false; ok is never set back to true here.
  buf[0] = '\0';
  if (sid < 0) {
    ok = false;
  } else if (sid < kCffStandardStringCount) {
    std::strncpy(buf, cffStandardStrings[sid], 255);
    buf[255] = '\0';
  } else {
    bool entryOk = true;
    CffIndexEntry e;
    // Ids after the standard strings count from entry 0 of the font's own String INDEX.
    indexEntry(stringIdx_, sid - kCffStandardStringCount, &e, entryOk);
    if (!entryOk) {
      ok = false;
    } else {
      int n = e.length > 255 ? 255 : e.length;
      std::memcpy(buf, base_ + e.pos, n);
      buf[n] = '\0';
    }
  }
  return buf;
}

// ---------------------------------------------------------------------------------------
// INDEXes and operands

void FoFiType1C::readIndex(int pos, CffIndex* index, bool& ok) const {
  index->pos = pos;
  index->count = uint16At(pos, ok);
  if (!ok) {
    index->count = 0;
    return;
  }
  // An empty INDEX is just its two-byte count, so the next structure starts at pos + 2.
  if (index->count == 0) {
    index->offSize = 0;
    index->dataBase = index->endPos = pos + 2;
    return;
  }
  index->offSize = byteAt(pos + 2, ok);
  if (!ok || index->offSize < 1 || index->offSize > 4) {
    ok = false;
    index->count = 0;
    return;
  }
  // Offsets in an INDEX count from 1, so dataBase is the byte before the data. With pos 4, count 1
  // and offSize 1, the offsets are at 7 and 8, the data starts at 9 and dataBase is 8.
  int64_t dataBase = int64_t(pos) + 2 + int64_t(index->count + 1) * index->offSize;
  if (dataBase < 0 || dataBase >= length_) {
    ok = false;
    index->count = 0;
    return;
  }
  index->dataBase = static_cast<int>(dataBase);
  // The last of the count + 1 offsets marks the end of the data: 12 in the example gives endPos
  // 20. parseFont relies on this to find the INDEX that follows. Each failure path sets count to
  // 0, so indexEntry then refuses every index.
  int64_t endPos = dataBase + uintNAt(static_cast<int>(pos + 3 + int64_t(index->count) *
                                                                      index->offSize),
                                      index->offSize, ok);
  if (!ok || endPos < dataBase || endPos > length_) {
    ok = false;
    index->count = 0;
    return;
  }
  index->endPos = static_cast<int>(endPos);
}

void FoFiType1C::indexEntry(const CffIndex& index, int i, CffIndexEntry* entry, bool& ok) const {
  entry->pos = entry->length = 0;
  if (i < 0 || i >= index.count) {
    ok = false;
    return;
  }
  bool readOk = true;
  // An entry runs from its own offset to the next one: with dataBase 8, offsets 1 and 12 give
  // position 9 and length 11. Both ends are checked against the INDEX before they are narrowed to
  // int.
  int64_t start = int64_t(index.dataBase) +
                  uintNAt(index.pos + 3 + i * index.offSize, index.offSize, readOk);
  int64_t end = int64_t(index.dataBase) +
                uintNAt(index.pos + 3 + (i + 1) * index.offSize, index.offSize, readOk);
  if (!readOk || start < index.dataBase || start > index.endPos || end <= index.dataBase ||
      end > index.endPos || start > end) {
    ok = false;
    return;
  }
  entry->pos = static_cast<int>(start);
  entry->length = static_cast<int>(end - start);
}

int FoFiType1C::readOperand(int pos, bool charstringMode, bool& ok, bool* pushed) {
  CffOperand o;
  o.isNumber = true;
  // Decodes one token and pushes it, whether number or operator, and returns the position after
  // it. Callers tell the two apart by isNumber and must check ok, since a truncated token may
  // still be pushed.
  int b0 = byteAt(pos, ok);
  if (!ok) {
    *pushed = false;
    return pos + 1;
  }
  if (b0 == 28) {
    int x = int16At(pos + 1, ok);
    o.value = x;
    pos += 3;
  } else if (b0 == 29 && !charstringMode) {
    // Bytes 29 and 30 introduce numbers only in DICT data. In a charstring they are operators and
    // drop to the last branch.
    o.value = static_cast<int32_t>(uint32At(pos + 1, ok));
    pos += 5;
  } else if (b0 == 30 && !charstringMode) {
    // Indexed by nibble: 10 is the point, 11 an exponent, 12 a negative exponent whose minus is
    // added below, 14 a minus and 15 the end. The bytes E2 A2 5F after the 30 spell -2.25.
    static const char kNibbles[] = "0123456789.ee -";
    char text[70];
    int n = 0;
    ++pos;
    bool done = false;
    // A negative exponent adds two characters, so n can reach 65. The 70-byte buffer leaves room
    // for that and the final NUL.
    while (!done && n < 64) {
      int b = byteAt(pos++, ok);
      if (!ok) break;
      for (int half = 0; half < 2 && !done && n < 64; ++half) {
        int nibble = half == 0 ? b >> 4 : b & 0x0F;
        if (nibble == 15) {
          done = true;
        } else {
          text[n++] = kNibbles[nibble];
          if (nibble == 12) text[n++] = '-';
        }
      }
    }
    text[n] = '\0';
    double v = 0;
    const char* s = text;
    std::from_chars(s, s + n, v);
    o.value = v;
    o.isReal = true;
  } else if (b0 >= 32 && b0 <= 246) {
    // One byte covers -107 to 107, with 139 standing for 0.
    o.value = b0 - 139;
    pos += 1;
  } else if (b0 >= 247 && b0 <= 250) {
    // Two bytes continue where one stops: 247 0 is 108 and 250 255 is 1131. The next branch
    // mirrors this from -108 to -1131.
    o.value = (b0 - 247) * 256 + byteAt(pos + 1, ok) + 108;
    pos += 2;
  } else if (b0 >= 251 && b0 <= 254) {
    o.value = -(b0 - 251) * 256 - byteAt(pos + 1, ok) - 108;
    pos += 2;
  } else if (b0 == 255 && charstringMode) {
    // A 16.16 fixed-point number: 00 01 80 00 is 98304 / 65536 = 1.5.
    o.value = static_cast<int32_t>(uint32At(pos + 1, ok)) / 65536.0;
    o.isReal = true;
    pos += 5;
  } else if (b0 == 12) {
    o.isNumber = false;
    // Two-byte operators become 0x0C00 plus the second byte, so 12 30 gives 0x0C1E, which is
    // kOpRos.
    o.value = 0x0C00 + byteAt(pos + 1, ok);
    pos += 2;
  } else {
    o.isNumber = false;
    o.value = b0;
    pos += 1;
  }
  if (nOps_ < kOperandStackSize) {
    ops_[nOps_++] = o;
    *pushed = true;
  } else {
    *pushed = false;
  }
  return pos;
}

int FoFiType1C::deltaIntArray(int* array, int maxLength) const {
  int n = nOps_ < maxLength ? nOps_ : maxLength;
  // Each operand is the difference from the value before it: 10, 5, -3 becomes 10, 15, 12. The sum
  // is kept in 64 bits and only the stored value is clamped. Operands beyond maxLength are
  // ignored, so the caller's array cannot overflow.
  int64_t x = 0;
  for (int i = 0; i < n; ++i) {
    x += saturateToInt(ops_[i].value);
    array[i] = clampToInt(x);
  }
  return n;
}

int FoFiType1C::deltaRealArray(double* array, int maxLength) const {
  int n = nOps_ < maxLength ? nOps_ : maxLength;
  double x = 0;
  for (int i = 0; i < n; ++i) {
    x += ops_[i].value;
    array[i] = x;
  }
  return n;
}

// ---------------------------------------------------------------------------------------
// Parsing

bool FoFiType1C::parseFont() {
  // An alias, so failures that readTopDict, readFontDict, readFdSelect and buildEncoding record in
  // parsedOk_ show up in the checks here.
  bool& ok = parsedOk_;
  ok = true;
  // A CFF header starts with major version 1. Another first byte is taken as one stray byte before
  // the font, and moving base_ keeps all offsets relative to the real start.
  if (length_ > 0 && base_[0] != 1) {
    ++base_;
    --length_;
  }
  // Byte 2 of the header is the header's size, which is where the Name INDEX begins.
  readIndex(byteAt(2, ok), &nameIdx_, ok);
  if (!ok) return false;
  readIndex(nameIdx_.endPos, &topDictIdx_, ok);
  if (!ok) return false;
  readIndex(topDictIdx_.endPos, &stringIdx_, ok);
  if (!ok) return false;
  readIndex(stringIdx_.endPos, &gsubrIdx_, ok);
  if (!ok) return false;
  globalSubrBias_ = subrBias(gsubrIdx_.count);

  CffIndexEntry nameEntry;
  indexEntry(nameIdx_, 0, &nameEntry, ok);
  if (!ok) return false;
  name_ = new ByteString(reinterpret_cast<const char*>(base_ + nameEntry.pos), nameEntry.length);

  readTopDict();
  if (!ok) return false;

  if (isCidKeyed()) {
    if (topDict_.fdArrayOffset != 0) {
      CffIndex fdIdx;
      readIndex(topDict_.fdArrayOffset, &fdIdx, ok);
      if (!ok) return false;
      // FDSelect holds one byte per glyph, so no more than 256 Font DICTs can be used.
      fdCount_ = fdIdx.count < kMaxFontDicts ? fdIdx.count : kMaxFontDicts;
      privateDicts_ = new CffPrivateDict[fdCount_ > 0 ? fdCount_ : 1];
      for (int i = 0; i < fdCount_; ++i) {
        CffIndexEntry e;
        indexEntry(fdIdx, i, &e, ok);
        if (!ok) return false;
        readFontDict(e.pos, e.length, &privateDicts_[i]);
        if (!ok) return false;
      }
      // Raised only after the loop, which must not look for an entry in an empty FDArray. The
      // single default dictionary allocated above then serves as FD 0.
      if (fdCount_ == 0) fdCount_ = 1;
    } else {
      fdCount_ = 1;
      privateDicts_ = new CffPrivateDict[1];
    }
  } else {
    fdCount_ = 1;
    privateDicts_ = new CffPrivateDict[1];
    readPrivateDict(topDict_.privateOffset, topDict_.privateSize, &privateDicts_[0]);
    if (!ok) return false;
  }

  if (topDict_.charStringsOffset <= 0) {
    ok = false;
    return false;
  }
  readIndex(topDict_.charStringsOffset, &charStringsIdx_, ok);
  if (!ok) return false;
  // readFdSelect, readCharset and buildEncoding size or bound their work by this count, so it has
  // to be set before they run.
  glyphCount_ = charStringsIdx_.count;

  if (isCidKeyed()) {
    readFdSelect();
    if (!ok) return false;
  }
  if (!readCharset()) {
    ok = false;
    return false;
  }
  // buildEncoding names glyphs through charset_, so it follows readCharset. A CID-keyed font is
  // skipped because its charset holds CIDs, not string ids.
  if (topDict_.firstOp != kOpSyntheticBase && !isCidKeyed()) {
    buildEncoding();
    if (!ok) return false;
  }
  return ok;
}

template <typename Handler>
void FoFiType1C::readDict(int offset, int length, bool& ok, Handler handle) {
  int pos = offset;
  int64_t end = int64_t(offset) + length;
  // The stack is shared by all DICTs, so one readDict must finish with its operands before another
  // starts. readFontDict therefore calls readPrivateDict after its own scan, not from its handler.
  nOps_ = 0;
  while (pos < end) {
    bool pushed;
    pos = readOperand(pos, false, ok, &pushed);
    if (!ok) return;
    // An operator that finds the stack full is dropped, with everything after it.
    if (!pushed || ops_[nOps_ - 1].isNumber) continue;
    // The operator is popped first, so that the handler sees only operands, with op(0) the first
    // one written, and can use nOps_ as their number.
    int opCode = static_cast<int>(ops_[--nOps_].value);
    if (!handle(opCode)) return;
    nOps_ = 0;
  }
}

void FoFiType1C::readTopDict() {
  bool& ok = parsedOk_;
  CffIndexEntry e;
  indexEntry(topDictIdx_, 0, &e, ok);
  if (!ok) return;
  CffTopDict& d = topDict_;
  readDict(e.pos, e.length, ok, [&](int opCode) {
    // The first operator shows the kind of font; parseFont compares it with kOpSyntheticBase.
    if (d.firstOp < 0) d.firstOp = opCode;
    switch (opCode) {
      case 0: d.versionSid = saturateToInt(op(0)); break;
      case 1: d.noticeSid = saturateToInt(op(0)); break;
      case 0x0C00: d.copyrightSid = saturateToInt(op(0)); break;
      case 2: d.fullNameSid = saturateToInt(op(0)); break;
      case 3: d.familyNameSid = saturateToInt(op(0)); break;
      case 4: d.weightSid = saturateToInt(op(0)); break;
      case 0x0C01: d.isFixedPitch = saturateToInt(op(0)); break;
      case 0x0C02: d.italicAngle = op(0); break;
      case 0x0C03: d.underlinePosition = op(0); break;
      case 0x0C04: d.underlineThickness = op(0); break;
      case 0x0C05: d.paintType = saturateToInt(op(0)); break;
      case 0x0C06: d.charstringType = saturateToInt(op(0)); break;
      case 0x0C07:
        for (int k = 0; k < 6; ++k) d.fontMatrix[k] = op(k);
        d.hasFontMatrix = true;
        break;
      case 13: d.uniqueId = saturateToInt(op(0)); break;
      case 5:
        for (int k = 0; k < 4; ++k) d.fontBBox[k] = op(k);
        break;
      case 0x0C08: d.strokeWidth = op(0); break;
      case 15: d.charsetOffset = saturateToInt(op(0)); break;
      case 16: d.encodingOffset = saturateToInt(op(0)); break;
      case 17: d.charStringsOffset = saturateToInt(op(0)); break;
      case 18:
        // The Private operator gives the size first and the offset second.
        d.privateSize = saturateToInt(op(0));
        d.privateOffset = saturateToInt(op(1));
        break;
      case kOpRos:
        d.registrySid = saturateToInt(op(0));
        d.orderingSid = saturateToInt(op(1));
        d.supplement = saturateToInt(op(2));
        break;
      case 0x0C24: d.fdArrayOffset = saturateToInt(op(0)); break;
      case 0x0C25: d.fdSelectOffset = saturateToInt(op(0)); break;
      default: break;
    }
    return true;
  });
}

void FoFiType1C::readFontDict(int offset, int length, CffPrivateDict* pDict) {
  bool& ok = parsedOk_;
  double matrix[6];
  bool hasMatrix = false;
  int privSize = 0, privOffset = 0;
  readDict(offset, length, ok, [&](int opCode) {
    if (opCode == 0x0C07) {
      for (int k = 0; k < 6; ++k) matrix[k] = op(k);
      hasMatrix = true;
    } else if (opCode == 18) {
      // A Private operator lacking an operand fails the font. A Font DICT with no Private operator
      // leaves both values 0, which gives it the default dictionary.
      if (nOps_ < 2) {
        ok = false;
      } else {
        privSize = saturateToInt(op(0));
        privOffset = saturateToInt(op(1));
      }
      return false;
    }
    return true;
  });
  if (!ok) return;
  readPrivateDict(privOffset, privSize, pDict);
  // Applied last because readPrivateDict resets the whole structure and would wipe out a matrix
  // stored earlier.
  if (hasMatrix) {
    for (int k = 0; k < 6; ++k) pDict->fontMatrix[k] = matrix[k];
    pDict->hasFontMatrix = true;
  }
}

void FoFiType1C::readPrivateDict(int offset, int size, CffPrivateDict* pDict) {
  *pDict = CffPrivateDict();
  if (offset == 0 || size == 0) return;
  // A local flag, so damage in a Private DICT ends its reading but does not reject the font.
  // Values read up to that point stay, and the others keep their defaults.
  bool ok = true;
  readDict(offset, size, ok, [&](int opCode) {
    switch (opCode) {
      case 6: pDict->nBlueValues = deltaIntArray(pDict->blueValues, 14); break;
      case 7: pDict->nOtherBlues = deltaIntArray(pDict->otherBlues, 10); break;
      case 8: pDict->nFamilyBlues = deltaIntArray(pDict->familyBlues, 14); break;
      case 9: pDict->nFamilyOtherBlues = deltaIntArray(pDict->familyOtherBlues, 10); break;
      case 10:
        pDict->stdHW = op(0);
        pDict->hasStdHW = true;
        break;
      case 11:
        pDict->stdVW = op(0);
        pDict->hasStdVW = true;
        break;
      // The operand counts from the start of this Private DICT: offset 1000 with operand 60 gives
      // 1060.
      case 19: pDict->subrsOffset = clampPos(int64_t(offset) + saturateToInt(op(0))); break;
      case 20:
        pDict->defaultWidthX = op(0);
        pDict->defaultWidthXReal = opReal(0);
        break;
      case 21:
        pDict->nominalWidthX = op(0);
        pDict->nominalWidthXReal = opReal(0);
        break;
      case 0x0C09: pDict->blueScale = op(0); break;
      case 0x0C0A: pDict->blueShift = saturateToInt(op(0)); break;
      case 0x0C0B: pDict->blueFuzz = saturateToInt(op(0)); break;
      case 0x0C0C: pDict->nStemSnapH = deltaRealArray(pDict->stemSnapH, 12); break;
      case 0x0C0D: pDict->nStemSnapV = deltaRealArray(pDict->stemSnapV, 12); break;
      case 0x0C0E:
        pDict->forceBold = op(0) != 0;
        pDict->hasForceBold = true;
        break;
      case 0x0C0F: pDict->forceBoldThreshold = op(0); break;
      case 0x0C11: pDict->languageGroup = saturateToInt(op(0)); break;
      case 0x0C12: pDict->expansionFactor = op(0); break;
      case 0x0C13: pDict->initialRandomSeed = saturateToInt(op(0)); break;
      default: break;
    }
    return true;
  });
}

void FoFiType1C::readFdSelect() {
  bool& ok = parsedOk_;
  fdSelect_ = static_cast<uint8_t*>(memAlloc(glyphCount_ > 0 ? glyphCount_ : 1));
  // Glyphs that the table does not cover stay with FD 0, as do all of them when there is no table.
  std::memset(fdSelect_, 0, glyphCount_ > 0 ? glyphCount_ : 1);
  if (topDict_.fdSelectOffset == 0) return;
  int pos = topDict_.fdSelectOffset;
  int format = byteAt(pos, ok);
  if (!ok) return;
  if (format == 0) {
    if (!regionInside(pos + 1, glyphCount_)) {
      ok = false;
      return;
    }
    std::memcpy(fdSelect_, base_ + pos + 1, glyphCount_);
  } else if (format == 3) {
    int nRanges = uint16At(pos + 1, ok);
    int first = uint16At(pos + 3, ok);
    for (int i = 1; i <= nRanges && ok; ++i) {
      // Each range is a first glyph and an FD, and ends where the next begins; a final glyph
      // number closes the last one. Starts 0 and 10 with FDs 0 and 1 and a closing 25 give glyphs
      // 0 to 9 FD 0 and glyphs 10 to 24 FD 1.
      int fd = byteAt(pos + 2 + 3 * i, ok);
      int next = uint16At(pos + 3 + 3 * i, ok);
      if (!ok) return;
      // Ranges must ascend and stay within the glyph count, which also keeps the writes below
      // inside fdSelect_.
      if (next < first || next > glyphCount_) {
        ok = false;
        return;
      }
      for (int g = first; g < next; ++g) fdSelect_[g] = static_cast<uint8_t>(fd);
      first = next;
    }
  }
}

bool FoFiType1C::readCharset() {
  int n = glyphCount_ > 0 ? glyphCount_ : 1;
  charset_ = static_cast<uint16_t*>(memAllocN(n, sizeof(uint16_t)));
  std::memset(charset_, 0, sizeof(uint16_t) * n);
  int offset = topDict_.charsetOffset;
  if (offset >= 0 && offset <= 2) {
    // A predefined charset shorter than the font gives id 0 to the extra glyphs.
    const uint16_t* table = offset == 0   ? cffIsoAdobeCharset
                            : offset == 1 ? cffExpertCharset
                                          : cffExpertSubsetCharset;
    int size = offset == 0   ? kCffIsoAdobeCharsetSize
               : offset == 1 ? kCffExpertCharsetSize
                             : kCffExpertSubsetCharsetSize;
    for (int i = 0; i < glyphCount_ && i < size; ++i) charset_[i] = table[i];
    return true;
  }
  bool ok = true;
  int pos = offset;
  int format = byteAt(pos++, ok);
  if (format == 0) {
    // Glyph 0 is not stored in the table and keeps id 0, so all formats start filling at glyph 1.
    for (int i = 1; i < glyphCount_ && ok; ++i) {
      charset_[i] = static_cast<uint16_t>(uint16At(pos, ok));
      pos += 2;
    }
  } else if (format == 1 || format == 2) {
    int i = 1;
    while (i < glyphCount_ && ok) {
      int sid = uint16At(pos, ok);
      // nLeft counts the ids after the first: sid 34 with nLeft 2 covers 34, 35 and 36. Formats 1
      // and 2 differ only in its width, hence records of 3 or 4 bytes.
      int nLeft = format == 1 ? byteAt(pos + 2, ok) : uint16At(pos + 2, ok);
      pos += format == 1 ? 3 : 4;
      if (!ok) break;
      for (int k = 0; k <= nLeft && i < glyphCount_; ++k) {
        charset_[i++] = static_cast<uint16_t>(sid + k);
      }
    }
  }
  return ok;
}

void FoFiType1C::buildEncoding() {
  bool& ok = parsedOk_;
  if (topDict_.encodingOffset == 0) {
    // Offsets 0 and 1 name predefined encodings. These tables are shared, so ownsEncoding_ stays
    // false and the destructor leaves them alone.
    encoding_ = const_cast<const char**>(standardEncoding);
    return;
  }
  if (topDict_.encodingOffset == 1) {
    encoding_ = const_cast<const char**>(fontFileExpertEncoding);
    return;
  }
  encoding_ = static_cast<const char**>(memAllocN(256, sizeof(char*)));
  for (int i = 0; i < 256; ++i) encoding_[i] = nullptr;
  // Set once the entries are null and before names are read, so the destructor can free a
  // half-filled table if reading fails.
  ownsEncoding_ = true;
  char buf[256];
  auto setName = [&](int code, int sid) {
    stringForSid(sid, buf, ok);
    if (!ok) return;
    // A code assigned twice, for instance by a supplement, keeps the last name.
    memFree(const_cast<char*>(encoding_[code]));
    encoding_[code] = dupString(buf);
  };
  int pos = topDict_.encodingOffset;
  int format = byteAt(pos++, ok);
  if (!ok) return;
  if ((format & 0x7F) == 0) {
    int raw = byteAt(pos, ok);
    // The count byte leaves out glyph 0, so 1 is added. A count of 3 covers glyphs 1 to 3, whose
    // codes are at pos + 1 to pos + 3.
    int nCodes = 1 + raw;
    if (nCodes > glyphCount_) nCodes = glyphCount_;
    for (int i = 1; i < nCodes && ok; ++i) {
      int code = byteAt(pos + i, ok);
      if (ok) setName(code, charset_[i]);
    }
    // Moves by the stored count, not the clamped one, because the supplements follow the full code
    // list.
    pos += 1 + raw;
  } else if ((format & 0x7F) == 1) {
    int nRanges = byteAt(pos++, ok);
    int glyph = 1;
    for (int i = 0; i < nRanges && ok; ++i) {
      int first = byteAt(pos, ok);
      int nLeft = byteAt(pos + 1, ok);
      pos += 2;
      for (int k = 0; k <= nLeft && glyph < glyphCount_ && ok; ++k) {
        int code = first + k;
        // Codes above 255 are dropped, but the glyph still advances so that later codes keep their
        // glyphs. First code 65 with nLeft 2 gives 65, 66 and 67 to three glyphs in a row.
        if (code < 256) setName(code, charset_[glyph]);
        ++glyph;
      }
    }
  }
  // The high bit of the format announces supplements, three-byte records that give a code a string
  // id directly, without going through charset_.
  if (ok && (format & 0x80)) {
    int nSups = byteAt(pos++, ok);
    for (int i = 0; i < nSups && ok; ++i) {
      int code = byteAt(pos, ok);
      int sid = uint16At(pos + 1, ok);
      pos += 3;
      if (ok) setName(code, sid);
    }
  }
}
