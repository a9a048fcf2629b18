// Blend modes inside transparency groups, rendered from the blendgroup fixture (40 x 40 point
// pages at 72 dpi, most over the backdrop colour 204 102 51) and checked against values worked out
// by hand with the pipe's integer arithmetic.
#include <memory>

#include <gtest/gtest.h>

#include "foundation/ByteString.h"
#include "platform/Files.h"
#include "raster/SplashOutputDev.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineDocument.h"
#include "support/TestSupport.h"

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

}  // namespace
