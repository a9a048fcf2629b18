/*
 * Keeps a short list of scaled fonts, most recently used first, and opens font files through a
 * FreeType back end that is created on first demand. The load methods pass their arguments to that
 * back end and give null when there is none. The files they return are not recorded here: findFile
 * sees a file only while a font that scaledFont made from it still sits in a slot. Two free
 * functions at the end drain an embedded font stream, into a temporary file or into memory, under
 * the same size limit.
 */
#include "raster/SplashFontCache.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "fontfile/FoFiTrueType.h"
#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "platform/Files.h"
#include "raster/SplashFTLibrary.h"
#include "raster/SplashFont.h"
#include "raster/SplashFontFile.h"
#include "raster/SplashFontFileID.h"
#include "reader/Stream.h"

SplashFontCache::SplashFontCache(bool enableFreeType, bool antialias)
    : enableFreeType_(enableFreeType), antialias_(antialias) {}

// The attempt is noted before it is made, so a disabled or failed FreeType start gives null on
// later calls too and is not tried again.
SplashFTLibrary* SplashFontCache::backEnd() {
  if (!started_) {
    started_ = true;
    if (enableFreeType_) library_ = SplashFTLibrary::create(antialias_);
  }
  return library_;
}

SplashFontCache::~SplashFontCache() {
  // Fonts go before the library: deleting one releases its file, whose FreeType face must not
  // outlive the library handle.
  for (SplashFont*& font : fonts_) {
    delete font;
    font = nullptr;
  }
  delete library_;
}

SplashFontFile* SplashFontCache::findFile(const SplashFontFileID* id) const {
  for (SplashFont* font : fonts_) {
    if (font && font->fontFile()->id()->equals(id)) return font->fontFile();
  }
  return nullptr;
}

SplashFontFile* SplashFontCache::loadType1File(SplashFontFileID* id, const char* fileName,
                                               bool deleteFile, const char* const* encoding) {
  SplashFTLibrary* library = backEnd();
  return library ? library->loadType1File(id, fileName, deleteFile, encoding) : nullptr;
}

SplashFontFile* SplashFontCache::loadCidCffFile(SplashFontFileID* id, const char* fileName,
                                                bool deleteFile) {
  SplashFTLibrary* library = backEnd();
  return library ? library->loadCidCffFile(id, fileName, deleteFile) : nullptr;
}

SplashFontFile* SplashFontCache::loadOpenTypeCidFile(SplashFontFileID* id, const char* fileName,
                                                     bool deleteFile) {
  SplashFTLibrary* library = backEnd();
  return library ? library->loadOpenTypeCidFile(id, fileName, deleteFile) : nullptr;
}

SplashFontFile* SplashFontCache::loadTrueTypeFile(SplashFontFileID* id, const char* fileName,
                                                  bool deleteFile, uint16_t* codeToGid,
                                                  int mapLength, FoFiTrueType* parsed) {
  SplashFTLibrary* library = backEnd();
  // The map and the parsed font were handed over with the call, so they are freed even though
  // nothing is opened; id stays with the caller.
  if (!library) {
    memFree(codeToGid);
    delete parsed;
    return nullptr;
  }
  // The back end frees the map when it makes no file.
  return library->loadTrueTypeFile(id, fileName, deleteFile, codeToGid, mapLength, parsed);
}

SplashFontFile* SplashFontCache::loadType1Program(SplashFontFileID* id, SplashFontProgram program,
                                                  const char* const* encoding) {
  SplashFTLibrary* library = backEnd();
  return library ? library->loadType1Program(id, std::move(program), encoding) : nullptr;
}

SplashFontFile* SplashFontCache::loadCidCffProgram(SplashFontFileID* id, SplashFontProgram program) {
  SplashFTLibrary* library = backEnd();
  return library ? library->loadCidCffProgram(id, std::move(program)) : nullptr;
}

SplashFontFile* SplashFontCache::loadOpenTypeCidProgram(SplashFontFileID* id, SplashFontProgram program) {
  SplashFTLibrary* library = backEnd();
  return library ? library->loadOpenTypeCidProgram(id, std::move(program)) : nullptr;
}

SplashFontFile* SplashFontCache::loadTrueTypeProgram(SplashFontFileID* id, SplashFontProgram program,
                                                     uint16_t* codeToGid, int mapLength) {
  SplashFTLibrary* library = backEnd();
  if (!library) {
    memFree(codeToGid);
    return nullptr;
  }
  return library->loadTrueTypeProgram(id, std::move(program), codeToGid, mapLength);
}

SplashFont* SplashFontCache::scaledFont(SplashFontFile* file, const double* t, const double* m) {
  // Text space to device pixels, with y pointing down.
  double g[4] = {t[0] * m[0] + t[1] * m[2], -(t[0] * m[1] + t[1] * m[3]),
                 t[2] * m[0] + t[3] * m[2], -(t[2] * m[1] + t[3] * m[3])};
  // A nearly singular matrix is replaced by a tiny one: with t = {0.05, 0, 0, 0.05} and m the
  // identity, the determinant's size is 0.0025, below 0.01. The negated test also catches a NaN
  // determinant, which a plain "less than" would let through.
  if (!(std::fabs(g[0] * g[3] - g[1] * g[2]) >= 0.01)) {
    g[0] = 0.01;
    g[1] = 0;
    g[2] = 0;
    g[3] = 0.01;
  }
  for (int i = 0; i < kSlots; ++i) {
    SplashFont* font = fonts_[i];
    if (font && font->matches(file, g, t)) {
      // A hit in slot 2 moves slots 0 and 1 up by one and goes to the front, so the last slot
      // stays the least recently used.
      for (int j = i; j > 0; --j) fonts_[j] = fonts_[j - 1];
      fonts_[0] = font;
      return font;
    }
  }
  // Created before the eviction below: the new font retains the file, which the evicted font may
  // have been the last to hold.
  SplashFont* font = file->createFont(g, t);
  // Deleting the least recently used font may release (and delete) its file.
  delete fonts_[kSlots - 1];
  for (int j = kSlots - 1; j > 0; --j) fonts_[j] = fonts_[j - 1];
  fonts_[0] = font;
  return font;
}

// Gives the name of the closed file as a new string for the caller to delete, or null with no file
// left behind.
ByteString* writeFontProgramToTempFile(Stream* program) {
  std::string name;
  FILE* f = plat::createRandomTempFile(plat::temporaryFolder(), "vornfont", "", "wb", &name);
  if (!f) {
    reportError(-1, "Couldn't create temporary font file");
    return nullptr;
  }
  program->rewind();
  unsigned char buf[4096];
  int64_t total = 0;
  bool tooLarge = false;
  for (;;) {
    int n = program->readBlock(buf, sizeof(buf));
    if (n <= 0) break;
    total += n;
    // Tested before the write, so the block that crosses the limit never reaches the disk; a
    // program of exactly the limit passes.
    if (total > limits::kMaxFontProgramBytes) {
      tooLarge = true;
      break;
    }
    std::fwrite(buf, 1, n, f);
  }
  program->finish();
  // The error flag must be read before the stream is closed. Closing flushes buffered bytes and
  // can fail by itself, as on a full disk, so its result counts too.
  bool ok = !std::ferror(f);
  ok = std::fclose(f) == 0 && ok;
  if (tooLarge || !ok) {
    if (tooLarge) {
      reportError(-1, "Embedded font program is larger than %lld bytes",
                  static_cast<long long>(limits::kMaxFontProgramBytes));
    } else {
      reportError(-1, "Couldn't write temporary font file");
    }
    plat::removeFile(name.c_str());
    return nullptr;
  }
  return new ByteString(name.c_str());
}

// Replaces what out held. A stream that yields nothing still gives true, with out empty.
bool readFontProgram(Stream* program, SplashFontProgram* out) {
  out->clear();
  program->rewind();
  unsigned char buf[16384];
  bool tooLarge = false;
  for (;;) {
    int n = program->readBlock(buf, sizeof(buf));
    if (n <= 0) break;
    if (static_cast<int64_t>(out->size()) + n > limits::kMaxFontProgramBytes) {
      tooLarge = true;
      break;
    }
    out->insert(out->end(), buf, buf + n);
  }
  program->finish();
  if (tooLarge) {
    reportError(-1, "Embedded font program is larger than %lld bytes",
                static_cast<long long>(limits::kMaxFontProgramBytes));
    out->clear();
    // Clearing alone keeps the vector's capacity, which could be close to the limit here.
    out->shrink_to_fit();
    return false;
  }
  return true;
}
