// The installed Windows fonts (through the platform's fonts folder, its index or a FreeType
// scan of it), the matching of PDF font names against them, and the display fonts of the
// 14 standard fonts.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "reader/DisplayFontParam.h"
#include "reader/EngineSettings.h"
#include "reader/WindowsFontList.h"
#include "support/TestSupport.h"

using vorn_test::ErrorCapture;

namespace {

// Points the platform's fonts folder at a folder of the test for its length.
class FontsFolder {
 public:
  // Sets the variable for the whole process, so two of these objects must be destroyed in the
  // reverse order of their creation.
  explicit FontsFolder(const std::string& dir) {
    const char* old = std::getenv("VORN_FONTS_DIR");
    hadOld_ = old != nullptr;
    // The text is copied because the pointer from getenv may no longer be valid after setenv.
    if (old) old_ = old;
    setenv("VORN_FONTS_DIR", dir.c_str(), 1);
  }
  ~FontsFolder() {
    if (hadOld_) {
      setenv("VORN_FONTS_DIR", old_.c_str(), 1);
    } else {
      unsetenv("VORN_FONTS_DIR");
    }
  }

 private:
  // Keeps a variable that was not set apart from one that was set to an empty text, so that the
  // destructor can restore either state.
  bool hadOld_;
  std::string old_;
};

// Fields are separated by tabs, and the first line is a heading. A relative file name is taken
// from the folder of the index, an absolute one stays as it is.
const char* kIndex =
    "# face\tweight\titalic\tfile\n"
    "Arial\t400\t0\tarial.ttf\n"
    "Arial\t700\t0\tarialbd.ttf\n"
    "Arial\t700\t1\tarialbi.ttf\n"
    "Arial\t400\t1\tariali.ttf\n"
    "Arial Black\t900\t0\tariblk.ttf\n"
    "Times New Roman\t400\t0\ttimes.ttf\n"
    "Times New Roman\t700\t1\ttimesbi.ttf\n"
    "Verdana\t400\t0\t/abs/verdana.ttf\n"
    "Verdana\t400\t0\tverdana2.ttf\n"
    "Gothic\t400\t0\tgothic.otf\n";

// Gives a missing font a text of its own, so that hits and misses can stand in one table of cases.
std::string fileOf(WinFontInfo* f) { return f ? f->file->text() : "(none)"; }

}  // namespace

TEST(WindowsFontsTest, ListFromTheIndexAndMatching) {
  std::string dir = vorn_test::makeTempDir("winfonts");
  vorn_test::writeFile(dir + "/fonts.index", kIndex);
  FontsFolder folder(dir);
  WindowsFontList list(dir.c_str());
  // Duplicates of a face, weight and slant are kept once; OpenType CFF faces are not listed
  // as TrueType.
  EXPECT_EQ(list.count(), 8);

  struct Case {
    const char* pdfName;
    std::string file;
  } cases[] = {
      {"Arial", dir + "/arial.ttf"},
      {"ArialMT", dir + "/arial.ttf"},
      {"Arial,BoldItalic", dir + "/arialbi.ttf"},
      {"Arial-BoldMT", dir + "/arialbd.ttf"},
      {"Arial-Black", dir + "/ariblk.ttf"},
      {"TimesNewRomanPS-BoldItalicMT", dir + "/timesbi.ttf"},
      // No bold upright face: the italic flag decides (upright regular), not the bold one.
      {"TimesNewRoman,Bold", dir + "/times.ttf"},
      {"Verdana,Bold", "/abs/verdana.ttf"},
      {"Gothic", "(none)"},
      {"ArialNarrow-Bold", "(none)"},
      {"Bold", "(none)"},
  };
  // The style words and the PS and MT endings are set apart from the family, and the rest must
  // equal a whole face name: "ArialNarrow-Bold" does not fall back to Arial, and "Bold" alone
  // leaves no family. Of the two equal Verdana rows the first one counts.
  for (const Case& c : cases) EXPECT_EQ(fileOf(list.findFont(c.pdfName)), c.file) << c.pdfName;
  WinFontInfo* bi = list.findFont("Arial,BoldItalic");
  ASSERT_NE(bi, nullptr);
  EXPECT_TRUE(bi->bold && bi->italic);
  EXPECT_EQ(bi->kind, displayFontTrueType);
  // Face names are kept without their spaces, which is how PDF font names write them.
  EXPECT_STREQ(list.findFont("Arial-Black")->name->text(), "ArialBlack");
}

TEST(WindowsFontsTest, ListFromAFreeTypeScan) {
  std::string dir = vorn_test::makeTempDir("winfonts-scan");
  const std::string lib = "/usr/share/fonts/truetype/liberation2/";
  if (!std::ifstream(lib + "LiberationSans-Regular.ttf")) GTEST_SKIP() << "Liberation fonts missing";
  for (const char* f : {"LiberationSans-Regular.ttf", "LiberationSans-BoldItalic.ttf", "LiberationMono-Bold.ttf"}) {
    // The links put just these three fonts into a folder that has no fonts.index, so the list has
    // to come from opening the files.
    ASSERT_EQ(symlink((lib + f).c_str(), (dir + "/" + f).c_str()), 0);
  }
  vorn_test::writeFile(dir + "/notafont.ttf", "garbage");
  FontsFolder folder(dir);
  WindowsFontList list(dir.c_str());
  // The file that is no font is passed over and does not end the scan.
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(fileOf(list.findFont("LiberationSans-BoldItalic")), dir + "/LiberationSans-BoldItalic.ttf");
  EXPECT_EQ(fileOf(list.findFont("LiberationSans")), dir + "/LiberationSans-Regular.ttf");
  // The only face of this family is bold, and it is returned although the name asks for no style.
  EXPECT_EQ(fileOf(list.findFont("LiberationMono")), dir + "/LiberationMono-Bold.ttf");
}

TEST(WindowsFontsTest, StandardDisplayFonts) {
  std::string dir = vorn_test::makeTempDir("winfonts-std");
  std::string t1 = vorn_test::makeTempDir("t1fonts");
  vorn_test::writeFile(dir + "/fonts.index", kIndex);
  // The content does not matter in this test, only that the files exist. There is no bold Times
  // file among them, so Times-Bold must come from the Type 1 folder. timesbi.ttf is left out too,
  // yet the last lookup still names it, as the list goes by the index.
  for (const char* f : {"arial.ttf", "arialbi.ttf", "times.ttf", "cour.ttf"}) vorn_test::writeFile(dir + "/" + f, "x");
  for (const char* f : {"s050000l.pfb", "n021004l.pfb"}) vorn_test::writeFile(t1 + "/" + f, "x");
  // This entry has to win over arial.ttf, which is present in the fonts folder.
  vorn_test::writeFile(dir + "/rc", "displayFontTT Helvetica /configured/helvetica.ttf\n");
  // Must come before setupStandardFonts, which is given only the Type 1 folder and learns of this
  // one through the variable.
  FontsFolder folder(dir);
  EngineSettings s((dir + "/rc").c_str());
  // Created before the set-up, so that it catches messages from there as well as from the lookups.
  ErrorCapture errors;
  s.setupStandardFonts(t1.c_str());

  struct Case {
    const char* name;
    std::string file;
    int kind;
  } cases[] = {
      {"Helvetica", "/configured/helvetica.ttf", displayFontTrueType},
      {"Helvetica-BoldOblique", dir + "/arialbi.ttf", displayFontTrueType},
      {"Times-Roman", dir + "/times.ttf", displayFontTrueType},
      {"Times-Bold", t1 + "/n021004l.pfb", displayFontType1},
      {"Symbol", t1 + "/s050000l.pfb", displayFontType1},
      {"Courier", dir + "/cour.ttf", displayFontTrueType},
  };
  // The cases show the order of preference: the configured file, then the Windows fonts folder,
  // then the Type 1 folder.
  for (const Case& c : cases) {
    DisplayFontParam* p = s.findDisplayFont(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(std::string(p->file->text()), c.file) << c.name;
    EXPECT_EQ(p->kind, c.kind) << c.name;
  }
  EXPECT_EQ(s.findDisplayFont("ZapfDingbats"), nullptr);
  EXPECT_TRUE(errors.contains("No display font for 'ZapfDingbats'"));
  EXPECT_FALSE(errors.contains("No display font for 'Symbol'"));
  // Other names fall back to the installed fonts.
  ASSERT_NE(s.windowsFontList(), nullptr);
  DisplayFontParam* tnr = s.findDisplayFont("TimesNewRomanPS-BoldItalicMT");
  ASSERT_NE(tnr, nullptr);
  EXPECT_EQ(std::string(tnr->file->text()), dir + "/timesbi.ttf");
}

TEST(WindowsFontsTest, WithoutAFontsFolder) {
  FontsFolder folder(vorn_test::makeTempDir("winfonts-none") + "/missing");
  EngineSettings s(nullptr);
  ErrorCapture errors;
  s.setupStandardFonts(nullptr);
  // A folder that does not exist gives no list at all, not an empty one, so users of the list have
  // to test for null.
  EXPECT_EQ(s.windowsFontList(), nullptr);
  EXPECT_EQ(s.findDisplayFont("Helvetica"), nullptr);
  EXPECT_TRUE(errors.contains("No display font for 'Helvetica'"));
  EXPECT_EQ(s.findDisplayFont("Arial"), nullptr);
}

TEST(WindowsFontsTest, FontNamesThatLeaveTheFolderAreNotFound) {
  std::string dir = vorn_test::makeTempDir("fontdir");
  vorn_test::writeFile(dir + "/Good.pfb", "x");
  // The first folder is never created, so the search must go on to the second.
  vorn_test::writeFile(dir + "/rc", "fontDir " + dir + "/sub\nfontDir " + dir + "\n");
  EngineSettings s((dir + "/rc").c_str());
  // Lists of extensions end with a null pointer.
  const char* const empty[] = {"", nullptr};
  const char* const pfb[] = {".pfb", nullptr};
  ByteString* good = s.locateFontFile("Good", pfb);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(std::string(good->text()), dir + "/Good.pfb");
  // The returned string belongs to the caller.
  delete good;
  // With the empty extension the name is opened as given: a name with separators or dots
  // would reach any file.
  for (const char* name : {"../fontdir/Good.pfb", "sub/../Good.pfb", "..", ".", "x\\y", "c:Good.pfb", "\x7fGood"}) {
    // Slashes, backslashes, colons and the control byte 0x7F are refused anywhere in the name, as
    // are names made of dots alone.
    EXPECT_EQ(s.locateFontFile(name, empty), nullptr) << name;
  }
}
