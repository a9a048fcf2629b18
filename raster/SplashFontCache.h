// SplashFontCache: the font engine of one raster output device. It loads font files by
// kind through the FreeType back end and keeps the 16 most recently used scaled fonts, most
// recent first; a font file lives as long as one of its scaled fonts does.
#pragma once
#include <cstdint>

#include "raster/SplashFontFile.h"

class ByteString;
class FoFiTrueType;
class SplashFTLibrary;
class SplashFont;
class SplashFontFile;
class SplashFontFileID;
class Stream;

class SplashFontCache {
 public:
  static constexpr int kSlots = 16;

  // With FreeType disabled (or failing to start) every loader gives null.
  SplashFontCache(bool enableFreeType, bool antialias);
  ~SplashFontCache();
  SplashFontCache(const SplashFontCache&) = delete;
  SplashFontCache& operator=(const SplashFontCache&) = delete;

  // The file of the first cached font whose file's id equals id, or null.
  SplashFontFile* findFile(const SplashFontFileID* id) const;

  // Loaders: the new file takes over id (on failure the caller keeps it). Type 1 and CFF
  // programs take their encoding (256 names, null where unset).
  SplashFontFile* loadType1File(SplashFontFileID* id, const char* fileName, bool deleteFile,
                                const char* const* encoding);
  SplashFontFile* loadCidCffFile(SplashFontFileID* id, const char* fileName, bool deleteFile);
  SplashFontFile* loadOpenTypeCidFile(SplashFontFileID* id, const char* fileName,
                                      bool deleteFile);
  // The map passes to the file; when no file results it is freed here. parsed, when given,
  // is the file as the caller parsed it (taken over), so that it is not parsed again.
  SplashFontFile* loadTrueTypeFile(SplashFontFileID* id, const char* fileName, bool deleteFile,
                                   uint16_t* codeToGid, int mapLength,
                                   FoFiTrueType* parsed = nullptr);
  // The same over programs in memory (embedded ones), which a new file keeps.
  SplashFontFile* loadType1Program(SplashFontFileID* id, SplashFontProgram program,
                                   const char* const* encoding);
  SplashFontFile* loadCidCffProgram(SplashFontFileID* id, SplashFontProgram program);
  SplashFontFile* loadOpenTypeCidProgram(SplashFontFileID* id, SplashFontProgram program);
  SplashFontFile* loadTrueTypeProgram(SplashFontFileID* id, SplashFontProgram program,
                                      uint16_t* codeToGid, int mapLength);

  // The scaled font of a file for a text matrix and a CTM (4 entries each); never null.
  SplashFont* scaledFont(SplashFontFile* file, const double* textMatrix, const double* ctm);

  // The FreeType back end, started at the first font (a page without text never loads
  // FreeType's modules); null when FreeType is off or fails to start.
  SplashFTLibrary* backEnd();
  SplashFont* slot(int i) const { return fonts_[i]; }

 private:
  SplashFont* fonts_[kSlots] = {};
  SplashFTLibrary* library_ = nullptr;
  bool enableFreeType_;
  bool antialias_;
  bool started_ = false;
};

// Writes an embedded font program to a new temporary file with a random name (mode 0600,
// created exclusively, in the system temporary folder) for the glyph engine to open. The
// file's name, or null when the file cannot be made or written or the program is larger than
// limits::kMaxFontProgramBytes (each reported; no file is left behind). The stream is rewound
// and finished here.
ByteString* writeFontProgramToTempFile(Stream* program);

// Reads an embedded font program whole into *out for the glyph engine to open in memory.
// False when the program is larger than limits::kMaxFontProgramBytes (reported).
// The stream is rewound and finished here.
bool readFontProgram(Stream* program, SplashFontProgram* out);
