// SplashFTFontFile: a font file opened by FreeType (face 0), with the map from character
// codes or CIDs to glyph indices that the raster device built for it.
#pragma once
#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "raster/SplashFontFile.h"

class SplashFTLibrary;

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

  SplashFTLibrary* library_;
  FT_Face face_;
  uint16_t* codeToGid_;
  int mapLength_;
  bool trueType_;
};
