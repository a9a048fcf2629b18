// The raster output device: page rasters and their budget, colours per format, state
// translation, fills, strokes and clips driven through the content interpreter.
#include <cmath>
#include <cstring>
#include <string>

#include "devices/SplashOutputDev.h"
#include "interp/ContentInterpreter.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsPath.h"
#include "interp/GraphicsState.h"
#include "raster/SplashPattern.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterizer.h"
#include "raster/SplashVectorPath.h"
#include "support/TestSupport.h"
#include "tests/interp/ContentTestUtil.h"

namespace {

const uint8_t kWhite[4] = {255, 255, 255, 0};

std::unique_ptr<SplashOutputDev> device(SplashPixelFormat format, bool antialias = true, bool reverse = false,
                                        const uint8_t* paper = kWhite) {
  return std::make_unique<SplashOutputDev>(format, 1, reverse, paper, true, antialias);
}

// A page state of w x h points at the resolution, y axis down.
std::unique_ptr<GraphicsState> pageState(double w, double h, double hDPI = 72, double vDPI = 72) {
  return std::make_unique<GraphicsState>(hDPI, vDPI, GfxBox{0, 0, w, h}, 0, true);
}

// Runs content on a 100 x 100 point page at 72 dpi through the interpreter, which brackets it
// with beginPage and finishPage.
void runPage(SplashOutputDev* dev, const std::string& content) { interp_test::runContent(dev, content); }

// Pixel (x, y) of page user space (y up) on the 100 x 100 page.
std::vector<int> pixelAt(const SplashOutputDev& dev, int x, int yUp) {
  SplashColorBytes c = {0, 0, 0, 0};
  dev.pagePixmap()->readPixel(x, 99 - yUp, c);
  return {c[0], c[1], c[2], c[3]};
}

int fillByte(SplashRasterizer* r, int k = 0) {
  SplashColorBytes c = {0, 0, 0, 0};
  r->fillPattern()->colorAt(0, 0, c);
  return c[k];
}

// A colour space that paints nothing (as a Separation whose colorant is None).
class NothingColorSpace : public GfxDeviceGrayColorSpace {
 public:
  GfxColorSpace* clone() const override { return new NothingColorSpace(); }
  bool paintsNothing() const override { return true; }
};

TEST(SplashOutputDevTest, PageRasterSizeRoundsAndKeepsToTheBudget) {
  struct Case {
    double w, h;
    int width, height;
    bool ok;
  } cases[] = {
      {612.4, 791.5, 612, 792, true},
      {0.3, 10, 1, 10, true},
      {NAN, 5, 1, 5, true},
      {-20, 5, 1, 5, true},
      {1e7, 1e7, 1, 1, false},                   // past the side limit
      {20000, 20000, 1, 1, false},               // sides allowed, area past the budget
      {1e300, 1, 1, 1, false},
  };
  auto dev = device(SplashPixelFormat::Rgb8);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    vorn_test::ErrorCapture errors;
    auto state = pageState(c.w, c.h);
    dev->beginPage(1, state.get());
    EXPECT_EQ(dev->pageRasterOk(), c.ok);
    EXPECT_EQ(dev->pagePixmap()->width, c.width);
    EXPECT_EQ(dev->pagePixmap()->height, c.height);
    EXPECT_EQ(errors.contains("page raster budget"), !c.ok) << errors.joined();
    dev->finishPage();
  }
}

// A page starts as transparent paper (every byte 0, also on a raster kept from the last
// page) and ends composited over its paper colour, opaque without an alpha plane.
TEST(SplashOutputDevTest, PagesOfOneSizeReuseTheRasterClearedToPaper) {
  const uint8_t paper[4] = {10, 20, 30, 0};
  auto dev = device(SplashPixelFormat::Rgb8, true, false, paper);
  runPage(dev.get(), "0 0 1 rg 0 0 100 100 re f");
  SplashPixmap* first = dev->pagePixmap();
  EXPECT_EQ(pixelAt(*dev, 50, 50), (std::vector<int>{0, 0, 255, 0}));
  EXPECT_EQ(first->alpha, nullptr);
  auto state = pageState(100, 100);
  for (int page = 2; page <= 3; ++page) {
    dev->beginPage(page, state.get());
    EXPECT_EQ(dev->pagePixmap(), first);
    EXPECT_EQ(pixelAt(*dev, 50, 50), (std::vector<int>{0, 0, 0, 0}));
    ASSERT_NE(first->alpha, nullptr);
    EXPECT_EQ(first->alpha[50 * 100 + 50], 0);
    dev->finishPage();
    EXPECT_EQ(pixelAt(*dev, 50, 50), (std::vector<int>{10, 20, 30, 0}));
    EXPECT_EQ(first->alpha, nullptr);
  }
}

TEST(SplashOutputDevTest, SolidColoursPerFormat) {
  auto gray = device(SplashPixelFormat::Gray8);
  RgbComponents rgb;
  CmykComponents cmyk;
  auto byteOf = [](SplashPattern* p, int k) {
    SplashColorBytes c = {0, 0, 0, 0};
    p->colorAt(0, 0, c);
    delete p;
    return static_cast<int>(c[k]);
  };
  EXPECT_EQ(byteOf(gray->makeSolidColor(0x8000, rgb, cmyk), 0), 128);
  EXPECT_EQ(byteOf(gray->makeSolidColor(0x10000, rgb, cmyk), 0), 255);
  EXPECT_EQ(byteOf(gray->makeSolidColor(-5, rgb, cmyk), 0), 0);
  EXPECT_EQ(byteOf(gray->makeSolidColor(0x7fffffff, rgb, cmyk), 0), 255);
  auto reversed = device(SplashPixelFormat::Gray8, true, true);
  EXPECT_EQ(byteOf(reversed->makeSolidColor(0, rgb, cmyk), 0), 255);

  // The overlay fill colour: 255, 0, 0 is grey 19595 (0x10000 x 0.299, rounded), byte 76.
  gray->setFillRgb(255, 0, 0);
  EXPECT_EQ(fillByte(gray->rasterizer()), 76);
  auto bgr = device(SplashPixelFormat::Bgr8);
  bgr->setFillRgb(255, 128, 0);
  EXPECT_EQ(fillByte(bgr->rasterizer(), 0), 255);  // colours stay in R, G, B order
  EXPECT_EQ(fillByte(bgr->rasterizer(), 1), 128);
  auto cmykDev = device(SplashPixelFormat::Cmyk8);
  cmykDev->setFillRgb(255, 0, 0);
  EXPECT_EQ(fillByte(cmykDev->rasterizer(), 0), 0);
  EXPECT_EQ(fillByte(cmykDev->rasterizer(), 1), 255);
  EXPECT_EQ(fillByte(cmykDev->rasterizer(), 3), 0);
}

TEST(SplashOutputDevTest, PaintedPixelsInEveryFormat) {
  struct Case {
    SplashPixelFormat format;
    const char* color;
    std::vector<int> inside, outside;
  } cases[] = {
      {SplashPixelFormat::Gray8, "0.25 g", {64, 0, 0, 0}, {255, 0, 0, 0}},
      {SplashPixelFormat::Rgb8, "0.25 0.5 0.75 rg", {64, 128, 191, 0}, {255, 255, 255, 0}},
      {SplashPixelFormat::Bgr8, "0.25 0.5 0.75 rg", {64, 128, 191, 0}, {255, 255, 255, 0}},
      {SplashPixelFormat::Cmyk8, "0.25 0.5 0.75 1 k", {64, 128, 191, 255}, {0, 0, 0, 0}},
      {SplashPixelFormat::Mono1, "0 g", {0, 0, 0, 0}, {255, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    const uint8_t cmykPaper[4] = {0, 0, 0, 0};
    auto dev = device(c.format, true, false, c.format == SplashPixelFormat::Cmyk8 ? cmykPaper : kWhite);
    runPage(dev.get(), std::string(c.color) + " 20 20 60 60 re f");
    EXPECT_EQ(pixelAt(*dev, 50, 50), c.inside);
    EXPECT_EQ(pixelAt(*dev, 5, 5), c.outside);
    if (c.format == SplashPixelFormat::Bgr8) {
      EXPECT_EQ(dev->pagePixmap()->row(49)[150], 191);  // stored B, G, R
    }
  }
}

TEST(SplashOutputDevTest, RulesClipsAndStateStack) {
  auto dev = device(SplashPixelFormat::Gray8, false);
  runPage(dev.get(),
          "0 g 10 10 80 80 re 30 30 40 40 re f* "          // even-odd: a hole
          "q 0 0 50 100 re W n 0.5 g 0 95 100 5 re f Q "  // clipped to the left half
          "0.25 g 0 90 100 5 re f");                      // the clip is gone after Q
  EXPECT_EQ(pixelAt(*dev, 20, 20)[0], 0);
  EXPECT_EQ(pixelAt(*dev, 50, 50)[0], 255);
  EXPECT_EQ(pixelAt(*dev, 25, 97)[0], 128);
  EXPECT_EQ(pixelAt(*dev, 75, 97)[0], 255);
  EXPECT_EQ(pixelAt(*dev, 75, 92)[0], 64);
}

TEST(SplashOutputDevTest, StrokesReachTheRasteriserWithTheirStyle) {
  auto dev = device(SplashPixelFormat::Gray8, false);
  runPage(dev.get(), "10 w 2 J 0 g 20 50 m 80 50 l S");
  // A projecting cap extends half the width past each end.
  EXPECT_EQ(pixelAt(*dev, 16, 50)[0], 0);
  EXPECT_EQ(pixelAt(*dev, 84, 50)[0], 0);
  EXPECT_EQ(pixelAt(*dev, 50, 56)[0], 255);
  runPage(dev.get(), "10 w 0 J [10 10] 0 d 0 g 0 50 m 100 50 l S");
  EXPECT_EQ(pixelAt(*dev, 5, 50)[0], 0);
  EXPECT_EQ(pixelAt(*dev, 15, 50)[0], 255);
  EXPECT_EQ(pixelAt(*dev, 25, 50)[0], 0);
}

TEST(SplashOutputDevTest, DashArraysAreCutAndClamped) {
  auto dev = device(SplashPixelFormat::Gray8);
  auto state = pageState(100, 100);
  dev->beginPage(1, state.get());
  double* dash = static_cast<double*>(memAllocN(25, sizeof(double)));
  for (int i = 0; i < 25; ++i) dash[i] = i + 1;
  dash[3] = -3;
  state->replaceLineDash(dash, 25, 2.5);
  dev->applyLineDash(state.get());
  const SplashRasterState* rs = dev->rasterizer()->state();
  ASSERT_EQ(rs->dashCount, 20);
  EXPECT_EQ(rs->dashArray[3], 0);
  EXPECT_EQ(rs->dashArray[19], 20);
  EXPECT_EQ(rs->dashPhase, 2.5);
}

TEST(SplashOutputDevTest, NothingIsPaintedInASpaceThatPaintsNothing) {
  auto dev = device(SplashPixelFormat::Rgb8);
  auto state = pageState(100, 100);
  dev->beginPage(1, state.get());
  dev->applyAll(state.get());
  state->replaceFillColorSpace(new NothingColorSpace());
  state->replaceStrokeColorSpace(new NothingColorSpace());
  state->path->beginAt(10, 10);
  state->path->appendLine(90, 10);
  state->path->appendLine(90, 90);
  state->path->closeCurrent();
  dev->clearModifiedRegion();
  dev->fillPath(state.get());
  dev->fillPathEvenOdd(state.get());
  dev->strokePath(state.get());
  int x0, y0, x1, y1;
  dev->getModifiedRegion(&x0, &y0, &x1, &y1);
  EXPECT_LT(x1, x0);
  // The same path in grey paints.
  state->replaceFillColorSpace(new GfxDeviceGrayColorSpace());
  dev->fillPath(state.get());
  dev->getModifiedRegion(&x0, &y0, &x1, &y1);
  EXPECT_GE(x1, x0);
}

TEST(SplashOutputDevTest, AntialiasingFollowsFormatAndPermission) {
  struct Case {
    SplashPixelFormat format;
    bool allow, expected;
  } cases[] = {
      {SplashPixelFormat::Mono1, true, false},
      {SplashPixelFormat::Gray8, false, false},
      {SplashPixelFormat::Gray8, true, true},
      {SplashPixelFormat::Rgb8, true, true},
  };
  for (const Case& c : cases) {
    auto dev = device(c.format, c.allow);
    auto state = pageState(50, 50);
    dev->beginPage(1, state.get());
    EXPECT_EQ(dev->queryVectorAntialias(), c.expected);
    // Shading fills switch it off and back on; a rasteriser without the buffer stays off.
    dev->switchVectorAntialias(false);
    EXPECT_FALSE(dev->queryVectorAntialias());
    dev->switchVectorAntialias(true);
    EXPECT_EQ(dev->queryVectorAntialias(), c.expected);
  }
}

TEST(SplashOutputDevTest, HalftoneScreenFollowsTheResolution) {
  auto dev = device(SplashPixelFormat::Mono1);
  auto fine = pageState(10, 10, 300, 300);
  dev->beginPage(1, fine.get());
  EXPECT_EQ(dev->rasterizer()->halftone()->size, 64);
  auto mixed = pageState(10, 10, 300, 150);
  dev->beginPage(2, mixed.get());
  EXPECT_EQ(dev->rasterizer()->halftone()->size, 4);
}

TEST(SplashOutputDevTest, MonoPageIsLeftAsPainted) {
  auto dev = device(SplashPixelFormat::Mono1);
  runPage(dev.get(), "0 g 0 0 50 100 re f");
  EXPECT_EQ(dev->pagePixmap()->alpha, nullptr);
  EXPECT_EQ(dev->pagePixmap()->row(0)[0], 0x00);   // black bits on the left
  EXPECT_EQ(dev->pagePixmap()->row(0)[10], 0xFF);  // white paper on the right
}

TEST(SplashOutputDevTest, PathConversionKeepsCurvesAndSurvivesStrayCurveFlags) {
  GraphicsPath path;
  path.beginAt(0, 0);
  path.appendCurve(1, 1, 2, 1, 3, 0);
  path.appendLine(3, 3);
  path.closeCurrent();
  path.beginAt(10, 10);
  path.appendLine(11, 11);
  path.appendLine(12, 10);
  // A curve flag with no points after it (never made by the path builder).
  path.subpaths[1]->curve[2] = 1;
  SplashVectorPath out;
  out.moveTo(5, 5);  // emptied first
  SplashOutputDev::toSplashPath(&path, &out);
  // 1 + 3 (curve) + 1 + close, then 3 points as lines.
  ASSERT_EQ(out.length, 9);
  EXPECT_TRUE(out.flags[1] & kPathCurve);
  EXPECT_TRUE(out.flags[5] & kPathClosed);
  EXPECT_FALSE(out.flags[8] & kPathCurve);
}

TEST(SplashOutputDevTest, StrokeOutlineClipsToTheStroke) {
  auto dev = device(SplashPixelFormat::Gray8, false);
  auto state = pageState(100, 100);
  dev->beginPage(1, state.get());
  dev->applyAll(state.get());
  state->lineWidth = 10;
  dev->applyLineWidth(state.get());
  state->path->beginAt(0, 50);
  state->path->appendLine(100, 50);
  dev->clipWithStrokeOutline(state.get());
  state->resetPath();
  state->path->beginAt(0, 0);
  state->path->appendLine(100, 0);
  state->path->appendLine(100, 100);
  state->path->appendLine(0, 100);
  state->path->closeCurrent();
  dev->fillPath(state.get());
  dev->finishPage();
  EXPECT_EQ(pixelAt(*dev, 50, 50)[0], 0);
  EXPECT_EQ(pixelAt(*dev, 50, 60)[0], 255);
  EXPECT_EQ(pixelAt(*dev, 50, 40)[0], 255);
}

}  // namespace
