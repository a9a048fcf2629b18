// FindTextPDF: walks over the matches of a page by feeding each box back, drawing the page
// once; the start point; case folding; matches within a line; quarter-turned pages searched
// to their end; vertical lines and characters without advance walked to their end; the
// page the text device holds dropped when the document is rebuilt.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/DocEntry.h"
#include "api/HostAccess.h"
#include "api/Vorn.h"
#include "foundation/ByteString.h"
#include "reader/EngineDocument.h"
#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"

namespace {

using api_test::fixture;
using api_test::Handle;
using api_test::textFixture;

struct Box {
  double x0, y0, x1, y1;
};

// Every match of a page from the top, each box fed back as the next start; stops when a
// match does not come after the previous one (a walk that would not end).
std::vector<Box> walk(unsigned long h, const char* text, int page, bool caseSensitive = true, int limit = 1000) {
  std::vector<Box> out;
  double b[4] = {0, 0, 0, 0};
  std::string needle = text;
  while (QVBVorn::FindTextPDF(h, &needle[0], caseSensitive, page, &b[0], &b[1], &b[2], &b[3])) {
    if (!out.empty() && !(b[1] > out.back().y0 || (b[1] == out.back().y0 && b[0] > out.back().x0))) {
      ADD_FAILURE() << "a match that does not come after the previous one: " << text;
      break;
    }
    out.push_back({b[0], b[1], b[2], b[3]});
    if (static_cast<int>(out.size()) >= limit) break;
  }
  return out;
}

TEST(Search, AWalkFindsEveryMatchAndDrawsThePageOnce) {
  Handle doc = Handle::open(fixture("queries.pdf"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(textPagesDrawn(doc.get()), 0);
  std::vector<Box> found = walk(doc.get(), "find me", 1);
  ASSERT_EQ(found.size(), 2u);
  // One line: the same y range, the second match further right.
  EXPECT_EQ(found[0].y0, found[1].y0);
  EXPECT_LT(found[0].x1, found[1].x0);
  EXPECT_LT(found[0].x0, found[0].x1);
  EXPECT_LT(found[0].y0, found[0].y1);
  // Three calls (two matches and the one that ends the walk), one drawing.
  EXPECT_EQ(textPagesDrawn(doc.get()), 1);
  walk(doc.get(), "and", 1);
  EXPECT_EQ(textPagesDrawn(doc.get()), 1);
  // Another page is drawn; going back draws the first again.
  EXPECT_EQ(walk(doc.get(), "find me", 2).size(), 2u);
  EXPECT_EQ(textPagesDrawn(doc.get()), 2);
  EXPECT_EQ(walk(doc.get(), "find me", 1).size(), 2u);
  EXPECT_EQ(textPagesDrawn(doc.get()), 3);

  // The same results when every call draws the page anew (another handle's walk between).
  Handle other = Handle::open(fixture("queries.pdf"));
  std::vector<Box> again;
  double b[4] = {0, 0, 0, 0};
  char needle[] = "find me";
  while (QVBVorn::FindTextPDF(other.get(), needle, true, 1, &b[0], &b[1], &b[2], &b[3])) {
    again.push_back({b[0], b[1], b[2], b[3]});
    std::shared_ptr<DocEntry> entry = lookupDocument(other.get());
    entry->textDevicePage = 0;
  }
  ASSERT_EQ(again.size(), found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(again[i].x0, found[i].x0);
    EXPECT_EQ(again[i].y1, found[i].y1);
  }
}

TEST(Search, StartPointTextAndPages) {
  Handle doc = Handle::open(fixture("queries.pdf"));
  std::vector<Box> all = walk(doc.get(), "me", 1);
  ASSERT_EQ(all.size(), 2u);
  // A box whose corners differ starts after its top left corner; equal corners in x or y
  // mean the whole page.
  double b[4] = {all[0].x0, all[0].y0, all[0].x0 + 1, all[0].y0 + 1};
  char me[] = "me";
  EXPECT_TRUE(QVBVorn::FindTextPDF(doc.get(), me, true, 1, &b[0], &b[1], &b[2], &b[3]));
  EXPECT_EQ(b[0], all[1].x0);
  double flat[4] = {all[1].x0, all[1].y0, all[1].x0, all[1].y0 + 5};
  EXPECT_TRUE(QVBVorn::FindTextPDF(doc.get(), me, true, 1, &flat[0], &flat[1], &flat[2], &flat[3]));
  EXPECT_EQ(flat[0], all[0].x0);
  // Nothing found leaves the values as they were.
  double keep[4] = {1, 2, 3, 4};
  char absent[] = "absent words";
  char empty[] = "";
  EXPECT_FALSE(QVBVorn::FindTextPDF(doc.get(), absent, true, 1, &keep[0], &keep[1], &keep[2], &keep[3]));
  EXPECT_FALSE(QVBVorn::FindTextPDF(doc.get(), empty, true, 1, &keep[0], &keep[1], &keep[2], &keep[3]));
  EXPECT_FALSE(QVBVorn::FindTextPDF(doc.get(), nullptr, true, 1, &keep[0], &keep[1], &keep[2], &keep[3]));
  EXPECT_FALSE(QVBVorn::FindTextPDF(doc.get(), me, true, 0, &keep[0], &keep[1], &keep[2], &keep[3]));
  EXPECT_FALSE(QVBVorn::FindTextPDF(doc.get(), me, true, 5, &keep[0], &keep[1], &keep[2], &keep[3]));
  EXPECT_EQ(std::vector<double>(keep, keep + 4), std::vector<double>({1, 2, 3, 4}));
}

TEST(Search, CaseFoldingAndLines) {
  Handle doc = Handle::open(fixture("search.pdf"));
  ASSERT_TRUE(doc);
  const unsigned long h = doc.get();
  // Text is taken byte by byte as the code points 0 to 255.
  EXPECT_EQ(walk(h, "stra\xdf" "e", 1).size(), 1u);
  EXPECT_EQ(walk(h, "STRA\xdf" "E", 1, false).size(), 1u);
  EXPECT_EQ(walk(h, "STRA\xdf", 1, false).size(), 2u);  // straße and Straßburg
  EXPECT_EQ(walk(h, "STRASSE", 1, false).size(), 0u);      // ß has no simple folding
  EXPECT_EQ(walk(h, "m\xfc", 1, false).size(), 1u);        // mü finds MÜNCHEN
  EXPECT_EQ(walk(h, "m\xfc", 1, true).size(), 0u);
  EXPECT_EQ(walk(h, "M\xdc" "nchen", 1, false).size(), 1u);
  EXPECT_EQ(walk(h, "f\xfchrt", 1, false).size(), 1u);
  // Within a line, across words; never across a line's end.
  EXPECT_EQ(walk(h, "ends here", 1).size(), 1u);
  EXPECT_EQ(walk(h, "here begins", 1).size(), 0u);
  EXPECT_EQ(walk(h, "wide gap", 1).size(), 1u);
  EXPECT_EQ(walk(h, "widegap", 1).size(), 0u);
  std::string longest(300, 'e');
  EXPECT_EQ(walk(h, longest.c_str(), 1).size(), 0u);
}

// With Rotate 90 an 842 x 595 page is shown 595 wide and 842 high: its text below y = 595
// is found too.
TEST(Search, AQuarterTurnedPageIsSearchedToItsEnd) {
  Handle doc = Handle::open(fixture("rotated-search.pdf"));
  ASSERT_TRUE(doc);
  long w = 0, h = 0;
  ASSERT_TRUE(QVBVorn::GetPageSize(doc.get(), 1, &w, &h));
  EXPECT_EQ(w, 595);
  EXPECT_EQ(h, 842);
  std::vector<Box> low = walk(doc.get(), "low", 1), high = walk(doc.get(), "high", 1);
  ASSERT_EQ(low.size(), 1u);
  ASSERT_EQ(high.size(), 1u);
  EXPECT_LT(low[0].y1, 595);
  EXPECT_GT(high[0].y0, 595);
  EXPECT_EQ(walk(doc.get(), "word", 1).size(), 2u);
}

TEST(Search, VerticalLinesAndCharactersWithoutAdvanceAreWalkedToTheirEnd) {
  Handle doc = Handle::open(textFixture("placement.pdf"));
  ASSERT_TRUE(doc);
  // One line running down the page holds the word four times: each is found once.
  std::vector<Box> fox = walk(doc.get(), "fox", 6);
  ASSERT_EQ(fox.size(), 4u);
  for (size_t i = 1; i < fox.size(); ++i) {
    EXPECT_EQ(fox[i].x0, fox[0].x0);
    EXPECT_GT(fox[i].y0, fox[i - 1].y1);
  }
  // A word whose characters have no advance has a box of 0.01 point along its line, and a
  // walk over it ends.
  std::vector<Box> zero = walk(doc.get(), "zero", 7);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_NEAR(zero[0].x1 - zero[0].x0, 0.01, 1e-9);
  EXPECT_EQ(walk(doc.get(), "ze", 7).size(), 1u);
  EXPECT_EQ(walk(doc.get(), "after", 7).size(), 1u);
}

// The editing exports rebuild a handle's engine document: the page the text device held
// belongs to the old one and is drawn again.
TEST(Search, ARebuiltDocumentIsDrawnAgain) {
  Handle doc = Handle::open(fixture("queries.pdf"));
  ASSERT_EQ(walk(doc.get(), "Page 1", 1).size(), 1u);
  std::shared_ptr<DocEntry> entry = lookupDocument(doc.get());
  delete entry->document;
  entry->replaceDocument(new EngineDocument(new ByteString(fixture("search.pdf").c_str()), nullptr, nullptr,
                                            nullptr, 0x40));
  ASSERT_TRUE(entry->document->ok);
  EXPECT_EQ(walk(doc.get(), "Page 1", 1).size(), 0u);
  EXPECT_EQ(walk(doc.get(), "wide gap", 1).size(), 1u);
  EXPECT_EQ(textPagesDrawn(doc.get()), 2);
}

}  // namespace
