// Every editor on a sample of the corpus files it can edit (classic, unencrypted, clean
// under qpdf): tests/pdfwriter/corpus_edits.py, in two shards of a sample of 16 files. The
// whole corpus is the same script without --sample.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

class CorpusEdits : public ::testing::TestWithParam<int> {};

TEST_P(CorpusEdits, SampleShard) {
  VORN_REQUIRE_CORPUS();
  for (const char* tool : {"qpdf", "mutool", "gs"}) {
    if (!vorn_test::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  auto r = vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/pdfwriter/corpus_edits.py"), "--vorn",
                                  vorn_test::binaryPath("tools/vorn"), "--corpus", vorn_test::corpusDir(), "--sample",
                                  "16", "--shard", std::to_string(GetParam()) + "/2", "--jobs", "3",
                                  "--render-timeout", "30"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("checks failed: 0"), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusEdits, ::testing::Values(0, 1));

}  // namespace
