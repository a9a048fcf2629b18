// Hostile pages whose declared work is far beyond their data (tests/fixtures/gen_hostile.py):
// each draws what its data give and says what it left out, once. Their speed is measured by
// bench/render_compare.py --hostile, not here.
#include <memory>
#include <string>

#include "devices/SplashOutputDev.h"
#include "foundation/ByteString.h"
#include "platform/Files.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineDocument.h"
#include "support/TestSupport.h"

namespace {

const uint8_t kWhite[4] = {255, 255, 255, 0};

struct Drawn {
  std::unique_ptr<SplashOutputDev> dev;
  std::string messages;
  int count(const std::string& fragment) const {
    int n = 0;
    for (size_t at = messages.find(fragment); at != std::string::npos; at = messages.find(fragment, at + 1)) ++n;
    return n;
  }
  int gray(int x, int y) const {
    SplashColorBytes c = {0, 0, 0, 0};
    dev->pagePixmap()->readPixel(x, y, c);
    return c[0];
  }
};

Drawn drawFixture(const std::string& name) {
  Drawn d;
  vorn_test::ErrorCapture errors;
  EngineDocument doc(new ByteString(vorn_test::fixturePath("hostile/" + name).c_str()), nullptr, nullptr, nullptr,
                     plat::_SH_DENYNO);
  EXPECT_TRUE(doc.ok) << name;
  d.dev = std::make_unique<SplashOutputDev>(SplashPixelFormat::Gray8, 1, false, kWhite, true, true);
  d.dev->startDocument(doc.xref);
  if (doc.ok) doc.renderPage(d.dev.get(), 1, 72, 72, 0, false, true, false, nullptr, nullptr);
  EXPECT_TRUE(d.dev->pageRasterOk()) << name;
  d.messages = errors.joined();
  return d;
}

}  // namespace

TEST(HostilePage, ImagesTallerThanTheirDataDrawWhatArrived) {
  // 2 KB of a 16 x 16777216 image over the page: the samples after the data are all 1s,
  // white within the box filter's rounding.
  Drawn tall = drawFixture("tall-image.pdf");
  EXPECT_GE(tall.gray(300, 400), 254);
  EXPECT_GE(tall.gray(300, 790), 254);
  // A 1 x 2147483647 image of a few bytes: one grey, the same all down the image.
  Drawn thin = drawFixture("tall-thin-image.pdf");
  EXPECT_EQ(thin.gray(300, 100), thin.gray(300, 700));
  EXPECT_EQ(thin.gray(50, 400), 255);  // outside the image
}

TEST(HostilePage, OverlappingTilesStopAtTheirBudget) {
  Drawn d = drawFixture("tiling-no-xstep.pdf");
  EXPECT_EQ(d.count("Invalid or missing XStep in pattern"), 1) << d.messages;
  EXPECT_EQ(d.count("Tiling pattern tiles overlap too much"), 1) << d.messages;
}

TEST(HostilePage, JbigSymbolsBeyondTheirDataAreLeftBlank) {
  Drawn d = drawFixture("jbig2-huge-symbols.pdf");
  EXPECT_EQ(d.count("JBIG2 region data ended early; the rest of the region is blank"), 1) << d.messages;
}

TEST(HostilePage, FormsDrawingEachOtherReportEachProblemOnce) {
  // Thousands of runs, each with the same bad operator: one message for it, one for the
  // budget of nested runs.
  Drawn d = drawFixture("recursive-forms.pdf");
  EXPECT_EQ(d.count("Unknown operator 'badop'"), 1) << d.messages;
  EXPECT_EQ(d.count("Too much nested content"), 1) << d.messages;
}
