/*
 * Reads the table directory, the cmap list and some header fields once, in the constructor, and
 * answers glyph lookups from them. fromBuffer and fromFile delete a font whose parsedOk_ ended
 * false, so callers get only fonts with the required tables. Lookup by code reads the cmap bytes
 * on each call, while lookup by name fills a hash table on first use. For fonts with CFF outlines,
 * the conversion methods build a FoFiType1C over the CFF table for one call and delete it again.
 */
#include "fontfile/FoFiTrueType.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fontfile/FoFiType1C.h"
#include "foundation/Memory.h"

// The order is part of the format: a post table refers to these names by index, so that 36 means
// "A". Inserting or moving an entry would shift the names of glyphs.
const char* const standardMacGlyphNames[kStandardMacGlyphCount] = {
    ".notdef", "null", "CR", "space", "exclam", "quotedbl",
    "numbersign", "dollar", "percent", "ampersand", "quotesingle", "parenleft",
    "parenright", "asterisk", "plus", "comma", "hyphen", "period",
    "slash", "zero", "one", "two", "three", "four",
    "five", "six", "seven", "eight", "nine", "colon",
    "semicolon", "less", "equal", "greater", "question", "at",
    "A", "B", "C", "D", "E", "F",
    "G", "H", "I", "J", "K", "L",
    "M", "N", "O", "P", "Q", "R",
    "S", "T", "U", "V", "W", "X",
    "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum",
    "underscore", "grave", "a", "b", "c", "d",
    "e", "f", "g", "h", "i", "j",
    "k", "l", "m", "n", "o", "p",
    "q", "r", "s", "t", "u", "v",
    "w", "x", "y", "z", "braceleft", "bar",
    "braceright", "asciitilde", "Adieresis", "Aring", "Ccedilla", "Eacute",
    "Ntilde", "Odieresis", "Udieresis", "aacute", "agrave", "acircumflex",
    "adieresis", "atilde", "aring", "ccedilla", "eacute", "egrave",
    "ecircumflex", "edieresis", "iacute", "igrave", "icircumflex", "idieresis",
    "ntilde", "oacute", "ograve", "ocircumflex", "odieresis", "otilde",
    "uacute", "ugrave", "ucircumflex", "udieresis", "dagger", "degree",
    "cent", "sterling", "section", "bullet", "paragraph", "germandbls",
    "registered", "copyright", "trademark", "acute", "dieresis", "notequal",
    "AE", "Oslash", "infinity", "plusminus", "lessequal", "greaterequal",
    "yen", "mu1", "partialdiff", "summation", "product", "pi",
    "integral", "ordfeminine", "ordmasculine", "Ohm", "ae", "oslash",
    "questiondown", "exclamdown", "logicalnot", "radical", "florin", "approxequal",
    "increment", "guillemotleft", "guillemotright", "ellipsis", "nbspace", "Agrave",
    "Atilde", "Otilde", "OE", "oe", "endash", "emdash",
    "quotedblleft", "quotedblright", "quoteleft", "quoteright", "divide", "lozenge",
    "ydieresis", "Ydieresis", "fraction", "currency", "guilsinglleft", "guilsinglright",
    "fi", "fl", "daggerdbl", "periodcentered", "quotesinglbase", "quotedblbase",
    "perthousand", "Acircumflex", "Ecircumflex", "Aacute", "Edieresis", "Egrave",
    "Iacute", "Icircumflex", "Idieresis", "Igrave", "Oacute", "Ocircumflex",
    "applelogo", "Ograve", "Uacute", "Ucircumflex", "Ugrave", "dotlessi",
    "circumflex", "tilde", "overscore", "breve", "dotaccent", "ring",
    "cedilla", "hungarumlaut", "ogonek", "caron", "Lslash", "lslash",
    "Scaron", "scaron", "Zcaron", "zcaron", "brokenbar", "Eth",
    "eth", "Yacute", "yacute", "Thorn", "thorn", "minus",
    "multiply", "onesuperior", "twosuperior", "threesuperior", "onehalf", "onequarter",
    "threequarters", "franc", "Gbreve", "gbreve", "Idot", "Scedilla",
    "scedilla", "Cacute", "cacute", "Ccaron", "ccaron", "dmacron",
};

namespace {

// Packs four characters in the byte order of uint32At, so tags compare as integers: "head" is
// 0x68656164. Shorter tags need their trailing space, as in "CFF ".
constexpr uint32_t tagOf(const char* t) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

}  // namespace

// The data is borrowed: it must outlive the returned parser, which reads it on later lookups.
FoFiTrueType* FoFiTrueType::fromBuffer(const char* data, int length) {
  FoFiTrueType* ff = new FoFiTrueType(data, length, false);
  if (!ff->parsedOk_) {
    delete ff;
    return nullptr;
  }
  return ff;
}

FoFiTrueType* FoFiTrueType::fromFile(const char* path) {
  int length;
  bool mapped;
  const char* data = loadWholeFile(path, &length, &mapped);
  if (!data) return nullptr;
  FoFiTrueType* ff = new FoFiTrueType(data, length, false);
  // Adopted before the parse result is looked at, so that the delete below also unmaps or frees
  // the block.
  ff->adoptFileBlock(data, length, mapped);
  if (!ff->parsedOk_) {
    delete ff;
    return nullptr;
  }
  return ff;
}

FoFiTrueType::FoFiTrueType(const char* data, int length, bool ownsData)
    : FoFiBase(data, length, ownsData) {
  parseFont();
}

FoFiTrueType::~FoFiTrueType() {
  memFree(tables_);
  memFree(cmaps_);
}

// The first entry wins when a tag occurs twice. The result is -1 for a missing table and must be
// checked before it indexes tables_, except for the tables parseFont requires.
int FoFiTrueType::tableIndex(const char* tag) const {
  uint32_t t = tagOf(tag);
  for (int i = 0; i < tableCount_; ++i) {
    if (tables_[i].tag == t) return i;
  }
  return -1;
}

int FoFiTrueType::os2FsType() const {
  int i = tableIndex("OS/2");
  // The field takes bytes 8 and 9, hence the minimum of 10. A result of -1 keeps a missing value
  // apart from an fsType of 0.
  if (i < 0 || tables_[i].length < 10) return -1;
  bool ok = true;
  int fsType = uint16At(tables_[i].offset + 8, ok);
  return ok ? fsType : -1;
}

void FoFiTrueType::parseFont() {
  // A reference to the member: one failed read anywhere below is enough to make the factories
  // refuse the font.
  bool& ok = parsedOk_;
  ok = true;
  int start = 0;
  // A font collection starts with a list of font offsets; the first one, at byte 12, is taken.
  // Table offsets are still counted from the start of the data, not from start.
  if (uint32At(0, ok) == tagOf("ttcf")) start = static_cast<int32_t>(uint32At(12, ok));
  if (!ok || start < 0 || start > length_) {
    ok = false;
    return;
  }

  openTypeCff_ = uint32At(start, ok) == tagOf("OTTO");
  tableCount_ = uint16At(start + 4, ok);
  if (!ok) return;
  // A directory that cannot fit in the data is refused before anything is allocated.
  if (!regionInside(start + 12, 16 * tableCount_)) {
    ok = false;
    return;
  }
  // tableCount_ comes from a 16-bit field, and the directory has been checked to fit: 10 tables
  // need 12 + 160 = 172 bytes after start.
  tables_ = static_cast<TrueTypeTable*>(memAllocN(tableCount_ ? tableCount_ : 1,
                                                  sizeof(TrueTypeTable)));
  for (int i = 0; i < tableCount_; ++i) {
    int pos = start + 12 + 16 * i;
    TrueTypeTable& t = tables_[i];
    t.tag = uint32At(pos, ok);
    t.checksum = uint32At(pos + 4, ok);
    t.offset = static_cast<int32_t>(uint32At(pos + 8, ok));
    t.length = static_cast<int32_t>(uint32At(pos + 12, ok));
    // A length of 0x80000000 or more has turned negative in the cast. The sum is taken in 64 bits,
    // so that a large offset and length cannot wrap around to a small end.
    if (t.length < 0 || int64_t(t.offset) + t.length > length_) ok = false;
    // A table that starts before the data has no bytes: every read through it fails, and
    // the writers treat it as empty.
    if (t.offset < 0) t.length = 0;
  }
  if (!ok) return;

  // Later code indexes tables_ with the result of tableIndex for these tags unchecked, which holds
  // only because of this test. CFF fonts need their CFF table in place of loca and glyf; a cmap is
  // optional for both kinds.
  if (tableIndex("head") < 0 || tableIndex("hhea") < 0 || tableIndex("maxp") < 0 ||
      tableIndex("hmtx") < 0 ||
      (openTypeCff_ ? tableIndex("CFF ") < 0
                    : (tableIndex("loca") < 0 || tableIndex("glyf") < 0))) {
    ok = false;
    return;
  }

  int cmapTable = tableIndex("cmap");
  if (cmapTable >= 0) {
    int cmapPos = tables_[cmapTable].offset;
    cmapCount_ = uint16At(cmapPos + 2, ok);
    if (!ok) return;
    cmaps_ = static_cast<TrueTypeCmap*>(memAllocN(cmapCount_ ? cmapCount_ : 1,
                                                  sizeof(TrueTypeCmap)));
    for (int i = 0; i < cmapCount_; ++i) {
      int pos = cmapPos + 4 + 8 * i;
      TrueTypeCmap& c = cmaps_[i];
      c.platform = uint16At(pos, ok);
      c.encoding = uint16At(pos + 2, ok);
      // Subtable offsets count from the start of the cmap table. A sum that does not fit in an int
      // becomes -1, at which the format read fails, so the font is refused.
      int64_t sub = int64_t(cmapPos) + uint32At(pos + 4, ok);
      c.offset = sub > INT32_MAX ? -1 : static_cast<int32_t>(sub);
      c.format = uint16At(c.offset, ok);
      c.length = uint16At(c.offset + 2, ok);
    }
    if (!ok) return;
  }

  int head = tables_[tableIndex("head")].offset;
  // For TrueType outlines this count is only an upper limit until loca has been checked below.
  glyphCount_ = uint16At(tables_[tableIndex("maxp")].offset + 4, ok);
  bbox_[0] = int16At(head + 36, ok);
  bbox_[1] = int16At(head + 38, ok);
  bbox_[2] = int16At(head + 40, ok);
  bbox_[3] = int16At(head + 42, ok);
  locaFormat_ = int16At(head + 50, ok);
  if (!ok) return;

  if (!openTypeCff_) {
    const TrueTypeTable& loca = tables_[tableIndex("loca")];
    // Format 0 stores 16-bit entries, the other one 32-bit entries. The size also sets how many
    // glyphs a loca of a given length can describe.
    int entrySize = locaFormat_ ? 4 : 2;
    int entries = loca.length / entrySize;
    // A loca of fewer than two entries describes no glyph at all; counting its glyphs as
    // entries - 1 would give a negative count.
    if (entries < 2) {
      ok = false;
      return;
    }
    // Glyph i lies between entries i and i + 1, so n glyphs take n + 1 entries. A short-format
    // loca of 202 bytes has 101 entries and cuts a glyphCount_ of 200 down to 100.
    if (entries < glyphCount_ + 1) glyphCount_ = entries - 1;
    // Runs to glyphCount_ inclusive, since the entry after the last glyph marks its end.
    for (int i = 0; i <= glyphCount_; ++i) {
      int64_t off = locaFormat_ ? int64_t(uint32At(loca.offset + 4 * i, ok))
                                : uint16At(loca.offset + 2 * i, ok);
      if (off > length_) ok = false;
    }
    if (!ok) return;
  }
}

namespace {

// The 32-bit FNV-1a hash, with unsigned wraparound. It takes a length because names inside the
// font data have no closing NUL. readPostTable and glyphIdForName must both use it, or stored
// names would not be found.
uint32_t postNameHash(const char* name, int length) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
  return h;
}

}  // namespace

// Fills postNames_ with an open-addressing hash table from name to glyph. A missing table, an
// unhandled version or a failed read leaves it empty, which glyphIdForName takes as no names at
// all. Failures here do not touch parsedOk_: the font stays usable by code.
void FoFiTrueType::readPostTable() const {
  int index = tableIndex("post");
  if (index < 0) return;
  int post = tables_[index].offset;
  bool ok = true;
  uint32_t version = uint32At(post, ok);
  if (!ok) return;
  // At most one name per glyph: the table is sized once for all of them, at most half full.
  int names = version == 0x00010000 ? kStandardMacGlyphCount : glyphCount_;
  if (version == 0x00020000) {
    int stored = uint16At(post + 32, ok);
    if (stored < names) names = stored;
  }
  if (!ok || names <= 0 || (version != 0x00010000 && version != 0x00020000 && version != 0x00028000)) return;
  // A power of two lets the probe wrap with a mask, and being at most half full guarantees the
  // empty slot that ends a search. For 300 names the size doubles from 16 up to 1024, the first
  // power of two not below 600.
  size_t slots = 16;
  while (slots < 2 * static_cast<size_t>(names)) slots *= 2;
  postNames_.assign(slots, PostName{nullptr, 0, 0});
  // Each name replaces an earlier glyph of the same name: the last one wins. The names point
  // into the font data or the standard names, which live as long as the parser.
  auto addName = [this, slots](const char* name, int length, int glyph) {
    // Linear probing: a name sits in its hash slot or in the next free one after it, and nothing
    // is removed one by one, so a search may stop at the first empty slot.
    for (size_t i = postNameHash(name, length) & (slots - 1);; i = (i + 1) & (slots - 1)) {
      PostName& slot = postNames_[i];
      if (!slot.name) {
        slot = PostName{name, length, glyph};
        return;
      }
      if (slot.length == length && std::memcmp(slot.name, name, length) == 0) {
        slot.glyph = glyph;
        return;
      }
    }
  };
  auto addStandardName = [&](int j, int glyph) {
    addName(standardMacGlyphNames[j], static_cast<int>(std::strlen(standardMacGlyphNames[j])), glyph);
  };
  if (version == 0x00010000) {
    for (int i = 0; i < kStandardMacGlyphCount; ++i) addStandardName(i, i);
  } else if (version == 0x00020000) {
    int stored = uint16At(post + 32, ok);
    // Stored indices past the glyph count are ignored, and glyphs past the stored indices get no
    // name.
    int n = stored < glyphCount_ ? stored : glyphCount_;
    // The strings follow all the stored indices, also those past the glyph count.
    int stringsStart = post + 34 + 2 * stored;
    // Start of each length-prefixed string, found once in a single walk.
    std::vector<int> starts;
    int walk = stringsStart;
    for (int i = 0; i < n && ok; ++i) {
      int j = uint16At(post + 34 + 2 * i, ok);
      if (!ok) break;
      // Small indices mean the standard names; larger ones, less the standard count, number the
      // strings that follow the indices.
      if (j < kStandardMacGlyphCount) {
        addStandardName(j, i);
        continue;
      }
      size_t k = j - kStandardMacGlyphCount;
      // Each string's start is known only from the lengths before it, so the walk goes just as far
      // as string k and is continued later. From 100, with lengths 3 and 5, the starts are 100 and
      // 104, and walk stands at 110.
      while (starts.size() <= k && ok) {
        starts.push_back(walk);
        walk += 1 + byteAt(walk, ok);
      }
      if (!ok) break;
      int pos = starts[k];
      int len = byteAt(pos, ok);
      // The length byte can be in range while its string runs past the data, so the string needs
      // its own check before addName keeps a pointer to it.
      if (!ok || !regionInside(pos + 1, len)) {
        ok = false;
        break;
      }
      addName(reinterpret_cast<const char*>(base_ + pos + 1), len, i);
    }
  } else {
    for (int i = 0; i < glyphCount_ && ok; ++i) {
      int b = byteAt(post + 32 + i, ok);
      // The byte is a signed distance from the glyph's own number: for glyph 37 a byte of 255
      // means -1, hence standard name 36, "A".
      int j = i + (b >= 128 ? b - 256 : b);
      if (ok && j >= 0 && j < kStandardMacGlyphCount) addStandardName(j, i);
    }
  }
  // All or nothing: names gathered before the failed read are dropped too.
  if (!ok) postNames_.clear();
}

// Returns 0 both for an unknown name and for a name that belongs to glyph 0. The first call fills
// the table although the method is const.
int FoFiTrueType::glyphIdForName(const char* name) const {
  if (!postTableRead_) {
    // Set before reading, so a damaged post table is tried once and not again on each lookup.
    postTableRead_ = true;
    readPostTable();
  }
  if (postNames_.empty()) return 0;
  const size_t mask = postNames_.size() - 1;
  const int length = static_cast<int>(std::strlen(name));
  for (size_t i = postNameHash(name, length) & mask;; i = (i + 1) & mask) {
    const PostName& slot = postNames_[i];
    if (!slot.name) return 0;
    if (slot.length == length && std::memcmp(slot.name, name, length) == 0) return slot.glyph;
  }
}

// Fills table, which must have room for 65536 entries, with what glyphIdForCode gives for each
// code. A format 4 cmap is walked by segment, which saves a binary search per code; other formats,
// and an index out of range, take the slow way.
void FoFiTrueType::glyphIdsForBmp(int i, uint16_t* table) const {
  auto oneByOne = [&]() {
    for (int c = 0; c < 0x10000; ++c) table[c] = static_cast<uint16_t>(glyphIdForCode(i, c));
  };
  if (i < 0 || i >= cmapCount_ || cmaps_[i].format != 4) return oneByOne();
  bool ok = true;
  const int pos = cmaps_[i].offset;
  const int segCount = uint16At(pos + 6, ok) / 2;
  if (!ok || segCount == 0) return oneByOne();
  const int endCounts = pos + 14;
  // The lookup takes the first segment whose end is at or past the code; with the ends
  // strictly rising, segment k holds the codes after the end of segment k - 1. Other tables
  // (damaged ones) go code by code, so that both answer alike.
  std::memset(table, 0, sizeof(uint16_t) * 0x10000);
  // One before the first code, so that the first segment may begin at code 0.
  int previousEnd = -1;
  for (int k = 0; k < segCount; ++k) {
    const int end = uint16At(endCounts + 2 * k, ok);
    // Falling back halfway is fine: oneByOne writes all 65536 entries again, including those
    // already filled.
    if (!ok || end <= previousEnd) return oneByOne();
    const int startCount = uint16At(pos + 16 + 2 * segCount + 2 * k, ok);
    const int idDelta = uint16At(pos + 16 + 4 * segCount + 2 * k, ok);
    const int rangeOffsetPos = pos + 16 + 6 * segCount + 2 * k;
    const int idRangeOffset = uint16At(rangeOffsetPos, ok);
    if (!ok) return oneByOne();
    // Starting after the previous end leaves codes shared by two segments to the earlier one, as
    // the lookup does. Codes in gaps or past the last end keep the 0 from memset.
    for (int c = std::max(previousEnd + 1, startCount); c <= end; ++c) {
      if (idRangeOffset == 0) {
        table[c] = static_cast<uint16_t>((c + idDelta) & 0xFFFF);
      } else {
        // A flag of its own: an index that points outside the data gives glyph 0 for this code
        // alone, where ok would send the whole table to the slow way.
        bool gok = true;
        const int g = uint16At(rangeOffsetPos + idRangeOffset + 2 * (c - startCount), gok);
        table[c] = static_cast<uint16_t>(!gok || g == 0 ? 0 : (g + idDelta) & 0xFFFF);
      }
    }
    previousEnd = end;
  }
}

// Returns 0 for every kind of miss: a bad cmap index, a code not covered, an unhandled format or a
// failed read.
int FoFiTrueType::glyphIdForCode(int i, int c) const {
  if (i < 0 || i >= cmapCount_) return 0;
  bool ok = true;
  const TrueTypeCmap& cmap = cmaps_[i];
  int pos = cmap.offset;
  int gid = 0;
  switch (cmap.format) {
    case 0:
      // Six header bytes come before the glyph array, so a length of 262 covers codes 0 to 255.
      if (c < 0 || c >= cmap.length - 6) return 0;
      gid = byteAt(pos + 6 + c, ok);
      break;
    case 4: {
      int segCount = uint16At(pos + 6, ok) / 2;
      if (!ok || segCount == 0) return 0;
      int endCounts = pos + 14;
      // With this test passed, the last segment ends at or after c, which the search needs as its
      // starting state for hi.
      if (c > uint16At(endCounts + 2 * (segCount - 1), ok)) return 0;
      // Segment lo ends before c and segment hi at or after it, until they are neighbours. With
      // ends 90, 122 and 65535 and c = 97, lo moves to 0, then hi to 1, and segment 1 is the
      // answer.
      int lo = -1, hi = segCount - 1;
      while (hi - lo > 1 && ok) {
        int mid = (lo + hi) / 2;
        if (uint16At(endCounts + 2 * mid, ok) < c) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      int startCount = uint16At(pos + 16 + 2 * segCount + 2 * hi, ok);
      int idDelta = uint16At(pos + 16 + 4 * segCount + 2 * hi, ok);
      int rangeOffsetPos = pos + 16 + 6 * segCount + 2 * hi;
      int idRangeOffset = uint16At(rangeOffsetPos, ok);
      // The code falls in the gap before the segment found.
      if (c < startCount) return 0;
      if (idRangeOffset == 0) {
        // The sum is taken modulo 65536, which lets idDelta act as a negative number: code 65 with
        // idDelta 65507 gives glyph 36.
        gid = (c + idDelta) & 0xFFFF;
      } else {
        // idRangeOffset counts from the position of its own field, not from the subtable. With the
        // field at 1000, an offset of 20 and c three past startCount, the index is read at 1026. A
        // stored 0 means no glyph, and idDelta is not added to it.
        int g = uint16At(rangeOffsetPos + idRangeOffset + 2 * (c - startCount), ok);
        gid = g == 0 ? 0 : (g + idDelta) & 0xFFFF;
      }
      break;
    }
    case 6: {
      int first = uint16At(pos + 6, ok);
      int count = uint16At(pos + 8, ok);
      if (c < first || c >= first + count) return 0;
      gid = uint16At(pos + 10 + 2 * (c - first), ok);
      break;
    }
    default:
      return 0;
  }
  return ok ? gid : 0;
}

// The caller deletes the result. It is null for a font without CFF outlines and may be null when
// the CFF data does not parse, so each use tests it.
FoFiType1C* FoFiTrueType::parseCffTable() const {
  if (!openTypeCff_) return nullptr;
  int i = tableIndex("CFF ");
  // A table with a negative offset had its length set to 0 by parseFont; regionInside still
  // refuses it here, before the pointer is formed.
  if (i < 0 || !regionInside(tables_[i].offset, tables_[i].length)) return nullptr;
  return FoFiType1C::fromBuffer(reinterpret_cast<const char*>(base_ + tables_[i].offset),
                                tables_[i].length);
}

uint16_t* FoFiTrueType::cffCidToGidMap(int* count) const {
  *count = 0;
  FoFiType1C* cff = parseCffTable();
  if (!cff) return nullptr;
  // The map is handed out after cff is deleted, so it must not depend on that parser.
  uint16_t* map = cff->cidToGidMap(count);
  delete cff;
  return map;
}

// Writes nothing when there is no CFF parser to be had, and does not report it: the caller sees
// only that out was not called.
void FoFiTrueType::writeCffAsType1(const char* psName, const char* const* encoding, bool ascii,
                                   FoFiWriteFunc out, void* stream) const {
  if (FoFiType1C* cff = parseCffTable()) {
    cff->writeType1(psName, encoding, ascii, out, stream);
    delete cff;
  }
}

void FoFiTrueType::writeCffAsCidType0(const char* psName, FoFiWriteFunc out,
                                      void* stream) const {
  if (FoFiType1C* cff = parseCffTable()) {
    cff->writeCidType0(psName, out, stream);
    delete cff;
  }
}

// Like its two siblings, it parses the CFF table anew on each call; no parser is kept between
// conversions.
void FoFiTrueType::writeCffAsType0(const char* psName, FoFiWriteFunc out, void* stream) const {
  if (FoFiType1C* cff = parseCffTable()) {
    cff->writeType0(psName, out, stream);
    delete cff;
  }
}
