/*
 * Holds the reader's settings: it reads them from a configuration file, keeps them in fields and
 * tables, and answers look-ups for fonts, encodings and map files. The constructor fills the
 * built-in tables and then reads the first configuration file that opens, passing its lines
 * through splitWords to parseConfigWords. setupStandardFonts is a separate later step that fills
 * in display fonts the configuration left out. settingsLock_ guards the tables and the two
 * code-to-Unicode caches, while the output encoding cache and the CMap cache have locks of their
 * own. Font entries and file names returned by the look-ups still belong to the tables, whereas
 * opened files are the caller's to close.
 */
#include "reader/EngineSettings.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "foundation/FileUtil.h"
#include "foundation/Limits.h"
#include "platform/Files.h"
#include "platform/Shell.h"
#include "reader/CodeToCidMap.h"
#include "reader/CodeToUnicodeTable.h"
#include "reader/DisplayFontParam.h"
#include "reader/OutputEncodingMap.h"
#include "reader/StandardFontData.h"
#include "reader/WindowsFontList.h"

// Starts as null and is not set by the constructor, so creating an EngineSettings does not by
// itself make it the global one.
EngineSettings* globalEngineSettings = nullptr;

namespace {

using plat::CriticalSectionGuard;

// Compares with fixed characters, so the result does not depend on the locale, and bytes above 127
// count as part of a word.
bool isConfigSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits a configuration line into words: quoted words run to the same quote (or the end
// of the line) and may hold blanks; others run to the next blank.
void splitWords(const char* line, PtrList* words) {
  const char* p = line;
  for (;;) {
    while (*p && isConfigSpace(*p)) ++p;
    if (!*p) break;
    const char* start;
    const char* end;
    // A quote matters only at the start of a word: a"b is one ordinary word, while "a b"c gives
    // the two words a b and c. An empty pair of quotes gives an empty word, which still counts
    // towards the word count.
    if (*p == '"' || *p == '\'') {
      char quote = *p++;
      start = p;
      while (*p && *p != quote) ++p;
      end = p;
      // With an unclosed quote p already stands on the terminator, and stepping over it would read
      // past the line.
      if (*p) ++p;
    } else {
      start = p;
      while (*p && !isConfigSpace(*p)) ++p;
      end = p;
    }
    words->push(new ByteString(start, static_cast<int>(end - start)));
  }
}

// The list holds plain pointers, so the strings made by splitWords have to be deleted by hand once
// the line has been handled.
void deleteWords(PtrList* words) {
  for (int i = 0; i < words->length(); ++i) delete words->getAs<ByteString>(i);
}

// Does no range check of its own, so the word count has to be tested first. The text belongs to
// the list, so a value that outlives the line must be copied.
const char* word(PtrList* words, int i) { return words->getAs<ByteString>(i)->text(); }

// atoi's reading (blanks, sign, digits up to the first other byte), saturating at the int
// range instead of overflowing.
int32_t readInt(const char* s) {
  errno = 0;
  // strtoll itself stops at the limits of long long, so even a very long number arrives as a large
  // value of the right sign. 3000000000 fits in long long and is then cut to 2147483647.
  long long v = std::strtoll(s, nullptr, 10);
  return clampToInt(v);
}

// An optional "-" and then only digits; a lone "-" passes (and reads as 0).
bool isIntegerWord(const char* s) {
  if (!*s) return false;
  if (*s == '-') ++s;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// An optional "-" and then only digits and ".".
bool isNumberWord(const char* s) {
  if (!*s) return false;
  if (*s == '-') ++s;
  for (; *s; ++s) {
    if ((*s < '0' || *s > '9') && *s != '.') return false;
  }
  return true;
}

// Reads the digits with from_chars, so the decimal point is "." in any locale. The sign is handled
// apart: for -0.75 the "-" is skipped, 0.75 is read and then negated. If no number follows, v
// stays 0.
double readNumber(const char* s) {
  double v = 0;
  const char* end = s + std::strlen(s);
  std::from_chars(*s == '-' ? s + 1 : s, end, v);
  return *s == '-' ? -v : v;
}

// Strips the modifiers first, in whatever order they come, and then tests what is left against the
// named keys, the function keys, the mouse buttons and single characters. ctrl-shift-f12 is thus
// checked as f12.
bool isKeyName(const char* key) {
  static const char* const kNames[] = {"space", "tab",  "return", "enter", "backspace", "insert", "delete",
                                       "home",  "end",  "pgup",   "pgdn",  "left",      "right",  "up",
                                       "down"};
  for (;;) {
    if (std::strncmp(key, "shift-", 6) == 0) {
      key += 6;
    } else if (std::strncmp(key, "ctrl-", 5) == 0) {
      key += 5;
    } else if (std::strncmp(key, "alt-", 4) == 0) {
      key += 4;
    } else {
      break;
    }
  }
  for (const char* n : kNames) {
    if (std::strcmp(key, n) == 0) return true;
  }
  // f1 to f35 pass. For f12, n is 1 and then 12; f36 gives 36 and is refused, and f123 fails
  // because a third digit follows. A plain f does not get in here and is accepted as a single
  // character at the end.
  if (key[0] == 'f' && key[1] >= '1' && key[1] <= '9') {
    int n = key[1] - '0';
    if (key[2] >= '0' && key[2] <= '9' && !key[3]) n = n * 10 + (key[2] - '0');
    else if (key[2]) return false;
    return n >= 1 && n <= 35;
  }
  // Exactly one digit from 1 to 7 must follow, so mousePress3 passes and mousePress10 does not.
  for (const char* prefix : {"mousePress", "mouseRelease"}) {
    size_t len = std::strlen(prefix);
    if (std::strncmp(key, prefix, len) == 0) return key[len] >= '1' && key[len] <= '7' && !key[len + 1];
  }
  // An empty key, as left by "ctrl-" alone, fails at the first comparison, so key[1] is not read
  // past the terminator.
  return key[0] >= 32 && key[0] <= 126 && !key[1];
}

// Accepts "any" on its own or a comma-separated list of known names. "any" is not in the list, so
// "any,window" is refused, and so is "window,", whose last item is empty.
bool isContext(const char* context) {
  if (std::strcmp(context, "any") == 0) return true;
  static const char* const kContexts[] = {"fullScreen", "window",  "continuous", "singlePage", "overLink",
                                          "offLink",    "outline", "mainWin",    "scrLockOn",  "scrLockOff"};
  const char* p = context;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    bool known = false;
    for (const char* c : kContexts) {
      // The lengths are compared as well, because strncmp alone would let "win" pass as the start
      // of "window".
      if (std::strlen(c) == len && std::strncmp(p, c, len) == 0) known = true;
    }
    if (!known) return false;
    if (!comma) return true;
    p = comma + 1;
  }
}

// Replaces the value of a key in a table whose values are owned by the caller.
template <typename T>
void replaceEntry(StringHash* table, const char* key, T* value) {
  // The old entry is taken out and freed before the new one goes in, so a key that is set twice
  // keeps its last value. The table stores untyped pointers, so T must be the type it really
  // holds.
  delete static_cast<T*>(table->takeByCString(key));
  table->insert(new ByteString(key), value);
}

FILE* openText(const char* name) { return std::fopen(name, "r"); }

}  // namespace

// Cuts a line in place into at most max tokens at blanks, tabs, CRs and LFs; the rest of
// the line is ignored. Returns the number of tokens.
int splitTokens(char* line, char** tokens, int max) {
  // Slots beyond the returned count are left untouched, so a caller that reads them must preset
  // them, as readNameToUnicode does with null.
  int n = 0;
  char* p = line;
  while (n < max) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) break;
    tokens[n++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    // A token that ends at the terminator needs no cut, and stepping on would leave the line.
    if (!*p) break;
    *p++ = '\0';
  }
  return n;
}

namespace {

}  // namespace

// Sets up the locks first, because reading the configuration file at the end already takes
// settingsLock_. The built-in tables also come before the file, so that its lines can add to them
// or replace defaults.
EngineSettings::EngineSettings(const char* configFileName) {
  plat::InitializeCriticalSection(&settingsLock_);
  plat::InitializeCriticalSection(&unicodeMapCacheLock_);
  plat::InitializeCriticalSection(&cMapCacheLock_);

  // A name at several codes keeps its lowest code. The built-in names are not copied, and
  // each table takes its filled size at once.
  int32_t macRomanNames = 0;
  for (int code = 0; code < 256; ++code) macRomanNames += macRomanEncoding[code] != nullptr;
  glyphCodes_.reserveFor(macRomanNames);
  // Counts down so that the lowest code is inserted last and wins: a name found at codes 202 and
  // 32 ends up with 32.
  for (int code = 255; code >= 0; --code) {
    if (macRomanEncoding[code]) glyphCodes_.insertLasting(macRomanEncoding[code], code);
  }
  glyphUnicodes_.reserveFor(standardGlyphUnicodeCount);
  for (int i = 0; i < standardGlyphUnicodeCount; ++i) {
    glyphUnicodes_.insertLasting(standardGlyphUnicodes[i].name,
                                 static_cast<int32_t>(standardGlyphUnicodes[i].unicode));
  }

  // cachedUnicodeMap looks at these built-in maps before its cache, so a unicodeMap line with one
  // of their names does not replace them.
  addResidentMap(new OutputEncodingMap("Latin1", false, latin1Ranges, 58));
  addResidentMap(new OutputEncodingMap("ASCII7", false, ascii7Ranges, 129));
  addResidentMap(new OutputEncodingMap("Symbol", false, symbolRanges, 121));
  addResidentMap(new OutputEncodingMap("ZapfDingbats", false, zapfDingbatsRanges, 30));
  addResidentMap(new OutputEncodingMap("UTF-8", true, &encodeUtf8));
  addResidentMap(new OutputEncodingMap("UCS-2", true, &encodeUcs2));
  unicodeMapCache_ = new OutputEncodingMapCache();
  cidToUnicodeCache_ = new CodeToUnicodeCache();
  unicodeToUnicodeCache_ = new CodeToUnicodeCache();
  cMapCache_ = new CodeToCidMapCache();
  // The default, which stays until a textEncoding line replaces it.
  textEncoding_ = new ByteString("Latin1");

  initStandardFontWidths();

  FILE* f = nullptr;
  ByteString path;
  // The given name is tried first, then vornrc in the home folder, then vornrc beside the program.
  // The first file that opens is the one used; they are not merged. path remembers its name for
  // the error messages.
  if (configFileName && *configFileName) {
    f = openText(configFileName);
    if (f) path = ByteString(configFileName);
  }
  // Without HOME there is no home folder: the current folder is not searched.
  if (!f && plat::getEnvironmentVariable("HOME")) {
    ByteString* home = homeDirectory();
    joinPath(home, "vornrc");
    f = openText(home->text());
    if (f) path = *home;
    delete home;
  }
  if (!f) {
    char exe[512];
    plat::DWORD n = plat::GetModuleFileNameA(nullptr, exe, sizeof exe);
    // A result of 0 means failure, and 512, the buffer size, means that the path was cut off. Both
    // are treated as an empty path.
    if (n < 1 || n > 511) n = 0;
    exe[n] = '\0';
    ByteString* dir = directoryOfPath(exe);
    joinPath(dir, "vornrc");
    f = openText(dir->text());
    if (f) path = *dir;
    delete dir;
  }
  // Having no configuration file is no error: the defaults set so far then apply.
  if (f) {
    readConfigFile(f, path.text(), 0);
    std::fclose(f);
  }
}

namespace {
// T must be the type stored in the table, since the void pointers say nothing about which
// destructor to run. The entries dangle afterwards, so this is for tables that are about to go
// away.
template <typename T>
void deleteTableValues(StringHash* table) {
  StringHashIterator* it;
  ByteString* key;
  void* value;
  table->beginIteration(&it);
  while (table->nextEntry(&it, &key, &value)) delete static_cast<T*>(value);
}

void deleteStringList(PtrList* list) {
  for (int i = 0; i < list->length(); ++i) delete list->getAs<ByteString>(i);
}
}  // namespace

// Frees the table values by hand, because the tables hold plain pointers. The built-in encoding
// maps are released instead of deleted, since callers of cachedUnicodeMap may still hold
// references. The CMap folders need two levels: the strings in a list, then the list. The locks go
// last.
EngineSettings::~EngineSettings() {
  deleteTableValues<ByteString>(&cidToUnicodes_);
  deleteTableValues<ByteString>(&unicodeToUnicodes_);
  {
    StringHashIterator* it;
    ByteString* key;
    void* value;
    residentUnicodeMaps_.beginIteration(&it);
    while (residentUnicodeMaps_.nextEntry(&it, &key, &value)) static_cast<OutputEncodingMap*>(value)->release();
    cMapDirs_.beginIteration(&it);
    while (cMapDirs_.nextEntry(&it, &key, &value)) {
      PtrList* dirs = static_cast<PtrList*>(value);
      deleteStringList(dirs);
      delete dirs;
    }
  }
  deleteTableValues<ByteString>(&unicodeMaps_);
  deleteStringList(&toUnicodeDirs_);
  deleteTableValues<DisplayFontParam>(&displayFonts_);
  deleteTableValues<DisplayFontParam>(&displayCIDFonts_);
  deleteTableValues<DisplayFontParam>(&displayNamedCIDFonts_);
  deleteTableValues<PSFontEntry>(&psFonts_);
  for (int i = 0; i < psNamedFonts16_.length(); ++i) delete psNamedFonts16_.getAs<PSFontEntry>(i);
  for (int i = 0; i < psFonts16_.length(); ++i) delete psFonts16_.getAs<PSFontEntry>(i);
  deleteStringList(&fontDirs_);
  delete textEncoding_;
  delete unicodeMapCache_;
  delete cidToUnicodeCache_;
  delete unicodeToUnicodeCache_;
  delete cMapCache_;
  delete winFontList_;
  plat::DeleteCriticalSection(&settingsLock_);
  plat::DeleteCriticalSection(&unicodeMapCacheLock_);
  plat::DeleteCriticalSection(&cMapCacheLock_);
}

// The table keeps the reference the map was created with, and the destructor gives it up with
// release().
void EngineSettings::addResidentMap(OutputEncodingMap* map) {
  residentUnicodeMaps_.insert(new ByteString(map->name()), map);
}

// ---------------------------------------------------------------------------------------
// The configuration file

void EngineSettings::readConfigFile(FILE* file, const char* fileName, int depth) {
  // Does not close the file; that is left to whoever opened it. fileName is used in messages, and
  // depth is passed on so that include lines can be limited.
  char buf[511];
  int lineNumber = 1;
  while (readTextLine(buf, sizeof buf, file)) {
    PtrList words;
    splitWords(buf, &words);
    parseConfigWords(&words, fileName, lineNumber, depth);
    // The words are gone after each line, so whatever parseConfigWords stores has to be a copy.
    deleteWords(&words);
    ++lineNumber;
  }
}

// Handles one line that does not come from an open file. It starts at depth 0, so an include line
// in it may nest as deeply as one in the main file; the name and number serve the error messages.
void EngineSettings::parseConfigLine(const char* line, const char* fileName, int lineNumber) {
  PtrList words;
  splitWords(line, &words);
  parseConfigWords(&words, fileName, lineNumber, 0);
  deleteWords(&words);
}

// Stores 1 for "yes" and 0 for "no"; other spellings such as "Yes" are reported and leave the
// field alone. The result tells whether the line was accepted, which errQuiet needs to know before
// it acts on the value.
bool EngineSettings::parseYesNo(const char* command, int32_t* field, PtrList* words, const char* fileName,
                                int lineNumber) {
  if (words->length() == 2) {
    const char* v = word(words, 1);
    if (std::strcmp(v, "yes") == 0 || std::strcmp(v, "no") == 0) {
      if (field) {
        CriticalSectionGuard g(&settingsLock_);
        *field = std::strcmp(v, "yes") == 0 ? 1 : 0;
      }
      return true;
    }
  }
  reportError(-1, "Bad '%s' config file command (%s:%d)", command, fileName, lineNumber);
  return false;
}

// The caller must hold settingsLock_ and have checked that there are three words, since neither is
// done here.
void EngineSettings::setFileEntry(StringHash* table, PtrList* words) {
  replaceEntry(table, word(words, 1), new ByteString(word(words, 2)));
}

// Runs under the caller's settingsLock_ but checks the word count itself. kind is cast directly,
// so the 0 and 1 passed by parseConfigWords must stay the values of the Type 1 and TrueType kinds.
void EngineSettings::setDisplayFont(StringHash* table, PtrList* words, int kind, const char* fileName,
                                    int lineNumber) {
  if (words->length() != 3) {
    reportError(-1, "Bad '%s' config file command (%s:%d)", "display*Font*", fileName, lineNumber);
    return;
  }
  replaceEntry(table, word(words, 1),
               new DisplayFontParam(new ByteString(word(words, 1)), static_cast<DisplayFontKind>(kind),
                                    new ByteString(word(words, 2))));
}

// Compares the first word with the known keywords in turn. The branches check the word count
// before they use further words, and they take settingsLock_ just around the change. A rejected
// line is reported with its file and line number, and reading goes on with the next line.
void EngineSettings::parseConfigWords(PtrList* words, const char* fileName, int lineNumber, int depth) {
  const int n = words->length();
  if (n == 0) return;
  const char* cmd = word(words, 0);
  // A comment is recognised by the first character of the first word, so a "#" further along a
  // line is an ordinary word.
  if (cmd[0] == '#') return;
  auto bad = [&](const char* name) { reportError(-1, "Bad '%s' config file command (%s:%d)", name, fileName, lineNumber); };
  auto is = [cmd](const char* k) { return std::strcmp(cmd, k) == 0; };

  // The yes/no settings; a null field is accepted and has no effect.
  struct YesNo {
    const char* keyword;
    // The name shown in messages; it differs from the keyword in the four psEmbed rows, which drop
    // the ending "Fonts".
    const char* name;
    int32_t* field;
  } const yesNo[] = {
      {"psCrop", "psCrop", nullptr},
      {"psExpandSmaller", "psExpandSmaller", &psExpandSmaller_},
      {"psShrinkLarger", "psShrinkLarger", &psShrinkLarger_},
      {"psCenter", "psCenter", &psCenter_},
      {"psDuplex", "psDuplex", &psDuplex_},
      {"psEmbedType1Fonts", "psEmbedType1", &psEmbedType1_},
      {"psEmbedTrueTypeFonts", "psEmbedTrueType", &psEmbedTrueType_},
      {"psEmbedCIDPostScriptFonts", "psEmbedCIDPostScript", &psEmbedCIDPostScript_},
      {"psEmbedCIDTrueTypeFonts", "psEmbedCIDTrueType", &psEmbedCIDTrueType_},
      {"psPreload", "psPreload", &psPreload_},
      {"psOPI", "psOPI", &psOPI_},
      {"psASCIIHex", "psASCIIHex", &psASCIIHex_},
      {"psUncompressPreloadedImages", "psUncompressPreloadedImages", &psUncompressPreloadedImages_},
      {"psPassPostScriptXObjects", "psPassPostScriptXObjects", &psPassPostScriptXObjects_},
      {"textPageBreaks", "textPageBreaks", &textPageBreaks_},
      {"textKeepTinyChars", "textKeepTinyChars", &textKeepTinyChars_},
      {"continuousView", "continuousView", nullptr},
      {"enableT1lib", "enableT1lib", nullptr},
      {"enableFreeType", "enableFreeType", &enableFreeType_},
      {"antialias", "antialias", &antialias_},
      {"vectorAntialias", "vectorAntialias", &vectorAntialias_},
      {"strokeAdjust", "strokeAdjust", &strokeAdjust_},
      {"drawAnnotations", "drawAnnotations", &drawAnnotations_},
      {"mapNumericCharNames", "mapNumericCharNames", &mapNumericCharNames_},
      {"mapUnknownCharNames", "mapUnknownCharNames", &mapUnknownCharNames_},
      {"printCommands", "printCommands", &printCommands_},
  };

  if (is("include")) {
    if (n != 2) return bad("include");
    // The name is opened as written, so a relative one counts from the current folder and not from
    // the folder of the including file.
    const char* included = word(words, 1);
    FILE* f = openText(included);
    if (!f) {
      reportError(-1, "Couldn't find included config file: '%s' (%s:%d)", included, fileName, lineNumber);
      return;
    }
    // A file that includes itself, directly or through others, stops at the depth limit.
    if (depth + 1 > limits::kMaxConfigIncludeDepth) {
      reportError(-1, "Config files nested too deeply: '%s' (%s:%d)", included, fileName, lineNumber);
    } else {
      // The first file has depth 0 and its includes have depth 1. With a limit of 3, files at
      // depths 1 to 3 would be read and one at depth 4 refused. The file is closed below in either
      // case.
      readConfigFile(f, included, depth + 1);
    }
    std::fclose(f);
  } else if (is("nameToUnicode")) {
    if (n != 2) return bad("nameToUnicode");
    // No lock here: readNameToUnicode takes it for single entries, so that reading the file does
    // not block other threads.
    readNameToUnicode(word(words, 1));
  } else if (is("cidToUnicode") || is("unicodeToUnicode") || is("unicodeMap")) {
    if (n != 3) return bad(cmd);
    CriticalSectionGuard g(&settingsLock_);
    setFileEntry(is("cidToUnicode") ? &cidToUnicodes_ : is("unicodeMap") ? &unicodeMaps_ : &unicodeToUnicodes_, words);
  } else if (is("cMapDir")) {
    if (n != 3) return bad("cMapDir");
    CriticalSectionGuard g(&settingsLock_);
    // Lines for the same collection add up: the first creates the folder list and later ones
    // append to it. openCMapFile searches the folders in that order.
    PtrList* dirs = static_cast<PtrList*>(cMapDirs_.valueForCString(word(words, 1)));
    if (!dirs) {
      dirs = new PtrList();
      cMapDirs_.insert(new ByteString(word(words, 1)), dirs);
    }
    dirs->push(new ByteString(word(words, 2)));
  } else if (is("toUnicodeDir") || is("fontDir")) {
    // Folders are appended, so the order of the lines is the order in which they are searched.
    if (n != 2) return bad(cmd);
    CriticalSectionGuard g(&settingsLock_);
    (is("fontDir") ? fontDirs_ : toUnicodeDirs_).push(new ByteString(word(words, 1)));
  } else if (is("displayFontT1") || is("displayFontTT")) {
    CriticalSectionGuard g(&settingsLock_);
    setDisplayFont(&displayFonts_, words, is("displayFontTT") ? 1 : 0, fileName, lineNumber);
  } else if (is("displayNamedCIDFontT1") || is("displayNamedCIDFontTT")) {
    CriticalSectionGuard g(&settingsLock_);
    setDisplayFont(&displayNamedCIDFonts_, words, is("displayNamedCIDFontTT") ? 1 : 0, fileName, lineNumber);
  } else if (is("displayCIDFontT1") || is("displayCIDFontTT")) {
    CriticalSectionGuard g(&settingsLock_);
    setDisplayFont(&displayCIDFonts_, words, is("displayCIDFontTT") ? 1 : 0, fileName, lineNumber);
  } else if (is("psFile") || is("initialZoom") || is("urlCommand") || is("movieCommand")) {
    // These keywords are checked for their word count and have no further effect.
    if (n != 2) return bad(cmd);
  } else if (is("psFont")) {
    if (n != 3) return bad("psFont");
    CriticalSectionGuard g(&settingsLock_);
    replaceEntry(&psFonts_, word(words, 1),
                 new PSFontEntry(new ByteString(word(words, 1)), 0, new ByteString(word(words, 2)), nullptr));
  } else if (is("psNamedFont16") || is("psFont16")) {
    if (n != 5) return bad(cmd);
    const char* mode = word(words, 2);
    // H becomes 0 and V becomes 1, the values findPSFont16 compares with; another word gives -1
    // and the line is refused. Unlike psFont, these entries are appended and not replaced, so of
    // two lines with the same name and mode the first one is found.
    int wMode = std::strcmp(mode, "H") == 0 ? 0 : std::strcmp(mode, "V") == 0 ? 1 : -1;
    if (wMode < 0) return bad(cmd);
    CriticalSectionGuard g(&settingsLock_);
    (is("psFont16") ? psFonts16_ : psNamedFonts16_)
        .push(new PSFontEntry(new ByteString(word(words, 1)), wMode, new ByteString(word(words, 3)),
                              new ByteString(word(words, 4))));
  } else if (is("psPaperSize")) {
    if (n == 2) {
      if (!selectPaperSize(word(words, 1))) bad("psPaperSize");
    } else if (n == 3) {
      CriticalSectionGuard g(&settingsLock_);
      paperWidth_ = readInt(word(words, 1));
      paperHeight_ = readInt(word(words, 2));
      // Setting the paper size also resets the imageable area to the full sheet, so a
      // psImageableArea line takes effect only when it comes after psPaperSize.
      imageableLLX_ = imageableLLY_ = 0;
      imageableURX_ = paperWidth_;
      imageableURY_ = paperHeight_;
    } else {
      bad("psPaperSize");
    }
  } else if (is("psImageableArea")) {
    if (n != 5) return bad("psImageableArea");
    CriticalSectionGuard g(&settingsLock_);
    imageableLLX_ = readInt(word(words, 1));
    imageableLLY_ = readInt(word(words, 2));
    imageableURX_ = readInt(word(words, 3));
    imageableURY_ = readInt(word(words, 4));
  } else if (is("psLevel")) {
    static const char* const kLevels[] = {"level1", "level1sep", "level2", "level2sep", "level3", "level3Sep"};
    if (n != 2) return bad("psLevel");
    for (int i = 0; i < 6; ++i) {
      if (std::strcmp(word(words, 1), kLevels[i]) == 0) {
        CriticalSectionGuard g(&settingsLock_);
        // The position in the list is the stored level, for example 2 for level2, so the order of
        // the names must not change.
        psLevel_ = i;
        return;
      }
    }
    bad("psLevel");
  } else if (is("textEncoding")) {
    if (n != 2) return bad("textEncoding");
    CriticalSectionGuard g(&settingsLock_);
    // Only the name is stored. Whether a map exists for it shows when it is looked up.
    delete textEncoding_;
    textEncoding_ = new ByteString(word(words, 1));
  } else if (is("textEOL")) {
    static const char* const kEols[] = {"unix", "dos", "mac"};
    if (n != 2) return bad("textEOL");
    for (int i = 0; i < 3; ++i) {
      if (std::strcmp(word(words, 1), kEols[i]) == 0) {
        CriticalSectionGuard g(&settingsLock_);
        // Stores the position in the list: 0 for unix, 1 for dos and 2 for mac.
        textEOL_ = i;
        return;
      }
    }
    bad("textEOL");
  } else if (is("screenType")) {
    static const char* const kTypes[] = {"dispersed", "clustered", "stochasticClustered"};
    if (n != 2) return bad("screenType");
    for (int i = 0; i < 3; ++i) {
      if (std::strcmp(word(words, 1), kTypes[i]) == 0) {
        CriticalSectionGuard g(&settingsLock_);
        // Stored from 1 upwards, so clustered at index 1 becomes 2. The value 0 cannot be set by a
        // configuration line.
        screenType_ = i + 1;
        return;
      }
    }
    bad("screenType");
  } else if (is("screenSize") || is("screenDotRadius")) {
    if (n != 2 || !isIntegerWord(word(words, 1))) return bad(cmd);
    CriticalSectionGuard g(&settingsLock_);
    (is("screenSize") ? screenSize_ : screenDotRadius_) = readInt(word(words, 1));
  } else if (is("screenGamma") || is("screenBlackThreshold") || is("screenWhiteThreshold")) {
    if (n != 2 || !isNumberWord(word(words, 1))) return bad(cmd);
    CriticalSectionGuard g(&settingsLock_);
    double v = readNumber(word(words, 1));
    if (is("screenGamma")) {
      screenGamma_ = v;
    } else if (is("screenBlackThreshold")) {
      screenBlackThreshold_ = v;
    } else {
      screenWhiteThreshold_ = v;
    }
  } else if (is("bind") || is("unbind")) {
    // bind needs a key, a context and at least one more word, hence four or more words; unbind
    // takes exactly a key and a context. The lines are only checked here, and no binding is
    // stored.
    if (is("bind") ? n < 4 : n != 3) return bad(cmd);
    if (!isKeyName(word(words, 1))) {
      reportError(-1, "Bad key/modifier in '%s' config file command (%s:%d)", cmd, fileName, lineNumber);
    } else if (!isContext(word(words, 2))) {
      reportError(-1, "Bad context in '%s' config file command (%s:%d)", cmd, fileName, lineNumber);
    }
  } else if (is("errQuiet")) {
    // Kept out of the yes/no table because the value must also reach the error reporter. The
    // switch happens after the line is parsed, so a message about this line itself still follows
    // the old setting.
    if (parseYesNo("errQuiet", &errQuiet_, words, fileName, lineNumber)) setErrorQuiet(errQuiet_ != 0);
  } else {
    // The yes/no keywords are tried last; a word that is not among them either is unknown.
    for (const YesNo& y : yesNo) {
      if (is(y.keyword)) {
        parseYesNo(y.name, y.field, words, fileName, lineNumber);
        return;
      }
    }
    reportError(-1, "Unknown config file command '%s' (%s:%d)", cmd, fileName, lineNumber);
    // Adds a hint for certain old keywords, after the general message.
    if (is("displayFontX") || is("displayNamedCIDFontX") || is("displayCIDFontX")) {
      reportError(-1, "-- Vorn no longer supports X fonts");
    } else if (is("t1libControl") || is("freetypeControl")) {
      reportError(-1, "-- The t1libControl and freetypeControl options have been replaced");
      reportError(-1, "   by the enableT1lib, enableFreeType, and antialias options");
    } else if (is("fontpath") || is("fontmap")) {
      reportError(-1, "-- the config file format has changed since Vorn 0.9x");
    }
  }
}

// Adds glyph names from a file whose lines hold a hexadecimal code and a name: "20AC Euro" maps
// Euro to 8364. A bad line is reported and skipped, and the lines after it are still read.
void EngineSettings::readNameToUnicode(const char* fileName) {
  FILE* f = openText(fileName);
  if (!f) {
    reportError(-1, "Couldn't open 'nameToUnicode' file '%s'", fileName);
    return;
  }
  char buf[256];
  int lineNumber = 1;
  while (readTextLine(buf, sizeof buf, f)) {
    char* tokens[2] = {nullptr, nullptr};
    splitTokens(buf, tokens, 2);
    char* tok1 = tokens[0];
    char* tok2 = tokens[1];
    uint32_t u = 0;
    bool hex = false;
    if (tok1) {
      const char* end = tok1 + std::strlen(tok1);
      auto r = std::from_chars(tok1, end, u, 16);
      // The number must fill the whole token. For 0x20AC, from_chars reads the 0 and stops at the
      // x, so the line counts as bad.
      hex = r.ec == std::errc() && r.ptr == end;
    }
    // A first token that is not a hexadecimal number is a bad line too.
    if (tok2 && hex) {
      CriticalSectionGuard g(&settingsLock_);
      // buf is overwritten by the next line, so the name goes in through insert and not through
      // insertLasting, which the constructor uses for names that stay in memory.
      glyphUnicodes_.insert(tok2, static_cast<int32_t>(u));
    } else {
      reportError(-1, "Bad line in 'nameToUnicode' file (%s:%d)", fileName, lineNumber);
    }
    ++lineNumber;
  }
  std::fclose(f);
}

// ---------------------------------------------------------------------------------------
// Set-up after construction

void EngineSettings::storeErrQuiet(bool quiet) {
  // The field and the error reporter are changed under one lock, so two threads calling this
  // cannot leave them with different values.
  CriticalSectionGuard g(&settingsLock_);
  errQuiet_ = quiet ? 1 : 0;
  setErrorQuiet(quiet);
}

// Returns 1 when the name is known and 0 otherwise, in which case nothing changes. The case
// matters, so "a4" is not found. Sizes are in points: letter, 8.5 by 11 inches, is 612 by 792.
// "match" stores -1 as width, height and upper corner of the imageable area, so code that reads
// these must expect -1.
int EngineSettings::selectPaperSize(const char* name) {
  static const struct {
    const char* name;
    int32_t width, height;
  } kSizes[] = {{"match", -1, -1}, {"letter", 612, 792}, {"legal", 612, 1008}, {"A4", 595, 842}, {"A3", 842, 1190}};
  CriticalSectionGuard g(&settingsLock_);
  for (const auto& s : kSizes) {
    if (std::strcmp(name, s.name) == 0) {
      paperWidth_ = s.width;
      paperHeight_ = s.height;
      imageableLLX_ = imageableLLY_ = 0;
      imageableURX_ = s.width;
      imageableURY_ = s.height;
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Look-ups

bool EngineSettings::flag(const int32_t& field) {
  // field comes in by reference so that it is read here, under the lock. Passed by value, it would
  // be read before the lock is taken.
  CriticalSectionGuard g(&settingsLock_);
  return field != 0;
}

int32_t EngineSettings::value(const int32_t& field) {
  CriticalSectionGuard g(&settingsLock_);
  return field;
}

double EngineSettings::real(const double& field) {
  CriticalSectionGuard g(&settingsLock_);
  return field;
}

int32_t EngineSettings::paperWidth() { return value(paperWidth_); }
int32_t EngineSettings::paperHeight() { return value(paperHeight_); }

// Copies the four numbers under one lock, so the caller gets a rectangle that was set as a whole.
void EngineSettings::psImageableArea(int32_t* llx, int32_t* lly, int32_t* urx, int32_t* ury) {
  CriticalSectionGuard g(&settingsLock_);
  *llx = imageableLLX_;
  *lly = imageableLLY_;
  *urx = imageableURX_;
  *ury = imageableURY_;
}

// Returns null both when no file is configured for the encoding and when the file does not open.
// This look-up takes settingsLock_, so it matters for the lock order described in
// cachedUnicodeMap.
FILE* EngineSettings::openUnicodeMapFile(const char* encodingName) {
  CriticalSectionGuard g(&settingsLock_);
  ByteString* file = static_cast<ByteString*>(unicodeMaps_.valueForCString(encodingName));
  return file ? openText(file->text()) : nullptr;
}

namespace {
// Returns the first file that opens, in folder order. A null list is accepted because a collection
// without a cMapDir line has none. The caller must hold the settings lock, since the list may
// grow.
FILE* openInFolders(PtrList* dirs, const char* name) {
  if (!dirs) return nullptr;
  for (int i = 0; i < dirs->length(); ++i) {
    // Works on a copy, as joinPath changes the string and the stored folder has to stay as it is.
    ByteString path(*dirs->getAs<ByteString>(i));
    joinPath(&path, name);
    if (FILE* f = openText(path.text())) return f;
  }
  return nullptr;
}
}  // namespace

// Keeps a name that is joined to a configured folder from pointing elsewhere: "../x" fails on the
// slash, "c:x" on the colon, and ".." as a whole, while Times-Roman passes. Bytes are compared as
// unsigned, so those above 127 are not taken for control characters.
bool EngineSettings::isPlainFileName(const char* name) {
  if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (*p < 0x20 || *p == 0x7F || *p == '/' || *p == '\\' || *p == ':') return false;
  }
  return true;
}

// Only the CMap name becomes part of a path and needs the check; collection is just a key into the
// table.
FILE* EngineSettings::openCMapFile(const char* collection, const char* cMapName) {
  if (!isPlainFileName(cMapName)) return nullptr;
  CriticalSectionGuard g(&settingsLock_);
  return openInFolders(static_cast<PtrList*>(cMapDirs_.valueForCString(collection)), cMapName);
}

FILE* EngineSettings::openToUnicodeFile(const char* name) {
  if (!isPlainFileName(name)) return nullptr;
  CriticalSectionGuard g(&settingsLock_);
  return openInFolders(&toUnicodeDirs_, name);
}

// Tries all extensions in one folder before it moves to the next: with folders A and B and
// extensions .pfa and .ttf, A/x.ttf comes before B/x.pfa. The extension list must end with null.
// The caller owns the returned path.
ByteString* EngineSettings::locateFontFile(const char* fontName, const char* const* extensions) {
  if (!isPlainFileName(fontName)) return nullptr;
  CriticalSectionGuard g(&settingsLock_);
  for (int i = 0; i < fontDirs_.length(); ++i) {
    for (const char* const* ext = extensions; *ext; ++ext) {
      ByteString* path = new ByteString(*fontDirs_.getAs<ByteString>(i));
      joinPath(path, fontName);
      path->appendCString(*ext);
      if (FILE* f = std::fopen(path->text(), "rb")) {
        std::fclose(f);
        return path;
      }
      delete path;
    }
  }
  return nullptr;
}

// A configured font wins over one found in the Windows font list. The entry stays owned by the
// settings, and a later displayFont line for the same name, or setupStandardFonts replacing the
// list, deletes it.
DisplayFontParam* EngineSettings::findDisplayFont(const char* pdfFontName) {
  CriticalSectionGuard g(&settingsLock_);
  DisplayFontParam* p = static_cast<DisplayFontParam*>(displayFonts_.valueForCString(pdfFontName));
  if (!p && winFontList_) p = winFontList_->findFont(pdfFontName);
  return p;
}

// An entry for the font's own name goes before the general one for its collection. fontName may be
// null, and then only the collection counts.
DisplayFontParam* EngineSettings::findDisplayCIDFont(const char* fontName, const char* collection) {
  CriticalSectionGuard g(&settingsLock_);
  DisplayFontParam* p = nullptr;
  if (fontName) p = static_cast<DisplayFontParam*>(displayNamedCIDFonts_.valueForCString(fontName));
  if (!p) p = static_cast<DisplayFontParam*>(displayCIDFonts_.valueForCString(collection));
  return p;
}

PSFontEntry* EngineSettings::findPSFont(const char* pdfFontName) {
  CriticalSectionGuard g(&settingsLock_);
  return static_cast<PSFontEntry*>(psFonts_.valueForCString(pdfFontName));
}

// Looks for the font name first and then for the collection, and the writing mode must match in
// both. A font that is configured by name for mode 1 only and asked for in mode 0 therefore falls
// through to the collection entries.
PSFontEntry* EngineSettings::findPSFont16(const char* fontName, const char* collection, int wMode) {
  CriticalSectionGuard g(&settingsLock_);
  if (fontName) {
    for (int i = 0; i < psNamedFonts16_.length(); ++i) {
      PSFontEntry* e = psNamedFonts16_.getAs<PSFontEntry>(i);
      if (e->pdfName->equals(fontName) && e->wMode == wMode) return e;
    }
  }
  for (int i = 0; i < psFonts16_.length(); ++i) {
    PSFontEntry* e = psFonts16_.getAs<PSFontEntry>(i);
    if (e->pdfName->equals(collection) && e->wMode == wMode) return e;
  }
  return nullptr;
}

ByteString* EngineSettings::cidToUnicodeFile(const char* collection) {
  CriticalSectionGuard g(&settingsLock_);
  return static_cast<ByteString*>(cidToUnicodes_.valueForCString(collection));
}

// The key only has to occur somewhere in the font name, so a key Arial also fits
// ABCDEF+Arial-Bold. When several keys fit, the order in which the table is walked decides.
ByteString* EngineSettings::unicodeToUnicodeFile(const char* fontName) {
  CriticalSectionGuard g(&settingsLock_);
  StringHashIterator* it;
  ByteString* key;
  void* value;
  unicodeToUnicodes_.beginIteration(&it);
  while (unicodeToUnicodes_.nextEntry(&it, &key, &value)) {
    if (std::strstr(fontName, key->text())) {
      // Leaving the walk early means the iterator has to be ended by hand; a walk that runs to its
      // end needs no such call.
      unicodeToUnicodes_.endIteration(&it);
      return static_cast<ByteString*>(value);
    }
  }
  return nullptr;
}

OutputEncodingMap* EngineSettings::cachedUnicodeMap(const char* encodingName) {
  OutputEncodingMap* map;
  {
    CriticalSectionGuard g(&settingsLock_);
    map = static_cast<OutputEncodingMap*>(residentUnicodeMaps_.valueForCString(encodingName));
  }
  if (map) {
    // Gives the caller a reference of its own, so that releasing it does not take away the one the
    // table holds.
    map->addRef();
    return map;
  }
  // The settings lock is released before the cache lock is taken: the cache takes the
  // settings lock inside when it opens a map file, so the other order could deadlock.
  CriticalSectionGuard g(&unicodeMapCacheLock_);
  return unicodeMapCache_->fetch(encodingName);
}

// ---------------------------------------------------------------------------------------
// Shared maps

CodeToUnicodeTable* EngineSettings::loadCIDToUnicode(const char* collection) {
  // The lock is held from the cache look-up to the insert, so two threads asking for the same
  // collection do not both load the file. A failed load is not remembered and is tried again on
  // the next call.
  CriticalSectionGuard g(&settingsLock_);
  if (CodeToUnicodeTable* t = cidToUnicodeCache_->find(collection)) return t;
  ByteString* file = static_cast<ByteString*>(cidToUnicodes_.valueForCString(collection));
  if (!file) return nullptr;
  CodeToUnicodeTable* t = CodeToUnicodeTable::loadCidToUnicodeFile(file->text(), collection);
  if (t) cidToUnicodeCache_->insert(t);
  return t;
}

CodeToUnicodeTable* EngineSettings::loadUnicodeToUnicode(const char* fontName) {
  CriticalSectionGuard g(&settingsLock_);
  // unicodeToUnicodeFile takes settingsLock_ again while it is held here, which works because a
  // critical section may be entered repeatedly by the thread that owns it.
  ByteString* file = unicodeToUnicodeFile(fontName);
  if (!file) return nullptr;
  // The cache is searched by file name and not by font name, so different fonts that fit the same
  // entry share one table.
  if (CodeToUnicodeTable* t = unicodeToUnicodeCache_->find(file->text())) return t;
  CodeToUnicodeTable* t = CodeToUnicodeTable::loadUnicodeToUnicodeFile(file->text());
  if (t) unicodeToUnicodeCache_->insert(t);
  return t;
}

// Takes just the cache's own lock and not settingsLock_, in keeping with the order used in
// cachedUnicodeMap.
CodeToCidMap* EngineSettings::loadCMap(const char* collection, const char* cMapName) {
  CriticalSectionGuard g(&cMapCacheLock_);
  return cMapCache_->fetch(collection, cMapName);
}

// ---------------------------------------------------------------------------------------
// Standard display fonts

namespace {

// One of the standard fonts with the file names to look for. type1File is searched for in the
// folder given by the caller, trueTypeFile in the system font folders.
struct StandardDisplayFont {
  const char* name;
  const char* type1File;
  const char* trueTypeFile;
};

// Symbol and ZapfDingbats have no TrueType file, so for them only the Type 1 folder is tried.
const StandardDisplayFont kStandardDisplayFonts[14] = {
    {"Courier", "n022003l.pfb", "cour.ttf"},
    {"Courier-Bold", "n022004l.pfb", "courbd.ttf"},
    {"Courier-BoldOblique", "n022024l.pfb", "courbi.ttf"},
    {"Courier-Oblique", "n022023l.pfb", "couri.ttf"},
    {"Helvetica", "n019003l.pfb", "arial.ttf"},
    {"Helvetica-Bold", "n019004l.pfb", "arialbd.ttf"},
    {"Helvetica-BoldOblique", "n019024l.pfb", "arialbi.ttf"},
    {"Helvetica-Oblique", "n019023l.pfb", "ariali.ttf"},
    {"Symbol", "s050000l.pfb", nullptr},
    {"Times-Bold", "n021004l.pfb", "timesbd.ttf"},
    {"Times-BoldItalic", "n021024l.pfb", "timesbi.ttf"},
    {"Times-Italic", "n021023l.pfb", "timesi.ttf"},
    {"Times-Roman", "n021003l.pfb", "times.ttf"},
    {"ZapfDingbats", "d050000l.pfb", nullptr},
};

// folder/name when that file opens, else null.
ByteString* existingFile(const char* folder, const char* name) {
  // Opening the file is the test, so one that exists but cannot be read counts as missing. On
  // success the path passes to the caller.
  ByteString* path = new ByteString(folder);
  joinPath(path, name);
  if (FILE* f = std::fopen(path->text(), "rb")) {
    std::fclose(f);
    return path;
  }
  delete path;
  return nullptr;
}

}  // namespace

// Gives the standard fonts a display file where none is known yet. The system font folder is tried
// first, then two usual Windows folders, and then type1Folder, which may be null. Call it after
// the configuration has been read, because names that already have an entry are left alone.
void EngineSettings::setupStandardFonts(const char* type1Folder) {
  char fontsFolder[plat::MAX_PATH] = "";
  if (plat::HMODULE shell = plat::LoadLibraryA("shell32.dll")) {
    auto getFolder = reinterpret_cast<plat::SHGetSpecialFolderPathAFunc>(
        plat::GetProcAddress(shell, "SHGetSpecialFolderPathA"));
    // A failed call may leave anything in the buffer, so it is emptied. An empty folder name later
    // means that the system folder is skipped and no font list is built.
    if (!getFolder || !getFolder(nullptr, fontsFolder, plat::CSIDL_FONTS, plat::FALSE)) fontsFolder[0] = '\0';
    plat::FreeLibrary(shell);
  }
  fontsFolder[sizeof fontsFolder - 1] = '\0';

  for (const StandardDisplayFont& row : kStandardDisplayFonts) {
    {
      CriticalSectionGuard g(&settingsLock_);
      // The lock covers only this check and is free again while files are probed below. continue
      // leaves the block, which releases it too.
      if (displayFonts_.valueForCString(row.name) || (winFontList_ && winFontList_->findFont(row.name))) continue;
    }
    ByteString* file = nullptr;
    DisplayFontKind kind = displayFontTrueType;
    if (row.trueTypeFile) {
      if (fontsFolder[0]) file = existingFile(fontsFolder, row.trueTypeFile);
      for (const char* folder : {"c:/windows/fonts", "c:/winnt/fonts"}) {
        // Once a file is found the remaining folders are not tried, so a hit in the system folder
        // wins and its path is not overwritten.
        if (!file) file = existingFile(folder, row.trueTypeFile);
      }
    }
    if (!file && type1Folder) {
      file = existingFile(type1Folder, row.type1File);
      // Set even if no Type 1 file was found, which does no harm because kind is not used without
      // a file.
      kind = displayFontType1;
    }
    if (!file) {
      reportError(-1, "No display font for '%s'", row.name);
      // A missing font is reported and the loop goes on, so one gap does not keep the other fonts
      // from being set.
      continue;
    }
    CriticalSectionGuard g(&settingsLock_);
    // The lock was free during the search, so an entry may have appeared meanwhile; replaceEntry
    // frees it instead of leaving two.
    replaceEntry(&displayFonts_, row.name, new DisplayFontParam(new ByteString(row.name), kind, file));
  }

  if (fontsFolder[0]) {
    // Built before the lock is taken, so other threads wait only for the exchange of the pointers.
    // It comes after the loop, so on a first call the names above are not skipped because of this
    // new list.
    WindowsFontList* list = new WindowsFontList(fontsFolder);
    CriticalSectionGuard g(&settingsLock_);
    delete winFontList_;
    winFontList_ = list;
  }
}
