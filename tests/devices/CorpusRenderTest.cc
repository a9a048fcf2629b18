// The pages of every corpus file (up to 40 a file: the two manuals of a thousand pages
// repeat themselves) render through the raster output device in each
// pixel-format family: no crash, no report from the sanitizers, no hang (a page is stopped
// through the abort callback after a time cap), and every page that starts gets a raster.
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "reader/EngineDocument.h"
#include "support/TestSupport.h"

namespace {

TEST(CorpusRender, PagesOfEveryFileRender) {
  VORN_REQUIRE_CORPUS();
  constexpr int kPagesPerFile = 40;
  const auto cap = std::chrono::seconds(30);
  // Modes in turn, so that every family of pixel format meets real pages.
  const SplashPixelFormat formats[] = {SplashPixelFormat::Rgb8, SplashPixelFormat::Gray8, SplashPixelFormat::Mono1,
                                       SplashPixelFormat::Bgr8, SplashPixelFormat::Cmyk8};
  setErrorHook([](void*, int64_t, const char*) {}, nullptr);  // content errors are expected
  int files = 0, pages = 0;
  std::string capped, failed;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& f : vorn_test::corpusFiles()) {
    const std::string bytes = vorn_test::readFile(f.path);
    auto doc = vorn_test::openCorpusDocument(f, bytes);
    if (!doc->ok) continue;
    const SplashPixelFormat format = formats[files % 5];
    const uint8_t paper[4] = {255, 255, 255, 0};
    const uint8_t noInk[4] = {0, 0, 0, 0};
    SplashOutputDev dev(format, 4, false, format == SplashPixelFormat::Cmyk8 ? noInk : paper, files % 2 == 0, true);
    dev.startDocument(doc->xref);
    ++files;
    for (int p = 1; p <= doc->pageCount() && p <= kPagesPerFile; ++p) {
      vorn_test::PageDeadline deadline(cap);
      doc->renderPage(&dev, p, 50, 50, 0, false, true, false, vorn_test::PageDeadline::check, &deadline);
      ++pages;
      const std::string where = f.relative + " page " + std::to_string(p) + "\n";
      if (deadline.hit) capped += where;
      if (!dev.pageRasterOk()) failed += where;
    }
  }
  setErrorHook(nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("corpus: %d files, %d pages in %.1f s\n", files, pages, seconds);
  if (!capped.empty()) std::printf("pages stopped after %lld s:\n%s", static_cast<long long>(cap.count()), capped.c_str());
  EXPECT_EQ(failed, "") << "pages without a raster at 50 dpi";
}

}  // namespace
