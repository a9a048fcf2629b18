// CFF parsing edge cases and hostile programs, and the Type 2 to Type 1 charstring
// conversion, on fonts built by the test.
#include <memory>
#include <random>

#include "CffBuilder.h"
#include "support/FontTestSupport.h"
#include "fontfile/FoFiType1C.h"
#include "foundation/Memory.h"

namespace {

using cff_build::cs;
using cff_build::dictInt;
using cff_build::dictSmall;
using cff_build::op;

std::unique_ptr<FoFiType1C> parse(const std::string& bytes) {
  const std::string& kept = font_test::keepAlive(bytes);
  return std::unique_ptr<FoFiType1C>(
      FoFiType1C::fromBuffer(kept.data(), static_cast<int>(kept.size())));
}

// A simple font whose glyphs are .notdef and "A" (SID 34).
cff_build::Font simpleFont(const std::string& glyphA) {
  cff_build::Font f;
  f.charStrings = {cs(0) + op(14), glyphA};
  f.charset = {34};
  f.fds = {cff_build::FontDict{dictSmall(50) + op(20) + dictSmall(10) + op(21), {}, ""}};
  return f;
}

// The plain Type 1 charstring of glyph "A" when the font is written as Type 1.
std::string convertedA(const cff_build::Font& f) {
  std::string bytes = f.build();
  auto cff = parse(bytes);
  EXPECT_TRUE(cff);
  if (!cff) return "";
  std::string out;
  cff->writeType1(nullptr, nullptr, true, font_test::appendToString, &out);
  auto sections = font_test::eexecSections(out);
  EXPECT_EQ(sections.size(), 1u);
  if (sections.empty()) return "";
  auto glyphs = font_test::type1Glyphs(sections[0]);
  auto it = glyphs.find("A");
  return it == glyphs.end() ? "<missing>" : it->second;
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

TEST(CffParse, HeaderIndexesAndDicts) {
  cff_build::Font f = simpleFont(cs(0) + op(14));
  // ItalicAngle as the real nibbles 1 . 5 e- 3 end: 0.0015.
  f.topOps = bytes({30, 0x1a, 0x5c, 0x3f}) + op(0x0C02);
  std::string data = f.build();
  auto cff = parse(data);
  ASSERT_TRUE(cff);
  EXPECT_STREQ(cff->fontName(), "TestFont");
  EXPECT_NEAR(cff->topDict().italicAngle, 0.0015, 1e-12);
  EXPECT_EQ(cff->glyphCount(), 2);
  EXPECT_STREQ(cff->encodingNames()[65], "A");
  EXPECT_EQ(cff->privateDict(0).defaultWidthX, 50);
  EXPECT_EQ(cff->globalSubrBias(), 107);

  // A byte before the header is skipped.
  EXPECT_TRUE(parse("\n" + data));
  // An offset size of 5 fails the parse.
  std::string bad = data;
  bad[4 + 2] = 5;  // the Name INDEX's offSize
  EXPECT_FALSE(parse(bad));
  // Every cut-short program fails cleanly.
  for (size_t n = 0; n + 1 < data.size(); ++n) parse(data.substr(0, n));
}

// Damaged programs parse or fail without a bad read (the sanitizer build checks), and the
// converters run over whatever parses.
TEST(CffParse, DamagedProgramsFailCleanly) {
  cff_build::Font f;
  f.cid = true;
  f.charStrings = {cs(0) + op(14), cs(100) + cs(-107) + op(10) + cs(-107) + op(29) + op(14),
                   cs(0) + cs(0) + op(21) + cs(1) + cs(2) + cs(3) + cs(4) + cs(5) + op(31) + op(14)};
  f.gsubrs = {cs(5) + cs(5) + op(5) + op(11)};
  f.charset = {1, 300};
  f.fds = {cff_build::FontDict{dictSmall(10) + op(21), {cs(0) + cs(0) + op(21) + op(11)}, ""},
           cff_build::FontDict{dictSmall(20) + op(20), {cs(1) + op(22) + op(11)}, ""}};
  f.fdSelect = {0, 1, 1};
  const std::string good = f.build();
  std::mt19937 rng(11);
  std::string sink;
  auto exercise = [&](const std::string& bytes) {
    auto cff = parse(bytes);
    if (!cff) return;
    sink.clear();
    cff->writeType1(nullptr, nullptr, true, font_test::appendToString, &sink);
    cff->writeCidType0("D", font_test::appendToString, &sink);
    cff->writeType0("D", font_test::appendToString, &sink);
    int n;
    memFree(cff->cidToGidMap(&n));
  };
  for (size_t n = 0; n < good.size(); ++n) exercise(good.substr(0, n));
  for (int trial = 0; trial < 500; ++trial) {
    std::string damaged = good;
    for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    exercise(damaged);
  }
}

TEST(CffParse, GlobalSubrBias) {
  for (auto [count, bias] : {std::pair{1239, 107}, {1240, 1131}, {33899, 1131}, {33900, 32768}}) {
    cff_build::Font f = simpleFont(cs(0) + op(14));
    f.gsubrs.assign(count, op(11));
    auto cff = parse(f.build());
    ASSERT_TRUE(cff);
    EXPECT_EQ(cff->globalSubrBias(), bias) << count;
  }
}

TEST(CffParse, Charsets) {
  // Format 1 with a range longer than the glyphs stops at the glyph count.
  cff_build::Font f = simpleFont(cs(0) + op(14));
  f.charStrings.resize(4, cs(0) + op(14));
  f.rawCharset = bytes({1, 0, 100, 50});  // first id 100, 50 more
  auto cff = parse(f.build());
  ASSERT_TRUE(cff);
  EXPECT_EQ(cff->charsetId(1), 100);
  EXPECT_EQ(cff->charsetId(3), 102);

  // A predefined charset shorter than the font: the extra glyphs get id 0.
  cff_build::Font big = simpleFont(cs(0) + op(14));
  big.charStrings.assign(100, cs(0) + op(14));
  big.charsetOffset = 2;  // Expert Subset: 87 glyphs
  auto cff2 = parse(big.build());
  ASSERT_TRUE(cff2);
  EXPECT_EQ(cff2->charsetId(86), 346);
  EXPECT_EQ(cff2->charsetId(87), 0);
  EXPECT_EQ(cff2->charsetId(99), 0);
}

TEST(CffParse, StringIds) {
  auto cff = parse(simpleFont(cs(0) + op(14)).build());
  ASSERT_TRUE(cff);
  char buf[256];
  bool ok = true;
  EXPECT_STREQ(cff->stringForSid(390, buf, ok), "Semibold");
  EXPECT_TRUE(ok);
  // A negative id or one past the String INDEX names no string.
  EXPECT_STREQ(cff->stringForSid(-5, buf, ok), "");
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_STREQ(cff->stringForSid(391, buf, ok), "");
  EXPECT_FALSE(ok);
}

cff_build::Font cidFont(int glyphs) {
  cff_build::Font f;
  f.cid = true;
  f.charStrings.assign(glyphs, cs(0) + op(14));
  for (int i = 1; i < glyphs; ++i) f.charset.push_back(static_cast<uint16_t>(i));
  f.fds = {cff_build::FontDict{"", {}, ""}};
  f.fdSelect.assign(glyphs, 0);
  return f;
}

TEST(CffParse, CidKeyed) {
  cff_build::Font f = cidFont(3);
  f.charset = {5, 9};
  auto cff = parse(f.build());
  ASSERT_TRUE(cff);
  EXPECT_TRUE(cff->isCidKeyed());
  EXPECT_EQ(cff->encodingNames(), nullptr);
  int n;
  uint16_t* map = cff->cidToGidMap(&n);
  ASSERT_EQ(n, 10);
  const uint16_t want[10] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 2};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(map[i], want[i]) << i;
  memFree(map);

  // Without an FDArray: one Font DICT with default private values.
  cff_build::Font bare = cidFont(2);
  bare.omitFdArray = true;
  auto cff2 = parse(bare.build());
  ASSERT_TRUE(cff2);
  EXPECT_EQ(cff2->fdCount(), 1);
  EXPECT_EQ(cff2->privateDict(0).blueScale, 0.039625);

  // An FD index at or above the FD count selects FD 0.
  cff_build::Font fds = cidFont(3);
  fds.fds.push_back(cff_build::FontDict{dictSmall(7) + op(20), {}, ""});
  fds.fdSelect = {0, 1, 200};
  auto cff3 = parse(fds.build());
  ASSERT_TRUE(cff3);
  EXPECT_EQ(cff3->fdForGlyph(1), 1);
  EXPECT_EQ(cff3->fdForGlyph(2), 0);
  std::string out;
  cff3->writeCidType0("X", font_test::appendToString, &out);
  cff3->writeType0("X", font_test::appendToString, &out);
  EXPECT_NE(out.find("StartData"), std::string::npos);
}

TEST(CffConvert, Numbers) {
  // rlineto with 107, 108, 1131, 1132 and a real 0.5 after an rmoveto.
  std::string glyph = cs(0) + cs(0) + op(21) + cs(107) + cs(108) + op(5) + cs(1131) + cs(1132) +
                      op(5) + cff_build::csFixed(0.5) + cs(0) + op(5) + op(14);
  std::string t1 = convertedA(simpleFont(glyph));
  // hsbw 0 50, rmoveto 0 0 (after width: default width since 2 operands)
  std::string want = bytes({139, 50 + 139, 13, 139, 139, 21, 107 + 139, 247, 0, 5, 250, 255,
                            255, 0, 0, 4, 108, 5, 255, 0, 0, 0, 128, 255, 0, 0, 1, 0, 12, 12,
                            139, 5, 9, 14});
  EXPECT_EQ(t1, want);
}

TEST(CffConvert, WidthsHintsAndEndchar) {
  // hmoveto with two operands: the first is the width (nominal 10 + 40).
  std::string t1 = convertedA(simpleFont(cs(40) + cs(5) + op(22) + op(14)));
  EXPECT_EQ(t1.substr(0, 3), bytes({139, 50 + 139, 13}));
  EXPECT_EQ(t1.substr(3), bytes({5 + 139, 22, 14}));
  // With one operand: the default width (50).
  t1 = convertedA(simpleFont(cs(5) + op(22) + op(14)));
  EXPECT_EQ(t1.substr(0, 3), bytes({139, 50 + 139, 13}));

  // A hintmask after 3 stem pairs skips one mask byte, after 9 pairs two.
  std::string stems3 = cs(1) + cs(2) + cs(3) + cs(4) + cs(5) + cs(6) + op(18);
  t1 = convertedA(simpleFont(stems3 + op(19) + bytes({0xE0}) + cs(7) + op(22) + op(14)));
  EXPECT_EQ(t1.substr(t1.size() - 3), bytes({7 + 139, 22, 14}));
  std::string stems9;
  for (int i = 0; i < 18; ++i) stems9 += cs(1);
  t1 = convertedA(simpleFont(stems9 + op(23) + op(19) + bytes({0xFF, 0xC0}) + cs(7) + op(22) +
                             op(14)));
  EXPECT_EQ(t1.substr(t1.size() - 3), bytes({7 + 139, 22, 14}));

  // endchar with four operands becomes seac with a zero side bearing; after an open path
  // the path is closed first.
  t1 = convertedA(simpleFont(cs(0) + cs(0) + op(21) + cs(10) + cs(0) + op(5) + cs(1) + cs(2) +
                             cs(65) + cs(194) + op(14)));
  EXPECT_EQ(t1.substr(t1.size() - 9),
            bytes({9, 139, 1 + 139, 2 + 139, 65 + 139, 247, 194 - 108, 12, 6}));
}

TEST(CffConvert, SubroutinesAreInlinedWithTheirBias) {
  cff_build::Font f = simpleFont(cs(-107) + op(10) + op(14));
  std::vector<std::string> subrs(100, op(11));
  subrs[0] = cs(0) + cs(0) + op(21) + cs(3) + cs(4) + op(5) + op(11);
  f.fds[0].subrs = subrs;
  std::string t1 = convertedA(f);
  EXPECT_EQ(t1.substr(3), bytes({139, 139, 21, 3 + 139, 4 + 139, 5, 9, 14}));
}

TEST(CffConvert, RunawaySubroutinesLeaveTheGlyphOut) {
  // A subroutine that calls itself.
  cff_build::Font self = simpleFont(cs(-107) + op(10) + op(14));
  self.fds[0].subrs = {cs(-107) + op(10) + op(11)};
  EXPECT_EQ(convertedA(self), "<missing>");

  // Nesting of exactly ten levels converts; eleven leave the glyph out.
  auto chain = [](int levels) {
    cff_build::Font f = simpleFont(cs(-107) + op(10) + op(14));
    for (int i = 0; i < levels; ++i) {
      f.fds[0].subrs.push_back(i + 1 < levels ? cs(i + 1 - 107) + op(10) + op(11)
                                              : cs(0) + cs(0) + op(21) + op(11));
    }
    return f;
  };
  EXPECT_EQ(convertedA(chain(10)).substr(3), bytes({139, 139, 21, 14}));
  EXPECT_EQ(convertedA(chain(11)), "<missing>");

  // Fan-out: every level calls the next one forty times (40^9 calls in all).
  cff_build::Font fan = simpleFont(cs(-107) + op(10) + op(14));
  for (int i = 0; i < 10; ++i) {
    std::string body;
    for (int k = 0; k < 40; ++k) body += i + 1 < 10 ? cs(i + 1 - 107) + op(10) : cs(1) + op(22);
    fan.fds[0].subrs.push_back(body + op(11));
  }
  vorn_test::ErrorCapture errors;
  EXPECT_EQ(convertedA(fan), "<missing>");
}

TEST(CffConvert, ConvertedGlyphsStayWithinAPostScriptString) {
  std::string glyph = cs(0) + cs(0) + op(21);
  for (int i = 0; i < 7000; ++i) glyph += cff_build::csFixed(0.5) + cs(1) + op(5);
  EXPECT_EQ(convertedA(simpleFont(glyph + op(14))), "<missing>");
}

}  // namespace
