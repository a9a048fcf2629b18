// FoFiTrueType: reads TrueType and OpenType font programs held in memory (the first font of
// a collection), for their character-to-glyph maps, glyph names and, for OpenType fonts
// with a CFF table, the CID-to-glyph map. Its writers emit the font as a repaired TrueType
// file, as Type 42, CIDFontType 2 or Type 0 PostScript fonts; the CFF bridges hand OpenType
// CFF fonts to FoFiType1C.
#pragma once
#include <cstdint>
#include <vector>

#include "fontfile/FoFiBase.h"

class FoFiType1C;

struct TrueTypeTable {
  uint32_t tag;
  uint32_t checksum;
  int32_t offset;
  int32_t length;
};

struct TrueTypeCmap {
  int32_t platform;
  int32_t encoding;
  int32_t offset;
  int32_t length;
  int32_t format;
};

// The 258 standard Macintosh glyph names of the post table.
constexpr int kStandardMacGlyphCount = 258;
extern const char* const standardMacGlyphNames[kStandardMacGlyphCount];

class FoFiTrueType : public FoFiBase {
 public:
  // A parser over the caller's block (not owned); null when parsing fails.
  static FoFiTrueType* fromBuffer(const char* data, int length);
  // A parser owning the file's bytes; null when the file cannot be read or parsed.
  static FoFiTrueType* fromFile(const char* path);
  ~FoFiTrueType() override;

  int cmapCount() const { return cmapCount_; }
  int cmapPlatformId(int i) const { return cmaps_[i].platform; }
  int cmapEncodingId(int i) const { return cmaps_[i].encoding; }
  // Glyph index for a code through cmap subtable i (formats 0, 4 and 6); 0 when unmapped.
  int glyphIdForCode(int i, int code) const;
  // glyphIdForCode(i, c) for every c from 0 to 0xFFFF into table (65536 entries), from one
  // walk over a format 4 subtable's segments: for maps of thousands of codes.
  void glyphIdsForBmp(int i, uint16_t* table) const;
  // Glyph index of a glyph name from the post table; 0 when there is none.
  int glyphIdForName(const char* name) const;
  bool isOpenTypeCff() const { return openTypeCff_; }
  // The OS/2 table's fsType (the embedding licence bits), or -1 when the font has no OS/2
  // table that holds it.
  int os2FsType() const;
  int glyphCount() const { return glyphCount_; }

  // CID-to-glyph map of the CFF table (owned by the caller), or null with count 0.
  uint16_t* cffCidToGidMap(int* count) const;
  // The CFF table written through FoFiType1C (OpenType CFF fonts only; else nothing).
  void writeCffAsType1(const char* psName, const char* const* encoding, bool ascii,
                       FoFiWriteFunc out, void* stream) const;
  void writeCffAsCidType0(const char* psName, FoFiWriteFunc out, void* stream) const;
  void writeCffAsType0(const char* psName, FoFiWriteFunc out, void* stream) const;

  // A self-consistent TrueType file, optionally with a name table for name and a (3,1)
  // cmap mapping codes 0 to 255 through codeToGid. forGlyphEngine writes it for a reader
  // that checks no checksums and reads abbreviated horizontal metrics (FreeType): tables
  // copied unchanged keep the checksums the directory states, so that the repair reads only
  // the tables it rebuilds (not every page of a large font), and well-formed abbreviated
  // metrics stay as they are (they give the same advances and bearings), so that a font
  // whose only flaw that is comes out unchanged.
  void writeRepairedTrueType(FoFiWriteFunc out, void* stream, const char* name,
                             const uint16_t* codeToGid, bool forGlyphEngine = false) const;
  // A Type 42 font; codeToGid has 256 entries.
  void writeType42(const char* psName, const char* const* encoding, const uint16_t* codeToGid,
                   FoFiWriteFunc out, void* stream) const;
  // A CIDFontType 2 font; cidMap (or null for the identity) has cidCount entries.
  void writeCidType2(const char* psName, const uint16_t* cidMap, int cidCount,
                     bool needVerticalMetrics, FoFiWriteFunc out, void* stream) const;
  // A Type 0 font of Type 42 descendants, 256 CIDs each.
  void writeType0(const char* psName, const uint16_t* cidMap, int cidCount,
                  bool needVerticalMetrics, FoFiWriteFunc out, void* stream) const;

  // Sum of the big-endian 32-bit words, a final partial word padded with zeros.
  static uint32_t tableChecksum(const uint8_t* data, int length);

 private:
  FoFiTrueType(const char* data, int length, bool ownsData);
  void parseFont();
  void readPostTable() const;
  // Index of the table with the tag, or -1.
  int tableIndex(const char* tag) const;
  // A parser over the "CFF " table when it lies inside the data and parses, else null.
  FoFiType1C* parseCffTable() const;
  // Glyph offsets from loca (short entries doubled), glyphCount + 1 of them.
  void readGlyphLocations(int32_t* offsets) const;
  void writeSfnts(const char* arrayName, bool needVerticalMetrics, FoFiWriteFunc out,
                  void* stream) const;
  void writeHexString(const uint8_t* bytes, int length, FoFiWriteFunc out, void* stream) const;
  void writeType42Encoding(const char* const* encoding, FoFiWriteFunc out, void* stream) const;
  void writeType42CharStrings(const char* const* encoding, const uint16_t* codeToGid,
                              FoFiWriteFunc out, void* stream) const;

  TrueTypeTable* tables_ = nullptr;
  int tableCount_ = 0;
  TrueTypeCmap* cmaps_ = nullptr;
  int cmapCount_ = 0;
  int glyphCount_ = 0;
  int locaFormat_ = 0;
  int bbox_[4] = {0, 0, 0, 0};
  // The post table's names in an open-addressed table (a power of two of slots, at most
  // half used, empty slots without a name), read at the first lookup by name: most users
  // of a parser need only its cmaps or tables, and a large font has thousands of names.
  struct PostName {
    const char* name;
    int32_t length;
    int32_t glyph;
  };
  mutable std::vector<PostName> postNames_;
  mutable bool postTableRead_ = false;
  bool openTypeCff_ = false;
  bool parsedOk_ = false;
};
