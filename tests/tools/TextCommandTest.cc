// vorn text and vorn find: output formats, page lists, exit statuses and messages; the text
// of generated fixtures against MuPDF (every word found, the lines of single-column pages as
// its plain text has them) and against the lines the grouping rules give; and a sample of the
// corpus's text pages through tests/textextract_compare.py, vorn find included.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

std::string textFixture(const char* name) { return vorn_test::fixturePath(std::string("text/") + name); }
std::string apiFixture(const char* name) { return vorn_test::fixturePath(std::string("api/") + name); }

// Lines without their inner runs of white space, empty ones and page breaks left out.
std::vector<std::string> normalisedLines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) {
    std::stringstream words(line);
    std::string word, joined;
    while (words >> word) joined += (joined.empty() ? "" : " ") + word;
    if (!joined.empty()) out.push_back(joined);
  }
  return out;
}

TEST(TextCommand, LinesBlocksAndPages) {
  auto r = vorn_test::runVorn({"text", apiFixture("search.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Die stra\xc3\x9f" "e f\xc3\xbchrt nach M\xc3\x9cNCHEN und Stra\xc3\x9f" "burg\n\n"
            "first line ends here\nbegins the next line\n\n"
            "wide gap\n\n\f\n");
  EXPECT_EQ(r.err, "");

  // Words: page, box in points with two decimals, the word; the boxes of the search.
  auto words = vorn_test::runVorn({"text", apiFixture("queries.pdf"), "-p", "1", "--words"});
  EXPECT_EQ(words.status, 0);
  EXPECT_EQ(words.out.substr(0, words.out.find('\n', words.out.find('\n') + 1) + 1),
            "1 72.00 333.28 100.02 344.38 Page\n1 103.36 333.28 110.03 344.38 1\n");
  auto found = vorn_test::runVorn({"find", apiFixture("queries.pdf"), "Page", "-p", "1"});
  EXPECT_EQ(found.out, "1 72.00 333.28 100.02 344.38\n");
}

TEST(TextCommand, PageListsAndStatuses) {
  const std::string doc = apiFixture("queries.pdf");
  auto pages = [&](const char* list) {
    auto r = vorn_test::runVorn({"text", doc, "-p", list});
    std::string firsts;
    for (const std::string& line : normalisedLines(r.out)) firsts += line.substr(5, 1);
    return std::make_pair(r.status, firsts);
  };
  EXPECT_EQ(pages("3"), std::make_pair(0, std::string("3")));
  EXPECT_EQ(pages("1-3"), std::make_pair(0, std::string("123")));
  EXPECT_EQ(pages("N"), std::make_pair(0, std::string("")));  // page 4's text is outside its crop box
  EXPECT_EQ(pages("3-1"), std::make_pair(0, std::string("321")));
  EXPECT_EQ(pages("2,1-2"), std::make_pair(0, std::string("212")));
  // A page outside the document is named; the others are given.
  auto outside = vorn_test::runVorn({"text", doc, "-p", "2,9"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find("no page 9"), std::string::npos) << outside.err;
  EXPECT_EQ(normalisedLines(outside.out), std::vector<std::string>{"Page 2 find me and find me"});
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"text"}, {"text", doc, "-p", "x"}, {"text", doc, "-p", "0"},
                                             {"text", doc, "-p", "1-"}, {"text", doc, "-p", ","},
                                             {"text", doc, "--lines"}, {"text", doc, "-p"}, {"text", doc, "extra"},
                                             {"find", doc}, {"find", doc, "a", "b"}, {"find", doc, "x", "-p", "y"},
                                             {"find", doc, "\xe2\x82\xac"}, {"find", doc, ""}, {"find", doc, "\xff"}}) {
    auto r = vorn_test::runVorn(bad);
    EXPECT_EQ(r.status, 2) << bad.back();
    EXPECT_EQ(r.out, "");
  }
  // A document that does not open: the engine's messages say why, then the file is named.
  auto missing = vorn_test::runVorn({"text", "/nonexistent/file.pdf"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Error: Couldn't open file '/nonexistent/file.pdf'\n"
            "vorn text: /nonexistent/file.pdf: error code 1\n");
  auto locked = vorn_test::runVorn({"find", apiFixture("queries-aes-128.pdf"), "find"});
  EXPECT_EQ(locked.status, 2);
  EXPECT_NE(locked.err.find("Incorrect password"), std::string::npos) << locked.err;
  EXPECT_NE(locked.err.find("vorn find: " + apiFixture("queries-aes-128.pdf") + ": error code 4"), std::string::npos);
  auto unlocked = vorn_test::runVorn({"find", apiFixture("queries-aes-128.pdf"), "find", "--user-password", "user"});
  EXPECT_EQ(unlocked.status, 0) << unlocked.err;
  EXPECT_EQ(std::count(unlocked.out.begin(), unlocked.out.end(), '\n'), 6);
}

TEST(TextCommand, Find) {
  const std::string doc = apiFixture("search.pdf");
  auto count = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"find", doc});
    auto r = vorn_test::runVorn(args);
    return std::make_pair(r.status, static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n')));
  };
  // Text as UTF-8, searched as Latin-1.
  EXPECT_EQ(count({"stra\xc3\x9f" "e"}), std::make_pair(0, 1));
  EXPECT_EQ(count({"STRA\xc3\x9f", "-i"}), std::make_pair(0, 2));
  EXPECT_EQ(count({"STRASSE", "-i"}), std::make_pair(1, 0));
  EXPECT_EQ(count({"-i", "m\xc3\xbc"}), std::make_pair(0, 1));
  EXPECT_EQ(count({"m\xc3\xbc"}), std::make_pair(1, 0));
  EXPECT_EQ(count({"ends here"}), std::make_pair(0, 1));
  EXPECT_EQ(count({"here begins"}), std::make_pair(1, 0));
  EXPECT_EQ(count({"e", "-p", "1"}), std::make_pair(0, 11));
  EXPECT_EQ(count({"absent"}), std::make_pair(1, 0));
  EXPECT_EQ(count({"wide", "-p", "2"}), std::make_pair(1, 0));  // no page 2
  // A vertical line and characters without advance: every match once, then the walk ends.
  auto fox = vorn_test::runVorn({"find", textFixture("placement.pdf"), "fox", "-p", "6"});
  EXPECT_EQ(fox.status, 0);
  EXPECT_EQ(fox.out,
            "6 296.69 42.00 311.49 63.34\n6 296.69 98.93 311.49 120.27\n6 296.69 155.86 311.49 177.20\n"
            "6 296.69 212.78 311.49 234.13\n");
  auto zero = vorn_test::runVorn({"find", textFixture("placement.pdf"), "zero", "-p", "7"});
  EXPECT_EQ(zero.out, "7 72.00 77.64 72.01 96.14\n");
}

// Pages whose lines the grouping rules decide (MuPDF prints duplicates twice and
// right-to-left characters one per line, so the rules are the oracle here).
TEST(TextCommand, LinesOfThePlacementCases) {
  auto r = vorn_test::runVorn({"text", textFixture("placement.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::vector<std::string>> pages = {
      {"Bold", "plain"},                 // a fake bold drawn twice, kept once
      {"abc", "xyz"},                    // right to left by advance and by placement
      {"SPACED", "Closelyset"},          // letter spacing; words 0.02 x size apart
      {"H2O", "C H", "6"},               // subscripts 0.4 and 0.6 x size down
      {"Down the page"},                 // top to bottom
      {"fox and fox and fox and fox"},   // one vertical line
      {"zero", "after"},                 // characters without advance
  };
  std::vector<std::string> got;
  std::stringstream ss(r.out);
  std::string page;
  size_t index = 0;
  for (std::string line; std::getline(ss, line);) {
    if (line == "\f") {
      ASSERT_LT(index, pages.size());
      EXPECT_EQ(got, pages[index]) << "page " << index + 1;
      got.clear();
      ++index;
    } else if (!line.empty()) {
      got.push_back(line);
    }
  }
  EXPECT_EQ(index, pages.size());

  // A Type 3 font whose "m" is 0.3 wide has its text size halved: boxes half as high.
  auto sizes = vorn_test::runVorn({"text", textFixture("type3-sizes.pdf"), "--words"});
  EXPECT_EQ(sizes.out,
            "1 72.00 82.50 93.00 95.50 same\n1 95.50 82.50 120.50 95.50 words\n1 123.00 82.50 143.00 95.50 here\n"
            "1 72.00 137.25 90.00 143.75 same\n1 92.50 137.25 117.50 143.75 words\n"
            "1 120.00 137.25 140.00 143.75 here\n");
}

// Generated text and documents MuPDF makes from HTML: every word of MuPDF's structured text
// is found in its place, vorn find finds sampled words, and the lines of single-column pages
// are those of MuPDF's plain text.
TEST(TextCommand, FixturesAgreeWithMuPDF) {
  if (!vorn_test::haveProgram("mutool")) GTEST_SKIP() << "mutool not installed";
  std::vector<std::string> files = {textFixture("plain.pdf")};
  for (const char* html : {"html-article.pdf", "html-list.pdf"}) {
    if (!vorn_test::readFile(textFixture(html)).empty()) files.push_back(textFixture(html));
  }
  std::vector<std::string> args = {VORN_PYTHON, vorn_test::sourcePath("tests/textextract_compare.py"), "--vorn",
                                   vorn_test::binaryPath("tools/vorn"), "--min-found", "1", "--find", "3"};
  args.insert(args.end(), files.begin(), files.end());
  auto r = vorn_test::runCommand(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("words found"), std::string::npos) << r.out;

  // The two-column page (7) and the table (9) are read block by block.
  const std::vector<std::string> singleColumn = {"1", "2", "3", "4", "5", "6", "8"};
  for (const std::string& file : files) {
    const bool plain = file == textFixture("plain.pdf");
    for (const std::string& page : plain ? singleColumn : std::vector<std::string>{"1"}) {
      auto ours = vorn_test::runVorn({"text", file, "-p", page});
      auto theirs = vorn_test::runCommand({"mutool", "draw", "-q", "-F", "txt", "-o", "-", file, page});
      EXPECT_EQ(normalisedLines(ours.out), normalisedLines(theirs.out)) << file << " page " << page;
    }
  }
}

// The first page of every corpus text file (tests/text_compare.py's selection) against
// MuPDF: the share of words found and the word order stay at their level, and vorn find
// agrees on sampled words of each page. The full run over every page is the script's.
TEST(TextCommand, CorpusTextPagesAgreeWithMuPDF) {
  VORN_REQUIRE_CORPUS();
  if (!vorn_test::haveProgram("mutool")) GTEST_SKIP() << "mutool not installed";
  std::vector<std::string> args = {VORN_PYTHON, vorn_test::sourcePath("tests/textextract_compare.py"),
                                   "--vorn", vorn_test::binaryPath("tools/vorn"), "--corpus", vorn_test::corpusDir(),
                                   "--max-pages", "1", "--find", "3", "--jobs", "4"};
  // Pages where vorn find and the reference part for reasons the closing report gives.
  const char* const kLeftOut[] = {
      // The reference runs for minutes on Type 3 glyphs that show themselves.
      "public/type3/pdfjs__ContentStreamCycleType3insideType3.pdf",
      // Text on a slant: the boxes of a line's matches take the line's height.
      "public/ccitt/pdfjs__issue5747.pdf",
      // A word of 35 letters whose advances add up 1.1 points apart.
      "public/cjk/pdfjs__mixedfonts.pdf",
      // Text at 45 degrees: words break where the baseline moves.
      "public/geometry/pdfjs__rotated.pdf",
      // A title drawn twice: the reference counts both copies.
      "public/transparency/tl-pictures__pgfmanual.pdf",
      // Pages the reader does not draw as the reference does (an empty media box, a lost
      // content stream), a Type 0 font with an embedded CMap, and Type 3 glyph names that
      // give other code points.
      "public/geometry/pdfjs__boundingBox_invalid.pdf",
      "public/structure/qpdf__bad-xref-entry.pdf",
      "public/text-fonts/pdfjs__issue7901.pdf",
      "public/type3/pdfjs__issue14999_reduced.pdf",
  };
  for (const char* path : kLeftOut) args.insert(args.end(), {"--exclude", path});
  auto r = vorn_test::runCommand(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // "... words found F of W (S), order O of W (T)"
  const size_t at = r.out.rfind("words found ");
  ASSERT_NE(at, std::string::npos) << r.out;
  double found = 0, order = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "words found %*d of %*d (%lf), order %*d of %*d (%lf)", &found, &order),
            2);
  EXPECT_GE(found, 0.85) << r.out;
  EXPECT_GE(order, 0.75) << r.out;
}

}  // namespace
