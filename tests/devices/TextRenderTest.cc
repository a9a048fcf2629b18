// Text drawn by the raster output device: embedded, substitute and display fonts, CID fonts
// with Identity and named CMaps, vertical text, every render mode with the text clip, and
// Type 3 glyphs with their cache; the faults of hostile glyph procedures and missing glyph
// outlines.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "devices/SplashOutputDev.h"
#include "fontfile/FoFiTrueType.h"
#include "foundation/Memory.h"
#include "raster/SplashFont.h"
#include "raster/SplashPixmap.h"
#include "reader/PageNode.h"
#include "tests/reader/FontTestUtil.h"

using vorn_test::ErrorCapture;
using vorn_test::PublishedSettings;
using vorn_test::streamObject;
using vorn_test::TestDocument;

namespace {

const char* kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* kMono = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
const char* kType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const char* kGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

bool haveFile(const char* path) { return !vorn_test::readFile(path).empty(); }

#define REQUIRE_FONT(path) \
  if (!haveFile(path)) GTEST_SKIP() << path << " missing"

// A device that counts the glyph procedures that reach d1 (those not drawn from the cache).
class CountingDevice : public SplashOutputDev {
 public:
  explicit CountingDevice(SplashPixelFormat format = SplashPixelFormat::Gray8)
      : SplashOutputDev(format, 1, false, kPaper, true, true) {}
  void setType3AdvanceAndBounds(GraphicsState* state, double wx, double wy, double llx, double lly, double urx,
                                double ury) override {
    ++procedures;
    SplashOutputDev::setType3AdvanceAndBounds(state, wx, wy, llx, lly, urx, ury);
  }
  int procedures = 0;
  static constexpr uint8_t kPaper[4] = {255, 255, 255, 0};
};

// The 200 x 200 point page of the document (content object 5, resources object 4) at 72 dpi
// in grey.
std::unique_ptr<SplashOutputDev> render(const TestDocument& d, SplashOutputDev* dev = nullptr) {
  std::unique_ptr<SplashOutputDev> owned;
  if (!dev) {
    owned = std::make_unique<SplashOutputDev>(SplashPixelFormat::Gray8, 1, false, CountingDevice::kPaper, true, true);
    dev = owned.get();
  }
  dev->startDocument(d.xref());
  d.doc->renderPage(dev, 1, 72, 72, 0, false, true, false, nullptr, nullptr);
  return owned;
}

// Ink (255 - grey, summed) of the page area x0..x1, y0..y1 (points, y up).
int64_t ink(const SplashOutputDev& dev, double x0, double y0, double x1, double y1) {
  const SplashPixmap* pm = dev.pagePixmap();
  int64_t sum = 0;
  for (int y = std::max(0, static_cast<int>(200 - y1)); y < std::min(pm->height, static_cast<int>(200 - y0)); ++y) {
    for (int x = std::max(0, static_cast<int>(x0)); x < std::min(pm->width, static_cast<int>(x1)); ++x) {
      SplashColorBytes c = {0, 0, 0, 0};
      pm->readPixel(x, y, c);
      sum += 255 - c[0];
    }
  }
  return sum;
}
int64_t ink(const SplashOutputDev& dev) { return ink(dev, 0, 0, 200, 200); }

// The columns (x) and rows (y, points up) that hold ink: {xMin, yMin, xMax, yMax}, or all -1.
std::vector<int> inkBox(const SplashOutputDev& dev) {
  const SplashPixmap* pm = dev.pagePixmap();
  std::vector<int> box = {-1, -1, -1, -1};
  for (int y = 0; y < pm->height; ++y) {
    for (int x = 0; x < pm->width; ++x) {
      SplashColorBytes c = {0, 0, 0, 0};
      pm->readPixel(x, y, c);
      if (c[0] > 128) continue;
      const int up = 199 - y;
      if (box[0] < 0 || x < box[0]) box[0] = x;
      if (box[2] < 0 || x > box[2]) box[2] = x;
      if (box[1] < 0 || up < box[1]) box[1] = up;
      if (box[3] < 0 || up > box[3]) box[3] = up;
    }
  }
  return box;
}

std::string fontFile2(const char* path) { return streamObject("", vorn_test::readFile(path)); }

// A page whose resources hold the objects 6, 7 and 8 as the fonts /F1, /F2 and /F3 (an
// empty dictionary there is a placeholder, no font), and more objects after them.
TestDocument page(const std::string& content, const std::vector<std::string>& objects) {
  std::string fonts = "<< /Font <<";
  for (size_t i = 0; i < 3 && i < objects.size(); ++i) {
    if (objects[i] != "<< >>") fonts += " /F" + std::to_string(i + 1) + " " + std::to_string(6 + i) + " 0 R";
  }
  std::vector<std::string> all = {fonts + " >> >>", streamObject("", content)};
  all.insert(all.end(), objects.begin(), objects.end());
  return TestDocument(all);
}

const char* kEmbeddedSans =
    "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar 126 "
    "/Encoding /WinAnsiEncoding /FontDescriptor << /Flags 32 /FontFile2 9 0 R >> >>";

}  // namespace

TEST(TextRenderTest, EmbeddedTrueTypeAndType1Programs) {
  REQUIRE_FONT(kSans);
  REQUIRE_FONT(kType1);
  PublishedSettings s;
  ErrorCapture errors;
  std::string t1 = vorn_test::readFile(kType1);
  TestDocument d = page("BT /F1 40 Tf 10 140 Td (Hello) Tj ET BT /F2 40 Tf 10 40 Td (Hello) Tj ET",
                        {kEmbeddedSans,
                         "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor "
                         "<< /Flags 32 /FontFile 10 0 R >> >>",
                         "<< >>", fontFile2(kSans),
                         streamObject("/Length1 " + std::to_string(t1.size()) + " /Length2 0 /Length3 0", t1)});
  auto dev = render(d);
  EXPECT_GT(ink(*dev, 0, 130, 200, 200), 100000);
  EXPECT_GT(ink(*dev, 0, 30, 200, 100), 100000);
  // Nothing between the lines and nothing reported.
  EXPECT_EQ(ink(*dev, 0, 100, 200, 128), 0);
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();
}

TEST(TextRenderTest, RenderModesAndTheTextClip) {
  REQUIRE_FONT(kSans);
  PublishedSettings s;
  auto inkOf = [](const std::string& content) {
    TestDocument d = page(content, {kEmbeddedSans, "<< >>", "<< >>", fontFile2(kSans)});
    auto dev = render(d);
    return ink(*dev);
  };
  const int64_t fill = inkOf("BT /F1 150 Tf 60 30 Td (I) Tj ET");
  const int64_t stroke = inkOf("BT /F1 150 Tf 1 Tr 60 30 Td (I) Tj ET");
  const int64_t both = inkOf("BT /F1 150 Tf 2 Tr 4 w 60 30 Td (I) Tj ET");
  EXPECT_GT(fill, 300000);
  EXPECT_GT(stroke, 10000);
  EXPECT_LT(stroke, fill / 2);
  EXPECT_GT(both, fill);
  EXPECT_EQ(inkOf("BT /F1 150 Tf 3 Tr 60 30 Td (I) Tj ET"), 0);
  // Clip only: nothing until the text object ends, then the glyph's area clips the fill.
  const int64_t clipped = inkOf("BT /F1 150 Tf 7 Tr 60 30 Td (I) Tj ET 0 0 200 200 re f");
  EXPECT_NEAR(static_cast<double>(clipped), static_cast<double>(fill), fill * 0.02);
  EXPECT_EQ(inkOf("BT /F1 150 Tf 7 Tr 60 30 Td (I) Tj 0 0 200 200 re f ET"), 255 * 200 * 200);
  // Fill and clip, then a white fill inside the clip erases the glyph (but for the
  // anti-aliased rim).
  EXPECT_LT(inkOf("BT /F1 150 Tf 4 Tr 60 30 Td (I) Tj ET 1 g 0 0 200 200 re f"), fill / 50);
  // Clip mode with no text since BT leaves the clip alone.
  EXPECT_EQ(inkOf("BT 7 Tr ET 0 0 200 200 re f"), 255 * 200 * 200);
}

// Text in a Pattern fill space: each string filled with the pattern current when it was
// shown, and the clip of the clipping modes kept for the end of the text object.
TEST(TextRenderTest, PatternFilledTextRunsAndTheirClips) {
  REQUIRE_FONT(kSans);
  PublishedSettings s;
  // Patterns of one grey each: /A 0.5 (half the ink of black), /B 0.25 (three quarters).
  auto render = [](const std::string& content) {
    auto pattern = [](const char* grey) {
      return streamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                          "/Resources << >>",
                          std::string(grey) + " g 0 0 10 10 re f");
    };
    TestDocument d({"<< /Font << /F1 6 0 R >> /Pattern << /A 10 0 R /B 11 0 R >> >>", streamObject("", content),
                    kEmbeddedSans, "<< >>", "<< >>", fontFile2(kSans), pattern("0.5"), pattern("0.25")});
    const uint8_t white[4] = {255, 255, 255, 0};
    auto dev = std::make_unique<SplashOutputDev>(SplashPixelFormat::Gray8, 1, false, white, true, true);
    dev->startDocument(d.xref());
    d.doc->renderPage(dev.get(), 1, 72, 72, 0, false, true, false, nullptr, nullptr);
    return dev;
  };
  // Ink against one glyph "I" filled black. Paint through a glyph clip covers its rim a
  // little more than the glyph's own bitmap: 6% is allowed.
  const int64_t glyph = ink(*render("BT /F1 150 Tf 20 30 Td (I) Tj ET"));
  ASSERT_GT(glyph, 300000);
  auto share = [&](const SplashOutputDev& dev, double x0, double x1) {
    return static_cast<double>(ink(dev, x0, 0, x1, 200)) / glyph;
  };
  // Two patterns in one text object: each glyph in its own.
  auto two = render("/Pattern cs BT /F1 150 Tf 20 30 Td /A scn (I) Tj 90 0 Td /B scn (I) Tj ET");
  EXPECT_NEAR(share(*two, 0, 100), 0.5, 0.06);
  EXPECT_NEAR(share(*two, 100, 200), 0.75, 0.06);
  // A glyph in plain grey first, then one in a pattern.
  auto later = render("BT /F1 150 Tf 20 30 Td 0 g (I) Tj 90 0 Td /Pattern cs /A scn (I) Tj ET");
  EXPECT_NEAR(share(*later, 0, 100), 1.0, 0.06);
  EXPECT_NEAR(share(*later, 100, 200), 0.5, 0.06);
  // Fill and clip: after the text object a black fill over the page stays inside the glyph.
  auto clipped = render("/Pattern cs /A scn BT /F1 150 Tf 4 Tr 20 30 Td (I) Tj ET 0 g 0 0 200 200 re f");
  EXPECT_NEAR(share(*clipped, 0, 200), 1.0, 0.06);
  // A glyph shown only to clip, then one filled with a pattern: the pattern paints its own
  // glyph alone, and the clip at the end holds the first glyph alone.
  auto mixed = render("BT /F1 150 Tf 20 30 Td 7 Tr (I) Tj 90 0 Td 0 Tr /Pattern cs /A scn (I) Tj ET "
                      "0 g 0 0 200 200 re f");
  EXPECT_NEAR(share(*mixed, 0, 100), 1.0, 0.06);
  EXPECT_NEAR(share(*mixed, 100, 200), 0.5, 0.06);
}

TEST(TextRenderTest, GlyphsWithoutOutlinesAreSkippedInStrokeAndClipModes) {
  REQUIRE_FONT(kSans);
  PublishedSettings s;
  // Code 1 names a glyph the font does not have (glyph 0, which has no outline here).
  const std::string font =
      "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding << /BaseEncoding /WinAnsiEncoding "
      "/Differences [1 /nosuchglyph] >> /FontDescriptor << /Flags 32 /FontFile2 9 0 R >> >>";
  for (int mode : {1, 2, 5, 6, 7}) {
    TestDocument d = page("BT /F1 50 Tf " + std::to_string(mode) + " Tr 20 50 Td (\\001I\\001) Tj ET",
                          {font, "<< >>", "<< >>", fontFile2(kSans)});
    auto dev = render(d);
    if (mode != 7) {
      EXPECT_GT(ink(*dev), 0) << mode;
    }
  }
}

TEST(TextRenderTest, SubstituteFontsByFlagsAndTheirWidths) {
  REQUIRE_FONT(kMono);
  PublishedSettings s(std::string("displayFontTT Courier-BoldOblique ") + kMono + "\ndisplayFontTT Helvetica " + kSans +
                      "\n");
  ErrorCapture errors;
  // Fixed pitch, force bold, italic: row 11; serif alone would be row 4 (Times-Roman), which
  // has no display font here.
  TestDocument d = page("BT /F1 30 Tf 10 150 Td (mmmm) Tj ET BT /F2 30 Tf 10 100 Td (mmmm) Tj ET",
                        {"<< /Subtype /Type1 /BaseFont /NoSuchFont /FontDescriptor << /Flags 262209 >> >>",
                         "<< /Subtype /Type1 /BaseFont /OtherFont /FontDescriptor << /Flags 2 >> >>"});
  auto dev = render(d);
  EXPECT_GT(ink(*dev, 0, 140, 200, 200), 10000);
  EXPECT_EQ(ink(*dev, 0, 90, 200, 139), 0);
  EXPECT_TRUE(errors.contains("Couldn't find a font for 'OtherFont'")) << errors.joined();

  // A font whose "m" is 0.6 wide drawn with the Helvetica substitute (m 0.833) is narrowed
  // to its own widths; one whose "m" is 0.8 is not (above 0.9 of the substitute's). (Two
  // widths: a font whose widths are all equal counts as fixed pitch.)
  auto extent = [&](int mWidth) {
    TestDocument n = page("BT /F1 40 Tf 10 100 Td (mmm) Tj ET",
                          {"<< /Subtype /Type1 /BaseFont /Narrow /FirstChar 108 /LastChar 109 /Widths [222 " +
                           std::to_string(mWidth) + "] /FontDescriptor << /Flags 32 >> >>"});
    ErrorCapture e;
    auto nd = render(n);
    std::vector<int> box = inkBox(*nd);
    EXPECT_GE(box[0], 0) << e.joined();
    return box[2] - box[0];
  };
  const double narrow = extent(600), wide = extent(800), full = extent(833);
  EXPECT_NEAR(narrow / full, 0.6 / 0.833, 0.05);
  EXPECT_NEAR(wide / full, 1.0, 0.05);
}

TEST(TextRenderTest, EmbeddedProgramThatIsNoStream) {
  PublishedSettings s;
  ErrorCapture errors;
  TestDocument d = page("BT /F1 30 Tf 10 100 Td (abc) Tj ET",
                        {"<< /Subtype /TrueType /BaseFont /Broken /FontDescriptor << /FontFile2 9 0 R >> >>", "<< >>",
                         "<< >>", "<< /NotA /Stream >>"});
  auto dev = render(d);
  EXPECT_EQ(ink(*dev), 0);
  EXPECT_TRUE(errors.contains("Embedded font object is wrong type")) << errors.joined();
}

TEST(TextRenderTest, CompositeFontsWithIdentityAndNamedCMapsAndVerticalText) {
  REQUIRE_FONT(kSans);
  std::unique_ptr<FoFiTrueType> ff(FoFiTrueType::fromFile(kSans));
  ASSERT_NE(ff, nullptr);
  int cmap = -1;
  for (int i = 0; i < ff->cmapCount(); ++i) {
    if (ff->cmapPlatformId(i) == 3 && ff->cmapEncodingId(i) == 1) cmap = i;
  }
  ASSERT_GE(cmap, 0);
  const int gidH = ff->glyphIdForCode(cmap, 'H');
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", gidH);
  // A CMap of the test's own: one-byte codes, 'H' (0x48) to the glyph index of 'H'.
  PublishedSettings s("cMapDir Adobe-Identity $DIR\n");
  s.file("Test-H", "/CMapName /Test-H def\n1 begincodespacerange <00> <FF> endcodespacerange\n"
                   "1 begincidchar <48> " + std::to_string(gidH) + " endcidchar\n");
  auto composite = [](const char* encoding) {
    return std::string("<< /Subtype /Type0 /BaseFont /LiberationSans /Encoding /") + encoding +
           " /DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /LiberationSans /CIDSystemInfo << /Registry "
           "(Adobe) /Ordering (Identity) >> /DW 722 /CIDToGIDMap /Identity /FontDescriptor << /Flags 32 "
           "/FontFile2 9 0 R >> >>] >>";
  };
  ErrorCapture errors;
  TestDocument d = page(std::string("BT /F1 40 Tf 10 140 Td <") + hex + hex + "> Tj ET BT /F2 40 Tf 10 40 Td (HH) Tj ET",
                        {composite("Identity-H"), composite("Test-H"), "<< >>", fontFile2(kSans)});
  auto dev = render(d);
  EXPECT_GT(ink(*dev, 0, 130, 200, 200), 50000);
  EXPECT_GT(ink(*dev, 0, 30, 200, 100), 50000);
  // The two lines show the same glyphs at the same size.
  EXPECT_NEAR(static_cast<double>(ink(*dev, 0, 130, 200, 200)), static_cast<double>(ink(*dev, 0, 30, 200, 100)),
              ink(*dev, 0, 30, 200, 100) * 0.05);
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();

  // Vertical: the same glyphs stack down the page.
  TestDocument v = page(std::string("BT /F1 30 Tf 80 180 Td <") + hex + hex + hex + "> Tj ET",
                        {composite("Identity-V"), "<< >>", "<< >>", fontFile2(kSans)});
  auto vd = render(v);
  std::vector<int> box = inkBox(*vd);
  ASSERT_GE(box[0], 0);
  EXPECT_GT(box[3] - box[1], 2 * (box[2] - box[0]));
  EXPECT_LE(box[3], 180);
}

TEST(TextRenderTest, CidTrueTypeDisplayFontThroughToUnicode) {
  REQUIRE_FONT(kGothic);
  // A Japanese CID font without a program, drawn with the configured display font: the CIDs
  // reach the font's glyphs through Unicode. Its ToUnicode maps character codes, which a
  // CMap of one-byte codes turns into CIDs.
  PublishedSettings s(std::string("displayCIDFontTT Adobe-Japan1 ") + kGothic + "\ncMapDir Adobe-Japan1 $DIR\n");
  s.file("Bytes-H", "1 begincodespacerange <00> <FF> endcodespacerange\n1 begincidrange <41> <42> 500 endcidrange\n");
  ErrorCapture errors;
  TestDocument d = page("BT /F1 50 Tf 10 80 Td (AB) Tj ET",
                        {"<< /Subtype /Type0 /BaseFont /Gothic /Encoding /Bytes-H /ToUnicode 9 0 R /DescendantFonts "
                         "[<< /Subtype /CIDFontType2 /BaseFont /Gothic /CIDSystemInfo << /Registry (Adobe) "
                         "/Ordering (Japan1) >> /FontDescriptor << /Flags 4 >> >>] >>",
                         "<< >>", "<< >>",
                         streamObject("", "2 beginbfchar <41> <3042> <42> <3044> endbfchar")});
  auto dev = render(d);
  EXPECT_GT(ink(*dev), 20000) << errors.joined();
}

namespace {

// A Type 3 font whose glyph 'a' is a filled square (d1 with the square's box) and 'b' a
// glyph drawn with d0.
std::string type3Font(const char* bbox = "[0 0 1000 1000]") {
  return std::string("<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox ") + bbox +
         " /CharProcs << /a 10 0 R /b 11 0 R >> /Encoding << /Differences [97 /a /b] >> /FirstChar 97 /LastChar 98 "
         "/Widths [1000 1000] >>";
}

std::vector<std::string> type3Objects(const std::string& font, const std::string& procA) {
  return {font, "<< >>", "<< >>", "<< >>", streamObject("", procA),
          streamObject("", "1000 0 d0 0 0 800 800 re f")};
}

}  // namespace

TEST(TextRenderTest, Type3GlyphsAreCachedPerFontAndMatrix) {
  PublishedSettings s;
  ErrorCapture errors;
  TestDocument d = page("BT /F1 40 Tf 10 100 Td (aaab) Tj ET",
                        type3Objects(type3Font(), "1000 0 0 0 800 800 d1 0 0 800 800 re f"));
  CountingDevice dev;
  render(d, &dev);
  // The glyph procedure runs once; the other two come from the cache, identical.
  EXPECT_EQ(dev.procedures, 1);
  const int64_t first = ink(dev, 10, 100, 50, 140);
  EXPECT_GT(first, 255 * 30 * 30);
  EXPECT_EQ(ink(dev, 50, 100, 90, 140), first);
  EXPECT_EQ(ink(dev, 90, 100, 130, 140), first);
  EXPECT_NEAR(static_cast<double>(ink(dev, 130, 100, 170, 140)), static_cast<double>(first), first * 0.1);
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();

  // In one-bit mono the cache holds bit rows: the cached glyphs cover the same pixels.
  CountingDevice mono(SplashPixelFormat::Mono1);
  render(d, &mono);
  EXPECT_EQ(mono.procedures, 1);
  const int64_t monoFirst = ink(mono, 10, 100, 50, 140);
  EXPECT_NEAR(static_cast<double>(monoFirst), 255.0 * 32 * 32, 255.0 * 2 * 34);
  EXPECT_EQ(ink(mono, 50, 100, 90, 140), monoFirst);

  // A d1 box outside the cache's box: the glyph is drawn directly, every time.
  ErrorCapture bad;
  TestDocument d2 = page("BT /F1 40 Tf 10 100 Td (aa) Tj ET",
                         type3Objects(type3Font("[0 0 100 100]"), "1000 0 0 0 800 800 d1 0 0 800 800 re f"));
  CountingDevice dev2;
  render(d2, &dev2);
  EXPECT_EQ(dev2.procedures, 2);
  EXPECT_GT(ink(dev2, 50, 100, 90, 140), 255 * 30 * 30);
  EXPECT_TRUE(bad.contains("Bad bounding box in Type 3 glyph"));
}

TEST(TextRenderTest, HostileType3Procedures) {
  PublishedSettings s;
  ErrorCapture errors;
  // d1 in page content, a second d1 in a glyph, and a procedure that leaves states saved.
  TestDocument d = page("1 0 0 1 0 0 0 0 d1 BT /F1 40 Tf 10 100 Td (aab) Tj ET 0 0 m 200 200 l S",
                        type3Objects(type3Font(), "1000 0 0 0 800 800 d1 0 0 100 100 d1 q q 0 0 800 800 re f"));
  CountingDevice dev;
  render(d, &dev);
  EXPECT_GT(ink(dev, 10, 100, 50, 140), 255 * 30 * 30);
  // The page state is intact afterwards: the diagonal still strokes across the page.
  EXPECT_GT(ink(dev, 180, 180, 200, 200), 0);

  // A procedure that sets a colour still covers its glyph; one that opens d1 under a q is
  // drawn directly, and the page's clip and colour come back after it.
  for (const char* proc : {"1000 0 0 0 800 800 d1 1 g 0 0 800 800 re f",
                           "q 1000 0 0 0 800 800 d1 0 0 800 800 re f Q"}) {
    TestDocument q = page("q 0 0 100 200 re W n BT /F1 40 Tf 10 100 Td (aa) Tj ET 0 0 200 200 re f Q",
                          type3Objects(type3Font(), proc));
    auto qd = render(q);
    EXPECT_GT(ink(*qd, 10, 100, 50, 140), 255 * 30 * 30) << proc;
    EXPECT_EQ(ink(*qd, 101, 0, 200, 200), 0) << proc;
    EXPECT_EQ(ink(*qd, 0, 0, 100, 90), 255 * 100 * 90) << proc;
  }
}

TEST(TextRenderTest, NestedType3FontsNeverFreeACacheInUse) {
  // Fonts T0 .. T9, each glyph 'a' showing the next font's 'a' at its own scale: nine open
  // glyphs, each of another font, while only eight caches exist.
  PublishedSettings s;
  std::vector<std::string> objects;
  std::string fonts = "<< /Font <<";
  for (int i = 0; i < 10; ++i) fonts += " /T" + std::to_string(i) + " " + std::to_string(6 + 2 * i) + " 0 R";
  fonts += " >> >>";
  for (int i = 0; i < 10; ++i) {
    std::string proc = "1000 0 0 0 1000 1000 d1 0 0 100 100 re f";
    if (i < 9) proc += " BT /T" + std::to_string(i + 1) + " 900 Tf 100 100 Td (aa) Tj ET";
    objects.push_back("<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
                      "/CharProcs << /a " + std::to_string(7 + 2 * i) +
                      " 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >>");
    objects.push_back(streamObject("", proc));
  }
  std::vector<std::string> all = {fonts, streamObject("", "BT /T0 150 Tf 20 20 Td (aa) Tj ET")};
  all.insert(all.end(), objects.begin(), objects.end());
  TestDocument d(all);
  auto dev = render(d);
  EXPECT_GT(ink(*dev), 0);
}

TEST(TextRenderTest, SubstituteFontsForOverlaysKeepTheCurrentFontValid) {
  REQUIRE_FONT(kSans);
  PublishedSettings s(std::string("displayFontTT Helvetica ") + kSans + "\ndisplayFontTT Symbol " + kSans + "\n");
  SplashOutputDev dev(SplashPixelFormat::Gray8, 1, false, CountingDevice::kPaper, true, true);
  // The interpreter polls after each string: the second string's glyphs come after the
  // overlay's requests.
  TestDocument d = page("BT /F1 20 Tf 10 100 Td (Hello) Tj (World) Tj ET",
                        {kEmbeddedSans, "<< >>", "<< >>", fontFile2(kSans)});
  dev.startDocument(d.xref());
  EXPECT_EQ(dev.getSubstituteFont("Arial", nullptr), nullptr);
  const double tm[4] = {12, 0, 0, 12};
  EXPECT_NE(dev.getSubstituteFont("Symbol", tm), nullptr);
  // Between the glyphs of a page, overlays ask for more scaled fonts than the cache holds.
  struct Overlay {
    static int poll(void* data) {
      SplashOutputDev* dev = static_cast<SplashOutputDev*>(data);
      for (int i = 1; i <= 20; ++i) {
        const double m[4] = {static_cast<double>(i), 0, 0, static_cast<double>(i)};
        dev->getSubstituteFont("Helvetica", m);
      }
      return 0;
    }
  };
  d.doc->renderPage(&dev, 1, 72, 72, 0, false, true, false, &Overlay::poll, &dev);
  EXPECT_GT(ink(dev, 10, 90, 70, 120), 0);
  EXPECT_GT(ink(dev, 70, 90, 140, 120), 0);
}

TEST(TextRenderTest, DirectType3FontsOfTwoResourceScopesKeepTheirOwnGlyphs) {
  // The page and a form each hold a Type 3 font in a direct Font dictionary under the same
  // tag, with the same matrix: the page's 'a' is a square, the form's a thin bar.
  PublishedSettings s;
  auto font = [](int proc) {
    return "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /CharProcs << /a " +
           std::to_string(proc) + " 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
           "/Widths [1000] >>";
  };
  TestDocument d({"<< /Font << /F1 " + font(7) + " >> /XObject << /X 6 0 R >> >>",
                  streamObject("", "BT /F1 40 Tf 10 100 Td (a) Tj ET q 1 0 0 1 100 0 cm /X Do Q"),
                  streamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 " +
                                   font(8) + " >> >>",
                               "BT /F1 40 Tf 10 100 Td (a) Tj ET"),
                  streamObject("", "1000 0 0 0 800 800 d1 0 0 800 800 re f"),
                  streamObject("", "1000 0 0 0 800 800 d1 0 0 100 800 re f")});
  auto dev = render(d);
  const int64_t square = ink(*dev, 0, 90, 100, 150), bar = ink(*dev, 100, 90, 200, 150);
  EXPECT_GT(square, 255 * 30 * 30);
  EXPECT_GT(bar, 0);
  EXPECT_LT(bar, square / 4);
}
