// The field content writer as exact page texts: the frame, the block sequence, single
// lines by justification with parentheses and the decimal point, the wrapping table,
// masked values, the escapes and the CID text matrix by rotation and justification. Every
// field is in Arial (the Helvetica row), so the numbers follow from its widths: digits 556,
// period and blank 278, parentheses 333, bottom of the box -225.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formexport/BarcodeCapture.h"
#include "formexport/EditMask.h"
#include "formexport/FieldContentWriter.h"
#include "tests/formexport/ExportTestSupport.h"

using namespace QVBVorn;

namespace {

const char kPortraitOpening[] =
    "q\n1.00 0.00 0.00 1.00 0 0 cm\n0 0 612 792 re\nW\nn\n0 Tw\n0 Tc\n0 0 0 rg\nBT\n";

Text textField(const std::string& value, float left = 100, float bottom = 500, float right = 200, float top = 512) {
  Text t;
  t.ref = "f";
  t.value = value;
  t.left = left;
  t.bottom = bottom;
  t.right = right;
  t.top = top;
  t.fontName = "Arial";
  t.fontSize = 10;
  t.negativesInParenthesis = false;
  return t;
}

// The text after the font selection for one field on a fresh portrait page.
std::string fieldText(const Text& t) {
  auto registry = export_test::standardRegistry();
  PageContent page;
  page.frame = makePageFrame(612, 792, 0);
  EXPECT_TRUE(writeTextFieldContent(&page, registry.get(), t));
  const std::string head = std::string(kPortraitOpening) + "/QVB_F1 1 Tf\n";
  if (page.content.compare(0, head.size(), head) != 0) {
    ADD_FAILURE() << "opening: " << page.content;
    return page.content;
  }
  return page.content.substr(head.size());
}

}  // namespace

TEST(FieldContent, Frames) {
  struct Case {
    int w, h, rotation;
    const char* opening;
  } cases[] = {
      {612, 792, 0, "q\n1.00 0.00 0.00 1.00 0 0 cm\n0 0 612 792 re\nW\nn\n"},
      // A 612 x 792 page with Rotate 90 is displayed 792 x 612.
      {792, 612, 90, "q\n0.00 1.00 -1.00 0.00 612 0 cm\n0 0 792 612 re\nW\nn\n"},
      {612, 792, 180, "q\n-1.00 0.00 0.00 -1.00 612 792 cm\n0 0 612 792 re\nW\nn\n"},
      {792, 612, 270, "q\n0.00 -1.00 1.00 0.00 0 792 cm\n0 0 792 612 re\nW\nn\n"},
      // A landscape page with Rotate 90 is displayed portrait.
      {612, 792, 90, "q\n0.00 1.00 -1.00 0.00 792 0 cm\n0 0 612 792 re\nW\nn\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameOpening(makePageFrame(c.w, c.h, c.rotation)), c.opening) << c.rotation;
  }
}

TEST(FieldContent, BlockSequence) {
  auto registry = export_test::standardRegistry();
  PageContent page;
  page.frame = makePageFrame(612, 792, 0);
  Text a = textField("ab", 100, 700, 200, 712);
  Text b = textField("cd", 100, 680, 200, 692);
  Text c = textField("ef", 100, 660, 200, 672);
  Text bold = textField("gh", 100, 640, 200, 652);
  bold.bold = true;
  Barcode code;
  code.ref = "code";
  code.value = "AB12";
  code.left = 300;
  code.bottom = 600;
  code.right = 500;
  code.top = 650;
  ASSERT_TRUE(writeTextFieldContent(&page, registry.get(), a));
  ASSERT_TRUE(writeTextFieldContent(&page, registry.get(), b));
  ASSERT_TRUE(captureBarcodeContent(&page, code));
  ASSERT_TRUE(writeTextFieldContent(&page, registry.get(), c));
  ASSERT_TRUE(writeTextFieldContent(&page, registry.get(), bold));
  endPageContent(&page);

  const std::string first = std::string(kPortraitOpening) +
                            "/QVB_F1 1 Tf\n"
                            "10 0 0 10 100.00 702.25 Tm\n(ab) Tj\n"
                            "10 0 0 10 100.00 682.25 Tm\n(cd) Tj\n"
                            "ET\nQ\n";
  const std::string barcodeStart =
      "q\n1.00 0.00 0.00 1.00 0 0 cm\n0 0 612 792 re\nW\nn\n0 Tw\n0 Tc\n0 g\n0.12 w\n1 G\n1 g\n";
  // The barcode forgot the face: the next text block selects it again.
  const std::string last = std::string(kPortraitOpening) +
                           "/QVB_F1 1 Tf\n"
                           "10 0 0 10 100.00 662.25 Tm\n(ef) Tj\n"
                           "/QVB_F2 1 Tf\n"
                           "10 0 0 10 100.00 642.28 Tm\n(gh) Tj\n"
                           "ET\nQ\n";
  const std::string& s = page.content;
  ASSERT_EQ(s.compare(0, first.size(), first), 0) << s;
  ASSERT_EQ(s.compare(first.size(), barcodeStart.size(), barcodeStart), 0) << s;
  ASSERT_GE(s.size(), first.size() + last.size());
  EXPECT_EQ(s.substr(s.size() - last.size()), last) << s;
  const std::string middle = s.substr(first.size() + barcodeStart.size(),
                                      s.size() - first.size() - barcodeStart.size() - last.size());
  EXPECT_EQ(middle.substr(middle.size() - 2), "Q\n");
  EXPECT_NE(middle.find("0 G\n0 g\n"), std::string::npos);
  EXPECT_EQ(page.blocks, (std::vector<std::string>{"BT", "BARCODE", "BT"}));
  EXPECT_EQ(page.usedFaces, (std::vector<std::string>{"Arial", "Arial,Bold"}));
  EXPECT_FALSE(page.faceSelected);

  // A second page end changes nothing; clear keeps the frame.
  const std::string before = page.content;
  endPageContent(&page);
  EXPECT_EQ(page.content, before);
  page.clear();
  EXPECT_TRUE(page.content.empty() && page.blocks.empty() && page.usedFaces.empty());
  EXPECT_EQ(page.frame.width, 612);
}

TEST(FieldContent, SingleLines) {
  struct Case {
    const char* value;
    int justification;
    bool parentheses;
    const char* text;
  } cases[] = {
      {"12.50", kJustifyLeft, false, "10 0 0 10 100.00 502.25 Tm\n(12.50) Tj\n"},
      // Parentheses hang the "(" left of the box.
      {"-12.50", kJustifyLeft, true, "10 0 0 10 96.67 502.25 Tm\n(\\(12.50\\)) Tj\n"},
      {"-12.50", kJustifyRight, false, "10 0 0 10 171.65 502.25 Tm\n(-12.50) Tj\n"},
      // 31.68 wide: the ")" ends at the box's right edge.
      {"-12.50", kJustifyRight, true, "10 0 0 10 168.32 502.25 Tm\n(\\(12.50\\)) Tj\n"},
      {"12.50", kJustifyRight, true, "10 0 0 10 174.98 502.25 Tm\n(12.50) Tj\n"},
      {"1234.5", kJustifyCenter, false, "10 0 0 10 134.71 502.25 Tm\n(1234.5) Tj\n"},
      // Decimal: the 4 ends at 200; the point and the 5 stand beyond.
      {"1234.5", kJustifyDecimal, false, "10 0 0 10 177.76 502.25 Tm\n(1234.5) Tj\n"},
      {"1234.5", kJustifyDecimalNoPoint, false, "10 0 0 10 177.76 502.25 Tm\n(1234 5) Tj\n"},
      {"1.2.3", kJustifyDecimal, false, "10 0 0 10 186.10 502.25 Tm\n(1.2.3) Tj\n"},
      {"12", kJustifyDecimal, false, "10 0 0 10 188.88 502.25 Tm\n(12) Tj\n"},
      // The closing parenthesis counts in the shift: "(12" ends at 200, as 12 and 12.50 do.
      {"-12.50", kJustifyDecimal, true, "10 0 0 10 185.55 502.25 Tm\n(\\(12.50\\)) Tj\n"},
      {"-12", kJustifyDecimal, true, "10 0 0 10 185.55 502.25 Tm\n(\\(12\\)) Tj\n"},
      {"-12.50", kJustifyDecimalNoPoint, true, "10 0 0 10 185.55 502.25 Tm\n(\\(12 50\\)) Tj\n"},
      // A justification outside 0-4 is left.
      {"12", 7, false, "10 0 0 10 100.00 502.25 Tm\n(12) Tj\n"},
      {"12", -1, false, "10 0 0 10 100.00 502.25 Tm\n(12) Tj\n"},
  };
  for (const Case& c : cases) {
    Text t = textField(c.value);
    t.justification = c.justification;
    t.negativesInParenthesis = c.parentheses;
    EXPECT_EQ(fieldText(t), c.text) << c.value << " j" << c.justification << " p" << c.parentheses;
  }
}

TEST(FieldContent, SizesVisibilityAndDefaultFace) {
  Text t = textField("x");
  t.autoshrink = true;
  t.shrinkSize = 8;
  EXPECT_EQ(fieldText(t), "8 0 0 8 100.00 501.80 Tm\n(x) Tj\n");
  t.shrinkSize = 0;  // no shrink size: the font size
  EXPECT_EQ(fieldText(t), "10 0 0 10 100.00 502.25 Tm\n(x) Tj\n");

  auto registry = export_test::standardRegistry();
  PageContent page;
  page.frame = makePageFrame(612, 792, 0);
  Text hidden = textField("x");
  hidden.visible = false;
  Text empty = textField("");
  EXPECT_TRUE(writeTextFieldContent(&page, registry.get(), hidden));
  EXPECT_TRUE(writeTextFieldContent(&page, registry.get(), empty));
  EXPECT_TRUE(page.content.empty());
  EXPECT_TRUE(page.blocks.empty());

  // No font name: the text still gets a font (Arial), never "/ 1 Tf" or a Tj without Tf.
  Text noFont = textField("x");
  noFont.fontName.clear();
  EXPECT_TRUE(writeTextFieldContent(&page, registry.get(), noFont));
  EXPECT_EQ(page.content, std::string(kPortraitOpening) + "/QVB_F1 1 Tf\n10 0 0 10 100.00 502.25 Tm\n(x) Tj\n");
  EXPECT_EQ(page.usedFaces, std::vector<std::string>{"Arial"});
}

TEST(FieldContent, OcrFaceMissingFailsTheField) {
  auto registry = export_test::standardRegistry();  // "OCR A Extended" is not installed
  PageContent page;
  page.frame = makePageFrame(612, 792, 0);
  Text t = textField("123");
  t.fontName = "OCR A";
  vorn_test::ErrorCapture errors;
  EXPECT_FALSE(writeTextFieldContent(&page, registry.get(), t));
  EXPECT_TRUE(page.content.empty());
  EXPECT_TRUE(errors.contains("OCR A Extended"));
}

TEST(FieldContent, Masks) {
  const std::string e(1, EditMask::kEmptySlot);
  struct Case {
    std::string value;
    bool overrideMask, multiline;
    const char* shown;
  } cases[] = {
      // Unfilled: the text operators with an empty string.
      {EditMask::format("##-##"), false, false, "()"},
      {EditMask::format("##-##"), false, true, "()"},
      // Partly filled: empty slots show as blanks, on one line or many.
      {"12-" + e + e, false, false, "(12-  )"},
      {"12-" + e + e, false, true, "(12-  )"},
      // With the mask overridden the unfilled text is kept, its slots blank.
      {EditMask::format("##-##"), true, false, "(  -  )"},
  };
  for (const Case& c : cases) {
    Text t = textField(c.value);
    t.mask = "##-##";
    t.overrideMask = c.overrideMask;
    t.multiline = c.multiline;
    const std::string y = c.multiline ? "504.25" : "502.25";
    EXPECT_EQ(fieldText(t), "10 0 0 10 100.00 " + y + " Tm\n" + c.shown + " Tj\n")
        << c.overrideMask << c.multiline;
  }
}

TEST(FieldContent, MultiLine) {
  // a 55, blank 27 tenths at size 10: in a 6-point box "a" fits and "a " does not.
  Text t = textField("a b", 100, 480, 106, 500);
  t.multiline = true;
  t.justification = kJustifyRight;  // not applied to multi-line fields
  t.negativesInParenthesis = true;
  EXPECT_EQ(fieldText(t), "10 0 0 10 100.00 492.25 Tm\n(a) Tj\n10 0 0 10 100.00 482.25 Tm\n(b) Tj\n");
  t.value = "-1\n(2)";
  t.right = 120;
  EXPECT_EQ(fieldText(t), "10 0 0 10 100.00 492.25 Tm\n(-1) Tj\n10 0 0 10 100.00 482.25 Tm\n(\\(2\\)) Tj\n");
}

TEST(FieldContent, WrapTable) {
  ExportFontRecord r;
  r.widths['a'] = r.widths['b'] = 500;  // 50 tenths at size 10
  r.widths[' '] = 250;                   // 25
  r.widths['x'] = 1000;                  // 100
  struct Line {
    int start, length;
    bool broken;
  };
  struct Case {
    const char* text;
    float width;
    std::vector<Line> lines;
  } cases[] = {
      // "a" fits, "a " does not: the blank belongs to no line.
      {"a b", 6, {{0, 1, true}, {2, 1, false}}},
      // "a " fits, "a b" does not: the blank stays on the first line.
      {"a b", 10, {{0, 2, false}, {2, 1, false}}},
      {"a b", 12.5, {{0, 3, false}}},
      // A word longer than the box starts a new line and is cut where the next byte does
      // not fit.
      {"a xxx", 15, {{0, 2, false}, {2, 1, false}, {3, 1, false}, {4, 1, false}}},
      {"xxx", 25, {{0, 2, false}, {2, 1, false}}},
      // A byte wider than the box still opens its line (no empty line before it).
      {"x", 5, {{0, 1, false}}},
      // Blank runs stay in the line until a blank does not fit.
      {"a   b", 10, {{0, 3, true}, {4, 1, false}}},
      {"a\nb", 10, {{0, 1, false}, {2, 1, false}}},
      {"a\n", 10, {{0, 1, false}, {2, 0, false}}},
      {"\n\n", 10, {{0, 0, false}, {1, 0, false}, {2, 0, false}}},
      {"", 10, {{0, 0, false}}},
      // Bytes of no width stay with their word.
      {"\x01\x01 ab", 10, {{0, 3, false}, {3, 2, false}}},
  };
  std::vector<FieldTextLine> lines{{7, 7, true}};
  for (const Case& c : cases) {
    wrapFieldText(r, 10, c.width, c.text, &lines);
    ASSERT_EQ(lines.size(), c.lines.size()) << '"' << c.text << "\" in " << c.width;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].start, c.lines[i].start) << '"' << c.text << "\" line " << i;
      EXPECT_EQ(lines[i].length, c.lines[i].length) << '"' << c.text << "\" line " << i;
      EXPECT_EQ(lines[i].brokenAtBlank, c.lines[i].broken) << '"' << c.text << "\" line " << i;
    }
  }
  // Widths are whole tenths, each truncated: 556 at size 12 is 66 tenths, so three digits
  // fit in 19.85 points (198 tenths), not in 19.75.
  ExportFontRecord digits;
  digits.widths['1'] = 556;
  wrapFieldText(digits, 12, 19.85f, "111", &lines);
  EXPECT_EQ(lines.size(), 1u);
  wrapFieldText(digits, 12, 19.75f, "111", &lines);
  EXPECT_EQ(lines.size(), 2u);
}

TEST(FieldContent, Escapes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"a(b)c\\d", "a\\(b\\)c\\\\d"},
      {"\t\n\x0b\x0c\r x~%/<>[]{}", "\t\n\x0b\x0c\r x~%/<>[]{}"},
      {"\x7f\xe9\xff\x01\x08\x0e\x1f\x80", "\\177\\351\\377\\001\\010\\016\\037\\200"},
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeLiteralText(c.in), c.out);
  EXPECT_EQ(fieldText(textField("caf\xe9")), "10 0 0 10 100.00 502.25 Tm\n(caf\\351) Tj\n");
  EXPECT_EQ(formatFixed2(-0.001), "-0.00");
  EXPECT_EQ(formatFixed2(1e300 * 1e300), "0.00");
  EXPECT_EQ(formatFixed2(2.675), "2.67") << "the binary value rounds, as printf rounds it";
}

// The fast road of formatFixed2 writes what "%.2f" writes: exact ties to the even
// hundredth, signs of values that round to zero, the smallest values, the edge of the
// road at 1e15 and floats of every size the page contents pass.
TEST(FieldContent, FixedTwoDecimalsAsPrintfWritesThem) {
  auto printed = [](double v) {
    char b[400];
    std::snprintf(b, sizeof b, "%.2f", v);
    return std::string(b);
  };
  std::vector<double> values = {0.0, -0.0, 0.125, 0.375, 0.625, 0.875, -0.125, 1.005, 2.5, 0.005, 0.015, 0.045,
                                1234.565, 999999.995, 99.995, 5e-324, -5e-324, 1e-300, 0.0049999999999999999,
                                123456789.125, 1e15 - 0.125, 999999999999999.9, 1e15, 1e15 + 0.5, -1e15, 4e18, 72.0 / 600};
  std::mt19937_64 random(26);
  for (int i = 0; i < 40000; ++i) {
    const int scale = static_cast<int>(random() % 40) - 20;
    const double v = std::ldexp(static_cast<double>(random() >> 11), scale - 53 + 12) * (random() & 1 ? 1 : -1);
    values.push_back(v);
    values.push_back(static_cast<float>(v));
    values.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000000)) / 8);  // exact ties
  }
  for (double v : values) ASSERT_EQ(formatFixed2(v), printed(v)) << std::hexfloat << v;
}

TEST(FieldContent, CidRotationAndJustification) {
  // "AB" is 16.008 wide at 12 points; the descent term is 2.7; the box 100 200 300 260.
  struct Case {
    int rotation, justification;
    const char* matrix;
  } cases[] = {
      {0, kJustifyLeft, "12.00 0.00 -0.00 12.00 100.00 202.70"},
      {0, kJustifyRight, "12.00 0.00 -0.00 12.00 283.99 202.70"},
      {0, kJustifyCenter, "12.00 0.00 -0.00 12.00 192.00 202.70"},
      {90, kJustifyLeft, "-0.00 12.00 -12.00 -0.00 297.30 200.00"},
      {90, kJustifyRight, "-0.00 12.00 -12.00 -0.00 297.30 243.99"},
      {90, kJustifyCenter, "-0.00 12.00 -12.00 -0.00 297.30 222.00"},
      {180, kJustifyLeft, "-12.00 -0.00 0.00 -12.00 300.00 257.30"},
      {180, kJustifyRight, "-12.00 -0.00 0.00 -12.00 116.01 257.30"},
      {180, kJustifyCenter, "-12.00 -0.00 0.00 -12.00 208.00 257.30"},
      {270, kJustifyLeft, "0.00 -12.00 12.00 0.00 102.70 260.00"},
      {270, kJustifyRight, "0.00 -12.00 12.00 0.00 102.70 216.01"},
      {270, kJustifyCenter, "0.00 -12.00 12.00 0.00 102.70 238.00"},
      // Other rotations and justifications count as 0.
      {45, kJustifyRight, "12.00 0.00 -0.00 12.00 283.99 202.70"},
      {90, 3, "-0.00 12.00 -12.00 -0.00 297.30 200.00"},
  };
  for (const Case& c : cases) {
    auto registry = export_test::standardRegistry();
    PageContent page;
    page.frame = makePageFrame(612, 792, 0);
    CID f;
    f.ref = "cid";
    f.value = "AB";
    f.left = 100;
    f.bottom = 200;
    f.right = 300;
    f.top = 260;
    f.fontName = "Arial";
    f.fontSize = 12;
    f.rotate = static_cast<int16_t>(c.rotation);
    f.justification = c.justification;
    ASSERT_TRUE(writeCIDFieldContent(&page, registry.get(), f));
    EXPECT_EQ(page.content, std::string(kPortraitOpening) + "/QVB_F1 1 Tf\n" + c.matrix + " Tm\n(AB) Tj\n")
        << c.rotation << " " << c.justification;
  }
}
