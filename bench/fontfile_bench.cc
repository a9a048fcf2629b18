// Font-file parsers, converters and the glyph engine on real fonts: parsing a large CJK
// TrueType font, cmap lookups, the first lookup by glyph name (which reads the post table),
// CFF to Type 1 conversion, the repaired TrueType writer, and glyph lookups through the
// cache against rendering every glyph afresh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fontfile/FoFiBase.h"
#include "fontfile/FoFiTrueType.h"
#include "foundation/Memory.h"
#include "raster/SplashFTFontFile.h"
#include "raster/SplashFont.h"
#include "raster/SplashFontCache.h"
#include "raster/SplashFontFileID.h"

namespace {

const char* kIpa = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

struct Block {
  char* data = nullptr;
  int length = 0;
  explicit Block(const char* path) { data = FoFiBase::readWholeFile(path, &length); }
  ~Block() { memFree(data); }
};

void count(void* stream, const char*, int n) { *static_cast<int64_t*>(stream) += n; }

void BM_ParseLargeTrueType(benchmark::State& state) {
  Block b(kIpa);
  for (auto _ : state) {
    std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromBuffer(b.data, b.length));
    benchmark::DoNotOptimize(ff.get());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(b.length));
}
BENCHMARK(BM_ParseLargeTrueType)->Unit(benchmark::kMillisecond);

void BM_CmapLookups(benchmark::State& state) {
  Block b(kIpa);
  std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromBuffer(b.data, b.length));
  for (auto _ : state) {
    int sum = 0;
    for (int c = 0; c < 0x10000; ++c) sum += ff->glyphIdForCode(1, c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 0x10000);
}
BENCHMARK(BM_CmapLookups)->Unit(benchmark::kMillisecond);

// Parsing a font and looking up one glyph name, as loading a TrueType font with a simple
// encoding does: arg 0 picks Liberation Sans (2620 named glyphs) or the IPA Gothic font
// (12728).
void BM_FirstGlyphName(benchmark::State& state) {
  Block b(state.range(0) == 0 ? kLiberation : kIpa);
  for (auto _ : state) {
    std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromBuffer(b.data, b.length));
    benchmark::DoNotOptimize(ff->glyphIdForName("bullet"));
  }
}
BENCHMARK(BM_FirstGlyphName)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CffToType1(benchmark::State& state) {
  Block b(kNimbus);
  std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromBuffer(b.data, b.length));
  for (auto _ : state) {
    int64_t written = 0;
    ff->writeCffAsType1("Bench", nullptr, true, count, &written);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_CffToType1)->Unit(benchmark::kMillisecond);

void BM_RepairedTrueType(benchmark::State& state) {
  Block b(kLiberation);
  std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromBuffer(b.data, b.length));
  uint16_t map[256];
  for (int c = 0; c < 256; ++c) map[c] = static_cast<uint16_t>(ff->glyphIdForCode(0, c));
  for (auto _ : state) {
    int64_t written = 0;
    ff->writeRepairedTrueType(count, &written, "Bench", map);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(b.length));
}
BENCHMARK(BM_RepairedTrueType)->Unit(benchmark::kMillisecond);

class BenchId : public SplashFontFileID {
 public:
  bool equals(const SplashFontFileID*) const override { return true; }
};

// A 12-point text run at 150 dpi: 2000 glyphs of an alphabet of arg 0 glyphs at arg 2
// quarter-pixel phases, through the cache (arg 1 = 1) or rendered every time (0). A cell of
// this size holds more than 1 KiB; body text of some 60 letters at four phases each needs
// a cache of many sets, while 6 letters at one phase fit a single set of eight ways.
void BM_GlyphRun(benchmark::State& state) {
  SplashFontCache cache(true, true);
  SplashFontFile* file = cache.loadTrueTypeFile(new BenchId, kLiberation, false, nullptr, 0);
  const double text[4] = {25, 0, 0, 25};
  const double ctm[4] = {1, 0, 0, -1};
  SplashFont* font = cache.scaledFont(file, text, ctm);
  int alphabet = static_cast<int>(state.range(0));
  bool cached = state.range(1) != 0;
  int phases = static_cast<int>(state.range(2));
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) {
      SplashGlyphImage img;
      int code = 36 + (i * 7) % alphabet;
      int phase = (i * 3) % phases;
      bool ok = cached ? font->lookupGlyph(code, phase, 0, &img) : font->renderGlyph(code, phase, 0, &img);
      if (ok && img.freeData) memFree(img.data);
    }
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_GlyphRun)
    ->Args({6, 1, 1})
    ->Args({6, 0, 1})
    ->Args({60, 1, 1})
    ->Args({60, 1, 4})
    ->Args({60, 0, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
