// The CJK configuration from a copy of Adobe's CMap resources (tools/gen/cjk_config.py, run
// by scripts/bootstrap on the copy in third_party/) and vorn's use of it: a Japanese font
// without a program renders through the CMap folder, the CID-to-Unicode table and the
// display CID font it names.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tests/reader/FontTestUtil.h"

namespace {

const char* kGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// A CID-to-UCS2 CMap in the form of Adobe's resources: CID 1 is the space, CIDs 843-845
// are hiragana a, small i, i (one range), CID 4096 a character outside the BMP (a surrogate
// pair) and CIDs 5000-5001 an array range.
const char* kUcs2 =
    "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (UCS2) def /Supplement 0 def end def\n"
    "/CMapName /Adobe-Japan1-UCS2 def\n/CMapType 2 def\n"
    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
    "2 beginbfchar\n<0001> <0020>\n<1000> <D840DC0B>\nendbfchar\n"
    "2 beginbfrange\n<034b> <034d> <3042>\n<1388> <1389> [<4E00> <4E8C>]\nendbfrange\n"
    "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// An EUC-like CMap: two-byte codes A1A1-FEFE, of which A4A2 is CID 843.
const char* kTestCMap =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "/CMapName /TestEUC-H def\n"
    "2 begincodespacerange\n<00> <80>\n<A1A1> <FEFE>\nendcodespacerange\n"
    "1 begincidrange\n<A4A2> <A4A2> 843\nendcidrange\n"
    "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// A binary PGM: its size and grey samples, row by row.
struct Grey {
  int w = 0, h = 0;
  std::string samples;
  bool dark(int x, int y) const { return static_cast<unsigned char>(samples[static_cast<size_t>(y) * w + x]) < 128; }
};

Grey readPgm(const std::string& path) {
  std::string data = vorn_test::readFile(path);
  std::istringstream in(data);
  std::string magic;
  Grey g;
  int maxval = 0;
  in >> magic >> g.w >> g.h >> maxval;
  in.get();
  if (in) g.samples = data.substr(static_cast<size_t>(in.tellg()));
  if (magic != "P5" || g.samples.size() != static_cast<size_t>(g.w) * g.h) g = Grey();
  return g;
}

// Dark samples of a PGM, or of its rectangle [x0, x1) x [y0, y1).
int inkOf(const Grey& g, int x0, int y0, int x1, int y1) {
  int ink = 0;
  for (int y = y0; y < y1 && y < g.h; ++y)
    for (int x = x0; x < x1 && x < g.w; ++x) ink += g.dark(x, y);
  return ink;
}
int inkOf(const std::string& path) {
  Grey g = readPgm(path);
  return inkOf(g, 0, 0, g.w, g.h);
}

TEST(CjkConfig, AdobeResourcesGiveNonEmbeddedJapaneseFontsTheirGlyphs) {
  if (vorn_test::readFile(kGothic).empty()) GTEST_SKIP() << kGothic << " missing";
  const std::string dir = vorn_test::makeTempDir("cjk-config");
  const std::string res = dir + "/resources/Adobe-Japan1-7/CMap";
  ASSERT_EQ(vorn_test::runCommand({"mkdir", "-p", res}).status, 0);
  vorn_test::writeFile(res + "/Adobe-Japan1-UCS2", kUcs2);
  vorn_test::writeFile(res + "/TestEUC-H", kTestCMap);
  // Twice: a second run replaces the copies of the first.
  for (int run = 0; run < 2; ++run) {
    auto gen = vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tools/gen/cjk_config.py"), "--data",
                                      dir + "/data", "--cmap-resources", dir + "/resources"});
    ASSERT_EQ(gen.status, 0) << gen.err;
  }

  const std::string rc = vorn_test::readFile(dir + "/data/vornrc");
  EXPECT_NE(rc.find("displayCIDFontTT Adobe-Japan1 /usr/share/fonts/opentype/ipafont-mincho/ipam.ttf\n"),
            std::string::npos) << rc;
  EXPECT_NE(rc.find(std::string("displayNamedCIDFontTT MS-Gothic ") + kGothic + "\n"), std::string::npos) << rc;
  // The CMaps are copied beside the configuration, which then does not depend on the
  // resources it was made from.
  EXPECT_NE(rc.find("cMapDir Adobe-Japan1 " + dir + "/data/cmap/Adobe-Japan1-0\n"), std::string::npos) << rc;
  EXPECT_EQ(vorn_test::readFile(dir + "/data/cmap/Adobe-Japan1-0/TestEUC-H"), kTestCMap);
  ASSERT_EQ(vorn_test::runCommand({"rm", "-r", dir + "/resources"}).status, 0);
  const std::string table = dir + "/data/cidToUnicode/Adobe-Japan1";
  EXPECT_NE(rc.find("cidToUnicode Adobe-Japan1 " + table + "\n"), std::string::npos) << rc;

  // One line per CID from 0, 0 where the CMap gives nothing.
  std::vector<std::string> lines;
  std::istringstream t(vorn_test::readFile(table));
  for (std::string line; std::getline(t, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5002u);
  const std::pair<int, const char*> expected[] = {{0, "0000"},     {1, "0020"},    {843, "3042"}, {845, "3044"},
                                                  {4096, "2000b"}, {5000, "4e00"}, {5001, "4e8c"}};
  for (const auto& e : expected) EXPECT_EQ(lines[e.first], e.second) << "CID " << e.first;

  // Hiragana a in a Gothic font without a program, by an EUC code and by CID.
  const std::string pdf = dir + "/noembed.pdf";
  const std::string descendant =
      "[<< /Subtype /CIDFontType0 /BaseFont /MS-Gothic /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
      "/Supplement 6 >> /FontDescriptor << /FontName /MS-Gothic /Flags 4 >> >>]";
  vorn_test::writeFile(pdf, vorn_test::buildPdf({
      "<< /Font << /F1 6 0 R /F2 7 0 R >> >>",
      vorn_test::streamObject("", "BT /F1 80 Tf 10 110 Td <A4A2> Tj ET BT /F2 80 Tf 10 10 Td <034B> Tj ET"),
      "<< /Type /Font /Subtype /Type0 /BaseFont /MS-Gothic /Encoding /TestEUC-H /DescendantFonts " + descendant + " >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /MS-Gothic /Encoding /Identity-H /DescendantFonts " + descendant + " >>",
  }));
  const std::string vorn = vorn_test::binaryPath("tools/vorn");
  auto configured = vorn_test::runCommand(
      {"env", "VORN_CONFIG=" + dir + "/data/vornrc", vorn, "render", pdf, "-p", "1", "-r", "72", "-o", dir + "/a.pgm"});
  ASSERT_EQ(configured.status, 0) << configured.err;
  EXPECT_EQ(configured.err, "");
  // Page of 200 x 200 pixels; a glyph of 80 pixels leaves well over 300 dark ones, in
  // each half.
  const int inkWith = inkOf(dir + "/a.pgm");
  EXPECT_GT(inkWith, 600);

  // Without the configuration the fonts have neither CMap nor glyphs: nothing is drawn,
  // and what is missing is said.
  auto bare = vorn_test::runCommand(
      {"env", "VORN_CONFIG=/dev/null", vorn, "render", pdf, "-p", "1", "-r", "72", "-o", dir + "/b.pgm"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(inkOf(dir + "/b.pgm"), 0);
  EXPECT_NE(bare.err.find("Couldn't find 'TestEUC-H' CMap file for 'Adobe-Japan1' collection"), std::string::npos)
      << bare.err;
  EXPECT_NE(bare.err.find("Couldn't find a font for 'MS-Gothic'"), std::string::npos) << bare.err;
}

TEST(CjkConfig, ShippedResourcesGiveNamedCMapsAndNonEmbeddedFontsTheirGlyphs) {
  const char* kMincho = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";
  if (vorn_test::readFile(kMincho).empty()) GTEST_SKIP() << kMincho << " missing";
  // The configuration a bootstrap writes from the tree's copy of the resources.
  const std::string dir = vorn_test::makeTempDir("cjk-shipped");
  const std::string res = vorn_test::sourcePath("third_party/cmap-resources");
  auto gen = vorn_test::runCommand(
      {VORN_PYTHON, vorn_test::sourcePath("tools/gen/cjk_config.py"), "--data", dir, "--cmap-resources", res});
  ASSERT_EQ(gen.status, 0) << gen.err;
  EXPECT_EQ(gen.err, "");

  // "A", hiragana a and a kanji in a Mincho font without a program, once in Shift-JIS
  // through 90ms-RKSJ-H (a one-byte code, then two-byte ones), once in UTF-16 through
  // UniJIS-UTF16-H. The two CMaps give different CIDs for "A" (264, 34) and the same for
  // the others (843, 1533); the CID-to-Unicode table takes all of them to the same
  // characters, so both rows, drawn one hundred pixels apart, must be the same pixels.
  const std::string pdf = dir + "/named-cmaps.pdf";
  const std::string descendant =
      "[<< /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
      "/Supplement 2 >> /FontDescriptor << /FontName /Ryumin-Light /Flags 6 >> >>]";
  vorn_test::writeFile(pdf, vorn_test::buildPdf({
      "<< /Font << /F1 6 0 R /F2 7 0 R >> >>",
      vorn_test::streamObject("", "BT /F1 60 Tf 10 120 Td <4182A08ABF> Tj ET BT /F2 60 Tf 10 20 Td <004130426F22> Tj ET"),
      "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /90ms-RKSJ-H /DescendantFonts " + descendant + " >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /UniJIS-UTF16-H /DescendantFonts " + descendant +
          " >>",
  }));
  auto r = vorn_test::runCommand({"env", "VORN_CONFIG=" + dir + "/vornrc", vorn_test::binaryPath("tools/vorn"),
                                  "render", pdf, "-p", "1", "-r", "72", "-o", dir + "/a.pgm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Grey g = readPgm(dir + "/a.pgm");
  ASSERT_EQ(g.w, 200);
  ASSERT_EQ(g.h, 200);
  // Each glyph of 60 pixels has ink in its own cell of the upper row.
  for (int cell = 0; cell < 3; ++cell) EXPECT_GT(inkOf(g, 10 + 60 * cell, 10, 70 + 60 * cell, 90), 100) << "glyph " << cell;
  int differing = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < g.w; ++x) differing += g.dark(x, y) != g.dark(x, y + 100);
  EXPECT_EQ(differing, 0);
}

TEST(CjkConfig, DisplayFontWithoutACidToUnicodeTableDrawsNoWrongGlyphs) {
  if (vorn_test::readFile(kGothic).empty()) GTEST_SKIP() << kGothic << " missing";
  // A display font but no table from CIDs to Unicode: the CIDs cannot reach the font's
  // glyphs, and taking them for glyph numbers would draw other characters.
  const std::string dir = vorn_test::makeTempDir("cjk-nomap");
  vorn_test::writeFile(dir + "/vornrc", std::string("displayCIDFontTT Adobe-Japan1 ") + kGothic + "\n");
  const std::string pdf = dir + "/noembed.pdf";
  vorn_test::writeFile(pdf, vorn_test::buildPdf({
      "<< /Font << /F1 6 0 R >> >>",
      vorn_test::streamObject("", "BT /F1 80 Tf 10 60 Td <034B> Tj ET"),
      "<< /Type /Font /Subtype /Type0 /BaseFont /Gothic /Encoding /Identity-H /DescendantFonts [<< /Subtype "
      "/CIDFontType2 /BaseFont /Gothic /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> /FontDescriptor "
      "<< /Flags 4 >> >>] >>",
  }));
  auto r = vorn_test::runCommand({"env", "VORN_CONFIG=" + dir + "/vornrc", vorn_test::binaryPath("tools/vorn"),
                                  "render", pdf, "-p", "1", "-r", "72", "-o", dir + "/a.pgm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(inkOf(dir + "/a.pgm"), 0);
  EXPECT_NE(r.err.find("Couldn't find a mapping to Unicode for font 'Gothic'"), std::string::npos) << r.err;
}

}  // namespace
