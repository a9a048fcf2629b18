// WindowsFontList: the TrueType fonts installed in Windows, each with its file, so that a
// PDF font name without a display font of its own can be matched against them
// (EngineSettings::findDisplayFont). Built once from the registry's Fonts key and the GDI
// font enumeration.
#pragma once
#include "foundation/PtrList.h"
#include "platform/PlatformTypes.h"
#include "reader/DisplayFontParam.h"

// One installed TrueType face; its name is the face name without blanks, commas and
// hyphens, its file the one the registry gives for it.
class WinFontInfo : public DisplayFontParam {
 public:
  WinFontInfo(ByteString* nameA, ByteString* fileA, bool boldA, bool italicA)
      : DisplayFontParam(nameA, displayFontTrueType, fileA), bold(boldA), italic(italicA) {}

  // The face's entry, or null when the registry has no value for it. Takes the face name
  // over (freed on failure).
  static WinFontInfo* fromRegistry(ByteString* faceName, bool bold, bool italic, plat::HKEY key,
                                   const char* fontsFolder);

  bool bold;
  bool italic;
};

class WindowsFontList {
 public:
  // Enumerates the installed fonts of the fonts folder.
  explicit WindowsFontList(const char* fontsFolder);
  ~WindowsFontList();
  WindowsFontList(const WindowsFontList&) = delete;
  WindowsFontList& operator=(const WindowsFontList&) = delete;

  // Appends the font unless one of the same name, bold and italic is listed (then the new
  // one is deleted).
  void addFont(WinFontInfo* font);
  // The best match for a PDF font name, or null; owned by the list.
  WinFontInfo* findFont(const char* pdfFontName);

  int count() const { return fonts_.length(); }
  WinFontInfo* font(int i) const { return fonts_.getAs<WinFontInfo>(i); }

 private:
  friend struct WindowsFontEnumeration;

  PtrList fonts_;
  plat::HDC dc_ = nullptr;
  plat::HKEY key_ = nullptr;
  const char* fontsFolder_ = nullptr;
};
