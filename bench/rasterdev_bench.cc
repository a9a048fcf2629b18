// The raster output device on a letter page at 150 dpi: the per-call cost of small filled
// pieces with a colour change each (the way shadings reach the device), whole pages of
// vector art run through the interpreter in process, a page-sized 8-bit grey image (one
// look-up table per image), the same as RGB (a byte table per component), 2000 x 2000
// images in the colour spaces outside the device's family, and a tiling pattern of small
// cells over the page (one cell drawn, then composited per tile).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "interp/ContentInterpreter.h"
#include "interp/GraphicsState.h"
#include "reader/MemStream.h"
#include "tests/support/ValueText.h"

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

// A 2000 x 2000 image of n components in the named colour space (a resource of the page)
// stretched over the page: a gradient with noise in each component, like a photograph.
std::string spaceImage(const std::string& space, int n) {
  const int w = 2000, h = 2000;
  std::string content = "q 612 0 0 792 0 0 cm BI /W " + std::to_string(w) + " /H " + std::to_string(h) + " /CS /" +
                        space + " /BPC 8 ID ";
  uint32_t noise = 12345;
  content.reserve(content.size() + static_cast<size_t>(w) * h * n + 8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < n; ++k) {
        noise = noise * 1103515245u + 12345u;
        const int v = ((x + 2 * y + 300 * k) >> 4) + static_cast<int>((noise >> 16) & 15);
        content += static_cast<char>(v & 0xff);
      }
    }
  }
  return content + " EI Q";
}

// Images outside the device's colour family convert a row at a time through a routine
// chosen once per image; DeviceRGB is the reference.
void BM_ImageInSpace(benchmark::State& state, const char* space, int n) {
  vorn_test::ValueText text;
  PdfValue resources = text.parse(
      "<< /ColorSpace << /ICCRGB [/ICCBased << /N 3 >> stream x endstream] "
      "/ICCCMYK [/ICCBased << /N 4 >> stream x endstream] "
      "/Lab [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] "
      "/Spot [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
      "/C1 [0.1 0.7 0.2 0.1] /N 1 >>] "
      "/Two [/DeviceN [/Cyan /Spot] /DeviceCMYK << /FunctionType 4 /Domain [0 1 0 1] "
      "/Range [0 1 0 1 0 1 0 1] >> stream {0 exch 0.5 mul 3 -1 roll 0} endstream] >> >>");
  const std::string content = spaceImage(space, n);
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 4, false, kPaper, true, true);
  setErrorHook([](void*, int64_t, const char*) {}, nullptr);
  for (auto _ : state) {
    const GfxBox box{0, 0, 612, 792};
    ContentInterpreter interpreter(nullptr, &dev, 1, resources.dictValue(), 150, 150, box, &box, 0, nullptr,
                                   nullptr);
    PdfValue none;
    none.makeNull();
    PdfValue stream;
    stream.makeStream(new MemStream(content.data(), 0, static_cast<uint32_t>(content.size()), none));
    interpreter.executeContent(stream, true);
    stream.release();
  }
  setErrorHook(nullptr, nullptr);
  resources.release();
  state.SetItemsProcessed(state.iterations() * 2000 * 2000);
}
BENCHMARK_CAPTURE(BM_ImageInSpace, DeviceRGB, "RGB", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageInSpace, ICCBasedRGB, "ICCRGB", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageInSpace, DeviceCMYK, "CMYK", 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageInSpace, ICCBasedCMYK, "ICCCMYK", 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageInSpace, Lab, "Lab", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageInSpace, Separation, "Spot", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageInSpace, DeviceN, "Two", 2)->Unit(benchmark::kMillisecond);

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
