// Every page of the multi-page corpus text files at 150 dpi in RGB, in process: through
// ConvertPageToBitmap (the document keeps one raster device with its font and glyph caches
// from page to page), through a fresh raster device per page (what the bitmap export would
// cost without keeping it), and through ConvertPageToBitmap on 1 and 8 threads at once, each
// thread its own document (pages a second over all threads; 4 threads for a shared machine).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "devices/DibConversion.h"
#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "reader/EngineDocument.h"

namespace {

const char* const kFiles[] = {"public/text-fonts/pdfjs__tracemonkey.pdf", "public/text-fonts/pdfjs__TAMReview.pdf",
                              "public/text-fonts/pypdf__pdflatex-4-pages.pdf"};
constexpr double kDpi = 150;

std::string corpusDir() {
  const char* env = std::getenv("VORN_CORPUS");
  return env && *env ? env : std::string(VORN_SOURCE_DIR) + "/../shared/corpus";
}

void attachOnce() {
  static const bool attached = [] {
    setErrorHook([](void*, int64_t, const char*) {}, nullptr);
    vornAttach();
    return true;
  }();
  (void)attached;
}

struct Dib {
  plat::BITMAPINFO info;
  plat::RGBQUAD more[255];
};

// The pages of one file through ConvertPageToBitmap, one handle for the whole run.
void BM_KeptDevice(benchmark::State& state) {
  attachOnce();
  const std::string path = corpusDir() + "/" + kFiles[state.range(0)];
  if (access(path.c_str(), R_OK) != 0) return state.SkipWithError("corpus file missing");
  const unsigned long h = QVBVorn::OpenPDF(path.c_str(), nullptr, nullptr, 0x40);
  int count = 0;
  QVBVorn::GetPageCount(h, &count);
  for (auto _ : state) {
    for (int page = 1; page <= count; ++page) {
      Dib dib;
      unsigned char* bits = nullptr;
      if (!QVBVorn::ConvertPageToBitmap(h, page, kDpi, plat::dibRgb8, &dib.info, &bits, false, true)) {
        state.SkipWithError("page not rendered");
        break;
      }
      QVBVorn::FreeDIBBits(bits);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetLabel(std::to_string(count) + " pages");
  QVBVorn::ClosePDF(h);
}
BENCHMARK(BM_KeptDevice)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The same pages, each through a raster device made and started for it.
void BM_FreshDevicePerPage(benchmark::State& state) {
  attachOnce();
  const std::string path = corpusDir() + "/" + kFiles[state.range(0)];
  if (access(path.c_str(), R_OK) != 0) return state.SkipWithError("corpus file missing");
  const unsigned long h = QVBVorn::OpenPDF(path.c_str(), nullptr, nullptr, 0x40);
  std::shared_ptr<DocEntry> entry = lookupDocument(h);
  const int count = entry->document->pageCount();
  const uint8_t white[4] = {255, 255, 255, 0};
  for (auto _ : state) {
    for (int page = 1; page <= count; ++page) {
      SplashOutputDev device(SplashPixelFormat::Rgb8, 4, false, white, true, true);
      device.startDocument(entry->document->xref);
      entry->document->renderPage(&device, page, kDpi, kDpi, 0, false, true, true, nullptr, nullptr);
      Dib dib;
      memFree(splashBitmapToDib(*device.pagePixmap(), plat::dibRgb8, &dib.info));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  entry.reset();
  QVBVorn::ClosePDF(h);
}
BENCHMARK(BM_FreshDevicePerPage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Each thread renders every page of its own copy of the first file: items are pages, so
// the rate over 8 threads against 1 shows how far the work runs in parallel.
void BM_ThreadsOwnDocuments(benchmark::State& state) {
  attachOnce();
  const std::string path = corpusDir() + "/" + kFiles[0];
  if (access(path.c_str(), R_OK) != 0) return state.SkipWithError("corpus file missing");
  const unsigned long h = QVBVorn::OpenPDF(path.c_str(), nullptr, nullptr, 0x40);
  int count = 0;
  QVBVorn::GetPageCount(h, &count);
  for (auto _ : state) {
    for (int page = 1; page <= count; ++page) {
      Dib dib;
      unsigned char* bits = nullptr;
      if (QVBVorn::ConvertPageToBitmap(h, page, kDpi, plat::dibRgb8, &dib.info, &bits, false, true)) {
        QVBVorn::FreeDIBBits(bits);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  QVBVorn::ClosePDF(h);
}
BENCHMARK(BM_ThreadsOwnDocuments)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
