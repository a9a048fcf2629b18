// FoFiType1C: reads CFF font programs (the Type 1C and CID-keyed CFF programs that PDF files
// embed, and the CFF table of OpenType fonts): the font's name and built-in encoding, the
// CID-to-glyph map of a CID-keyed font, and everything the converters need to rewrite the
// font as a Type 1, CIDFontType 0 or Type 0 PostScript font (FoFiType1CWriters.cc). Every
// read is bounds-checked; a damaged font ends the parse.
#pragma once
#include <cstdint>

#include "fontfile/FoFiBase.h"

class ByteString;

struct CffIndex {
  int pos = 0;
  int count = 0;
  int offSize = 0;
  int dataBase = 0;  // the byte before the first data byte (offsets count from 1)
  int endPos = 0;
};

struct CffIndexEntry {
  int pos = 0;
  int length = 0;
};

struct CffOperand {
  bool isNumber = false;
  bool isReal = false;
  double value = 0;  // the operator code when not a number
};

struct CffTopDict {
  int firstOp = -1;
  int versionSid = 0, noticeSid = 0, copyrightSid = 0, fullNameSid = 0, familyNameSid = 0,
      weightSid = 0;
  int isFixedPitch = 0;
  double italicAngle = 0;
  double underlinePosition = -100;
  double underlineThickness = 50;
  int paintType = 0;
  int charstringType = 2;
  double fontMatrix[6] = {0.001, 0, 0, 0.001, 0, 0};
  bool hasFontMatrix = false;
  int uniqueId = 0;
  double fontBBox[4] = {0, 0, 0, 0};
  double strokeWidth = 0;
  int charsetOffset = 0;
  int encodingOffset = 0;
  int charStringsOffset = 0;
  int privateSize = 0, privateOffset = 0;
  int registrySid = 0, orderingSid = 0, supplement = 0;
  int fdArrayOffset = 0;
  int fdSelectOffset = 0;
};

struct CffPrivateDict {
  double fontMatrix[6] = {0.001, 0, 0, 0.001, 0, 0};
  bool hasFontMatrix = false;
  int blueValues[14] = {}, nBlueValues = 0;
  int otherBlues[10] = {}, nOtherBlues = 0;
  int familyBlues[14] = {}, nFamilyBlues = 0;
  int familyOtherBlues[10] = {}, nFamilyOtherBlues = 0;
  double blueScale = 0.039625;
  int blueShift = 7;
  int blueFuzz = 1;
  double stdHW = 0;
  bool hasStdHW = false;
  double stdVW = 0;
  bool hasStdVW = false;
  double stemSnapH[12] = {}, stemSnapV[12] = {};
  int nStemSnapH = 0, nStemSnapV = 0;
  bool forceBold = false, hasForceBold = false;
  double forceBoldThreshold = 0;
  int languageGroup = 0;
  double expansionFactor = 0.06;
  int initialRandomSeed = 0;
  int subrsOffset = 0;
  double defaultWidthX = 0;
  bool defaultWidthXReal = false;
  double nominalWidthX = 0;
  bool nominalWidthXReal = false;
};

// Writer state of eexec-encrypted output.
struct CffEexecWriter {
  FoFiWriteFunc out;
  void* stream;
  bool hex;
  uint16_t r;
  int lineLength;
};

class FoFiType1C : public FoFiBase {
 public:
  static constexpr int kOperandStackSize = 49;

  // A parser over the caller's block (not owned); null when the parse fails.
  static FoFiType1C* fromBuffer(const char* data, int length);
  // A parser owning the file's bytes; null when the file cannot be read or parsed.
  static FoFiType1C* fromFile(const char* path);
  ~FoFiType1C() override;

  // First entry of the Name INDEX.
  const char* fontName() const;
  // The 256-name encoding, or null for CID-keyed and synthetic fonts.
  const char* const* encodingNames() const { return encoding_; }
  // CID-to-glyph map (owned by the caller) of a CID-keyed font, else null with count 0.
  uint16_t* cidToGidMap(int* count) const;

  // The font as a Type 1 font (name null: the font's own; encoding null: the font's own).
  void writeType1(const char* psName, const char* const* encoding, bool hex, FoFiWriteFunc out,
                  void* stream);
  // The font as a CIDFontType 0 font with Type 1 charstrings.
  void writeCidType0(const char* psName, FoFiWriteFunc out, void* stream);
  // The font as a Type 0 font of Type 1 descendants, 256 CIDs each.
  void writeType0(const char* psName, FoFiWriteFunc out, void* stream);

  // Appends the Type 1 form of one Type 2 charstring (subroutines expanded in place). At
  // top level the result is charstring-encrypted; false (and nothing appended) when the
  // glyph is left out: too deep subroutine nesting, too much work, or too long a result.
  bool convertCharstring(int offset, int length, ByteString* out, const CffIndex& subrIndex,
                         const CffPrivateDict& privateDict, bool topLevel);

  int glyphCount() const { return glyphCount_; }
  int fdCount() const { return fdCount_; }
  bool isCidKeyed() const { return topDict_.firstOp == 0x0C1E; }
  const CffTopDict& topDict() const { return topDict_; }
  const CffPrivateDict& privateDict(int fd) const { return privateDicts_[fd]; }
  // String id (or CID) of a glyph, 0 outside the glyphs.
  int charsetId(int glyph) const;
  // Font DICT index of a glyph; an index at or above the FD count gives FD 0.
  int fdForGlyph(int glyph) const;
  int globalSubrBias() const { return globalSubrBias_; }
  // The text of a string id (at most 255 bytes) into buf[256]; empty with ok cleared when
  // the id names no string.
  const char* stringForSid(int sid, char* buf, bool& ok) const;

 private:
  FoFiType1C(const char* data, int length, bool ownsData);
  bool parseFont();
  // Reads the operands and operators of a DICT in [offset, offset + length); the handler
  // gets each operator with its operands on the stack (cleared afterwards) and returns
  // false to stop. A failed read clears ok.
  template <typename Handler>
  void readDict(int offset, int length, bool& ok, Handler handle);
  void readTopDict();
  void readFontDict(int offset, int length, CffPrivateDict* pDict);
  void readPrivateDict(int offset, int size, CffPrivateDict* pDict);
  void readFdSelect();
  void buildEncoding();
  bool readCharset();
  // Reads one operand or operator at pos, pushes it when the stack has room, and returns
  // the position after it; *pushed tells whether it went on the stack.
  int readOperand(int pos, bool charstringMode, bool& ok, bool* pushed);
  int deltaIntArray(int* array, int maxLength) const;
  int deltaRealArray(double* array, int maxLength) const;
  void readIndex(int pos, CffIndex* index, bool& ok) const;
  void indexEntry(const CffIndex& index, int i, CffIndexEntry* entry, bool& ok) const;
  // Operand i of the stack (0 beyond the stack's slots).
  double op(int i) const { return i >= 0 && i < kOperandStackSize ? ops_[i].value : 0; }
  bool opReal(int i) const { return i >= 0 && i < kOperandStackSize && ops_[i].isReal; }

  // Conversion (FoFiType1CWriters.cc).
  bool convertBody(int offset, int length, ByteString* out, const CffIndex& subrIndex,
                   const CffPrivateDict& privateDict, int depth);
  void writeNumber(ByteString* out, double value, bool isReal) const;
  void writeGlyphWidth(ByteString* out, bool given, const CffPrivateDict& privateDict);
  void closePath(ByteString* out);
  // The CIDs of the font: map from CID to glyph (-1 where none), count = highest + 1.
  int* cidToGlyphTable(int* cidCount) const;
  // The Subrs INDEX of a private dict (empty when it cannot be read).
  CffIndex localSubrs(const CffPrivateDict& privateDict) const;
  void startWorkBudget();
  void eexecWrite(CffEexecWriter* w, const char* text) const;
  void eexecWriteBytes(CffEexecWriter* w, const uint8_t* bytes, int n) const;
  void writeEexecGlyph(CffEexecWriter* w, const char* glyphName, int offset, int length,
                       const CffIndex& subrIndex, const CffPrivateDict& privateDict);
  void writePsString(const char* text, FoFiWriteFunc out, void* stream) const;
  void writePrivateDictText(const CffPrivateDict& pDict, ByteString* text) const;
  void writeType1Preamble(CffEexecWriter* w, const CffPrivateDict& pDict) const;
  void writeType1Closing(CffEexecWriter* w) const;
  void writeEexecTrailer(CffEexecWriter* w) const;

  ByteString* name_ = nullptr;
  const char** encoding_ = nullptr;
  bool ownsEncoding_ = false;
  CffIndex nameIdx_, topDictIdx_, stringIdx_, gsubrIdx_, charStringsIdx_;
  CffTopDict topDict_;
  CffPrivateDict* privateDicts_ = nullptr;
  int glyphCount_ = 0;
  int fdCount_ = 1;
  uint8_t* fdSelect_ = nullptr;
  uint16_t* charset_ = nullptr;  // owned, one entry per glyph
  int globalSubrBias_ = 107;
  bool parsedOk_ = false;

  CffOperand ops_[kOperandStackSize];
  int nOps_ = 0;
  int nHints_ = 0;
  bool firstOp_ = true;
  bool openPath_ = false;

  // Limits of one conversion: work left for the writer, work of the current glyph.
  int64_t workLeft_ = 0;
  int64_t glyphWork_ = 0;
  int glyphStart_ = 0;  // where the current glyph's output starts
  bool glyphFailed_ = false;
  bool budgetReported_ = false;
};
