// The PostScript forms of CFF fonts: their outlines match the source glyph for glyph
// (fonttools drawing both), Ghostscript loads them and draws with them, and each glyph of
// a CID font is converted with its own Font DICT.
#include <memory>

#include "CffBuilder.h"
#include "support/FontTestSupport.h"
#include "fontfile/FoFiTrueType.h"
#include "fontfile/FoFiType1C.h"

namespace {

using cff_build::cs;
using cff_build::dictSmall;
using cff_build::op;

// The font's PostScript form of a kind ("type1", "cid0", "type0"), from a bare CFF program
// or an OpenType CFF font.
std::string convert(const std::string& path, const std::string& kind, bool hex = true) {
  std::string bytes = vorn_test::readFile(path);
  std::string out;
  if (bytes.compare(0, 4, "OTTO") == 0) {
    std::unique_ptr<FoFiTrueType> ff(
        FoFiTrueType::fromBuffer(bytes.data(), static_cast<int>(bytes.size())));
    if (!ff) return "";
    if (kind == "type1") ff->writeCffAsType1("Conv", nullptr, hex, font_test::appendToString, &out);
    if (kind == "cid0") ff->writeCffAsCidType0("Conv", font_test::appendToString, &out);
    if (kind == "type0") ff->writeCffAsType0("Conv", font_test::appendToString, &out);
  } else {
    std::unique_ptr<FoFiType1C> cff(
        FoFiType1C::fromBuffer(bytes.data(), static_cast<int>(bytes.size())));
    if (!cff) return "";
    if (kind == "type1") cff->writeType1("Conv", nullptr, hex, font_test::appendToString, &out);
    if (kind == "cid0") cff->writeCidType0("Conv", font_test::appendToString, &out);
    if (kind == "type0") cff->writeType0("Conv", font_test::appendToString, &out);
  }
  return out;
}

void expectSameOutlines(const std::string& source, const std::string& kind) {
  SCOPED_TRACE(source + " as " + kind);
  std::string converted = vorn_test::makeTempDir("outlines") + "/font.ps";
  vorn_test::writeFile(converted, convert(source, kind));
  vorn_test::CommandResult r = vorn_test::runCommand(
      {VORN_PYTHON, vorn_test::sourcePath("tests/fontfile/compare_outlines.py"), source,
       converted, kind});
  EXPECT_EQ(r.out.substr(0, 3), "ok ") << r.out << r.err;
}

TEST(CffWriters, OutlinesMatchTheSource) {
  expectSameOutlines("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "type1");
  expectSameOutlines("/usr/share/fonts/opentype/urw-base35/URWBookman-LightItalic.otf", "type1");
  expectSameOutlines("/usr/share/fonts/opentype/urw-base35/StandardSymbolsPS.otf", "type1");
  for (const std::string& f : font_test::corpusFontPrograms("type1c")) expectSameOutlines(f, "type1");
  for (const std::string& f : font_test::corpusFontPrograms("cidfonttype0c")) {
    expectSameOutlines(f, "cid0");
    expectSameOutlines(f, "type0");
  }
}

TEST(CffWriters, GhostscriptAcceptsType1) {
  if (!vorn_test::haveProgram("gs")) GTEST_SKIP() << "gs not installed";
  const std::string src = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Bold.otf";
  const std::string show =
      "/Conv findfont 40 scalefont setfont 20 100 moveto (Hamburgefonstiv) show showpage\n";
  font_test::GsResult hex = font_test::runGhostscript(convert(src, "type1", true) + show);
  EXPECT_EQ(hex.status, 0) << hex.messages;
  EXPECT_GT(hex.inkPixels, 3000);
  font_test::GsResult binary = font_test::runGhostscript(convert(src, "type1", false) + show);
  EXPECT_EQ(binary.status, 0) << binary.messages;
  EXPECT_EQ(binary.inkPixels, hex.inkPixels);
}

TEST(CffWriters, GhostscriptAcceptsCidType0AndType0) {
  if (!vorn_test::haveProgram("gs")) GTEST_SKIP() << "gs not installed";
  std::vector<std::string> fonts = font_test::corpusFontPrograms("cidfonttype0c");
  if (fonts.empty()) GTEST_SKIP() << "no corpus CID fonts";
  for (const std::string& f : fonts) {
    SCOPED_TRACE(f);
    std::string bytes = vorn_test::readFile(f);
    std::unique_ptr<FoFiType1C> cff(
        FoFiType1C::fromBuffer(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_TRUE(cff);
    // The first twelve CIDs that have glyphs, as two-byte codes.
    std::string codes = "<";
    int n = 0;
    for (int g = 1; g < cff->glyphCount() && n < 12; ++g, ++n) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "%04x", cff->charsetId(g));
      codes += hex;
    }
    codes += ">";
    font_test::GsResult cid0 = font_test::runGhostscript(
        convert(f, "cid0") +
        "/ConvF /Identity-H [/Conv /CIDFont findresource] composefont pop\n"
        "/ConvF findfont 30 scalefont setfont 20 100 moveto " + codes + " show showpage\n");
    EXPECT_EQ(cid0.status, 0) << cid0.messages;
    EXPECT_GT(cid0.inkPixels, 100) << cid0.messages;
    font_test::GsResult t0 = font_test::runGhostscript(
        convert(f, "type0") + "/Conv findfont 30 scalefont setfont 20 100 moveto " + codes +
        " show showpage\n");
    EXPECT_EQ(t0.status, 0) << t0.messages;
    EXPECT_EQ(t0.inkPixels, cid0.inkPixels) << t0.messages;
  }
}

// Two Font DICTs in one block of 256 CIDs, with different widths and local subroutines of
// the same number: each glyph gets its own.
TEST(CffWriters, EachGlyphUsesItsOwnFontDict) {
  cff_build::Font f;
  f.cid = true;
  f.charStrings = {cs(0) + op(14), cs(100) + cs(-107) + op(10) + op(14),
                   cs(200) + cs(-107) + op(10) + op(14)};
  f.charset = {1, 2};
  f.fds = {cff_build::FontDict{dictSmall(10) + op(21), {cs(0) + cs(0) + op(21) + op(11)}, ""},
           cff_build::FontDict{dictSmall(20) + op(21), {cs(5) + cs(6) + op(21) + op(11)}, ""}};
  f.fdSelect = {0, 0, 1};
  const std::string& bytes = font_test::keepAlive(f.build());
  std::unique_ptr<FoFiType1C> cff(
      FoFiType1C::fromBuffer(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_TRUE(cff);
  std::string out;
  cff->writeType0("Two", font_test::appendToString, &out);
  auto sections = font_test::eexecSections(out);
  ASSERT_EQ(sections.size(), 1u);
  auto glyphs = font_test::type1Glyphs(sections[0]);
  auto bytesOf = [](std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
  };
  // hsbw 0 (nominal + width) then the glyph's own subroutine.
  EXPECT_EQ(glyphs["c01"], bytesOf({139, 247, 2, 13, 139, 139, 21, 14}));  // 110
  EXPECT_EQ(glyphs["c02"], bytesOf({139, 247, 112, 13, 5 + 139, 6 + 139, 21, 14}));  // 220
  // The hint parameters of the block come from the Font DICT of its first glyph.
  std::string cidOut;
  cff->writeCidType0("Two", font_test::appendToString, &cidOut);
  EXPECT_NE(cidOut.find("/FDArray 2 array"), std::string::npos);
}

}  // namespace
