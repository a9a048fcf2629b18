// Barcodes into page content: the block of stub rectangles, the metafile walk, the box of a
// captured symbol on the page, refused values, Barcode::draw's box and result, and the
// four symbologies read back from an independent rendering (mutool, then zbarimg and
// ZXingReader) on upright and rotated pages.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formexport/BarcodeCapture.h"
#include "formexport/FieldContentWriter.h"
#include "platform/DeviceContext.h"
#include "platform/GdiShapes.h"
#include "platform/GdiTestControls.h"
#include "support/TestSupport.h"
#include "tests/formexport/ExportTestSupport.h"

using namespace QVBVorn;

namespace {

// The opening text of each block on an unrotated 612 by 792 page: save the state, an identity
// matrix, then a clip to the page. Its clip line also ends in " re", so rectangles() returns it
// ahead of anything drawn.
const char kFrame[] = "q\n1.00 0.00 0.00 1.00 0 0 cm\n0 0 612 792 re\nW\nn\n";

// The box is in points with y growing upward, and the order is left, bottom, right, top. The ref
// is built from the symbology number, so symbology 7 gives "code7", the text the error check looks
// for. Page, rotation and error-correction level keep their defaults unless a test sets them.
Barcode barcode(int symbology, const std::string& value, float left, float bottom, float right, float top) {
  Barcode b;
  b.ref = "code" + std::to_string(symbology);
  b.symbology = symbology;
  b.value = value;
  b.left = left;
  b.bottom = bottom;
  b.right = right;
  b.top = top;
  return b;
}

// The numbers of each "x y w h re" line of a content text.
std::vector<std::vector<double>> rectangles(const std::string& content) {
  std::vector<std::vector<double>> out;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    // The size test must come first: on a line shorter than three characters, size() - 3 would
    // wrap around and compare() would throw.
    if (line.size() < 3 || line.compare(line.size() - 3, 3, " re") != 0) continue;
    std::istringstream nums(line);
    // Starts as four zeros, and extraction stops after the fourth number, so the trailing "re" is
    // never parsed.
    std::vector<double> v(4);
    nums >> v[0] >> v[1] >> v[2] >> v[3];
    out.push_back(v);
  }
  return out;
}

}  // namespace

// Rectangles go in as left, top, right, bottom in dots of 0.12 point (600 to the inch), with y
// growing downward. The first becomes the white background and the later ones black bars.
TEST(BarcodeCapture, StubRectangles) {
  PageContent page;
  page.frame = makePageFrame(612, 792, 0);
  // Top 600 and bottom 1200 dots on a 792-point page: y from 648 to 720.
  appendBarcodeBlock(&page, {{100, 600, 200, 1200}, {120, 600, 140, 1200}, {160, 600, 170, 1200}});
  // For the second rectangle, x is 120 * 0.12 = 14.40 and the width 20 * 0.12 = 2.40. The colour
  // operators appear only when the colour changes, so the third rectangle has none of its own.
  EXPECT_EQ(page.content, std::string(kFrame) +
                              "0 Tw\n0 Tc\n0 g\n0.12 w\n"
                              "1 G\n1 g\n12.00 648.00 12.00 72.00 re\nB\n"
                              "0 G\n0 g\n14.40 648.00 2.40 72.00 re\nB\n"
                              "19.20 648.00 1.20 72.00 re\nB\n"
                              "Q\n");
  // One rectangle only is drawn white; two barcodes in a row are two whole blocks.
  PageContent two;
  two.frame = page.frame;
  appendBarcodeBlock(&two, {{0, 0, 600, 600}});
  appendBarcodeBlock(&two, {{0, 0, 600, 600}});
  const std::string block =
      std::string(kFrame) + "0 Tw\n0 Tc\n0 g\n0.12 w\n1 G\n1 g\n0.00 720.00 72.00 72.00 re\nB\nQ\n";
  EXPECT_EQ(two.content, block + block);
  // Each barcode adds its own entry, even directly after another barcode.
  EXPECT_EQ(two.blocks, (std::vector<std::string>{"BARCODE", "BARCODE"}));
  appendBarcodeBlock(&two, {});
  EXPECT_EQ(two.content, block + block) << "no rectangle, no block";

  // A barcode first: the next text opens a text block of its own.
  auto registry = export_test::standardRegistry();
  Text t;
  t.ref = "t";
  t.value = "x";
  t.fontName = "Arial";
  ASSERT_TRUE(writeTextFieldContent(&two, registry.get(), t));
  // Skips the two barcode blocks and compares the rest. The frame is repeated because the
  // barcode's closing Q has dropped the earlier clip and matrix. There is no Q at the end yet, as
  // the text block is still open.
  EXPECT_EQ(two.content.substr(2 * block.size()),
            std::string(kFrame) + "0 Tw\n0 Tc\n0 0 0 rg\nBT\n/QVB_F1 1 Tf\n12 0 0 12 0.00 2.70 Tm\n(x) Tj\n");
}

// State and mapping-mode records are mixed in with the two rectangles to show that the callback
// passes over them and still lets the enumeration run to its end.
TEST(BarcodeCapture, MetafileWalkKeepsRectanglesOnly) {
  plat::HDC reference = plat::CreateCompatibleDC(nullptr);
  plat::HDC mf = plat::CreateEnhMetaFileA(reference, nullptr, nullptr, nullptr);
  plat::SaveDC(mf);
  plat::Rectangle(mf, 1, 2, 3, 4);
  plat::SetMapMode(mf, plat::MM_ANISOTROPIC);
  // Negative and upside-down coordinates under another mapping mode: the walk must return them as
  // recorded, neither reordered nor scaled.
  plat::Rectangle(mf, -5, 6, 7, -8);
  plat::RestoreDC(mf, -1);
  plat::HENHMETAFILE closed = plat::CloseEnhMetaFile(mf);
  std::vector<MetafileRectangle> rects;
  ASSERT_TRUE(plat::EnumEnhMetaFile(reference, closed, collectMetafileRectangles, &rects, nullptr));
  plat::DeleteEnhMetaFile(closed);
  plat::DeleteDC(reference);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].left, 1);
  EXPECT_EQ(rects[0].bottom, 4);
  EXPECT_EQ(rects[1].left, -5);
  EXPECT_EQ(rects[1].top, 6);
  EXPECT_EQ(rects[1].right, 7);
  EXPECT_EQ(rects[1].bottom, -8);
}

TEST(BarcodeCapture, SymbolLiesInItsBoxOnThePage) {
  struct Case {
    // Width and height of the page as displayed, after rotation; the clip rectangle is expected to
    // have exactly this size.
    int w, h, rotation;
  } frames[] = {{612, 792, 0}, {792, 612, 90}, {612, 792, 180}, {595, 842, 270}};
  for (const Case& f : frames) {
    for (int symbology : {kCode39, kPDF417, kInt2of5, kQRCode}) {
      PageContent page;
      page.frame = makePageFrame(f.w, f.h, f.rotation);
      // Six digits are a value that all four symbologies accept; kInt2of5, for one, refuses
      // letters.
      const Barcode b = barcode(symbology, "123456", 300, 400, 500, 450);
      ASSERT_TRUE(captureBarcodeContent(&page, b)) << symbology;
      const std::vector<std::vector<double>> r = rectangles(page.content);
      // The clip, the background and at least two bars, so the indexing below is valid and the
      // loop over the bars has something to check.
      ASSERT_GT(r.size(), 3u);
      // r[0] is the page clip; r[1] the background: the box (1-D) or a centred square-moduled
      // symbol (2-D), within a dot (0.12 point) and a half.
      EXPECT_EQ(r[0], (std::vector<double>{0, 0, double(f.w), double(f.h)}));
      // One and a half dots are 0.18 point, rounded up to 0.2.
      const double slack = 0.2;
      const std::vector<double>& bg = r[1];
      EXPECT_GE(bg[0], 300 - slack);
      EXPECT_GE(bg[1], 400 - slack);
      EXPECT_LE(bg[0] + bg[2], 500 + slack);
      EXPECT_LE(bg[1] + bg[3], 450 + slack);
      if (symbology == kCode39 || symbology == kInt2of5) {
        EXPECT_NEAR(bg[0], 300, slack);
        EXPECT_NEAR(bg[1], 400, slack);
        EXPECT_NEAR(bg[2], 200, slack);
        EXPECT_NEAR(bg[3], 50, slack);
      } else {
        // The middle of the box is (300 + 500) / 2 = 400 across and (400 + 450) / 2 = 425 up.
        EXPECT_NEAR(bg[0] + bg[2] / 2, 400, slack) << "centred";
        EXPECT_NEAR(bg[1] + bg[3] / 2, 425, slack);
      }
      // The content has two decimals. Rounding keeps the order of left and bottom edges, so those
      // need almost no tolerance, but a right or top edge is the sum of two rounded numbers and
      // can be off by about a hundredth.
      for (size_t i = 2; i < r.size(); ++i) {
        EXPECT_GE(r[i][0], bg[0] - 1e-9);
        EXPECT_GE(r[i][1], bg[1] - 1e-9);
        EXPECT_LE(r[i][0] + r[i][2], bg[0] + bg[2] + 0.011);
        EXPECT_LE(r[i][1] + r[i][3], bg[1] + bg[3] + 0.011);
      }
    }
  }
}

TEST(BarcodeCapture, RefusedValuesFailEmptyValuesDrawNothing) {
  PageContent page;
  page.frame = makePageFrame(612, 792, 0);
  struct Case {
    int symbology;
    // A character outside the Code 39 set, letters in a digits-only code, and a number that is no
    // known symbology.
    const char* value;
  } refused[] = {{kCode39, "AB@C"}, {kInt2of5, "12AB"}, {7, "123"}};
  for (const Case& c : refused) {
    // A fresh capture for each case, so exactly one error can be expected each time.
    vorn_test::ErrorCapture errors;
    Barcode b = barcode(c.symbology, c.value, 100, 100, 300, 150);
    b.page = 2;
    EXPECT_FALSE(captureBarcodeContent(&page, b)) << c.value;
    ASSERT_EQ(errors.errors().size(), 1u) << c.value;
    EXPECT_NE(errors.errors()[0].message.find("\"" + b.ref + "\" on page 2"), std::string::npos)
        << errors.errors()[0].message;
  }
  EXPECT_TRUE(captureBarcodeContent(&page, barcode(kCode39, "", 100, 100, 300, 150)));
  // All cases share this page, so this also shows that the refused values left no partial block
  // behind. An empty value counts as success, not as an error.
  EXPECT_TRUE(page.content.empty());
  EXPECT_TRUE(page.blocks.empty());
}

TEST(BarcodeCapture, DrawTruncatesTheScaledBox) {
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  Barcode b = barcode(kCode39, "AB", 10.55f, 30.5f, 20.99f, 40.99f);
  // The unknown symbology is tried first, while the call log is still empty; the log checked
  // further down then starts with the calls of the successful draw.
  b.symbology = 7;
  EXPECT_FALSE(b.draw(dc, 10.0f));
  EXPECT_TRUE(plat::test::callLog(dc).empty()) << "an unknown symbology draws nothing";
  b.symbology = kCode39;
  EXPECT_TRUE(b.draw(dc, 10.0f));
  const std::vector<std::string> log = plat::test::callLog(dc);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "SaveDC -> 1");
  // At 10 units per point, 10.55 gives 105.5 and so 105, 40.99 gives 409, and 20.99 gives 209;
  // rounding would give 106, 410 and 210. The 26 characters compared end after the right edge, so
  // the rest of the line is left open.
  EXPECT_EQ(log[1].compare(0, 26, "LPtoDP 105,409=105,409 209"), 0) << log[1];
  EXPECT_EQ(log.back(), "RestoreDC -1 -> 1");
  EXPECT_EQ(plat::test::dcState(dc).saveLevel, 0);
  b.value = "AB@C";
  EXPECT_FALSE(b.draw(dc, 10.0f));
  EXPECT_EQ(plat::test::dcState(dc).saveLevel, 0) << "restored after a refusal too";
  plat::DeleteDC(dc);
}

namespace {

bool haveDecoders() {
  return vorn_test::haveProgram("mutool") && vorn_test::haveProgram("zbarimg") &&
         vorn_test::haveProgram("ZXingReader");
}

struct Decoded {
  std::vector<std::string> zbar;  // every symbol zbarimg read
  std::string pdf417;             // what ZXingReader read as PDF417
};

// Renders a page's content at 300 dpi and reads its barcodes.
Decoded decode(const PageContent& page, const std::string& name) {
  const std::string dir = vorn_test::makeTempDir("barcodes_" + name);
  vorn_test::writeFile(dir + "/content", page.content);
  const PageFrame& f = page.frame;
  // The frame holds the displayed size, but a PDF media box is given before rotation, so a quarter
  // turn swaps the sides: 792 by 612 at 90 degrees is written as a 612 by 792 media box with a
  // rotation of 90.
  const bool turned = f.rotation == 90 || f.rotation == 270;
  const std::string media = "0 0 " + std::to_string(turned ? f.height : f.width) + " " +
                            std::to_string(turned ? f.width : f.height);
  Decoded d;
  vorn_test::CommandResult r =
      vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/formexport/content_page.py"), dir + "/page.pdf",
                             dir + "/content", "--media", media, "--rotate", std::to_string(f.rotation)});
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(r.status, 0) << r.err;
  r = vorn_test::runCommand({"mutool", "draw", "-q", "-r", "300", "-o", dir + "/page.png", dir + "/page.pdf"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The exit status is not checked here; if nothing is read the list stays empty and the caller's
  // has() checks fail. With --raw each line is the bare value, without a symbology prefix.
  r = vorn_test::runCommand({"zbarimg", "--nodbus", "-q", "--raw", dir + "/page.png"});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) d.zbar.push_back(line);
  // Limited to PDF417 so that the other symbols on the same page do not get into the output, which
  // the caller compares as a whole.
  r = vorn_test::runCommand({"ZXingReader", "-format", "PDF417", "-bytes", dir + "/page.png"});
  d.pdf417 = r.out;
  return d;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

TEST(BarcodeCapture, SymbolsDecodeFromARendering) {
  if (!haveDecoders()) GTEST_SKIP() << "mutool, zbarimg or ZXingReader missing";
  struct Case {
    const char* name;
    int w, h, rotation;
  } pages[] = {{"upright", 612, 792, 0}, {"rotate90", 792, 612, 90}, {"rotate270", 792, 612, 270}};
  for (const Case& p : pages) {
    PageContent page;
    page.frame = makePageFrame(p.w, p.h, p.rotation);
    // The boxes do not overlap and reach at most x = 580 and y = 560, so the same layout fits both
    // the 612 by 792 and the 792 by 612 page.
    Barcode code39 = barcode(kCode39, "VORN-39", 40, 500, 260, 560);
    // Its box is 60 wide and 260 high, so the long side runs up the page to suit the quarter turn.
    Barcode turned = barcode(kCode39, "TURNED 90", 520, 40, 580, 300);
    turned.rotate = 90;
    Barcode itf = barcode(kInt2of5, "1234567890", 300, 500, 480, 560);
    Barcode qr = barcode(kQRCode, "https://example.org/vorn?q=1", 40, 300, 160, 420);
    qr.eccLevel = 2;
    Barcode pdf417 = barcode(kPDF417, "Vorn PDF417 0123456789", 200, 300, 480, 420);
    for (const Barcode* b : {&code39, &turned, &itf, &qr, &pdf417}) ASSERT_TRUE(captureBarcodeContent(&page, *b));
    const Decoded d = decode(page, p.name);
    // Several symbols share the page, so each value is looked up in the list and the order in
    // which they were read does not matter.
    EXPECT_TRUE(has(d.zbar, "VORN-39")) << p.name << ": " << testing::PrintToString(d.zbar);
    EXPECT_TRUE(has(d.zbar, "TURNED 90")) << p.name << ": " << testing::PrintToString(d.zbar);
    EXPECT_TRUE(has(d.zbar, "1234567890")) << p.name << ": " << testing::PrintToString(d.zbar);
    EXPECT_TRUE(has(d.zbar, "https://example.org/vorn?q=1")) << p.name << ": " << testing::PrintToString(d.zbar);
    EXPECT_EQ(d.pdf417, "Vorn PDF417 0123456789") << p.name;
  }
}
