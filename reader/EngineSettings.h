// EngineSettings: the one settings object of the engine, reached through
// globalEngineSettings. Every setting has a built-in default; the configuration file is
// read once, in the constructor, and the object is only read afterwards (apart from the
// quiet flag, the paper size, the display fonts and the caches).
//
// Locks: settingsLock guards the tables and values; unicodeMapCacheLock guards the
// Unicode-map cache; cMapCacheLock is for the CMap cache. A cache lock may be held while
// the settings lock is taken inside (a map file is opened through the settings while its
// cache is locked); the settings lock is never held while a cache lock is taken.
#pragma once
#include <cstdint>
#include <cstdio>

#include "foundation/ByteString.h"
#include "foundation/PtrList.h"
#include "foundation/StringHash.h"
#include "platform/CriticalSection.h"
#include "reader/GlyphNameTable.h"

class CodeToCidMap;
class CodeToCidMapCache;
class CodeToUnicodeCache;
class CodeToUnicodeTable;
class DisplayFontParam;
class OutputEncodingMap;
class OutputEncodingMapCache;
class WindowsFontList;

// One psFont, psNamedFont16 or psFont16 line.
struct PSFontEntry {
  PSFontEntry(ByteString* pdfNameA, int32_t wModeA, ByteString* psNameA, ByteString* encodingA)
      : pdfName(pdfNameA), wMode(wModeA), psName(psNameA), encoding(encodingA) {}
  ~PSFontEntry() {
    delete pdfName;
    delete psName;
    delete encoding;
  }
  PSFontEntry(const PSFontEntry&) = delete;
  PSFontEntry& operator=(const PSFontEntry&) = delete;

  ByteString* pdfName;   // PDF font name, or collection for psFont16
  int32_t wMode;         // 0 horizontal, 1 vertical
  ByteString* psName;
  ByteString* encoding;  // null for psFont
};

class EngineSettings {
 public:
  // Builds every table and default and reads the configuration file: the named one, else
  // "vornrc" in the home folder (only when HOME is set), else "vornrc" beside the host
  // executable. The name may be null or empty.
  explicit EngineSettings(const char* configFileName);
  ~EngineSettings();
  EngineSettings(const EngineSettings&) = delete;
  EngineSettings& operator=(const EngineSettings&) = delete;

  // Sets errQuiet, and with it the error reporter's quiet flag.
  void storeErrQuiet(bool quiet);
  // Gives each of the 14 standard fonts that the configuration did not name a display font
  // (a TrueType file of the Windows fonts folder, else a Type 1 file of the given folder,
  // which may be null), then lists the installed Windows fonts.
  void setupStandardFonts(const char* type1Folder);
  // "match", "letter", "legal", "A4" or "A3"; 1, or 0 for another name (nothing changed).
  int selectPaperSize(const char* name);

  // Glyph tables (no lock: complete before the object is published).
  int32_t codeForGlyphName(const char* name) const { return glyphCodes_.find(name); }
  int32_t unicodeForGlyphName(const char* name) const { return glyphUnicodes_.find(name); }
  bool errQuiet() const { return errQuiet_ != 0; }

  // File look-ups under the settings lock; each file is opened for reading in text mode.
  // Names that a document chooses (CMap, ToUnicode and font names) are only ever looked up
  // inside the configured folders: a name that is not a plain file name is not found.
  FILE* openUnicodeMapFile(const char* encodingName);
  FILE* openCMapFile(const char* collection, const char* cMapName);
  FILE* openToUnicodeFile(const char* name);
  // The first folder/name + extension that opens, as a new string; extensions is a
  // null-ended list. Null when none opens.
  ByteString* locateFontFile(const char* fontName, const char* const* extensions);
  DisplayFontParam* findDisplayFont(const char* pdfFontName);
  DisplayFontParam* findDisplayCIDFont(const char* fontName, const char* collection);
  PSFontEntry* findPSFont(const char* pdfFontName);
  PSFontEntry* findPSFont16(const char* fontName, const char* collection, int wMode);
  // The configured file names (null when none).
  ByteString* cidToUnicodeFile(const char* collection);
  // The file of the first pattern that occurs inside the font name.
  ByteString* unicodeToUnicodeFile(const char* fontName);
  // The installed Windows fonts (null until setupStandardFonts has found the fonts folder).
  WindowsFontList* windowsFontList() const { return winFontList_; }

  // Shared maps, each with a reference for the caller (who releases it); null when there
  // is none. The tables of files are cached (four of each kind).
  CodeToUnicodeTable* loadCIDToUnicode(const char* collection);
  CodeToUnicodeTable* loadUnicodeToUnicode(const char* fontName);
  CodeToCidMap* loadCMap(const char* collection, const char* cMapName);

  // True for a name that can only name a file inside a folder: no separator ('/', '\',
  // ':'), no NUL or control byte, not "." or "..".
  static bool isPlainFileName(const char* name);

  // Output encodings: a resident map or one read from a unicodeMap file, with a reference
  // for the caller (who releases it); null when there is none.
  OutputEncodingMap* cachedUnicodeMap(const char* encodingName);
  OutputEncodingMap* unicodeMapFor(const char* encodingName) { return cachedUnicodeMap(encodingName); }
  OutputEncodingMap* textEncodingMap() { return cachedUnicodeMap(textEncoding_->text()); }

  int32_t paperWidth();
  int32_t paperHeight();
  void psImageableArea(int32_t* llx, int32_t* lly, int32_t* urx, int32_t* ury);
  bool psExpandSmaller() { return flag(psExpandSmaller_); }
  bool psShrinkLarger() { return flag(psShrinkLarger_); }
  bool psCenter() { return flag(psCenter_); }
  bool psDuplex() { return flag(psDuplex_); }
  int32_t psLevel() { return value(psLevel_); }
  bool psEmbedType1Fonts() { return flag(psEmbedType1_); }
  bool psEmbedTrueTypeFonts() { return flag(psEmbedTrueType_); }
  bool psEmbedCIDPostScriptFonts() { return flag(psEmbedCIDPostScript_); }
  bool psEmbedCIDTrueTypeFonts() { return flag(psEmbedCIDTrueType_); }
  bool psPreload() { return flag(psPreload_); }
  bool psOPI() { return flag(psOPI_); }
  bool psASCIIHex() { return flag(psASCIIHex_); }
  bool psUncompressPreloadedImages() { return flag(psUncompressPreloadedImages_); }
  // Off by default: a document's own PostScript XObjects are left out of PostScript jobs.
  bool psPassPostScriptXObjects() { return flag(psPassPostScriptXObjects_); }
  const ByteString& textEncoding() const { return *textEncoding_; }
  int32_t textEOL() { return value(textEOL_); }
  bool textPageBreaks() { return flag(textPageBreaks_); }
  bool textKeepTinyChars() { return flag(textKeepTinyChars_); }
  bool enableFreeType() { return flag(enableFreeType_); }
  bool antialias() { return flag(antialias_); }
  bool vectorAntialias() { return flag(vectorAntialias_); }
  bool strokeAdjust() { return flag(strokeAdjust_); }
  int32_t screenType() { return value(screenType_); }
  int32_t screenSize() { return value(screenSize_); }
  int32_t screenDotRadius() { return value(screenDotRadius_); }
  double screenGamma() { return real(screenGamma_); }
  double screenBlackThreshold() { return real(screenBlackThreshold_); }
  double screenWhiteThreshold() { return real(screenWhiteThreshold_); }
  bool drawAnnotations() { return flag(drawAnnotations_); }
  bool mapNumericCharNames() { return flag(mapNumericCharNames_); }
  bool mapUnknownCharNames() { return flag(mapUnknownCharNames_); }
  bool printCommands() { return flag(printCommands_); }

  // The locks, for the map caches that live beside the settings.
  plat::CRITICAL_SECTION* unicodeMapCacheLock() { return &unicodeMapCacheLock_; }
  plat::CRITICAL_SECTION* cMapCacheLock() { return &cMapCacheLock_; }

  // One line of configuration text (exposed for tests of the command table).
  void parseConfigLine(const char* line, const char* fileName, int lineNumber);

 private:
  void readConfigFile(FILE* file, const char* fileName, int depth);
  void parseConfigWords(PtrList* words, const char* fileName, int lineNumber, int depth);
  void readNameToUnicode(const char* fileName);
  void setFileEntry(StringHash* table, PtrList* words);
  void setDisplayFont(StringHash* table, PtrList* words, int kind, const char* fileName, int lineNumber);
  bool parseYesNo(const char* command, int32_t* field, PtrList* words, const char* fileName, int lineNumber);
  bool flag(const int32_t& field);
  int32_t value(const int32_t& field);
  double real(const double& field);
  void addResidentMap(OutputEncodingMap* map);

  GlyphNameTable glyphCodes_;
  GlyphNameTable glyphUnicodes_;
  StringHash cidToUnicodes_{true};      // collection -> ByteString* file
  StringHash unicodeToUnicodes_{true};  // font-name pattern -> ByteString* file
  StringHash residentUnicodeMaps_{true};  // name -> OutputEncodingMap*
  StringHash unicodeMaps_{true};        // encoding -> ByteString* file
  StringHash cMapDirs_{true};           // collection -> PtrList* of ByteString*
  PtrList toUnicodeDirs_;
  StringHash displayFonts_{true};       // PDF font name -> DisplayFontParam*
  StringHash displayCIDFonts_{true};
  StringHash displayNamedCIDFonts_{true};
  int32_t paperWidth_ = 612;
  int32_t paperHeight_ = 792;
  int32_t imageableLLX_ = 0, imageableLLY_ = 0, imageableURX_ = 612, imageableURY_ = 792;
  int32_t psExpandSmaller_ = 0;
  int32_t psShrinkLarger_ = 1;
  int32_t psCenter_ = 1;
  int32_t psDuplex_ = 0;
  int32_t psLevel_ = 2;
  StringHash psFonts_{true};  // PDF font name -> PSFontEntry*
  PtrList psNamedFonts16_;
  PtrList psFonts16_;
  int32_t psEmbedType1_ = 1;
  int32_t psEmbedTrueType_ = 1;
  int32_t psEmbedCIDPostScript_ = 1;
  int32_t psEmbedCIDTrueType_ = 1;
  int32_t psPreload_ = 0;
  int32_t psOPI_ = 0;
  int32_t psASCIIHex_ = 0;
  int32_t psUncompressPreloadedImages_ = 0;
  int32_t psPassPostScriptXObjects_ = 0;
  ByteString* textEncoding_;
  int32_t textEOL_ = 1;
  int32_t textPageBreaks_ = 1;
  int32_t textKeepTinyChars_ = 0;
  PtrList fontDirs_;
  int32_t enableFreeType_ = 1;
  int32_t antialias_ = 1;
  int32_t vectorAntialias_ = 1;
  int32_t strokeAdjust_ = 1;
  int32_t screenType_ = 0;
  int32_t screenSize_ = -1;
  int32_t screenDotRadius_ = -1;
  double screenGamma_ = 1.0;
  double screenBlackThreshold_ = 0.0;
  double screenWhiteThreshold_ = 1.0;
  int32_t drawAnnotations_ = 1;
  int32_t mapNumericCharNames_ = 1;
  int32_t mapUnknownCharNames_ = 0;
  int32_t printCommands_ = 0;
  int32_t errQuiet_ = 0;
  OutputEncodingMapCache* unicodeMapCache_;
  CodeToUnicodeCache* cidToUnicodeCache_;
  CodeToUnicodeCache* unicodeToUnicodeCache_;
  CodeToCidMapCache* cMapCache_;
  WindowsFontList* winFontList_ = nullptr;
  plat::CRITICAL_SECTION settingsLock_;
  plat::CRITICAL_SECTION unicodeMapCacheLock_;
  plat::CRITICAL_SECTION cMapCacheLock_;
};

// Cuts a line in place into at most max tokens at blanks, tabs, CRs and LFs (the readers of
// nameToUnicode and unicodeMap files); returns the number of tokens.
int splitTokens(char* line, char** tokens, int max);

// The settings of the process (set by the host's start-up; null before it).
extern EngineSettings* globalEngineSettings;
