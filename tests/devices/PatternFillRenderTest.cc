// Stencil masks painted in a Pattern space by the raster device: the pattern (tiling,
// coloured or not, or shading) shows where the mask paints, through a soft mask in force
// too; pixel by pixel on a 200 x 200 point page at 72 dpi.
#include <memory>
#include <string>
#include <vector>

#include "devices/SplashOutputDev.h"
#include "raster/SplashPixmap.h"
#include "reader/PageNode.h"
#include "tests/reader/FontTestUtil.h"

using vorn_test::ErrorCapture;
using vorn_test::streamObject;
using vorn_test::TestDocument;

namespace {

constexpr uint32_t kWhite = 0xffffff, kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff;

// The 2 x 2 mask "01 / 10": sample 0 paints, so its top left and bottom right quarters.
const char* kMask = "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ImageMask true /Length 2 >>\n"
                    "stream\n\x40\x80\nendstream";

std::unique_ptr<SplashOutputDev> render(const std::string& content, SplashPixelFormat format) {
  const char* resources =
      "<< /XObject << /M 6 0 R >> /Pattern << /G 7 0 R /U 8 0 R /R << /PatternType 2 /Shading << /ShadingType 2 "
      "/ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] "
      "/C1 [1 0 0] /N 1 >> >> >> >> /ColorSpace << /UP [/Pattern /DeviceRGB] >> "
      "/ExtGState << /SM << /SMask << /S /Luminosity /G 9 0 R >> >> >> >>";
  TestDocument d({resources, streamObject("", content), kMask,
                  streamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                               "/Resources << >>",
                               "0 1 0 rg 0 0 10 10 re f"),
                  streamObject("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                               "/Resources << >>",
                               "0 0 10 10 re f"),
                  // The soft mask shows the right quarter of the page (x >= 150) only.
                  streamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency "
                               "/CS /DeviceGray >>",
                               "1 g 150 0 50 200 re f")});
  const uint8_t white[4] = {255, 255, 255, 0};
  auto dev = std::make_unique<SplashOutputDev>(format, 1, false, white, true, true);
  dev->startDocument(d.xref());
  d.doc->renderPage(dev.get(), 1, 72, 72, 0, false, true, false, nullptr, nullptr);
  return dev;
}

// Pixel (x, y) in page space (y up) as 0xRRGGBB, or the grey byte of a Gray8 page.
uint32_t at(const SplashOutputDev& dev, int x, int yUp) {
  SplashColorBytes c = {0, 0, 0, 0};
  const SplashPixmap* pm = dev.pagePixmap();
  pm->readPixel(x, pm->height - 1 - yUp, c);
  if (pm->format == SplashPixelFormat::Gray8) return c[0];
  return static_cast<uint32_t>(c[0]) << 16 | c[1] << 8 | c[2];
}

// The colours at the centres of the four quarters of an 80 x 80 cell at (x, y): top left,
// top right, bottom left, bottom right.
std::vector<uint32_t> quarters(const SplashOutputDev& dev, int x, int y) {
  return {at(dev, x + 20, y + 60), at(dev, x + 60, y + 60), at(dev, x + 20, y + 20), at(dev, x + 60, y + 20)};
}

}  // namespace

TEST(PatternFillRender, StencilMasksShowThePatternWhereTheyPaint) {
  ErrorCapture errors;
  const std::string content =
      // A coloured tiling pattern through the XObject mask.
      "q /Pattern cs /G scn 80 0 0 80 10 110 cm /M Do Q "
      // An uncoloured one in the colour given with it, through an inline mask inverted.
      "q /UP cs 0 0 1 /U scn 80 0 0 80 110 110 cm BI /W 2 /H 2 /IM true /D [1 0] /F /AHx ID 4080> EI Q "
      // A shading pattern.
      "q /Pattern cs /R scn 80 0 0 80 10 10 cm /M Do Q "
      // The tiling pattern with a soft mask in force that hides everything left of x 150.
      "q /SM gs /Pattern cs /G scn 80 0 0 80 110 10 cm /M Do Q "
      // The content after the inline image is still read: a blue mark.
      "0 0 1 rg 0 0 4 4 re f";
  auto dev = render(content, SplashPixelFormat::Rgb8);
  EXPECT_EQ(quarters(*dev, 10, 110), (std::vector<uint32_t>{kGreen, kWhite, kWhite, kGreen}));
  EXPECT_EQ(quarters(*dev, 110, 110), (std::vector<uint32_t>{kWhite, kBlue, kBlue, kWhite}));
  EXPECT_EQ(quarters(*dev, 10, 10), (std::vector<uint32_t>{kRed, kWhite, kWhite, kRed}));
  EXPECT_EQ(quarters(*dev, 110, 10), (std::vector<uint32_t>{kWhite, kWhite, kWhite, kGreen}));
  EXPECT_EQ(at(*dev, 2, 2), kBlue);
  // Outside the masks the patterns paint nothing.
  EXPECT_EQ(at(*dev, 100, 100), kWhite);
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();

  // A grey page: the green cell is grey 0.59 (150), the red shading 0.3 (77).
  dev = render(content, SplashPixelFormat::Gray8);
  EXPECT_EQ(quarters(*dev, 10, 110), (std::vector<uint32_t>{150, 255, 255, 150}));
  EXPECT_EQ(quarters(*dev, 10, 10), (std::vector<uint32_t>{77, 255, 255, 77}));
}
