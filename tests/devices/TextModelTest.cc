// The page text model of the text output device, fed character by character: how shown
// characters become words, words lines and blocks, and what the search finds in them. The
// graphics state maps user space one to one onto the device (y down), so positions given
// here are the device's.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/PageTextCollector.h"
#include "devices/TextOutputDev.h"
#include "devices/UnicodeCaseFoldTable.h"
#include "foundation/Limits.h"
#include "interp/GraphicsState.h"
#include "support/TestSupport.h"

namespace {

std::string utf8(const std::vector<uint32_t>& text) {
  std::string out;
  for (uint32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A page of the text model with a state whose font has no metrics (ascent 0.95, descent
// -0.35 of the size).
class TextPage {
 public:
  explicit TextPage(bool keepTiny = false, double width = 612, double height = 792)
      : state_(72, 72, GfxBox{0, 0, width, height}, 0, true),
        own_(keepTiny ? new PageTextCollector(true) : nullptr),
        text_(own_ ? *own_ : *device_.pageText()) {
    state_.setMatrix(1, 0, 0, 1, 0, 0);
    state_.horizScaling = 1;
    state_.charSpacing = state_.wordSpacing = 0;
    text_.startPage(width, height);
    setFont(10);
  }
  // The device whose model this page fills (for its search).
  TextOutputDev& device() { return device_; }
  // The font size and the direction of the text: 0 left to right, 1 top to bottom, 2 right
  // to left (upside down), 3 bottom to top.
  void setFont(double size, int rotation = 0) {
    static const double matrices[4][4] = {{1, 0, 0, -1}, {0, 1, 1, 0}, {-1, 0, 0, 1}, {0, -1, -1, 0}};
    for (int i = 0; i < 4; ++i) state_.textMatrix[i] = matrices[rotation][i];
    state_.fontSize = size;
    text_.updateFont(&state_);
  }
  void glyph(double x, double y, double dx, double dy, uint32_t u) { text_.addChar(&state_, x, y, dx, dy, u, 1, &u, 1); }
  void glyphs(double x, double y, double dx, double dy, const uint32_t* u, int n, uint32_t code = 1) {
    text_.addChar(&state_, x, y, dx, dy, code, 1, u, n);
  }
  // The characters of s from (x, y) on, each advancing by (dx, dy); a space glyph for ' '.
  void text(double x, double y, const std::string& s, double dx, double dy = 0) {
    for (char c : s) {
      glyph(x, y, dx, dy, static_cast<unsigned char>(c));
      x += dx;
      y += dy;
    }
  }
  PageTextCollector& model() { return text_; }
  void finish() { text_.endPage(); }

  std::vector<std::vector<std::string>> blocks() const {
    std::vector<std::vector<std::string>> out;
    for (int b = 0; b < text_.blockCount(); ++b) {
      out.emplace_back();
      for (const ExtractedLine* line = text_.block(b)->lines; line; line = line->next) {
        out.back().push_back(utf8(line->text));
      }
    }
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& block : blocks()) out.insert(out.end(), block.begin(), block.end());
    return out;
  }
  const ExtractedLine* firstLine() const { return text_.blockCount() ? text_.block(0)->lines : nullptr; }

 private:
  GraphicsState state_;
  TextOutputDev device_;
  std::unique_ptr<PageTextCollector> own_;
  PageTextCollector& text_;
};

using Lines = std::vector<std::string>;

// The words as they arrive, before any grouping: with no steps to spend, every word becomes
// a block and a line of its own.
Lines intakeWords(TextPage* page) {
  page->model().setStepBudget(0);
  page->finish();
  return page->lines();
}

TEST(TextModel, CharactersBecomeWords) {
  // 0.05 x size apart: one word; 0.15 x size: two.
  {
    TextPage p;
    p.glyph(100, 100, 6, 0, 'A');
    p.glyph(106.5, 100, 6, 0, 'B');
    p.glyph(112.5 + 1.5, 100, 6, 0, 'C');
    EXPECT_EQ(intakeWords(&p), (Lines{"AB", "C"}));
  }
  // A base 0.6 point off starts a word, whatever the size; 0.4 point does not.
  for (double size : {10.0, 40.0}) {
    TextPage p;
    p.setFont(size);
    p.glyph(100, 100, size / 2, 0, 'a');
    p.glyph(100 + size / 2, 100.4, size / 2, 0, 'b');
    p.glyph(100 + size, 101.0, size / 2, 0, 'c');
    EXPECT_EQ(intakeWords(&p), (Lines{"ab", "c"})) << size;
  }
  // A space glyph adds no character: it ends the word.
  {
    TextPage p;
    p.text(100, 100, "ab cd", 5);
    EXPECT_EQ(intakeWords(&p), (Lines{"ab", "cd"}));
  }
  // A ligature with two Unicode values gives two characters sharing its advance; a Latin
  // ligature code point gives its letters.
  {
    TextPage p;
    const uint32_t fi[2] = {'f', 'i'};
    p.glyphs(100, 100, 10, 0, fi, 2);
    p.glyph(110, 100, 5, 0, 'x');
    const uint32_t ffl = 0xFB04;
    p.glyphs(115, 100, 12, 0, &ffl, 1);
    p.finish();
    ASSERT_EQ(p.lines(), (Lines{"fixffl"}));
    const ExtractedLine* line = p.firstLine();
    EXPECT_EQ(line->edges, (std::vector<double>{100, 105, 110, 115, 119, 123, 127}));
  }
  // Drawn right to left (a negative advance): each character is a word of its own.
  {
    TextPage p;
    p.glyph(130, 100, -10, 0, 'c');
    p.glyph(120, 100, -10, 0, 'b');
    p.glyph(110, 100, -10, 0, 'a');
    EXPECT_EQ(intakeWords(&p), (Lines{"a", "b", "c"}));
  }
  {
    TextPage p;
    p.glyph(130, 100, -10, 0, 'c');
    p.glyph(120, 100, -10, 0, 'b');
    p.glyph(110, 100, -10, 0, 'a');
    p.finish();
    EXPECT_EQ(p.lines(), (Lines{"abc"}));
  }
  // Text drawn twice character by character, the copy 0.05 x size to the right: every
  // character a word at first, the line holds the text once.
  {
    TextPage p;
    double x = 100;
    for (char c : std::string("Bold")) {
      p.glyph(x, 100, 6, 0, static_cast<unsigned char>(c));
      p.glyph(x + 0.5, 100, 6, 0, static_cast<unsigned char>(c));
      x += 6;
    }
    TextPage copy;
    x = 100;
    for (char c : std::string("Bold")) {
      copy.glyph(x, 100, 6, 0, static_cast<unsigned char>(c));
      copy.glyph(x + 0.5, 100, 6, 0, static_cast<unsigned char>(c));
      x += 6;
    }
    EXPECT_EQ(intakeWords(&copy).size(), 8u);
    p.finish();
    EXPECT_EQ(p.lines(), (Lines{"Bold"}));
  }
}

TEST(TextModel, TinyCharactersAreKeptUpToALimit) {
  for (bool keep : {false, true}) {
    TextPage p(keep);
    p.setFont(2);
    for (int i = 0; i < 60000; ++i) p.glyph(10 + (i % 200) * 2.0, 10 + (i / 200) * 2.5, 2, 0, 'a' + i % 26);
    p.finish();
    size_t chars = 0;
    for (const std::string& line : p.lines()) chars += line.size();
    EXPECT_EQ(chars, keep ? 60000u : 50000u);
  }
}

TEST(TextModel, WordsBecomeLinesAndBlocks) {
  // Two columns 1.2 x size apart stay apart.
  {
    TextPage p;
    for (int i = 0; i < 3; ++i) {
      p.text(100, 100 + 12 * i, "left words", 5);
      p.text(100 + 50 + 12, 100 + 12 * i, "right side", 5);
    }
    p.finish();
    EXPECT_EQ(p.blocks(), (std::vector<Lines>{{"left words", "left words", "left words"},
                                              {"right side", "right side", "right side"}}));
  }
  // A heading twice the body's size does not join the paragraph below it.
  {
    TextPage p;
    p.setFont(20);
    p.text(100, 100, "Heading", 10);
    p.setFont(10);
    p.text(100, 115, "body text one", 5);
    p.text(100, 127, "body text two", 5);
    p.finish();
    EXPECT_EQ(p.blocks(), (std::vector<Lines>{{"Heading"}, {"body text one", "body text two"}}));
  }
  // Subscripts: 0.4 x size below the base stays in the line, 0.6 x size starts its own.
  {
    TextPage p;
    p.text(100, 100, "H", 6);
    p.text(106, 104, "2", 6);
    p.text(112, 100, "O", 6);
    p.text(100, 200, "C", 6);
    p.text(106, 206, "6", 6);
    p.text(112, 200, "H", 6);
    p.finish();
    EXPECT_EQ(p.lines(), (Lines{"H2O", "C H", "6"}));
  }
}

TEST(TextModel, LetterSpacedText) {
  TextPage p;
  // Characters 5 wide with 2 between them (0.2 x size): no space, one word.
  for (int i = 0; i < 6; ++i) p.glyph(100 + 7 * i, 100, 5, 0, "SPACED"[i]);
  // Words of several characters 0.02 x size apart, drawn one after the other.
  double x = 100;
  for (const std::string w : {"Close", "ly", "set"}) {
    p.text(x, 130, w, 5);
    x += 5.0 * w.size() + 0.2;
  }
  p.finish();
  EXPECT_EQ(p.lines(), (Lines{"SPACED", "Closelyset"}));
}

TEST(TextModel, PrimaryRotation) {
  {
    TextPage p;
    p.setFont(10, 1);
    p.text(300, 100, "down the page", 0, 5);
    p.text(280, 100, "and again", 0, 5);
    p.finish();
    EXPECT_EQ(p.model().primaryRotation(), 1);
    // Lines of text running down are read right to left.
    EXPECT_EQ(p.lines(), (Lines{"down the page", "and again"}));
    EXPECT_EQ(p.firstLine()->rotation, 1);
  }
  {
    TextPage p;
    for (int i = 0; i < 12; ++i) p.text(50, 100 + 12 * i, std::string(50, 'x'), 5);  // 600 across
    p.setFont(10, 1);
    for (int i = 0; i < 8; ++i) p.text(500 + 12 * i, 100, std::string(50, 'y'), 0, 5);  // 400 down
    p.finish();
    EXPECT_EQ(p.model().primaryRotation(), 0);
  }
  {
    TextPage p;
    p.finish();
    EXPECT_EQ(p.model().blockCount(), 0);
    EXPECT_EQ(p.model().primaryRotation(), -1);
  }
}

// Characters far from the page's origin are dropped like off-page ones: a huge page box
// does not make the baseline buckets span it.
TEST(TextModel, FarAwayCharactersAreDropped) {
  const double huge = 1e9;
  TextPage p(false, huge, huge);
  p.text(100, 100, "near", 5);
  p.text(100, limits::kMaxTextCoordinate * 2, "far", 5);
  p.text(limits::kMaxTextCoordinate * 4, 100, "wide", 5);
  p.text(100, limits::kMaxTextCoordinate - 10, "edge", 5);
  p.glyph(100, NAN, 5, 0, 'n');
  p.glyph(200, 200, INFINITY, 0, 'i');
  p.finish();
  EXPECT_EQ(p.lines(), (Lines{"near", "edge"}));
  // Off the page.
  TextPage small(false, 100, 100);
  small.text(10, 50, "in", 5);
  small.text(-50, 50, "left", 5);
  small.text(10, 150, "below", 5);
  small.text(120, 50, "right", 5);
  small.glyph(10, 80, 500, 0, 'w');  // wider than the page
  small.finish();
  EXPECT_EQ(small.lines(), (Lines{"in"}));
}

// The grouping ends in seconds on a page of a million glyphs on one baseline, and all its
// text stays.
TEST(TextModel, AMillionGlyphsOnOneBaselineEnd) {
  TextPage p(true, 1e6, 1000);
  const auto start = std::chrono::steady_clock::now();
  const int kGlyphs = 1000000;
  for (int i = 0; i < kGlyphs; ++i) p.glyph(0.9 * i, 500, 0.5, 0, i % 7 == 6 ? ' ' : 'a' + i % 26);
  p.finish();
  size_t chars = 0;
  for (const std::string& line : p.lines()) {
    for (char c : line) chars += c != ' ';
  }
  EXPECT_EQ(chars, static_cast<size_t>(kGlyphs - kGlyphs / 7));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // Past the step budget every word left is a block of its own: nothing is lost.
  TextPage q;
  q.model().setStepBudget(50);
  for (int i = 0; i < 30; ++i) q.text(100, 100 + 12 * i, "words of a line", 5);
  q.finish();
  size_t letters = 0;
  for (const std::string& line : q.lines()) {
    for (char c : line) letters += c != ' ';
  }
  EXPECT_EQ(letters, 30u * 12);
}

// The search over the lines of the page last drawn: the first match in reading order after
// the start point and before the stop point.
class Finder {
 public:
  explicit Finder(TextPage* page) : page_(page) {}
  // The box of the match, or an empty vector.
  std::vector<double> find(const std::string& s, double x0 = 0, double y0 = 0, bool caseSensitive = true,
                           double x1 = 612, double y1 = 792) {
    std::vector<uint32_t> u;
    for (unsigned char c : s) u.push_back(c);
    double b[4] = {x0, y0, x1, y1};
    if (!page_->device().locateText(u.data(), static_cast<int>(u.size()), false, false, false, false, caseSensitive,
                                    false, &b[0], &b[1], &b[2], &b[3])) {
      return {};
    }
    return std::vector<double>(b, b + 4);
  }

 private:
  TextPage* page_;
};

TEST(TextModel, SearchInTheLines) {
  TextPage p;
  p.text(0, 9.5, "top", 5);  // its box starts at (0, 0)
  p.text(0.5, 40, "top again", 5);
  p.text(100, 60, "first line end", 5);
  p.text(100, 72, "here again", 5);
  p.text(100, 100, "wide", 5);
  p.text(128, 100, "gap", 5);
  p.finish();
  ASSERT_EQ(p.lines(), (Lines{"top", "top again", "first line end", "here again", "wide gap"}));
  Finder f(&p);
  // A match whose top left corner is the start point is not after it.
  EXPECT_EQ(f.find("top"), (std::vector<double>{0.5, 30.5, 15.5, 43.5}));
  EXPECT_EQ(f.find("top", -1, -1), (std::vector<double>{0, 0, 15, 13}));
  // The next match after a box: further right on the same line, or lower down.
  std::vector<double> first = f.find("e", 99, 50);
  ASSERT_EQ(first.size(), 4u);
  std::vector<double> second = f.find("e", first[0], first[1]);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[1], first[1]);
  EXPECT_GT(second[0], first[0]);
  // Before the stop point only.
  EXPECT_TRUE(f.find("here", 0, 0, true, 612, 62.4).empty());  // its line's top is 62.5
  EXPECT_FALSE(f.find("here", 0, 0, true, 612, 62.6).empty());
  // Within a line, spaces between words included; never across a line's end.
  EXPECT_FALSE(f.find("line end").empty());
  EXPECT_TRUE(f.find("end here").empty());
  EXPECT_FALSE(f.find("wide gap").empty());
  EXPECT_TRUE(f.find(std::string(40, 'a')).empty());
  EXPECT_FALSE(f.find("TOP AGAIN", 0, 0, false).empty());
  EXPECT_TRUE(f.find("TOP AGAIN").empty());
  // A page without text has nothing to find.
  TextPage empty;
  empty.finish();
  EXPECT_TRUE(Finder(&empty).find("top").empty());
}

// Lines running top to bottom: the box runs along the line in y, and a line that begins
// above the start point still gives its later matches.
TEST(TextModel, SearchInVerticalLines) {
  TextPage p;
  p.setFont(10, 1);
  p.text(300, 100, "ab ab ab", 0, 5);
  p.setFont(10, 3);
  p.text(200, 400, "cd cd", 0, -5);
  p.finish();
  Finder f(&p);
  std::vector<double> a1 = f.find("ab");
  ASSERT_EQ(a1.size(), 4u);
  EXPECT_EQ(a1[1], 100);
  EXPECT_EQ(a1[3], 110);
  EXPECT_LT(a1[0], a1[2]);
  std::vector<double> a2 = f.find("ab", a1[0], a1[1]);
  ASSERT_EQ(a2.size(), 4u);
  EXPECT_EQ(a2[1], 115);
  std::vector<double> a3 = f.find("ab", a2[0], a2[1]);
  ASSERT_EQ(a3.size(), 4u);
  EXPECT_EQ(a3[1], 130);
  EXPECT_TRUE(f.find("ab", a3[0], a3[1]).empty());
  // Bottom to top: matches come top down, each after the one before.
  std::vector<double> c1 = f.find("cd");
  ASSERT_EQ(c1.size(), 4u);
  EXPECT_EQ(c1[1], 375);
  std::vector<double> c2 = f.find("cd", c1[0], c1[1]);
  ASSERT_EQ(c2.size(), 4u);
  EXPECT_EQ(c2[1], 390);
  EXPECT_TRUE(f.find("cd", c2[0], c2[1]).empty());
}

// Characters without advance: a match has 0.01 point along its line, so a walk that feeds
// it back moves on.
TEST(TextModel, SearchOverCharactersWithoutAdvance) {
  TextPage p;
  p.text(100, 100, "xyz", 0);
  p.finish();
  EXPECT_EQ(p.lines(), (Lines{"xyz"}));
  Finder f(&p);
  std::vector<double> z = f.find("yz");
  ASSERT_EQ(z.size(), 4u);
  EXPECT_EQ(z[0], 100);
  EXPECT_DOUBLE_EQ(z[2], 100.01);
  EXPECT_LT(z[1], z[3]);
  // Every match starts at the same point: none comes after the first, so the walk ends.
  EXPECT_TRUE(f.find("yz", z[0], z[1]).empty());
  EXPECT_TRUE(f.find("x", z[0], z[1]).empty());
}

TEST(TextModel, CaseFoldTable) {
  int pages = 0, folded = 0;
  for (int page = 0; page < 256; ++page) {
    if (!kUnicodeCaseFoldPages[page]) continue;
    ++pages;
    for (int low = 0; low < 256; ++low) folded += kUnicodeCaseFoldPages[page][low] != ((page << 8) | low);
  }
  EXPECT_EQ(pages, 11);
  EXPECT_EQ(folded, 726);
  const uint32_t cases[][2] = {{0x41, 0x61},     {0x17F, 0x73},    {0x3C2, 0x3C3},   {0xB5, 0x3BC},
                               {0x1F88, 0x1F80}, {0x2160, 0x2170}, {0x24B6, 0x24D0}, {0xFF21, 0xFF41},
                               {0xDF, 0xDF},     {0x130, 0x130},   {0x61, 0x61},     {0x1D400, 0x1D400},
                               {0xDC, 0xFC}};
  for (const auto& c : cases) EXPECT_EQ(foldCase(c[0]), c[1]) << std::hex << c[0];
  for (int page : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1E, 0x1F, 0x21, 0x24, 0xFF}) {
    EXPECT_NE(kUnicodeCaseFoldPages[page], nullptr) << std::hex << page;
  }
  // The committed table is the generator's output for the installed Unicode data.
  if (vorn_test::readFile("/usr/share/unicode/CaseFolding.txt").empty()) GTEST_SKIP() << "no Unicode data";
  auto r = vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tools/gen/gen_case_fold.py"), "--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
