/*
 * Checks where EngineSettings gets its values: built-in defaults, single configuration lines,
 * whole files with includes, and the search made when no usable file is named. Tests either
 * construct the settings from a null path and feed lines to parseConfigLine, or let
 * ConfiguredSettings write a text to disk for the constructor to read. ErrorCapture collects
 * reported messages, so its place matters: declared before the settings it also sees the problems
 * of reading the file, declared after them only those of later calls. HOME, the current folder,
 * the reporter flag and the global settings pointer belong to the whole process, so tests that
 * change them set them back.
 */
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <unistd.h>

#include "foundation/ErrorReport.h"
#include "reader/DisplayFontParam.h"
#include "reader/EngineSettings.h"
#include "reader/OutputEncodingMap.h"
#include "support/TestSupport.h"

using vorn_test::ErrorCapture;

namespace {

// Settings read from a configuration text written to a fresh folder.
struct ConfiguredSettings {
  explicit ConfiguredSettings(const std::string& text, const std::string& name = "settings") {
    dir = vorn_test::makeTempDir(name);
    path = dir + "/rc";
    vorn_test::writeFile(path, text);
    // The constructor reads the file, so the text has to be on disk before this line. The object
    // is owned here and deleted by the destructor.
    settings = new EngineSettings(path.c_str());
  }
  ~ConfiguredSettings() { delete settings; }
  EngineSettings* operator->() { return settings; }
  std::string dir, path;
  EngineSettings* settings;
};

// Runs with HOME set to a folder (or unset) and restores it afterwards.
struct HomeOverride {
  explicit HomeOverride(const char* home) {
    const char* old = std::getenv("HOME");
    // Remembers whether HOME existed at all, since an empty value and an unset variable must be
    // restored differently. The text is copied because the pointer from getenv need not survive
    // the setenv below.
    had = old != nullptr;
    if (had) saved = old;
    if (home) {
      setenv("HOME", home, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~HomeOverride() {
    if (had) {
      setenv("HOME", saved.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  bool had;
  std::string saved;
};

}  // namespace

TEST(EngineSettingsTest, Defaults) {
  // An empty home folder keeps a vornrc of the user running the tests from replacing the defaults
  // checked here.
  std::string empty = vorn_test::makeTempDir("settings-home");
  HomeOverride home(empty.c_str());
  EngineSettings s(nullptr);
  EXPECT_EQ(s.paperWidth(), 612);
  EXPECT_EQ(s.paperHeight(), 792);
  int32_t a, b, c, d;
  // Without a psImageableArea line the area is the whole page, so its top equals the paper height
  // of 792.
  s.psImageableArea(&a, &b, &c, &d);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(d, 792);
  EXPECT_STREQ(s.textEncoding().text(), "Latin1");
  EXPECT_FALSE(s.psExpandSmaller());
  EXPECT_TRUE(s.psShrinkLarger());
  EXPECT_TRUE(s.psCenter());
  EXPECT_EQ(s.psLevel(), 2);
  EXPECT_TRUE(s.psEmbedCIDTrueTypeFonts());
  EXPECT_FALSE(s.psASCIIHex());
  EXPECT_EQ(s.textEOL(), 1);
  EXPECT_TRUE(s.textPageBreaks());
  EXPECT_TRUE(s.enableFreeType());
  EXPECT_TRUE(s.vectorAntialias());
  EXPECT_EQ(s.screenType(), 0);
  // ConfigurationSearch relies on this -1 to tell that no file was read.
  EXPECT_EQ(s.screenSize(), -1);
  EXPECT_EQ(s.screenGamma(), 1.0);
  EXPECT_EQ(s.screenWhiteThreshold(), 1.0);
  EXPECT_TRUE(s.drawAnnotations());
  EXPECT_TRUE(s.mapNumericCharNames());
  EXPECT_FALSE(s.mapUnknownCharNames());
  EXPECT_FALSE(s.printCommands());
  EXPECT_FALSE(s.errQuiet());
  EXPECT_EQ(s.codeForGlyphName("space"), 32);
  EXPECT_EQ(s.codeForGlyphName("A"), 65);
  EXPECT_EQ(s.unicodeForGlyphName("A"), 0x41);
  // Unknown glyph names give 0 in both lookups, not an error.
  EXPECT_EQ(s.codeForGlyphName("nosuch"), 0);
  EXPECT_EQ(s.unicodeForGlyphName("nosuch"), 0);
  EXPECT_EQ(s.findDisplayFont("Helvetica"), nullptr);
}

TEST(EngineSettingsTest, Commands) {
  // The table pairs values on both sides of a limit: f35 and mousePress7 pass, f36 and mousePress8
  // do not. A '#' starts a comment only at the head of a line; after "fontDir /a" it counts as
  // further arguments and the command is refused. Some messages shorten the command, as
  // psEmbedType1Fonts is reported as 'psEmbedType1'.
  struct Case {
    const char* line;
    const char* message;  // null: accepted silently
  } cases[] = {
      {"psPaperSize A4", nullptr},
      {"psPaperSize B5", "Bad 'psPaperSize' config file command (rc:1)"},
      {"screenSize 12x", "Bad 'screenSize' config file command (rc:1)"},
      {"screenSize", "Bad 'screenSize' config file command (rc:1)"},
      {"screenGamma -1.5", nullptr},
      {"screenDotRadius -", nullptr},
      {"antialias Yes", "Bad 'antialias' config file command (rc:1)"},
      {"psEmbedType1Fonts maybe", "Bad 'psEmbedType1' config file command (rc:1)"},
      {"psEmbedCIDTrueTypeFonts", "Bad 'psEmbedCIDTrueType' config file command (rc:1)"},
      {"displayFontT1 Foo", "Bad 'display*Font*' config file command (rc:1)"},
      {"#displayFontT1 Foo", nullptr},
      {"# anything", nullptr},
      {"   ", nullptr},
      {"fontDir /a # b", "Bad 'fontDir' config file command (rc:1)"},
      {"psLevel level4", "Bad 'psLevel' config file command (rc:1)"},
      {"psFont16 Adobe-Japan1 X Ryumin EUC", "Bad 'psFont16' config file command (rc:1)"},
      {"textEOL amiga", "Bad 'textEOL' config file command (rc:1)"},
      {"screenType dots", "Bad 'screenType' config file command (rc:1)"},
      {"psCrop no", nullptr},
      {"psFile out.ps", nullptr},
      {"bind ctrl-shift-f35 fullScreen,window quit", nullptr},
      {"bind alt-x any quit", nullptr},
      {"bind ctrl-f36 any quit", "Bad key/modifier in 'bind' config file command (rc:1)"},
      {"bind x fullScreen,nowhere quit", "Bad context in 'bind' config file command (rc:1)"},
      {"unbind mousePress7 outline", nullptr},
      {"unbind mousePress8 outline", "Bad key/modifier in 'unbind' config file command (rc:1)"},
      {"unbind q", "Bad 'unbind' config file command (rc:1)"},
      {"bogus 1", "Unknown config file command 'bogus' (rc:1)"},
      {"displayFontX a b", "-- Vorn no longer supports X fonts"},
      {"t1libControl x", "   by the enableT1lib, enableFreeType, and antialias options"},
      {"fontmap x", "-- the config file format has changed since Vorn 0.9x"},
      {"include /nonexistent/file", "Couldn't find included config file: '/nonexistent/file' (rc:1)"},
      {"nameToUnicode /nonexistent/n2u", "Couldn't open 'nameToUnicode' file '/nonexistent/n2u'"},
  };
  for (const Case& c : cases) {
    // New settings for each line keep one case from affecting the next, and the capture starts
    // after construction so that only this line's messages are judged.
    EngineSettings s(nullptr);
    ErrorCapture errors;
    // The file name and line number are passed in by the caller and only label messages, which is
    // why each expected text ends in "(rc:1)".
    s.parseConfigLine(c.line, "rc", 1);
    if (c.message) {
      EXPECT_TRUE(errors.contains(c.message)) << c.line << "\n" << errors.joined();
    } else {
      EXPECT_TRUE(errors.errors().empty()) << c.line << "\n" << errors.joined();
    }
  }
}

TEST(EngineSettingsTest, ValuesFromAFile) {
  ErrorCapture errors;
  // Several commands appear twice on purpose, to show which one counts. The order of the lines is
  // therefore part of the test, above all the psPaperSize at the end.
  ConfiguredSettings s(
      "psPaperSize A4\n"
      "psImageableArea 10 10 500 700\n"
      "screenGamma -1.5\n"
      "screenSize 12\n"
      "screenType stochasticClustered\n"
      "psLevel level3Sep\n"
      "textEOL mac\n"
      "textEncoding UTF-8\n"
      "antialias no\n"
      "psFont Helvetica First\n"
      "psFont Helvetica Second\n"
      "psFont16 Adobe-Japan1 H FirstJ EUC-H\n"
      "psFont16 Adobe-Japan1 H SecondJ EUC-H\n"
      "psNamedFont16 MyFont V NamedV UTF8\n"
      "fontDir \"/folder with blank\"\n"
      "fontDir 'unterminated folder\n"
      "displayFontTT Arial /fonts/arial.ttf\n"
      "displayFontT1 Arial /fonts/arial.pfb\n"
      "displayCIDFontTT Adobe-GB1 /fonts/gb.ttf\n"
      "displayNamedCIDFontT1 Ming /fonts/ming.pfb\n"
      "cidToUnicode Adobe-GB1 /maps/gb\n"
      "unicodeToUnicode Ming /maps/ming\n"
      "psPaperSize 100 200\n");
  // This also covers the unterminated quote in the second fontDir line, which is accepted without
  // a message.
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();
  EXPECT_EQ(s->paperWidth(), 100);
  EXPECT_EQ(s->paperHeight(), 200);
  int32_t a, b, c, d;
  s->psImageableArea(&a, &b, &c, &d);
  EXPECT_EQ(c, 100);  // the last psPaperSize resets the area
  EXPECT_EQ(s->screenGamma(), -1.5);
  EXPECT_EQ(s->screenSize(), 12);
  EXPECT_EQ(s->screenType(), 3);
  EXPECT_EQ(s->psLevel(), 5);
  EXPECT_EQ(s->textEOL(), 2);
  EXPECT_STREQ(s->textEncoding().text(), "UTF-8");
  EXPECT_FALSE(s->antialias());
  // Repeated psFont lines for one name: the last wins. Repeated psFont16 lines go the other way,
  // and the first one, FirstJ, is found.
  EXPECT_STREQ(s->findPSFont("Helvetica")->psName->text(), "Second");
  EXPECT_STREQ(s->findPSFont16(nullptr, "Adobe-Japan1", 0)->psName->text(), "FirstJ");
  // The last argument is the writing mode, 0 for H and 1 for V. The collection has only H entries,
  // so asking for 1 finds nothing.
  EXPECT_EQ(s->findPSFont16(nullptr, "Adobe-Japan1", 1), nullptr);
  EXPECT_STREQ(s->findPSFont16("MyFont", "Adobe-Japan1", 1)->psName->text(), "NamedV");
  // A named entry is preferred only if its writing mode fits: NamedV is V, so a request for 0
  // falls back to the collection's font.
  EXPECT_STREQ(s->findPSFont16("MyFont", "Adobe-Japan1", 0)->psName->text(), "FirstJ");
  DisplayFontParam* arial = s->findDisplayFont("Arial");
  ASSERT_NE(arial, nullptr);
  EXPECT_EQ(arial->kind, displayFontType1);  // the later line replaces the earlier
  EXPECT_STREQ(arial->file->text(), "/fonts/arial.pfb");
  EXPECT_STREQ(s->findDisplayCIDFont("Ming", "Adobe-GB1")->file->text(), "/fonts/ming.pfb");
  EXPECT_STREQ(s->findDisplayCIDFont("Other", "Adobe-GB1")->file->text(), "/fonts/gb.ttf");
  EXPECT_STREQ(s->cidToUnicodeFile("Adobe-GB1")->text(), "/maps/gb");
  // The configured name "Ming" is looked for inside the font name, so it matches although "AB+"
  // stands before it and "Light" after it.
  EXPECT_STREQ(s->unicodeToUnicodeFile("AB+MingLight")->text(), "/maps/ming");
  EXPECT_EQ(s->unicodeToUnicodeFile("Song"), nullptr);
  OutputEncodingMap* m = s->textEncodingMap();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->isUnicodeOutput());
  // The lookup hands the caller a reference, which has to be given back.
  m->release();
}

TEST(EngineSettingsTest, PaperSizes) {
  EngineSettings s(nullptr);
  EXPECT_EQ(s.selectPaperSize("match"), 1);
  // "match" is stored as -1 instead of a real size.
  EXPECT_EQ(s.paperWidth(), -1);
  EXPECT_EQ(s.selectPaperSize("A3"), 1);
  EXPECT_EQ(s.paperHeight(), 1190);
  EXPECT_EQ(s.selectPaperSize("a4"), 0);  // names are case-sensitive
  // A refused name leaves the earlier size in place, here the 1190 of A3.
  EXPECT_EQ(s.paperHeight(), 1190);
  s.parseConfigLine("psPaperSize legal", "rc", 1);
  // The area must come after the paper size, because setting a size resets it.
  s.parseConfigLine("psImageableArea 10 10 500 700", "rc", 2);
  int32_t a, b, c, d;
  s.psImageableArea(&a, &b, &c, &d);
  EXPECT_EQ(s.paperHeight(), 1008);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(d, 700);
}

TEST(EngineSettingsTest, FilesAndFolders) {
  std::string dir = vorn_test::makeTempDir("settings-files");
  vorn_test::writeFile(dir + "/Font.pfb", "x");
  vorn_test::writeFile(dir + "/Other.ttf", "x");
  vorn_test::writeFile(dir + "/UniGB-UCS2-H", "cmap");
  vorn_test::writeFile(dir + "/n2u",
                       "0041 A\n"
                       "20ac myEuro\n"
                       "lonely\n"
                       "zz notHex\n");
  ErrorCapture errors;
  // Each kind of folder that allows several is given a nonexistent one first, so a lookup passes
  // only if it goes on to the next folder.
  ConfiguredSettings s("fontDir /nonexistent\nfontDir " + dir + "\ncMapDir Adobe-GB1 /nonexistent\ncMapDir Adobe-GB1 " +
                       dir + "\ntoUnicodeDir " + dir + "\nnameToUnicode " + dir + "/n2u\n");
  // Extensions are tried with each name until the null that ends the list; the empty one stands
  // for the bare name. Here Font.pfa does not exist and Font.pfb is found.
  const char* type1[] = {".pfa", ".pfb", ".ps", "", nullptr};
  ByteString* found = s->locateFontFile("Font", type1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found->text()), dir + "/Font.pfb");
  // The caller owns the returned path.
  delete found;
  const char* tt[] = {".ttf", nullptr};
  EXPECT_EQ(s->locateFontFile("Font", tt), nullptr);
  FILE* f = s->openCMapFile("Adobe-GB1", "UniGB-UCS2-H");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // CMap folders belong to one collection, so the same file name is not found under another. The
  // toUnicodeDir search below takes no collection.
  EXPECT_EQ(s->openCMapFile("Adobe-Japan1", "UniGB-UCS2-H"), nullptr);
  f = s->openToUnicodeFile("UniGB-UCS2-H");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(s->unicodeForGlyphName("myEuro"), 0x20AC);
  EXPECT_EQ(s->unicodeForGlyphName("notHex"), 0);
  EXPECT_TRUE(errors.contains("Bad line in 'nameToUnicode' file (" + dir + "/n2u:3)")) << errors.joined();
  EXPECT_TRUE(errors.contains("Bad line in 'nameToUnicode' file (" + dir + "/n2u:4)")) << errors.joined();
}

TEST(EngineSettingsTest, IncludesNestAndStopAtTheDepthLimit) {
  std::string dir = vorn_test::makeTempDir("settings-include");
  vorn_test::writeFile(dir + "/inner", "\n\nscreenSize 7\nbogus\n");
  vorn_test::writeFile(dir + "/self", "include " + dir + "/self\n");
  {
    ErrorCapture errors;
    ConfiguredSettings s("include " + dir + "/inner\n", "settings-include-a");
    EXPECT_EQ(s->screenSize(), 7);
    EXPECT_TRUE(errors.contains("Unknown config file command 'bogus' (" + dir + "/inner:4)")) << errors.joined();
  }
  ErrorCapture errors;
  // The file includes itself, so this constructor returns only because the nesting depth is
  // limited.
  ConfiguredSettings s("include " + dir + "/self\n", "settings-include-b");
  EXPECT_TRUE(errors.contains("Config files nested too deeply")) << errors.joined();
}

TEST(EngineSettingsTest, LongLinesAreCut) {
  // "fontDir /" takes 9 characters, so 510 - 9 = 501 of the 600 letters fit in the first piece.
  // The other 99 become the command name of the second.
  std::string longLine = "fontDir /" + std::string(600, 'a') + "\n";
  ErrorCapture errors;
  ConfiguredSettings s(longLine);
  // The first 510 characters are one line, the rest the next (an unknown command).
  EXPECT_TRUE(errors.contains("Unknown config file command '" + std::string(600 - 501, 'a') + "' (")) << errors.joined();
}

TEST(EngineSettingsTest, ConfigurationSearch) {
  std::string home = vorn_test::makeTempDir("settings-search");
  vorn_test::writeFile(home + "/vornrc", "screenSize 21\n");
  {
    HomeOverride h(home.c_str());
    EngineSettings named((home + "/does-not-exist").c_str());
    EXPECT_EQ(named.screenSize(), 21);  // falls back to HOME/vornrc
  }
  {
    // Without HOME the current folder is not searched.
    HomeOverride h(nullptr);
    std::string cwd = vorn_test::makeTempDir("settings-cwd");
    vorn_test::writeFile(cwd + "/vornrc", "screenSize 33\n");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EngineSettings s(nullptr);
    // A 33 here would mean that the vornrc in the current folder had been read.
    EXPECT_EQ(s.screenSize(), -1);
    ASSERT_EQ(chdir(old), 0);
  }
}

TEST(EngineSettingsTest, ErrQuietSetsTheReporterFlag) {
  EngineSettings s(nullptr);
  s.parseConfigLine("errQuiet no", "rc", 1);
  s.storeErrQuiet(true);
  EXPECT_TRUE(s.errQuiet());
  EXPECT_TRUE(errorQuiet());
  // The flag is read through a free function, not through s, so it is cleared here to keep it from
  // carrying over into later tests.
  s.storeErrQuiet(false);
  EXPECT_FALSE(errorQuiet());
}

TEST(EngineSettingsTest, UnicodeMapLookupTakesTheLocksInOneOrder) {
  std::string dir = vorn_test::makeTempDir("settings-locks");
  vorn_test::writeFile(dir + "/m", "0020 007e 20\n");
  ConfiguredSettings s("unicodeMap Mine " + dir + "/m\n", "settings-locks-rc");
  EngineSettings* prev = globalEngineSettings;
  // The test's settings serve as the global ones until the end of the test, where the previous
  // pointer is put back.
  globalEngineSettings = s.settings;
  // One thread holds the cache lock and then opens a map file (which takes the settings
  // lock); another looks up a map that is not resident. Neither may wait on the other.
  plat::EnterCriticalSection(s->unicodeMapCacheLock());
  auto lookup = std::async(std::launch::async, [&] {
    OutputEncodingMap* m = s->cachedUnicodeMap("Mine");
    if (m) m->release();
    return m != nullptr;
  });
  // Gives the lookup time to reach the cache lock held by this thread. If it held the settings
  // lock while waiting there, the opener started next could not finish, and this thread would not
  // release the cache lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto opener = std::async(std::launch::async, [&] {
    FILE* f = s->openUnicodeMapFile("Mine");
    if (f) std::fclose(f);
    return f != nullptr;
  });
  // The wait is bounded so that a deadlock becomes a reported failure instead of a hanging run.
  bool opened = opener.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!opened) {
    ADD_FAILURE() << "deadlock between the settings lock and the cache lock";
    // Returning normally would hang: the destructor of a future from std::async waits for its
    // thread, and both threads are stuck. The process therefore ends at once, without running
    // destructors.
    std::_Exit(1);
  }
  EXPECT_TRUE(opener.get());
  // The cache lock must be released before lookup.get(), since the lookup may be waiting for it.
  plat::LeaveCriticalSection(s->unicodeMapCacheLock());
  EXPECT_TRUE(lookup.get());
  globalEngineSettings = prev;
}
