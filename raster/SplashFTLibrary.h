// SplashFTLibrary: the FreeType back end of the glyph engine. It owns one FreeType library
// handle and opens font files as SplashFTFontFile objects: Type 1 and CFF programs with
// their encodings, CID-keyed CFF programs, and TrueType programs, which are always
// rewritten by the repaired-TrueType writer into a temporary file first.
#pragma once
#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

class SplashFontFile;
class SplashFontFileID;

class SplashFTLibrary {
 public:
  // Null when FreeType cannot be started.
  static SplashFTLibrary* create(bool antialias);
  ~SplashFTLibrary();
  SplashFTLibrary(const SplashFTLibrary&) = delete;
  SplashFTLibrary& operator=(const SplashFTLibrary&) = delete;

  // Each gives the new file (which owns id) or null (the caller keeps id).
  SplashFontFile* loadType1File(SplashFontFileID* id, const char* fileName, bool deleteFile,
                                const char* const* encoding);
  SplashFontFile* loadCidCffFile(SplashFontFileID* id, const char* fileName, bool deleteFile);
  SplashFontFile* loadOpenTypeCidFile(SplashFontFileID* id, const char* fileName,
                                      bool deleteFile);
  // The map (owned by the new file, freed here on failure) maps codes to glyph indices.
  SplashFontFile* loadTrueTypeFile(SplashFontFileID* id, const char* fileName, bool deleteFile,
                                   uint16_t* codeToGid, int mapLength);

  FT_Library library() const { return library_; }
  bool antialias() const { return antialias_; }
  bool cidsAreGlyphIndices() const { return cidsAreGlyphIndices_; }

 private:
  SplashFTLibrary(FT_Library library, bool antialias);
  SplashFontFile* loadCidFile(SplashFontFileID* id, const char* fileName, bool deleteFile,
                              bool openType);

  bool antialias_;
  FT_Library library_;
  bool cidsAreGlyphIndices_;
};
