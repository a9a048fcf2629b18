// Real streams: the raw data of the corpus files' Flate, LZW, RunLength, ASCII85 and
// ASCIIHex streams (predictors included) decode to the bytes qpdf gives. qpdf extracts both
// (tests/reader/corpus_streams.py); a selection of files by default, every file with
// VORN_CORPUS_ALL=1.
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "reader/FilterTestUtil.h"
#include "support/TestSupport.h"

using namespace filter_test;

namespace {

// Files of up to 1 MiB whose features name the filters and structures of this layer, and one
// of every category for ordinary Flate data.
std::vector<std::string> selectFiles() {
  bool all = std::getenv("VORN_CORPUS_ALL") && *std::getenv("VORN_CORPUS_ALL") == '1';
  std::vector<std::string> out;
  std::map<std::string, int> perCategory;
  for (const vorn_test::CorpusFile& f : vorn_test::corpusFiles()) {
    std::string category = split(f.relative, '/').size() > 1 ? split(f.relative, '/')[1] : "";
    std::ifstream probe(f.path, std::ios::binary | std::ios::ate);
    if (!all && static_cast<long long>(probe.tellg()) > (1 << 20)) continue;
    bool tagged = f.features.find("img:LZW") != std::string::npos ||
                  f.features.find("img:RunLength") != std::string::npos ||
                  f.features.find("struct:xref-stream") != std::string::npos;
    if (all || (tagged && perCategory[category + "+"]++ < 3) || perCategory[category]++ < 1) out.push_back(f.path);
  }
  return out;
}

TEST(CorpusFilters, StreamsDecodeAsQpdfDecodesThem) {
  VORN_REQUIRE_CORPUS();
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
  std::string dir = vorn_test::makeTempDir("corpus_streams");
  std::vector<std::string> argv = {VORN_PYTHON, vorn_test::sourcePath("tests/reader/corpus_streams.py"), dir};
  std::vector<std::string> files = selectFiles();
  argv.insert(argv.end(), files.begin(), files.end());
  vorn_test::CommandResult r = vorn_test::runCommand(argv);
  ASSERT_EQ(r.status, 0) << r.err;

  std::string blob = vorn_test::readFile(dir + "/blob.bin");
  std::ifstream index(dir + "/index.tsv");
  std::string line;
  int streams = 0, failures = 0;
  std::set<std::string> filters;
  vorn_test::ErrorCapture errors;
  while (std::getline(index, line)) {
    std::vector<std::string> f = split(line, '\t');
    ASSERT_EQ(f.size(), 8u) << line;
    std::string raw = blob.substr(std::stoull(f[4]), std::stoull(f[5]));
    std::string expected = blob.substr(std::stoull(f[6]), std::stoull(f[7]));
    Stream* s = decodeChain(raw, f[2], f[3]);
    s->rewind();
    std::string decoded = readAllBlocks(s, 65536);
    delete s;
    ++streams;
    filters.insert(f[2] + (f[3] == "-" ? "" : " +params"));
    // qpdf reads RunLength data past the end-of-data byte (128); the engine stops there.
    if (f[2] == "RunLengthDecode" && expected.size() > decoded.size() && expected.compare(0, decoded.size(), decoded) == 0)
      expected = decoded;
    if (decoded != expected && ++failures <= 10)
      ADD_FAILURE() << f[0] << " " << f[1] << " (" << f[2] << " " << f[3] << "): " << decoded.size() << " bytes, qpdf "
                    << expected.size() << "\n"
                    << errors.joined();
    errors.clear();
  }
  EXPECT_EQ(failures, 0) << "of " << streams << " streams";
  EXPECT_GT(streams, 100);
  std::string kinds;
  for (const std::string& k : filters) kinds += " [" + k + "]";
  std::printf("%d streams of %zu files decoded:%s\n", streams, files.size(), kinds.c_str());
}

}  // namespace
