// Blend modes inside transparency groups, rendered from the blendgroup fixture (40 x 40 point
// pages at 72 dpi, most over the backdrop colour 204 102 51) and checked against values worked out
// by hand with the pipe's integer arithmetic.
#include <memory>

#include <gtest/gtest.h>

#include "devices/SplashOutputDev.h"
#include "foundation/ByteString.h"
#include "interp/GraphicsState.h"
#include "platform/Files.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineDocument.h"
#include "support/TestSupport.h"
#include "tests/reader/FontTestUtil.h"

namespace {

struct Case {
  int page;
  uint32_t left, right;  // 0xRRGGBB of the left quarter and of the right three quarters
  const char* what;
};

TEST(BlendGroupRender, BlendsInsideGroupsSeeTheBackdropBeneathTheGroup) {
  const Case cases[] = {
      // Multiply of 128 over 204 102 51 in a non-isolated group: (s x d) / 255.
      {1, 0xcc6633, 0x663319, "Multiply in a non-isolated group"},
      // Screen: s + d - (s x d) / 255 = 230 179 154.
      {2, 0xcc6633, 0xe6b39a, "Screen in a non-isolated group"},
      // The Multiply group at half opacity: (128 x 102 + 127 x 204) / 255 = 152, and so on.
      {3, 0xcc6633, 0x984c25, "Multiply group at half opacity"},
      // A half-transparent Multiply fill: the group holds (128 x 102 + 127 x 204) / 255 =
      // 152 at alpha 128; without the backdrop's share that is 101, which composited at
      // alpha 128 over 204 gives 152 again.
      {4, 0xcc6633, 0x984c25, "half-transparent Multiply fill in a non-isolated group"},
      // An isolated group starts transparent: Multiply blends with nothing, the grey stays.
      {5, 0xcc6633, 0x808080, "Multiply in an isolated group"},
      // A non-isolated group that drew nothing passes its backdrop on to the one inside it.
      {6, 0xcc6633, 0x663319, "Multiply in a non-isolated group inside another"},
      // Over a backdrop of alpha 128 the blend counts half: ((127 x 128 + 128 x 102) x 255
      // / 255) / 255 = 114; the left quarter is that backdrop over white.
      {7, 0xe5b299, 0x72594c, "Multiply group over a half-transparent backdrop"},
      // In an isolated knockout group the Multiply group sees none of the blue drawn before
      // it. (The blue is not knocked out: it lies under opaque grey here.)
      {8, 0x0000ff, 0x808080, "Multiply group inside an isolated knockout group"},
  };
  auto doc = std::make_unique<EngineDocument>(
      new ByteString(vorn_test::fixturePath("blendgroup/blendgroup.pdf").c_str()), nullptr, nullptr, nullptr,
      plat::_SH_DENYNO);
  ASSERT_TRUE(doc->ok);
  for (SplashPixelFormat format : {SplashPixelFormat::Rgb8, SplashPixelFormat::Bgr8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "page " << c.page << ": " << c.what);
      const uint8_t white[4] = {255, 255, 255, 0};
      SplashOutputDev dev(format, 1, false, white, true, true);
      dev.startDocument(doc->xref);
      doc->renderPage(&dev, c.page, 72, 72, 0, false, true, false, nullptr, nullptr);
      const SplashPixmap* pm = dev.pagePixmap();
      for (int x : {5, 15, 25, 35}) {
        SplashColorBytes px = {0, 0, 0, 0};
        pm->readPixel(x, 20, px);
        const uint32_t rgb = static_cast<uint32_t>(px[0]) << 16 | px[1] << 8 | px[2];
        EXPECT_EQ(rgb, x < 10 ? c.left : c.right) << std::hex << "at x = " << std::dec << x;
      }
    }
  }
}

TEST(BlendGroupRender, NestedNonIsolatedGroupsOffTheEnclosingGroup) {
  // A non-isolated group inside another whose box lies beyond the enclosing group's pixmap on
  // either side: its backdrop is built from what lies inside only (ASan sees any read past).
  const uint8_t white[4] = {255, 255, 255, 0};
  SplashOutputDev dev(SplashPixelFormat::Rgb8, 1, false, white, true, false);
  GraphicsState state(72, 72, GfxBox{0, 0, 100, 100}, 0, true);
  dev.beginPage(1, &state);
  SplashPixmap* page = dev.pagePixmap();
  const double outer[4] = {0, 0, 50, 50};
  const double boxes[][4] = {{500, 500, 600, 600}, {-600, -600, -500, -500}, {40, 40, 400, 400}};
  for (const auto& box : boxes) {
    dev.openTransparencyGroup(&state, outer, nullptr, false, false, false);
    dev.openTransparencyGroup(&state, box, nullptr, false, false, false);
    EXPECT_GE(dev.pagePixmap()->width, 1);
    dev.closeTransparencyGroup(&state);
    dev.compositeTransparencyGroup(&state, box);
    dev.closeTransparencyGroup(&state);
    dev.compositeTransparencyGroup(&state, outer);
  }
  EXPECT_EQ(dev.pagePixmap(), page);
  // Nested groups still open at the next page are dropped with their backdrops.
  dev.openTransparencyGroup(&state, outer, nullptr, false, false, false);
  dev.openTransparencyGroup(&state, outer, nullptr, false, false, false);
  dev.beginPage(2, &state);
  EXPECT_EQ(dev.pagePixmap(), page);
  dev.finishPage();
}

// A non-isolated group drawn under a clip shows inside the clip only, blended with the page
// beneath as anywhere else, though only the clip's part of it is made ready: the pixmap kept
// from a group of the same size drawn before (blue everywhere, shown in a corner only) shows
// nowhere else, and the clip's edge pixels are as they would be for a plain fill.
TEST(BlendGroupRender, GroupsUnderAClipShowInsideItOnly) {
  const char* group = "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >> "
                      "/Resources << /ExtGState << /Mul << /BM /Multiply >> >> >>";
  const std::string content =
      "1 0 0 rg 0 0 200 200 re f "
      "q 0 190 10 10 re W n /Blue Do Q "                // blue in the top left corner only
      "q 20 20 30 30 re W n /Half Do Q "                // a rectangle clip: rows and columns 20..49
      "q 120 20 m 180 20 l 150 80 l h W n /Half Do Q";  // a triangle: a clip path
  vorn_test::TestDocument d({"<< /XObject << /Blue 6 0 R /Half 7 0 R >> >>", vorn_test::streamObject("", content),
                             vorn_test::streamObject(group, "0 0 1 rg 0 0 200 200 re f"),
                             vorn_test::streamObject(group, "/Mul gs 0.5 g 0 0 200 200 re f")});
  for (bool antialias : {true, false}) {
    SCOPED_TRACE(antialias ? "antialias" : "no antialias");
    const uint8_t white[4] = {255, 255, 255, 0};
    SplashOutputDev dev(SplashPixelFormat::Rgb8, 1, false, white, true, antialias);
    dev.startDocument(d.xref());
    d.doc->renderPage(&dev, 1, 72, 72, 0, false, true, false, nullptr, nullptr);
    const SplashPixmap* pm = dev.pagePixmap();
    auto rgb = [&](int x, int row) {
      SplashColorBytes px = {0, 0, 0, 0};
      pm->readPixel(x, row, px);
      return static_cast<uint32_t>(px[0]) << 16 | px[1] << 8 | px[2];
    };
    // Multiply of grey 128 over red: 128 0 0, in device rows 150..179 (page y 20..50).
    for (int row = 140; row < 190; ++row) {
      for (int x = 10; x < 60; ++x) {
        const bool inside = x >= 20 && x < 50 && row >= 150 && row < 180;
        ASSERT_EQ(rgb(x, row), inside ? 0x800000u : 0xff0000u) << "pixel " << x << "," << row;
      }
    }
    EXPECT_EQ(rgb(150, 160), 0x800000u);  // inside the triangle
    EXPECT_EQ(rgb(122, 130), 0xff0000u);  // beside it
    EXPECT_EQ(rgb(178, 130), 0xff0000u);
    EXPECT_EQ(rgb(5, 5), 0x0000ffu);
    EXPECT_EQ(rgb(15, 15), 0xff0000u);
  }
}

}  // namespace
