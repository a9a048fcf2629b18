// Text operators and text showing, as the recording device sees them: glyph positions,
// advances, origins and render modes; whole strings; TJ shifts; vertical text; Type 3 glyph
// procedures (with their nesting limit); pattern-filled text; the text clip box.
#include <string>
#include <vector>

#include "foundation/Limits.h"
#include "interp/ContentTestUtil.h"
#include "tests/reader/FontTestUtil.h"

using interp_test::count;
using interp_test::select;
using interp_test::traceContent;
using vorn_test::ErrorCapture;
using vorn_test::PublishedSettings;

namespace {

const char* kHelvetica = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                         "/F2 << /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /Subtype /CIDFontType2 "
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> /W [65 [500]] >>] >> "
                         "/F3 << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 "
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> >>] >> >> >>";

std::vector<std::string> glyphs(const std::string& content, const std::string& resources = kHelvetica) {
  return select(traceContent(content, resources), {"paintGlyph"});
}

}  // namespace

TEST(TextShowingTest, GlyphPositionsAdvancesAndRenderModes) {
  PublishedSettings s;
  std::vector<std::string> expected = {
      "paintGlyph at=10 20 advance=6.67 0 origin=0 0 code=65 bytes=1 render=0 u=0041",
      "paintGlyph at=16.67 20 advance=6.67 0 origin=0 0 code=66 bytes=1 render=0 u=0042",
      // Rise 2, character spacing 1, render mode 2, a scaled text matrix.
      "paintGlyph at=30 42 advance=14.34 0 origin=0 0 code=65 bytes=1 render=2 u=0041",
  };
  EXPECT_EQ(glyphs("BT /F1 10 Tf 10 20 Td (AB) Tj ET BT 2 0 0 2 30 40 Tm 1 Ts 0.5 Tc 2 Tr /F1 10 Tf (A) Tj ET"),
            expected);
}

TEST(TextShowingTest, SpacingScalingAndShifts) {
  PublishedSettings s;
  // Word spacing applies to the byte 32 only; Tz 50 halves the advance with its spacing.
  std::vector<std::string> g = glyphs("BT /F1 10 Tf 4 Tw 1 Tc 50 Tz (A B) Tj ET");
  ASSERT_EQ(g.size(), 3u);
  EXPECT_NE(g[0].find("advance=3.835 0"), std::string::npos) << g[0];
  EXPECT_NE(g[1].find("advance=3.89 0"), std::string::npos) << g[1];
  // A lone byte 32 of an Identity font is no one-byte code: no word spacing.
  g = glyphs("BT /F3 10 Tf 4 Tw (\\000 ) Tj ( ) Tj ET");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_NE(g[0].find("advance=10 0"), std::string::npos) << g[0];
  EXPECT_NE(g[1].find("advance=10 0"), std::string::npos) << g[1];
  // TJ 1000 at size 12 moves back by 12 (times the scaling).
  g = glyphs("BT /F1 12 Tf 50 Tz [(A) 1000 (A)] TJ ET");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_NE(g[1].find("at=-1.998 0"), std::string::npos) << g[1];
  ErrorCapture errors;
  std::string trace = traceContent("BT /F1 12 Tf [(A) -500 5 /x (B)] TJ ET", kHelvetica);
  EXPECT_TRUE(errors.contains("Element of show/space array must be number or string"));
  EXPECT_EQ(count(trace, "applyTextShift"), 2);
  EXPECT_EQ(count(trace, "paintGlyph"), 2);
}

TEST(TextShowingTest, VerticalText) {
  PublishedSettings s;
  // Identity-V: advances down by the default 1000, origin half the glyph's width to the left
  // and 880 up; character spacing runs along the column, horizontal scaling does not apply.
  std::vector<std::string> g = glyphs("BT /F2 10 Tf 1 Tc 50 Tz 100 100 Td <00410042> Tj ET");
  std::vector<std::string> expected = {
      "paintGlyph at=100 100 advance=0 -9 origin=2.5 8.8 code=65 bytes=2 render=0 u=",
      "paintGlyph at=100 91 advance=0 -9 origin=5 8.8 code=66 bytes=2 render=0 u=",
  };
  EXPECT_EQ(g, expected);
  // TJ numbers move along the column.
  g = glyphs("BT /F2 10 Tf [<0041> 1000 <0041>] TJ ET");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_NE(g[1].find("at=0 -20"), std::string::npos) << g[1];
}

TEST(TextShowingTest, WholeStringsAndTheMoveOperators) {
  PublishedSettings s;
  TraceOutputDev::Options strings;
  strings.glyphCalls = false;
  std::string trace = traceContent("BT /F1 10 Tf 12 TL 5 50 Td (AB) Tj (A) ' 3 1 (A A) \" ET", kHelvetica, strings);
  std::vector<std::string> expected = {
      "paintString <4142> at=5 50 render=0",
      "paintString <41> at=5 38 render=0",
      "paintString <412041> at=5 26 render=0",
  };
  EXPECT_EQ(select(trace, {"paintString"}), expected);
  EXPECT_EQ(count(trace, "openString"), 0);
  EXPECT_EQ(count(trace, "openTextOperator"), 3);
  EXPECT_EQ(count(trace, "applyFont"), 1);
  // The double quote sets word and character spacing before its move.
  std::vector<std::string> order = select(trace, {"applyWordSpacing", "applyCharSpacing", "applyTextPosition"});
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[order.size() - 3], "applyWordSpacing 3");
  EXPECT_EQ(order[order.size() - 2], "applyCharSpacing 1");
}

TEST(TextShowingTest, MissingFonts) {
  PublishedSettings s;
  ErrorCapture errors;
  std::string trace = traceContent("BT (A) Tj (A) ' 1 2 (A) \" [(A)] TJ /F9 10 Tf ET", kHelvetica);
  EXPECT_EQ(count(trace, "paintGlyph"), 0);
  EXPECT_EQ(count(trace, "openTextOperator"), 0);
  for (const char* m : {"No font in show", "No font in move/show", "No font in move/set/show", "No font in show/space",
                        "Unknown font tag 'F9'"}) {
    EXPECT_TRUE(errors.contains(m)) << m;
  }
}

TEST(TextShowingTest, Type3GlyphProcedures) {
  PublishedSettings s;
  ErrorCapture errors;
  const std::string res =
      "<< /Font << /T3 << /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
      "/CharProcs << /a << >> stream\n1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f endstream >> "
      "/Encoding << /Differences [97 /a /b] >> /FirstChar 97 /LastChar 98 /Widths [1000 500] >> >> >>";
  std::string trace = traceContent("BT /T3 10 Tf 20 30 Td (aba) Tj ET", res);
  std::vector<std::string> opens = select(trace, {"openType3Glyph"});
  std::vector<std::string> expected = {
      "openType3Glyph at=20 30 advance=10 0 code=97",
      "openType3Glyph at=30 30 advance=5 0 code=98",
      "openType3Glyph at=35 30 advance=10 0 code=97",
  };
  EXPECT_EQ(opens, expected);
  EXPECT_EQ(count(trace, "closeType3Glyph"), 3);
  EXPECT_EQ(count(trace, "fillPath"), 2);
  EXPECT_EQ(count(trace, "setType3AdvanceAndBounds"), 2);
  // The glyph runs with the glyph space mapped onto the text: 10 / 1000 per unit, on the
  // page's top-down device space.
  std::vector<std::string> matrices = select(trace, {"applyMatrix"});
  ASSERT_FALSE(matrices.empty());
  EXPECT_EQ(matrices[0], "applyMatrix 1 0 0 1 0 0 ctm 0.01 0 0 -0.01 20 70");

  // Invisible text runs no glyph procedure; the position still advances.
  trace = traceContent("BT /T3 10 Tf 3 Tr (ab) Tj 0 Tr (a) Tj ET", res);
  opens = select(trace, {"openType3Glyph"});
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0], "openType3Glyph at=15 0 advance=10 0 code=97");
  EXPECT_TRUE(errors.contains("Missing or bad Type3 CharProc entry"));

  // A procedure that leaves states saved: they are restored before the glyph closes.
  const std::string unbalanced =
      "<< /Font << /T3 << /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
      "/CharProcs << /a << >> stream\n1000 0 d0 q q 1 0 0 1 5 5 cm endstream >> "
      "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >> >> >>";
  trace = traceContent("BT /T3 10 Tf (a) Tj ET", unbalanced);
  std::vector<std::string> order = select(trace, {"pushState", "popState", "closeType3Glyph"});
  std::vector<std::string> want = {"pushState", "pushState", "pushState", "popState", "popState", "closeType3Glyph",
                                   "popState"};
  EXPECT_EQ(order, want) << trace;
}

TEST(TextShowingTest, Type3GlyphsThatShowThemselvesStop) {
  PublishedSettings s;
  // The glyph procedure shows the same glyph again: the nesting ends at its limit, and each
  // skipped glyph still advances.
  const std::string res =
      "<< /Font << /T3 << /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 0 0] "
      "/CharProcs << /a << >> stream\n1000 0 d0 BT /T3 1000 Tf (aa) Tj ET endstream >> "
      "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >> >> >>";
  std::string trace = traceContent("BT /T3 10 Tf (a) Tj ET", res);
  const int opens = count(trace, "openType3Glyph");
  // 1 + 2 + 4 + ... + 2^8 glyphs are opened; none beyond depth 8 runs its procedure.
  EXPECT_EQ(opens, (1 << 9) - 1);
  EXPECT_EQ(count(trace, "closeType3Glyph"), opens);
  EXPECT_EQ(count(trace, "setType3Advance"), (1 << 8) - 1);
}

// Procedures run for every character share the page's budget of bytes: with 3 MiB each,
// the budget's worth of glyphs fill and the rest only open and advance; one message.
TEST(TextShowingTest, Type3GlyphProceduresShareAPageBudgetOfBytes) {
  PublishedSettings s;
  ErrorCapture errors;
  const std::string proc = "1000 0 d0" + std::string(3 << 20, ' ') + "0 0 1000 1000 re f";
  const std::string res =
      "<< /Font << /T3 << /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
      "/CharProcs << /a << >> stream\n" + proc + " endstream >> "
      "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >> >> >>";
  const std::string trace = traceContent("BT /T3 10 Tf (" + std::string(20, 'a') + ") Tj ET", res);
  EXPECT_EQ(count(trace, "openType3Glyph"), 20);
  EXPECT_EQ(count(trace, "closeType3Glyph"), 20);
  EXPECT_EQ(count(trace, "fillPath"), static_cast<int>(limits::kMaxType3ProcBytesPerPage / int64_t(proc.size())));
  int messages = 0;
  for (const std::string& m : errors.messages()) messages += m.find("Type 3 glyph procedures too long") == 0;
  EXPECT_EQ(messages, 1);
}

namespace {

// The text and pattern calls of a trace, short: "push", "pop", "mode N" (applyRenderMode),
// "glyph N" (a glyph in render mode N), "clip" (finishTextObject), "fill P1" or "fill P2"
// (a tiling fill, told apart by the cell box).
std::vector<std::string> patternTextCalls(const std::string& content) {
  const std::string res = std::string(kHelvetica).substr(0, std::string(kHelvetica).size() - 2) +
                          " /Pattern << /P1 << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                          "/XStep 10 /YStep 10 /Resources << >> >> stream\n0 0 5 5 re f endstream "
                          "/P2 << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] "
                          "/XStep 4 /YStep 4 /Resources << >> >> stream\n0 0 2 2 re f endstream >> >>";
  TraceOutputDev::Options options;
  options.fillTiles = true;
  std::vector<std::string> out;
  for (const std::string& line : select(traceContent(content, res, options),
                                        {"pushState", "popState", "applyRenderMode", "paintGlyph",
                                         "finishTextObject", "fillTilingPattern"})) {
    if (line == "pushState") {
      out.push_back("push");
    } else if (line == "popState") {
      out.push_back("pop");
    } else if (line == "finishTextObject") {
      out.push_back("clip");
    } else if (line.compare(0, 16, "applyRenderMode ") == 0) {
      out.push_back("mode " + line.substr(16));
    } else if (line.compare(0, 10, "paintGlyph") == 0) {
      out.push_back("glyph " + line.substr(line.find("render=") + 7, 1));
    } else {
      out.push_back(line.find("bbox=[0 0 10 10]") != std::string::npos ? "fill P1" : "fill P2");
    }
  }
  return out;
}

}  // namespace

// Each string shown in a Pattern fill space is filled with the pattern current when it is
// shown: its glyphs clip in a state of their own (render mode 7), the pattern fills through
// them, and the rest of the render mode follows with the string shown again: the stroke
// (over the fill) and the clip that the text object applies at ET.
TEST(TextShowingTest, PatternFilledText) {
  PublishedSettings s;
  using V = std::vector<std::string>;
  // The tiling fill saves a state of its own.
  const V firstRun = {"push", "mode 7", "glyph 7", "clip", "mode 0", "push", "fill P1", "pop", "pop"};
  // Two patterns in one text object.
  EXPECT_EQ(patternTextCalls("/Pattern cs BT /F1 10 Tf /P1 scn (A) Tj /P2 scn (A) ' ET"),
            (V{"push", "mode 7", "glyph 7", "clip", "mode 0", "push", "fill P1", "pop", "pop",  //
               "push", "mode 7", "glyph 7", "clip", "mode 0", "push", "fill P2", "pop", "pop", "clip"}));
  // A pattern, then a plain colour; a plain colour, then a pattern.
  V calls = firstRun;
  calls.insert(calls.end(), {"glyph 0", "clip"});
  EXPECT_EQ(patternTextCalls("/Pattern cs /P1 scn BT /F1 10 Tf (A) Tj 0 g (A) Tj ET"), calls);
  calls = {"glyph 0"};
  calls.insert(calls.end(), firstRun.begin(), firstRun.end());
  calls.push_back("clip");
  EXPECT_EQ(patternTextCalls("BT /F1 10 Tf (A) Tj /Pattern cs /P1 scn (A) Tj ET"), calls);
  // Fill and stroke: the stroke follows the fill. Fill, stroke and clip: the stroke and the
  // clip follow it.
  calls = {"mode 2"};
  calls.insert(calls.end(), firstRun.begin(), firstRun.end());
  calls.insert(calls.end(), {"mode 1", "glyph 1", "mode 2", "clip"});
  EXPECT_EQ(patternTextCalls("/Pattern cs /P1 scn BT /F1 10 Tf 2 Tr (A) Tj ET"), calls);
  calls = {"mode 6"};
  calls.insert(calls.end(), firstRun.begin(), firstRun.end());
  calls.insert(calls.end(), {"mode 5", "glyph 5", "mode 6", "clip"});
  EXPECT_EQ(patternTextCalls("/Pattern cs /P1 scn BT /F1 10 Tf 6 Tr (A) Tj ET"), calls);
  // A device that paints no patterns gets the string as it stands.
  TraceOutputDev::Options noFills;
  noFills.nonText = false;
  EXPECT_EQ(select(traceContent("/Pattern cs BT /F1 10 Tf 2 Tr (A) Tj ET", kHelvetica, noFills),
                   {"pushState", "popState", "applyRenderMode", "paintGlyph", "finishTextObject"}),
            (V{"applyRenderMode 2", "paintGlyph at=0 0 advance=6.67 0 origin=0 0 code=65 bytes=1 render=2 u=0041",
               "finishTextObject"}));
  // TJ: each string a run of its own; the advance carries over.
  const std::string trace =
      traceContent("/Pattern cs BT /F1 10 Tf [(A) -1000 (B)] TJ ET", "<< /Font << /F1 << /Type /Font "
                   "/Subtype /Type1 /BaseFont /Helvetica >> >> /Pattern << /P1 << /PatternType 2 /Shading << "
                   "/ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function << /FunctionType 2 "
                   "/Domain [0 1] /N 1 >> >> >> >> >>");
  std::vector<std::string> g = select(trace, {"paintGlyph"});
  ASSERT_EQ(g.size(), 2u) << trace;
  EXPECT_NE(g[1].find("at=16.67 0"), std::string::npos) << g[1];
  EXPECT_EQ(count(trace, "pushState"), count(trace, "popState"));
}

namespace {

// Records the clip box the state holds when a path is filled.
class ClipBoxDevice : public TraceOutputDev {
 public:
  ClipBoxDevice() : TraceOutputDev(nullptr, Options()) {}
  void fillPath(GraphicsState* state) override {
    box = {state->clipXMin, state->clipYMin, state->clipXMax, state->clipYMax};
  }
  std::vector<double> box;
};

std::vector<double> clipBoxAfter(const std::string& content) {
  ClipBoxDevice dev;
  interp_test::runContent(&dev, content, kHelvetica);
  return dev.box;
}

}  // namespace

TEST(TextShowingTest, TextClipBox) {
  PublishedSettings s;
  // Clip mode with no text shown since BT: the clip box stays the page's.
  EXPECT_EQ(clipBoxAfter("BT 7 Tr ET 0 0 1 1 re f"), (std::vector<double>{0, 0, 100, 100}));
  // Clip text shrinks the box to the text's extent, widened by the font size.
  std::vector<double> box = clipBoxAfter("BT /F1 10 Tf 7 Tr 40 50 Td (A) Tj ET 0 0 1 1 re f");
  ASSERT_EQ(box.size(), 4u);
  EXPECT_NEAR(box[0], 30, 1e-9);
  EXPECT_NEAR(box[1], 40, 1e-9);
  EXPECT_NEAR(box[2], 56.67, 1e-9);
  EXPECT_NEAR(box[3], 60, 1e-9);
}
