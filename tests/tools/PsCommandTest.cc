// vorn ps: arguments, exit status, the output file replaced only when the job is complete;
// and the rendering agreement of its jobs in Ghostscript with vorn render
// (tests/ps_compare.py) on the fixtures and a sample of corpus pages.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PostScriptCheck.h"
#include "support/TestSupport.h"

namespace {

using vorn_test::runVorn;

std::string fixture(const std::string& name) { return vorn_test::fixturePath("ps/" + name); }

TEST(PsCommand, WritesOneJobOfTheRange) {
  const std::string dir = vorn_test::makeTempDir("ps-command");
  struct Case {
    std::vector<std::string> args;
    int pages;
    const char* level;
  };
  const Case cases[] = {
      {{}, 6, "%%LanguageLevel: 2"},
      {{"-p", "2-4"}, 3, "%%LanguageLevel: 2"},
      {{"-p", "N"}, 1, "%%LanguageLevel: 2"},
      {{"-p", "5-N", "--level", "1sep"}, 2, "%%LanguageLevel: 1"},
      {{"--level", "3sep", "--paper", "595x842"}, 6, "%%LanguageLevel: 3"},
      {{"--drop-color", "--level", "3"}, 6, "%%LanguageLevel: 3"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ps", fixture("pages.pdf"), "-o", dir + "/out.ps"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = runVorn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string job = vorn_test::readFile(dir + "/out.ps");
    EXPECT_NE(job.find("%%Pages: " + std::to_string(c.pages) + "\n"), std::string::npos);
    EXPECT_NE(job.find(std::string(c.level) + "\n"), std::string::npos);
    EXPECT_TRUE(vorn_test::checkPostScriptJob(dir + "/out.ps"));
  }
  auto r = runVorn({"ps", fixture("pages.pdf"), "-o", dir + "/a4.ps", "--paper", "595x842"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(vorn_test::readFile(dir + "/a4.ps").find("%%DocumentMedia: plain 595 842 0 () ()"), std::string::npos);
}

// The switches of the image, form, OPI and XObject output.
TEST(PsCommand, ImageSwitches) {
  const std::string dir = vorn_test::makeTempDir("ps-switches");
  auto psimage = [](const std::string& name) { return vorn_test::fixturePath("psimage/" + name); };
  struct Case {
    std::string file;
    std::vector<std::string> args;
    const char* has;
    const char* lacks;
  };
  const Case cases[] = {
      {"forms.pdf", {}, nullptr, "vorn-ps-xobject-ran"},
      {"forms.pdf", {"--ps-xobjects"}, "(vorn-ps-xobject-ran) print flush", nullptr},
      {"forms.pdf", {"--preload"}, "} def\n", nullptr},
      {"images.pdf", {"--ascii-hex"}, "    /ASCIIHexDecode filter\n", "/ASCII85Decode"},
      {"images.pdf", {"--preload"}, " array dup /ImData_", nullptr},
      {"opi.pdf", {"--opi"}, "%%BeginOPI: 2.0\n", nullptr},
      {"opi.pdf", {}, nullptr, "%%BeginOPI"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ps", psimage(c.file), "-o", dir + "/out.ps"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = runVorn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string job = vorn_test::readFile(dir + "/out.ps");
    if (c.has) {
      EXPECT_NE(job.find(c.has), std::string::npos);
    }
    if (c.lacks) {
      EXPECT_EQ(job.find(c.lacks), std::string::npos);
    }
  }
  // --drop-color reaches the bands of a transparency page: no cyan, magenta or yellow ink.
  if (vorn_test::haveGhostscript()) {
    auto r = runVorn({"ps", psimage("transp.pdf"), "-p", "2", "--level", "1sep", "--drop-color", "-o", dir + "/d.ps"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto ink = vorn_test::runGhostscript(dir + "/d.ps", {"-sDEVICE=inkcov", "-o", "-"});
    double c = -1, m = -1, y = -1;
    ASSERT_EQ(std::sscanf(ink.out.c_str(), "%lf %lf %lf", &c, &m, &y), 3) << ink.out;
    EXPECT_EQ(c + m + y, 0) << ink.out;
  }
}

TEST(PsCommand, ErrorsLeaveTheOutputUntouched) {
  const std::string dir = vorn_test::makeTempDir("ps-errors");
  const std::string out = dir + "/out.ps";
  vorn_test::writeFile(out, "old");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"ps", fixture("pages.pdf"), "-o", out, "--level", "4"}, 2},
      {{"ps", fixture("pages.pdf"), "-o", out, "--paper", "wide"}, 2},
      {{"ps", fixture("pages.pdf"), "-o", out, "-p", "1,3"}, 2},
      {{"ps", fixture("pages.pdf")}, 2},
      {{"ps", fixture("pages.pdf"), "-o", out, "--bogus"}, 2},
      {{"ps", fixture("pages.pdf"), "-o", out, "-p", "7"}, 1},
      {{"ps", fixture("pages.pdf"), "-o", out, "-p", "4-2"}, 2},
      {{"ps", dir + "/missing.pdf", "-o", out}, 1},
      {{"ps", fixture("pages.pdf"), "-o", dir + "/no/such/folder/out.ps"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runVorn(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(vorn_test::readFile(out), "old");
  }
  // Nothing is left beside the output.
  auto ls = vorn_test::runCommand({"ls", "-A", dir});
  EXPECT_EQ(ls.out, "out.ps\n");
}

// Rendering agreement of the jobs in Ghostscript with vorn render: the fixtures at levels 2
// and 3 within the bounds the raster comparisons hold (at most 2% of pixels more than 32
// apart, mean at most 2), with no missing or extra blocks of ink; level 1 against the grey
// rendering.
TEST(PsCommand, JobsRenderLikeTheRasterDevice) {
  if (!vorn_test::haveGhostscript()) GTEST_SKIP() << "gs not installed";
  std::vector<std::string> files;
  // (separation.pdf is left out: CMYK inks convert to RGB by another model in Ghostscript.)
  for (const char* name : {"vector.pdf", "text.pdf", "type3.pdf", "type1-binary.pdf",
                           "type1-hex.pdf", "cff.pdf", "opentype-cff.pdf", "truetype.pdf", "cid-truetype.pdf",
                           "substitute.pdf"}) {
    if (!vorn_test::readFile(fixture(name)).empty()) files.push_back(fixture(name));
  }
  for (const char* level : {"2", "3", "1"}) {
    SCOPED_TRACE(level);
    std::vector<std::string> args = {VORN_PYTHON, vorn_test::sourcePath("tests/ps_compare.py"), "--vorn",
                                     vorn_test::binaryPath("tools/vorn"), "--level", level, "--max-share", "0.02",
                                     "--max-mean", "2", "--max-missing", "0", "--max-extra", "0", "--jobs", "4"};
    args.insert(args.end(), files.begin(), files.end());
    auto r = vorn_test::runCommand(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// Images, masks, patterns, forms and transparency (tests/fixtures/gen_psimage.py) at levels
// 2, 3 and 1, with and without preloaded data in hex, within the bounds of the imaging
// comparisons (at most 3% of pixels more than 32 apart, mean at most 3.5). Left out: CMYK
// pages and the Separation image over CMYK at levels 2 and 3 (Ghostscript converts CMYK to
// RGB by another model), the shadings (compared at
// sample points in tests/devices/PSOutputDevImageTest.cc), the uncoloured cell with an
// opacity of its own (only the pattern's opacity counts for the bands, so that page prints
// opaque), the pattern inside a pattern (cells of 2 points land on other device pixels in
// Ghostscript: 4% of pixels apart at 144 dpi), and at level 1 the masked and colour-keyed images, which level 1 draws unmasked.
TEST(PsCommand, ImageFixturesRenderLikeTheRasterDevice) {
  if (!vorn_test::haveGhostscript()) GTEST_SKIP() << "gs not installed";
  auto psimage = [](const std::string& name) { return vorn_test::fixturePath("psimage/" + name); };
  const std::string dct = vorn_test::readFile(psimage("dct.pdf")).empty() ? "" : psimage("dct.pdf:1,2");
  for (const char* level : {"2", "3", "1"}) {
    for (bool preload : {false, true}) {
      SCOPED_TRACE(std::string(level) + (preload ? " preload" : ""));
      const bool one = std::string(level) == "1";
      std::vector<std::string> args = {VORN_PYTHON, vorn_test::sourcePath("tests/ps_compare.py"), "--vorn",
                                       vorn_test::binaryPath("tools/vorn"), "--level", level, "--max-share", "0.03",
                                       "--max-mean", "3.5", "--jobs", "4", "-r", "144"};
      if (preload) {
        args.push_back("--ps-option=--preload");
        args.push_back("--ps-option=--ascii-hex");
      }
      args.push_back(psimage(one ? "images.pdf:1,2,4,5,6,9,10,11,12,13,15,16" : "images.pdf:1,2,4-10,12-16"));
      if (!dct.empty()) args.push_back(dct);
      args.push_back(psimage("patterns.pdf:1,2"));
      args.push_back(psimage("forms.pdf"));
      args.push_back(psimage("transp.pdf:1-4,6-8"));
      const std::string img2pdf = psimage("img2pdf.pdf");
      if (!vorn_test::readFile(img2pdf).empty()) args.push_back(img2pdf);
      // The raster device's image fixtures (gen_imgraster.py); pages 3 and 4 are masked.
      args.push_back(vorn_test::fixturePath(one ? "imgraster/imaging.pdf:1,2,5-10" : "imgraster/imaging.pdf"));
      auto r = vorn_test::runCommand(args);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  }
}

// A sample of the corpus: vector pages at levels 2 and 3 within the raster bounds, and text
// pages (first pages) without missing or extra blocks. The whole corpus is
// tests/ps_compare.py's to run.
TEST(PsCommand, CorpusSampleRendersLikeTheRasterDevice) {
  if (!vorn_test::haveGhostscript()) GTEST_SKIP() << "gs not installed";
  VORN_REQUIRE_CORPUS();
  for (const char* level : {"2", "3"}) {
    SCOPED_TRACE(level);
    auto r = vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/ps_compare.py"), "--vorn",
                                    vorn_test::binaryPath("tools/vorn"), "--corpus", vorn_test::corpusDir(),
                                    "--select", "vector", "--level", level, "--max-pages", "2", "--max-share",
                                    "0.02", "--max-mean", "2", "--jobs", "4"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  const std::string corpus = vorn_test::corpusDir();
  std::vector<std::string> args = {VORN_PYTHON, vorn_test::sourcePath("tests/ps_compare.py"), "--vorn",
                                   vorn_test::binaryPath("tools/vorn"), "--max-missing", "0", "--max-extra", "0",
                                   "--jobs", "4"};
  for (const char* page : {"public/text-fonts/pdfjs__tracemonkey.pdf:1,5,9"}) args.push_back(corpus + "/" + page);
  auto r = vorn_test::runCommand(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Imaging pages: fax, JPEG, JBIG2, JPEG 2000 and 1-bit images, tiling patterns, soft
  // masks and groups (bands), within the imaging bounds. The whole imaging selection is
  // tests/ps_compare.py --select imaging.
  for (const char* level : {"2", "3"}) {
    SCOPED_TRACE(level);
    std::vector<std::string> imaging = {VORN_PYTHON, vorn_test::sourcePath("tests/ps_compare.py"), "--vorn",
                                        vorn_test::binaryPath("tools/vorn"), "--level", level, "--max-share", "0.03",
                                        "--max-mean", "3.5", "--max-pages", "1", "--jobs", "4"};
    for (const char* file :
         {"public/ccitt/pdfjs__issue1985.pdf", "public/images-colour/pdfjs__images_1bit_grayscale.pdf",
          "public/images-colour/pypdf__grayscale-image.pdf", "public/jbig2/pdfjs__bitmap-halftone-template1.pdf",
          "public/jpx/pdfjs__issue5475.pdf", "public/shading-pattern/pdfjs__tiling_patterns_variations.pdf",
          "public/shading-pattern/pdfjs__tiling-pattern-box.pdf", "public/transparency/pdfjs__smask_alpha_bc.pdf",
          "public/transparency/pdfjs__transparency_group.pdf", "public/transparency/pdfjs__knockout_nested.pdf"}) {
      imaging.push_back(corpus + "/" + file);
    }
    r = vorn_test::runCommand(imaging);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

}  // namespace
