// SplashFTFontFile: a font file opened by FreeType (face 0), from a file on disk or from a
// program in memory that it keeps as long as the face lives, with the map from character
// codes or CIDs to glyph indices that the raster device built for it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYSTEM_H

#include "raster/SplashFontFile.h"

class FoFiTrueType;
class SplashFontFileReader;
class SplashFTLibrary;

// What the repaired-TrueType writer made of a font, as pieces for FreeType to read through a
// stream instead of from a copy of the whole font: stretches of the parsed font's block are
// referred to (the parser, kept here, holds the block), the rest (the new table directory
// and tables, padding) is copied.
class SplashFontPieces {
 public:
  explicit SplashFontPieces(FoFiTrueType* source);
  ~SplashFontPieces();
  SplashFontPieces(const SplashFontPieces&) = delete;
  SplashFontPieces& operator=(const SplashFontPieces&) = delete;

  // A writer's output callback (stream: the pieces).
  static void collect(void* pieces, const char* data, int length);
  // The font as written was the parsed block itself, in one piece.
  bool unchanged() const;
  uint64_t size() const { return size_; }
  // Copies up to count bytes from offset; the number copied.
  unsigned long read(unsigned long offset, unsigned char* buffer, unsigned long count) const;
  // A FreeType stream over the pieces (it lives as long as they do).
  FT_Stream stream();

 private:
  struct Piece {
    uint64_t start;   // offset in the font as written
    uint64_t length;
    const unsigned char* block;  // inside the parser's block, or null: at ownedAt in owned_
    uint64_t ownedAt;
  };
  FoFiTrueType* source_;
  std::vector<Piece> pieces_;
  std::vector<unsigned char> owned_;
  uint64_t size_ = 0;
  FT_StreamRec stream_;
};

class SplashFTFontFile : public SplashFontFile {
 public:
  // Each gives null when FreeType cannot open the file; the caller then keeps id and map.
  static SplashFTFontFile* fromType1File(SplashFTLibrary* library, SplashFontFileID* id,
                                         const char* fileName, bool deleteFile,
                                         const char* const* encoding);
  static SplashFTFontFile* fromCidFile(SplashFTLibrary* library, SplashFontFileID* id,
                                       const char* fileName, bool deleteFile,
                                       uint16_t* codeToGid, int mapLength);
  static SplashFTFontFile* fromTrueTypeFile(SplashFTLibrary* library, SplashFontFileID* id,
                                            const char* fileName, bool deleteFile,
                                            uint16_t* codeToGid, int mapLength);
  // The same over a program in memory, which the new file takes over (on failure it is
  // left to the caller).
  static SplashFTFontFile* fromType1Program(SplashFTLibrary* library, SplashFontFileID* id,
                                            SplashFontProgram* program, const char* const* encoding);
  // A CID-keyed (trueType false) or TrueType program with its map of codes to glyphs.
  static SplashFTFontFile* fromProgram(SplashFTLibrary* library, SplashFontFileID* id, SplashFontProgram* program,
                                       uint16_t* codeToGid, int mapLength, bool trueType);
  // A repaired font read through its pieces, which the new file takes over.
  static SplashFTFontFile* fromTrueTypePieces(SplashFTLibrary* library, SplashFontFileID* id,
                                              std::unique_ptr<SplashFontPieces>* pieces,
                                              uint16_t* codeToGid, int mapLength);
  ~SplashFTFontFile() override;

  SplashFont* createFont(const double* glyphMatrix, const double* textMatrix) override;

  SplashFTLibrary* library() const { return library_; }
  FT_Face face() const { return face_; }
  // The glyph index of a code: through the map when it covers the code, else the code.
  // -1 when there is no glyph (a negative code, or index 0 of a TrueType font).
  int glyphIndex(int code) const;

 private:
  SplashFTFontFile(SplashFTLibrary* library, SplashFontFileID* id, const char* fileName,
                   bool deleteFile, FT_Face face, uint16_t* codeToGid, int mapLength,
                   bool trueType);

  SplashFontProgram program_;  // the bytes a face opened from memory reads
  std::unique_ptr<SplashFontPieces> pieces_;  // or the pieces a face reads through their stream
  std::unique_ptr<SplashFontFileReader> reader_;  // or the file a TrueType face reads by blocks
  SplashFTLibrary* library_;
  FT_Face face_;
  uint16_t* codeToGid_;
  int mapLength_;
  bool trueType_;
};
