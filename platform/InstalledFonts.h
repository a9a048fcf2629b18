// The fonts that stand for the fonts installed in Windows: the files of one folder (the
// VORN_FONTS_DIR setting, by default ~/.local/share/vorn/fonts, which scripts/bootstrap
// fills with links to metric-compatible fonts under their Windows file names). The folder's
// index file "fonts.index" lists its faces: one line per face, "face<TAB>weight<TAB>italic
// <TAB>file", '#' lines are comments, a file may be absolute. Without an index, every font
// file of the folder is opened with FreeType for its family name and style.
// The shell's fonts folder, the registry's Fonts key and the GDI font enumeration all read
// this list.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct InstalledFont {
  std::string face;    // the family name, as GDI enumerates it
  int weight = 400;    // 100 .. 900
  bool italic = false;
  bool trueType = false;  // glyf outlines: listed as "(TrueType)"; other sfnt as "(OpenType)"
  bool sfnt = false;      // TrueType or OpenType at all (GDI's TrueType bit)
  std::string file;       // as the registry gives it: a name in the folder, or absolute
};

// The fonts folder, or "" when it is not set up (no such folder).
std::string fontsFolder();

// A file or folder beside the fonts folder (in its parent, taken from the folder's name as
// given, so a linked fonts folder finds what lies beside the link), or "" when there is no
// fonts folder.
std::string besideFontsFolder(const char* name);

// The host's configuration file: the VORN_CONFIG setting when it is set (as given, even
// empty), else "vornrc" beside the fonts folder, else "" (the settings then search their
// own places).
std::string configurationFile();

// The fonts of the folder, in the order of the index (or of the file names); the list is
// read again when the folder or its index changes.
std::shared_ptr<const std::vector<InstalledFont>> installedFonts();

}  // namespace plat
