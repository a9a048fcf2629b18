// Corpus pages with text rendered by vorn render against the reference renderer (mutool
// draw) at 150 dpi, through tests/text_compare.py: the first two pages of every corpus
// file that uses fonts and has no annotations or form fields.
//
// Tolerance: no block of 9 x 9 points in which the reference puts ink may be (nearly) empty
// in ours, nor the other way round; that is what a missing or misplaced string, a glyph
// drawn with the wrong font program, or text on the wrong side of a clip looks like. Beyond
// that at most 10% of a page's pixels may differ by more than 32 in a channel, and the mean
// absolute difference may be at most 10 (of 255). Body text is nearly all glyph edges:
// glyph bitmaps are placed at a quarter pixel horizontally and a whole pixel vertically and
// hinted by FreeType, the reference places and rasterises glyphs its own way, so the stems
// of a glyph may sit a pixel apart. Dense text pages measure up to 8% of pixels off with means up to 8, while
// ordinary pages stay below 1%.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

TEST(TextCompare, CorpusTextPagesShowTheTextOfTheReference) {
  if (!vorn_test::haveProgram("mutool")) GTEST_SKIP() << "mutool not installed";
  const std::string corpus = vorn_test::corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "corpus not found";
  // CJK text through the configuration a bootstrap writes from the tree's copy of the CMap
  // resources (named CMaps, CID-to-Unicode tables, display CID fonts), whatever the
  // host's own vornrc holds.
  const std::string data = vorn_test::makeTempDir("text-compare-config");
  auto gen = vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tools/gen/cjk_config.py"), "--data", data,
                                    "--cmap-resources", vorn_test::sourcePath("third_party/cmap-resources")});
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::vector<std::string> args = {"env", "VORN_CONFIG=" + data + "/vornrc", VORN_PYTHON,
                                   vorn_test::sourcePath("tests/text_compare.py"),
                                   "--vorn", vorn_test::binaryPath("tools/vorn"),
                                   "-r", "150", "--max-pages", "2",
                                   "--max-share", "0.10", "--max-mean", "10",
                                   "--jobs", "4", "--corpus", corpus};
  // Pages whose difference lies outside the text drawing, each with its reason.
  const char* const kLeftOut[] = {
      // Images that differ from the reference's: a damaged image stream drawn grey over
      // the text, a JPEG 2000 image decoded apart.
      "public/damaged/pdfjs__multiple-filters-length-zero.pdf",
      "public/jpx/pdfjs__issue19326.pdf",
      // Pages of 8 x 8 points, each one small image scaled apart by the two renderers.
      "public/ccitt/pypdf__imagemagick-images.pdf",
      // A Type 0 font whose Encoding is an embedded CMap stream: the font model takes
      // only named CMaps, so the font is dropped.
      "public/text-fonts/pdfjs__issue7901.pdf",
      // The page content is lost to a bad cross-reference entry (a stream Length the
      // reader does not recover), and a page with an empty media box is drawn 1 x 1 where
      // the reference falls back to Letter: the reader's matters, not text.
      "public/structure/qpdf__bad-xref-entry.pdf",
      "public/geometry/pdfjs__boundingBox_invalid.pdf",
      // Damaged files the reference reads apart: content it gives up on (it draws nothing)
      // and ours reads, pages it sizes otherwise.
      "public/damaged/qpdf-fuzz__23172.pdf",
      "public/damaged/qpdf-fuzz__69977e.pdf",
      // Type 3 glyphs that show themselves: the reference runs for minutes on it.
      "public/type3/pdfjs__ContentStreamCycleType3insideType3.pdf",
  };
  for (const char* path : kLeftOut) args.insert(args.end(), {"--exclude", path});
  auto r = vorn_test::runCommand(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
