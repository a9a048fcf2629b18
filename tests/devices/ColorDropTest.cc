// The colour-dropping rule of every road's colour-dropping device, and the raster device that
// applies it: black and grey stay, coloured ink goes, in the state itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/ColorDropRule.h"
#include "devices/SplashDropColorOutputDev.h"
#include "raster/SplashPixmap.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsState.h"
#include "interp/InterpTestUtil.h"
#include "tests/interp/ContentTestUtil.h"

namespace {

// One row of the rule table. The length of colour is also the number of components compared
// afterwards: 3 for RGB, 4 for CMYK, 1 for grey or a separation.
struct DropCase {
  const char* space;  // PDF text of the colour space
  std::vector<double> colour;
  bool dropped;
};

// Fills only the first values.size() components, so the list must not be longer than the array in
// ColorComponents.
ColorComponents components(const std::vector<double>& values) {
  ColorComponents c;
  for (size_t i = 0; i < values.size(); ++i) c.c[i] = realToFixed(values[i]);
  return c;
}

TEST(ColorDrop, TheRuleKeepsBlackAndGreyAndDropsColouredInk) {
  // The near misses matter most. 0.5 0.5 0.6 is only slightly blue and still goes, and 0.1 0 0 0.5
  // goes although black dominates it. The two separations differ in name and tint function, and a
  // red in CalRGB stays, so the rule does not reach that space.
  const DropCase cases[] = {
      {"/DeviceRGB", {0.2, 0.2, 0.2}, false},
      {"/DeviceRGB", {1, 0, 0}, true},
      {"/DeviceRGB", {0.5, 0.5, 0.6}, true},
      {"/DeviceCMYK", {0, 0, 0, 1}, false},
      {"/DeviceCMYK", {0.1, 0, 0, 0.5}, true},
      {"/DeviceCMYK", {0.2, 0, 0, 0}, true},
      {"[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>]", {1}, true},
      {"[/Separation /Black /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>]", {1}, false},
      {"/DeviceGray", {0.5}, false},
      {"[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", {1, 0, 0}, false},
  };
  for (const DropCase& c : cases) {
    for (bool fill : {true, false}) {
      SCOPED_TRACE(std::string(c.space) + (fill ? " fill" : " stroke"));
      vorn_test::ParsedValue space(c.space);
      GfxColorSpace* cs = GfxColorSpace::parse(space.v);
      ASSERT_NE(cs, nullptr);
      GraphicsState state(72, 72, GfxBox{0, 0, 100, 100}, 0, true);
      const ColorComponents before = components(c.colour);
      if (fill) {
        // The state takes cs here and the test does not delete it, yet cs->kind() is read after
        // the rule has run. The replacement must therefore leave the colour space in place and
        // change the components only.
        state.replaceFillColorSpace(cs);
        state.fillColor = before;
      } else {
        state.replaceStrokeColorSpace(cs);
        state.strokeColor = before;
      }
      dropColorIfColoured(&state, fill);
      const ColorComponents& after = fill ? state.fillColor : state.strokeColor;
      const ColorComponents& other = fill ? state.strokeColor : state.fillColor;
      const int n = static_cast<int>(c.colour.size());
      if (!c.dropped) {
        // An exact comparison is right because a kept colour must not pass through any conversion
        // and back.
        for (int i = 0; i < n; ++i) EXPECT_EQ(after.c[i], before.c[i]) << i;
      } else if (cs->kind() == csDeviceRGB) {
        // White depends on the space: RGB adds light, so each component goes to one, while in CMYK
        // and separations the same look is zero in each component.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(after.c[i], kFixedOne) << "white";
      } else {
        for (int i = 0; i < n; ++i) EXPECT_EQ(after.c[i], 0) << "no ink";
      }
      EXPECT_EQ(other.c[0], 0) << "the other colour is left alone";
    }
  }
}

// Through the raster variant: a cyan fill is painted as no ink and a red one as white, while
// a black stroke and a grey fill stay.
TEST(ColorDrop, TheRasterVariantPaintsTheReplacedColours) {
  const uint8_t white[4] = {255, 255, 255, 0};
  SplashDropColorOutputDev dev(SplashPixelFormat::Rgb8, 1, false, white, true, false);
  dev.startDocument(nullptr);
  // The four quarters of the page are cyan, red, grey and bare paper with the stroke across it.
  // Cyan is set as the fill colour again just before the black stroke, so a device that judged the
  // stroke by the fill colour would lose the line.
  interp_test::runContent(&dev,
                          "1 0 0 0 k 0 0 50 50 re f  1 0 0 rg 50 0 50 50 re f  0.5 g 0 50 50 50 re f "
                          "1 0 0 0 k 0 0 0 1 K 4 w 60 60 m 90 90 l S");
  auto pixel = [&](int x, int yUp) {
    SplashColorBytes c = {0, 0, 0, 0};
    // Pixmap rows run downwards on the 100-pixel page, so yUp 25 reads row 74.
    dev.pagePixmap()->readPixel(x, 99 - yUp, c);
    return std::vector<int>{c[0], c[1], c[2]};
  };
  EXPECT_EQ(pixel(25, 25), (std::vector<int>{255, 255, 255})) << "cyan: no ink";
  EXPECT_EQ(pixel(75, 25), (std::vector<int>{255, 255, 255})) << "red: white";
  EXPECT_EQ(pixel(25, 75), (std::vector<int>{128, 128, 128})) << "grey stays";
  // A bound of 192 out of 765 asks for dark, not for exact black.
  const std::vector<int> stroke = pixel(75, 75);
  EXPECT_LT(stroke[0] + stroke[1] + stroke[2], 3 * 64) << "black stroke stays";
}

}  // namespace
