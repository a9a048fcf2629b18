// The writers of FoFiTrueType: a repaired, self-consistent TrueType file, and the Type 42,
// CIDFontType 2 and Type 0 PostScript forms of a TrueType font.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fontfile/FoFiTrueType.h"
#include "foundation/ByteString.h"

namespace {

// The first character lands in the top byte, so comparing two tags as numbers orders them as their
// characters would, which the directory sort relies on: "glyf" gives 0x676C7966. The uint8_t casts
// keep a char above 0x7F from sign-extending over the other bytes.
constexpr uint32_t tagOf(const char* t) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

// The checksum of a whole TrueType file comes to this value once head's adjustment field is filled
// in, so both writers subtract their running sum from it.
constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;
// Longest name written into a new name table: its strings' offsets must fit 16 bits.
constexpr int kMaxNewNameLength = 1024;
// Largest glyf that short loca entries (offset / 2 in 16 bits) can address.
constexpr int64_t kMaxShortLocaOffset = 0x1FFFE;

// A required table gets a directory entry even when the font lacks it, then with length 0. An
// optional one is left out unless the font has it or vertical metrics are asked for.
struct Type42Table {
  const char* tag;
  bool required;
};
// Listed in ascending tag order, because writeSfnts builds its directory in this order and a
// TrueType directory is sorted by tag. The nine required tables and two optional ones bound the
// entry count to 9 to 11, and the constant search fields in writeSfnts depend on that.
const Type42Table kType42Tables[] = {
    {"cvt ", true}, {"fpgm", true}, {"glyf", true}, {"head", true}, {"hhea", true},
    {"hmtx", true}, {"loca", true}, {"maxp", true}, {"prep", true}, {"vhea", false},
    {"vmtx", false},
};

// The one segment covers codes 0 to 0xFFFF with idDelta 0 and idRangeOffset 0, so a code maps to
// the glyph of the same number.
const uint8_t kDefaultCmap[36] = {
    0, 0, 0, 1,                    // version, one subtable
    0, 1, 0, 0, 0, 0, 0, 12,       // platform 1, encoding 0, offset 12
    0, 4, 0, 24, 0, 0,             // format 4, length 24, language 0
    0, 2, 0, 2, 0, 0, 0, 0,        // segCountX2, searchRange, entrySelector, rangeShift
    0xFF, 0xFF, 0, 0,              // endCount, reservedPad
    0, 0, 0, 0, 0, 0,              // startCount, idDelta, idRangeOffset
};
// Format 0, no records, strings at offset 6, then two bytes that round the table up to 8.
const uint8_t kDefaultName[8] = {0, 0, 0, 0, 0, 6, 0, 0};
// Version 1.0, which carries no name list after its 32-byte header. The bytes not spelled out here
// and in the next array are zero-filled by the language.
const uint8_t kDefaultPost[32] = {0, 1, 0, 0};
const uint8_t kDefaultOS2[86] = {0, 1, 0, 1};

// Keeps only the low 16 bits of v, so the caller must know that the value fits: 0x12345 would be
// stored as 0x2345.
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The bytes of [pos, pos + len) of a block, zeros where they fall outside it.
class Region {
 public:
  // Keeps the pointer without copying, so the block must outlive the Region.
  Region(const uint8_t* base, int size) : base_(base), size_(size) {}
  uint8_t at(int64_t i) const { return i >= 0 && i < size_ ? base_[i] : 0; }
  // Words are counted from pos, not from the start of the block. A range wholly inside the block
  // is summed four bytes at a time; any other goes byte by byte through at(), which supplies the
  // zeros. The sum wraps modulo 2^32, as table checksums do.
  uint32_t checksum(int64_t pos, int64_t len) const {
    uint32_t sum = 0;
    int64_t i = 0;
    if (pos >= 0 && pos + len <= size_) {
      const uint8_t* p = base_ + pos;
      for (; i + 4 <= len; i += 4) {
        sum += (uint32_t(p[i]) << 24) | (uint32_t(p[i + 1]) << 16) | (uint32_t(p[i + 2]) << 8) |
               uint32_t(p[i + 3]);
      }
    }
    // Finishes the tail of the fast path, or does the whole range when that path was not taken. In
    // a range of 5 bytes the last one has i = 4 and is shifted by 24, just as if three zeros
    // followed it.
    for (; i < len; ++i) sum += uint32_t(at(pos + i)) << (24 - 8 * (i & 3));
    return sum;
  }
  // Writes exactly len bytes, alternating between runs of the block and runs of zeros. With a
  // block of 100 bytes, pos 90 and len 20, it passes on 10 bytes of data and then 10 zeros, so the
  // output keeps the length that the directory states.
  void write(int64_t pos, int64_t len, FoFiWriteFunc out, void* stream) const {
    static const char kZeros[256] = {};
    while (len > 0) {
      if (pos >= 0 && pos < size_) {
        int64_t n = std::min<int64_t>(len, size_ - pos);
        out(stream, reinterpret_cast<const char*>(base_ + pos), static_cast<int>(n));
        pos += n;
        len -= n;
      } else {
        // Before the block the zeros stop at position 0, where the data begins; past its end they
        // fill the rest of the range. They go out in pieces of at most 256 bytes.
        int64_t end = pos < 0 ? std::min<int64_t>(-pos, len) : len;
        int64_t n = std::min<int64_t>(end, sizeof(kZeros));
        out(stream, kZeros, static_cast<int>(n));
        pos += n;
        len -= n;
      }
    }
  }

 private:
  const uint8_t* base_;
  int size_;
};

void writePadding(int64_t length, FoFiWriteFunc out, void* stream) {
  static const char kZeros[4] = {0, 0, 0, 0};
  // The outer mask turns a pad of 4 into 0: length 5 gives 3 bytes, length 8 gives none.
  int pad = static_cast<int>((4 - (length & 3)) & 3);
  if (pad) out(stream, kZeros, pad);
}

// One table of a rebuilt font: either new bytes or a region of the source font, or the
// glyphs of the source re-laid (glyf).
struct OutTable {
  uint32_t tag = 0;
  // For head this is taken while its adjustment field is zero, and stays that way in the directory
  // after the field is filled in.
  uint32_t checksum = 0;
  // Length without the padding to 4. The offset is known only once the tables are sorted.
  int64_t length = 0;
  int64_t offset = 0;
  std::vector<uint8_t> bytes;  // new table bytes, when fromFont is false and !relaidGlyf
  bool fromFont = false;
  // Position in the source font; for a re-laid glyf it is the start of the source table, to which
  // the glyphs' source offsets are added.
  int64_t fontOffset = 0;
  bool relaidGlyf = false;
};

// Glyph placement in a re-laid glyf: source offset and length of each glyph, and its new
// offset (glyphCount + 1 entries, the last one the end).
struct GlyphLayout {
  std::vector<int64_t> sourceOffset;
  std::vector<int64_t> length;
  std::vector<int64_t> newOffset;
};

// Lengths from offsets sorted by (offset, index), glyphs marked empty getting none; new
// offsets in glyph order, each glyph padded to 4.
void relayGlyphs(const std::vector<int64_t>& offsets, const std::vector<bool>& emptied,
                 GlyphLayout* layout) {
  // One more than the number of glyphs, as the end offset is sorted along with the others.
  int n = static_cast<int>(offsets.size());
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  // Ordering by position lets a glyph run up to the next one in the data, whatever their indices.
  // Offsets {0, 40, 20, 60} sort as glyphs 0, 2, 1 and the end, so each of the three gets 20
  // bytes. Among equal offsets the index decides, and only the last of them gets the bytes; the
  // others come out empty.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return offsets[a] != offsets[b] ? offsets[a] < offsets[b] : a < b;
  });
  layout->sourceOffset = offsets;
  layout->length.assign(n, 0);
  for (int k = 0; k + 1 < n; ++k) {
    layout->length[order[k]] = offsets[order[k + 1]] - offsets[order[k]];
  }
  // The list may be shorter than the offsets or empty, as writeSfnts passes it; glyphs beyond its
  // end keep their lengths.
  for (int i = 0; i < n && i < static_cast<int>(emptied.size()); ++i) {
    if (emptied[i]) layout->length[i] = 0;
  }
  layout->newOffset.assign(n, 0);
  int64_t pos = 0;
  for (int i = 0; i < n; ++i) {
    layout->newOffset[i] = pos;
    // A glyph of 30 bytes advances the position by 32. Multiples of 4 keep the offsets even, as
    // short loca entries need, and let glyph checksums be added up into that of the table. The
    // last entry marks the end and adds nothing.
    if (i + 1 < n) pos += (layout->length[i] + 3) & ~int64_t(3);
  }
}

// loca bytes of a layout, long (32-bit) or short (offset / 2).
std::vector<uint8_t> locaBytes(const std::vector<int64_t>& offsets, bool longFormat) {
  // The short form halves offsets, so they must be even and at most kMaxShortLocaOffset. Callers
  // choose the long form otherwise.
  std::vector<uint8_t> bytes(offsets.size() * (longFormat ? 4 : 2));
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (longFormat) {
      put32(&bytes[4 * i], static_cast<uint32_t>(offsets[i]));
    } else {
      put16(&bytes[2 * i], static_cast<uint32_t>(offsets[i] / 2));
    }
  }
  return bytes;
}

}  // namespace

uint32_t FoFiTrueType::tableChecksum(const uint8_t* data, int length) {
  return Region(data, length).checksum(0, length);
}

void FoFiTrueType::readGlyphLocations(int32_t* offsets) const {
  // Requires a loca table, since the index is used directly, and room for glyphCount_ + 1 entries
  // in offsets.
  const TrueTypeTable& loca = tables_[tableIndex("loca")];
  for (int i = 0; i <= glyphCount_; ++i) {
    bool ok = true;
    if (locaFormat_) {
      // A long entry of 2^31 or more turns negative here; writeSfnts clamps such values to 0.
      offsets[i] = static_cast<int32_t>(uint32At(loca.offset + 4 * i, ok));
    } else {
      offsets[i] = 2 * uint16At(loca.offset + 2 * i, ok);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Repaired TrueType

void FoFiTrueType::writeRepairedTrueType(FoFiWriteFunc out, void* stream, const char* name,
                                         const uint16_t* codeToGid,
                                         bool forGlyphEngine) const {
  // A font with CFF outlines has no glyf to rebuild, so nothing at all is written.
  if (openTypeCff_) return;
  Region font(base_, length_);
  // A table of length 0 counts as absent: the copy loop below drops it and a default takes its
  // place, so the tag does not appear twice.
  auto present = [this](const char* tag) {
    int i = tableIndex(tag);
    return i >= 0 && tables_[i].length > 0;
  };
  bool missingCmap = !present("cmap"), missingName = !present("name"),
       missingPost = !present("post"), missingOS2 = !present("OS/2");

  // Glyph locations: backwards entries, and glyphs too short to hold a header.
  std::vector<int32_t> loc32(glyphCount_ + 1);
  readGlyphLocations(loc32.data());
  std::vector<int64_t> offsets(loc32.begin(), loc32.end());
  // A glyph of 1 to 11 bytes cannot hold a glyph header: it is emptied (its bytes dropped,
  // so that no neighbour takes them over) and the glyphs are re-laid.
  std::vector<bool> emptied(glyphCount_ + 1, false);
  bool unsorted = false;
  // Entry i is the end of glyph i - 1, so a short gap empties the glyph before it. Equal offsets
  // are an ordinary empty glyph and need no rebuilding.
  for (int i = 1; i <= glyphCount_; ++i) {
    if (offsets[i] < offsets[i - 1]) {
      unsorted = true;
    } else if (offsets[i] - offsets[i - 1] >= 1 && offsets[i] - offsets[i - 1] <= 11) {
      emptied[i - 1] = true;
      unsorted = true;
    }
  }

  // A cmap subtable reaching past the cmap table.
  bool badCmapLength = false;
  int64_t cmapLength = 0;
  int cmapIndex = tableIndex("cmap");
  if (cmapIndex >= 0) {
    cmapLength = tables_[cmapIndex].length;
    for (int i = 0; i < cmapCount_; ++i) {
      // Subtable offsets count from the start of the data, so subtracting the table's offset gives
      // the subtable's end within the table. With the table at 1000, 50 bytes long, and a subtable
      // at 1012 of 60 bytes, the extent is 72, and cmap is written with length 72.
      int64_t extent = int64_t(cmaps_[i].offset) + cmaps_[i].length - tables_[cmapIndex].offset;
      if (extent > cmapLength) {
        cmapLength = extent;
        badCmapLength = true;
      }
    }
  }

  bool ok = true;
  // hhea holds the number of long metrics at byte 34. Glyphs from that number on store only a side
  // bearing in hmtx.
  int hhea = tables_[tableIndex("hhea")].offset;
  int nHMetrics = uint16At(hhea + 34, ok);
  bool abbreviatedHmtx = nHMetrics < glyphCount_;
  if (abbreviatedHmtx && forGlyphEngine && nHMetrics >= 1) {
    // Short metrics that the table holds whole read as the spelled-out ones would.
    const TrueTypeTable& hmtx = tables_[tableIndex("hmtx")];
    // With 3 long metrics and 10 glyphs the table needs 4 * 3 + 2 * 7 = 26 bytes. A shorter one
    // stays marked as abbreviated and is spelled out below.
    abbreviatedHmtx = int64_t(hmtx.length) < 4 * int64_t(nHMetrics) + 2 * int64_t(glyphCount_ - nHMetrics);
  }

  // A table of length 0 is enough to force a rebuild, since the new directory leaves it out.
  bool emptyTable = false;
  for (int i = 0; i < tableCount_; ++i) emptyTable = emptyTable || tables_[i].length == 0;

  // With nothing to change or add, the source block goes out byte for byte, including its
  // directory and any bytes between tables.
  if (!missingCmap && !missingName && !missingPost && !missingOS2 && !unsorted &&
      !badCmapLength && !abbreviatedHmtx && !emptyTable && !name && !codeToGid) {
    out(stream, reinterpret_cast<const char*>(base_), length_);
    return;
  }

  // Filled in only when the glyphs are re-laid; elsewhere the source offsets are used.
  GlyphLayout layout;
  // The format changes only from short to long. Whenever it does, head must say so too, or readers
  // would take the loca entries for the wrong size.
  bool longLoca = locaFormat_ != 0;
  if (unsorted) {
    relayGlyphs(offsets, emptied, &layout);
    // Padding every glyph to 4 can push a short loca past what it can address.
    if (layout.newOffset[glyphCount_] > kMaxShortLocaOffset) longLoca = true;
  }

  std::vector<OutTable> tables;
  auto addNew = [&tables](uint32_t tag, std::vector<uint8_t> bytes) {
    OutTable t;
    t.tag = tag;
    t.length = static_cast<int64_t>(bytes.size());
    t.bytes = std::move(bytes);
    // Taken from t.bytes, as the parameter has been moved from by now.
    t.checksum = tableChecksum(t.bytes.data(), static_cast<int>(t.bytes.size()));
    tables.push_back(std::move(t));
  };

  std::vector<uint8_t> newName;
  if (name) {
    int n = static_cast<int>(std::min<size_t>(std::strlen(name), kMaxNewNameLength));
    // The four records end at byte 54 and the strings take 6n + 14 bytes, so this is 6n + 68
    // rounded up to a multiple of 4. A name of 5 characters needs 98 bytes and gets 100.
    newName.assign(((6 * n + 71) & ~3), 0);
    uint8_t* p = newName.data();
    put16(p + 2, 4);
    put16(p + 4, 54);
    // Four strings, for name IDs 1 to 4: the name, "Regular", then the name twice more. Starts
    // count from byte 54; with n = 5 they are 0, 10, 24 and 34, and the last string ends at 44.
    const int lengths[4] = {2 * n, 14, 2 * n, 2 * n};
    const int starts[4] = {0, 2 * n, 2 * n + 14, 4 * n + 14};
    for (int r = 0; r < 4; ++r) {
      uint8_t* rec = p + 6 + 12 * r;
      put16(rec, 3);
      put16(rec + 2, 1);
      put16(rec + 4, 0x0409);
      put16(rec + 6, r + 1);
      put16(rec + 8, lengths[r]);
      put16(rec + 10, starts[r]);
    }
    uint8_t* strings = p + 54;
    for (int k = 0; k < n; ++k) {
      // Strings for this platform are big-endian UTF-16. Each character fills the low byte of a
      // unit whose high byte is already zero, so a byte above 0x7F reads as the Latin-1 character
      // of that value.
      strings[2 * k + 1] = uint8_t(name[k]);
      strings[2 * n + 14 + 2 * k + 1] = uint8_t(name[k]);
      strings[4 * n + 14 + 2 * k + 1] = uint8_t(name[k]);
    }
    const char* regular = "Regular";
    for (int k = 0; k < 7; ++k) strings[2 * n + 2 * k + 1] = uint8_t(regular[k]);
  }

  std::vector<uint8_t> newCmap;
  if (codeToGid) {
    // 12 bytes of header and record, then a format 4 subtable of 544: 32 bytes for its header and
    // two segments, and 256 glyph indices of two bytes. Fields not set below, such as rangeShift
    // and the language, are meant to be zero.
    newCmap.assign(556, 0);
    uint8_t* p = newCmap.data();
    put16(p + 2, 1);
    put16(p + 4, 3);
    put16(p + 6, 1);
    put32(p + 8, 12);
    uint8_t* sub = p + 12;
    put16(sub, 4);
    put16(sub + 2, 544);
    put16(sub + 6, 4);       // segCountX2
    put16(sub + 8, 4);       // searchRange
    put16(sub + 10, 1);      // entrySelector
    put16(sub + 14, 0x00FF);  // endCount
    // Format 4 must end in a segment for 0xFFFF. Its idDelta of 1 wraps that code round to glyph
    // 0.
    put16(sub + 16, 0xFFFF);
    put16(sub + 20, 0x0000);  // startCount
    put16(sub + 22, 0xFFFF);
    put16(sub + 24, 0);  // idDelta
    put16(sub + 26, 1);
    // Counted from this field itself, 4 bytes lead past the second idRangeOffset to the index
    // array at sub + 32. Code 65 is then read at sub + 28 + 4 + 130 = sub + 162, where the loop
    // below puts codeToGid[65].
    put16(sub + 28, 4);  // idRangeOffset
    put16(sub + 30, 0);
    for (int c = 0; c < 256; ++c) put16(sub + 32 + 2 * c, codeToGid[c]);
  }

  std::vector<uint8_t> newHhea, newHmtx;
  if (abbreviatedHmtx) {
    // The hhea copy differs from the source only in its metric count, which must equal glyphCount_
    // because the new hmtx gives every glyph four bytes.
    newHhea.resize(36);
    for (int k = 0; k < 36; ++k) newHhea[k] = font.at(int64_t(hhea) + k);
    put16(&newHhea[34], static_cast<uint32_t>(glyphCount_));
    int hmtx = tables_[tableIndex("hmtx")].offset;
    newHmtx.assign(4 * size_t(glyphCount_), 0);
    // Glyphs past the long metrics take the last long advance (none: 0).
    int lastAdvance = 0;
    // With 2 long metrics of advances 500 and 600, glyphs 2 and up get 600, and their bearings are
    // read as two-byte values from byte 8 of hmtx.
    for (int i = 0; i < glyphCount_; ++i) {
      bool rok = true;
      int advance, lsb;
      if (i < nHMetrics) {
        advance = uint16At(hmtx + 4 * i, rok);
        lsb = uint16At(hmtx + 4 * i + 2, rok);
        lastAdvance = advance;
      } else {
        advance = lastAdvance;
        lsb = uint16At(hmtx + 4 * nHMetrics + 2 * (i - nHMetrics), rok);
      }
      put16(&newHmtx[4 * i], advance);
      put16(&newHmtx[4 * i + 2], lsb);
    }
  }

  std::vector<uint8_t> headCopy;
  for (int i = 0; i < tableCount_; ++i) {
    const TrueTypeTable& src = tables_[i];
    if (src.length == 0) continue;
    if (src.tag == tagOf("cmap") && codeToGid) {
      addNew(src.tag, newCmap);
    } else if (src.tag == tagOf("name") && name) {
      addNew(src.tag, newName);
    } else if (src.tag == tagOf("hhea") && abbreviatedHmtx) {
      addNew(src.tag, newHhea);
    } else if (src.tag == tagOf("hmtx") && abbreviatedHmtx) {
      addNew(src.tag, newHmtx);
    } else if (src.tag == tagOf("head")) {
      headCopy.resize(src.length);
      for (int k = 0; k < src.length; ++k) headCopy[k] = font.at(int64_t(src.offset) + k);
      // The adjustment has to be zero while checksums are taken; the real value is put in just
      // before the table is written.
      if (headCopy.size() >= 12) put32(&headCopy[8], 0);
      // Byte 50 is the loca format, which has to match the long entries written for loca.
      if (longLoca && !locaFormat_ && headCopy.size() >= 52) put16(&headCopy[50], 1);
      addNew(src.tag, headCopy);
    } else if (src.tag == tagOf("loca") &&
               (unsorted || longLoca != (locaFormat_ != 0) ||
                src.length != int64_t(glyphCount_ + 1) * (longLoca ? 4 : 2))) {
      // When only the table's length was off, the source offsets are kept and written for
      // glyphCount_ + 1 entries: 100 glyphs in short form give 202 bytes.
      addNew(src.tag, locaBytes(unsorted ? layout.newOffset : offsets, longLoca));
    } else if (src.tag == tagOf("glyf") && unsorted) {
      OutTable t;
      t.tag = src.tag;
      t.relaidGlyf = true;
      t.fontOffset = src.offset;
      t.length = layout.newOffset[glyphCount_];
      // Adding the glyphs' checksums gives that of the table without assembling it, because every
      // glyph starts on a multiple of 4 and is padded with zeros.
      for (int g = 0; g < glyphCount_; ++g) {
        t.checksum += font.checksum(src.offset + layout.sourceOffset[g], layout.length[g]);
      }
      tables.push_back(std::move(t));
    } else {
      // Copied as it stands (a loca of the glyphs in place and of the right length among
      // them: rebuilt, it would be the same bytes).
      OutTable t;
      t.tag = src.tag;
      t.fromFont = true;
      t.fontOffset = src.offset;
      t.length = src.tag == tagOf("cmap") ? cmapLength : src.length;
      // A stated checksum is reused only if the length is unchanged; a cmap extended to hold its
      // subtables is summed afresh.
      t.checksum = forGlyphEngine && t.length == src.length ? src.checksum
                                                                 : font.checksum(t.fontOffset, t.length);
      tables.push_back(std::move(t));
    }
  }
  // The defaults go in after the source tables, out of order, so the sort must follow.
  if (missingCmap) {
    addNew(tagOf("cmap"), codeToGid ? newCmap
                                    : std::vector<uint8_t>(kDefaultCmap, kDefaultCmap + 36));
  }
  if (missingName) {
    addNew(tagOf("name"), name ? newName : std::vector<uint8_t>(kDefaultName, kDefaultName + 8));
  }
  if (missingPost) addNew(tagOf("post"), std::vector<uint8_t>(kDefaultPost, kDefaultPost + 32));
  if (missingOS2) addNew(tagOf("OS/2"), std::vector<uint8_t>(kDefaultOS2, kDefaultOS2 + 86));

  // A directory is ordered by tag so that readers can search it by halves. Being stable, the sort
  // leaves tables with equal tags in source order.
  std::stable_sort(tables.begin(), tables.end(),
                   [](const OutTable& a, const OutTable& b) { return a.tag < b.tag; });
  int count = static_cast<int>(tables.size());
  // The first table follows the directory: with 10 tables it starts at 172. Each table starts on a
  // multiple of 4, while its directory entry states the unpadded length.
  int64_t pos = 12 + 16 * int64_t(count);
  for (OutTable& t : tables) {
    t.offset = pos;
    pos += (t.length + 3) & ~int64_t(3);
  }

  // Ends as the base-2 logarithm of the count, rounded down. For 10 tables it is 3, giving
  // searchRange 128 and a remainder of 160 - 128 = 32.
  int entrySelector = 0;
  while ((2 << entrySelector) <= count) ++entrySelector;
  int searchRange = 16 << entrySelector;
  std::vector<uint8_t> dir(12 + 16 * size_t(count));
  put32(&dir[0], 0x00010000);
  put16(&dir[4], count);
  put16(&dir[6], searchRange);
  put16(&dir[8], entrySelector);
  put16(&dir[10], 16 * count - searchRange);
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t* rec = &dir[12 + 16 * i];
    put32(rec, tables[i].tag);
    put32(rec + 4, tables[i].checksum);
    put32(rec + 8, static_cast<uint32_t>(tables[i].offset));
    put32(rec + 12, static_cast<uint32_t>(tables[i].length));
    sum += tables[i].checksum;
  }
  // Every part of the file is padded to 4, so the directory's checksum plus those of the tables is
  // the checksum of the whole file, with head's adjustment still zero. The subtraction below wraps
  // modulo 2^32 as the sum does.
  sum += tableChecksum(dir.data(), static_cast<int>(dir.size()));
  uint32_t adjustment = kChecksumMagic - sum;

  out(stream, reinterpret_cast<const char*>(dir.data()), static_cast<int>(dir.size()));
  for (OutTable& t : tables) {
    // Must come after the directory is summed and before head goes out; its directory checksum
    // stays as computed.
    if (t.tag == tagOf("head") && t.bytes.size() >= 12) put32(&t.bytes[8], adjustment);
    if (t.relaidGlyf) {
      for (int g = 0; g < glyphCount_; ++g) {
        font.write(t.fontOffset + layout.sourceOffset[g], layout.length[g], out, stream);
        // Pads the glyph up to the next new offset. The table's length is then a multiple of 4, so
        // the padding after the table adds nothing for glyf.
        writePadding(layout.length[g], out, stream);
      }
    } else if (t.fromFont) {
      font.write(t.fontOffset, t.length, out, stream);
    } else {
      out(stream, reinterpret_cast<const char*>(t.bytes.data()), static_cast<int>(t.length));
    }
    writePadding(t.length, out, stream);
  }
}

// ---------------------------------------------------------------------------------------
// sfnts and hex strings

void FoFiTrueType::writeHexString(const uint8_t* bytes, int length, FoFiWriteFunc out,
                                  void* stream) const {
  static const char kHex[] = "0123456789abcdef";
  ByteString text("<");
  // Each line holds 32 bytes, or 64 digits.
  for (int i = 0; i < length; i += 32) {
    for (int j = i; j < i + 32 && j < length; ++j) {
      text.appendChar(kHex[bytes[j] >> 4])->appendChar(kHex[bytes[j] & 0x0F]);
    }
    // A PostScript string holds at most 65535 bytes, so after 2047 lines, 65504 bytes, the string
    // is closed and another opened. That size is a multiple of 4, which keeps the final padding
    // right.
    if (i % 65504 == 65472) {
      text.appendCString(">\n<");
    } else if (i + 32 < length) {
      text.appendChar('\n');
    }
    // Hands the text on in pieces, so that a large table is not held whole as hex. The string
    // stays open across the flush.
    if (text.length() > 4096) {
      out(stream, text.text(), text.length());
      text.makeEmpty();
    }
  }
  // Zeros bring the data to a multiple of 4, matching the offsets in the directory, and one extra
  // byte ends the last string without being counted in any table length. 5 bytes are followed by
  // three zeros and then the extra one.
  for (int k = length; k & 3; ++k) text.appendCString("00");
  text.appendCString("00>\n");
  out(stream, text.text(), text.length());
}

void FoFiTrueType::writeSfnts(const char* arrayName, bool needVerticalMetrics, FoFiWriteFunc out,
                              void* stream) const {
  int headIndex = tableIndex("head");
  // Without 54 bytes of head inside the data no array is written at all. The copy made next lets
  // the adjustment and loca format change while the font data stays untouched.
  if (headIndex < 0 || !regionInside(tables_[headIndex].offset, 54)) return;
  std::vector<uint8_t> head(base_ + tables_[headIndex].offset,
                            base_ + tables_[headIndex].offset + 54);
  put32(&head[8], 0);

  int glyfIndex = tableIndex("glyf");
  int64_t glyfLength = glyfIndex >= 0 ? tables_[glyfIndex].length : 0;
  int64_t glyfOffset = glyfIndex >= 0 ? tables_[glyfIndex].offset : 0;
  std::vector<int32_t> loc32(glyphCount_ + 1);
  readGlyphLocations(loc32.data());
  std::vector<int64_t> offsets(glyphCount_ + 1);
  for (int i = 0; i <= glyphCount_; ++i) {
    // Offsets are forced into glyf, so no glyph can reach outside it: in a table of 4000 bytes,
    // 5000 becomes 4000 and a negative value becomes 0.
    offsets[i] = std::min<int64_t>(std::max<int64_t>(loc32[i], 0), glyfLength);
  }
  GlyphLayout layout;
  // The glyphs are always re-laid here, since each goes out as a string of its own padded to 4,
  // and loca has to describe that layout.
  relayGlyphs(offsets, {}, &layout);
  bool longLoca = locaFormat_ != 0 || layout.newOffset[glyphCount_] > kMaxShortLocaOffset;
  if (longLoca && !locaFormat_) put16(&head[50], 1);
  std::vector<uint8_t> loca = locaBytes(layout.newOffset, longLoca);
  Region font(base_, length_);

  bool ok = true;
  // Byte 18 of head is the units per em, used as the height of every glyph when vertical metrics
  // have to be made up.
  int advanceHeight = uint16At(tables_[headIndex].offset + 18, ok);
  struct Entry {
    const char* tag;
    int source;  // table index in the font, or -1
    int64_t length;
    uint32_t checksum;
    std::vector<uint8_t> bytes;  // generated vhea and vmtx
  };
  std::vector<Entry> entries;
  for (const Type42Table& t : kType42Tables) {
    int index = tableIndex(t.tag);
    bool vertical = !std::strcmp(t.tag, "vhea") || !std::strcmp(t.tag, "vmtx");
    // The font's own vhea and vmtx go in whether or not they were asked for; needVerticalMetrics
    // only decides if absent ones are generated.
    if (index < 0 && !t.required && !(vertical && needVerticalMetrics)) continue;
    Entry e{t.tag, index, 0, 0, {}};
    if (!std::strcmp(t.tag, "head")) {
      e.length = 54;
      e.checksum = tableChecksum(head.data(), 54);
    } else if (!std::strcmp(t.tag, "loca")) {
      e.length = static_cast<int64_t>(loca.size());
      e.checksum = tableChecksum(loca.data(), static_cast<int>(loca.size()));
    } else if (!std::strcmp(t.tag, "glyf")) {
      e.length = layout.newOffset[glyphCount_];
      for (int g = 0; g < glyphCount_; ++g) {
        e.checksum += font.checksum(glyfOffset + layout.sourceOffset[g], layout.length[g]);
      }
    } else if (index >= 0) {
      e.length = tables_[index].length;
      e.checksum = regionInside(tables_[index].offset, tables_[index].length)
                       ? font.checksum(tables_[index].offset, e.length)
                       : 0;
    } else if (!std::strcmp(t.tag, "vhea")) {
      e.bytes.assign(36, 0);
      put32(&e.bytes[0], 0x00010000);
      put16(&e.bytes[10], advanceHeight);
      put16(&e.bytes[18], 1);  // caretSlopeRun
      put16(&e.bytes[34], 1);  // numOfLongVerMetrics
    } else if (!std::strcmp(t.tag, "vmtx")) {
      // One full metric of 4 bytes, then a two-byte bearing for each further glyph: 10 glyphs take
      // 22 bytes. The single height serves all of them, and the bearings stay zero.
      e.bytes.assign(2 * size_t(glyphCount_) + 2, 0);
      put16(&e.bytes[0], advanceHeight);
    }
    if (!e.bytes.empty()) {
      e.length = static_cast<int64_t>(e.bytes.size());
      e.checksum = tableChecksum(e.bytes.data(), static_cast<int>(e.bytes.size()));
    }
    entries.push_back(std::move(e));
  }

  int count = static_cast<int>(entries.size());
  std::vector<uint8_t> dir(12 + 16 * size_t(count));
  put32(&dir[0], 0x00010000);
  put16(&dir[4], count);
  // Constant because the directory has 9 to 11 entries: the largest power of two is 8, so the
  // range is 16 * 8 and the selector 3. Nine entries leave a remainder of 16.
  put16(&dir[6], 128);
  put16(&dir[8], 3);
  put16(&dir[10], static_cast<uint32_t>(16 * (count - 8)));
  int64_t pos = 12 + 16 * int64_t(count);
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t* rec = &dir[12 + 16 * i];
    put32(rec, tagOf(entries[i].tag));
    put32(rec + 4, entries[i].checksum);
    put32(rec + 8, static_cast<uint32_t>(pos));
    put32(rec + 12, static_cast<uint32_t>(entries[i].length));
    pos += (entries[i].length + 3) & ~int64_t(3);
    sum += entries[i].checksum;
  }
  sum += tableChecksum(dir.data(), static_cast<int>(dir.size()));
  // Only now is the sum complete, and head has not been written yet. Its checksum in the directory
  // remains the one taken with this field at zero.
  put32(&head[8], kChecksumMagic - sum);

  // With a name, the array is defined on its own, so that several fonts can refer to it; without
  // one it becomes the sfnts entry of the dictionary being built.
  if (arrayName) {
    ByteString text("/");
    appendPostScriptName(&text, arrayName);
    text.appendCString(" [\n");
    out(stream, text.text(), text.length());
  } else {
    writeText(out, stream, "/sfnts [\n");
  }
  writeHexString(dir.data(), static_cast<int>(dir.size()), out, stream);
  // The order has to be that of the directory, whose offsets assume these tables one after
  // another.
  for (const Entry& e : entries) {
    if (!std::strcmp(e.tag, "head")) {
      writeHexString(head.data(), 54, out, stream);
    } else if (!std::strcmp(e.tag, "loca")) {
      writeHexString(loca.data(), static_cast<int>(loca.size()), out, stream);
    } else if (!std::strcmp(e.tag, "glyf")) {
      // Glyphs lie inside glyf (their offsets are clamped to it), which lies inside the data.
      for (int g = 0; g < glyphCount_; ++g) {
        int64_t start = glyfOffset + layout.sourceOffset[g];
        int64_t len = layout.length[g];
        // Empty glyphs must be skipped, as writeHexString puts out a string of one zero byte even
        // for length 0.
        if (len > 0 && regionInside(static_cast<int>(start), static_cast<int>(len))) {
          writeHexString(base_ + start, static_cast<int>(len), out, stream);
        }
      }
    } else if (!e.bytes.empty()) {
      writeHexString(e.bytes.data(), static_cast<int>(e.bytes.size()), out, stream);
    } else if (e.source >= 0 && e.length > 0) {
      const TrueTypeTable& t = tables_[e.source];
      if (regionInside(t.offset, t.length)) {
        writeHexString(base_ + t.offset, t.length, out, stream);
      }
    }
  }
  writeText(out, stream, "] def\n");
}

// ---------------------------------------------------------------------------------------
// Type 42, CIDFontType 2, Type 0

void FoFiTrueType::writeType42Encoding(const char* const* encoding, FoFiWriteFunc out,
                                       void* stream) const {
  ByteString text("/Encoding 256 array\n");
  for (int i = 0; i < 256; ++i) {
    if (encoding) {
      text.appendFormat("dup {0:d} /", i);
      appendPostScriptName(&text, encoding[i] ? encoding[i] : ".notdef");
      text.appendCString(" put\n");
    } else {
      // Codes without given names are called c00 to cff, so code 65 is c41. writeType42CharStrings
      // must form the same names, or the codes would find no glyph.
      text.appendFormat("dup {0:d} /c{1:02x} put\n", i, i);
    }
  }
  text.appendCString("readonly def\n");
  out(stream, text.text(), text.length());
}

void FoFiTrueType::writeType42CharStrings(const char* const* encoding, const uint16_t* codeToGid,
                                          FoFiWriteFunc out, void* stream) const {
  ByteString text("/CharStrings 256 dict dup begin\n/.notdef 0 def\n");
  // Without a cmap or a code map the dictionary holds just .notdef.
  if (cmapCount_ > 0 && codeToGid) {
    char buf[8];
    // Runs downwards because a later definition replaces an earlier one: if codes 32 and 160 share
    // a name and both have a glyph, that of code 32 stays.
    for (int i = 255; i >= 0; --i) {
      const char* name = buf;
      if (encoding) {
        if (!encoding[i]) continue;
        name = encoding[i];
      } else {
        std::snprintf(buf, sizeof(buf), "c%02x", i);
      }
      if (!std::strcmp(name, ".notdef")) continue;
      // Codes mapped to glyph 0 or past the last glyph get no entry.
      if (codeToGid[i] > 0 && codeToGid[i] < glyphCount_) {
        text.appendChar('/');
        appendPostScriptName(&text, name);
        text.appendFormat(" {0:d} def\n", static_cast<int>(codeToGid[i]));
      }
    }
  }
  text.appendCString("end readonly def\n");
  out(stream, text.text(), text.length());
}

namespace {

void writeTrueTypeHeaderLine(const FoFiTrueType& ff, FoFiWriteFunc out, void* stream) {
  bool ok = true;
  // The first four bytes are a version in 16.16 fixed point, so 0x00010000 divided by 65536 is 1.
  writeFormatted(out, stream, "%!PS-TrueTypeFont-{0:2g}\n", ff.uint32At(0, ok) / 65536.0);
}

}  // namespace

void FoFiTrueType::writeType42(const char* psName, const char* const* encoding,
                               const uint16_t* codeToGid, FoFiWriteFunc out,
                               void* stream) const {
  if (openTypeCff_) return;
  ByteString name;
  appendPostScriptName(&name, psName);
  writeTrueTypeHeaderLine(*this, out, stream);
  writeText(out, stream, "10 dict begin\n");
  writeFormatted(out, stream, "/FontName /{0:t} def\n", &name);
  writeText(out, stream, "/FontType 42 def\n/FontMatrix [1 0 0 1 0 0] def\n");
  writeFormatted(out, stream, "/FontBBox [{0:d} {1:d} {2:d} {3:d}] def\n", bbox_[0], bbox_[1],
                 bbox_[2], bbox_[3]);
  writeText(out, stream, "/PaintType 0 def\n");
  writeType42Encoding(encoding, out, stream);
  writeType42CharStrings(encoding, codeToGid, out, stream);
  // No array name, so the array is defined as sfnts inside the font dictionary opened above, and
  // it must come before the closing definefont.
  writeSfnts(nullptr, false, out, stream);
  writeText(out, stream, "FontName currentdict end definefont pop\n");
}

void FoFiTrueType::writeCidType2(const char* psName, const uint16_t* cidMap, int cidCount,
                                 bool needVerticalMetrics, FoFiWriteFunc out,
                                 void* stream) const {
  if (openTypeCff_) return;
  ByteString name;
  appendPostScriptName(&name, psName);
  writeTrueTypeHeaderLine(*this, out, stream);
  writeText(out, stream, "20 dict begin\n");
  writeFormatted(out, stream, "/CIDFontName /{0:t} def\n", &name);
  writeText(out, stream,
            "/CIDFontType 2 def\n"
            "/FontType 42 def\n"
            "/CIDSystemInfo 3 dict dup begin\n"
            "  /Registry (Adobe) def\n"
            "  /Ordering (Identity) def\n"
            "  /Supplement 0 def\n"
            "  end def\n"
            "/GDBytes 2 def\n");
  if (cidMap) {
    if (cidCount < 0) cidCount = 0;
    writeFormatted(out, stream, "/CIDCount {0:d} def\n", cidCount);
    // Hex lines of up to 16 two-byte entries, from entry start to end.
    auto writeLines = [&](int start, int end) {
      ByteString text;
      for (int i = start; i < end; i += 16) {
        text.appendCString("  ");
        for (int j = i; j < i + 16 && j < end; ++j) {
          // High byte first, two bytes to an entry, as GDBytes declares.
          text.appendFormat("{0:02x}{1:02x}", cidMap[j] >> 8, cidMap[j] & 0xFF);
        }
        text.appendChar('\n');
        if (text.length() > 4096) {
          out(stream, text.text(), text.length());
          text.makeEmpty();
        }
      }
      out(stream, text.text(), text.length());
    };
    // 32767 entries take 65534 bytes and fit one PostScript string; one more would not, and the
    // map becomes an array of strings.
    if (cidCount < 32768) {
      writeText(out, stream, "/CIDMap <\n");
      writeLines(0, cidCount);
      writeText(out, stream, "> def\n");
    } else {
      writeText(out, stream, "/CIDMap [");
      // 32752 entries are 65504 bytes and a whole number of 16-entry lines. A map of 40000 is
      // split into 32752 and 7248.
      for (int s = 0; s < cidCount; s += 32752) {
        writeText(out, stream, "<\n");
        writeLines(s, std::min(s + 32752, cidCount));
        writeText(out, stream, "  >");
      }
      writeText(out, stream, "\n] def\n");
    }
  } else {
    int g = glyphCount_;
    writeFormatted(out, stream, "/CIDCount {0:d} def\n", g);
    if (g < 32768) {
      writeFormatted(out, stream, "/CIDMap {0:d} string\n", 2 * g);
      // The interpreter builds the identity map itself, which saves writing it out. Each round
      // stores the high byte of i at 2i and the low byte at 2i + 1, and leaves the string on the
      // stack for the next round: 300 puts 1 at byte 600 and 44 at 601. Doubled braces print as
      // single ones.
      writeFormatted(out, stream, "  0 1 {0:d} {{\n", g - 1);
      writeText(out, stream,
                "    2 copy dup 2 mul exch -8 bitshift put\n"
                "    1 index exch dup 2 mul 1 add exch 255 and put\n"
                "  } for\n"
                "def\n");
    } else {
      writeText(out, stream, "/CIDMap [\n");
      // Each string counts from 0, so its first CID, s, is added before the bytes are split off.
      // In the second string, entry 1 stands for 32767 + 1 = 32768 and is stored as 0x80, 0x00.
      // The finished strings stay on the stack until the bracket gathers them.
      for (int s = 0; s < g; s += 32767) {
        int run = std::min(32767, g - s);
        writeFormatted(out, stream, "  {0:d} string 0 1 {1:d} {{\n", 2 * run, run - 1);
        writeFormatted(out, stream, "    2 copy dup 2 mul exch {0:d} add -8 bitshift put\n", s);
        writeFormatted(out, stream,
                       "    1 index exch dup 2 mul 1 add exch {0:d} add 255 and put\n", s);
        writeText(out, stream, "  } for\n");
      }
      writeText(out, stream, "] def\n");
    }
  }
  writeText(out, stream, "/FontMatrix [1 0 0 1 0 0] def\n");
  writeFormatted(out, stream, "/FontBBox [{0:d} {1:d} {2:d} {3:d}] def\n", bbox_[0], bbox_[1],
                 bbox_[2], bbox_[3]);
  // Glyphs are chosen through CIDMap, so the encoding is empty and CharStrings holds only .notdef.
  writeText(out, stream,
            "/PaintType 0 def\n"
            "/Encoding [] readonly def\n"
            "/CharStrings 1 dict dup begin\n"
            "  /.notdef 0 def\n"
            "  end readonly def\n");
  writeSfnts(nullptr, needVerticalMetrics, out, stream);
  writeText(out, stream, "CIDFontName currentdict end /CIDFont defineresource pop\n");
}

void FoFiTrueType::writeType0(const char* psName, const uint16_t* cidMap, int cidCount,
                              bool needVerticalMetrics, FoFiWriteFunc out, void* stream) const {
  if (openTypeCff_) return;
  ByteString name;
  appendPostScriptName(&name, psName);
  ByteString sfntsName(name);
  sfntsName.appendCString("_sfnts");
  // Written first and under its own name, because every descendant below looks the array up by
  // that name and shares the one copy of the font data.
  writeSfnts(sfntsName.text(), needVerticalMetrics, out, stream);
  int n = cidMap ? std::max(cidCount, 0) : glyphCount_;
  // A map of 600 CIDs gives three fonts with suffixes 00, 01 and 02, the last holding 88 glyphs.
  for (int s = 0; s < n; s += 256) {
    ByteString text("10 dict begin\n");
    text.appendFormat("/FontName /{0:t}_{1:02x} def\n", &name, s / 256);
    text.appendCString("/FontType 42 def\n/FontMatrix [1 0 0 1 0 0] def\n");
    text.appendFormat("/FontBBox [{0:d} {1:d} {2:d} {3:d}] def\n", bbox_[0], bbox_[1], bbox_[2],
                      bbox_[3]);
    text.appendCString("/PaintType 0 def\n");
    text.appendFormat("/sfnts {0:t} def\n", &sfntsName);
    text.appendCString("/Encoding 256 array\n");
    for (int j = 0; j < 256 && s + j < n; ++j) text.appendFormat("dup {0:d} /c{1:02x} put\n", j, j);
    // Room for 256 glyph names and .notdef.
    text.appendCString("readonly def\n/CharStrings 257 dict dup begin\n/.notdef 0 def\n");
    // The last block stops at the end of the map.
    for (int j = 0; j < 256 && s + j < n; ++j) {
      // The name is the CID's low byte, the value its glyph: in block 01, c23 stands for CID
      // 0x0123.
      text.appendFormat("/c{0:02x} {1:d} def\n", j, cidMap ? cidMap[s + j] : s + j);
    }
    text.appendCString("end readonly def\nFontName currentdict end definefont pop\n");
    out(stream, text.text(), text.length());
  }
  writeText(out, stream, "16 dict begin\n");
  writeFormatted(out, stream, "/FontName /{0:t} def\n", &name);
  // Mapping type 2 takes two bytes per character: the first picks a descendant through Encoding,
  // the second a code in it. Sending a CID high byte first therefore reaches its glyph.
  writeText(out, stream,
            "/FontType 0 def\n"
            "/FontMatrix [1 0 0 1 0 0] def\n"
            "/FMapType 2 def\n"
            "/Encoding [\n");
  for (int s = 0; s < n; s += 256) writeFormatted(out, stream, "{0:d}\n", s / 256);
  writeText(out, stream, "] def\n/FDepVector [\n");
  // Entry k must be the font with suffix k, matching the numbers listed in Encoding. The
  // descendants have to be defined already, as findfont runs while this array is built.
  for (int s = 0; s < n; s += 256) {
    writeFormatted(out, stream, "/{0:t}_{1:02x} findfont\n", &name, s / 256);
  }
  writeText(out, stream, "] def\nFontName currentdict end definefont pop\n");
}
