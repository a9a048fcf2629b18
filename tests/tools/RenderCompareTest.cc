// Vector pages rendered by vorn render against the reference renderer (mutool draw) at
// 150 dpi, through tests/render_compare.py: the generated vector fixtures and the corpus
// files whose features show only vector content.
//
// Tolerance: at most 2% of a page's pixels may differ by more than 32 in a channel, and the
// mean absolute difference may be at most 2 (of 255). Flat areas match exactly or within a
// unit of rounding; what differs are edge pixels, by design: our anti-aliasing samples 4 x 4
// positions per pixel through a 1.5-power coverage curve (and hairlines are one aliased pixel
// wide), the reference uses finer coverage with a linear curve, so a partly covered pixel
// can differ by up to about 60. Edge pixels are well under 2% of a page of ordinary vector
// art (the fixtures and corpus pages measure 0.0-1.5%, means 0.1-1.3); a wrong colour,
// position, rule, cap, join, dash or clip over any area of note exceeds it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

TEST(RenderCompare, VectorPagesMatchTheReferenceRenderer) {
  if (!vorn_test::haveProgram("mutool")) GTEST_SKIP() << "mutool not installed";
  std::vector<std::string> args = {VORN_PYTHON,
                                   vorn_test::sourcePath("tests/render_compare.py"),
                                   "--vorn",
                                   vorn_test::binaryPath("tools/vorn"),
                                   "-r",
                                   "150",
                                   "--max-share",
                                   "0.02",
                                   "--max-mean",
                                   "2",
                                   "--jobs",
                                   "4",
                                   vorn_test::fixturePath("rasterdev/vector.pdf")};
  std::string corpus = vorn_test::corpusDir();
  if (!corpus.empty()) {
    args.insert(args.end(), {"--corpus", corpus, "--select", "vector",
                             // DeviceCMYK over a flat area: the colour-space model turns
                             // 0.82 0.7 0.54 0.67 into a dark blue-grey, the reference
                             // subtracts inks naively and gets black.
                             "--exclude", "public/transparency/pdfjs__transparent.pdf"});
  }
  auto r = vorn_test::runCommand(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
