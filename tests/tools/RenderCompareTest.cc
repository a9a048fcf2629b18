// Pages rendered by vorn render against the reference renderer (mutool draw) at 150 dpi,
// through tests/render_compare.py: the generated vector fixtures and the corpus files whose
// features show only vector content, and the corpus pages with images, patterns, shadings
// and transparency.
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

// The GDI road (vorn render --road gdi: GDI paths and TrueType text where the device records
// them, raster copies elsewhere) against our raster road without anti-aliasing, at 72 dpi,
// through tests/text_compare.py: the vector fixtures, the corpus's vector pages and a few
// text pages. No ink block may be missing or extra. Pixel share: at most 3% on vector pages
// (outlines a pixel apart: another filler and stroker; the fixtures measure up to 1.2%) and
// 7% on text pages, where text drawn through GDI has one-bit glyphs and the raster's glyphs
// are anti-aliased (a page of the 14 standard fonts in table cells measures 6.0%, most text
// pages 0: their embedded subsets have no Unicode cmap and come from the raster).
TEST(RenderCompare, TheGdiRoadDrawsThePagesOfTheRasterRoad) {
  struct Run {
    std::string share;
    std::vector<std::string> files;
    bool vectorCorpus;
  };
  const std::string corpus = vorn_test::corpusDir();
  std::vector<Run> runs = {{"0.03", {vorn_test::fixturePath("rasterdev/vector.pdf")}, true}};
  if (!corpus.empty()) {
    runs.push_back({"0.07",
                    {corpus + "/public/text-fonts/pdfjs__tracemonkey.pdf:1-2",
                     corpus + "/public/text-fonts/pdfjs__standard_fonts.pdf:1",
                     corpus + "/public/text-fonts/pypdf__pdflatex-4-pages.pdf:1"},
                    false});
  }
  for (const Run& run : runs) {
    std::vector<std::string> args = {VORN_PYTHON, vorn_test::sourcePath("tests/text_compare.py"), "--vorn",
                                     vorn_test::binaryPath("tools/vorn"), "--road", "gdi", "--reference",
                                     "vorn-noaa", "-r", "72", "--max-share", run.share, "--jobs", "4"};
    if (run.vectorCorpus && !corpus.empty()) {
      args.insert(args.end(), {"--corpus", corpus, "--select", "vector"});
    }
    args.insert(args.end(), run.files.begin(), run.files.end());
    auto r = vorn_test::runCommand(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

}  // namespace

// Corpus pages with images, patterns, shadings and transparency but no text, annotations or
// fields (--select imaging), at 150 dpi against the reference renderer.
//
// Tolerance: at most 3% of a page's pixels may differ by more than 32 in a channel, and the
// mean absolute difference may be at most 3.5. Besides the anti-aliased edges of the vector
// pages, image edges differ: an image covers every pixel it touches and is resampled by
// box averaging, the reference places edges at sub-pixel positions and interpolates, and
// one-bit scans downsampled to a page raster average into greys that the reference draws
// sharper. The pages measure 0-2.8% (means 0-2.6); a wrong colour space, decode, mask,
// tile placement, group composite or soft mask over any area of note exceeds it.
TEST(RenderCompare, ImagingPagesMatchTheReferenceRenderer) {
  if (!vorn_test::haveProgram("mutool")) GTEST_SKIP() << "mutool not installed";
  VORN_REQUIRE_CORPUS();
  std::vector<std::string> args = {VORN_PYTHON, vorn_test::sourcePath("tests/render_compare.py"), "--vorn",
                                   vorn_test::binaryPath("tools/vorn"), "-r", "150", "--max-share", "0.03",
                                   "--max-mean", "3.5", "--jobs", "4", "--corpus", vorn_test::corpusDir(),
                                   "--select", "imaging"};
  // Pages whose difference lies outside the raster device.
  const char* excluded[] = {
      // JBIG2: a whole JBIG2 file instead of embedded segments gives no page; pages of
      // refinement and halftone regions decode differently.
      "public/jbig2/pdfjs__jbig2_file_header.pdf",
      "public/jbig2/pdfjs__bitmap-symbol-texthuffrefinecustomsize.pdf",
      "public/jbig2/pdfjs__bitmap-symbol-texthuffrefinecustompos.pdf",
      "public/jbig2/pdfjs__bitmap-symbol-texthuffrefine.pdf",
      "public/jbig2/pdfjs__bitmap-symbol-texthuffrefinecustom.pdf",
      "public/jbig2/pdfjs__bitmap-symbol-context-reuse.pdf",
      "public/jbig2/pdfjs__bitmap-refine-tpgron.pdf",
      "public/jbig2/pdfjs__bitmap-refine-template1-tpgron.pdf",
      "public/jbig2/pdfjs__bitmap-refine-lossless.pdf",
      "public/jbig2/pdfjs__bitmap-refine-customat-tpgron.pdf",
      "public/jbig2/pdfjs__bitmap-halftone-refine.pdf",
      "public/jbig2/pdfjs__bitmap-halftone-composite.pdf",
      // JPEG 2000: decoded differently, and SMaskInData is not read.
      "public/jpx/pdfjs__jp2k-resetprob.pdf",
      "public/jpx/pdfjs__issue5475.pdf",
      "public/jpx/pdfjs__jpx_smaskindata.pdf",
      // CMYK and DeviceN colours: the colour-space model converts CMYK to RGB differently.
      "public/images-colour/pypdf__cmyk-image.pdf",
      "public/images-colour/pdfjs__colorspace_sin.pdf",
      // Knockout groups are composited as ordinary groups.
      "public/transparency/pdfjs__knockout_nested.pdf",
      "public/transparency/pdfjs__knockout_nested_group_alpha.pdf",
      "public/transparency/pdfjs__knockout_isolated_overlap.pdf",
      // The reference ignores soft-mask transfer functions (Ghostscript agrees with us).
      "public/transparency/pdfjs__smask_luminosity_oob_transfer.pdf",
      // 8 x 8 pixel pages of a 16 x 16 checker image: box averaging against point sampling.
      "public/ccitt/pypdf__imagemagick-lzw.pdf",
      "public/ccitt/pypdf__imagemagick-CCITTFaxDecode.pdf",
      "public/ccitt/pypdf__imagemagick-ASCII85Decode.pdf",
  };
  for (const char* path : excluded) args.insert(args.end(), {"--exclude", path});
  auto r = vorn_test::runCommand(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Image masks and text filled with patterns (the patterns fixtures, and the corpus page of
// text in two patterns) against both reference renderers: mutool draw at 150 dpi and
// Ghostscript at 144 dpi, where the 8-point tiles of the corpus page fall on whole pixels
// (at 150 dpi Ghostscript rounds tile edges to other pixels than mutool and we do, and the
// two references differ by 3.6% of that page). Tolerance as for the vector pages.
TEST(RenderCompare, PatternFilledMasksAndTextMatchBothReferenceRenderers) {
  std::vector<std::string> files = {vorn_test::fixturePath("patterns/stencils.pdf"),
                                    vorn_test::fixturePath("patterns/text.pdf")};
  const std::string corpus = vorn_test::corpusDir();
  if (!corpus.empty()) files.push_back(corpus + "/public/shading-pattern/pdfjs__pattern_text_embedded_font.pdf");
  struct Reference {
    const char* name;
    const char* program;
    const char* dpi;
  } references[] = {{"mutool", "mutool", "150"}, {"gs", "gs", "144"}};
  int compared = 0;
  for (const Reference& ref : references) {
    if (!vorn_test::haveProgram(ref.program)) continue;
    std::vector<std::string> args = {VORN_PYTHON, vorn_test::sourcePath("tests/render_compare.py"),
                                     "--vorn", vorn_test::binaryPath("tools/vorn"), "--reference", ref.name,
                                     "-r", ref.dpi, "--max-share", "0.02", "--max-mean", "2", "--jobs", "3"};
    args.insert(args.end(), files.begin(), files.end());
    auto r = vorn_test::runCommand(args);
    EXPECT_EQ(r.status, 0) << ref.name << "\n" << r.out << r.err;
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "neither mutool nor gs installed";
}
