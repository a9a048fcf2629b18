// Document and page queries against independent tools on every corpus file that both read
// (tests/api/query_oracle.py runs them): the page count of qpdf, the page sizes and
// rotations of mutool (crop box, else media box), linearisation by the first object's
// Linearized number, cross-reference streams by the manifest on files qpdf --check finds
// clean, and the document's bytes from the "%PDF-" header on.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/Vorn.h"
#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, sep)) out.push_back(part);
  return out;
}

TEST(CorpusQueries, AgreeWithQpdfAndMutool) {
  VORN_REQUIRE_CORPUS();
  if (!vorn_test::haveProgram("qpdf") || !vorn_test::haveProgram("mutool")) GTEST_SKIP() << "qpdf or mutool missing";
  auto oracle = vorn_test::runCommand(
      {VORN_PYTHON, vorn_test::sourcePath("tests/api/query_oracle.py"), vorn_test::corpusDir()});
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  std::map<std::string, vorn_test::CorpusFile> manifest;
  for (const auto& f : vorn_test::corpusFiles()) manifest[f.relative] = f;

  int files = 0, pages = 0, linearized = 0, xrefStreams = 0;
  for (const std::string& line : split(oracle.out, '\n')) {
    const std::vector<std::string> cols = split(line, '\t');
    if (cols.size() != 7) continue;
    const vorn_test::CorpusFile& file = manifest[cols[0]];
    const std::string password = file.password == "-" ? "" : file.password;
    const std::string bytes = vorn_test::readFile(file.path);
    api_test::Handle doc(QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, password.c_str()));
    if (!doc) continue;  // the reader's verdict; others read more damage
    SCOPED_TRACE(cols[0]);
    ++files;
    const unsigned long h = doc.get();
    int count = 0;
    EXPECT_TRUE(QVBVorn::GetPageCount(h, &count));
    EXPECT_EQ(std::to_string(count), cols[1]);
    const std::vector<std::string> sizes = split(cols[6], ';');
    for (int page = 1; page <= count && page <= static_cast<int>(sizes.size()); ++page) {
      long w = 0, hh = 0;
      int rotation = 0;
      EXPECT_TRUE(QVBVorn::GetPageSize(h, page, &w, &hh));
      EXPECT_TRUE(QVBVorn::GetPageRotation(h, page, &rotation));
      EXPECT_EQ(std::to_string(w) + " " + std::to_string(hh) + " " + std::to_string(rotation), sizes[page - 1])
          << "page " << page;
      ++pages;
    }
    EXPECT_EQ(QVBVorn::isLinearized(h), cols[2] == "1");
    linearized += cols[2] == "1";
    if (cols[4] == "1") {
      EXPECT_EQ(QVBVorn::isXRefStream(h), cols[5] == "1");
      xrefStreams += cols[5] == "1";
    }
    // The bytes from the header on.
    const size_t header = std::stoul(cols[3]);
    unsigned long length = 0;
    ASSERT_TRUE(QVBVorn::GetPDFBuffer(h, nullptr, &length));
    EXPECT_EQ(length, bytes.size() - header);
    std::string buffer(length, '\0');
    EXPECT_TRUE(QVBVorn::GetPDFBuffer(h, reinterpret_cast<unsigned char*>(&buffer[0]), &length));
    EXPECT_TRUE(buffer == bytes.substr(header));
  }
  EXPECT_GT(files, 150);
  EXPECT_GT(pages, 1000);
  EXPECT_GT(linearized, 10);
  EXPECT_GT(xrefStreams, 10);
}

}  // namespace
