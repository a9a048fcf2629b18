// Shadings painted by sh and through shading patterns, and tiling-pattern fills: the pieces
// the interpreter fills, the state saved around them and the failures.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interp/ContentTestUtil.h"
#include "support/TestSupport.h"

using interp_test::count;
using interp_test::lines;
using interp_test::select;
using interp_test::traceContent;

namespace {

// Runs short content streams against one shared resource dictionary and compares the device calls
// recorded in the returned trace. A content string picks an entry by name, `/Flat sh` from
// /Shading or `/Cells scn` from /Pattern, and the tests then count, select or index the trace
// lines. Most entries have equal colours at both ends or at every corner, so their piece counts
// come from the splitting rules and not from colour differences; /Ramp, /Rgb and /TinyRgb vary the
// colour on purpose. Changing an entry's coordinates, colours or steps changes the numbers
// expected by each test that names it.
const char* const kShadings =
    "<< /Shading <<"
    " /Flat << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0]"
    "   /Function << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >> >>"
    " /Ramp << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0]"
    "   /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>"
    " /Point << /ShadingType 2 /ColorSpace /DeviceGray /Coords [5 5 5.001 5]"
    "   /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>"
    " /Boxed << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /BBox [10 10 20 20]"
    "   /Function << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >> >>"
    " /Fn << /ShadingType 1 /ColorSpace /DeviceGray"
    "   /Function << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >> stream {pop pop 0.5} endstream >>"
    " /Apart << /ShadingType 3 /ColorSpace /DeviceGray /Coords [20 50 10 80 50 10]"
    "   /Function << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >> >>"
    " /Nested << /ShadingType 3 /ColorSpace /DeviceGray /Coords [50 50 0 50 50 40] /Extend [true true]"
    "   /Function << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >> >>"
    " /Tri << /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8"
    "   /Decode [0 255 0 255 0 1] >> hexstream <00000080 00640080 00006480>"
    " /Rgb << /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8"
    "   /Decode [0 100 0 100 0 1 0 1 0 1] >> hexstream <000000FF0000 00FF0000FF00 0000FF0000FF>"
    " /TinyRgb << /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8"
    "   /Decode [0 0.4 0 0.4 0 1 0 1 0 1] >> hexstream <000000FF0000 00FF0000FF00 0000FF0000FF>"
    " /Patch << /ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8"
    "   /Decode [0 255 0 255 0 1] >> hexstream"
    "   <00 0000 0010 0020 0030 1030 2030 3030 3020 3010 3000 2000 1000 80808080>"
    " >> /Pattern <<"
    " /SP << /PatternType 2 /Matrix [1 0 0 1 10 0] /Shading << /ShadingType 2 /ColorSpace /DeviceRGB"
    "   /Coords [0 0 10 0] /Background [0 0 1]"
    "   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 0 0] /N 1 >> >> >>"
    " /Cells << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10"
    "   /Resources << >> >> stream 0 0 5 5 re f endstream"
    " /Plain << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10"
    "   /Resources << >> >> stream 0 0 5 5 re f endstream"
    " /Flat0 << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 0 /YStep 10"
    "   /Resources << >> >> stream 0 0 5 5 re f endstream"
    " /Dense << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 0.001 /YStep 0.001"
    "   /Resources << >> >> stream 0 0 5 5 re f endstream"
    " >> /ColorSpace << /UnderRGB [/Pattern /DeviceRGB] >> >>";

// Each shading is painted directly with sh, and every fillPath in the trace is one piece of it.
// The pieces must lie between one pushState and a final popState, so that the shading's colour
// space does not leak into the content that follows.
TEST(Shading, PiecesOfEachKind) {
  struct Case {
    const char* name;
    // The two radial rows differ by /Extend: /Apart has none and gives 9 bands, while /Nested
    // extends both ends and gives 9 + 2 = 11.
    int fills;
  } cases[] = {
      {"Flat", 2},    // split once at t = 0.5 even when both ends agree
      {"Fn", 4},      // at least one subdivision of the domain
      // Radial bands never reach the far end at once: the last one is halved until it is
      // short, so even one colour gives nine bands.
      {"Apart", 9},    // each band of two tangent subpaths
      {"Nested", 11},  // and the inside of the smaller and the outside of the larger circle
      {"Tri", 1},
      {"Patch", 1},
      {"Point", 2},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    const std::string trace = traceContent(std::string("/") + c.name + " sh", kShadings);
    EXPECT_EQ(count(trace, "fillPath"), c.fills) << c.name << "\n" << trace;
    const std::vector<std::string> all = lines(trace);
    // Stops the test before all[1], front() and back() are read from a trace that is too short.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front(), "pushState") << c.name;
    // The colour space comes straight after the save because none of these shadings has a /BBox;
    // with one, as in /Boxed, the clip takes this place.
    EXPECT_EQ(all[1], "applyFillColorSpace DeviceGray 1") << c.name;
    EXPECT_EQ(all.back(), "popState") << c.name;
    EXPECT_TRUE(errors.errors().empty()) << c.name << "\n" << errors.joined();
  }
}

// Checks the outlines, where the previous test only counts them. Curved shapes are compared by
// their opening operators alone, since the later control points are long decimals or add nothing
// to the check.
TEST(Shading, Geometry) {
  // The axis runs from x = 0 to x = 100, so the split at t = 0.5 falls on x = 50. Each band is
  // stretched across the axis to the clip bounds, y = 0 to 100, and the two share the edge at x =
  // 50.
  const std::vector<std::string> flat = select(traceContent("/Flat sh", kShadings), {"fillPath"});
  EXPECT_EQ(flat, (std::vector<std::string>{"fillPath m 0 0 l 0 100 l 50 100 l 50 0 l 0 0 h",
                                            "fillPath m 50 0 l 50 100 l 100 100 l 100 0 l 50 0 h"}));
  EXPECT_EQ(select(traceContent("/Tri sh", kShadings), {"fillPath"}),
            std::vector<std::string>{"fillPath m 0 0 l 100 0 l 0 100 l 0 0 h"});
  // Coincident end points: every band collapses onto the axis point.
  for (const std::string& fill : select(traceContent("/Point sh", kShadings), {"fillPath"})) {
    // The loop checks the shape only and would accept an empty selection; that there are 2 such
    // bands is asserted in PiecesOfEachKind.
    EXPECT_EQ(fill, "fillPath m 5 5 l 5 5 l 5 5 l 5 5 h");
  }
  const std::vector<std::string> apart = select(traceContent("/Apart sh", kShadings), {"fillPath"});
  ASSERT_EQ(apart.size(), 9u);
  // Counts the move operators in a traced path. The spaces on both sides keep other text from
  // matching, and the first move counts too because a space follows the operator name.
  auto subpaths = [](const std::string& line) {
    int n = 0;
    for (size_t at = line.find(" m "); at != std::string::npos; at = line.find(" m ", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(subpaths(apart[0]), 2);
  const std::vector<std::string> nested = select(traceContent("/Nested sh", kShadings), {"fillPath"});
  ASSERT_EQ(nested.size(), 11u);
  // The last fill is the area outside the larger circle: the clip rectangle first, then a circle
  // starting at x = 50 + 40 = 90, y = 50. Calling rfind with position 0 tests for a prefix only.
  EXPECT_EQ(nested[10].rfind("fillPath m 0 0 l 0 100 l 100 100 l 100 0 l 0 0 h m 90 50 ", 0), 0u) << nested[10];
  const std::vector<std::string> patch = select(traceContent("/Patch sh", kShadings), {"fillPath"});
  ASSERT_EQ(patch.size(), 1u);
  // All four corners have the same colour, so the patch stays whole and its outline starts with
  // the first boundary curve, whose control points are 16 units apart.
  EXPECT_EQ(patch[0].rfind("fillPath m 0 0 c 0 16 0 32 0 48 c ", 0), 0u) << patch[0];
}

// Triangles of three colours are split down to depth 6, unless a piece is already smaller
// than half a device pixel.
TEST(Shading, TriangleSubdivision) {
  // Each level turns one triangle into four, so depth 6 gives 4^6 = 4096 pieces.
  EXPECT_EQ(count(traceContent("/Rgb sh", kShadings), "fillPath"), 4096);
  // The same colours on legs of 0.4 units, where a unit is one device pixel, are under the
  // half-pixel limit from the start, so the triangle is painted once.
  EXPECT_EQ(count(traceContent("/TinyRgb sh", kShadings), "fillPath"), 1);
}

// The gray runs from 0 to 1, so unlike /Flat the bands still differ after the first split and
// division goes on. The colour calls stand in for the bands: more than 128 for a smooth ramp, and
// no more than 256 to bound the work.
TEST(Shading, SmoothRampStaysWithinTheBandLimit) {
  const std::vector<std::string> fills = select(traceContent("/Ramp sh", kShadings), {"applyFillColor"});
  EXPECT_GT(fills.size(), 128u);
  EXPECT_LE(fills.size(), 256u);
}

// The /BBox clip must come after the save, so that the final popState removes it again.
// Antialiasing is switched off before the pieces, which share edges, and back on just before the
// restore.
TEST(Shading, BoundingBoxAntialiasAndUnknownNames) {
  TraceOutputDev::Options options;
  options.vectorAntialias = true;
  const std::vector<std::string> trace = lines(traceContent("/Boxed sh", kShadings, options));
  ASSERT_GE(trace.size(), 6u);
  EXPECT_EQ(trace[1], "clipWithPath m 10 10 l 20 10 l 20 20 l 10 20 l 10 10 h");
  EXPECT_EQ(trace[3], "switchVectorAntialias 0");
  EXPECT_EQ(trace[trace.size() - 2], "switchVectorAntialias 1");

  vorn_test::ErrorCapture errors;
  // The empty trace shows that the name is looked up before any state is saved, so a failed
  // look-up leaves nothing to restore.
  EXPECT_EQ(traceContent("/Nope sh", kShadings), "");
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Unknown shading 'Nope'"});
}

// The first two lines of the trace belong to cs and scn; the fill starts at index 2. The clip has
// to be set before the pattern matrix is applied, because the path is in page coordinates.
TEST(ShadingPattern, FillClipsToThePathWithThePatternMatrix) {
  const std::vector<std::string> trace = lines(traceContent("/Pattern cs /SP scn 0 0 10 10 re f", kShadings));
  ASSERT_GE(trace.size(), 9u);
  EXPECT_EQ(trace[2], "pushState");
  EXPECT_EQ(trace[3], "clipWithPath m 0 0 l 10 0 l 10 10 l 0 10 l 0 0 h");
  EXPECT_EQ(trace[4], "applyMatrix 1 0 0 1 10 0 ctm 1 0 0 -1 10 100");
  EXPECT_EQ(trace[5], "applyFillColorSpace DeviceRGB 3");
  // The background fills the clip bounds (in pattern space) first.
  EXPECT_EQ(trace[6], "applyFillColor 0 0 1");
  // The matrix moves pattern space 10 units to the right, so the page range x = 0 to 10 is x = -10
  // to 0 here.
  EXPECT_EQ(trace[7], "fillPath m -10 0 l 0 0 l 0 10 l -10 10 l -10 0 h");
  EXPECT_EQ(trace.back(), "popState");
  // A stroke with the pattern clips to the outline of the stroked line instead of the path's
  // interior.
  EXPECT_EQ(count(traceContent("/Pattern CS /SP SCN 0 0 10 10 re S", kShadings), "clipWithStrokeOutline"), 1);
}

// ---------------------------------------------------------------------------------------
// Tiling patterns

TEST(TilingPattern, CellsRunRowByRow) {
  // The cell is 10 units wide with a step of 10, so columns -1 and 2 only touch the clip box at x
  // = 0 and x = 20, yet they are included. That gives 4 columns by 4 rows, 16 cells.
  const std::string trace = traceContent("/Pattern cs /Cells scn 0 0 20 20 re f", kShadings);
  const std::vector<std::string> all = lines(trace);
  ASSERT_GE(all.size(), 7u);
  EXPECT_EQ(all[2], "pushState");
  // A coloured cell starts from default colours and line width, not from the Pattern space that is
  // current for the fill.
  EXPECT_EQ(all[3], "applyFillColorSpace DeviceGray 1");
  EXPECT_EQ(all[4], "applyStrokeColorSpace DeviceGray 1");
  EXPECT_EQ(all[5], "applyLineWidth 0");
  EXPECT_EQ(all[6], "clipWithPath m 0 0 l 20 0 l 20 20 l 0 20 l 0 0 h");
  // Columns and rows -1 .. 2 cover the clip box with the cell box.
  const std::vector<std::string> cells = select(trace, {"applyMatrix"});
  ASSERT_EQ(cells.size(), 16u);
  // The column changes fastest: cells[1] is one step to the right, and cells[4] is the first cell
  // of the next row. The ctm offset is 100 + 10 = 110 for row -1.
  EXPECT_EQ(cells[0], "applyMatrix 1 0 0 1 -10 -10 ctm 1 0 0 -1 -10 110");
  EXPECT_EQ(cells[1], "applyMatrix 1 0 0 1 0 -10 ctm 1 0 0 -1 0 110");
  EXPECT_EQ(cells[4], "applyMatrix 1 0 0 1 -10 0 ctm 1 0 0 -1 -10 100");
  EXPECT_EQ(count(trace, "fillPath"), 16);
  EXPECT_EQ(all.back(), "popState");
}

// The pattern fill borrows the path for its clip and gives it back: B strokes it after.
TEST(TilingPattern, FillThenStrokeKeepsThePath) {
  // Both pattern types borrow the path, so both are tried. It is left open on purpose: a closing h
  // added along the way would show up in the stroke.
  for (const char* pattern : {"/Cells", "/SP"}) {
    const std::string trace =
        traceContent(std::string("/Pattern cs ") + pattern + " scn 0 0 m 20 0 l 20 20 l B", kShadings);
    EXPECT_EQ(select(trace, {"strokePath"}), std::vector<std::string>{"strokePath m 0 0 l 20 0 l 20 20"}) << pattern;
    EXPECT_EQ(select(trace, {"clipWithPath"})[0], "clipWithPath m 0 0 l 20 0 l 20 20") << pattern;
  }
}

// When the device takes fillTilingPattern, one call replaces the 16 separate cells. The upper
// bounds are exclusive: cols=-1..3 means the same columns -1 to 2 that CellsRunRowByRow expects.
TEST(TilingPattern, DevicesThatRepeatCells) {
  TraceOutputDev::Options options;
  options.fillTiles = true;
  EXPECT_EQ(select(traceContent("/Pattern cs /Cells scn 0 0 20 20 re f", kShadings, options), {"fillTilingPattern"}),
            std::vector<std::string>{"fillTilingPattern paint=1 matrix=[1 0 0 1 0 0] bbox=[0 0 10 10] cols=-1..3 "
                                     "rows=-1..3 step=[10 10] resources=dict"});
  // With nonText off, only the colour lines remain; the fill adds no save, clip or cell call.
  options.nonText = false;
  EXPECT_EQ(lines(traceContent("/Pattern cs /Cells scn 0 0 20 20 re f", kShadings, options)),
            (std::vector<std::string>{"applyFillColorSpace Pattern 0", "applyFillColor"}));
}

// An uncoloured cell paints in the colour given with the pattern: for a stroke that is the
// stroke colour, whatever the fill colour is.
TEST(TilingPattern, UncolouredCellsTakeTheColourOfTheirOperation) {
  TraceOutputDev::Options options;
  options.fillTiles = true;
  // The gray set by g is the decoy: if the cell took the fill colour, the last calls would show
  // 0.5 and not 1 0 0. Both colours are set because a cell may fill as well as stroke.
  const std::string stroke = traceContent("0.5 g /UnderRGB CS 1 0 0 /Plain SCN 0 0 20 20 re S", kShadings, options);
  std::vector<std::string> colours = select(stroke, {"applyFillColor", "applyStrokeColor"});
  // Only the last two calls matter; the earlier ones come from g, CS and SCN.
  EXPECT_EQ(std::vector<std::string>(colours.end() - 2, colours.end()),
            (std::vector<std::string>{"applyFillColor 1 0 0", "applyStrokeColor 1 0 0"}));
  const std::string fill = traceContent("0.5 G /UnderRGB cs 0 1 0 /Plain scn 0 0 20 20 re f", kShadings, options);
  colours = select(fill, {"applyFillColor", "applyStrokeColor"});
  EXPECT_EQ(std::vector<std::string>(colours.end() - 2, colours.end()),
            (std::vector<std::string>{"applyFillColor 0 1 0", "applyStrokeColor 0 1 0"}));
}

// A bad step drops the fill altogether, with no solid colour in its place. /Flat0 has a zero
// XStep; /Dense would need about (20 + 10) / 0.001 = 30000 columns and as many rows, some 9e8
// cells against the limit of 1e6.
TEST(TilingPattern, DegenerateStepsSkipTheFill) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"Flat0", "Invalid XStep or YStep in tiling pattern"},
      {"Dense", "Tiling pattern needs too many cells (limit 1e+06)"},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    const std::string trace = traceContent(std::string("/Pattern cs /") + c.name + " scn 0 0 20 20 re f", kShadings);
    EXPECT_EQ(count(trace, "fillPath"), 0) << c.name;
    // Holds whether the step is rejected before or after the state is saved, but not if an early
    // exit skips the restore.
    EXPECT_EQ(count(trace, "pushState"), count(trace, "popState")) << c.name;
    EXPECT_EQ(errors.messages(), std::vector<std::string>{c.message}) << c.name;
  }
}

}  // namespace
