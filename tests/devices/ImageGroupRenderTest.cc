// The raster device's images, masks, tiling patterns, transparency groups and soft masks,
// rendered from the imgraster fixture (40 x 40 point pages at 72 dpi, whose areas fall on
// whole pixels) and checked pixel by pixel; hostile tiling calls made on the device directly.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/SplashOutputDev.h"
#include "foundation/ByteString.h"
#include "interp/ContentInterpreter.h"
#include "interp/GraphicsState.h"
#include "platform/Files.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineDocument.h"
#include "support/TestSupport.h"
#include "tests/interp/ContentTestUtil.h"

namespace {

struct Rendered {
  std::unique_ptr<SplashOutputDev> dev;
  // Pixel (x, y) in page space (y up), as 0xRRGGBB for Rgb8, else the first bytes.
  uint32_t at(int x, int yUp) const {
    SplashColorBytes c = {0, 0, 0, 0};
    const SplashPixmap* pm = dev->pagePixmap();
    pm->readPixel(x, pm->height - 1 - yUp, c);
    if (pm->format == SplashPixelFormat::Cmyk8)
      return static_cast<uint32_t>(c[0]) << 24 | c[1] << 16 | c[2] << 8 | c[3];
    if (pm->format == SplashPixelFormat::Gray8) return c[0];
    return static_cast<uint32_t>(c[0]) << 16 | c[1] << 8 | c[2];
  }
};

Rendered renderFixturePage(int page, SplashPixelFormat format = SplashPixelFormat::Rgb8) {
  static std::unique_ptr<EngineDocument> doc;
  if (!doc) {
    doc.reset(new EngineDocument(new ByteString(vorn_test::fixturePath("imgraster/imaging.pdf").c_str()), nullptr,
                                 nullptr, nullptr, plat::_SH_DENYNO));
  }
  EXPECT_TRUE(doc->ok);
  const uint8_t white[4] = {255, 255, 255, 0}, noInk[4] = {0, 0, 0, 0};
  Rendered r;
  r.dev = std::make_unique<SplashOutputDev>(format, 1, false, format == SplashPixelFormat::Cmyk8 ? noInk : white,
                                            true, true);
  r.dev->startDocument(doc->xref);
  doc->renderPage(r.dev.get(), page, 72, 72, 0, false, true, false, nullptr, nullptr);
  return r;
}

struct Probe {
  int x, y;
  uint32_t rgb;
};

void expectPixels(int page, const std::vector<Probe>& probes,
                  SplashPixelFormat format = SplashPixelFormat::Rgb8) {
  SCOPED_TRACE(testing::Message() << "page " << page);
  Rendered r = renderFixturePage(page, format);
  for (const Probe& p : probes)
    EXPECT_EQ(r.at(p.x, p.y), p.rgb) << std::hex << "at (" << std::dec << p.x << ", " << p.y << ")";
}

constexpr uint32_t kWhite = 0xffffff, kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kBlack = 0;

TEST(ImageRender, StencilMasksPaintTheFillColourWhereTheSamplesSay) {
  // Samples 0 1 0 1: painted where 0, and where 1 under Decode [1 0].
  expectPixels(1, {{5, 35, kBlue}, {15, 35, kWhite}, {25, 35, kBlue}, {35, 35, kWhite},
                   {5, 15, kWhite}, {15, 15, kBlue}, {25, 15, kWhite}, {35, 15, kBlue}, {5, 25, kWhite}});
}

TEST(ImageRender, ColourSpacesDecodeArraysAndColourKeys) {
  // Grey 0 255, the same under Decode [1 0], Indexed 4-bit 0 1 2 3, RGB red blue.
  expectPixels(2, {{5, 35, kBlack}, {25, 35, kWhite}, {5, 25, kWhite}, {25, 25, kBlack}, {5, 15, kRed},
                   {15, 15, kGreen}, {25, 15, kBlue}, {35, 15, 0xffff00}, {5, 5, kRed}, {35, 5, kBlue}});
  // Key range [0 10]: samples 0 and 10 show the red below, 11 and 200 are drawn.
  expectPixels(3, {{5, 35, kRed}, {15, 35, kRed}, {25, 35, 0x0b0b0b}, {35, 35, 0xc8c8c8}});
  // The same images on the other formats: Indexed red and yellow in CMYK, grey bytes in
  // Gray8, RGB bytes in Bgr8 (read back in R, G, B order).
  expectPixels(2, {{5, 15, 0x00ffff00}, {35, 15, 0x0000ff00}, {5, 35, 0x000000ff}}, SplashPixelFormat::Cmyk8);
  expectPixels(2, {{5, 35, 0}, {25, 35, 255}, {25, 15, 28}}, SplashPixelFormat::Gray8);
  expectPixels(2, {{5, 5, kRed}, {35, 5, kBlue}, {15, 15, kGreen}, {25, 35, kWhite}}, SplashPixelFormat::Bgr8);
}

TEST(ImageRender, StencilMaskedImagesAtTheImageSizeAndFiner) {
  // Both masks leave the top-left and bottom-right quarter of their image: the one at the
  // image's size through a mask raster, the finer one through a soft mask.
  expectPixels(4, {{5, 35, kGreen}, {15, 35, kWhite}, {5, 25, kWhite}, {15, 25, kGreen},
                   {25, 15, kGreen}, {35, 15, kWhite}, {25, 5, kWhite}, {35, 5, kGreen}});
}

TEST(ImageRender, SoftMaskedImageAndTheExtGStateMaskBothApply) {
  // Mask bytes 0 128 255 255 over blue.
  expectPixels(5, {{5, 35, kWhite}, {15, 35, 0x7f7fff}, {25, 35, kBlue}, {35, 35, kBlue}});
  // The ExtGState's luminosity mask keeps the left half: it masks the soft-masked image and
  // is still in force for the fill after it.
  expectPixels(6, {{5, 35, kBlue}, {15, 35, kBlue}, {25, 35, kWhite}, {35, 35, kWhite},
                   {5, 5, kRed}, {15, 15, kRed}, {25, 5, kWhite}, {35, 15, kWhite}});
}

TEST(SoftMaskRender, AlphaTransferAndBackdrop) {
  // Alpha: the group's half-transparent left half gives mask 128 there, 0 outside it.
  expectPixels(7, {{5, 5, 0xff7f7f}, {15, 35, 0xff7f7f}, {25, 5, kWhite}, {35, 35, kWhite}});
  // A transfer result of 1.5 is limited to 1 (a byte that wrapped would be half red).
  expectPixels(8, {{5, 5, kRed}, {35, 35, kRed}});
  // BC white: outside the group's box (the right half) the mask is the backdrop's luminosity.
  expectPixels(9, {{5, 5, kWhite}, {15, 35, kWhite}, {25, 5, kRed}, {35, 35, kRed}});
  // A luminosity mask in CMYK: red where the group is white.
  expectPixels(6, {{5, 5, 0x00ffff00}, {25, 5, 0}}, SplashPixelFormat::Cmyk8);
}

TEST(GroupRender, IsolatedNonIsolatedAndUnbalancedContent) {
  // Half opacity on the group as a whole: the overlap is as light as the rest.
  expectPixels(10, {{5, 20, 0xff7f7f}, {20, 20, 0xff7f7f}, {35, 20, 0xff7f7f}});
  // Half-transparent red over the blue backdrop, counted once.
  expectPixels(11, {{5, 5, 0x80007f}, {25, 5, kBlue}});
  // A group that leaves states saved does not undo the clip of the content around it.
  expectPixels(14, {{2, 2, kBlue}, {15, 35, kBlue}, {25, 25, kWhite}});
  // An inline image read to its end, and the content after it.
  expectPixels(15, {{5, 35, kBlack}, {25, 35, kWhite}, {5, 5, kRed}, {25, 5, kWhite}});
}

TEST(GroupRender, GroupsOffThePageAndGroupsLeftOpen) {
  const uint8_t white[4] = {255, 255, 255, 0};
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 1, false, white, true, false);
  GraphicsState state(72, 72, GfxBox{0, 0, 100, 100}, 0, true);
  dev.beginPage(1, &state);
  SplashPixmap* page = dev.pagePixmap();
  // A box left of the page gets a group of at least one pixel at x = 0; what it paints
  // outside the page is not drawn.
  const double left[4] = {-300, 10, -200, 20};
  dev.openTransparencyGroup(&state, left, nullptr, true, false, false);
  EXPECT_NE(dev.pagePixmap(), page);
  EXPECT_EQ(dev.pagePixmap()->width, 1);
  dev.closeTransparencyGroup(&state);
  dev.compositeTransparencyGroup(&state, left);
  EXPECT_EQ(dev.pagePixmap(), page);
  EXPECT_EQ(state.ctm[4], GraphicsState(72, 72, GfxBox{0, 0, 100, 100}, 0, true).ctm[4]);
  // Groups still open when the next page starts are dropped and the page's raster comes back.
  const double box[4] = {0, 0, 50, 50};
  dev.openTransparencyGroup(&state, box, nullptr, false, false, false);
  dev.openTransparencyGroup(&state, box, nullptr, true, false, true);
  dev.closeTransparencyGroup(&state);
  dev.beginPage(2, &state);
  EXPECT_EQ(dev.pagePixmap(), page);
  dev.finishPage();
}

TEST(TilingRender, ColouredUncolouredHugeAndEmptyCells) {
  expectPixels(12, {{2, 2, kRed}, {7, 7, kWhite}, {12, 2, kRed}, {12, 12, kRed}, {17, 17, kWhite},
                    {22, 2, kBlue}, {27, 7, kWhite}, {32, 32, kBlue}, {37, 37, kWhite}});
  // A cell of 65536 x 65536 device pixels is drawn per tile; a cell of no width paints
  // nothing.
  expectPixels(13, {{2, 2, kGreen}, {7, 7, kGreen}, {12, 2, kWhite}, {22, 2, kWhite}, {27, 7, kWhite}});
}

TEST(TilingRender, TilesAndTilePixelsPerFillAreCapped) {
  // 2000 x 2000 tiles of a one-pixel cell: the first million are placed, the rest reported.
  const uint8_t white[4] = {255, 255, 255, 0};
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 1, false, white, true, false);
  const GfxBox box{0, 0, 100, 100};
  ContentInterpreter interpreter(nullptr, &dev, 1, nullptr, 72, 72, box, nullptr, 0, nullptr, nullptr);
  const std::string content = "0 0 1 rg 0 0 1 1 re f";
  PdfValue stream = interp_test::contentStream(content);
  const double identity[6] = {1, 0, 0, 1, 0, 0}, cell[4] = {0, 0, 1, 1};
  vorn_test::ErrorCapture errors;
  dev.fillTilingPattern(interpreter.state(), &interpreter, stream, 1, nullptr, identity, cell, 0, 0, 2000, 2000,
                        1, 1);
  EXPECT_TRUE(errors.contains("only the first 1000000 are drawn")) << errors.joined();
  // A million tiles of a 50 x 50 pixel cell a hundredth of a point apart pile up on the
  // same pixels: the fill stops once it has composited 64 times the page's pixels.
  const double big[4] = {0, 0, 50, 50};
  dev.fillTilingPattern(interpreter.state(), &interpreter, stream, 1, nullptr, identity, big, 0, 0, 1000, 1000, 0.01,
                        0.01);
  EXPECT_TRUE(errors.contains("tiles overlap too much")) << errors.joined();
  // A degenerate cell and an empty range paint nothing and report nothing.
  vorn_test::ErrorCapture quiet;
  const double flat[4] = {0, 0, 0, 1};
  dev.fillTilingPattern(interpreter.state(), &interpreter, stream, 1, nullptr, identity, flat, 0, 0, 10, 10, 1, 1);
  dev.fillTilingPattern(interpreter.state(), &interpreter, stream, 1, nullptr, identity, cell, 5, 5, 5, 5, 1, 1);
  EXPECT_EQ(quiet.joined(), "");
  stream.release();
}

}  // namespace
