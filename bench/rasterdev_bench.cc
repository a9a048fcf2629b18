// The raster output device on a letter page at 150 dpi: the per-call cost of small filled
// pieces with a colour change each (the way shadings reach the device), whole pages of
// vector art run through the interpreter in process, a page-sized 8-bit grey image (one
// look-up table per image), the same as RGB (a byte table per component), and a tiling
// pattern of small cells over the page (one cell drawn, then composited per tile).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "interp/ContentInterpreter.h"
#include "interp/GraphicsState.h"
#include "reader/MemStream.h"

namespace {

const uint8_t kPaper[4] = {255, 255, 255, 0};

// Shading-sized pieces: 2 x 2 point quads, each in a new colour.
void BM_ShadingPieces(benchmark::State& state) {
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 4, false, kPaper, true, true);
  GraphicsState gs(150, 150, GfxBox{0, 0, 612, 792}, 0, true);
  dev.beginPage(1, &gs);
  dev.applyAll(&gs);
  dev.switchVectorAntialias(false);  // as the interpreter does around shadings
  int n = 0;
  for (auto _ : state) {
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 100; ++x, ++n) {
        gs.fillColor.c[0] = (n * 97) & 0xffff;
        dev.applyFillColor(&gs);
        gs.path->beginAt(100 + 2 * x, 100 + 2 * y);
        gs.path->appendLine(102 + 2 * x, 100 + 2 * y);
        gs.path->appendLine(102 + 2 * x, 102 + 2 * y);
        gs.path->appendLine(100 + 2 * x, 102 + 2 * y);
        gs.path->closeCurrent();
        dev.fillPath(&gs);
        gs.resetPath();
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_ShadingPieces)->Unit(benchmark::kMillisecond);

// Runs content on a letter page at 150 dpi through the interpreter, once an iteration.
void runContent(SplashOutputDev* dev, const std::string& content, benchmark::State& state) {
  setErrorHook([](void*, int64_t, const char*) {}, nullptr);
  for (auto _ : state) {
    const GfxBox box{0, 0, 612, 792};
    ContentInterpreter interpreter(nullptr, dev, 1, nullptr, 150, 150, box, &box, 0, nullptr, nullptr);
    PdfValue none;
    none.makeNull();
    PdfValue stream;
    stream.makeStream(new MemStream(content.data(), 0, static_cast<uint32_t>(content.size()), none));
    interpreter.executeContent(stream, true);
    stream.release();
  }
  setErrorHook(nullptr, nullptr);
}

// A page of strokes and curved fills run through the interpreter: text-free vector art.
void BM_VectorPage(benchmark::State& state) {
  std::string content;
  for (int i = 0; i < 400; ++i) {
    const int x = 40 + (i % 20) * 26, y = 60 + (i / 20) * 34;
    content += std::to_string((i % 7) / 7.0) + " 0.4 0.6 rg " + std::to_string(x) + " " + std::to_string(y) +
               " m " + std::to_string(x + 20) + " " + std::to_string(y + 30) + " " + std::to_string(x + 5) + " " +
               std::to_string(y + 25) + " " + std::to_string(x + 22) + " " + std::to_string(y) + " c h f ";
    content += "0 G 0.7 w " + std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 24) + " " +
               std::to_string(y + 30) + " l S ";
  }
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 4, false, kPaper, true, true);
  runContent(&dev, content, state);
}
BENCHMARK(BM_VectorPage)->Unit(benchmark::kMillisecond);

// An inline image of w x h samples of n components stretched over the page.
std::string pageImage(int w, int h, int n) {
  std::string content = "q 612 0 0 792 0 0 cm BI /W " + std::to_string(w) + " /H " + std::to_string(h) +
                        " /CS /" + (n == 1 ? "G" : "RGB") + " /BPC 8 ID ";
  for (int64_t i = 0; i < static_cast<int64_t>(w) * h * n; ++i) content += static_cast<char>((i * 7) & 0xff);
  return content + " EI Q";
}

void BM_GrayImagePage(benchmark::State& state) {
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 4, false, kPaper, true, true);
  runContent(&dev, pageImage(1275, 1650, 1), state);
  state.SetItemsProcessed(state.iterations() * 1275 * 1650);
}
BENCHMARK(BM_GrayImagePage)->Unit(benchmark::kMillisecond);

void BM_RgbImagePage(benchmark::State& state) {
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 4, false, kPaper, true, true);
  runContent(&dev, pageImage(1275, 1650, 3), state);
  state.SetItemsProcessed(state.iterations() * 1275 * 1650);
}
BENCHMARK(BM_RgbImagePage)->Unit(benchmark::kMillisecond);

// Tiles of 8 x 8 points (about 17 x 17 pixels) over the whole page: about 7 500 tiles.
void BM_TilingPage(benchmark::State& state) {
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 4, false, kPaper, true, true);
  setErrorHook([](void*, int64_t, const char*) {}, nullptr);
  const std::string cell = "1 0 0 rg 0 0 4 4 re f 0 0 1 rg 4 4 4 4 re f";
  const double identity[6] = {1, 0, 0, 1, 0, 0}, box[4] = {0, 0, 8, 8};
  for (auto _ : state) {
    const GfxBox page{0, 0, 612, 792};
    ContentInterpreter interpreter(nullptr, &dev, 1, nullptr, 150, 150, page, &page, 0, nullptr, nullptr);
    PdfValue none;
    none.makeNull();
    PdfValue stream;
    stream.makeStream(new MemStream(cell.data(), 0, static_cast<uint32_t>(cell.size()), none));
    dev.fillTilingPattern(interpreter.state(), &interpreter, stream, 1, nullptr, identity, box, 0, 0, 77, 99, 8, 8);
    stream.release();
  }
  setErrorHook(nullptr, nullptr);
  state.SetItemsProcessed(state.iterations() * 77 * 99);
}
BENCHMARK(BM_TilingPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
