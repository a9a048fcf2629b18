// The road for small straight-edged shapes (mesh triangles) against the general fill: the
// same spans row by row, and the same pixels, verdicts and modified regions through clips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "RasterTestUtil.h"
#include "raster/SplashEdgeList.h"
#include "raster/SplashPolygonScanner.h"
#include "raster/SplashSpanScanner.h"

using namespace raster_test;

namespace {

// A colour that varies along the row and down the page, so the pipe's pattern road runs.
class RampPattern : public SplashPattern {
 public:
  SplashPattern* clone() const override { return new RampPattern(*this); }
  void colorAt(int x, int y, uint8_t* out) const override {
    out[0] = static_cast<uint8_t>(x * 7 + y);
    out[1] = static_cast<uint8_t>(y * 5);
    out[2] = static_cast<uint8_t>(x ^ y);
    out[3] = 0;
  }
  bool isConstant() const override { return false; }
};

// Kinds of seeded shape: their corners in device space.
enum Kind { kTiny, kThin, kLarge, kOffSurface, kOnGrid, kQuad, kDegenerate, kKinds };

std::vector<std::pair<double, double>> seededShape(std::mt19937& rng, Kind kind, int w, int h) {
  std::uniform_real_distribution<double> u(0, 1);
  auto at = [&](double cx, double cy, double spread) {
    return std::make_pair(cx + (u(rng) - 0.5) * spread, cy + (u(rng) - 0.5) * spread);
  };
  const double cx = u(rng) * w, cy = u(rng) * h;
  std::vector<std::pair<double, double>> p;
  switch (kind) {
    case kTiny:
      for (int i = 0; i < 3; ++i) p.push_back(at(cx, cy, 3));
      break;
    case kThin: {
      // A sliver: two corners far apart, the third a hair off their line.
      const double a = u(rng) * 6.3, len = 5 + u(rng) * w;
      const double x1 = cx + std::cos(a) * len, y1 = cy + std::sin(a) * len;
      const double t = u(rng), off = (u(rng) - 0.5) * 0.2;
      p = {{cx, cy}, {x1, y1}, {cx + t * (x1 - cx) - std::sin(a) * off, cy + t * (y1 - cy) + std::cos(a) * off}};
      break;
    }
    case kLarge:
      for (int i = 0; i < 3; ++i) p.push_back(at(w / 2.0, h / 2.0, 3.0 * std::max(w, h)));
      break;
    case kOffSurface:
      // Partly or wholly past an edge of the pixmap, some far past it.
      for (int i = 0; i < 3; ++i) p.push_back(at(cx - w, cy + (i - 1) * h, 2.5 * w));
      if (rng() % 4 == 0) p[0].first = -1e12;
      break;
    case kOnGrid:
      // Corners on pixel and quarter-pixel lines: ties in every rounding.
      for (int i = 0; i < 3; ++i) p.push_back({std::floor(u(rng) * w * 4) / 4, std::floor(u(rng) * h * 4) / 4});
      if (rng() % 2) p[1].second = p[0].second;  // a horizontal edge
      if (rng() % 2) p[2].first = p[1].first;    // a vertical one
      break;
    case kQuad:
      for (int i = 0; i < 4; ++i) p.push_back(at(cx, cy, 12));
      break;
    case kDegenerate:
      // Repeated corners, or all on one line.
      p.push_back(at(cx, cy, 8));
      p.push_back(rng() % 2 ? p[0] : at(cx, cy, 8));
      p.push_back(rng() % 2 ? p[0] : std::make_pair(2 * p[1].first - p[0].first, 2 * p[1].second - p[0].second));
      break;
    default:
      break;
  }
  return p;
}

std::unique_ptr<SplashVectorPath> shapePath(const std::vector<std::pair<double, double>>& pts) {
  auto path = std::make_unique<SplashVectorPath>();
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i == 0)
      path->moveTo(pts[i].first, pts[i].second);
    else
      path->lineTo(pts[i].first, pts[i].second);
  }
  path->closeSubpath(false);
  return path;
}

}  // namespace

// Every row's merged spans, the box and the anti-aliased bits, against the span scanner over
// the edge list the general fill builds, for both rules, under a matrix.
TEST(PolygonScannerTest, RowsMatchTheSpanScanner) {
  std::mt19937 rng(20261228);
  const int w = 61, h = 47;
  auto buffer = std::make_unique<SplashPixmap>(4 * w, 4, 1, SplashPixelFormat::Mono1, false, true);
  auto other = std::make_unique<SplashPixmap>(4 * w, 4, 1, SplashPixelFormat::Mono1, false, true);
  int shapes = 0;
  for (int round = 0; round < 700; ++round) {
    const Kind kind = static_cast<Kind>(round % kKinds);
    auto path = shapePath(seededShape(rng, kind, w, h));
    const bool evenOdd = rng() % 3 == 0, aa = rng() % 2 == 0;
    double m[6] = {1, 0, 0, 1, 0, 0};
    if (rng() % 3 == 0) {
      const double a = (rng() % 100) / 50.0;
      m[0] = std::cos(a) * 1.3;
      m[1] = std::sin(a);
      m[2] = -std::sin(a) * 0.7;
      m[3] = std::cos(a);
      m[4] = (rng() % 20) - 5.5;
      m[5] = (rng() % 20) - 5.25;
    }
    const int lo = aa ? 0 : 2, hi = aa ? 4 * h - 1 : h - 3;
    SplashEdgeList list(*path, m, 1, true);
    if (aa) list.scaleForAntialias();
    list.sortEdges();
    SplashSpanScanner general(&list, evenOdd, lo, hi);
    SplashPolygonScanner small;
    ASSERT_TRUE(small.init(*path, m, evenOdd, aa, lo, hi));
    ++shapes;
    SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind << " aa " << aa << " eo " << evenOdd);
    ASSERT_EQ(small.xMin, general.xMin);
    ASSERT_EQ(small.yMin, general.yMin);
    ASSERT_EQ(small.xMax, general.xMax);
    ASSERT_EQ(small.yMax, general.yMax);
    for (int y = small.yMin - 1; y <= small.yMax + 1 && y - small.yMin < 400; ++y) {
      int a0, a1, b0, b1;
      for (;;) {
        const bool ga = general.nextSpan(y, &a0, &a1), gb = small.nextSpan(y, &b0, &b1);
        ASSERT_EQ(ga, gb) << "row " << y;
        if (!ga) break;
        ASSERT_EQ(a0, b0) << "row " << y;
        ASSERT_EQ(a1, b1) << "row " << y;
      }
    }
    if (aa) {
      for (int y = std::max(0, small.yMin / 4 - 1); y <= std::min(h - 1, small.yMax / 4 + 1); ++y) {
        std::memset(buffer->data, 0xA5, static_cast<size_t>(buffer->rowStride) * 4);
        std::memset(other->data, 0xA5, static_cast<size_t>(other->rowStride) * 4);
        int a0, a1, b0, b1;
        general.renderAntialiasRow(buffer.get(), &a0, &a1, y);
        small.renderAntialiasRow(other.get(), &b0, &b1, y);
        ASSERT_EQ(a0, b0) << "row " << y;
        ASSERT_EQ(a1, b1) << "row " << y;
        ASSERT_EQ(0, std::memcmp(buffer->data, other->data, static_cast<size_t>(buffer->rowStride) * 4)) << "row " << y;
      }
    }
  }
  EXPECT_EQ(shapes, 700);
}

// Whole fills: paintPolygon and paintShape on the same pixmaps (RGB with alpha, grey, mono
// through the halftone), with and without anti-aliasing, plain, under a rectangle and under
// a clip path, with a varying pattern or a solid colour at partial opacity.
TEST(PolygonScannerTest, FillsAreByteIdenticalToTheGeneralFill) {
  std::mt19937 rng(7);
  const int w = 53, h = 41;
  const SplashPixelFormat formats[] = {SplashPixelFormat::Rgb8, SplashPixelFormat::Gray8, SplashPixelFormat::Mono1};
  for (int round = 0; round < 600; ++round) {
    const Kind kind = static_cast<Kind>(round % kKinds);
    const SplashPixelFormat format = formats[(round / kKinds) % 3];
    const bool aa = format != SplashPixelFormat::Mono1 && (round / (3 * kKinds)) % 2 == 0;
    const int clipKind = rng() % 3;  // none, rectangle, path
    const bool ramp = rng() % 2 == 0;
    const double alpha = rng() % 3 == 0 ? 0.6 : 1.0;
    auto path = shapePath(seededShape(rng, kind, w, h));
    auto clipPath = polygon({{3.3, 1.7}, {w - 2.2, 9.5}, {w / 2.0, h - 1.5}});
    const double rx0 = rng() % 10 + 0.5, ry0 = rng() % 10 + 0.25, rx1 = w - rng() % 10 - 0.75,
                 ry1 = h - rng() % 10 - 0.5;
    SplashPixmap* results[2];
    std::unique_ptr<SplashPixmap> pms[2];
    int verdicts[2], regions[2][4];
    for (int road = 0; road < 2; ++road) {
      pms[road] = pixmap(w, h, format, format != SplashPixelFormat::Mono1, 200, 30);
      SplashRasterizer r(pms[road].get(), aa, nullptr);
      if (clipKind == 1) r.intersectClipRect(rx0, ry0, rx1, ry1);
      if (clipKind == 2) r.intersectClipPath(*clipPath, false);
      RampPattern rampPattern;
      const uint8_t solid[4] = {20, 140, 250, 0};
      SplashSolidColor solidPattern(solid);
      SplashPattern* pattern = ramp ? static_cast<SplashPattern*>(&rampPattern) : &solidPattern;
      r.resetModifiedRegion();
      if (road == 0)
        r.paintShape(*path, false, pattern, alpha);
      else
        r.paintPolygon(*path, false, pattern, alpha);
      verdicts[road] = static_cast<int>(r.lastClipVerdict);
      regions[road][0] = r.modXMin;
      regions[road][1] = r.modYMin;
      regions[road][2] = r.modXMax;
      regions[road][3] = r.modYMax;
      results[road] = pms[road].get();
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind << " aa " << aa << " clip " << clipKind);
    ASSERT_EQ(verdicts[0], verdicts[1]);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(regions[0][k], regions[1][k]);
    const size_t bytes = static_cast<size_t>(results[0]->paddedRowBytes()) * h;
    ASSERT_EQ(0, std::memcmp(results[0]->bufferStart(), results[1]->bufferStart(), bytes));
    if (results[0]->alpha) {
      ASSERT_EQ(0, std::memcmp(results[0]->alpha, results[1]->alpha, static_cast<size_t>(w) * h));
    }
  }
}

// Paths the road does not take go through the general fill: curves, hints, many edges.
TEST(PolygonScannerTest, OtherPathsTakeTheGeneralFill) {
  SplashPolygonScanner s;
  SplashVectorPath curve;
  curve.moveTo(1, 1);
  curve.curveTo(5, 1, 9, 5, 9, 9);
  curve.closeSubpath(false);
  EXPECT_FALSE(s.init(curve, kIdentity, false, false, 0, 100));
  SplashVectorPath many;
  many.moveTo(0, 0);
  for (int i = 1; i <= SplashPolygonScanner::kMaxEdges; ++i) many.lineTo(i * 3, (i % 2) * 5);
  many.closeSubpath(false);
  EXPECT_FALSE(s.init(many, kIdentity, false, false, 0, 100));

  // Painted all the same, through paintShape.
  auto a = pixmap(40, 12, SplashPixelFormat::Gray8, true, 255, 0);
  auto b = pixmap(40, 12, SplashPixelFormat::Gray8, true, 255, 0);
  SplashRasterizer ra(a.get(), true, nullptr), rb(b.get(), true, nullptr);
  const uint8_t c[4] = {60, 0, 0, 0};
  SplashSolidColor solid(c);
  ra.paintShape(many, false, &solid, 1);
  rb.paintPolygon(many, false, &solid, 1);
  EXPECT_EQ(0, std::memcmp(a->bufferStart(), b->bufferStart(), static_cast<size_t>(a->paddedRowBytes()) * 12));
  EXPECT_EQ(0, std::memcmp(a->alpha, b->alpha, 40 * 12));
  EXPECT_LT(grey(*b, 10, 2), 255);
}
