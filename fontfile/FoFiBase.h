// FoFiBase: the common base of the font-file parsers. It holds a font program as one block
// of bytes and offers bounds-checked big-endian readers, so that a damaged or hostile
// program can never make a parser read outside its block. A reader that fails returns 0 and
// clears the caller's ok flag; no reader ever sets the flag.
#pragma once
#include <cstdint>

// Output callback of the font-file writers and converters: (stream, bytes, length).
typedef void (*FoFiWriteFunc)(void* stream, const char* bytes, int length);

class ByteString;

// Formats with the ByteString placeholders and writes the text.
void writeFormatted(FoFiWriteFunc out, void* stream, const char* format, ...);
// Writes a NUL-ended text.
void writeText(FoFiWriteFunc out, void* stream, const char* text);
// Appends a name as a PostScript name token: the bytes that would end the token or start
// another one (white space and the delimiters ()<>[]{}/%) become '_', so that a name taken
// from a file can never inject PostScript. Names that are valid tokens pass unchanged.
void appendPostScriptName(ByteString* out, const char* name);

class FoFiBase {
 public:
  virtual ~FoFiBase();
  FoFiBase(const FoFiBase&) = delete;
  FoFiBase& operator=(const FoFiBase&) = delete;

  // A new block (memAlloc) holding the whole file, or null when the file is missing,
  // unreadable, short, empty, or larger than limits::kMaxFontProgramBytes (reported).
  static char* readWholeFile(const char* path, int* length);

  // The readers the parsers call most are inline: a cmap or glyph table walk makes
  // hundreds of thousands of them.
  int byteAt(int pos, bool& ok) const {
    if (pos < 0 || pos >= length_) {
      ok = false;
      return 0;
    }
    return base_[pos];
  }
  int int16At(int pos, bool& ok) const {
    if (pos < 0 || pos >= length_ - 1) {
      ok = false;
      return 0;
    }
    int x = (base_[pos] << 8) | base_[pos + 1];
    return (x & 0x8000) ? x - 0x10000 : x;
  }
  int uint16At(int pos, bool& ok) const {
    if (pos < 0 || pos >= length_ - 1) {
      ok = false;
      return 0;
    }
    return (base_[pos] << 8) | base_[pos + 1];
  }
  uint32_t uint32At(int pos, bool& ok) const {
    if (pos < 0 || pos >= length_ - 3) {
      ok = false;
      return 0;
    }
    return (uint32_t(base_[pos]) << 24) | (uint32_t(base_[pos + 1]) << 16) | (uint32_t(base_[pos + 2]) << 8) |
           uint32_t(base_[pos + 3]);
  }
  uint32_t uint32LittleAt(int pos, bool& ok) const;
  // size bytes (1 to 4) big-endian; 0 without touching the flag when size <= 0.
  uint32_t uintNAt(int pos, int size, bool& ok) const;
  // True when [pos, pos + size) lies inside the block (no overflow).
  bool regionInside(int pos, int size) const;

  int length() const { return length_; }
  // The bytes through which every reader indexes.
  const uint8_t* bytes() const { return base_; }

 protected:
  FoFiBase(const char* data, int length, bool ownsData);
  // Replaces the block (freeing the old one when owned) with an owned one.
  void replaceData(char* data, int length);
  // The whole file mapped read-only (no copy), or, where it cannot be mapped, read into a
  // new block; null as readWholeFile. *mapped tells which: give both to adoptFileBlock.
  static const char* loadWholeFile(const char* path, int* length, bool* mapped);
  // A block from loadWholeFile (given to the constructor as not owned) becomes this
  // parser's: unmapped or freed with it, or at once when the parser replaced it already.
  void adoptFileBlock(const char* block, int length, bool mapped);

  const uint8_t* dataStart_;
  const uint8_t* base_;
  int length_;
  bool ownsData_;
  bool mapped_ = false;
};
