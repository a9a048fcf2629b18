// Strokes: flattening, dashing, hairlines, caps, joins and stroke adjustment.
#include <gtest/gtest.h>

#include <cmath>

#include <random>

#include "RasterTestUtil.h"
#include "RefRaster.h"
#include "support/TestSupport.h"

using namespace raster_test;

namespace {

struct Canvas {
  std::unique_ptr<SplashPixmap> pm;
  std::unique_ptr<SplashRasterizer> r;
  Canvas(int w, int h, bool aa = false)
      : pm(pixmap(w, h, SplashPixelFormat::Gray8, false, 255)), r(new SplashRasterizer(pm.get(), aa, nullptr)) {
    setColor(*r, 0);
  }
  int black() const {
    int n = 0;
    for (int y = 0; y < pm->height; ++y)
      for (int x = 0; x < pm->width; ++x) n += grey(*pm, x, y) == 0;
    return n;
  }
};

// Subpaths of a path as (first, last) index pairs.
std::vector<std::pair<int, int>> subpaths(const SplashVectorPath& p) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < p.length; ++i) {
    if (p.flags[i] & kPathFirst) out.push_back({i, i});
    if (p.flags[i] & kPathLast) out.back().second = i;
  }
  return out;
}

}  // namespace

TEST(SplashStrokeTest, EmptyPathAndHairlines) {
  Canvas c(16, 10);
  SplashVectorPath empty;
  c.r->lastClipVerdict = SplashClipVerdict::AllInside;
  EXPECT_EQ(c.r->stroke(empty), SplashStatus::EmptyPath);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::AllOutside);
  auto line = polyline({{2.7, 5.2}, {9.1, 5.9}});
  c.r->stroke(*line);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(grey(*c.pm, x, 5) == 0, x >= 2 && x <= 9) << x;
  EXPECT_EQ(c.black(), 8);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::AllInside);
  // A steep hairline paints one pixel per row; a shallow one joins its spans without gaps.
  Canvas steep(10, 10);
  auto s = polyline({{1.5, 0.5}, {3.5, 8.5}});
  steep.r->stroke(*s);
  for (int y = 0; y <= 8; ++y) {
    int n = 0;
    for (int x = 0; x < 10; ++x) n += grey(*steep.pm, x, y) == 0;
    EXPECT_EQ(n, 1) << y;
  }
  Canvas shallow(20, 6);
  auto sh = polyline({{0.5, 0.5}, {18.5, 4.5}});
  shallow.r->stroke(*sh);
  for (int x = 0; x <= 18; ++x) {
    int n = 0;
    for (int y = 0; y < 6; ++y) n += grey(*shallow.pm, x, y) == 0;
    EXPECT_GE(n, 1) << x;
  }
  // Partly outside: the verdict says so.
  auto across = polyline({{-5.5, 2.5}, {30.5, 2.5}, {30.5, 80.5}});
  shallow.r->stroke(*across);
  EXPECT_EQ(shallow.r->lastClipVerdict, SplashClipVerdict::PartlyClipped);
}

TEST(SplashStrokeTest, WideLinesCapsAndJoins) {
  {  // a butt-capped horizontal line of width 2 from x = 2 to 8 on y = 5: rows 4 and 5 (6 touched)
    Canvas c(12, 10);
    c.r->setStrokeWidth(2);
    auto line = polyline({{2, 5}, {8, 5}});
    c.r->stroke(*line);
    EXPECT_EQ(grey(*c.pm, 5, 4), 0);
    EXPECT_EQ(grey(*c.pm, 5, 3), 255);
    EXPECT_EQ(grey(*c.pm, 1, 5), 255);
    EXPECT_EQ(grey(*c.pm, 9, 5), 255);
  }
  {  // projecting caps reach half the width beyond each end
    Canvas c(12, 10);
    c.r->setStrokeWidth(2);
    c.r->setCapStyle(2);
    auto line = polyline({{2.5, 5}, {8.5, 5}});
    c.r->stroke(*line);
    EXPECT_EQ(grey(*c.pm, 1, 5), 0);
    EXPECT_EQ(grey(*c.pm, 9, 5), 0);
    EXPECT_EQ(grey(*c.pm, 0, 5), 255);
  }
  {  // a zero-length segment with round caps is a disc of diameter w
    Canvas c(20, 20);
    c.r->setStrokeWidth(10);
    c.r->setCapStyle(1);
    auto dot = polyline({{10, 10}, {10, 10}});
    c.r->stroke(*dot);
    EXPECT_EQ(grey(*c.pm, 10, 10), 0);
    EXPECT_EQ(grey(*c.pm, 14, 10), 0);
    EXPECT_EQ(grey(*c.pm, 14, 14), 255);  // the pixel's nearest corner is 5.66 from the centre
    EXPECT_EQ(grey(*c.pm, 16, 10), 255);
    Canvas butt(20, 20);
    butt.r->setStrokeWidth(10);
    butt.r->stroke(*dot);
    EXPECT_LE(butt.black(), 11);  // no area: at most the touched row
  }
}

TEST(SplashStrokeTest, MiterLimitFallsBackToBevel) {
  auto corner = polyline({{2, 20}, {20, 20}, {20, 2}});
  SplashVectorPath miterOutline, bevelOutline;
  for (double limit : {10.0, 1.4}) {
    Canvas c(30, 30);
    c.r->setStrokeWidth(6);
    c.r->setMiterRatio(limit);
    std::unique_ptr<SplashVectorPath> o(c.r->strokeOutline(*corner, false));
    auto subs = subpaths(*o);
    ASSERT_EQ(subs.size(), 3u);  // two segment rectangles and the join
    int joinPoints = subs[1].second - subs[1].first + 1;
    EXPECT_EQ(joinPoints, limit > 1.5 ? 5 : 4) << limit;  // the miter adds its tip
    c.r->stroke(*corner);
    EXPECT_EQ(grey(*c.pm, 22, 22), limit > 1.5 ? 0 : 255) << limit;  // the bevel stops at x + y = 43
  }
  // A path that turns back on itself always gets the bevel.
  Canvas c(30, 30);
  c.r->setStrokeWidth(4);
  auto back = polyline({{2, 10}, {20, 10}, {2, 10}});
  std::unique_ptr<SplashVectorPath> o(c.r->strokeOutline(*back, false));
  auto subs = subpaths(*o);
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[1].second - subs[1].first + 1, 4);
}

TEST(SplashStrokeTest, DashPhasesAndCorners) {
  Canvas c(40, 40);
  double dash[2] = {3, 2};
  auto line = polyline({{0, 0}, {10, 0}});
  c.r->setDashPattern(dash, 2, 4);
  std::unique_ptr<SplashVectorPath> d(c.r->dashPath(*line));
  ASSERT_GE(d->length, 2);
  EXPECT_DOUBLE_EQ(d->points[0].x, 1);  // 1 unit into the gap, then the first dash
  EXPECT_DOUBLE_EQ(d->points[1].x, 4);
  c.r->setDashPattern(dash, 2, -1);  // behaves like phase 4
  std::unique_ptr<SplashVectorPath> e(c.r->dashPath(*line));
  ASSERT_EQ(e->length, d->length);
  for (int i = 0; i < d->length; ++i) EXPECT_DOUBLE_EQ(e->points[i].x, d->points[i].x);
  // A closed square whose dash crosses a corner keeps that dash as one open subpath.
  auto square = rect(0, 0, 10, 10);
  double long_[2] = {12, 3};
  c.r->setDashPattern(long_, 2, 0);
  std::unique_ptr<SplashVectorPath> sq(c.r->dashPath(*square));
  auto subs = subpaths(*sq);
  ASSERT_GE(subs.size(), 2u);
  EXPECT_EQ(subs[0].second - subs[0].first + 1, 3);  // (0,0) (10,0) (10,2)
  EXPECT_DOUBLE_EQ(sq->points[2].y, 2);
  for (int i = 0; i < sq->length; ++i) EXPECT_EQ(sq->flags[i] & kPathClosed, 0);
}

TEST(SplashStrokeTest, UnwalkableDashesStrokeUndashed) {
  auto line = polyline({{0, 5}, {30, 5}});
  struct Case {
    std::vector<double> dash;
    double phase;
  } cases[] = {
      {{0, 0}, 0}, {{0}, 3}, {{NAN, 2}, 0}, {{INFINITY, 1}, 0}, {{-1, 2}, 0}, {{1e-9, 1e-9}, 0}, {{2, 2}, NAN},
  };
  for (const Case& k : cases) {
    vorn_test::ErrorCapture errors;
    Canvas c(40, 10);
    c.r->setDashPattern(k.dash.data(), static_cast<int>(k.dash.size()), k.phase);
    c.r->stroke(*line);
    if (std::isnan(k.phase)) {
      EXPECT_EQ(grey(*c.pm, 1, 5), 0);   // a phase that is not a number counts as 0
      EXPECT_EQ(grey(*c.pm, 3, 5), 255);
    } else {
      EXPECT_EQ(c.black(), 31) << k.dash[0];  // the whole hairline, undashed
    }
    // Only a dash too fine to walk is worth a report; 0 0 is a common way to ask for none.
    EXPECT_EQ(errors.contains("too fine"), k.dash[0] == 1e-9) << errors.joined();
  }
  // Zero entries between real ones are walked: [0 2] draws dots at the dash starts.
  Canvas dots(40, 10);
  double zd[3] = {0, 4, 0};
  dots.r->setDashPattern(zd, 3, 1e9);  // a huge phase wraps into [0, total)
  std::unique_ptr<SplashVectorPath> p(dots.r->dashPath(*line));
  EXPECT_GT(p->length, 0);
}

TEST(SplashStrokeTest, StrokeAdjustAddsClosingEdgesAndHints) {
  Canvas c(20, 20);
  c.r->setStrokeWidth(2);
  auto line = polyline({{2.3, 5.4}, {12.6, 5.4}, {12.6, 15.7}});
  std::unique_ptr<SplashVectorPath> plain(c.r->strokeOutline(*line, false));
  EXPECT_EQ(plain->hintCount, 0);
  c.r->setStrokeAdjustment(true);
  std::unique_ptr<SplashVectorPath> adj(c.r->strokeOutline(*line, false));
  EXPECT_GT(adj->hintCount, 0);
  // Rectangles never end at their start point, so both forms close them with an edge.
  EXPECT_EQ(adj->length, plain->length);
  c.r->stroke(*line);
  // Snapped: the horizontal segment's rectangle covers whole rows (y 4.4..6.4 snaps to 4..5.99).
  EXPECT_EQ(grey(*c.pm, 7, 4), 0);
  EXPECT_EQ(grey(*c.pm, 7, 5), 0);
  EXPECT_EQ(grey(*c.pm, 7, 6), 255);
}

TEST(SplashStrokeTest, LinearizeKeepsCurvesWithinBudget) {
  Canvas c(4, 4);
  SplashVectorPath flat;
  flat.moveTo(0, 0);
  flat.curveTo(1, 0, 2, 0, 3, 0);
  flat.closeSubpath(false);
  std::unique_ptr<SplashVectorPath> l(c.r->linearizePath(flat, kIdentity, 1));
  EXPECT_EQ(l->length, 3);  // one segment for the curve, one closing line
  EXPECT_EQ(l->flags[2] & kPathClosed, kPathClosed);
  SplashVectorPath big;
  big.moveTo(0, 0);
  big.curveTo(1e7, 1e7, -1e7, 1e7, 1, 0);
  std::unique_ptr<SplashVectorPath> b(c.r->linearizePath(big, kIdentity, 1));
  EXPECT_EQ(b->length, 1025);
}

TEST(SplashStrokeTest, ClipToStrokeOutline) {
  Canvas c(20, 20);
  c.r->setStrokeWidth(4);
  double dash[2] = {4, 4};
  c.r->setDashPattern(dash, 2, 0);
  auto line = polyline({{0, 10}, {20, 10}});
  std::unique_ptr<SplashVectorPath> o(c.r->strokeOutline(*line, true));  // flattened and dashed here
  c.r->intersectClipPath(*o, false);
  auto all = rect(0, 0, 20, 20);
  c.r->fill(*all, false);
  EXPECT_EQ(grey(*c.pm, 2, 10), 0);
  EXPECT_EQ(grey(*c.pm, 6, 10), 255);
  EXPECT_EQ(grey(*c.pm, 2, 5), 255);
}

TEST(SplashStrokeTest, HairlinesMatchTheReference) {
  for (int seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    int w = 10 + rng() % 40, h = 10 + rng() % 40;
    auto lib = pixmap(w, h, SplashPixelFormat::Rgb8, true, 0, 0);
    auto want = pixmap(w, h, SplashPixelFormat::Rgb8, true, 0, 0);
    SplashRasterizer r(lib.get(), false, nullptr);
    uint8_t color[4] = {static_cast<uint8_t>(rng()), 7, 9, 0};
    setColor(r, color[0], color[1], color[2]);
    double alpha = rng() % 2 ? 1.0 : 0.5;
    r.setStrokeOpacity(alpha);
    double m[6] = {1, 0, 0, 1, 0, 0};
    if (rng() % 2) m[0] = 1.5, m[1] = 0.4, m[2] = -0.3, m[3] = 1.2, m[4] = 2.5;
    r.setCurrentMatrix(m);
    if (rng() % 2) r.intersectClipRect(2.5, 3, w - 4.25, h - 2.5);
    ref::Clip clip;
    clip.takeRect(*r.clip());
    if (rng() % 3 == 0) {
      auto tri = polygon({{0, 0}, {w * 1.0, h * 0.3}, {w * 0.2, h * 1.0}});
      r.intersectClipPath(*tri, false);
      clip.addPath(*tri, m, false);
    }
    SplashVectorPath path;
    std::uniform_real_distribution<double> ux(-0.3 * w, 1.3 * w), uy(-0.3 * h, 1.3 * h);
    for (int s2 = 0; s2 < 3; ++s2) {
      path.moveTo(ux(rng), uy(rng));
      for (int k = 0; k < 4; ++k) path.lineTo(ux(rng), uy(rng));
    }
    r.stroke(path);
    ref::Pipe pipe = {want.get(), color, alpha, false, nullptr, nullptr, nullptr, 0, 0, 0, r.halftone()};
    ref::Region region = {w, h, -1, -1};
    SplashClipVerdict v = ref::hairline(path, m, clip, pipe, &region);
    ASSERT_EQ(static_cast<int>(v), static_cast<int>(r.lastClipVerdict)) << seed;
    for (int y = 0; y < h; ++y) ASSERT_EQ(std::memcmp(lib->row(y), want->row(y), 3 * w), 0) << seed << " row " << y;
    EXPECT_EQ(r.modXMin, region.xMin) << seed;
    EXPECT_EQ(r.modYMax, region.yMax) << seed;
  }
}
