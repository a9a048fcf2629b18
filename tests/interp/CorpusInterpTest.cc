// Every page of every corpus file runs through the interpreter with the recording device:
// no crash and no hang (a page is stopped through the abort callback after a time cap, and
// such pages are listed).
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "interp/TraceOutputDev.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"
#include "support/TestSupport.h"

namespace {

struct Deadline {
  std::chrono::steady_clock::time_point end;
  bool hit = false;
};

int pastDeadline(void* data) {
  Deadline* d = static_cast<Deadline*>(data);
  if (std::chrono::steady_clock::now() > d->end) d->hit = true;
  return d->hit ? 1 : 0;
}

TEST(CorpusInterp, EveryPageRunsThroughTheInterpreter) {
  VORN_REQUIRE_CORPUS();
  const auto cap = std::chrono::seconds(30);
  FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  setErrorHook([](void*, int64_t, const char*) {}, nullptr);  // content errors are expected
  int files = 0, pages = 0;
  std::string capped;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& f : vorn_test::corpusFiles()) {
    const std::string bytes = vorn_test::readFile(f.path);
    PdfValue none;
    none.makeNull();
    ByteString user(f.password.c_str());
    const bool usePassword = !f.password.empty() && f.password != "-" && f.password != "?";
    EngineDocument doc(new MemStream(bytes.data(), 0, static_cast<uint32_t>(bytes.size()), none), nullptr,
                       usePassword ? &user : nullptr, nullptr);
    if (!doc.ok) continue;
    ++files;
    for (int p = 1; p <= doc.pageCount(); ++p) {
      TraceOutputDev trace(sink);
      Deadline deadline{std::chrono::steady_clock::now() + cap};
      doc.renderPage(&trace, p, 72, 72, 0, false, true, false, pastDeadline, &deadline);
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

}  // namespace
