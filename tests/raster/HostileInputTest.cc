// Numbers no sane file holds: coordinates far outside any page, non-finite values, images
// scaled or skewed to absurd sizes. Each is drawn (or refused) quickly, inside the pixmap.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "RasterTestUtil.h"
#include "support/TestSupport.h"

using namespace raster_test;

namespace {

struct Quad {
  uint8_t px[4][3];
  int calls = 0;
  static SplashRowResult rows(void* d, uint8_t* colors, uint8_t*) {
    Quad* q = static_cast<Quad*>(d);
    std::memcpy(colors, q->px[2 * q->calls], 6);
    ++q->calls;
    return SplashRowResult::Row;
  }
};

}  // namespace

TEST(SplashHostileInputTest, HugeAndNonFiniteCoordinates) {
  auto pm = pixmap(40, 30, SplashPixelFormat::Rgb8, true, 255, 0);
  SplashRasterizer r(pm.get(), true, nullptr);
  setColor(r, 0);
  auto t0 = std::chrono::steady_clock::now();
  auto wild = polygon({{-1e300, 5}, {1e300, 5}, {NAN, 25}, {20, INFINITY}, {3e9, -3e9}});
  r.fill(*wild, false);
  SplashVectorPath curve;
  curve.moveTo(-1e12, -1e12);
  curve.curveTo(1e12, -1e12, 1e12, 1e12, -1e12, 1e12);
  curve.closeSubpath(false);
  r.fill(curve, true);
  r.setStrokeWidth(1e15);
  r.setCapStyle(1);
  r.setJoinStyle(1);
  r.stroke(curve);
  const double m[6] = {NAN, 0, 0, 1, 0, 0};
  r.setCurrentMatrix(m);
  r.fill(curve, false);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 5.0);  // generous: the point is that none of these runs away
  EXPECT_GE(r.modXMin, 0);
  EXPECT_LE(r.modXMax, 39);
  EXPECT_LE(r.modYMax, 29);
}

TEST(SplashHostileInputTest, ImageScaledFarBeyondThePageIsResampledInsideTheClip) {
  auto pm = pixmap(16, 12, SplashPixelFormat::Rgb8, false, 0);
  SplashRasterizer r(pm.get(), false, nullptr);
  Quad q = {{{10, 10, 10}, {20, 20, 20}, {30, 30, 30}, {40, 40, 40}}};
  // A 2 x 2 image a billion pixels wide, centred on the page's top-left corner: the page sees
  // the lower-right sample only.
  const double m[6] = {1e9, 0, 0, 1e9, -5e8, -5e8};
  ASSERT_EQ(r.drawImage(Quad::rows, &q, SplashPixelFormat::Rgb8, false, 2, 2, m), SplashStatus::Ok);
  EXPECT_EQ(q.calls, 2);
  EXPECT_EQ(pm->data[0], 40);
  EXPECT_EQ(pm->row(11)[3 * 15], 40);
  EXPECT_EQ(r.lastClipVerdict, SplashClipVerdict::PartlyClipped);
  // The same image rotated a little (and moved so that the page lies clearly inside the
  // lower-right sample) takes the general road with the same result.
  Quad q2 = q;
  q2.calls = 0;
  const double rot[6] = {1e9, 1e3, -1e3, 1e9, -5e8 - 1e4, -5e8 - 1e4};
  ASSERT_EQ(r.drawImage(Quad::rows, &q2, SplashPixelFormat::Rgb8, false, 2, 2, rot), SplashStatus::Ok);
  EXPECT_EQ(pm->data[0], 40);
}

TEST(SplashHostileInputTest, ThinSkewedImagesStayInsideThePixmap) {
  // Parallelograms thinner than a pixel, at every edge of the page (the sanitizer build checks
  // that no row reaches past the pixmap).
  for (int aa = 0; aa < 2; ++aa) {
    auto pm = pixmap(20, 20, SplashPixelFormat::Cmyk8, true, 0, 0);
    SplashRasterizer r(pm.get(), aa, nullptr);
    for (double e : {-0.4, 0.0, 19.7, 20.0}) {
      for (double skew : {0.001, 35.0, -35.0}) {
        Quad q = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {9, 9, 9}}};
        const double m[6] = {0.3, skew, 40, 0.02, e, e};
        r.drawImage(
            [](void*, uint8_t* c, uint8_t* a) {
              std::memset(c, 100, 8);
              if (a) std::memset(a, 200, 2);
              return SplashRowResult::Row;
            },
            &q, SplashPixelFormat::Cmyk8, true, 2, 2, m);
        uint8_t one = 1;
        r.fillImageMask(
            [](void* d, uint8_t* row) {
              row[0] = row[1] = *static_cast<uint8_t*>(d);
              return SplashRowResult::Row;
            },
            &one, 2, 2, m, aa);
      }
    }
    EXPECT_GE(r.modXMin, 0);
    EXPECT_LE(r.modXMax, 19);
    EXPECT_LE(r.modYMax, 19);
  }
}

TEST(SplashHostileInputTest, ExtremeSkewIsRefusedWithAReport) {
  auto pm = pixmap(64, 64, SplashPixelFormat::Gray8, false, 0);
  SplashRasterizer r(pm.get(), false, nullptr);
  vorn_test::ErrorCapture errors;
  // Nearly singular after scaling (determinant 2e-6): the page maps to a huge stretch of
  // samples in both directions.
  const double m[6] = {1e8, 1e8, 1e8, 1.000002e8, -5e7, -5e7};
  Quad q = {};
  EXPECT_EQ(r.drawImage(Quad::rows, &q, SplashPixelFormat::Gray8, false, 2, 2, m), SplashStatus::Ok);
  EXPECT_EQ(q.calls, 0);
  EXPECT_EQ(pm->data[0], 0);
  EXPECT_TRUE(errors.contains("resampling limit")) << errors.joined();
}

TEST(SplashHostileInputTest, GlyphImagesFarAwayOrHuge) {
  auto pm = pixmap(10, 10, SplashPixelFormat::Gray8, false, 255);
  SplashRasterizer r(pm.get(), true, nullptr);
  setColor(r, 0);
  std::vector<uint8_t> big(300 * 300, 255);
  SplashGlyphImage g = {INT32_MAX, INT32_MIN, 300, 300, true, big.data(), false};
  r.paintGlyphImage(INT32_MIN, INT32_MAX, g);
  EXPECT_EQ(r.lastClipVerdict, SplashClipVerdict::AllOutside);
  SplashGlyphImage h = {150, 150, 300, 300, true, big.data(), false};
  r.paintGlyphAt(1e300, -1e300, h);
  r.paintGlyphImage(5, 5, h);
  EXPECT_EQ(r.lastClipVerdict, SplashClipVerdict::PartlyClipped);
  EXPECT_EQ(pm->data[0], 0);
  EXPECT_EQ(r.modXMax, 9);
}
