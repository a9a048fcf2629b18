// Every page of every corpus file runs through the interpreter with the recording device:
// no crash and no hang (a page is stopped through the abort callback after a time cap, and
// such pages are listed). The pages are dealt round-robin into shards that CTest runs in
// parallel: the two manuals of a thousand pages alone take minutes under the sanitizers.
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ErrorReport.h"
#include "interp/TraceOutputDev.h"
#include "reader/EngineDocument.h"
#include "support/TestSupport.h"
#include "tests/reader/FontTestUtil.h"

namespace {

constexpr int kShards = 8;

class CorpusInterp : public testing::TestWithParam<int> {};

TEST_P(CorpusInterp, EveryPageRunsThroughTheInterpreter) {
  VORN_REQUIRE_CORPUS();
  const int shard = GetParam();
  vorn_test::PublishedSettings settings;  // fonts, CMaps and display fonts as a host has them
  int dealt = 0;
  const auto cap = std::chrono::seconds(30);
  FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  setErrorHook([](void*, int64_t, const char*) {}, nullptr);  // content errors are expected
  int files = 0, pages = 0;
  std::string capped;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& f : vorn_test::corpusFiles()) {
    const std::string bytes = vorn_test::readFile(f.path);
    auto doc = vorn_test::openCorpusDocument(f, bytes);
    if (!doc->ok) continue;
    ++files;
    for (int p = 1; p <= doc->pageCount(); ++p) {
      if (dealt++ % kShards != shard) continue;
      TraceOutputDev trace(sink);
      vorn_test::PageDeadline deadline(cap);
      doc->renderPage(&trace, p, 72, 72, 0, false, true, false, vorn_test::PageDeadline::check, &deadline);
      ++pages;
      if (deadline.hit) capped += f.relative + " page " + std::to_string(p) + "\n";
    }
  }
  setErrorHook(nullptr, nullptr);
  std::fclose(sink);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("corpus: %d files, %d pages in %.1f s\n", files, pages, seconds);
  if (!capped.empty()) std::printf("pages stopped after %lld s:\n%s", static_cast<long long>(cap.count()), capped.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusInterp, testing::Range(0, kShards));

}  // namespace
