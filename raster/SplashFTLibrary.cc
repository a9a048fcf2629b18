#include "raster/SplashFTLibrary.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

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

uint16_t* SplashFTLibrary::cidMapOf(const char* data, int length, bool openType, int* mapLength) const {
  uint16_t* map = nullptr;
  *mapLength = 0;
  if (openType) {
    if (FoFiTrueType* ff = FoFiTrueType::fromBuffer(data, length)) {
      if (ff->isOpenTypeCff()) map = ff->cffCidToGidMap(mapLength);
      delete ff;
    }
  } else if (FoFiType1C* ff = FoFiType1C::fromBuffer(data, length)) {
    map = ff->cidToGidMap(mapLength);
    delete ff;
  }
  return map;
}

SplashFontFile* SplashFTLibrary::loadCidProgram(SplashFontFileID* id, SplashFontProgram program, bool openType) {
  if (program.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  uint16_t* map = nullptr;
  int length = 0;
  if (openType || !cidsAreGlyphIndices_) {
    map = cidMapOf(reinterpret_cast<const char*>(program.data()), static_cast<int>(program.size()), openType, &length);
  }
  SplashFontFile* file = SplashFTFontFile::fromProgram(this, id, &program, map, length, false);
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

namespace {

// Collects the repaired-TrueType writer's output. A font that needs no repair comes out as
// one piece that is the whole parsed block: that is noted instead of copied.
struct RepairedCopy {
  const FoFiTrueType* source;
  SplashFontProgram bytes;
  bool unchanged = false;
};

void collectRepaired(void* stream, const char* data, int length) {
  RepairedCopy* copy = static_cast<RepairedCopy*>(stream);
  if (copy->bytes.empty() && reinterpret_cast<const uint8_t*>(data) == copy->source->bytes() &&
      length == copy->source->length()) {
    copy->unchanged = true;
    return;
  }
  if (copy->unchanged) {
    // Never the case (an unchanged font is written in one piece); kept whole all the same.
    copy->bytes.assign(copy->source->bytes(), copy->source->bytes() + copy->source->length());
    copy->unchanged = false;
  }
  copy->bytes.insert(copy->bytes.end(), data, data + length);
}

// Room for a repaired copy: the font and a little more for new or widened tables (the
// vector grows past it when a repair adds more).
size_t repairedSizeHint(const FoFiTrueType* ff) { return static_cast<size_t>(ff->length()) + 16384; }

}  // namespace

SplashFontFile* SplashFTLibrary::loadTrueTypeFile(SplashFontFileID* id, const char* fileName,
                                                  bool deleteFile, uint16_t* codeToGid,
                                                  int mapLength, FoFiTrueType* parsed) {
  FoFiTrueType* ff = parsed ? parsed : FoFiTrueType::fromFile(fileName);
  if (!ff) {
    memFree(codeToGid);
    return nullptr;
  }
  // The repair refers to the unchanged tables in the file's block (which the pieces keep)
  // and copies only what it makes new: a large font is not copied whole. It is written for
  // FreeType (no checksums read afresh, abbreviated metrics kept), so a display font with
  // short metrics, as most CJK fonts have, is opened as its own file.
  std::unique_ptr<SplashFontPieces> pieces(new SplashFontPieces(ff));
  ff->writeRepairedTrueType(SplashFontPieces::collect, pieces.get(), nullptr, nullptr, true);
  SplashFontFile* file = nullptr;
  const bool unchanged = pieces->unchanged();
  if (unchanged) {
    // A font that needs no repair is read from its own file.
    pieces.reset();
    file = SplashFTFontFile::fromTrueTypeFile(this, id, fileName, deleteFile, codeToGid, mapLength);
  } else {
    file = SplashFTFontFile::fromTrueTypePieces(this, id, &pieces, codeToGid, mapLength);
  }
  if (!file) {
    memFree(codeToGid);
    return nullptr;
  }
  if (deleteFile && !unchanged) plat::removeFile(fileName);
  return file;
}

SplashFontFile* SplashFTLibrary::loadType1Program(SplashFontFileID* id, SplashFontProgram program,
                                                  const char* const* encoding) {
  return SplashFTFontFile::fromType1Program(this, id, &program, encoding);
}

SplashFontFile* SplashFTLibrary::loadCidCffProgram(SplashFontFileID* id, SplashFontProgram program) {
  return loadCidProgram(id, std::move(program), false);
}

SplashFontFile* SplashFTLibrary::loadOpenTypeCidProgram(SplashFontFileID* id, SplashFontProgram program) {
  return loadCidProgram(id, std::move(program), true);
}

SplashFontFile* SplashFTLibrary::loadTrueTypeProgram(SplashFontFileID* id, SplashFontProgram program,
                                                     uint16_t* codeToGid, int mapLength) {
  FoFiTrueType* ff = program.size() <= static_cast<size_t>(INT32_MAX)
                         ? FoFiTrueType::fromBuffer(reinterpret_cast<const char*>(program.data()),
                                                    static_cast<int>(program.size()))
                         : nullptr;
  if (!ff) {
    memFree(codeToGid);
    return nullptr;
  }
  RepairedCopy copy{ff, {}};
  copy.bytes.reserve(repairedSizeHint(ff));
  ff->writeRepairedTrueType(collectRepaired, &copy, nullptr, nullptr, true);
  // Unchanged: the parser reads the program in place, so the program is the font as written.
  if (copy.unchanged && (ff->bytes() != program.data() || static_cast<size_t>(ff->length()) != program.size())) {
    copy.bytes.assign(ff->bytes(), ff->bytes() + ff->length());
    copy.unchanged = false;
  }
  delete ff;
  SplashFontFile* file = SplashFTFontFile::fromProgram(this, id, copy.unchanged ? &program : &copy.bytes, codeToGid,
                                                       mapLength, true);
  if (!file) memFree(codeToGid);
  return file;
}
