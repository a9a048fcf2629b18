// SplashFTLibrary: the FreeType back end of the glyph engine. It owns one FreeType library
// handle and opens font files or programs in memory as SplashFTFontFile objects: Type 1
// and CFF programs with their encodings, CID-keyed CFF programs, and TrueType programs,
// which always pass the repaired-TrueType writer first; its copy is kept in memory (a font
// that needs no repair is read as it is).
#pragma once
#include <cstdint>

#include "raster/SplashFontFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H

class FoFiTrueType;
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
  // parsed, when given, is the file already parsed by the caller, taken over here.
  SplashFontFile* loadTrueTypeFile(SplashFontFileID* id, const char* fileName, bool deleteFile,
                                   uint16_t* codeToGid, int mapLength, FoFiTrueType* parsed = nullptr);
  // The same over programs in memory (embedded ones), which a new file takes over.
  SplashFontFile* loadType1Program(SplashFontFileID* id, SplashFontProgram program,
                                   const char* const* encoding);
  SplashFontFile* loadCidCffProgram(SplashFontFileID* id, SplashFontProgram program);
  SplashFontFile* loadOpenTypeCidProgram(SplashFontFileID* id, SplashFontProgram program);
  SplashFontFile* loadTrueTypeProgram(SplashFontFileID* id, SplashFontProgram program,
                                      uint16_t* codeToGid, int mapLength);

  FT_Library library() const { return library_; }
  bool antialias() const { return antialias_; }
  bool cidsAreGlyphIndices() const { return cidsAreGlyphIndices_; }

 private:
  SplashFTLibrary(FT_Library library, bool antialias);
  SplashFontFile* loadCidFile(SplashFontFileID* id, const char* fileName, bool deleteFile,
                              bool openType);
  SplashFontFile* loadCidProgram(SplashFontFileID* id, SplashFontProgram program, bool openType);
  // The map a CID-keyed font needs (see loadCidFile), from a parsed TrueType or CFF program.
  uint16_t* cidMapOf(const char* data, int length, bool openType, int* mapLength) const;

  bool antialias_;
  FT_Library library_;
  bool cidsAreGlyphIndices_;
};
