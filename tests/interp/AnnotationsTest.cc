// Annotations: reading (rectangle, flags, border, appearance state and stream), the list
// (order, left-out subtypes, bad rectangles) and drawing through the page with the flags of
// both modes, a Link's border, and field trees whose links loop.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ByteString.h"
#include "interp/ContentTestUtil.h"
#include "interp/TraceOutputDev.h"
#include "reader/DocumentCatalog.h"
#include "reader/PageAnnotation.h"
#include "reader/PageAnnotationList.h"
#include "support/TestSupport.h"
#include "tests/reader/ReaderTestUtil.h"

namespace {

// Values with references, through the value parser (no resolver: references stay as
// they are).
PdfValue parseValue(const std::string& text) {
  PdfValue v;
  reader_test::parserOver(text)->readValue(&v);
  return v;
}

struct Annot {
  explicit Annot(const std::string& text) : value(parseValue(text)), annot(nullptr, value.dictValue(), ObjRef{7, 0}) {}
  ~Annot() { value.release(); }
  PdfValue value;
  PageAnnotation annot;
};

std::string traceAnnotPage(const std::string& fixture, bool printing) {
  auto doc = reader_test::openFile(vorn_test::fixturePath("annots/" + fixture));
  EXPECT_TRUE(doc->ok);
  TraceOutputDev dev;
  doc->renderPage(&dev, 1, 72, 72, 0, false, true, printing, nullptr, nullptr);
  return dev.text();
}

TEST(Annotations, RectangleFlagsAndBorder) {
  Annot a("<< /Subtype /Link /Rect [100 200 50 20] /F 36 /Border [0 0 1 [3 2]] /C [1 0.5 0] >>");
  EXPECT_TRUE(a.annot.ok);
  EXPECT_EQ(std::vector<double>({a.annot.x1, a.annot.y1, a.annot.x2, a.annot.y2}),
            std::vector<double>({50, 20, 100, 200}));
  EXPECT_EQ(a.annot.flags, 36);
  EXPECT_STREQ(a.annot.subtype->text(), "Link");
  const AnnotationBorder* b = a.annot.border;
  EXPECT_EQ(b->style, borderDashed);
  EXPECT_EQ(b->width, 1);
  ASSERT_EQ(b->dashCount, 2);
  EXPECT_EQ(std::vector<double>({b->dash[0], b->dash[1]}), std::vector<double>({3, 2}));
  EXPECT_EQ(std::vector<double>({b->r, b->g, b->b}), std::vector<double>({1, 0.5, 0}));

  struct Case {
    const char* entries;
    AnnotationBorderStyle style;
    double width;
    int dashCount;
  } cases[] = {
      {"", borderSolid, 1, 0},
      {"/Border [0 0 2]", borderSolid, 2, 0},
      {"/Border [0 0 1 5]", borderSolid, 0, 0},
      {"/Border [0 0 1 [3 /x]]", borderDashed, 1, 2},
      {"/Border [0 0]", borderSolid, 1, 0},
      // BS wins over Border; unknown style names are solid.
      {"/Border [0 0 7] /BS << /S /U /W 3 >>", borderUnderline, 3, 0},
      {"/BS << /S /Q /D [4] >>", borderSolid, 1, 1},
      {"/BS << /S /I >>", borderInset, 1, 0},
  };
  for (const Case& c : cases) {
    Annot x(std::string("<< /Rect [0 0 1 1] ") + c.entries + " >>");
    EXPECT_EQ(x.annot.border->style, c.style) << c.entries;
    EXPECT_EQ(x.annot.border->width, c.width) << c.entries;
    EXPECT_EQ(x.annot.border->dashCount, c.dashCount) << c.entries;
    EXPECT_EQ(x.annot.border->b, 1) << c.entries;  // default colour 0 0 1
  }
  Annot x("<< /Rect [0 0 1 1] /Border [0 0 1 [3 /x]] /C [1 0] >>");
  EXPECT_EQ(x.annot.border->dash[1], 1);  // a non-number dash counts as 1
  EXPECT_EQ(x.annot.border->r, 0);        // C needs exactly three elements
}

TEST(Annotations, BadRectangle) {
  for (const char* text : {"<< /Rect [0 0 10] >>", "<< >>", "<< /Rect (x) >>"}) {
    vorn_test::ErrorCapture errors;
    Annot a(text);
    EXPECT_FALSE(a.annot.ok) << text;
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Bad bounding box for annotation"}) << text;
  }
  Annot a("<< /Rect [1 (x) 3 4] >>");  // a non-number element stays 0
  EXPECT_TRUE(a.annot.ok);
  EXPECT_EQ(a.annot.y1, 0);
}

TEST(Annotations, AppearanceState) {
  struct Case {
    const char* entries;
    const char* state;
    int appearance;  // object number of the chosen appearance, -1 none
  } cases[] = {
      {"/AS /On /AP << /N << /On 10 0 R /Off 11 0 R >> >>", "On", 10},
      {"/AP << /N << /Yes 12 0 R >> >>", "Yes", 12},
      {"/AP << /N << /A 13 0 R /Off 14 0 R >> >>", "Off", 14},
      {"/AP << /N << /A 13 0 R /B 14 0 R >> >>", "Off", -1},
      {"/AP << /N 15 0 R >>", "Off", 15},
      {"/AS /On /AP << /N 15 0 R >>", "On", 15},
      {"/AS /On /AP << /N << /On << >> >> >>", "On", -1},  // only references are taken
      {"", "Off", -1},
  };
  for (const Case& c : cases) {
    Annot a(std::string("<< /Rect [0 0 1 1] ") + c.entries + " >>");
    EXPECT_STREQ(a.annot.appearanceState->text(), c.state) << c.entries;
    if (c.appearance < 0) {
      EXPECT_TRUE(a.annot.appearance.isNone()) << c.entries;
    } else {
      ASSERT_TRUE(a.annot.appearance.isRef()) << c.entries;
      EXPECT_EQ(a.annot.appearance.refNum(), c.appearance) << c.entries;
    }
  }
}

TEST(Annotations, ListKeepsOrderAndLeavesOut) {
  PdfValue annots = parseValue(
      "[<< /Subtype /Text /Rect [0 0 1 1] >> << /Subtype /Link /Rect [0 0 1 1] >> (junk) "
      "<< /Subtype /Popup /Rect [0 0 1 1] >> << /Subtype /Square /Rect [0 0] >> << /Subtype /Circle /Rect [0 0 1 1] >>]");
  vorn_test::ErrorCapture errors;
  PageAnnotationList list(nullptr, nullptr, annots);
  ASSERT_EQ(list.count(), 2);
  EXPECT_STREQ(list.item(0)->subtype->text(), "Link");
  EXPECT_STREQ(list.item(1)->subtype->text(), "Circle");
  EXPECT_EQ(list.findByRef(-1, -1), list.item(0));  // the first direct annotation
  EXPECT_EQ(list.findByRef(3, 0), nullptr);
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Bad bounding box for annotation"});
  annots.release();

  PdfValue notArray = parseValue("<< /Subtype /Link >>");
  PageAnnotationList empty(nullptr, nullptr, notArray);
  EXPECT_EQ(empty.count(), 0);
  notArray.release();
}

// Which appearances of flags.pdf a trace drew, in order (each strokes 0 0 -> N N).
std::vector<std::string> drawnAppearances(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& line : interp_test::select(trace, {"strokePath"})) {
    const std::string prefix = "strokePath m 0 0 l ";
    const bool appearance = line.compare(0, prefix.size(), prefix) == 0;
    out.push_back(appearance ? line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()) : line);
  }
  return out;
}

TEST(Annotations, DrawnInOrderWithTheFlagsOfEachMode) {
  vorn_test::ErrorCapture errors;
  const std::string screen = traceAnnotPage("flags.pdf", false);
  const std::string print = traceAnnotPage("flags.pdf", true);
  // Screen: no flags (1), Print (4) and the states; printing: only those with Print, and
  // Print + NoView (5). The Link's border is the stroke whose path is its rectangle.
  EXPECT_EQ(drawnAppearances(screen),
            std::vector<std::string>({"1", "4", "strokePath m 10 10 l 30 10 l 30 20 l 10 20 l 10 10 h", "10", "12",
                                      "14", "15"}));
  EXPECT_EQ(drawnAppearances(print), std::vector<std::string>({"4", "5", "strokePath m 10 10 l 30 10 l 30 20 l 10 20 l "
                                                               "10 10 h",
                                                               "10", "12", "14", "15"}));
  // The first appearance (BBox 0 0 10 10) is fitted onto the sorted rectangle 50 20 100 200.
  EXPECT_NE(screen.find("applyMatrix 5 0 0 18 50 20"), std::string::npos) << screen;
  // The Link border: red, width 2.
  EXPECT_NE(print.find("applyStrokeColor 1 0 0\napplyLineWidth 2\n"), std::string::npos) << print;
  // After the annotations, one flush; the page ends.
  const std::vector<std::string> all = interp_test::lines(print);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], "flushOutput");
  EXPECT_EQ(all.back(), "finishPage");
  std::vector<std::string> expected(2, "Bad bounding box for annotation");
  expected.insert(expected.end(), 2, "Bad form bounding box");
  std::vector<std::string> got = errors.messages();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

TEST(Annotations, FieldTreesThatLoopEnd) {
  vorn_test::ErrorCapture errors;
  const std::string trace = traceAnnotPage("field-loops.pdf", false);
  EXPECT_EQ(interp_test::count(trace, "finishPage"), 1);
}

}  // namespace
