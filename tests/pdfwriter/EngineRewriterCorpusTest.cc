// The rewriter over the corpus: every file the engine opens is rewritten in memory (with
// the font pass where fonts are not embedded), or refused for a reason that fits it; what
// is written opens again with the same pages and rewrites to itself. A sample goes through
// the tool and the independent checks (tests/rewrite_corpus.py, first pages at low
// resolution). The files are dealt round-robin into shards that CTest runs in parallel.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdfwriter/RewriteTestUtil.h"
#include "support/TestSupport.h"

namespace {

constexpr int kShards = 6;

class EngineRewriterCorpus : public testing::TestWithParam<int> {};

TEST_P(EngineRewriterCorpus, RewritesOrRefusesEveryFile) {
  VORN_REQUIRE_CORPUS();
  vorn_test::ErrorCapture quiet;
  int dealt = 0, rewritten = 0;
  for (const vorn_test::CorpusFile& f : vorn_test::corpusFiles()) {
    if (dealt++ % kShards != GetParam()) continue;
    const std::string bytes = vorn_test::readFile(f.path);
    auto doc = vorn_test::openCorpusDocument(f, bytes);
    if (!doc->ok) continue;
    const bool embed = f.features.find("font:not-embedded") != std::string::npos;
    rewrite_test::Rewritten r;
    {
      char* buf = nullptr;
      size_t len = 0;
      FILE* out = open_memstream(&buf, &len);
      EngineRewriter rewriter(doc.get());
      r.ok = (!embed || rewriter.embedStandardFonts()) && rewriter.write(out);
      r.refusal = rewriter.refusal();
      r.message = rewriter.message();
      std::fclose(out);
      r.bytes.assign(buf, len);
      std::free(buf);
    }
    // A damaged file tagged as encrypted whose trailer was lost opens without its Encrypt
    // dictionary (the repair found a catalog, not the trailer): it is plain to the engine.
    const bool encrypted = f.features.find("crypt:") != std::string::npos && doc->xref->encrypted;
    if (!r.ok) {
      // Encrypted files are refused as such; the rest only for damage the engine reads
      // around (no page, an object it cannot read).
      if (encrypted) {
        EXPECT_EQ(r.refusal, RewriteRefusal::encrypted) << f.relative << ": " << r.message;
      } else {
        EXPECT_TRUE(r.refusal == RewriteRefusal::unreadableObject || r.refusal == RewriteRefusal::noPages)
            << f.relative << ": " << r.message;
      }
      continue;
    }
    EXPECT_FALSE(encrypted) << f.relative;
    ++rewritten;
    auto again = rewrite_test::openBytes(r.bytes);
    ASSERT_TRUE(again->ok) << f.relative;
    EXPECT_EQ(again->pageCount(), doc->pageCount()) << f.relative;
    // A rewritten file is a fixed point of the rewrite.
    auto twice = rewrite_test::rewriteBytes(r.bytes, embed);
    EXPECT_TRUE(twice.ok) << f.relative << ": " << twice.message;
    EXPECT_TRUE(twice.bytes == r.bytes) << f.relative;
  }
  EXPECT_GT(rewritten, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, EngineRewriterCorpus, testing::Range(0, kShards));

class EngineRewriterCorpusChecks : public testing::TestWithParam<int> {};

TEST_P(EngineRewriterCorpusChecks, SampleWithTheIndependentCheckers) {
  VORN_REQUIRE_CORPUS();
  if (!vorn_test::haveProgram("qpdf") || !vorn_test::haveProgram("mutool") || !vorn_test::haveProgram("gs")) {
    GTEST_SKIP() << "qpdf, mutool or gs missing";
  }
  // Every 24th file, two interleaved samples; damaged files are checked as such.
  auto r = vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/rewrite_corpus.py"), "--vorn",
                                  vorn_test::binaryPath("tools/vorn"), "--corpus", vorn_test::corpusDir(), "--renders",
                                  "--every", "24", "--offset", std::to_string(GetParam() * 12), "--jobs", "2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Samples, EngineRewriterCorpusChecks, testing::Range(0, 2));

}  // namespace
