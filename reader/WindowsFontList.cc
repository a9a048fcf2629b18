/*
 * Gathers the TrueType faces GDI knows, finds each one's file in the registry, and matches PDF
 * font names against the result. The constructor does the gathering in one go: GDI calls family
 * for each font family, which enumerates its styles through face, and that passes what
 * fromRegistry makes to addFont. The device context, registry key and folder pointer serve those
 * callbacks and are cleared before the constructor returns. Both sides of a match are squeezed in
 * the same way, so findFont can compare names exactly.
 */
#include "reader/WindowsFontList.h"

#include <cstring>

#include "foundation/FileUtil.h"
#include "platform/FontEnumeration.h"
#include "platform/Registry.h"
#include "platform/Shell.h"

namespace {

// A copy of the name without blanks, commas and hyphens.
ByteString* squeezedName(const char* name) {
  ByteString* s = new ByteString();
  for (const char* p = name; *p; ++p) {
    if (*p != ' ' && *p != ',' && *p != '-') s->appendChar(*p);
  }
  return s;
}

// Removes the suffix when the text ends with it.
bool stripSuffix(ByteString* s, const char* suffix) {
  int n = static_cast<int>(std::strlen(suffix));
  if (s->length() < n || std::strcmp(s->text() + s->length() - n, suffix) != 0) return false;
  s->eraseRange(s->length() - n, n);
  return true;
}

bool isAbsolutePath(const char* path) {
  // The colon test catches drive letters such as C:, and checking the first character before it
  // keeps an empty path from being read past its end.
  return path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':');
}

}  // namespace

WinFontInfo* WinFontInfo::fromRegistry(ByteString* faceName, bool bold, bool italic, plat::HKEY key,
                                       const char* fontsFolder) {
  // Bold and italic Arial is looked up as "Arial Bold Italic (TrueType)".
  ByteString valueName(*faceName);
  if (bold) valueName.appendCString(" Bold");
  if (italic) valueName.appendCString(" Italic");
  valueName.appendCString(" (TrueType)");
  // The data need not end with a NUL: it is cut at the size the registry gives back.
  char data[plat::MAX_PATH];
  // One byte is held back so that the NUL written at data[size] still fits after a value of full
  // length.
  plat::DWORD size = sizeof data - 1;
  plat::DWORD type = 0;
  if (plat::RegQueryValueExA(key, valueName.text(), nullptr, &type, reinterpret_cast<plat::LPBYTE>(data), &size) !=
          plat::ERROR_SUCCESS ||
      type != plat::REG_SZ || size >= sizeof data) {
    delete faceName;
    return nullptr;
  }
  data[size] = '\0';
  if (!data[0]) {
    delete faceName;
    return nullptr;
  }
  // A registry value that is a full path is used as it stands.
  ByteString* file = new ByteString(isAbsolutePath(data) ? data : fontsFolder);
  if (!isAbsolutePath(data)) joinPath(file, data);
  ByteString* name = squeezedName(faceName->text());
  delete faceName;
  return new WinFontInfo(name, file, bold, italic);
}

struct WindowsFontEnumeration {
  static int family(const plat::LOGFONTA* font, const plat::TEXTMETRICA*, plat::DWORD, plat::LPARAM data) {
    auto* list = reinterpret_cast<WindowsFontList*>(data);
    // Naming one family makes GDI report its styles one by one; returning 1 keeps the enumeration
    // going.
    plat::EnumFontsA(list->dc_, font->lfFaceName, &face, data);
    return 1;
  }

  static int face(const plat::LOGFONTA* font, const plat::TEXTMETRICA*, plat::DWORD fontType, plat::LPARAM data) {
    auto* list = reinterpret_cast<WindowsFontList*>(data);
    if (fontType & plat::TRUETYPE_FONTTYPE) {
      WinFontInfo* info = WinFontInfo::fromRegistry(new ByteString(font->lfFaceName), font->lfWeight >= 600,
                                                    font->lfItalic != 0, list->key_, list->fontsFolder_);
      if (info) list->addFont(info);
    }
    return 1;
  }
};

WindowsFontList::WindowsFontList(const char* fontsFolder) : fontsFolder_(fontsFolder) {
  dc_ = plat::GetDC(nullptr);
  plat::OSVERSIONINFOA version;
  // Windows requires the structure's size to be set before the call.
  version.dwOSVersionInfoSize = sizeof version;
  bool nt = plat::GetVersionExA(&version) && version.dwPlatformId == plat::VER_PLATFORM_WIN32_NT;
  const char* path = nt ? "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts\\"
                        : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Fonts\\";
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, path, 0, plat::KEY_QUERY_VALUE | plat::KEY_ENUMERATE_SUB_KEYS,
                          &key_) == plat::ERROR_SUCCESS) {
    plat::EnumFontsA(dc_, nullptr, &WindowsFontEnumeration::family, reinterpret_cast<plat::LPARAM>(this));
    plat::RegCloseKey(key_);
    key_ = nullptr;
  }
  plat::ReleaseDC(nullptr, dc_);
  dc_ = nullptr;
  fontsFolder_ = nullptr;
}

WindowsFontList::~WindowsFontList() {
  for (int i = 0; i < fonts_.length(); ++i) delete fonts_.getAs<WinFontInfo>(i);
}

void WindowsFontList::addFont(WinFontInfo* font) {
  for (int i = 0; i < fonts_.length(); ++i) {
    WinFontInfo* f = fonts_.getAs<WinFontInfo>(i);
    if (f->name->compareTo(font->name) == 0 && f->bold == font->bold && f->italic == font->italic) {
      delete font;
      return;
    }
  }
  fonts_.push(font);
}

WinFontInfo* WindowsFontList::findFont(const char* pdfFontName) {
  ByteString* name = squeezedName(pdfFontName);
  bool bold = false, italic = false;
  // The suffixes come off from the end inwards, so the order matters: TimesNewRomanPS-BoldItalicMT
  // squeezes to TimesNewRomanPSBoldItalicMT, loses MT, Italic, Bold and PS in turn, and ends as
  // TimesNewRoman. The second MT step serves names such as ArialMT,Bold.
  stripSuffix(name, "MT");
  if (stripSuffix(name, "Italic")) italic = true;
  if (stripSuffix(name, "Bold")) bold = true;
  stripSuffix(name, "MT");
  stripSuffix(name, "PS");
  WinFontInfo* best = nullptr;
  // The first pass wants the same bold and italic, the second gives up bold, the third takes the
  // first face with the right name.
  for (int pass = 0; pass < 3 && !best; ++pass) {
    for (int i = 0; i < fonts_.length() && !best; ++i) {
      WinFontInfo* f = fonts_.getAs<WinFontInfo>(i);
      if (f->name->compareTo(name) != 0) continue;
      if ((pass == 0 && f->bold == bold && f->italic == italic) || (pass == 1 && f->italic == italic) || pass == 2) {
        best = f;
      }
    }
  }
  delete name;
  return best;
}
