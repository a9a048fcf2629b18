// The GDI output device, read from the device context's call log and pixels: what is
// recorded as GDI paths and text and what falls back to raster copies, dropping of
// overlapped operations, colours and pen attributes, the objects the device makes and the
// ones it finds, the font folder and the process fonts, and colour dropping.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/GdiTestUtil.h"
#include "devices/SplashDropColorOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "platform/Folders.h"
#include "platform/PlatformTestUtil.h"
#include "platform/ProcessFonts.h"
#include "raster/SplashPixmap.h"

using gdi_test::drawPage;
using gdi_test::MemoryDC;
using gdi_test::pageWith;
using vorn_test::PublishedSettings;
using vorn_test::streamObject;
using vorn_test::TestDocument;

namespace {

// These are system fonts and may be absent, so the tests that read them check with have() first
// and skip. Between them they cover TrueType, Type 1 and CFF outlines, which the device treats
// differently.
const char* kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* kSerif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
const char* kType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const char* kCffOpenType = "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf";

bool have(const char* path) { return access(path, R_OK) == 0; }

// An embedded TrueType font dictionary whose program is object num.
std::string embeddedTrueType(int num, const char* name = "LiberationSans") {
  // The font descriptor is written inline, so a font takes two objects: this dictionary and the
  // stream numbered num. The objects a test adds to its page start at number 6, and num has to be
  // counted from there.
  return std::string("<< /Type /Font /Subtype /TrueType /BaseFont /") + name +
         " /FirstChar 32 /LastChar 126 /Encoding /WinAnsiEncoding /FontDescriptor << /Flags 32 /FontFile2 " +
         std::to_string(num) + " 0 R >> >>";
}

// The temporary folder a test's device makes its font folder in, with the process id
// faked to 4242; both are put back afterwards.
class FontFolderTest : public testing::Test {
 protected:
  // The initialisers run in the order the members are declared, and dir_ has to come before temp_
  // because TEMP is set from it.
  FontFolderTest() : dir_(vorn_test::makeTempDir("gdifonts")), temp_("TEMP", dir_) {
    plat::test::setFakeProcessId(4242);
    // The font list belongs to the whole process, so tests compare its size with this starting
    // value instead of expecting it to be empty.
    fontsBefore_ = plat::test::processFonts().size();
  }
  ~FontFolderTest() override { plat::test::setFakeProcessId(0); }
  // F_OK asks for existence alone, so this serves for files and folders alike.
  bool exists(const std::string& rel) const { return access((dir_ + "/" + rel).c_str(), F_OK) == 0; }
  bool familyInstalled(const std::string& family) const {
    for (const auto& f : plat::test::processFonts()) {
      if (f.family == family) return true;
    }
    return false;
  }

  std::string dir_;
  platform_test::ScopedEnv temp_;
  size_t fontsBefore_;
};

// The simple page: a black rectangle and black text in an embedded TrueType font.
TestDocument simplePage(const std::string& text = "(Hello) Tj") {
  // The font is object 6 and its program object 7. The text argument is a run of content operators
  // and not a bare string, so a caller can put its own Tm in front of the Tj.
  return pageWith("0 g 20 120 60 40 re f BT /F1 24 Tf 20 60 Td " + text + " ET", "<< /Font << /F1 6 0 R >> >>",
                  {embeddedTrueType(7), streamObject("", vorn_test::readFile(kSans))});
}

TEST_F(FontFolderTest, TheSimplePageIsOneFillAndOneTextRun) {
  if (!have(kSans)) GTEST_SKIP() << kSans << " missing";
  TestDocument d = simplePage();
  MemoryDC dc(200, 200);
  {
    // The third argument turns on single-rectangle mode and the last one colour dropping. Both are
    // off here. The inner block ends the device's life early so that its cleanup can be checked
    // below.
    GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, d.xref(), false);
    drawPage(&dev, d);
    EXPECT_TRUE(dev.pageRasterOk());
    EXPECT_EQ(dc.count("FillPath"), 1) << dc.joinedLog();
    ASSERT_EQ(dc.count("ExtTextOutW"), 1) << dc.joinedLog();
    // The face name is the folder's name plus the index of the font within it. The height of -24
    // is the 24-point size at 72 dpi, negative because GDI reads a negative height as character
    // height.
    EXPECT_NE(dc.calls("ExtTextOutW")[0].find("glyphs \"vorn_4242_0\" -24 #000000"), std::string::npos)
        << dc.calls("ExtTextOutW")[0];
    EXPECT_EQ(dc.count("FontFallback"), 0) << dc.joinedLog();
    EXPECT_EQ(dc.count("StretchDIBits"), 0) << dc.joinedLog();
    // Drawn by GDI: the rectangle (points 20..80 x 120..160, y up) and the text's ink.
    EXPECT_EQ(dc.inkIn(20, 40, 80, 80), 60 * 40);
    EXPECT_GT(dc.inkIn(20, 115, 100, 145), 100);
    // The font went into the private folder and is installed under its face name, which
    // the repaired font's name table carries.
    EXPECT_TRUE(exists("vorn_4242/vorn_4242_0.ttf"));
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/vorn_4242").c_str(), &st), 0);
    // The mask strips the file type bits. Mode 0700 keeps the folder to its owner, which matters
    // because it lies in a shared temporary folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(familyInstalled("vorn_4242_0"));
  }
  EXPECT_FALSE(exists("vorn_4242")) << "the folder goes with the device";
  EXPECT_FALSE(familyInstalled("vorn_4242_0"));
  // The count catches a font left installed under some other name, which the family check would
  // miss.
  EXPECT_EQ(plat::test::processFonts().size(), fontsBefore_);
}

TEST_F(FontFolderTest, FontFilesAndFoldersAreNumberedAndExistingFoldersSkipped) {
  if (!have(kSans) || !have(kSerif)) GTEST_SKIP() << "Liberation fonts missing";
  // Two fonts: _0 and _1 in one folder; a folder of that number made beforehand (by
  // anyone) moves the device on to the next number.
  ASSERT_EQ(mkdir((dir_ + "/vorn_4242").c_str(), 0755), 0);
  // Objects 6 and 7 are the two dictionaries and 8 and 9 their programs, in the same order.
  TestDocument d = pageWith("BT /F1 20 Tf 10 150 Td (One) Tj ET BT /F2 20 Tf 10 100 Td (Two) Tj ET",
                            "<< /Font << /F1 6 0 R /F2 7 0 R >> >>",
                            {embeddedTrueType(8), embeddedTrueType(9, "LiberationSerif"),
                             streamObject("", vorn_test::readFile(kSans)),
                             streamObject("", vorn_test::readFile(kSerif))});
  MemoryDC dc(200, 200);
  GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, d.xref(), false);
  drawPage(&dev, d);
  // The number the device settles on goes into both names: with 4242 taken, the folder and the
  // files in it carry 4243.
  EXPECT_TRUE(exists("vorn_4243/vorn_4243_0.ttf"));
  EXPECT_TRUE(exists("vorn_4243/vorn_4243_1.ttf"));
  EXPECT_TRUE(familyInstalled("vorn_4243_1"));
  const auto runs = dc.calls("ExtTextOutW");
  ASSERT_EQ(runs.size(), 2u) << dc.joinedLog();
  // Runs are logged in drawing order, so the first one belongs to F1 and its font has index 0.
  EXPECT_NE(runs[0].find("\"vorn_4243_0\""), std::string::npos);
  EXPECT_NE(runs[1].find("\"vorn_4243_1\""), std::string::npos);
  // A new document removes the fonts of the last one and their folder.
  dev.startDocument(d.xref());
  EXPECT_FALSE(exists("vorn_4243"));
  EXPECT_TRUE(exists("vorn_4242")) << "a folder it did not make is left alone";
}

TEST_F(FontFolderTest, WithoutAFolderTheTextComesFromTheRasterAndTheFontIsNotTriedAgain) {
  if (!have(kSans)) GTEST_SKIP() << kSans << " missing";
  // Numbers 4242 to 4441 are all taken. The device has to give up within these 200 tries, because
  // number 4442 is free and would let the text be recorded.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(mkdir((dir_ + "/vorn_" + std::to_string(4242 + i)).c_str(), 0700), 0);
  TestDocument d = simplePage();
  MemoryDC dc(200, 200);
  GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, d.xref(), false);
  drawPage(&dev, d);
  EXPECT_EQ(dc.count("ExtTextOutW"), 0);
  // Only the text falls back. The rectangle elsewhere on the page is still recorded.
  EXPECT_EQ(dc.count("FillPath"), 1);
  EXPECT_GE(dc.count("StretchDIBits"), 1);
  EXPECT_GT(dc.inkIn(20, 115, 100, 145), 100) << "the text is on the context all the same";
  // With the folders gone, the same document still does not try that font again.
  for (int i = 0; i < 200; ++i) rmdir((dir_ + "/vorn_" + std::to_string(4242 + i)).c_str());
  // The log accumulates, so it is emptied to make the next count speak for the second drawing
  // alone.
  plat::test::clearCallLog(dc.dc);
  drawPage(&dev, d, 1, false);
  EXPECT_EQ(dc.count("ExtTextOutW"), 0) << dc.joinedLog();
  EXPECT_FALSE(exists("vorn_4242"));
}

TEST_F(FontFolderTest, WhichFontsInstall) {
  if (!have(kSans) || !have(kType1) || !have(kCffOpenType)) GTEST_SKIP() << "fonts missing";
  // The setting maps Helvetica to a TrueType file, and it must be in force before the device looks
  // for the font in the first case.
  PublishedSettings settings(std::string("displayFontTT Helvetica ") + kSans + "\n");
  const std::string t1 = vorn_test::readFile(kType1);
  // The font becomes object 6 and the entries of more follow from 7, which is the number the font
  // descriptors refer to.
  struct Case {
    const char* what;
    std::string font;
    std::vector<std::string> more;
    bool installs;
  };
  const Case cases[] = {
      {"a font without a program that the settings map to a TrueType file",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", {}, true},
      {"an embedded Type 1 program",
       "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor << /Flags 32 /FontFile 7 0 R >> "
       ">>",
       {streamObject("/Length1 " + std::to_string(t1.size()) + " /Length2 0 /Length3 0", t1)}, false},
      {"an embedded CFF program",
       "<< /Type /Font /Subtype /Type1 /BaseFont /C059-Roman /FontDescriptor << /Flags 32 /FontFile3 7 0 R >> >>",
       {streamObject("/Subtype /OpenType", vorn_test::readFile(kCffOpenType))}, false},
      {"a font without a program and no mapping",
       "<< /Type /Font /Subtype /TrueType /BaseFont /NoSuchFont /FontDescriptor << /Flags 32 >> >>", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> objects = {c.font};
    objects.insert(objects.end(), c.more.begin(), c.more.end());
    TestDocument d = pageWith("BT /F1 20 Tf 10 100 Td (Text) Tj ET", "<< /Font << /F1 6 0 R >> >>", objects);
    MemoryDC dc(200, 200);
    GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, d.xref(), false);
    drawPage(&dev, d);
    EXPECT_EQ(dc.count("ExtTextOutW"), c.installs ? 1 : 0) << dc.joinedLog();
    // The file is looked for while the device is alive, since its folder goes with it. For the
    // same reason each case can expect number 4242 again.
    EXPECT_EQ(exists("vorn_4242/vorn_4242_0.ttf"), c.installs);
  }
  // By now each device of the loop has been destroyed, so a leftover from any case would show
  // here.
  EXPECT_EQ(plat::test::processFonts().size(), fontsBefore_);
}

// Content that must reach the context as raster copies only.
TEST(GDIOutputDev, WhatCannotBeRecordedIsCopiedFromTheRaster) {
  struct Case {
    const char* what;
    std::string content;
  };
  // Object 6 is the transparency group and object 7 the group behind the soft mask. The mask
  // paints its whole area white and so hides nothing, which means the fill falls back because a
  // mask is set, not because of what it covers.
  const std::string resources =
      "<< /ExtGState << /A << /ca 0.5 >> /S << /SMask << /S /Luminosity /G 7 0 R >> >> >> "
      "/XObject << /X 6 0 R >> >>";
  // In the first case the fill spans 30..80 while the clip ends at 60, so it is cut. The thin
  // rules are placed to miss pixel centres: one covers y 100.55 to 100.95 and the other x 100.1 to
  // 100.4, and neither range contains 100.5.
  const Case cases[] = {
      {"a fill partly outside the clip", "10 10 50 50 re W n 0 g 30 30 50 50 re f"},
      {"a dashed stroke", "[3 2] 0 d 4 w 10 10 m 190 10 l S"},
      {"a stroke under a 45-degree rotation", "0.7071 0.7071 -0.7071 0.7071 100 100 cm 4 w 0 0 m 50 0 l S"},
      {"a fill with opacity 0.5", "/A gs 10 10 80 80 re f"},
      {"a fill inside a transparency group", "/X Do"},
      {"a fill under a soft mask", "/S gs 10 10 80 80 re f"},
      // GDI's pixel-centre fill would lose rules thinner than a pixel.
      {"a rule 0.4 pixels high", "0 g 10 100.55 150 0.4 re f"},
      {"a rule 0.3 pixels wide", "0 g 100.1 10 0.3 150 re f"},
  };
  const std::vector<std::string> more = {
      streamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >>",
                   "0 g 10 10 80 80 re f"),
      streamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceGray >>",
                   "1 g 0 0 200 200 re f")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDocument d = pageWith(c.content, resources, more);
    MemoryDC dc(200, 200);
    GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, d.xref(), false);
    drawPage(&dev, d);
    // Counts cannot be negative, so a zero sum means that none of the three calls was made.
    EXPECT_EQ(dc.count("FillPath") + dc.count("StrokePath") + dc.count("ExtTextOutW"), 0) << dc.joinedLog();
    EXPECT_GE(dc.count("StretchDIBits"), 1) << dc.joinedLog();
    EXPECT_GT(dc.inkIn(0, 0, 200, 200) + dc.count("StretchDIBits"), 0);
  }
}

TEST_F(FontFolderTest, TextFallsBackForControlCodesAndHeightsThatRoundToZero) {
  if (!have(kSans)) GTEST_SKIP() << kSans << " missing";
  // The doubled backslash leaves an octal escape in the PDF string, which gives character code 1.
  // In the second text the matrix scales 24 points to 0.24, which rounds to 0, and GDI takes a
  // height of 0 as a request for its default size.
  for (const char* text : {"(A\\001B) Tj", "0.01 0 0 0.01 50 50 Tm (AB) Tj"}) {
    SCOPED_TRACE(text);
    TestDocument d = simplePage(text);
    MemoryDC dc(200, 200);
    GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, d.xref(), false);
    drawPage(&dev, d);
    EXPECT_EQ(dc.count("ExtTextOutW"), 0) << dc.joinedLog();
    EXPECT_EQ(dc.count("FillPath"), 1);
  }
}

TEST(GDIOutputDev, AnImageOverRecordedFillsDropsThemUntilNoneOverlaps) {
  // A at 10..40, B touching A but not the image, C far away; the image lies inside A.
  const std::string image = "q 10 0 0 10 15 15 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q ";
  // The dropping spreads: the image at 15..25 takes out A at 10..40, and the area A leaves to the
  // raster reaches B, which starts at 39, so B must go too. C starts at 150 and is not reached.
  TestDocument d = pageWith("0 g 10 10 30 30 re f 0.2 g 39 39 30 30 re f 0.5 g 150 150 40 40 re f " + image);
  MemoryDC dc(200, 200);
  GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, d.xref(), false);
  drawPage(&dev, d);
  const auto fills = dc.calls("FillPath");
  ASSERT_EQ(fills.size(), 1u) << dc.joinedLog();
  EXPECT_NE(fills[0].find("#808080"), std::string::npos) << "only C stays: " << fills[0];
  EXPECT_GE(dc.count("StretchDIBits"), 1);
  // A and B come from the raster, which holds them both.
  EXPECT_EQ(dc.rgb(12, 188), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(dc.rgb(60, 140), (std::vector<int>{51, 51, 51}));
  EXPECT_EQ(dc.rgb(20, 180), (std::vector<int>{128, 128, 128})) << "the image";

  // With single-rectangle on, a page is one copy and nothing recorded.
  MemoryDC one(200, 200);
  // The same page in single-rectangle mode, where the copy covers the union of all that was drawn.
  GDIDropColorOutputDev single(one.dc, plat::dibBgr8, true, d.xref(), false);
  drawPage(&single, d);
  EXPECT_EQ(one.count("StretchDIBits"), 1) << one.joinedLog();
  EXPECT_EQ(one.count("FillPath"), 0);
  // The prefix has 20 characters including the last space. The copy starts at x 10 from A, and at
  // row 10 from C, whose top edge is at page y 190.
  EXPECT_EQ(one.calls("StretchDIBits")[0].substr(0, 20), "StretchDIBits 10,10 ");
}

TEST(GDIOutputDev, ColoursPenAttributesAndPointsAreExact) {
  // The colours, widths, caps and joins differ between the strokes, so a pen carried over from the
  // first would show. The second stroke sets no width and keeps the 0.6 given before the fill.
  const std::string content =
      "1 0 0 RG 3.4 w 1 J 2 j 10.4 20.6 m 50.5 20.6 l 50.5 60 l S "
      "0 0 1 rg 0.6 w 0 J 0 j 100 100 m 150 100 l 150 150 l h f* "
      "0 1 0 RG 2 J 1 j 10 100 m 20 110 30 110 40 100 c S";
  struct Case {
    plat::DIBColorMode mode;
    const char* red;
    const char* blue;
  };
  // Modes 2 and 3 record RGB; modes 0 and 1 record grey.
  const Case cases[] = {{plat::dibBgr8, "#ff0000", "#0000ff"},
                        {plat::dibRgb8, "#ff0000", "#0000ff"},
                        {plat::dibGray8, "#4d4d4d", "#1c1c1c"},
                        {plat::dibMono1, "#4d4d4d", "#1c1c1c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TestDocument d = pageWith(content);
    MemoryDC dc(200, 200);
    GDIDropColorOutputDev dev(dc.dc, c.mode, false, d.xref(), false);
    drawPage(&dev, d);
    const auto strokes = dc.calls("StrokePath");
    ASSERT_EQ(strokes.size(), 2u) << dc.joinedLog();
    // The width of 3.4 rounds to 3, and in the stroke below 0.6 rounds up to 1.
    EXPECT_EQ(strokes[0], std::string("StrokePath 1 figures 3 points ") + c.red + " width 3 cap round join bevel -> 1");
    EXPECT_NE(strokes[1].find("width 1 cap square join round"), std::string::npos) << strokes[1];
    const auto fills = dc.calls("FillPath");
    ASSERT_EQ(fills.size(), 1u);
    // The triangle's three corners and its closing make 4 points, and the operator f* asks for the
    // alternate fill rule.
    EXPECT_EQ(fills[0], std::string("FillPath 1 figures 4 points alternate ") + c.blue + " -> 1");
    // Points: x = trunc(x + 0.5), y = trunc(200 - y + 0.5).
    const auto moves = dc.calls("MoveToEx");
    ASSERT_EQ(moves.size(), 3u);
    // Worked through for the first point: 10.4 + 0.5 truncates to 10, and 200 - 20.6 + 0.5 = 179.9
    // truncates to 179.
    EXPECT_EQ(moves[0], "MoveToEx 10,179 -> 1");
    // A half rounds up in x: 50.5 becomes 51.
    EXPECT_EQ(dc.calls("LineTo")[0], "LineTo 51,179 -> 1");
    EXPECT_EQ(dc.calls("PolyBezierTo")[0], "PolyBezierTo 20,90 30,90 40,100 -> 1");
    EXPECT_EQ(dc.count("CloseFigure"), 1) << "the fill's figure only";
    EXPECT_EQ(dc.count("StretchDIBits"), 0);
    if (c.mode == plat::dibBgr8 || c.mode == plat::dibRgb8) {
      // The pixel's centre is at 125.5, 75.5. The sloping side passes through row 74.5 at that x,
      // so the pixel is just inside the triangle.
      EXPECT_EQ(dc.rgb(125, 75), (std::vector<int>{0, 0, 255}));
    }
  }
}

TEST(GDIOutputDev, RasterCopiesOfARedFirstRasterAreNotSwapped) {
  // An image (raster only) of pure red, in both colour modes.
  for (plat::DIBColorMode mode : {plat::dibRgb8, plat::dibBgr8}) {
    // The pixel contains zero bytes. An array keeps its true size for the string built below,
    // where a plain pointer would end the content at the first zero.
    const char image[] = "q 100 0 0 100 50 50 cm BI /W 1 /H 1 /CS /RGB /BPC 8 ID \xff\x00\x00 EI Q";
    TestDocument d = pageWith(std::string(image, sizeof image - 1));
    MemoryDC dc(200, 200);
    GDIDropColorOutputDev dev(dc.dc, mode, false, d.xref(), false);
    drawPage(&dev, d);
    // A missing or doubled red-blue swap in either mode would turn this pixel blue.
    EXPECT_EQ(dc.rgb(100, 100), (std::vector<int>{255, 0, 0})) << mode;
    EXPECT_EQ(dc.rgb(10, 10), (std::vector<int>{255, 255, 255})) << "only the dirty area is copied";
  }
}

TEST_F(FontFolderTest, TheDeviceDeletesOnlyWhatItMadeAndHandsBackWhatItFound) {
  if (!have(kSans)) GTEST_SKIP() << kSans << " missing";
  // Live objects are counted for the whole process, so the checks below are relative to these
  // starting values.
  const int pens = plat::test::liveObjects(plat::OBJ_PEN), brushes = plat::test::liveObjects(plat::OBJ_BRUSH),
            fonts = plat::test::liveObjects(plat::OBJ_FONT);
  MemoryDC dc(200, 200);
  plat::HBRUSH hostBrush = plat::CreateSolidBrush(plat::RGB(1, 2, 3));
  plat::HPEN hostPen = plat::CreatePen(plat::PS_SOLID, 2, plat::RGB(4, 5, 6));
  plat::HFONT hostFont = plat::CreateFontA(-10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, "Host Face");
  // The host's objects are selected before the device exists, and it has to put them back after
  // each page. GDI does not delete an object that is still selected, so the device's own pens,
  // brushes and fonts could not go otherwise.
  plat::SelectObject(dc.dc, hostBrush);
  plat::SelectObject(dc.dc, hostPen);
  plat::SelectObject(dc.dc, hostFont);
  // The page needs a brush, a pen and one face at two sizes, so there are two text runs and more
  // than one font object to clean up.
  TestDocument d = pageWith("0 g 20 120 60 40 re f 1 0 0 RG 30 30 m 90 30 l S BT /F1 24 Tf 20 60 Td (Hi) Tj ET "
                            "BT /F1 12 Tf 20 20 Td (small) Tj ET",
                            "<< /Font << /F1 6 0 R >> >>",
                            {embeddedTrueType(7), streamObject("", vorn_test::readFile(kSans))});
  {
    GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, d.xref(), false);
    for (int page = 0; page < 2; ++page) {
      drawPage(&dev, d, 1, page == 0);
      // The log is not cleared between the pages, so the second pass expects 4 runs in all.
      EXPECT_EQ(dc.count("ExtTextOutW"), 2 * (page + 1)) << dc.joinedLog();
      EXPECT_TRUE(plat::test::isSelected(dc.dc, hostBrush)) << "the host's brush is selected again";
      EXPECT_TRUE(plat::test::isSelected(dc.dc, hostPen));
      EXPECT_TRUE(plat::test::isSelected(dc.dc, hostFont)) << "and its font, so the page's fonts could go";
      EXPECT_TRUE(plat::test::isLiveObject(hostBrush));
      // Checked after each page, so objects kept until the device is destroyed would fail here.
      EXPECT_EQ(plat::test::liveObjects(plat::OBJ_PEN), pens + 1) << "the host's pen only";
      EXPECT_EQ(plat::test::liveObjects(plat::OBJ_BRUSH), brushes + 1);
      EXPECT_EQ(plat::test::liveObjects(plat::OBJ_FONT), fonts + 1);
    }
  }
  EXPECT_EQ(plat::test::liveObjects(plat::OBJ_FONT), fonts + 1);
  // Stock objects take the places of the host's, which frees those from the context. The deletions
  // below then succeed only if the device has not deleted the objects already.
  plat::SelectObject(dc.dc, plat::GetStockObject(plat::WHITE_BRUSH));
  plat::SelectObject(dc.dc, plat::GetStockObject(plat::BLACK_PEN));
  plat::SelectObject(dc.dc, plat::GetStockObject(plat::SYSTEM_FONT));
  EXPECT_TRUE(plat::DeleteObject(hostBrush));
  EXPECT_TRUE(plat::DeleteObject(hostPen));
  EXPECT_TRUE(plat::DeleteObject(hostFont));
}

TEST(GDIOutputDev, APageOverTheRasterBudgetDrawsNothing) {
  vorn_test::ErrorCapture errors;
  TestDocument d = pageWith("0 g 0 0 100 100 re f");
  // The page is 200 x 200 points; at 72 000 dpi its raster is far over the budget.
  MemoryDC dc(50, 50);
  GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, d.xref(), false);
  dev.startDocument(d.xref());
  // At 1000 pixels a point each side is 200000 pixels, 40 billion in all.
  d.doc->renderPage(&dev, 1, 72000, 72000, 0, false, true, true, nullptr, nullptr);
  EXPECT_FALSE(dev.pageRasterOk());
  // Recorded operations depend on the raster as well: without one, even a plain fill that GDI
  // could draw by itself is not sent.
  EXPECT_TRUE(dc.log().empty()) << dc.joinedLog();
  EXPECT_EQ(dc.inkIn(0, 0, 50, 50), 0);
}

// One table of colours through both colour-dropping devices: the raster one's pixels and
// the GDI one's recorded colours, against the colours the plain raster device paints.
TEST(GDIOutputDev, ColourDroppingOnTheRasterAndGdiRoads) {
  struct Case {
    const char* colour;  // content setting the fill colour
    bool dropped;
  };
  const Case cases[] = {
      {"0.2 0.2 0.2 rg", false}, {"1 0 0 rg", true},      {"0.5 0.5 0.6 rg", true}, {"0 0 0 1 k", false},
      {"0.1 0 0 0.5 k", true},   {"0.2 0 0 0 k", true},   {"0.5 g", false},         {"/Sep cs 1 scn", true},
      {"/Blk cs 1 scn", false},  {"/Cal cs 1 0 0 sc", false},
  };
  const std::string resources =
      "<< /ColorSpace << /Sep [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
      "/C1 [1 0 0 0] /N 1 >>] /Blk [/Separation /Black /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
      "/C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>] /Cal [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] >> >>";
  const uint8_t white[4] = {255, 255, 255, 0};
  // Renders the page on the given device and reads one pixel in row 160, which is page y 40 and so
  // inside both rectangles.
  auto rasterColour = [&](SplashOutputDev* dev, const TestDocument& d, int x) {
    dev->startDocument(d.xref());
    d.doc->renderPage(dev, 1, 72, 72, 0, false, true, true, nullptr, nullptr);
    SplashColorBytes px = {0, 0, 0, 0};
    dev->pagePixmap()->readPixel(x, 160, px);
    return std::vector<int>{px[0], px[1], px[2]};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    // The colour is set once and used twice: the replacement stays in the state.
    TestDocument d = pageWith(std::string(c.colour) + " 10 10 50 50 re f 100 10 50 50 re f", resources);
    // The plain device supplies the reference, so no expected value has to be written out for
    // colours that stay, such as the calibrated red.
    SplashOutputDev plain(SplashPixelFormat::Rgb8, 4, false, white, true, false);
    const std::vector<int> kept = rasterColour(&plain, d, 30);
    // Dropped colours end as white in any space, since no ink on white paper looks the same as
    // white paint.
    const std::vector<int> expect = c.dropped ? std::vector<int>{255, 255, 255} : kept;
    if (!c.dropped) {
      // A kept colour that rendered white could not be told from a dropped one, and the case would
      // prove nothing.
      EXPECT_NE(kept, (std::vector<int>{255, 255, 255}));
    }
    // x 30 lies in the first rectangle and 120 in the second, so the second reading shows whether
    // the replacement lasted.
    for (int x : {30, 120}) {
      SplashDropColorOutputDev raster(SplashPixelFormat::Rgb8, 4, false, white, true, false);
      EXPECT_EQ(rasterColour(&raster, d, x), expect) << "raster, x " << x;
    }
    // With the flag off the same device class must record the original colour, even for the rows
    // marked as dropped.
    for (bool drop : {true, false}) {
      MemoryDC dc(200, 200);
      GDIDropColorOutputDev gdi(dc.dc, plat::dibBgr8, false, d.xref(), drop);
      drawPage(&gdi, d);
      const auto fills = dc.calls("FillPath");
      // A dropped colour does not remove the operation: both fills are still recorded, in white.
      ASSERT_EQ(fills.size(), 2u) << dc.joinedLog();
      const std::vector<int> want = drop ? expect : kept;
      // Room for the hash sign, six digits and the terminating zero.
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02x%02x%02x", want[0], want[1], want[2]);
      for (const std::string& f : fills) EXPECT_NE(f.find(hex), std::string::npos) << f << (drop ? " dropping" : " flag off");
      EXPECT_EQ(dc.rgb(30, 160), want);
    }
  }
}

}  // namespace
