// ExportToPDF over the corpus: every file the engine opens is exported with one field on
// each page. An export either succeeds, and then qpdf finds nothing in the output that it
// did not find in the source, or fails with no output left. The files are dealt
// round-robin into shards that CTest runs in parallel; long documents are passed over.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "api/Vorn.h"
#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"

namespace {

constexpr int kShards = 6;
constexpr int kMaxPages = 40;

int qpdfWarnings(const std::string& path, int* status) {
  auto r = vorn_test::runCommand({"qpdf", "--check", path});
  *status = r.status;
  int n = 0;
  const std::string all = r.out + r.err;
  for (size_t at = all.find("WARNING"); at != std::string::npos; at = all.find("WARNING", at + 1)) ++n;
  return n;
}

std::string oneFieldPerPage(int pages) {
  std::string t = "<?xml version=\"1.0\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">\n<form>\n";
  for (int p = 1; p <= pages; ++p) {
    t += "<page ref=\"pg" + std::to_string(p) + "\"><text ref=\"f" + std::to_string(p) +
         "\"><bbox left=\"20\" top=\"60\" right=\"300\" bottom=\"40\"/><data>corpus " + std::to_string(p) +
         "</data></text></page>\n";
  }
  return t + "</form>\n";
}

class FormExportCorpus : public testing::TestWithParam<int> {};

TEST_P(FormExportCorpus, ExportsOrFailsCleanly) {
  VORN_REQUIRE_CORPUS();
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "no qpdf";
  vorn_test::ErrorCapture quiet;
  const std::string out = vorn_test::makeTempDir("export_corpus") + "/out.pdf";
  int dealt = 0, exported = 0, failed = 0;
  for (const vorn_test::CorpusFile& f : vorn_test::corpusFiles()) {
    if (dealt++ % kShards != GetParam() || f.pages < 1 || f.pages > kMaxPages) continue;
    const char* user = f.password.empty() ? nullptr : f.password == "-" ? "" : f.password.c_str();
    api_test::Handle h = api_test::Handle::open(f.path, user);
    if (!h) continue;
    int pages = 0;
    if (!QVBVorn::GetPageCount(h.get(), &pages) || pages > kMaxPages) continue;
    const std::string form = oneFieldPerPage(pages);
    const bool ok = QVBVorn::ExportToPDF(h.get(), out.c_str(), form.c_str(), nullptr, "CORPUS", true, false, false,
                                         nullptr, nullptr);
    struct stat st;
    if (!ok) {
      EXPECT_NE(::stat(out.c_str(), &st), 0) << f.relative << ": a failed export left its output";
      ++failed;
      continue;
    }
    ++exported;
    int sourceStatus = 0, outStatus = 0;
    const int before = qpdfWarnings(f.path, &sourceStatus);
    const int after = qpdfWarnings(out, &outStatus);
    if (sourceStatus == 0 && before == 0) {
      EXPECT_EQ(outStatus, 0) << f.relative;
      EXPECT_EQ(after, 0) << f.relative;
    } else {
      EXPECT_LE(after, before) << f.relative;
    }
    ::unlink(out.c_str());
  }
  EXPECT_GT(exported, 0);
  RecordProperty("exported", exported);
  RecordProperty("failed", failed);
}

INSTANTIATE_TEST_SUITE_P(Shards, FormExportCorpus, testing::Range(0, kShards));

}  // namespace
