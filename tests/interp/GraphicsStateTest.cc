/*
 * Checks how paths are built up and how the graphics state keeps its matrix, clip box, colours,
 * dash and text position. A path grows from a pending start point into subpaths, and the state
 * turns its path into device space through the matrix when it derives a clip box. Saved states
 * form a chain: pushCopy puts a copy on top, and popSaved returns the one below. The states own
 * the dash arrays and colour spaces given to them, so the tests delete only the states.
 */
#include <cmath>

#include "interp/GfxColorSpace.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "interp/GraphicsState.h"
#include "interp/InterpTestUtil.h"
#include "support/TestSupport.h"

using vorn_test::ParsedValue;

namespace {
// 612 by 792 points, so at 72 dpi one unit of the page is one unit of the device.
const GfxBox kLetter = {0, 0, 612, 792};
}

TEST(GraphicsPathTest, SubpathsOpenAndClose) {
  GraphicsPath p;
  EXPECT_FALSE(p.hasCurrentPoint());
  // A start point alone is only remembered. The subpath appears with the first line, which stores
  // the start and the end together, hence two points.
  p.beginAt(1, 2);
  p.beginAt(3, 4);  // a second start point replaces the first
  EXPECT_TRUE(p.hasCurrentPoint());
  EXPECT_FALSE(p.isNonEmpty());
  p.appendLine(5, 6);
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.subpaths[0]->count, 2);
  EXPECT_EQ(p.subpaths[0]->x[0], 3);

  p.closeCurrent();
  EXPECT_TRUE(p.subpaths[0]->closed);
  EXPECT_EQ(p.subpaths[0]->count, 3);  // the first point is appended
  p.closeCurrent();
  EXPECT_EQ(p.subpaths[0]->count, 3);  // last point already equals the first
  // A line after a closed subpath starts a new one at its last point.
  p.appendLine(9, 9);
  ASSERT_EQ(p.count, 2);
  EXPECT_EQ(p.subpaths[1]->x[0], 3);
  EXPECT_EQ(p.subpaths[1]->count, 2);

  GraphicsPath q;
  q.beginAt(0, 0);
  q.closeCurrent();  // a one-point closed subpath
  ASSERT_EQ(q.count, 1);
  EXPECT_EQ(q.subpaths[0]->count, 1);
  EXPECT_TRUE(q.subpaths[0]->closed);

  GraphicsPath c;
  c.beginAt(0, 0);
  c.appendCurve(1, 1, 2, 2, 3, 3);
  EXPECT_EQ(c.subpaths[0]->count, 4);
  // A curve adds two control points and an end point to the start. The flags mark just the control
  // points, at indexes 1 and 2.
  EXPECT_EQ(c.subpaths[0]->curve[1], 1);
  EXPECT_EQ(c.subpaths[0]->curve[2], 1);
  EXPECT_EQ(c.subpaths[0]->curve[3], 0);
}

TEST(GraphicsPathTest, GrowthAndClone) {
  GraphicsPath p;
  p.beginAt(0, 0);
  for (int i = 1; i < 16; ++i) p.appendLine(i, i);
  // Sixteen points fill the first allocation exactly; growth happens when the next point arrives,
  // not before.
  EXPECT_EQ(p.subpaths[0]->size, 16);
  p.appendLine(16, 16);  // the 17th point
  EXPECT_EQ(p.subpaths[0]->size, 32);

  GraphicsPath c;
  c.beginAt(0, 0);
  for (int i = 1; i < 14; ++i) c.appendLine(i, 0);
  ASSERT_EQ(c.subpaths[0]->count, 14);
  // 14 points fit in 16 places but the curve needs three more. The check has to count all three,
  // or the 17th point would be written past the end.
  c.appendCurve(1, 1, 2, 2, 3, 3);
  EXPECT_EQ(c.subpaths[0]->size, 32);
  EXPECT_EQ(c.subpaths[0]->count, 17);

  GraphicsPath* copy = p.clone();
  EXPECT_EQ(copy->count, 1);
  EXPECT_EQ(copy->subpaths[0]->count, 17);
  EXPECT_EQ(copy->subpaths[0]->size, 32);
  EXPECT_EQ(copy->subpaths[0]->x[16], 16);
  delete copy;
}

TEST(GraphicsPathTest, PointCountIsLimited) {
  GraphicsPath p;
  p.beginAt(0, 0);
  for (int i = 0; i < limits::kMaxPathPoints + 10; ++i) p.appendLine(i, 0);
  EXPECT_LE(p.pointCount(), limits::kMaxPathPoints);
  // Points over the limit are dropped without advancing the counter, so the counter and the stored
  // points still agree.
  EXPECT_EQ(p.subpaths[0]->count, p.pointCount());
}

TEST(GraphicsStateTest, InitialMatrixByRotation) {
  struct Case {
    int rotate;
    bool upsideDown;
    double m[6];
    double width, height;
  } cases[] = {
      {0, false, {2, 0, 0, 2, 0, 0}, 1224, 1584},
      {45, false, {2, 0, 0, 2, 0, 0}, 1224, 1584},
      {0, true, {2, 0, 0, -2, 0, 1584}, 1224, 1584},
      {90, false, {0, -2, 2, 0, 0, 1224}, 1584, 1224},
      {90, true, {0, 2, 2, 0, 0, 0}, 1584, 1224},
      {180, false, {-2, 0, 0, -2, 1224, 1584}, 1224, 1584},
      {270, true, {0, -2, -2, 0, 1584, 1224}, 1584, 1224},
  };
  // 144 dpi is a scale of 2, so 612 by 792 becomes 1224 by 1584, and quarter turns swap the two.
  // In the upside-down row for 0 degrees y becomes 1584 - 2y, which puts the top edge at 0. An
  // angle of 45 is handled as 0.
  for (const Case& c : cases) {
    GraphicsState s(144, 144, kLetter, c.rotate, c.upsideDown);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(s.ctm[i], c.m[i]) << c.rotate << " " << i;
    EXPECT_DOUBLE_EQ(s.pageWidth, c.width);
    EXPECT_DOUBLE_EQ(s.pageHeight, c.height);
    EXPECT_EQ(s.clipXMax, c.width);
    EXPECT_EQ(s.fillColorSpace->kind(), csDeviceGray);
    EXPECT_EQ(s.fillColor.c[0], 0);
  }
}

TEST(GraphicsStateTest, MatrixClampingAndInversion) {
  GraphicsState s(72, 72, kLetter, 0, false);
  // Entries are limited to 1e10 either way and NaN becomes 0, so that later arithmetic stays
  // finite.
  s.setMatrix(2e10, -3e10, 0, 1, NAN, 5);
  EXPECT_EQ(s.ctm[0], 1e10);
  EXPECT_EQ(s.ctm[1], -1e10);
  EXPECT_EQ(s.ctm[4], 0);
  s.setMatrix(1, 0, 0, 1, 0, 0);
  s.concatMatrix(2, 0, 0, 3, 10, 20);
  EXPECT_EQ(s.ctm[0], 2);
  EXPECT_EQ(s.ctm[3], 3);
  EXPECT_EQ(s.ctm[4], 10);
  // The offset is added to the matrix as it is: the scale of 2 set above does not double it.
  s.translateMatrix(5e10, 0);  // no clamping here
  EXPECT_EQ(s.ctm[4], 5e10 + 10);

  GraphicsState t(72, 72, kLetter, 0, false);
  double x0, y0, x1, y1;
  EXPECT_TRUE(t.userClipBounds(&x0, &y0, &x1, &y1));
  EXPECT_DOUBLE_EQ(x1, 612);
  EXPECT_DOUBLE_EQ(y1, 792);
  // A singular CTM has no inverse: nothing to draw rather than NaN bounds.
  t.setMatrix(1, 2, 2, 4, 0, 0);
  EXPECT_FALSE(t.ctmIsInvertible());
  EXPECT_FALSE(t.userClipBounds(&x0, &y0, &x1, &y1));
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(y1, 0);
  // The determinant would be 1e-600, which underflows to 0 in a double, so this matrix counts as
  // singular too.
  t.setMatrix(1e-300, 0, 0, 1e-300, 0, 0);
  EXPECT_FALSE(t.ctmIsInvertible());
}

TEST(GraphicsStateTest, ClipBox) {
  GraphicsState s(72, 72, kLetter, 0, false);
  s.clipBoxToRect(10, 20, 100, 200);
  EXPECT_EQ(s.clipXMin, 10);
  EXPECT_EQ(s.clipYMax, 200);

  GraphicsState empty(72, 72, kLetter, 0, false);
  empty.clipBoxToPath();  // no subpaths: the box shrinks to the point (0, 0)
  EXPECT_EQ(empty.clipXMax, 0);
  EXPECT_EQ(empty.clipYMax, 0);

  GraphicsState st(72, 72, kLetter, 0, false);
  // The matrix flips y, so the line runs from (10, 10) to (20, 20) on the device. Half the line
  // width of 2 is added on each side, giving 9 to 21.
  st.setMatrix(1, 0, 0, -1, 0, 0);
  st.lineWidth = 2;
  st.path->beginAt(10, -10);
  st.path->appendLine(20, -20);
  st.clipBoxToStroke();
  EXPECT_EQ(st.clipXMin, 9);
  EXPECT_EQ(st.clipXMax, 21);
  EXPECT_EQ(st.clipYMin, 9);
  EXPECT_EQ(st.clipYMax, 21);
}

TEST(GraphicsStateTest, SaveAndRestore) {
  GraphicsState* s = new GraphicsState(72, 72, kLetter, 0, false);
  EXPECT_EQ(s->popSaved(), s);  // an extra Q changes nothing
  s->lineWidth = 3;
  // The array comes from memAlloc because the state takes it over and releases it; the test must
  // not free it.
  double* dash = static_cast<double*>(memAlloc(2 * sizeof(double)));
  dash[0] = 1;
  dash[1] = 2;
  s->replaceLineDash(dash, 2, 0.5);
  s->replaceFillColorSpace(new GfxDeviceRGBColorSpace());

  // The dash and the colour space must be copies of their own. If both states shared one pointer,
  // releasing one state would leave the other with freed memory.
  GraphicsState* top = s->pushCopy();
  EXPECT_EQ(top->saved, s);
  EXPECT_EQ(top->lineDash[1], 2);
  EXPECT_NE(top->lineDash, s->lineDash);
  EXPECT_NE(top->fillColorSpace, s->fillColorSpace);
  top->lineWidth = 7;
  top->path->beginAt(1, 1);
  top->path->appendLine(2, 2);
  top->curX = 2;
  top->curY = 2;
  top->replaceFillColorSpace(new GfxDeviceCMYKColorSpace());

  // Only the returned pointer is used from here on; top is given up by the call and must not be
  // deleted again.
  GraphicsState* back = top->popSaved();
  EXPECT_EQ(back, s);
  EXPECT_EQ(back->lineWidth, 3);
  EXPECT_EQ(back->fillColorSpace->kind(), csDeviceRGB);
  // The path begun inside q ... Q survives with the current point.
  ASSERT_EQ(back->path->count, 1);
  EXPECT_EQ(back->path->subpaths[0]->count, 2);
  EXPECT_EQ(back->curX, 2);

  // The flag decides whether the copy gets the points of the path or starts with an empty one.
  GraphicsState* full = back->copy(true);
  EXPECT_EQ(full->path->count, 1);
  EXPECT_NE(full->path, back->path);
  GraphicsState* bare = back->copy(false);
  EXPECT_EQ(bare->path->count, 0);
  delete full;
  delete bare;
  delete back;
}

TEST(GraphicsStateTest, TextGeometry) {
  GraphicsState s(72, 72, kLetter, 0, false);
  // A font size of 10 under a scale of 2 gives 20 on the device.
  s.setMatrix(2, 0, 0, 2, 0, 0);
  s.fontSize = 10;
  s.textMatrix[0] = 1;
  s.textMatrix[3] = 1;
  EXPECT_DOUBLE_EQ(s.deviceFontSize(), 20);
  double m11, m12, m21, m22;
  s.fontToDeviceMatrix(&m11, &m12, &m21, &m22);
  EXPECT_DOUBLE_EQ(m11, 20);
  EXPECT_DOUBLE_EQ(m22, 20);
  EXPECT_DOUBLE_EQ(s.widthToDevice(1), 2);
  // The current point is kept in user space, so it moves by exactly 3 and 4 despite the scale.
  s.advanceTextPoint(3, 4);
  EXPECT_EQ(s.curX, 3);
  EXPECT_EQ(s.curY, 4);
}

TEST(GraphicsStateTest, BlendModes) {
  struct Case {
    const char* text;
    bool understood;
    BlendMode mode;
  } cases[] = {
      {"/Compatible", true, blendNormal},
      {"/Luminosity", true, blendLuminosity},
      {"/Nope", false, blendDarken},
      {"[/Nope /Screen /Multiply]", true, blendScreen},
      {"[/Nope /Other]", true, blendNormal},
      {"[1 /Screen]", false, blendDarken},
      {"3", false, blendDarken},
  };
  for (const Case& c : cases) {
    ParsedValue v(c.text);
    // Starting from a mode that no accepted row expects shows that a refused value leaves the
    // variable untouched. In an array the first known name wins and unknown names alone give
    // normal, but an entry that is no name refuses the array even with /Screen after it.
    BlendMode mode = blendDarken;
    EXPECT_EQ(GraphicsState::readBlendMode(v.v, &mode), c.understood) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
  }
}
