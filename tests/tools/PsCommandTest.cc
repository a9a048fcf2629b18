// vorn ps: arguments, exit status, the output file replaced only when the job is complete;
// and the rendering agreement of its jobs in Ghostscript with vorn render
// (tests/ps_compare.py) on the fixtures and a sample of corpus pages.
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
}

}  // namespace
