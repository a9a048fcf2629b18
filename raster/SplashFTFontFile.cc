#include "raster/SplashFTFontFile.h"

#include "foundation/Memory.h"
#include "raster/SplashFTFont.h"
#include "raster/SplashFTLibrary.h"

namespace {
FT_Face openFace(SplashFTLibrary* library, const char* fileName) {
  FT_Face face;
  if (FT_New_Face(library->library(), fileName, 0, &face)) return nullptr;
  return face;
}
}  // namespace

SplashFTFontFile* SplashFTFontFile::fromType1File(SplashFTLibrary* library, SplashFontFileID* id,
                                                  const char* fileName, bool deleteFile,
                                                  const char* const* encoding) {
  FT_Face face = openFace(library, fileName);
  if (!face) return nullptr;
  uint16_t* map = static_cast<uint16_t*>(memAllocN(256, sizeof(uint16_t)));
  for (int c = 0; c < 256; ++c) {
    map[c] = encoding && encoding[c]
                 ? static_cast<uint16_t>(FT_Get_Name_Index(face, const_cast<char*>(encoding[c])))
                 : 0;
  }
  return new SplashFTFontFile(library, id, fileName, deleteFile, face, map, 256, false);
}

SplashFTFontFile* SplashFTFontFile::fromCidFile(SplashFTLibrary* library, SplashFontFileID* id,
                                                const char* fileName, bool deleteFile,
                                                uint16_t* codeToGid, int mapLength) {
  FT_Face face = openFace(library, fileName);
  if (!face) return nullptr;
  return new SplashFTFontFile(library, id, fileName, deleteFile, face, codeToGid, mapLength,
                              false);
}

SplashFTFontFile* SplashFTFontFile::fromTrueTypeFile(SplashFTLibrary* library,
                                                     SplashFontFileID* id, const char* fileName,
                                                     bool deleteFile, uint16_t* codeToGid,
                                                     int mapLength) {
  FT_Face face = openFace(library, fileName);
  if (!face) return nullptr;
  return new SplashFTFontFile(library, id, fileName, deleteFile, face, codeToGid, mapLength,
                              true);
}

SplashFTFontFile::SplashFTFontFile(SplashFTLibrary* library, SplashFontFileID* id,
                                   const char* fileName, bool deleteFile, FT_Face face,
                                   uint16_t* codeToGid, int mapLength, bool trueType)
    : SplashFontFile(id, fileName, deleteFile),
      library_(library),
      face_(face),
      codeToGid_(codeToGid),
      mapLength_(codeToGid ? mapLength : 0),
      trueType_(trueType) {}

SplashFTFontFile::~SplashFTFontFile() {
  // Sizes made for scaled fonts are freed with them; the face goes before the file part
  // may remove the file from disk.
  if (face_) FT_Done_Face(face_);
  memFree(codeToGid_);
}

SplashFont* SplashFTFontFile::createFont(const double* glyphMatrix, const double* textMatrix) {
  return SplashFTFont::create(this, glyphMatrix, textMatrix);
}

int SplashFTFontFile::glyphIndex(int code) const {
  if (code < 0) return -1;
  int gid = codeToGid_ && code < mapLength_ ? codeToGid_[code] : code;
  if (trueType_ && gid == 0) return -1;
  return gid;
}
