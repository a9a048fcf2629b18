// GDI font installation: the PDF's TrueType fonts (embedded, external, or a display font
// that the settings name for a font without a program) are written as repaired TrueType
// files with a face name of their own into a folder of the temporary folder that only this
// user may enter, installed for the process, and made into font handles at the pixel
// heights the pages need. A font that cannot be used through GDI is remembered, so it is
// not tried again in the document; its text is drawn from the raster.
#include <cstdio>
#include <string>

#include "devices/GDIOutputDev.h"
#include "fontfile/FoFiTrueType.h"
#include "foundation/ByteString.h"
#include "foundation/FileUtil.h"
#include "foundation/Memory.h"
#include "interp/Gfx8BitFont.h"
#include "interp/GfxFont.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/GdiObjects.h"
#include "platform/ProcessFonts.h"
#include "raster/SplashFontCache.h"
#include "reader/DisplayFontParam.h"
#include "reader/EngineSettings.h"
#include "reader/PdfValue.h"

namespace {

// Folders tried after the first one's name is taken.
constexpr int kFolderTries = 200;

void removeFontFile(const ByteString* path) {
  if (path) plat::removeFile(path->text());
}

}  // namespace

bool GDIOutputDev::loadGdiFont(GfxFont* font, int height) {
  if (!font || font->isComposite() || height < 1) return false;
  const ObjRef id = font->id();
  for (const GdiFontCacheEntry& e : fontCache_) {
    if (e.font->id.num == id.num && e.font->id.gen == id.gen && e.height == height) {
      currentFont_ = e.handle;
      return true;
    }
  }
  InstalledGdiFont* record = nullptr;
  for (InstalledGdiFont* f : installedFonts_) {
    if (f->id.num == id.num && f->id.gen == id.gen) {
      record = f;
      break;
    }
  }
  if (record && !record->installed) return false;

  if (!record) {
    // The source file: the embedded TrueType program (through a temporary copy), an
    // external TrueType file, or the TrueType display font of a font without a program.
    ByteString* tempCopy = nullptr;
    std::string source;
    const FontKind kind = font->kind();
    if ((kind == fontTrueType || kind == fontTrueTypeOT) && font->isEmbedded()) {
      ScopedValue ref, stream;
      ref->makeRef(font->embeddedFontRef().num, font->embeddedFontRef().gen);
      if (ref->resolve(xref_, stream.ptr())->isStream()) tempCopy = writeFontProgramToTempFile(stream->streamValue());
      if (tempCopy) source = tempCopy->text();
    } else if (kind == fontTrueType && font->externalFile()) {
      source = font->externalFile()->text();
    } else if (!font->isEmbedded() && !font->externalFile() && globalEngineSettings) {
      const ByteString* name = font->name() ? font->name() : font->baseFontName();
      DisplayFontParam* param = name ? globalEngineSettings->findDisplayFont(name->text()) : nullptr;
      if (param && param->kind == displayFontTrueType && param->file) source = param->file->text();
    }

    bool installed = false;
    ByteString *faceName = nullptr, *path = nullptr;
    FoFiTrueType* ff = source.empty() ? nullptr : FoFiTrueType::fromFile(source.c_str());
    if (ff && !ff->isOpenTypeCff()) {
      bool windowsCmap = false;
      for (int i = 0; i < ff->cmapCount() && !windowsCmap; ++i) {
        windowsCmap = (ff->cmapPlatformId(i) == 3 && ff->cmapEncodingId(i) == 1) || ff->cmapPlatformId(i) == 0;
      }
      FILE* file = nullptr;
      if (windowsCmap && createGdiFontFile(&faceName, &path, &file, ".ttf")) {
        uint16_t* map = static_cast<Gfx8BitFont*>(font)->buildTrueTypeGlyphMap(ff);
        ff->writeRepairedTrueType(writeBytesToFile, file, faceName->text(), map);
        memFree(map);
        const bool written = std::fflush(file) == 0 && !std::ferror(file);
        const bool closed = std::fclose(file) == 0;
        installed = written && closed && plat::AddFontResourceA(path->text()) > 0;
        if (!installed) {
          removeFontFile(path);
          delete faceName;
          delete path;
          faceName = path = nullptr;
        }
      }
    }
    delete ff;
    if (tempCopy) {
      plat::removeFile(tempCopy->text());
      delete tempCopy;
    }
    record = new InstalledGdiFont{id, installed, faceName, path};
    installedFonts_.insert(installedFonts_.begin(), record);
    if (!installed) return false;
  }

  plat::HFONT handle = plat::CreateFontA(-height, 0, 0, 0, 0, 0, 0, 0, plat::DEFAULT_CHARSET, plat::OUT_TT_ONLY_PRECIS,
                                         plat::CLIP_EMBEDDED, plat::DEFAULT_QUALITY, plat::DEFAULT_PITCH,
                                         record->faceName->text());
  if (!handle) return false;
  currentFont_ = handle;
  fontCache_.push_back(GdiFontCacheEntry{record, height, handle});
  return true;
}

bool GDIOutputDev::createGdiFontFile(ByteString** faceName, ByteString** path, FILE** file, const char* extension) {
  if (!fontFolder_) {
    char temp[261], longTemp[261];
    const plat::DWORD n = plat::GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp) return false;
    const plat::DWORD m = plat::GetLongPathNameA(temp, longTemp, sizeof longTemp);
    std::string base = (m > 0 && m < sizeof longTemp) ? longTemp : temp;
    if (base.back() != plat::kPathSeparator) base += plat::kPathSeparator;
    folderNumber_ = static_cast<int>(plat::GetCurrentProcessId() & 0x7FFFFFFF);
    // A folder that exists already (another device's, or anyone's) is never used: the
    // folder is made here, readable by this user only, before any font goes into it.
    for (int i = 0; i < kFolderTries; ++i, ++folderNumber_) {
      const std::string folder = base + "vorn_" + std::to_string(folderNumber_);
      if (plat::CreateDirectoryA(folder.c_str(), nullptr)) {
        fontFolder_ = new ByteString(folder.c_str());
        break;
      }
    }
    if (!fontFolder_) return false;
  }
  const std::string face = "vorn_" + std::to_string(folderNumber_) + "_" + std::to_string(fontFileCounter_);
  const std::string name = std::string(fontFolder_->text()) + plat::kPathSeparator + face + extension;
  plat::CreateResult result;
  FILE* f = plat::createNewFile(name.c_str(), "wb", &result);
  if (!f) return false;
  ++fontFileCounter_;
  *faceName = new ByteString(face.c_str());
  *path = new ByteString(name.c_str());
  *file = f;
  return true;
}

void GDIOutputDev::removeInstalledFonts() {
  for (InstalledGdiFont* f : installedFonts_) {
    if (f->installed) {
      plat::RemoveFontResourceA(f->path->text());
      removeFontFile(f->path);
    }
    delete f->faceName;
    delete f->path;
    delete f;
  }
  installedFonts_.clear();
  if (!fontFolder_) return;
  const std::string folder = fontFolder_->text();
  plat::WIN32_FIND_DATAA entry;
  plat::HANDLE find = plat::FindFirstFileA((folder + plat::kPathSeparator + "*").c_str(), &entry);
  if (find != plat::INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      plat::removeFile((folder + plat::kPathSeparator + name).c_str());
    } while (plat::FindNextFileA(find, &entry));
    plat::FindClose(find);
  }
  plat::RemoveDirectoryA(folder.c_str());
  delete fontFolder_;
  fontFolder_ = nullptr;
}

void GDIOutputDev::freeFontHandles() {
  for (const GdiFontCacheEntry& e : fontCache_) plat::DeleteObject(e.handle);
  fontCache_.clear();
  currentFont_ = nullptr;
}
