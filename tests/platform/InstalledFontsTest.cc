// The installed fonts: the fonts folder setting, its index or a FreeType scan of its files,
// the re-reading of the list when the folder changes, and the configuration file beside it.
#include "platform/InstalledFonts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tests/platform/PlatformTestUtil.h"

using platform_test::ScopedEnv;

namespace {

// "face|weight|italic|trueType|sfnt|file" for each font, so that a mismatch shows whole rows.
std::vector<std::string> rows(const std::vector<plat::InstalledFont>& fonts) {
  std::vector<std::string> out;
  for (const plat::InstalledFont& f : fonts) {
    out.push_back(f.face + "|" + std::to_string(f.weight) + "|" + (f.italic ? "1" : "0") + "|" +
                  (f.trueType ? "1" : "0") + "|" + (f.sfnt ? "1" : "0") + "|" + f.file);
  }
  return out;
}

std::vector<std::string> faces() {
  std::vector<std::string> out;
  for (const plat::InstalledFont& f : *plat::installedFonts()) out.push_back(f.face);
  return out;
}

// Gives a file a modification time of its own, so that a rewrite is seen even on file systems
// with coarse time stamps.
void setModificationTime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(InstalledFonts, IndexLines) {
  std::string dir = vorn_test::makeTempDir("index");
  vorn_test::writeFile(dir + "/fonts.index",
                       "# face\tweight\titalic\tfile\n"
                       "\n"
                       "Arial\t400\t0\tarial.ttf\r\n"
                       "Arial\t700\t1\tARIALBI.TTF\n"
                       "Collection\t400\t0\t/abs/fonts.ttc\n"
                       "Gothic\t300\t1\tgothic.otf\n"
                       "Symbol\t400\t0\tsymbol.pfb\n"
                       "\t400\t0\tnoface.ttf\n"
                       "Short\t400\t0\n"
                       "Long\t400\t0\tlong.ttf\textra\n"
                       "NoFile\t400\t0\t\n");
  ScopedEnv fonts("VORN_FONTS_DIR", dir);
  // The type comes from the extension, in any case; lines without four fields, a face and a
  // file are skipped; a line may end with CR LF.
  EXPECT_EQ(rows(*plat::installedFonts()), (std::vector<std::string>{
                                               "Arial|400|0|1|1|arial.ttf",
                                               "Arial|700|1|1|1|ARIALBI.TTF",
                                               "Collection|400|0|1|1|/abs/fonts.ttc",
                                               "Gothic|300|1|0|1|gothic.otf",
                                               "Symbol|400|0|0|0|symbol.pfb",
                                           }));
}

TEST(InstalledFonts, ScanWithoutIndex) {
  using namespace platform_test;
  std::string dir = vorn_test::makeTempDir("scan");
  // File names that sort otherwise than the families: the list is in file-name order.
  if (!linkFont(kLiberationSerifItalic, dir, "a-serif-italic.ttf") ||
      !linkFont(kLiberationSansBold, dir, "b-sans-bold.ttf") ||
      !linkFont(kDejaVuSansExtraLight, dir, "c-light.ttf") || !linkFont(kC059Otf, dir, "d-cff.otf") ||
      !linkFont(kNimbusSansType1, dir, "e-type1.t1") || !linkFont(kLiberationSansBold, dir, ".hidden.ttf")) {
    GTEST_SKIP() << "system fonts missing";
  }
  vorn_test::writeFile(dir + "/notafont.ttf", "garbage");
  ASSERT_EQ(mkdir((dir + "/folder.ttf").c_str(), 0700), 0);
  ScopedEnv fonts("VORN_FONTS_DIR", dir);
  // Weights come from the OS/2 table (ExtraLight is 200); only glyf outlines are TrueType;
  // files that are no fonts, folders and hidden files are left out.
  EXPECT_EQ(rows(*plat::installedFonts()), (std::vector<std::string>{
                                               "Liberation Serif|400|1|1|1|a-serif-italic.ttf",
                                               "Liberation Sans|700|0|1|1|b-sans-bold.ttf",
                                               "DejaVu Sans|200|0|1|1|c-light.ttf",
                                               "C059|400|0|0|1|d-cff.otf",
                                               "Nimbus Sans|400|0|0|0|e-type1.t1",
                                           }));
}

TEST(InstalledFonts, ListFollowsTheFolderAndItsIndex) {
  std::string dir = vorn_test::makeTempDir("follow");
  std::string other = vorn_test::makeTempDir("follow-other");
  vorn_test::writeFile(dir + "/fonts.index", "One\t400\t0\tone.ttf\n");
  vorn_test::writeFile(other + "/fonts.index", "Other\t400\t0\tother.ttf\n");
  ScopedEnv fonts("VORN_FONTS_DIR", dir);
  auto first = plat::installedFonts();
  EXPECT_EQ(faces(), std::vector<std::string>{"One"});
  EXPECT_EQ(plat::installedFonts().get(), first.get()) << "an unchanged folder is not read again";

  vorn_test::writeFile(dir + "/fonts.index", "Two\t400\t0\ttwo.ttf\n");
  setModificationTime(dir + "/fonts.index", 1000000000);
  EXPECT_EQ(faces(), std::vector<std::string>{"Two"});
  // A list already handed out stays as it was.
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].face, "One");

  // Without the index the folder's files are scanned.
  ASSERT_EQ(unlink((dir + "/fonts.index").c_str()), 0);
  bool linked = platform_test::linkFont(platform_test::kLiberationSansBold, dir, "sans.ttf");
  EXPECT_EQ(faces(), linked ? std::vector<std::string>{"Liberation Sans"} : std::vector<std::string>{});

  {
    ScopedEnv moved("VORN_FONTS_DIR", other);
    EXPECT_EQ(faces(), std::vector<std::string>{"Other"});
  }
  ScopedEnv missing("VORN_FONTS_DIR", dir + "/missing");
  EXPECT_TRUE(plat::installedFonts()->empty());
}

TEST(InstalledFonts, FontsFolderSetting) {
  std::string home = vorn_test::makeTempDir("home");
  std::string folder = home + "/.local/share/vorn/fonts";
  for (std::string d : {home + "/.local", home + "/.local/share", home + "/.local/share/vorn", folder}) {
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
  }
  std::string emptyHome = vorn_test::makeTempDir("home-empty");
  std::string dir = vorn_test::makeTempDir("fonts-setting");
  vorn_test::writeFile(dir + "/file", "x");
  const std::string slashes = dir + "//", file = dir + "/file", missing = dir + "/missing";
  struct Case {
    const char* setting;  // VORN_FONTS_DIR, null when unset
    const char* home;     // HOME, null when unset
    std::string expected;
  } cases[] = {
      {dir.c_str(), home.c_str(), dir},
      {slashes.c_str(), nullptr, dir},
      {file.c_str(), nullptr, ""},
      {missing.c_str(), home.c_str(), ""},  // the setting is not passed over for HOME
      {nullptr, home.c_str(), folder},
      {nullptr, emptyHome.c_str(), ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv setting("VORN_FONTS_DIR", c.setting);
    ScopedEnv homeSetting("HOME", c.home);
    EXPECT_EQ(plat::fontsFolder(), c.expected)
        << "VORN_FONTS_DIR=" << (c.setting ? c.setting : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

TEST(InstalledFonts, ConfigurationFileSearch) {
  std::string base = vorn_test::makeTempDir("config");
  ASSERT_EQ(mkdir((base + "/fonts").c_str(), 0700), 0);
  vorn_test::writeFile(base + "/vornrc", "screenSize 7\n");
  {
    // A setting is taken as given: a missing file, or empty (no configuration file at all).
    ScopedEnv fonts("VORN_FONTS_DIR", base + "/fonts");
    ScopedEnv named("VORN_CONFIG", "/nowhere/rc");
    EXPECT_EQ(plat::configurationFile(), "/nowhere/rc");
    ScopedEnv empty("VORN_CONFIG", "");
    EXPECT_EQ(plat::configurationFile(), "");
  }
  ScopedEnv unset("VORN_CONFIG", nullptr);
  {
    ScopedEnv fonts("VORN_FONTS_DIR", base + "/fonts");
    EXPECT_EQ(vorn_test::readFile(plat::configurationFile()), "screenSize 7\n") << plat::configurationFile();
  }
  ScopedEnv noFolder("VORN_FONTS_DIR", base + "/missing");
  EXPECT_EQ(plat::configurationFile(), "");
}

// scripts/bootstrap writes vornrc beside the fonts folder as it is named: a linked folder finds
// the vornrc beside the link, not beside the link's target.
TEST(InstalledFonts, ConfigurationFileBesideALinkedFontsFolder) {
  std::string base = vorn_test::makeTempDir("config-link");
  ASSERT_EQ(mkdir((base + "/real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((base + "/real/fonts").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((base + "/named").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base + "/real/fonts").c_str(), (base + "/named/fonts").c_str()), 0);
  vorn_test::writeFile(base + "/named/vornrc", "beside the name\n");
  vorn_test::writeFile(base + "/real/vornrc", "beside the target\n");
  ScopedEnv unset("VORN_CONFIG", nullptr);
  ScopedEnv fonts("VORN_FONTS_DIR", base + "/named/fonts");
  EXPECT_EQ(vorn_test::readFile(plat::configurationFile()), "beside the name\n");
}

}  // namespace
