#include "raster/SplashFTLibrary.h"

#include <cstdio>
#include <string>

#include "fontfile/FoFiTrueType.h"
#include "fontfile/FoFiType1C.h"
#include "foundation/ErrorReport.h"
#include "foundation/FileUtil.h"
#include "foundation/Memory.h"
#include "platform/Files.h"
#include "raster/SplashFTFontFile.h"

SplashFTLibrary* SplashFTLibrary::create(bool antialias) {
  FT_Library library;
  if (FT_Init_FreeType(&library)) return nullptr;
  return new SplashFTLibrary(library, antialias);
}

SplashFTLibrary::SplashFTLibrary(FT_Library library, bool antialias)
    : antialias_(antialias), library_(library) {
  FT_Int major, minor, patch;
  FT_Library_Version(library_, &major, &minor, &patch);
  // From 2.1.8 on, FreeType takes the CIDs of CID-keyed CFF fonts as glyph indices.
  cidsAreGlyphIndices_ = major > 2 || (major == 2 && (minor > 1 || (minor == 1 && patch > 7)));
}

SplashFTLibrary::~SplashFTLibrary() { FT_Done_FreeType(library_); }

SplashFontFile* SplashFTLibrary::loadType1File(SplashFontFileID* id, const char* fileName,
                                               bool deleteFile, const char* const* encoding) {
  return SplashFTFontFile::fromType1File(this, id, fileName, deleteFile, encoding);
}

SplashFontFile* SplashFTLibrary::loadCidFile(SplashFontFileID* id, const char* fileName,
                                             bool deleteFile, bool openType) {
  // Old FreeType versions need the CID-to-glyph map of the font's charset; an OpenType
  // wrapper always does, since FreeType indexes the glyphs of an sfnt by glyph index.
  uint16_t* map = nullptr;
  int length = 0;
  if (openType || !cidsAreGlyphIndices_) {
    if (openType) {
      if (FoFiTrueType* ff = FoFiTrueType::fromFile(fileName)) {
        if (ff->isOpenTypeCff()) map = ff->cffCidToGidMap(&length);
        delete ff;
      }
    } else if (FoFiType1C* ff = FoFiType1C::fromFile(fileName)) {
      map = ff->cidToGidMap(&length);
      delete ff;
    }
  }
  SplashFontFile* file =
      SplashFTFontFile::fromCidFile(this, id, fileName, deleteFile, map, length);
  if (!file) memFree(map);
  return file;
}

SplashFontFile* SplashFTLibrary::loadCidCffFile(SplashFontFileID* id, const char* fileName,
                                                bool deleteFile) {
  return loadCidFile(id, fileName, deleteFile, false);
}

SplashFontFile* SplashFTLibrary::loadOpenTypeCidFile(SplashFontFileID* id, const char* fileName,
                                                     bool deleteFile) {
  return loadCidFile(id, fileName, deleteFile, true);
}

SplashFontFile* SplashFTLibrary::loadTrueTypeFile(SplashFontFileID* id, const char* fileName,
                                                  bool deleteFile, uint16_t* codeToGid,
                                                  int mapLength) {
  FoFiTrueType* ff = FoFiTrueType::fromFile(fileName);
  if (!ff) {
    memFree(codeToGid);
    return nullptr;
  }
  // The repaired copy goes to a new file of a random name (mode 0600, created exclusively)
  // in the system temporary folder.
  std::string tmpName;
  FILE* tmp = plat::createRandomTempFile(plat::temporaryFolder(), "vornfont", "", "wb", &tmpName);
  if (!tmp) {
    reportError(-1, "Couldn't create temporary font file");
    delete ff;
    memFree(codeToGid);
    return nullptr;
  }
  ff->writeRepairedTrueType(writeBytesToFile, tmp, nullptr, nullptr);
  delete ff;
  bool written = !std::ferror(tmp);
  written = std::fclose(tmp) == 0 && written;
  SplashFontFile* file = nullptr;
  if (written) {
    file = SplashFTFontFile::fromTrueTypeFile(this, id, tmpName.c_str(), true, codeToGid,
                                              mapLength);
  } else {
    reportError(-1, "Couldn't write temporary font file");
  }
  if (!file) {
    plat::removeFile(tmpName.c_str());
    memFree(codeToGid);
    return nullptr;
  }
  if (deleteFile) plat::removeFile(fileName);
  return file;
}
