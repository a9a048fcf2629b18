// Shadings the raster device fills itself: each pixel's colour follows the shading at the
// pixel's centre (within a level), pixels outside an unextended shading are left alone,
// and mesh shadings interpolate across their triangles and patches. A 100 x 100 point page
// at 72 dpi, y axis down in the raster.
#include <cmath>
#include <string>
#include <vector>

#include "devices/SplashOutputDev.h"
#include "raster/SplashPixmap.h"
#include "support/TestSupport.h"
#include "tests/interp/ContentTestUtil.h"

namespace {

const uint8_t kWhite[4] = {255, 255, 255, 0};

struct Page {
  SplashOutputDev dev{SplashPixelFormat::Rgb8, 1, false, kWhite, true, true};
  explicit Page(const std::string& content, const std::string& resources) {
    interp_test::runContent(&dev, content, resources);
  }
  // Pixel of user point (x, y), y up.
  std::vector<int> at(int x, int yUp) const {
    SplashColorBytes c = {0, 0, 0, 0};
    dev.pagePixmap()->readPixel(x, 99 - yUp, c);
    return {c[0], c[1], c[2]};
  }
};

void expectNear(const std::vector<int>& got, const std::vector<int>& want, int tolerance, const char* where) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << where << " channel " << k;
}

// An exponential function from black to (1, 0.5, 0) of the parameter.
const char* kRamp = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0.5 0] /N 1 >>";

}  // namespace

TEST(ShadingRender, AxialFollowsTheAxisAndStopsAtUnextendedEnds) {
  const std::string res = std::string("<< /Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB ") +
                          "/Coords [20 0 80 0] /Function " + kRamp + " /Extend [false true] >> >> >>";
  Page page("/S sh", res);
  for (int x = 21; x < 80; x += 7) {
    const double t = (x + 0.5 - 20) / 60;
    expectNear(page.at(x, 50), {static_cast<int>(255 * t + 0.5), static_cast<int>(127.5 * t + 0.5), 0}, 1, "axis");
  }
  expectNear(page.at(10, 50), {255, 255, 255}, 0, "before the unextended start");
  expectNear(page.at(95, 50), {255, 128, 0}, 1, "past the extended end");
}

TEST(ShadingRender, RadialTakesTheLargestCircleThroughEachPixel) {
  // Concentric: radius 10 black to radius 40 orange, both ends extended.
  const std::string res = std::string("<< /Shading << /S << /ShadingType 3 /ColorSpace /DeviceRGB ") +
                          "/Coords [50 50 10 50 50 40] /Function " + kRamp + " /Extend [true true] >> >> >>";
  Page page("/S sh", res);
  for (int d = 12; d < 40; d += 5) {
    const double r = std::hypot(d + 0.5, 0.5), s = (r - 10) / 30;
    expectNear(page.at(50 + d, 50), {static_cast<int>(255 * s + 0.5), static_cast<int>(127.5 * s + 0.5), 0}, 2,
               "ring");
  }
  expectNear(page.at(50, 50), {0, 0, 0}, 0, "inside the start circle");
  expectNear(page.at(2, 2), {255, 128, 0}, 1, "outside the end circle");

  // Not extended: only the ring is painted.
  const std::string ring = std::string("<< /Shading << /S << /ShadingType 3 /ColorSpace /DeviceRGB ") +
                           "/Coords [50 50 10 50 50 40] /Function " + kRamp + " >> >> >>";
  Page bare("/S sh", ring);
  expectNear(bare.at(50, 50), {255, 255, 255}, 0, "centre");
  expectNear(bare.at(2, 2), {255, 255, 255}, 0, "corner");
  EXPECT_NE(bare.at(75, 50), (std::vector<int>{255, 255, 255}));
}

TEST(ShadingRender, FunctionShadingFillsItsDomainOnly) {
  // Type 1 over [0 1] x [0 1] mapped onto 20..70 by the matrix; colour (x, y, 0).
  const std::string res =
      "<< /Shading << /S << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [50 0 0 50 20 20] "
      "/Function << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >> stream {0} endstream >> >> >>";
  Page page("/S sh", res);
  const double u = (40.5 - 20) / 50;
  expectNear(page.at(40, 60), {static_cast<int>(255 * u + 0.5), static_cast<int>(255 * (60.5 - 20) / 50 + 0.5), 0},
             2, "inside");
  expectNear(page.at(10, 10), {255, 255, 255}, 0, "outside the domain");
  expectNear(page.at(80, 80), {255, 255, 255}, 0, "outside the domain");
}

TEST(ShadingRender, GouraudTriangleInterpolatesItsCorners) {
  // One free-form triangle: (10,10) red, (90,10) green, (10,90) blue; 8-bit coordinates
  // over 0..100 and colours.
  std::string data;
  auto vertex = [&](int x, int y, int r, int g, int b) {
    data += static_cast<char>(0);
    data += static_cast<char>(x * 255 / 100);
    data += static_cast<char>(y * 255 / 100);
    data += static_cast<char>(r);
    data += static_cast<char>(g);
    data += static_cast<char>(b);
  };
  vertex(10, 10, 255, 0, 0);
  vertex(90, 10, 0, 255, 0);
  vertex(10, 90, 0, 0, 255);
  std::string hex;
  for (unsigned char c : data) {
    static const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  const std::string res =
      "<< /Shading << /S << /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
      "/BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1] >> hexstream <" +
      hex + "> >> >>";
  Page page("/S sh", res);
  auto expected = [](double x, double y) {
    const double g = (x - 10) / 80, b = (y - 10) / 80, r = 1 - g - b;
    return std::vector<int>{static_cast<int>(255 * r + 0.5), static_cast<int>(255 * g + 0.5),
                            static_cast<int>(255 * b + 0.5)};
  };
  // Coordinates are stored in 255ths of 100 points: allow a few levels.
  expectNear(page.at(30, 30), expected(30.5, 30.5), 6, "inside");
  expectNear(page.at(50, 20), expected(50.5, 20.5), 6, "inside");
  expectNear(page.at(80, 80), {255, 255, 255}, 0, "outside the triangle");
}

TEST(ShadingRender, PatchesAreSmoothWithoutSeams) {
  // One Coons patch over the square 10..90 with corner colours; no pixel inside may be
  // far from its neighbours (no seams between pieces), and the corners keep their colours.
  std::string data;
  auto byte = [&](int v) { data += static_cast<char>(v); };
  byte(0);  // flag
  // 12 points of the boundary, counter-clockwise from (10,10): straight sides.
  const int pts[12][2] = {{10, 10}, {10, 37}, {10, 63}, {10, 90}, {37, 90}, {63, 90},
                          {90, 90}, {90, 63}, {90, 37}, {90, 10}, {63, 10}, {37, 10}};
  for (const auto& p : pts) {
    byte(p[0] * 255 / 100);
    byte(p[1] * 255 / 100);
  }
  const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  for (const auto& c : colours) {
    byte(c[0]);
    byte(c[1]);
    byte(c[2]);
  }
  std::string hex;
  for (unsigned char c : data) {
    static const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  const std::string res =
      "<< /Shading << /S << /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
      "/BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1] >> hexstream <" +
      hex + "> >> >>";
  Page page("/S sh", res);
  expectNear(page.at(11, 11), {255, 0, 0}, 12, "first corner");
  expectNear(page.at(88, 88), {0, 0, 255}, 12, "third corner");
  for (int y = 15; y < 85; ++y) {
    for (int x = 15; x < 85; ++x) {
      const std::vector<int> a = page.at(x, y), b = page.at(x + 1, y), c = page.at(x, y + 1);
      for (int k = 0; k < 3; ++k) {
        ASSERT_LE(std::abs(a[k] - b[k]), 6) << x << "," << y;
        ASSERT_LE(std::abs(a[k] - c[k]), 6) << x << "," << y;
      }
    }
  }
}
