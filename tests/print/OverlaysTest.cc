// Overlays: the face names they accept, what they store, the exact PostScript they write,
// and what they paint into a raster.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "devices/PSOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "foundation/ByteString.h"
#include "foundation/PtrList.h"
#include "platform/GdiBitmapBits.h"
#include "platform/GdiObjects.h"
#include "print/Overlays.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterizer.h"
#include "reader/EngineDocument.h"
#include "reader/StandardFontAliases.h"
#include "reader/StandardFontData.h"
#include "tests/devices/PSTestUtil.h"
#include "tests/reader/FontTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QVBVorn;

// Owns the overlays of one test. The destructor body runs before the list member is destroyed, so
// the overlays are released even when an ASSERT leaves the test early. Pointers taken through at()
// end with that clearing.
struct OverlayList {
  ~OverlayList() { clearOverlays(&list); }
  PtrList list;
  template <class T>
  T* at(int i) const {
    return list.getAs<T>(i);
  }
};

// A bottom-up 24-bit bitmap of w x h pixels given top row first as R, G, B.
plat::HBITMAP makeBitmap(int w, int h, const std::vector<uint8_t>& rgbTopFirst) {
  // rgbTopFirst must hold 3 * w * h bytes without padding. The caller owns the returned bitmap and
  // has to delete it.
  plat::BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = plat::BITMAPINFOHEADER{40, w, h, 1, 24, plat::BI_RGB, 0, 0, 0, 0, 0};
  uint8_t* bits = nullptr;
  plat::HBITMAP b =
      plat::CreateDIBSection(nullptr, &info, plat::DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  // Rows are padded to a multiple of 4 bytes: for w = 2, (6 + 3) & ~3 = 8.
  const int stride = (3 * w + 3) & ~3;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = rgbTopFirst.data() + (size_t(y) * w + x) * 3;
      // Turns the rows over: y = 0, the top row, lands in the last row of memory, h - 1.
      uint8_t* q = bits + size_t(h - 1 - y) * stride + 3 * x;
      // Bitmap memory holds blue first, so the first and third bytes trade places.
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  }
  return b;
}

TEST(Overlays, FaceNamesResolveToStandardFontsOrNothing) {
  struct Case {
    const char* face;
    bool bold, italic;
    const char* standard;  // null: none
  } cases[] = {
      {"Arial", true, true, "Helvetica-BoldOblique"},
      {"Courier New", true, false, "Courier-Bold"},
      {"Arial", true, false, "Helvetica-Bold"},
      {"Times New Roman", false, true, "Times-Italic"},
      {"Helvetica", true, false, "Helvetica-Bold"},
      {"Times-Roman", false, false, "Times-Roman"},
      {"Symbol", false, false, "Symbol"},
      {"Helvetica-Bold", true, false, nullptr},
      {"ZapfDingbats", false, false, nullptr},
      {"", false, false, nullptr},
      {nullptr, false, false, nullptr},
      {"Comic Sans", false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face ? c.face : "(null)");
    const Base14FontMetrics* m = resolveStandardFont(c.face, c.bold, c.italic);
    // EXPECT_STREQ accepts two null pointers as equal, so the cases without a font need no branch
    // of their own.
    EXPECT_STREQ(m ? m->name : nullptr, c.standard);
    // The text export agrees, and adds nothing when the face is not found.
    OverlayList l;
    // Resolving and adding must accept the same faces: a caller sees a refusal just as false, and
    // the list must not have grown.
    EXPECT_EQ(addTextOverlay(&l.list, "x", c.face, 10, c.bold, c.italic, 0, 0, 0, 0, false, nullptr, 0, false),
              c.standard != nullptr);
    EXPECT_EQ(l.list.length(), c.standard ? 1 : 0);
    if (c.standard) {
      EXPECT_STREQ(l.at<TextOverlay>(0)->fontName->text(), c.standard);
    }
  }
}

TEST(Overlays, WhatTheAddFunctionsStore) {
  OverlayList l;
  ASSERT_TRUE(addTextOverlay(&l.list, "Hi", "Times New Roman", 12, true, false, 0x0000FF, 10, 100, 45, false,
                             nullptr, 0, true));
  const TextOverlay* t = l.at<TextOverlay>(0);
  // The stored y is not the one passed in: it is raised by an amount that depends on the font and
  // size, here 218 * 12 / 1000 = 2.616, which gives 102.616.
  EXPECT_NEAR(t->y, 100 + 218 * 12 / 1000.0, 1e-9);
  EXPECT_EQ(t->weight, 700);
  // The last argument is the reverse of under: true here stores false, and the false passed for
  // the next overlay stores true.
  EXPECT_FALSE(t->under);
  EXPECT_FALSE(t->hasWidths);
  const int widths[3] = {500, 600, 700};
  ASSERT_TRUE(addTextOverlay(&l.list, "Hi", "Arial", 10, false, true, 0, 0, 0, 0, true, widths, 3, false));
  EXPECT_TRUE(l.at<TextOverlay>(1)->under);
  // All three widths are kept although the text has two characters; the surplus is dropped later,
  // when overlayAdvances works out the advances.
  EXPECT_EQ(l.at<TextWidthsOverlay>(1)->widths.size(), 3u);
  // Empty or null text adds nothing.
  EXPECT_FALSE(addTextOverlay(&l.list, "", "Arial", 10, false, false, 0, 0, 0, 0, false, nullptr, 0, false));
  EXPECT_FALSE(addTextOverlay(&l.list, nullptr, "Arial", 10, false, false, 0, 0, 0, 0, false, nullptr, 0, false));
  // Negative and NaN widths fall back to 1, while 0 is a valid width and stays. The four
  // rectangles take the list positions 2 to 5.
  for (double width : {-1.0, 0.0, 0.5, std::nan("")}) {
    ASSERT_TRUE(addFieldRectOverlay(&l.list, 1, 2, 3, 4, 0, width, false));
  }
  EXPECT_EQ(l.at<FieldRectOverlay>(2)->lineWidth, 1);
  EXPECT_EQ(l.at<FieldRectOverlay>(3)->lineWidth, 0);
  EXPECT_EQ(l.at<FieldRectOverlay>(4)->lineWidth, 0.5);
  EXPECT_EQ(l.at<FieldRectOverlay>(5)->lineWidth, 1);
  plat::HBITMAP b = makeBitmap(2, 1, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(addImageOverlay(&l.list, b, 5, 6, 144, true));
  // Six bytes for two pixels: the padding that fills the bitmap's row to 8 bytes is not stored.
  EXPECT_EQ(l.at<ImageOverlay>(6)->pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));  // blue first
  EXPECT_FALSE(addImageOverlay(&l.list, b, 5, 6, 0, true));
  EXPECT_FALSE(addImageOverlay(&l.list, nullptr, 5, 6, 72, true));
  // With no rows delivered, the add must fail as a whole and not store an incomplete image. The
  // limit is lifted right after, since it would affect later reads too.
  plat::test::limitDibRows(0);
  EXPECT_FALSE(addImageOverlay(&l.list, b, 5, 6, 72, true));  // a short read
  plat::test::limitDibRows(-1);
  plat::DeleteObject(b);
  // Two texts, four rectangles and one image; none of the refused calls left an entry behind.
  EXPECT_EQ(l.list.length(), 7);
  clearOverlays(&l.list);
  EXPECT_EQ(l.list.length(), 0);
}

TEST(Overlays, AdvancesComeFromTheHostOrTheStandardWidths) {
  OverlayList l;
  // The host's widths are thousandths of a point and do not scale with the font size: 1000 is 1.0
  // point even at size 10. The third A has no width from the host and takes the standard one.
  const int widths[2] = {1000, 2000};
  ASSERT_TRUE(addTextOverlay(&l.list, "AAA", "Helvetica", 10, false, false, 0, 0, 0, 0, true, widths, 2, false));
  ASSERT_TRUE(addTextOverlay(&l.list, "A\x01", "Helvetica", 10, false, false, 0, 0, 0, 0, false, nullptr, 0, false));
  // More widths than characters: the result must have one advance for each of the two bytes, not
  // five.
  const int many[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(addTextOverlay(&l.list, "AB", "Helvetica", 10, false, false, 0, 0, 0, 0, true, many, 5, false));
  // Helvetica's A is 667 units wide: 6.67 points at size 10; a byte without a glyph is 0.
  EXPECT_EQ(overlayAdvances(*l.at<TextOverlay>(0)), (std::vector<double>{1.0, 2.0, 6.67}));
  EXPECT_EQ(overlayAdvances(*l.at<TextOverlay>(1)), (std::vector<double>{6.67, 0.0}));
  EXPECT_EQ(overlayAdvances(*l.at<TextOverlay>(2)).size(), 2u);
}

// The PostScript of overlays, written into a device over a fixture at a language level.
class OverlayPostScript {
 public:
  // Member order matters here. The settings are published before the fixture and the device are
  // created, and the device is destroyed first, while doc_ and the job string it writes to still
  // exist.
  explicit OverlayPostScript(const char* level)
      : settings_(ps_test::levelConfig(level), "overlay-ps"), doc_(ps_test::openFixture("vector.pdf")) {
    device_.reset(new PSOutputDev(ps_test::appendToString, &job, doc_->xref, doc_->catalog, 1, 1, 0, 0, 612, 792,
                                  true));
  }
  std::string write(const WinPDFPrinterOverlay* o) {
    // Drops what the device wrote at its creation or for the previous overlay, so that the
    // returned text belongs to o alone. The string object itself has to stay, because the device
    // holds its address.
    job.clear();
    writeOverlayPostScript(device_.get(), o);
    return job;
  }
  std::string job;

 private:
  vorn_test::PublishedSettings settings_;
  std::unique_ptr<EngineDocument> doc_;
  std::unique_ptr<PSOutputDev> device_;
};

TEST(Overlays, TextPostScriptIsExact) {
  OverlayList l;
  // Equal colour components come out as setgray: 128 / 255 is 0.50. The advances are the standard
  // widths at size 12: 722 * 12 / 1000 = 8.66 for H and 278 * 12 / 1000 = 3.34 for i.
  ASSERT_TRUE(addTextOverlay(&l.list, "Hi", "Times-Roman", 12, false, false, 0x808080, 72, 100, 0, false, nullptr, 0,
                             false));
  // An angle other than 0 needs a translate and rotate inside gsave and grestore, where the
  // upright text above gets by with a plain moveto.
  ASSERT_TRUE(addTextOverlay(&l.list, "Hi", "Arial", 10, false, false, 0x0000FF, 72, 100, 90, false, nullptr, 0,
                             false));
  ASSERT_TRUE(addTextOverlay(&l.list, std::string(70, 'a').c_str(), "Arial", 10, false, false, 0, 0, 0, 0, false,
                             nullptr, 0, false));
  // One width for five bytes: 250 becomes 0.25, and the other four bytes fall back to 600 * 10 /
  // 1000 = 6.00.
  const int one[1] = {250};
  ASSERT_TRUE(addTextOverlay(&l.list, "(a)\\\xe9", "Courier", 10, false, false, 0, 0, 0, 0, true, one, 1, false));
  for (const char* level : {"level1", "level2", "level3"}) {
    SCOPED_TRACE(level);
    OverlayPostScript ps(level);
    EXPECT_EQ(ps.write(l.at<TextOverlay>(0)),
              "72.00 102.62 moveto\n/Times-Roman findfont 12 scalefont setfont\n0.50 setgray\n(Hi) [ 8.66 3.34 ] "
              "xshow\n");
    // Colours carry red in the lowest byte, so 0x0000FF is pure red. Level 1 output has no colour
    // operator here and gets the brightness of red, 0.30, as a gray.
    const std::string red = std::string(level) == "level1" ? "0.30 setgray\n" : "1.00 0.00 0.00 setrgbcolor\n";
    EXPECT_EQ(ps.write(l.at<TextOverlay>(1)),
              "gsave 72.00 102.25 translate 90 rotate 0 0 moveto\n/Helvetica findfont 10 scalefont setfont\n" + red +
                  "(Hi) [ 7.22 2.22 ] xshow\ngrestore\n");
    // A long text continues after its 63rd character.
    const std::string longText = ps.write(l.at<TextOverlay>(2));
    // A backslash before a line end is ignored inside a PostScript string, so the 63 and 7
    // characters still form one text of 70.
    EXPECT_NE(longText.find("(" + std::string(63, 'a') + "\\\n" + std::string(7, 'a') + ")"), std::string::npos)
        << longText;
    // One advance per byte: the host's first, then the standard widths (Courier: 600).
    const std::string escaped = ps.write(l.at<TextOverlay>(3));
    // Parentheses and the backslash are escaped, and the byte 0xE9 is written as octal 351. The
    // advances count the original bytes, not the escaped characters, since xshow needs one number
    // per character shown.
    EXPECT_NE(escaped.find("(\\(a\\)\\\\\\351) [ 0.25 6.00 6.00 6.00 6.00 ] xshow\n"), std::string::npos) << escaped;
  }
}

TEST(Overlays, RectangleAndImagePostScriptAreExact) {
  OverlayList l;
  // The corners (10, 20) and (110, 70) become an origin with width 100 and height 50, as
  // rectstroke wants them. The width -1 is written as 1.00.
  for (double width : {-1.0, 0.0, 0.5}) ASSERT_TRUE(addFieldRectOverlay(&l.list, 10, 20, 110, 70, 0x00FF00, width, 0));
  // 2 x 2 pixels, top row red and green, bottom row blue and white.
  plat::HBITMAP b = makeBitmap(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  // At 144 pixels per inch, 2 pixels cover 2 * 72 / 144 = 1 point, which is why the expected
  // matrix scales by 1 and moves to 50, 60.
  ASSERT_TRUE(addImageOverlay(&l.list, b, 50, 60, 144, false));
  // The overlay copied its pixels when it was added, so the bitmap can go before the PostScript is
  // written.
  plat::DeleteObject(b);
  OverlayPostScript ps("level2");
  const char* widths[3] = {"1.00", "0.00", "0.50"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ps.write(l.at<FieldRectOverlay>(i)), std::string("gsave\n0.00 1.00 0.00 setrgbcolor\n") + widths[i] +
                                                        " setlinewidth\n10.00 20.00 100.00 50.00 rectstroke\ngrestore\n");
  }
  const std::string image = ps.write(l.at<ImageOverlay>(3));
  // The cut falls after the image operator and its line end, 6 characters, because the encoded
  // samples follow directly.
  EXPECT_EQ(image.substr(0, image.find("image\n") + 6),
            "gsave\n[1 0 0 1 50 60] concat\n/DeviceRGB setcolorspace\n<<\n  /ImageType 1\n  /Width 2\n  /Height 2\n"
            "  /ImageMatrix [2 0 0 -2 0 2]\n  /BitsPerComponent 8\n  /Decode [0 1 0 1 0 1]\n"
            "  /DataSource currentfile\n    /ASCII85Decode filter\n    /RunLengthDecode filter\n>>\nimage\n");
  // The samples, decoded the way the printer decodes them, are the top row first as R, G, B.
  const std::string data = image.substr(image.find("image\n") + 6);
  ASSERT_NE(data.find("~>"), std::string::npos);
  // The decoding check runs only where Ghostscript is installed; the header and the end marker are
  // checked regardless.
  if (vorn_test::haveProgram("gs")) {
    const std::string dir = vorn_test::makeTempDir("overlay-image");
    vorn_test::writeFile(dir + "/decode.ps",
                         "/out (%stdout) (w) file def\n/dump { /src exch def { src read { out exch 3 string cvs "
                         "writestring out ( ) writestring } { exit } ifelse } loop out flushfile } def\n"
                         "currentfile /ASCII85Decode filter /RunLengthDecode filter dump\n" +
                             data.substr(0, data.find("~>") + 2) + "\n");
    // The quiet option keeps the start-up text off standard output, so r.out holds nothing but the
    // dumped samples.
    vorn_test::CommandResult r =
        vorn_test::runCommand({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", dir + "/decode.ps"});
    EXPECT_EQ(r.out, "255 0 0 0 255 0 0 0 255 255 255 255 ") << r.err;
  }
}

TEST(Overlays, HostileValuesNeverBreakTheWriters) {
  OverlayList l;
  // NaN and infinity matter as much as the large numbers: they slip through ordinary range
  // comparisons and have no valid PostScript spelling.
  const double huge[] = {1e308, -1e308, std::nan(""), INFINITY};
  for (double v : huge) {
    ASSERT_TRUE(addTextOverlay(&l.list, "x", "Arial", 2000000000, true, true, 0xFFFFFFFF, v, v, -2000000000, false,
                               nullptr, 0, false));
    ASSERT_TRUE(addFieldRectOverlay(&l.list, v, v, -v, v, 0, v, v > 0));
  }
  const int negative[2] = {-2000000000, 2000000000};
  ASSERT_TRUE(addTextOverlay(&l.list, "xy", "Arial", -5, false, false, 0, 0, 0, 0, true, negative, 2, false));
  OverlayPostScript ps("level2");
  // Only the presence of output is checked, not its text; the aim is that each overlay gets
  // through the writer.
  for (int i = 0; i < l.list.length(); ++i) EXPECT_FALSE(ps.write(l.at<WinPDFPrinterOverlay>(i)).empty());
  // And into a raster.
  const uint8_t white[4] = {255, 255, 255, 255};
  SplashOutputDev raster(SplashPixelFormat::Gray8, 4, false, white, true, false);
  std::unique_ptr<EngineDocument> doc = ps_test::openFixture("vector.pdf");
  raster.startDocument(doc->xref);
  // The page is rendered first so that the raster has a bitmap to paint on. At 36 dpi it is half
  // size, which the matrix follows with its scale of 0.5 and the page height 792 / 2 = 396.
  doc->renderPage(&raster, 1, 36, 36, 0, false, true, true, nullptr, nullptr);
  const double matrix[6] = {0.5, 0, 0, -0.5, 0, 396};
  paintOverlaysIntoRaster(&raster, &l.list, false, matrix);
  // One call paints the overlays on top of the page and the other those under it. The list holds
  // both kinds, so both calls are needed to reach every entry.
  paintOverlaysIntoRaster(&raster, &l.list, true, matrix);
}

// Text painted into a raster advances along its angle, also between the quarter turns.
TEST(Overlays, RasterTextAdvancesAlongItsAngle) {
  // Helvetica is mapped to a font file on this machine, so the ink checks below depend on that
  // file being installed.
  vorn_test::PublishedSettings settings(
      "displayFontT1 Helvetica /usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1\n", "overlay-raster");
  std::unique_ptr<EngineDocument> doc = ps_test::openFixture("vector.pdf");
  const uint8_t white[4] = {255, 255, 255, 255};
  for (int rotation : {0, 45, 90}) {
    SCOPED_TRACE(rotation);
    SplashOutputDev raster(SplashPixelFormat::Gray8, 4, false, white, true, false);
    raster.startDocument(doc->xref);
    OverlayList l;
    // The final true puts the text above the page, which matches the false passed to
    // paintOverlaysIntoRaster below; with the two out of step nothing would be painted.
    ASSERT_TRUE(addTextOverlay(&l.list, "IIIIII", "Helvetica", 40, false, false, 0, 200, 300, rotation, false,
                               nullptr, 0, true));
    doc->renderPage(&raster, 1, 72, 72, 0, false, true, true, nullptr, nullptr);
    // Wipes the fixture's own drawing, so that any dark pixel found later comes from the overlay.
    raster.rasterizer()->clearTo(white, 255);
    // One pixel per point at 72 dpi with y turned over: the device row is 792 - y, the same step
    // inkNear takes.
    const double matrix[6] = {1, 0, 0, -1, 0, 792};
    paintOverlaysIntoRaster(&raster, &l.list, false, matrix);
    const SplashPixmap* pm = raster.pagePixmap();
    // Counts the dark pixels in a square of 7 x 7 around a page point, at most 49. The margin of 3
    // pixels absorbs rounding and soft glyph edges.
    auto inkNear = [&](double x, double y) {  // page points
      int n = 0;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const int px = static_cast<int>(x) + dx, py = static_cast<int>(792 - y) + dy;
          n += pm->row(py)[px] < 128;
        }
      return n;
    };
    // The fifth I's stem centre: its origin lies 4 advances (11.12 points each) along the
    // angle, the stem 5.6 points along and 14 points up from it in the text's own axes.
    const double a = rotation * 3.141592654 / 180, c = std::cos(a), s = std::sin(a);
    // The baseline is not at the 300 passed in: adding the overlay raised it by 225 * 40 / 1000 =
    // 9, to 309.
    const double y0 = 300 + 225 * 40 / 1000.0;
    const double ox = 200 + 4 * 11.12 * c, oy = y0 + 4 * 11.12 * s;
    // The offset (5.6, 14) is turned by the same angle as the text. At 0 degrees the point is
    // (250.08, 323); at 90 degrees it is (186, 359.08).
    EXPECT_GT(inkNear(ox + 5.6 * c - 14 * s, oy + 5.6 * s + 14 * c), 10);
    // At 45 degrees the stem belongs near (225.5, 354.3), while the wrong advance would put it
    // near (238.5, 322.9), far enough away for the two squares not to overlap.
    if (rotation == 45) {
      // Not where an advance along x alone would have put it.
      EXPECT_EQ(inkNear(200 + 4 * 11.12 + 5.6 * c - 14 * s, y0 + 5.6 * s + 14 * c), 0);
    }
  }
}

}  // namespace
