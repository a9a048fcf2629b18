// The raster output device on a letter page at 150 dpi: the per-call cost of small filled
// pieces with a colour change each (the way shadings reach the device), and whole pages of
// the vector fixture run through the interpreter in process.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "foundation/ErrorReport.h"
#include "interp/ContentInterpreter.h"
#include "interp/GraphicsState.h"
#include "raster/SplashOutputDev.h"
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
  setErrorHook([](void*, int64_t, const char*) {}, nullptr);
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 4, false, kPaper, true, true);
  for (auto _ : state) {
    const GfxBox box{0, 0, 612, 792};
    ContentInterpreter interpreter(nullptr, &dev, 1, nullptr, 150, 150, box, &box, 0, nullptr, nullptr);
    PdfValue none;
    none.makeNull();
    PdfValue stream;
    stream.makeStream(new MemStream(content.data(), 0, static_cast<uint32_t>(content.size()), none));
    interpreter.executeContent(stream, true);
    stream.release();
  }
  setErrorHook(nullptr, nullptr);
}
BENCHMARK(BM_VectorPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
