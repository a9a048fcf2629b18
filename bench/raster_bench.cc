// Rasteriser kernels on a letter page at 150 dpi (1275 x 1650, RGB with alpha, as the page
// road paints it): text-sized curved fills, mesh-sized triangles, a full-page fill, thin strokes,
// glyph images, scaled, rotated and quarter-turned images, and the final composite over the paper.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "raster/SplashBlend.h"
#include "raster/SplashRasterizer.h"

namespace {

constexpr int kW = 1275, kH = 1650;

struct Page {
  std::unique_ptr<SplashPixmap> pm;
  std::unique_ptr<SplashRasterizer> r;
  explicit Page(bool aa = true, SplashPixelFormat f = SplashPixelFormat::Rgb8)
      : pm(new SplashPixmap(kW, kH, 4, f, f != SplashPixelFormat::Mono1, true)),
        r(new SplashRasterizer(pm.get(), aa, nullptr)) {
    uint8_t paper[4] = {255, 255, 255, 0};
    r->clearTo(paper, 0);
    uint8_t ink[4] = {20, 30, 40, 0};
    r->replaceFillPattern(new SplashSolidColor(ink));
    r->replaceStrokePattern(new SplashSolidColor(ink));
  }
};

// A glyph-like outline: an "o" of two curved contours, about 9 x 12 pixels.
void addGlyph(SplashVectorPath* p, double x, double y) {
  const double c = 0.55228475;
  for (double r : {6.0, 4.0}) {
    double rx = r * 0.75, ry = r;
    double cx = x + 5, cy = y + 6;
    p->moveTo(cx + rx, cy);
    p->curveTo(cx + rx, cy + c * ry, cx + c * rx, cy + ry, cx, cy + ry);
    p->curveTo(cx - c * rx, cy + ry, cx - rx, cy + c * ry, cx - rx, cy);
    p->curveTo(cx - rx, cy - c * ry, cx - c * rx, cy - ry, cx, cy - ry);
    p->curveTo(cx + c * rx, cy - ry, cx + rx, cy - c * ry, cx + rx, cy);
    p->closeSubpath(false);
  }
}

void BM_TextSizedFills(benchmark::State& state) {
  Page page(state.range(0) != 0);
  for (auto _ : state) {
    for (int line = 0; line < 60; ++line)
      for (int k = 0; k < 80; ++k) {
        SplashVectorPath p;
        addGlyph(&p, 40 + k * 14.3, 40 + line * 26.1);
        page.r->fill(p, false);
      }
  }
  state.SetItemsProcessed(state.iterations() * 4800);
}
BENCHMARK(BM_TextSizedFills)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A mesh shading's pieces: 14,400 triangles of about 3 pixels (two per 3.1-pixel cell of a
// 120 x 60 grid), without anti-aliasing as shadings are drawn, through the general fill
// (arg 0) or the few-edge road the mesh fill takes (arg 1).
void BM_MeshTriangles(benchmark::State& state) {
  Page page(false);
  const bool road = state.range(0) != 0;
  SplashVectorPath p;
  for (auto _ : state) {
    for (int j = 0; j < 60; ++j)
      for (int i = 0; i < 120; ++i) {
        const double x = 20 + i * 3.1, y = 30 + j * 3.1 + 0.3 * (i % 3);
        for (int half = 0; half < 2; ++half) {
          p.clear();
          p.moveTo(x, y);
          p.lineTo(x + 3.1, half ? y + 3.1 : y);
          p.lineTo(half ? x : x + 3.1, y + 3.1);
          p.closeSubpath(false);
          SplashPattern* ink = page.r->fillPattern();
          if (road)
            page.r->paintPolygon(p, false, ink, 1);
          else
            page.r->paintShape(p, false, ink, 1);
        }
      }
  }
  state.SetItemsProcessed(state.iterations() * 14400);
}
BENCHMARK(BM_MeshTriangles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A quadrilateral that covers nearly the whole page, no edge on a pixel boundary.
void addPageQuad(SplashVectorPath* p) {
  p->moveTo(0.3, 0.3);
  p->lineTo(kW - 0.6, 10.2);
  p->lineTo(kW - 20.4, kH - 0.7);
  p->lineTo(5.5, kH - 30.1);
  p->closeSubpath(false);
}

void BM_FullPageFill(benchmark::State& state) {
  Page page;
  SplashVectorPath p;
  addPageQuad(&p);
  page.r->setFillOpacity(state.range(0) / 100.0);
  for (auto _ : state) page.r->fill(p, false);
}
BENCHMARK(BM_FullPageFill)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

// A full-page Multiply fill on the page (0) and inside a non-isolated group over the page (1),
// whose kernel also unites the backdrop's alpha into the blend.
void BM_MultiplyFill(benchmark::State& state) {
  Page page;
  Page group;
  if (state.range(0)) {
    group.r->copyRegionFrom(page.pm.get(), 0, 0, 0, 0, kW, kH);
    group.r->enterNonIsolatedGroup(page.pm.get(), 0, 0);
  }
  Page& target = state.range(0) ? group : page;
  SplashVectorPath p;
  addPageQuad(&p);
  target.r->setBlendFunction(blendFunctionTable[1]);
  for (auto _ : state) target.r->fill(p, false);
}
BENCHMARK(BM_MultiplyFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ThinStrokes(benchmark::State& state) {
  Page page;
  page.r->setStrokeWidth(state.range(0) / 10.0);
  SplashVectorPath p;
  for (int i = 0; i < 400; ++i) {
    double y = 10 + i * 4.1;
    p.moveTo(10, y);
    p.lineTo(kW - 10, y + 3.3);
  }
  for (auto _ : state) page.r->stroke(p);
  state.SetItemsProcessed(state.iterations() * 400);
}
BENCHMARK(BM_ThinStrokes)->Arg(0)->Arg(7)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_GlyphImages(benchmark::State& state) {
  Page page;
  std::vector<uint8_t> cov(10 * 13);
  for (size_t i = 0; i < cov.size(); ++i) cov[i] = static_cast<uint8_t>((i * 37) % 7 ? (i * 91) & 255 : 0);
  SplashGlyphImage g = {1, 10, 10, 13, true, cov.data(), false};
  for (auto _ : state) {
    for (int line = 0; line < 60; ++line)
      for (int k = 0; k < 80; ++k) page.r->paintGlyphImage(40 + k * 14, 50 + line * 26, g);
  }
  state.SetItemsProcessed(state.iterations() * 4800);
}
BENCHMARK(BM_GlyphImages)->Unit(benchmark::kMillisecond);

struct ImageSource {
  int w;
  int row = 0;
  static SplashRowResult rows(void* d, uint8_t* colors, uint8_t*) {
    ImageSource* s = static_cast<ImageSource*>(d);
    for (int i = 0; i < s->w * 3; ++i) colors[i] = static_cast<uint8_t>(i + s->row);
    ++s->row;
    return SplashRowResult::Row;
  }
};

void BM_Image(benchmark::State& state) {
  Page page;
  double a = state.range(0) / 100.0;
  double m[6] = {1100 * std::cos(a), 1100 * std::sin(a), -1400 * std::sin(a), 1400 * std::cos(a), 80, 100};
  if (a > 0) m[4] = 700;
  for (auto _ : state) {
    ImageSource src{600};
    page.r->drawImage(ImageSource::rows, &src, SplashPixelFormat::Rgb8, false, 600, 800, m);
  }
}
BENCHMARK(BM_Image)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

// A 300 dpi greyscale scan shrunk onto the page.
void BM_ScannedPage(benchmark::State& state) {
  Page page(true, SplashPixelFormat::Gray8);
  double m[6] = {kW, 0, 0, -kH, 0, kH};
  for (auto _ : state) {
    ImageSource src{2550};
    page.r->drawImage(
        [](void* d, uint8_t* colors, uint8_t*) {
          ImageSource* s = static_cast<ImageSource*>(d);
          std::memset(colors, s->row++ & 255, s->w);
          return SplashRowResult::Row;
        },
        &src, SplashPixelFormat::Gray8, false, 2550, 3300, m);
  }
}
BENCHMARK(BM_ScannedPage)->Unit(benchmark::kMillisecond);

// A page-sized RGB scan turned a quarter (a page with /Rotate over a landscape scan), at the
// page's own resolution, through the quarter-turn road (1) or the general scan (0).
void BM_QuarterTurnedScan(benchmark::State& state) {
  Page page;
  page.r->quarterTurnRoad = state.range(0) != 0;
  const double m[6] = {0, -kH, kW, 0, 0, kH};
  for (auto _ : state) {
    ImageSource src{kH};
    page.r->drawImage(ImageSource::rows, &src, SplashPixelFormat::Rgb8, false, kH, kW, m);
  }
}
BENCHMARK(BM_QuarterTurnedScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CompositeOverPaper(benchmark::State& state) {
  Page page;
  for (int i = 0; i < kW * kH; ++i) page.pm->alpha[i] = static_cast<uint8_t>(i % 3 == 0 ? 255 : i % 3 ? 0 : 128);
  uint8_t paper[4] = {255, 255, 255, 0};
  for (auto _ : state) {
    page.r->compositeOverBackground(paper);
    benchmark::DoNotOptimize(page.pm->data[0]);
  }
}
BENCHMARK(BM_CompositeOverPaper)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
