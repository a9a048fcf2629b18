/*
 * Finds the fonts folder from the environment and lists the fonts in it, either from a prepared
 * index or by opening each file with FreeType. installedFonts ties this together: it resolves the
 * folder, takes the modification times of index and folder, and rebuilds its cached list only when
 * one of these differs from last time. The list is handed out as a shared, constant vector. The
 * configuration file's path is derived from the same folder unless a setting names it.
 */
#include "platform/InstalledFonts.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_TRUETYPE_TABLES_H

#include "platform/Files.h"

namespace plat {

namespace {

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "face<TAB>weight<TAB>italic<TAB>file" lines.
std::vector<InstalledFont> readIndex(FILE* f) {
  std::vector<InstalledFont> fonts;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    size_t n = std::strcspn(line, "\r\n");
    line[n] = '\0';
    if (line[0] == '#' || line[0] == '\0') continue;
    std::vector<std::string> fields;
    const char* p = line;
    // Empty fields are kept, so a line with three tabs gives four fields even when some are blank.
    for (;;) {
      const char* tab = std::strchr(p, '\t');
      fields.emplace_back(p, tab ? static_cast<size_t>(tab - p) : std::strlen(p));
      if (!tab) break;
      p = tab + 1;
    }
    if (fields.size() != 4 || fields[0].empty() || fields[3].empty()) continue;
    InstalledFont font;
    font.face = fields[0];
    // Text that is not a number gives weight 0.
    font.weight = std::atoi(fields[1].c_str());
    font.italic = fields[2] == "1";
    font.file = fields[3];
    // The font itself is not opened here, so its kind is judged by the extension alone, in either
    // case: "A.TTF" counts as TrueType, "a.otf" only as sfnt.
    std::string lower = font.file;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto endsWith = [&](const char* ext) {
      size_t len = std::strlen(ext);
      return lower.size() >= len && lower.compare(lower.size() - len, len, ext) == 0;
    };
    font.trueType = endsWith(".ttf") || endsWith(".ttc");
    font.sfnt = font.trueType || endsWith(".otf");
    fonts.push_back(font);
  }
  return fonts;
}

// Every font file of the folder, in file-name order, described by FreeType.
std::vector<InstalledFont> scanFolder(const std::string& folder) {
  std::vector<InstalledFont> fonts;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* e = ::readdir(dir)) {
      // Leaves out "." and ".." along with hidden files.
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(dir);
  }
  // readdir gives no fixed order; sorting makes the list repeatable.
  std::sort(names.begin(), names.end());
  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) return fonts;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    FT_Face face;
    // Files FreeType cannot open are passed over. Index 0 takes only the first face of a
    // collection.
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) continue;
    if (face->family_name) {
      InstalledFont font;
      font.face = face->family_name;
      font.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
      font.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
      // The OS/2 table's weight wins over the bold flag when it lies in 100 to 1000: a bold face
      // with 600 there gets 600, one with 5 keeps 700.
      if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        if (os2->usWeightClass >= 100 && os2->usWeightClass <= 1000) font.weight = os2->usWeightClass;
      }
      font.sfnt = FT_IS_SFNT(face);
      const char* format = FT_Get_Font_Format(face);
      // An OpenType font with CFF outlines is sfnt but not TrueType, so both tests are needed.
      font.trueType = font.sfnt && format && std::strcmp(format, "TrueType") == 0;
      font.file = name;
      fonts.push_back(font);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return fonts;
}

// The last list together with the folder and times it was built for; a null fonts means nothing
// has been built yet.
struct Snapshot {
  std::string folder;
  int64_t indexStamp = -1;  // modification time of the index, -1 without one
  int64_t folderStamp = -1;
  std::shared_ptr<const std::vector<InstalledFont>> fonts;
};

int64_t modificationTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Nanoseconds, so that two changes within one second can still be told apart.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

// Answers an empty string when there is no such folder. A VORN_FONTS_DIR that is set but leads
// nowhere does not fall back to HOME.
std::string fontsFolder() {
  std::string folder;
  if (const char* setting = getEnvironmentVariable("VORN_FONTS_DIR")) {
    folder = setting;
  } else if (const char* home = getEnvironmentVariable("HOME")) {
    folder = std::string(home) + "/.local/share/vorn/fonts";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return !folder.empty() && isFolder(folder) ? folder : std::string();
}

std::string besideFontsFolder(const char* name) {
  const std::string folder = fontsFolder();
  if (folder.empty()) return std::string();
  const size_t slash = folder.rfind('/');
  // "/a/fonts" gives "/a/", "/fonts" gives "/", and a bare "fonts" gives "./".
  std::string parent = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  if (parent.empty()) parent = "/";
  if (parent.back() != '/') parent += '/';
  return parent + name;
}

std::string configurationFile() {
  // The setting is used as it stands, without checking that the file exists.
  if (const char* setting = getEnvironmentVariable("VORN_CONFIG")) return setting;
  return besideFontsFolder("vornrc");
}

std::shared_ptr<const std::vector<InstalledFont>> installedFonts() {
  static std::mutex mutex;
  static Snapshot snapshot;
  std::string folder = fontsFolder();
  std::string index = folder + "/fonts.index";
  // The times are taken before the contents are read, so a change made during the read shows as a
  // new time on the next call.
  int64_t indexStamp = folder.empty() ? -1 : modificationTime(index);
  int64_t folderStamp = folder.empty() ? -1 : modificationTime(folder);
  std::lock_guard<std::mutex> lock(mutex);
  if (!snapshot.fonts || snapshot.folder != folder || snapshot.indexStamp != indexStamp ||
      snapshot.folderStamp != folderStamp) {
    std::vector<InstalledFont> fonts;
    if (!folder.empty()) {
      // An index that is missing or cannot be opened leads to the folder scan.
      if (FILE* f = indexStamp >= 0 ? std::fopen(index.c_str(), "r") : nullptr) {
        fonts = readIndex(f);
        std::fclose(f);
      } else {
        fonts = scanFolder(folder);
      }
    }
    snapshot.folder = folder;
    snapshot.indexStamp = indexStamp;
    snapshot.folderStamp = folderStamp;
    // A new vector replaces the old one instead of changing it, so callers still holding the old
    // list can go on reading it. Without a folder the list is empty, not null.
    snapshot.fonts = std::make_shared<const std::vector<InstalledFont>>(std::move(fonts));
  }
  return snapshot.fonts;
}

}  // namespace plat
