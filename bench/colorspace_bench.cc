// Per-colour work of the interpreter and the devices: colour-space conversions, function
// evaluation, image colour decoding per pixel and mesh decoding.
#include <benchmark/benchmark.h>

#include <string>

#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxShading.h"
#include "interp/ImageColorDecoder.h"
#include "tests/support/ValueText.h"

namespace {

// The order of the members matters: vt is declared before v, so it exists when v's initialiser
// parses with it, and it is still alive when the destructor body releases v.
struct Built {
  explicit Built(const std::string& text) : v(vt.parse(text)) {}
  ~Built() { v.release(); }
  vorn_test::ValueText vt;
  PdfValue v;
};

void BM_CmykToRgb(benchmark::State& state) {
  GfxDeviceCMYKColorSpace cs;
  ColorComponents c;
  RgbComponents rgb;
  int32_t i = 0;
  for (auto _ : state) {
    // The colour changes on every pass, and the mask keeps both components within 0 to 65535: i =
    // 10000 gives 10000 and 70000 & 0xFFFF = 4464.
    c.c[0] = i & 0xFFFF;
    c.c[3] = (i * 7) & 0xFFFF;
    cs.toRgb(c, &rgb);
    benchmark::DoNotOptimize(rgb);
    ++i;
  }
}
BENCHMARK(BM_CmykToRgb);

void BM_SeparationPostScriptToRgb(benchmark::State& state) {
  // For a tint t the program leaves 0.2t, 0.5t, 0.1t and 0 on the stack, one value for each of the
  // four /Range pairs and CMYK components; each dup keeps a copy of t for the next product, and
  // the last one uses it up.
  Built b("[/Separation /Spot /DeviceCMYK << /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >> "
          "stream { dup 0.2 mul exch dup 0.5 mul exch dup 0.1 mul exch 0 mul } endstream]");
  GfxColorSpace* cs = GfxColorSpace::parse(b.v);
  ColorComponents c;
  RgbComponents rgb;
  int32_t i = 0;
  for (auto _ : state) {
    c.c[0] = i & 0xFFFF;
    cs->toRgb(c, &rgb);
    benchmark::DoNotOptimize(rgb);
    ++i;
  }
  delete cs;
}
BENCHMARK(BM_SeparationPostScriptToRgb);

void BM_SampledFunction3In(benchmark::State& state) {
  std::string samples(17 * 17 * 17 * 3, '\x80');
  Built b("<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1] /Size [17 17 17] /BitsPerSample 8 >> "
          "stream " + samples + " endstream");
  Function* f = makeFunction(b.v);
  double in[32] = {}, out[32] = {};
  double t = 0;
  for (auto _ : state) {
    in[0] = t;
    in[1] = 1 - t;
    in[2] = t * 0.5;
    f->evaluate(in, out);
    benchmark::DoNotOptimize(out[0]);
    t = t > 1 ? 0 : t + 0.001;
  }
  delete f;
}
BENCHMARK(BM_SampledFunction3In);

void BM_ImagePixelToRgbIndexed(benchmark::State& state) {
  std::string lookup = "<";
  // Each turn writes one table byte as two hex digits, so the bytes run 00, 10, 20 up to F0 and
  // repeat; index 1 takes bytes 3 to 5, the colour 30 40 50.
  for (int i = 0; i < 256 * 3; ++i) lookup += "0123456789ABCDEF"[i % 16], lookup += "0";
  Built cs("[/Indexed /DeviceRGB 255 " + lookup + ">]");
  PdfValue none;
  none.makeNull();
  ImageColorDecoder dec(8, none, GfxColorSpace::parse(cs.v));
  unsigned char px = 0;
  RgbComponents rgb;
  for (auto _ : state) {
    dec.pixelToRgb(&px, &rgb);
    benchmark::DoNotOptimize(rgb);
    // The unsigned char wraps from 255 to 0, so the passes go through the whole palette and never
    // leave it.
    ++px;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImagePixelToRgbIndexed);

void BM_PatchMeshDecode(benchmark::State& state) {
  std::string data;
  for (int p = 0; p < 1000; ++p) {
    data += static_cast<char>(0);
    // After the flag byte come 12 control points of two bytes each and 4 one-byte gray corner
    // colours, 29 bytes a patch.
    for (int i = 0; i < 24 + 4; ++i) data += static_cast<char>((p + i) & 0xFF);
  }
  Built b("<< /ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
          "/Decode [0 1 0 1 0 1] >> stream " + data + "endstream");
  for (auto _ : state) {
    GfxShading* s = GfxShading::parse(b.v);
    benchmark::DoNotOptimize(s);
    delete s;
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PatchMeshDecode);

}  // namespace

BENCHMARK_MAIN();
