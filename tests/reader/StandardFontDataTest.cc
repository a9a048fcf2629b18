/*
 * Checks the constant tables of the 14 standard fonts and the growing table that maps glyph names
 * to numbers. The encodings and the glyph list are read as plain arrays first; the glyph list is
 * then loaded into a GlyphNameTable, through which the names in three of the encodings must lead
 * to a character. Widths take another path: they are set up by a call, kept in global rows and
 * read through findBase14FontMetrics, so the set-up has to come first. The last two tests work on
 * tables of their own and pin when they grow and what they keep.
 */
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "reader/GlyphNameTable.h"
#include "reader/StandardFontData.h"
#include "support/TestSupport.h"

namespace {
// A null entry is a code without a name. The comparison adds 1 or 0, so the sum is the number of
// named codes; enc must have 256 entries.
int countNamed(const char* const* enc) {
  int n = 0;
  for (int i = 0; i < 256; ++i) n += enc[i] != nullptr;
  return n;
}
}  // namespace

TEST(StandardFontDataTest, EncodingsHaveTheirNamedCodes) {
  EXPECT_EQ(countNamed(macRomanEncoding), 223);
  EXPECT_EQ(countNamed(macExpertEncoding), 165);
  EXPECT_EQ(countNamed(winAnsiEncoding), 224);
  EXPECT_EQ(countNamed(standardEncoding), 149);
  EXPECT_EQ(countNamed(symbolEncoding), 188);
  EXPECT_EQ(countNamed(zapfDingbatsEncoding), 202);
  // The totals would stay the same if two names changed places, so single codes are pinned as
  // well.
  EXPECT_STREQ(macRomanEncoding[202], "space");
  EXPECT_STREQ(macRomanEncoding[240], "apple");
  EXPECT_STREQ(macRomanEncoding[173], "notequal");
  EXPECT_STREQ(winAnsiEncoding[128], "Euro");
  EXPECT_STREQ(winAnsiEncoding[127], "bullet");
  EXPECT_STREQ(winAnsiEncoding[173], "hyphen");
  EXPECT_STREQ(standardEncoding[39], "quoteright");
  EXPECT_STREQ(standardEncoding[225], "AE");
  EXPECT_STREQ(macExpertEncoding[190], "AEsmall");
  EXPECT_EQ(symbolEncoding[160], nullptr);
  EXPECT_EQ(symbolEncoding[240], nullptr);
  EXPECT_STREQ(symbolEncoding[97], "alpha");
  // The brackets at 128 to 141 are named as in the font's own encoding (a document that
  // shows them with the non-embedded font must not get blanks).
  EXPECT_STREQ(zapfDingbatsEncoding[128], "a89");
  EXPECT_STREQ(zapfDingbatsEncoding[136], "a206");
  EXPECT_STREQ(zapfDingbatsEncoding[141], "a96");
  EXPECT_EQ(zapfDingbatsEncoding[142], nullptr);
  EXPECT_STREQ(zapfDingbatsEncoding[33], "a1");
}

TEST(StandardFontDataTest, GlyphList) {
  // The standard names, then 93 one-character names of printable ASCII except "[".
  int single = 0;
  bool sawBracket = false;
  // Codes 33 to 126 are 94 characters, and 93 without the bracket. The count below reaches 93 only
  // if every entry of this window is one character long.
  for (int i = standardGlyphUnicodeCount - 93; i < standardGlyphUnicodeCount; ++i) {
    const char* n = standardGlyphUnicodes[i].name;
    if (std::strlen(n) == 1) {
      ++single;
      EXPECT_EQ(standardGlyphUnicodes[i].unicode, static_cast<uint32_t>(n[0]));
      sawBracket |= n[0] == '[';
    }
  }
  EXPECT_EQ(single, 93);
  EXPECT_FALSE(sawBracket);
  GlyphNameTable t;
  for (int i = 0; i < standardGlyphUnicodeCount; ++i) t.insert(standardGlyphUnicodes[i].name, standardGlyphUnicodes[i].unicode);
  EXPECT_EQ(t.find("A"), 0x41);
  EXPECT_EQ(t.find("Asmall"), 0xF761);
  EXPECT_EQ(t.find("zerooldstyle"), 0xF730);
  EXPECT_EQ(t.find("parenlefttp"), 0xF8EB);
  EXPECT_EQ(t.find("dotlessj"), 0xF6BE);
  EXPECT_EQ(t.find("copyrightsans"), 0xA9);
  EXPECT_EQ(t.find("trademarkserif"), 0x2122);
  EXPECT_EQ(t.find("exclamleft"), 0x21);
  EXPECT_EQ(t.find("afii10017"), 0x410);
  // Every name of the standard encodings that has a character has one: the ligatures of
  // the Standard and MacRoman encodings and WinAnsi's superior figures.
  for (const auto& [name, u] : std::vector<std::pair<const char*, int>>{
           {"fi", 0xFB01}, {"fl", 0xFB02}, {"ffi", 0xFB03}, {"twosuperior", 0xB2}, {"zeroinferior", 0x2080}})
    EXPECT_EQ(t.find(name), u) << name;
  for (const char* const* encoding : {standardEncoding, winAnsiEncoding, macRomanEncoding}) {
    for (int code = 0; code < 256; ++code) {
      if (encoding[code]) {
        // Comparing with 0 is enough here, because find() answers 0 for a name it does not hold.
        EXPECT_NE(t.find(encoding[code]), 0) << encoding[code];
      }
    }
  }
  EXPECT_EQ(t.find("nosuchglyph"), 0);
}

TEST(StandardFontDataTest, Widths) {
  // This must run before the loop below, which reads the widths through the pointer in each
  // metrics row.
  initStandardFontWidths();
  initStandardFontWidths();  // once only
  struct Case {
    const char* font;
    const char* glyph;
    int width;  // -1: absent
  } cases[] = {
      {"Helvetica", "space", 278},          {"Courier", "A", 600},           {"Courier-Bold", "Euro", 600},
      {"Times-Roman", "A", 722},            {"Symbol", "apple", 790},        {"Symbol", "Euro", 750},
      {"Helvetica", "dbldaggerumlaut", -1}, {"Helvetica-Bold", "dbldaggerumlaut", 556},
      {"ZapfDingbats", "a205", 509},        {"Times-Bold", "nosuch", -1},
  };
  for (const Case& c : cases) {
    Base14FontMetrics* m = findBase14FontMetrics(c.font);
    ASSERT_NE(m, nullptr) << c.font;
    ASSERT_NE(m->widths, nullptr);
    // A width of -1 in the case stands for a glyph that must not be found; w is then left out of
    // the comparison.
    int w = -1;
    bool found = m->widths->widthOf(c.glyph, &w);
    EXPECT_EQ(found, c.width >= 0) << c.font << " " << c.glyph;
    if (found) {
      EXPECT_EQ(w, c.width) << c.font << " " << c.glyph;
    }
  }
  // The arrays run in parallel: list i and metrics row i belong to the same font, and the table in
  // the row has the size of the list.
  const int expected[14] = {315, 315, 315, 315, 315, 316, 315, 315, 190, 315, 315, 315, 315, 202};
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(base14WidthLists[i].count, expected[i]) << base14FontMetrics[i].name;
    EXPECT_EQ(base14FontMetrics[i].widths->size(), expected[i]);
  }
  // List 0 is of a fixed pitch, so one differing entry would be an error in the data.
  for (int i = 0; i < base14WidthLists[0].count; ++i) EXPECT_EQ(base14WidthLists[0].entries[i].width, 600);
  EXPECT_EQ(findBase14FontMetrics("Symbol")->defaultEncoding, symbolEncoding);
  EXPECT_EQ(findBase14FontMetrics("Times-Roman")->bbox[3], 898);
  EXPECT_EQ(findBase14FontMetrics("Arial"), nullptr);

  // Builds are counted. After two builds the first free must leave the tables usable, and the
  // second one clears the pointers. Each build here has its free, so nothing is left outstanding.
  buildBase14WidthTables();
  buildBase14WidthTables();
  freeBase14WidthTables();
  ASSERT_NE(base14FontMetricsCopy[4].widths, nullptr);  // one build still outstanding
  int w;
  EXPECT_TRUE(base14FontMetricsCopy[4].widths->widthOf("space", &w));
  freeBase14WidthTables();
  EXPECT_EQ(base14FontMetricsCopy[4].widths, nullptr);
}

TEST(StandardFontDataTest, AliasesAndSubstitutes) {
  // Strictly less between neighbours proves two things at once: the aliases are in byte order, and
  // no alias occurs twice.
  for (int i = 1; i < kBase14AliasCount; ++i) {
    EXPECT_LT(std::strcmp(base14AliasMap[i - 1].alias, base14AliasMap[i].alias), 0) << i;
  }
  EXPECT_STREQ(base14AliasMap[0].alias, "Arial");
  EXPECT_STREQ(base14AliasMap[50].alias, "TimesNewRomanPSMT,Italic");
  EXPECT_STREQ(findBase14Alias("TimesNewRomanPSMT,Italic"), "Times-Italic");
  EXPECT_STREQ(findBase14Alias("Arial"), "Helvetica");
  EXPECT_STREQ(findBase14Alias("Times New Roman,Bold"), "Times-Bold");
  // An alias has to match as a whole: this name begins with "Arial" but must not be taken for it.
  EXPECT_EQ(findBase14Alias("ArialNarrow"), nullptr);
  // These rows fit an index of 4 * family + 2 * bold + italic, with Courier 0, Helvetica 1 and
  // Times 2: 11 is 8 + 2 + 1, and 5 is 4 + 1.
  EXPECT_STREQ(base14Substitutes[11]->name, "Times-BoldItalic");
  EXPECT_STREQ(base14Substitutes[5]->name, "Helvetica-Oblique");
  EXPECT_STREQ(base14Substitutes[2]->name, "Courier-Bold");
}

TEST(GlyphNameTableTest, ReservedTableMatchesGrownOne) {
  // Filled at its final size at once, then grown by later insertions, a table keeps the
  // sizes and answers of one grown step by step; lasting names are used in place.
  for (int n : {0, 1, 15, 16, 100, 1113}) {
    std::vector<std::string> names;
    // 100003 is prime and larger than any i here, so the numbers, and with them the names, are all
    // different.
    for (int i = 0; i < n; ++i) names.push_back("glyph" + std::to_string(i * 7919 % 100003));
    GlyphNameTable grown, reserved;
    reserved.reserveFor(n);
    for (int i = 0; i < n; ++i) {
      grown.insert(names[i].c_str(), i + 1);
      // The table refers to the string itself, so names must not change from here on. It is
      // declared before the tables and therefore outlives them.
      reserved.insertLasting(names[i].c_str(), i + 1);
    }
    EXPECT_EQ(reserved.size(), grown.size()) << n;
    for (int i = 0; i < 40; ++i) {
      const std::string extra = "extra" + std::to_string(i);
      // extra is gone after each turn, so these names go in through insert(), which must not
      // depend on the caller's string.
      grown.insert(extra.c_str(), -i);
      reserved.insert(extra.c_str(), -i);
      ASSERT_EQ(reserved.size(), grown.size()) << n << " + " << i;
    }
    for (int i = 0; i < n; ++i) EXPECT_EQ(reserved.find(names[i].c_str()), grown.find(names[i].c_str()));
    EXPECT_EQ(reserved.find("extra39"), -39);
    EXPECT_EQ(reserved.find("glyph-none"), 0);
  }
  GlyphNameTable t;
  t.reserveFor(3);
  // A small request does not go below the size of a new table, 31.
  EXPECT_EQ(t.size(), 31);
  t.insert("a", 1);
  t.reserveFor(1000);  // only an empty table takes a size
  EXPECT_EQ(t.size(), 31);
  EXPECT_EQ(t.find("a"), 1);
}

TEST(GlyphNameTableTest, GrowsWhenHalfFull) {
  GlyphNameTable t;
  EXPECT_EQ(t.size(), 31);
  // Half of 31 is 15 in whole numbers, so 15 names still fit and the next insertion grows the
  // table to 2 * 31 + 1 = 63.
  for (int i = 0; i < 15; ++i) t.insert(("g" + std::to_string(i)).c_str(), i + 1);
  EXPECT_EQ(t.size(), 31);
  t.insert("g3", 99);  // the 16th insertion, a replacement, still grows the table
  EXPECT_EQ(t.size(), 63);
  EXPECT_EQ(t.find("g3"), 99);
  // Growing must carry over the other names with their values.
  for (int i = 0; i < 15; ++i) {
    if (i != 3) {
      EXPECT_EQ(t.find(("g" + std::to_string(i)).c_str()), i + 1);
    }
  }
  EXPECT_EQ(t.find("g15"), 0);
}
