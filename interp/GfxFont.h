// The font model: the font dictionaries of a document as font objects that the content
// interpreter and the output devices read. GfxFont holds what every font has (names, kind,
// descriptor values, where its program is); Gfx8BitFont is a simple font (Type 1, Type 1
// compact, Type 3, TrueType: one-byte codes), GfxCIDFont a composite (Type 0) font whose
// codes go through a CMap to CIDs. Fonts are built by a resource scope's FontResourceTable
// and never change afterwards (but for a bad embedded program being dropped).
#pragma once
#include <cstdint>

#include "foundation/ByteString.h"
#include "reader/PdfValue.h"

class CodeToUnicodeTable;
class PdfDict;
class Stream;
class XrefResolver;

// The bytes of a whole stream, at most limit of them, in a new block (memFree); null for an
// empty stream. tooLong tells that the stream went on past the limit (or that memory ran
// out): the block then holds only its first part.
char* readWholeStream(Stream* stream, int64_t limit, int* length, bool* tooLong);

enum FontKind : int32_t {
  fontUnknownType = 0,
  fontType1 = 1,
  fontType1C = 2,
  fontType1COT = 3,
  fontType3 = 4,
  fontTrueType = 5,
  fontTrueTypeOT = 6,
  fontCIDType0 = 7,
  fontCIDType0C = 8,
  fontCIDType0COT = 9,
  fontCIDType2 = 10,
  fontCIDType2OT = 11,
};

// Font descriptor flags.
enum : int32_t {
  fontFixedWidth = 1,
  fontSerif = 2,
  fontSymbolic = 4,
  fontItalic = 0x40,
  fontBold = 0x40000,
};

class GfxFont {
 public:
  // Builds the font of a font dictionary by its Subtype; the result may be not ok.
  static GfxFont* fromDict(XrefResolver* xref, const char* tag, ObjRef id, PdfDict* fontDict);

  virtual ~GfxFont();
  GfxFont(const GfxFont&) = delete;
  GfxFont& operator=(const GfxFont&) = delete;

  virtual bool isComposite() const = 0;
  // 0 horizontal, 1 vertical.
  virtual int writingMode() const { return 0; }
  // Reads one character at the start of the bytes (count > 0) and returns how many bytes it
  // used (1 to count). Advances and origins are in text space per unit font size, before
  // character and word spacing; *unicodeCount values are written, at most the capacity.
  virtual int decodeNextChar(const char* bytes, int count, uint32_t* code, uint32_t* unicode, int capacity,
                             int* unicodeCount, double* dx, double* dy, double* originX, double* originY) const = 0;

  const ByteString& tag() const { return tag_; }
  ObjRef id() const { return id_; }
  // The name after standard-font aliasing, and the BaseFont as the dictionary states it.
  const ByteString* name() const { return name_; }
  const ByteString* baseFontName() const { return baseName_; }
  FontKind kind() const { return kind_; }
  int32_t flags() const { return flags_; }
  bool isFixedWidth() const { return flags_ & fontFixedWidth; }
  bool isSerif() const { return flags_ & fontSerif; }
  bool isSymbolic() const { return flags_ & fontSymbolic; }
  bool isItalic() const { return flags_ & fontItalic; }
  bool isBold() const { return flags_ & fontBold; }
  const ByteString* embeddedFontName() const { return embeddedName_; }
  // The FontFile, FontFile2 or FontFile3 stream; num -1 when the font has none.
  ObjRef embeddedFontRef() const { return embeddedRef_; }
  bool isEmbedded() const { return embeddedRef_.num >= 0; }
  // A font file found in the configured font folders, or null.
  const ByteString* externalFile() const { return externalFile_; }
  const double* fontMatrix() const { return fontMatrix_; }
  const double* bbox() const { return bbox_; }
  double missingWidth() const { return missingWidth_; }
  double ascent() const { return ascent_; }
  double descent() const { return descent_; }
  bool isOk() const { return ok_; }

  // The whole embedded program in a new block (memFree); null when the reference does not
  // lead to a stream or the program is larger than the limit, and then the font counts as
  // not embedded from now on.
  char* loadEmbeddedFile(XrefResolver* xref, int* length);
  // The whole external file in a new block; null when it does not open. A short read gives
  // the bytes that were read, with their length.
  char* loadExternalFile(int* length);

 protected:
  GfxFont(const char* tag, ObjRef id, ByteString* name, FontKind kind);

  // FontDescriptor of the dictionary (for a composite font, of its descendant).
  void loadDescriptor(XrefResolver* xref, PdfDict* fontDict);
  // The ToUnicode stream of the dictionary parsed into the table (or a new one); returns
  // the table, or null (and the given table untouched) when there is no ToUnicode stream.
  CodeToUnicodeTable* applyToUnicodeStream(PdfDict* fontDict, int codeBits, CodeToUnicodeTable* table);
  // Replaces the name by a copy of a standard font name (the BaseFont name stays).
  void setAliasedName(const char* standardName);

  ByteString tag_;
  ObjRef id_;
  ByteString* name_;
  ByteString* baseName_;
  FontKind kind_;
  int32_t flags_ = fontSerif;
  ByteString* embeddedName_ = nullptr;
  ObjRef embeddedRef_{-1, -1};
  ByteString* externalFile_ = nullptr;
  double fontMatrix_[6] = {1, 0, 0, 1, 0, 0};
  double bbox_[4] = {0, 0, 0, 0};
  double missingWidth_ = 0;
  double ascent_ = 0.95;
  double descent_ = -0.35;
  bool ok_ = false;
};
