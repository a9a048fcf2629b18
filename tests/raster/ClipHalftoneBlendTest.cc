// Clip regions, raster states, halftone screens and blend modes.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "RasterTestUtil.h"

using namespace raster_test;

TEST(SplashClipRegionTest, RectangleBoundsOnlyShrink) {
  SplashClipRegion clip(10, 10, 0.5, 0, false);
  EXPECT_EQ(clip.xMin, 0.5);
  EXPECT_EQ(clip.xMinI, 0);
  EXPECT_EQ(clip.xMaxI, 9);
  EXPECT_EQ(clip.yMaxI, 9);
  clip.intersectRect(20, -5, 2.2, 3);
  EXPECT_EQ(clip.xMin, 2.2);
  EXPECT_EQ(clip.xMax, 10);
  EXPECT_EQ(clip.yMin, 0);
  EXPECT_EQ(clip.yMax, 3);
  EXPECT_EQ(clip.xMinI, 2);
  EXPECT_EQ(clip.xMaxI, 9);
  EXPECT_EQ(clip.yMaxI, 2);
  clip.intersectRect(NAN, 1e300, -1e300, NAN);  // not-a-number leaves the clip as it was
  EXPECT_EQ(clip.xMin, 2.2);
  EXPECT_EQ(clip.yMax, 3);
  // A span that ends exactly at the right edge is inside.
  SplashClipRegion page(0, 0, 10, 10, false);
  EXPECT_EQ(page.classifySpan(0, 9, 0), SplashClipVerdict::AllInside);
  EXPECT_EQ(page.classifySpan(0, 10, 0), SplashClipVerdict::PartlyClipped);
  EXPECT_EQ(page.classifySpan(10, 12, 0), SplashClipVerdict::AllOutside);
  EXPECT_EQ(page.classifyRect(-3, -3, -1, 5), SplashClipVerdict::AllOutside);
  EXPECT_EQ(page.classifyRect(2, 2, 5, 5), SplashClipVerdict::AllInside);
}

TEST(SplashClipRegionTest, PathsRectanglesAndEmptyPaths) {
  SplashClipRegion clip(0, 0, 20, 20, false);
  auto r = rect(2, 3, 12, 15);
  clip.intersectPath(*r, kIdentity, 1, false);
  EXPECT_EQ(clip.pathCount(), 0);  // an axis-aligned rectangle narrows the rectangle
  EXPECT_EQ(clip.xMin, 2);
  EXPECT_EQ(clip.yMax, 15);
  auto tri = polygon({{2, 3}, {12, 3}, {2, 15}});
  clip.intersectPath(*tri, kIdentity, 1, false);
  EXPECT_EQ(clip.pathCount(), 1);
  EXPECT_EQ(clip.classifyRect(3, 4, 4, 5), SplashClipVerdict::PartlyClipped);  // never inside with a path
  EXPECT_TRUE(clip.containsPoint(3, 4));
  EXPECT_FALSE(clip.containsPoint(11, 14));
  EXPECT_EQ(clip.classifySpan(3, 4, 4), SplashClipVerdict::AllInside);

  SplashClipRegion copy(clip);
  SplashVectorPath empty;
  empty.moveTo(5, 5);
  copy.intersectPath(empty, kIdentity, 1, false);
  EXPECT_FALSE(copy.containsPoint(3, 4));
  EXPECT_EQ(copy.classifyRect(30, 30, 31, 31), SplashClipVerdict::AllOutside);
  EXPECT_TRUE(clip.containsPoint(3, 4));  // the original keeps its shape
}

TEST(SplashClipRegionTest, AntialiasedClipClearsQuarterPixels) {
  SplashClipRegion clip(0, 0, 8, 2, true);
  clip.intersectRect(1.5, 0, 6.25, 2);
  SplashPixmap buf(32, 4, 1, SplashPixelFormat::Mono1, false, true);
  std::memset(buf.data, 0xFF, 16);
  int x0 = 0, x1 = 7;
  clip.clipAntialiasRow(&buf, &x0, &x1, 0);
  EXPECT_EQ(x0, 1);
  EXPECT_EQ(x1, 6);
  // Quarter columns 6 (floor(4 x 1.5)) to 25 (floor(4 x 6.25)) are kept.
  EXPECT_EQ(buf.data[0], 0x03);
  EXPECT_EQ(buf.data[1], 0xFF);
  EXPECT_EQ(buf.data[3], 0xC0);
}

// The runs of a row that painting takes from the clip are exactly the pixels containsPoint
// holds: seeded self-crossing polygons (both fill rules, one to three paths, with and without
// anti-aliasing), every row, over spans that start and end inside and outside the clip.
TEST(SplashClipRegionTest, InsideRunsAreTheContainedPixels) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> coord(-6, 46);
  std::vector<int> runs;
  for (int trial = 0; trial < 60; ++trial) {
    const bool aa = trial % 2 == 0;
    SplashClipRegion clip(0.5, 1.25, 39.75, 38, aa);
    const int paths = 1 + trial % 3;
    for (int k = 0; k < paths; ++k) {
      SplashVectorPath path;
      path.moveTo(coord(rng), coord(rng));
      for (int v = 0; v < 7; ++v) path.lineTo(coord(rng), coord(rng));
      path.closeSubpath(true);
      clip.intersectPath(path, kIdentity, 1, (trial / 2) % 2 == 0);
    }
    for (int y = -1; y <= 41; ++y) {
      for (auto [x0, x1] : {std::pair<int, int>{-3, 44}, {5, 17}, {20, 20}, {30, 12}}) {
        clip.insideRuns(x0, x1, y, &runs);
        std::vector<bool> got(50, false);
        for (size_t r = 0; r + 1 < runs.size(); r += 2) {
          ASSERT_LE(runs[r], runs[r + 1]);
          if (r > 0) {
            ASSERT_GT(runs[r], runs[r - 1] + 1) << "runs are maximal";
          }
          for (int x = runs[r]; x <= runs[r + 1]; ++x) got[x + 5] = true;
        }
        for (int x = -5; x < 45; ++x) {
          const bool want = x >= x0 && x <= x1 && clip.containsPoint(x, y);
          ASSERT_EQ(got[x + 5], want) << "trial " << trial << " row " << y << " column " << x;
        }
      }
    }
  }
}

// The runs of a row and the pixel bounds agree with containsPoint pixel by pixel, for clips
// of several random star polygons (self-crossing, so winding and even-odd differ), with and
// without antialias, including rows and columns past the rectangle.
TEST(SplashClipRegionTest, RowRunsAndBoundsMatchPointTests) {
  std::mt19937 rng(27);
  std::uniform_real_distribution<double> coord(-6, 46);
  for (int trial = 0; trial < 48; ++trial) {
    const bool antialias = trial & 1, evenOdd = (trial >> 1) & 1;
    SplashClipRegion clip(0.5, 1.25, 37.5, 38, antialias);
    const int paths = 1 + trial % 3;
    for (int k = 0; k < paths; ++k) {
      SplashVectorPath star;
      star.moveTo(coord(rng), coord(rng));
      for (int v = 0; v < 6; ++v) star.lineTo(coord(rng), coord(rng));
      star.closeSubpath(false);
      clip.intersectPath(star, kIdentity, 0.1, evenOdd);
    }
    int bx0, by0, bx1, by1;
    clip.pixelBounds(&bx0, &by0, &bx1, &by1);
    std::vector<int> runs;
    for (int y = -2; y < 42; ++y) {
      clip.insideRuns(-3, 44, y, &runs);
      std::vector<bool> fromRuns(48, false);
      int last = -4;
      for (size_t i = 0; i < runs.size(); i += 2) {
        ASSERT_LE(runs[i], runs[i + 1]);
        ASSERT_GT(runs[i], last);  // in order, apart
        last = runs[i + 1];
        for (int x = runs[i]; x <= runs[i + 1]; ++x) fromRuns[x + 3] = true;
      }
      for (int x = -3; x <= 44; ++x) {
        const bool in = clip.containsPoint(x, y);
        ASSERT_EQ(fromRuns[x + 3], in) << "trial " << trial << " pixel " << x << "," << y;
        if (in) {
          ASSERT_TRUE(x >= bx0 && x <= bx1 && y >= by0 && y <= by1) << "trial " << trial;
        }
      }
    }
  }
}

TEST(SplashRasterStateTest, CopiesShareTheSoftMask) {
  SplashRasterizer r(pixmap(4, 4, SplashPixelFormat::Gray8).release(), false, nullptr);
  std::unique_ptr<SplashPixmap> target(r.pixmap());
  r.attachSoftMask(new SplashPixmap(4, 4, 1, SplashPixelFormat::Gray8, false, true));
  SplashPixmap* mask = r.state()->softMask;
  double dash[2] = {3, 1};
  r.setDashPattern(dash, 2, 0.5);
  SplashRasterState* saved = r.pushState();
  EXPECT_EQ(saved->softMask, mask);
  EXPECT_FALSE(saved->ownsSoftMask);
  EXPECT_NE(saved->dashArray, r.state()->next->dashArray);
  EXPECT_EQ(saved->dashArray[1], 1);
  EXPECT_EQ(r.popState(), SplashStatus::Ok);  // the copy does not free the mask
  EXPECT_EQ(r.state()->softMask, mask);
  EXPECT_EQ(mask->width, 4);
  r.setDashPattern(dash, 0, 0);
  EXPECT_EQ(r.state()->dashArray, nullptr);
}

TEST(SplashHalftoneTest, DispersedScreens) {
  SplashHalftone two(nullptr);
  const uint8_t want2[] = {85, 170, 255, 1};
  EXPECT_EQ(two.size, 2);
  EXPECT_EQ(std::memcmp(two.matrix, want2, 4), 0);
  SplashHalftoneParams p = SplashHalftone::kDefaultParams;
  p.size = 4;
  SplashHalftone four(&p);
  const uint8_t want4[] = {17, 255, 34, 204, 153, 85, 170, 102, 51, 221, 1, 238, 187, 119, 136, 68};
  EXPECT_EQ(std::memcmp(four.matrix, want4, 16), 0);
  p.size = 10;
  EXPECT_EQ(SplashHalftone(&p).size, 16);
  p.size = 1 << 30;  // a configuration cannot ask for an absurd screen
  EXPECT_EQ(SplashHalftone(&p).size, limits::kMaxHalftoneSize);
  EXPECT_TRUE(four.passes(1, 0, 255));
  EXPECT_FALSE(four.passes(1, 0, 254));
  EXPECT_TRUE(four.passes(6, 4, 34));  // wraps to column 2 of row 0
  EXPECT_FALSE(four.passes(6, 4, 33));
}

TEST(SplashHalftoneTest, ThresholdsAndGamma) {
  SplashHalftoneParams p = {0, 2, 2, 1.0, 0.5, 0.8};
  SplashHalftone h(&p);
  // 85 170 255 1 with black 128 and white 204.
  const uint8_t want[] = {128, 170, 204, 128};
  EXPECT_EQ(std::memcmp(h.matrix, want, 4), 0);
  SplashHalftoneParams g = {0, 2, 2, 2.0, 0.0, 1.0};
  SplashHalftone hg(&g);
  // (85/255)^2 x 255 = 28.33; (1/255)^2 x 255 rounds to 0 and becomes the black threshold 1.
  EXPECT_EQ(hg.matrix[0], 28);
  EXPECT_EQ(hg.matrix[3], 1);
}

TEST(SplashHalftoneTest, ClusteredAndStochasticScreensUseEveryThreshold) {
  SplashHalftoneParams c = {1, 4, 2, 1.0, 0.0, 1.0};
  SplashHalftone clustered(&c);
  EXPECT_EQ(clustered.size, 4);
  int seen[256] = {0};
  for (int k = 0; k < 16; ++k) ++seen[clustered.matrix[k]];
  for (int v = 0; v < 256; ++v) EXPECT_LE(seen[v], 1);  // 16 distinct levels
  EXPECT_EQ(seen[0], 0);
  SplashHalftoneParams s = {2, 2, 2, 1.0, 0.0, 1.0};
  SplashHalftone stochastic(&s);
  EXPECT_EQ(stochastic.size, 4);
  for (int k = 0; k < 16; ++k) EXPECT_GT(stochastic.matrix[k], 0);
  // A dot radius of 0 makes every dot a single cell: each cell gets 255 (no division by 0).
  SplashHalftoneParams one = {2, 8, 0, 1.0, 0.0, 1.0};
  SplashHalftone singles(&one);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(singles.matrix[k], 255);
  SplashHalftone copy(singles);
  EXPECT_EQ(copy.size, 8);
  EXPECT_NE(copy.matrix, singles.matrix);
}

namespace {

int blend1(int mode, int s, int d) {
  uint8_t src[4] = {static_cast<uint8_t>(s), 0, 0, 0}, dst[4] = {static_cast<uint8_t>(d), 0, 0, 0}, out[4] = {};
  blendFunctionTable[mode](src, dst, out, SplashPixelFormat::Gray8);
  return out[0];
}

}  // namespace

TEST(SplashBlendTest, SeparableModes) {
  struct Case {
    int mode, s, d, want;
  } cases[] = {
      {1, 255, 128, 128}, {1, 128, 128, 64}, {2, 0, 128, 128}, {3, 0, 128, 1},   {8, 128, 0, 1},
      {6, 255, 0, 255},   {6, 100, 200, 255}, {6, 100, 100, 164}, {7, 0, 255, 0}, {7, 200, 100, 58},
      {9, 255, 64, 127},  {9, 0, 200, 157},  {4, 10, 20, 10},   {5, 10, 20, 20}, {10, 10, 200, 190},
      {11, 128, 128, 128},
  };
  EXPECT_EQ(blendFunctionTable[0], nullptr);
  for (const Case& c : cases) EXPECT_EQ(blend1(c.mode, c.s, c.d), c.want) << c.mode << " " << c.s << " " << c.d;
  for (int m = 12; m < 16; ++m) EXPECT_EQ(blend1(m, 10, 99), 99);  // non-separable on grey: the backdrop
  for (int m = 1; m < 16; ++m) EXPECT_EQ(blendModeOf(blendFunctionTable[m]), m);
}

TEST(SplashBlendTest, HsvConversions) {
  int h, s, v;
  rgbToHsv(255, 0, 0, &h, &s, &v);
  EXPECT_EQ(h * 1000000 + s * 1000 + v, 0 * 1000000 + 255255);
  rgbToHsv(0, 255, 0, &h, &s, &v);
  EXPECT_EQ(h, 120);
  EXPECT_EQ(s, 255);
  rgbToHsv(128, 128, 128, &h, &s, &v);
  EXPECT_EQ(h + s, 0);
  EXPECT_EQ(v, 128);
  int r, g, b;
  hsvToRgb(60, 255, 255, &r, &g, &b);
  EXPECT_EQ(r * 1000000 + g * 1000 + b, 255255000);
  hsvToRgb(180, 255, 255, &r, &g, &b);
  EXPECT_EQ(r * 1000000 + g * 1000 + b, 255255);
  r = g = b = -1;
  hsvToRgb(360, 255, 255, &r, &g, &b);
  EXPECT_EQ(r, -1);
  // Round trip of a few colours stays within rounding.
  for (int c : {0x102030, 0xFF8000, 0x00A0FF, 0x808080}) {
    int rr = c >> 16, gg = (c >> 8) & 255, bb = c & 255;
    rgbToHsv(rr, gg, bb, &h, &s, &v);
    hsvToRgb(h, s, v, &r, &g, &b);
    EXPECT_NEAR(r, rr, 6);
    EXPECT_NEAR(g, gg, 6);
    EXPECT_NEAR(b, bb, 6);
  }
}

TEST(SplashBlendTest, NonSeparableRgbAndCmyk) {
  uint8_t red[4] = {255, 0, 0, 0}, mid[4] = {128, 128, 128, 0}, out[4] = {};
  blendFunctionTable[14](red, mid, out, SplashPixelFormat::Rgb8);  // Color
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  uint8_t src[4] = {10, 20, 30, 40}, black[4] = {0, 0, 0, 255}, cmyk[4] = {1, 1, 1, 1};
  blendFunctionTable[15](src, black, cmyk, SplashPixelFormat::Cmyk8);  // Luminosity over K = 255
  EXPECT_EQ(cmyk[3], 0);
  // The backdrop is black RGB (hue and saturation 0), so the result is grey of the source's
  // value: the source's RGB is (205, 195, 185), value 205.
  EXPECT_EQ(cmyk[0], 50);
  EXPECT_EQ(cmyk[1], 50);
  EXPECT_EQ(cmyk[2], 50);
  uint8_t sepOut[4] = {9, 9, 9, 9};
  blendFunctionTable[1](src, src, sepOut, SplashPixelFormat::Cmyk8);  // inks multiplied as stored
  EXPECT_EQ(sepOut[3], 40 * 40 / 255);
}

TEST(SplashHalftoneTest, StochasticScreensKeepTheirThresholds) {
  // Digests (FNV-1a) of the stochastic screens as they have always been built, from the
  // 64-cell screen of 300 dpi pages to the largest, dots of radius 1 to 9.
  struct Case {
    int size, radius;
    uint32_t digest;
  } cases[] = {{4, 1, 0x3f2ada91u},  {8, 2, 0xb3c6ea65u},   {16, 3, 0x94658e8cu},  {64, 2, 0x4e96a16cu},
               {64, 5, 0x374ceb46u}, {128, 2, 0xe6771f41u}, {128, 9, 0x63b84e4fu}, {32, 17, 0x0863b328u}};
  for (const Case& c : cases) {
    SplashHalftoneParams p = {2, c.size, c.radius, 1.0, 0.0, 1.0};
    SplashHalftone h(&p);
    uint32_t digest = 2166136261u;
    for (int k = 0; k < h.size * h.size; ++k) digest = (digest ^ h.matrix[k]) * 16777619u;
    EXPECT_EQ(digest, c.digest) << c.size << " " << c.radius;
  }
}
