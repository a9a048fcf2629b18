// The content interpreter's own work, with a device that draws nothing: operators per
// second for path and state content, and the pieces of shading fills.
#include <benchmark/benchmark.h>

#include <string>

#include "interp/ContentInterpreter.h"
#include "interp/OutputDev.h"
#include "reader/MemStream.h"
#include "tests/support/ValueText.h"

namespace {

class NullDevice : public OutputDev {
 public:
  bool isTopDown() override { return true; }
  bool wantsGlyphCalls() override { return true; }
  bool runsType3Glyphs() override { return true; }
};

void run(benchmark::State& state, const std::string& content, const char* resources, int64_t commandsPerRun) {
  vorn_test::ValueText vt;
  PdfValue res = vt.parse(resources);
  NullDevice dev;
  for (auto _ : state) {
    const GfxBox box{0, 0, 612, 792};
    ContentInterpreter interpreter(nullptr, &dev, 1, res.isDict() ? res.dictValue() : nullptr, 150, 150, box, nullptr,
                                   0, nullptr, nullptr);
    PdfValue none;
    none.makeNull();
    PdfValue stream;
    stream.makeStream(new MemStream(content.data(), 0, static_cast<uint32_t>(content.size()), none));
    interpreter.executeContent(stream, true);
    stream.release();
  }
  res.release();
  state.SetItemsProcessed(state.iterations() * commandsPerRun);
}

// 12 operators a repeat: state, colour, a path, a fill and a stroke.
void BM_PathContent(benchmark::State& state) {
  std::string content;
  for (int i = 0; i < 1000; ++i) {
    content += "q 1 0 0 1 10.5 20.25 cm 0.2 0.4 0.6 rg 0.5 w 10 10 m 100 10 l 100 100 50 150 10 100 c h B Q\n";
  }
  run(state, content, "<< >>", 12 * 1000);
}
BENCHMARK(BM_PathContent);

// Forms drawn many times: resource look-up, state save and a nested operator loop each.
void BM_FormContent(benchmark::State& state) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "/F Do\n";
  run(state, content,
      "<< /XObject << /F << /Subtype /Form /BBox [0 0 10 10] >> stream 0 0 m 5 5 l S endstream >> >>", 1000);
}
BENCHMARK(BM_FormContent);

// An axial ramp over the page and a Gouraud triangle of three colours.
void BM_Shadings(benchmark::State& state) {
  run(state, "/A sh /T sh",
      "<< /Shading << /A << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 0]"
      " /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"
      " /T << /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8"
      " /Decode [0 600 0 600 0 1 0 1 0 1] >> hexstream <000000FF0000 00FF0000FF00 0000FF0000FF> >> >>",
      2);
}
BENCHMARK(BM_Shadings);

}  // namespace

BENCHMARK_MAIN();
