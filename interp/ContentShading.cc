// Pattern and shading fills: a tiling pattern's cell runs as a form once per tile (unless the
// device repeats it), and a shading is offered to a device that shades natively, else
// approximated by filled pieces of constant colour, subdivided until neighbouring colours
// differ by at most 1/256.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "interp/AffineMatrix.h"
#include "interp/ContentInterpreter.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxPattern.h"
#include "interp/GfxShading.h"
#include "interp/MeshShading.h"
#include "interp/OutputDev.h"
#include "interp/ResourceScope.h"

namespace {

// Each level splits a piece into four, so one cell, triangle or patch started at depth 0 ends in
// at most 4^6 = 4096 pieces.
constexpr int kMaxShadingDepth = 6;
// Upper limit on the bands along an axial or radial shading. Being a power of two, it can be
// halved down to single steps without a remainder.
constexpr int kAxialSplits = 256;
// A mesh piece smaller than this in device space on both axes is not split further: its
// parts could not show different colours.
constexpr double kMinPieceDeviceSize = 0.5;

// Path building where the current point follows each step.
void moveTo(GraphicsState* s, double x, double y) {
  // These helpers do not check for a current point as the operators do; each outline here has to
  // begin with moveTo.
  s->path->beginAt(x, y);
  s->curX = x;
  s->curY = y;
}

void lineTo(GraphicsState* s, double x, double y) {
  s->path->appendLine(x, y);
  s->curX = x;
  s->curY = y;
}

void curveTo(GraphicsState* s, double x1, double y1, double x2, double y2, double x3, double y3) {
  s->path->appendCurve(x1, y1, x2, y2, x3, y3);
  s->curX = x3;
  s->curY = y3;
}

// Whether points in user space span less than the smallest piece worth splitting in
// device space.
bool tinyInDevice(const GraphicsState* s, const double* xs, const double* ys, int n) {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  for (int i = 0; i < n; ++i) {
    double x, y;
    s->transformPoint(xs[i], ys[i], &x, &y);
    // The first point sets all four bounds, so the zeros they start with never count as a point.
    if (i == 0 || x < xMin) xMin = x;
    if (i == 0 || y < yMin) yMin = y;
    if (i == 0 || x > xMax) xMax = x;
    if (i == 0 || y > yMax) yMax = y;
  }
  // Both axes must be small. A long, thin piece is still split, because its colour can change
  // visibly along its length.
  return xMax - xMin < kMinPieceDeviceSize && yMax - yMin < kMinPieceDeviceSize;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Pattern dispatch

void ContentInterpreter::fillWithPattern(bool evenOdd) {
  // With a Pattern space but no pattern set, nothing is painted. The same holds for a device that
  // does not want anything but text.
  if (out_->wantsNonText() && state_->fillPattern) paintWithPattern(state_->fillPattern, false, evenOdd, false);
}

void ContentInterpreter::strokeWithPattern() {
  if (out_->wantsNonText() && state_->strokePattern) paintWithPattern(state_->strokePattern, true, false, false);
}

void ContentInterpreter::fillTextWithPattern() {
  if (out_->wantsNonText() && state_->fillPattern) paintWithPattern(state_->fillPattern, false, false, true);
}

void ContentInterpreter::fillImageBoxWithPattern() {
  if (!out_->wantsNonText() || !state_->fillPattern) return;
  // The unit square is the area an image covers in user space. It is built under a saved state, so
  // the caller's own path and state come back afterwards.
  GraphicsState* saved = saveStateStack(false);
  appendBox(0, 0, 1, 1);
  fillWithPattern(false);
  restoreStateStack(saved);
}

// kind decides the static cast, so it must agree with the real class of the pattern. Any other
// kind paints nothing and is reported.
void ContentInterpreter::paintWithPattern(GfxPattern* pattern, bool stroke, bool evenOdd, bool text) {
  if (pattern->kind == 1) {
    fillWithTilingPattern(static_cast<GfxTilingPattern*>(pattern), stroke, evenOdd, text);
  } else if (pattern->kind == 2) {
    fillWithShadingPattern(static_cast<GfxShadingPattern*>(pattern), stroke, evenOdd, text);
  } else if (stroke) {
    reportError(errorPosition(), "Unimplemented pattern type (%d) in stroke", pattern->kind);
  } else {
    reportError(errorPosition(), "Unimplemented pattern type (%d) in fill", pattern->kind);
  }
}

// Narrows the clip to what the operator would have painted, so that the tiles or colour pieces can
// then cover more than the shape. The clip box in the state and the clip of the device are changed
// together. For text nothing is done, since the current path is not the shape being painted.
void ContentInterpreter::clipToPaintedArea(bool stroke, bool evenOdd, bool text) {
  if (stroke) {
    state_->clipBoxToStroke();
    out_->clipWithStrokeOutline(state_);
  } else if (!text) {
    state_->clipBoxToPath();
    if (evenOdd) {
      out_->clipWithPathEvenOdd(state_);
    } else {
      out_->clipWithPath(state_);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Tiling patterns

void ContentInterpreter::fillWithTilingPattern(GfxTilingPattern* pattern, bool stroke, bool evenOdd, bool text) {
  // Cells count toward the form depth, so that a cell painting with its own pattern ends.
  if (formDepth_ > limits::kMaxFormDepth) return;
  // The sign of a step does not matter, because the same lattice of cells results. The negated
  // comparisons below also reject NaN, which fails every comparison.
  const double xs = std::fabs(pattern->xStep), ys = std::fabs(pattern->yStep);
  if (!(xs > 0) || !(ys > 0) || !std::isfinite(xs) || !std::isfinite(ys)) {
    reportError(errorPosition(), "Invalid XStep or YStep in tiling pattern");
    return;
  }
  // M1: pattern space to device space; m: pattern space to current user space.
  double m1[6], m[6], deviceToPattern[6], userInverse[6];
  // The pattern matrix is relative to baseMatrix_, not to the current CTM, so later cm operators
  // do not shift the pattern. Multiplying by the inverse CTM expresses the same mapping in current
  // user space. If either matrix has no inverse, nothing is painted and no state has been saved
  // yet.
  concatAffine(pattern->matrix, baseMatrix_, m1);
  if (!invertAffine(state_->ctm, userInverse) || !invertAffine(m1, deviceToPattern)) return;
  concatAffine(m1, userInverse, m);

  GraphicsState* saved = saveStateStack(true);
  // The cell must not inherit the pattern it belongs to, or painting in it could start the same
  // pattern again.
  state_->replaceFillPattern(nullptr);
  state_->replaceStrokePattern(nullptr);
  // Read through saved, because the colour spaces of the current state are replaced just below.
  GfxColorSpace* patternSpace = stroke ? saved->strokeColorSpace : saved->fillColorSpace;
  GfxColorSpace* under =
      patternSpace->kind() == csPattern ? static_cast<GfxPatternColorSpace*>(patternSpace)->underlying : nullptr;
  if (pattern->paintType == 2 && under) {
    // An uncoloured cell paints in the colour given with the pattern: the stroke colour
    // when stroking, else the fill colour.
    state_->replaceFillColorSpace(under->clone());
    state_->replaceStrokeColorSpace(under->clone());
    out_->applyFillColorSpace(state_);
    out_->applyStrokeColorSpace(state_);
    // Both colours are made equal, so the cell gets the pattern's colour whether it fills or
    // strokes.
    if (stroke) {
      state_->fillColor = state_->strokeColor;
    } else {
      state_->strokeColor = state_->fillColor;
    }
    out_->applyFillColor(state_);
    out_->applyStrokeColor(state_);
  } else {
    state_->replaceFillColorSpace(new GfxDeviceGrayColorSpace());
    state_->replaceStrokeColorSpace(new GfxDeviceGrayColorSpace());
    out_->applyFillColorSpace(state_);
    out_->applyStrokeColorSpace(state_);
  }
  // When stroking, the line width must still be the caller's, since the clip is the outline of the
  // stroke. Only the other branch may reset it.
  if (stroke) {
    clipToPaintedArea(true, false, false);
  } else {
    state_->lineWidth = 0;
    out_->applyLineWidth(state_);
    clipToPaintedArea(false, evenOdd, text);
  }
  // The path has served as a clip and goes back to the saved state, where a following stroke of
  // the same operator or endPath still needs it.
  returnPath(saved);

  if (state_->clipXMax < state_->clipXMin || state_->clipYMax < state_->clipYMin) {
    restoreStateStack(saved);
    return;
  }
  // The clip box in pattern space, and the cells that cover it.
  const double cx[4] = {state_->clipXMin, state_->clipXMin, state_->clipXMax, state_->clipXMax};
  const double cy[4] = {state_->clipYMin, state_->clipYMax, state_->clipYMin, state_->clipYMax};
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  // All four corners are transformed, since under a rotation or skew any of them can give an
  // extreme in pattern space.
  for (int i = 0; i < 4; ++i) {
    const double* t = deviceToPattern;
    const double x = t[0] * cx[i] + t[2] * cy[i] + t[4], y = t[1] * cx[i] + t[3] * cy[i] + t[5];
    if (i == 0 || x < xMin) xMin = x;
    if (i == 0 || y < yMin) yMin = y;
    if (i == 0 || x > xMax) xMax = x;
    if (i == 0 || y > yMax) yMax = y;
  }
  const double* b = pattern->bbox;
  // Cell c spans b[0] + c * xs to b[2] + c * xs and is needed if that range meets the clip; the
  // end index is exclusive. With a box of 0 to 10, a step of 10 and a clip of 25 to 47, col0 is
  // ceil(1.5) = 2 and col1 is floor(4.7) + 1 = 5, so cells 2, 3 and 4 cover 20 to 50.
  const double col0 = std::ceil((xMin - b[2]) / xs), col1 = std::floor((xMax - b[0]) / xs) + 1;
  const double row0 = std::ceil((yMin - b[3]) / ys), row1 = std::floor((yMax - b[1]) / ys) + 1;
  // fmax turns a NaN difference into 0, so the cell count alone would let it through. The negated
  // index tests below catch it, and they must come before the casts to int.
  const double cells = std::fmax(col1 - col0, 0) * std::fmax(row1 - row0, 0);
  const double kIndexLimit = 1073741824.0;  // 2^30: column and row numbers stay ints
  if (!(cells <= limits::kMaxTilingCells) || !(std::fabs(col0) < kIndexLimit) || !(std::fabs(col1) < kIndexLimit) ||
      !(std::fabs(row0) < kIndexLimit) || !(std::fabs(row1) < kIndexLimit)) {
    reportError(errorPosition(), "Tiling pattern needs too many cells (limit %g)", limits::kMaxTilingCells);
    restoreStateStack(saved);
    return;
  }
  const int firstCol = static_cast<int>(col0), colEnd = static_cast<int>(col1);
  const int firstRow = static_cast<int>(row0), rowEnd = static_cast<int>(row1);
  PdfDict* resources = pattern->resources.isDict() ? pattern->resources.dictValue() : nullptr;

  // The depth is raised for the native branch too, as the device is given this interpreter and can
  // run the cell through it. No return may come between this line and the matching decrement.
  ++formDepth_;
  if (out_->canFillTiles()) {
    out_->fillTilingPattern(state_, this, pattern->contentStream, pattern->paintType, resources, m, b, firstCol,
                            firstRow, colEnd, rowEnd, xs, ys);
  } else {
    // A cell can set aborted_ while it runs, so both loops test it before each tile.
    for (int r = firstRow; r < rowEnd && !aborted_; ++r) {
      for (int c = firstCol; c < colEnd && !aborted_; ++c) {
        double cell[6] = {m[0], m[1], m[2], m[3], 0, 0};
        // The offset of the tile in pattern space goes through the linear part of m. With m = {2,
        // 0, 0, 2, 5, 5}, a step of 10 and column 3, the x translation is 3 * 10 * 2 + 5 = 65.
        cell[4] = c * xs * m[0] + r * ys * m[2] + m[4];
        cell[5] = c * xs * m[1] + r * ys * m[3] + m[5];
        runFormStream(pattern->contentStream, resources, cell, b);
      }
    }
  }
  --formDepth_;
  restoreStateStack(saved);
}

// ---------------------------------------------------------------------------------------
// Shading patterns and sh

void ContentInterpreter::clipToShadingBox(GfxShading* shading) {
  // The box is in the shading's own space, so the caller must have that space as user space
  // already. The path is reset at the end because the pieces of the shading are built in the same
  // path.
  if (!shading->hasBBox) return;
  appendBox(shading->bboxXMin, shading->bboxYMin, shading->bboxXMax, shading->bboxYMax);
  state_->clipBoxToPath();
  out_->clipWithPath(state_);
  state_->resetPath();
}

void ContentInterpreter::fillWithShadingPattern(GfxShadingPattern* pattern, bool stroke, bool evenOdd, bool text) {
  GfxShading* shading = pattern->shading;
  double m[6], userInverse[6];
  if (!invertAffine(state_->ctm, userInverse)) return;
  // As for tiling, the pattern matrix is relative to baseMatrix_, and the inverse CTM brings it
  // into current user space.
  concatAffine(pattern->matrix, baseMatrix_, m);
  concatAffine(m, userInverse, m);

  GraphicsState* saved = saveStateStack(true);
  // The area must be clipped before the matrix changes, because the coordinates of the path belong
  // to the user space of the caller.
  clipToPaintedArea(stroke, evenOdd, text);
  returnPath(saved);
  state_->concatMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
  out_->applyMatrix(state_, m[0], m[1], m[2], m[3], m[4], m[5]);
  clipToShadingBox(shading);
  // A clone is handed over, since the shading keeps using its own colour space while it is
  // painted.
  state_->replaceFillColorSpace(shading->colorSpace->clone());
  out_->applyFillColorSpace(state_);
  double xMin, yMin, xMax, yMax;
  // The background fills the whole clip first and the shading is painted over it, so it shows only
  // where the shading leaves gaps. opShadingFill paints no background.
  if (shading->hasBackground && state_->userClipBounds(&xMin, &yMin, &xMax, &yMax)) {
    state_->fillColor = shading->background;
    out_->applyFillColor(state_);
    appendBox(xMin, yMin, xMax, yMax);
    out_->fillPath(state_);
    state_->resetPath();
  }
  paintShading(shading);
  restoreStateStack(saved);
}

// Paints the shading straight into the current clip, in current user space, with no pattern
// matrix. The looked-up shading belongs to this method and is deleted once the state is back.
void ContentInterpreter::opShadingFill(PdfValue* args, int) {
  GfxShading* shading = resources_->lookupShading(args[0].nameText());
  if (!shading) return;
  GraphicsState* saved = saveStateStack(false);
  clipToShadingBox(shading);
  state_->replaceFillColorSpace(shading->colorSpace->clone());
  out_->applyFillColorSpace(state_);
  paintShading(shading);
  restoreStateStack(saved);
  delete shading;
}

void ContentInterpreter::paintShading(GfxShading* shading) {
  // Neighbouring pieces share edges, and antialiasing would blend both sides of each edge with
  // what lies beneath, leaving visible seams. It is switched back on only if it was on before.
  const bool antialias = out_->queryVectorAntialias();
  if (antialias) out_->switchVectorAntialias(false);
  switch (shading->type) {
    case 1:
      shadeFunction(static_cast<GfxFunctionShading*>(shading));
      break;
    case 2:
      shadeAxial(static_cast<GfxAxialShading*>(shading));
      break;
    case 3:
      shadeRadial(static_cast<GfxRadialShading*>(shading));
      break;
    case 4:
    case 5:
      shadeGouraud(static_cast<GfxGouraudTriangleShading*>(shading));
      break;
    case 6:
    case 7:
      shadePatchMesh(static_cast<GfxPatchMeshShading*>(shading));
      break;
    default:
      break;
  }
  if (antialias) out_->switchVectorAntialias(true);
}

// Paints the finished path in one colour and empties it for the next piece. It calls the device
// directly and not fill(), because the colour space is the shading's own by now. Each piece is
// taken off the allowance in shadingPieces_, which stops at 0.
void ContentInterpreter::fillShadingPiece(const ColorComponents& color) {
  state_->fillColor = color;
  out_->applyFillColor(state_);
  out_->fillPath(state_);
  state_->resetPath();
  if (shadingPieces_ > 0) --shadingPieces_;
}

// ---------------------------------------------------------------------------------------
// Function shadings (type 1)

void ContentInterpreter::shadeFunction(GfxFunctionShading* shading) {
  // A device may support native shading in general and still refuse this one by returning false;
  // the pieces below are then the fallback. The other shading types do the same.
  if (out_->canShadeNatively() && out_->fillFunctionShading(state_, shading)) return;
  const double x0 = shading->x0, y0 = shading->y0, x1 = shading->x1, y1 = shading->y1;
  ColorComponents corners[4];
  shading->colorAt(x0, y0, &corners[0]);
  shading->colorAt(x0, y1, &corners[1]);
  shading->colorAt(x1, y0, &corners[2]);
  shading->colorAt(x1, y1, &corners[3]);
  shadeFunctionCell(shading, x0, y0, x1, y1, corners, 0);
}

// Paints one rectangle of the function's domain, or splits it in four. The caller passes the
// corner colours, so a split needs only five new evaluations: the midpoints of the four sides and
// the centre.
void ContentInterpreter::shadeFunctionCell(GfxFunctionShading* shading, double x0, double y0, double x1, double y1,
                                           const ColorComponents* c, int depth) {
  const int n = shading->colorSpace->componentCount();
  // In the corner order used here the second and fourth comparisons run along the diagonals and
  // the other two along sides, so all four corners are tied together.
  const bool close = colorsWithinTolerance(c[0], c[1], n) && colorsWithinTolerance(c[1], c[2], n) && colorsWithinTolerance(c[2], c[3], n) &&
                     colorsWithinTolerance(c[3], c[0], n);
  const double xm = (x0 + x1) * 0.5, ym = (y0 + y1) * 0.5;
  // At least one subdivision always happens.
  if ((close && depth > 0) || depth == kMaxShadingDepth || (depth > 0 && !shadingBudgetLeft())) {
    ColorComponents color;
    // The piece takes the colour at its centre and not the mean of its corners.
    shading->colorAt(xm, ym, &color);
    const double* m = shading->matrix;
    double px, py;
    // The corners are in the domain of the function. Each goes through the matrix on its own,
    // since the rectangle can become a rotated or skewed quadrilateral.
    applyAffine(m, x0, y0, &px, &py);
    moveTo(state_, px, py);
    applyAffine(m, x1, y0, &px, &py);
    lineTo(state_, px, py);
    applyAffine(m, x1, y1, &px, &py);
    lineTo(state_, px, py);
    applyAffine(m, x0, y1, &px, &py);
    lineTo(state_, px, py);
    closePath();
    fillShadingPiece(color);
    return;
  }
  ColorComponents left, right, bottom, top, centre;
  shading->colorAt(x0, ym, &left);
  shading->colorAt(x1, ym, &right);
  shading->colorAt(xm, y0, &bottom);
  shading->colorAt(xm, y1, &top);
  shading->colorAt(xm, ym, &centre);
  // Corner order of a cell: (xa, ya), (xa, yb), (xb, ya), (xb, yb).
  const ColorComponents a[4] = {c[0], left, bottom, centre};
  const ColorComponents b[4] = {left, c[1], centre, top};
  const ColorComponents d[4] = {bottom, centre, c[2], right};
  const ColorComponents e[4] = {centre, top, right, c[3]};
  shadeFunctionCell(shading, x0, y0, xm, ym, a, depth + 1);
  shadeFunctionCell(shading, x0, ym, xm, y1, b, depth + 1);
  shadeFunctionCell(shading, xm, y0, x1, ym, d, depth + 1);
  shadeFunctionCell(shading, xm, ym, x1, y1, e, depth + 1);
}

// ---------------------------------------------------------------------------------------
// Axial shadings (type 2)

void ContentInterpreter::shadeAxial(GfxAxialShading* shading) {
  if (out_->canShadeNatively() && out_->fillAxialShading(state_, shading)) return;
  double xMin, yMin, xMax, yMax;
  if (!state_->userClipBounds(&xMin, &yMin, &xMax, &yMax)) return;
  const int n = shading->colorSpace->componentCount();
  const double x0 = shading->x0, y0 = shading->y0;
  double dx = shading->x1 - x0, dy = shading->y1 - y0;
  // An axis component this small counts as zero, so that the divisions in edges never use a tiny
  // divisor.
  const bool dxZero = std::fabs(dx) < 0.01, dyZero = std::fabs(dy) < 0.01;
  if (dxZero) dx = 0;
  if (dyZero) dy = 0;

  double tMin = 0, tMax = 0;
  if (!(dxZero && dyZero)) shading->parameterRange(dx, dy, xMin, yMin, xMax, yMax, &tMin, &tMax);

  auto colorAt = [&](double t, ColorComponents* color) { shading->colorAtParameter(t, color); };
  // The two edge points of the band boundary at t, where the line across the axis meets
  // the clip bounds.
  auto edges = [&](double t, double* lx, double* ly, double* rx, double* ry) {
    const double tx = x0 + t * dx, ty = y0 + t * dy;
    double sMin = 0, sMax = 0;
    if (dxZero && dyZero) {
      // Both ends coincide: every band collapses onto the axis point.
    } else if (dxZero) {
      sMin = (xMin - tx) / -dy;
      sMax = (xMax - tx) / -dy;
      if (sMin > sMax) std::swap(sMin, sMax);
    } else if (dyZero) {
      sMin = (yMin - ty) / dx;
      sMax = (yMax - ty) / dx;
      if (sMin > sMax) std::swap(sMin, sMax);
    } else {
      // These are the distances at which the line across the axis meets the four sides of the clip
      // bounds. The middle two after sorting bound the part inside. For dx = dy = 1, a point (2,
      // 2) and bounds of 0 to 10, they are -2, 8, 2 and -8; the middle pair -2 and 2 gives (4, 0)
      // and (0, 4).
      double s[4] = {(yMin - ty) / dx, (yMax - ty) / dx, (xMin - tx) / -dy, (xMax - tx) / -dy};
      std::sort(s, s + 4);
      sMin = s[1];
      sMax = s[2];
    }
    *lx = tx - sMin * dy;
    *ly = ty + sMin * dx;
    *rx = tx - sMax * dy;
    *ry = ty + sMax * dx;
  };

  // ta holds the parameter at each split point and next links the points in use into a chain, so
  // only entries on the chain have values. The chain starts as 0, 128, 256: two bands at least, so
  // equal colours at both ends cannot hide a change between them.
  double ta[kAxialSplits + 1];
  int next[kAxialSplits + 1];
  ta[0] = tMin;
  ta[kAxialSplits / 2] = (tMin + tMax) * 0.5;
  ta[kAxialSplits] = tMax;
  next[0] = kAxialSplits / 2;
  next[kAxialSplits / 2] = kAxialSplits;

  ColorComponents color0, color1;
  colorAt(tMin, &color0);
  double lx, ly, rx, ry;
  edges(tMin, &lx, &ly, &rx, &ry);
  int i = 0;
  while (i < kAxialSplits) {
    int j = next[i];
    int evaluated = -1;
    // Halves the band until the colour at its far end is close to that at its near end. From i = 0
    // the end moves from 128 to 64 to 32 and so on. The skipped points stay on the chain, so the
    // next band ends at a point already known.
    while (j > i + 1) {
      colorAt(ta[j], &color1);
      evaluated = j;
      if (colorsWithinTolerance(color1, color0, n)) break;
      const int k = (i + j) / 2;
      ta[k] = (ta[i] + ta[j]) * 0.5;
      next[i] = k;
      next[k] = j;
      j = k;
    }
    // Split points that are already adjacent: the band's far colour is still to be taken.
    if (evaluated != j) colorAt(ta[j], &color1);
    const ColorComponents fillColor = averageColor(color0, color1, n);
    double lx2, ly2, rx2, ry2;
    edges(ta[j], &lx2, &ly2, &rx2, &ry2);
    moveTo(state_, lx, ly);
    lineTo(state_, rx, ry);
    lineTo(state_, rx2, ry2);
    lineTo(state_, lx2, ly2);
    closePath();
    fillShadingPiece(fillColor);
    // The far edge and colour become the near ones of the next band, so neighbouring bands share
    // an edge exactly.
    lx = lx2;
    ly = ly2;
    rx = rx2;
    ry = ry2;
    color0 = color1;
    i = next[i];
  }
}

// ---------------------------------------------------------------------------------------
// Radial shadings (type 3)

void ContentInterpreter::shadeRadial(GfxRadialShading* shading) {
  if (out_->canShadeNatively() && out_->fillRadialShading(state_, shading)) return;
  double xMin, yMin, xMax, yMax;
  if (!state_->userClipBounds(&xMin, &yMin, &xMax, &yMax)) return;
  const int n = shading->colorSpace->componentCount();
  const double x0 = shading->x0, y0 = shading->y0, r0 = shading->r0;
  const double x1 = shading->x1, y1 = shading->y1, r1 = shading->r1;
  const double t0 = shading->t0, t1 = shading->t1;

  bool enclosed;
  double theta = 0, sz = 0;
  // enclosed means that one circle lies inside the other, so the bands are rings. Otherwise the
  // circles sweep out a cone, or a strip when the radii are equal.
  if (x0 == x1 && y0 == y1) {
    enclosed = true;
  } else if (r0 == r1) {
    enclosed = false;
  } else {
    // sz is the position at which the radius reaches zero, and (xz, yz) is the centre there, the
    // apex of the cone. For r0 = 1, r1 = 3 and centres at x = 0 and 10, sz is -0.5 and the apex is
    // at x = -5. That is outside the first circle, so it is not enclosed.
    sz = -r0 / (r1 - r0);
    const double xz = x0 + sz * (x1 - x0), yz = y0 + sz * (y1 - y0);
    enclosed = (xz - x0) * (xz - x0) + (yz - y0) * (yz - y0) <= r0 * r0;
    const double dist = std::sqrt((x0 - xz) * (x0 - xz) + (y0 - yz) * (y0 - yz));
    // theta is the angle between the axis and the tangent lines, asin(1 / 5) in that example. The
    // sign follows the direction in which the radius grows. It is used only when the circles are
    // not enclosed.
    theta = std::asin(clampReal(r0 / dist, -1, 1));
    if (r0 > r1) theta = -theta;
  }
  const double alpha = enclosed ? 0 : std::atan2(y1 - y0, x1 - x0);

  double sMin, sMax;
  if (enclosed) {
    sMin = 0;
    sMax = 1;
  } else {
    sMin = 1;
    sMax = 0;
    const double nums[4] = {xMin - (x0 + r0), xMax - (x0 - r0), yMin - (y0 + r0), yMax - (y0 - r0)};
    const double dens[4] = {(x1 + r1) - (x0 + r0), (x1 - r1) - (x0 - r0), (y1 + r1) - (y0 + r0),
                            (y1 - r1) - (y0 - r0)};
    for (int k = 0; k < 4; ++k) {
      if (dens[k] == 0) continue;
      // The position at which one side of the moving circle reaches the opposite side of the clip
      // bounds. A zero divisor means that side does not move along the shading, so it gives no
      // position.
      const double sa = nums[k] / dens[k];
      if (sa < sMin) {
        sMin = sa;
      } else if (sa > sMax) {
        sMax = sa;
      }
    }
  }
  if (r0 < r1 && sMin < sz) sMin = sz;
  if (r0 > r1 && sMax > sz) sMax = sz;
  // Without an extension the shading ends at its own circles, at positions 0 and 1.
  if (sMin < 0 && !shading->extendStart) sMin = 0;
  if (sMax > 1 && !shading->extendEnd) sMax = 1;

  // Segments per circle, from the largest CTM entry and radius.
  const double* c = state_->ctm;
  const double scale = std::fmax(std::fmax(std::fabs(c[0]), std::fabs(c[1])), std::fmax(std::fabs(c[2]), std::fabs(c[3])));
  const double t = scale * std::fmax(r0, r1);
  int segments = 3;
  if (t >= 1) {
    // Chosen so that a chord strays about 0.1 device units from the arc. A radius of 100 gives pi
    // / acos(0.999), about 70 segments. For a huge radius the acos becomes 0 and the quotient
    // infinite, so the upper limit of 200 is used.
    const double v = M_PI / std::acos(1 - 0.1 / t);
    segments = std::isfinite(v) ? static_cast<int>(clampReal(v, 3, 200)) : 200;
  }

  auto colorAt = [&](double s, ColorComponents* color) { shading->colorAtParameter(s, color); };
  struct Circle {
    double x, y, r;
  };
  auto circleAt = [&](double s) { return Circle{x0 + s * (x1 - x0), y0 + s * (y1 - y0), r0 + s * (r1 - r0)}; };
  auto pointOn = [](const Circle& k, double angle, double* x, double* y) {
    *x = k.x + k.r * std::cos(angle);
    *y = k.y + k.r * std::sin(angle);
  };
  // A whole circle as a closed subpath, turning with the sign of dir.
  auto appendCircle = [&](const Circle& k, double dir) {
    moveTo(state_, k.x + k.r, k.y);
    for (int s = 1; s < segments; ++s) {
      double x, y;
      pointOn(k, dir * s * 2 * M_PI / segments, &x, &y);
      lineTo(state_, x, y);
    }
    closePath();
  };

  int ia = 0;
  Circle ca = circleAt(sMin);
  ColorComponents colorA, colorB;
  colorAt(sMin, &colorA);
  while (ia < kAxialSplits) {
    int ib = kAxialSplits;
    double sb = sMax;
    colorAt(sb, &colorB);
    while (ib - ia > 1) {
      // The whole remaining span is never accepted in one step, even if its end colours match, as
      // the colours between could differ. From ia = 0 the end is moved to 128 at least, then to 64
      // and so on until the colours are close.
      if (colorsWithinTolerance(colorB, colorA, n) && ib < kAxialSplits) break;
      ib = (ia + ib) / 2;
      sb = sMin + ib * (1.0 / kAxialSplits) * (sMax - sMin);
      colorAt(sb, &colorB);
    }
    const Circle cb = circleAt(sb);
    const ColorComponents fillColor = averageColor(colorA, colorB, n);
    if (enclosed) {
      // The circles turn in opposite directions, so under the nonzero rule they cancel inside the
      // smaller one and only the ring is filled.
      appendCircle(ca, 1);
      appendCircle(cb, -1);
    } else {
      // Two subpaths from circle a to circle b along the tangents and back.
      const double beta = alpha + theta + M_PI / 2;
      const double gamma = alpha - theta - M_PI / 2;
      auto tangentSubpath = [&](double spanB, double spanA) {
        double x, y;
        pointOn(ca, beta, &x, &y);
        moveTo(state_, x, y);
        for (int k = 0; k < segments; ++k) {
          pointOn(cb, beta + k * spanB / segments, &x, &y);
          lineTo(state_, x, y);
        }
        for (int k = 0; k < segments; ++k) {
          pointOn(ca, gamma + k * spanA / segments, &x, &y);
          lineTo(state_, x, y);
        }
        closePath();
      };
      // Both subpaths use the same tangent points but opposite arcs. With theta and alpha 0, beta
      // is 90 degrees and gamma -90. The first subpath takes the outer arcs, through 0 degrees on
      // circle b and 180 on circle a. The second takes the inner arcs, through 180 on b and 0 on
      // a.
      tangentSubpath(-(2 * theta + M_PI), 2 * theta - M_PI);
      tangentSubpath(M_PI - 2 * theta, 2 * theta + M_PI);
    }
    fillShadingPiece(fillColor);
    ia = ib;
    ca = cb;
    colorA = colorB;
  }

  // For circles that are not enclosed the extensions are already painted, because their positions
  // may run below 0 and above 1.
  if (!enclosed) return;
  // The extensions: inside the smaller circle, and outside the larger one up to the clip.
  ColorComponents color;
  const Circle c0{x0, y0, r0}, c1{x1, y1, r1};
  if (shading->extendStart && r0 <= r1) {
    // t0 and t1 are values in the shading's own parameter range and go to colorAt, while
    // colorAtParameter above takes the position between the circles.
    shading->colorAt(t0, &color);
    appendCircle(c0, 1);
    fillShadingPiece(color);
  } else if (shading->extendEnd && r0 > r1) {
    shading->colorAt(t1, &color);
    appendCircle(c1, 1);
    fillShadingPiece(color);
  }
  const Circle* larger = nullptr;
  if (shading->extendStart && r0 > r1) {
    shading->colorAt(t0, &color);
    larger = &c0;
  } else if (shading->extendEnd && r0 <= r1) {
    shading->colorAt(t1, &color);
    larger = &c1;
  }
  if (larger) {
    // The box runs the opposite way round to the circle added after it, so the circle becomes a
    // hole and only the area outside it is filled.
    moveTo(state_, xMin, yMin);
    lineTo(state_, xMin, yMax);
    lineTo(state_, xMax, yMax);
    lineTo(state_, xMax, yMin);
    closePath();
    appendCircle(*larger, 1);
    fillShadingPiece(color);
  }
}

// ---------------------------------------------------------------------------------------
// Gouraud triangle meshes (types 4 and 5)

void ContentInterpreter::shadeGouraud(GfxGouraudTriangleShading* shading) {
  if (out_->canShadeNatively() && out_->fillGouraudTriangleShading(state_, shading)) return;
  const int n = shading->colorSpace->componentCount();
  for (int i = 0; i < shading->triangleCount && !aborted_; ++i) {
    double x0, y0, x1, y1, x2, y2;
    ColorComponents c0, c1, c2;
    shading->triangleAt(i, &x0, &y0, &c0, &x1, &y1, &c1, &x2, &y2, &c2);
    shadeGouraudTriangle(x0, y0, c0, x1, y1, c1, x2, y2, c2, n, 0);
  }
}

// Paints a triangle in one colour or splits it at the midpoints of its sides into four. Corner
// colours are averaged along with the points, which matches the linear blend across the triangle.
// A split triangle paints nothing itself.
void ContentInterpreter::shadeGouraudTriangle(double x0, double y0, const ColorComponents& c0, double x1, double y1,
                                              const ColorComponents& c1, double x2, double y2,
                                              const ColorComponents& c2, int n, int depth) {
  const double xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  if ((colorsWithinTolerance(c0, c1, n) && colorsWithinTolerance(c1, c2, n)) || depth == kMaxShadingDepth || !shadingBudgetLeft() ||
      tinyInDevice(state_, xs, ys, 3)) {
    moveTo(state_, x0, y0);
    lineTo(state_, x1, y1);
    lineTo(state_, x2, y2);
    closePath();
    // When the corners are close in colour, the first stands for all of them. When depth, budget
    // or size ended the splitting, it is an approximation.
    fillShadingPiece(c0);
    return;
  }
  const double x01 = (x0 + x1) * 0.5, y01 = (y0 + y1) * 0.5;
  const double x12 = (x1 + x2) * 0.5, y12 = (y1 + y2) * 0.5;
  const double x20 = (x2 + x0) * 0.5, y20 = (y2 + y0) * 0.5;
  const ColorComponents c01 = averageColor(c0, c1, n), c12 = averageColor(c1, c2, n), c20 = averageColor(c2, c0, n);
  // Three triangles keep one original corner each, and the third call takes the middle one, made
  // of the three midpoints alone.
  shadeGouraudTriangle(x0, y0, c0, x01, y01, c01, x20, y20, c20, n, depth + 1);
  shadeGouraudTriangle(x01, y01, c01, x1, y1, c1, x12, y12, c12, n, depth + 1);
  shadeGouraudTriangle(x01, y01, c01, x12, y12, c12, x20, y20, c20, n, depth + 1);
  shadeGouraudTriangle(x20, y20, c20, x12, y12, c12, x2, y2, c2, n, depth + 1);
}

// ---------------------------------------------------------------------------------------
// Patch meshes (types 6 and 7)

void ContentInterpreter::shadePatchMesh(GfxPatchMeshShading* shading) {
  if (out_->canShadeNatively() && out_->fillPatchMeshShading(state_, shading)) return;
  const int count = shading->patchCount;
  // A mesh with many patches starts at a higher depth, so each patch gets fewer splits. With 100
  // patches the start is 2, which leaves four levels, or 4^4 = 256 pieces per patch at most
  // instead of 4096.
  const int start = count > 128 ? 3 : (count > 64 ? 2 : (count > 16 ? 1 : 0));
  const int n = shading->colorSpace->componentCount();
  for (int i = 0; i < count && !aborted_; ++i) {
    if (shading->funcs.count == 0) {
      shadePatch(shading->patches[i], n, start);
      continue;
    }
    // Corner colours hold the parameter t: turn them into colours first.
    GfxPatch patch = shading->patches[i];
    // patch is a copy, so the stored mesh keeps its parameters and can be painted again. The
    // parameter is read into in before the same colour entry is overwritten with the result.
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        double in[kMaxColorComponents] = {};
        in[0] = fixedToReal(patch.color[a][b].c[0]);
        GfxShading::evaluateFunctions(shading->funcs.functions, shading->funcs.count, in, &patch.color[a][b]);
      }
    }
    shadePatch(patch, n, start);
  }
}

// Paints one bicubic patch of 4 by 4 control points, or splits it into four. color[r][c] belongs
// to the control point [3 * r][3 * c], and this pairing must hold for the parts as well.
void ContentInterpreter::shadePatch(const GfxPatch& p, int n, int depth) {
  const ColorComponents& c00 = p.color[0][0];
  const ColorComponents& c01 = p.color[0][1];
  const ColorComponents& c10 = p.color[1][0];
  const ColorComponents& c11 = p.color[1][1];
  // The size test takes all 16 control points, because a Bezier patch lies within their convex
  // hull; their bounds can only be larger than the patch.
  if ((colorsWithinTolerance(c00, c01, n) && colorsWithinTolerance(c01, c11, n) && colorsWithinTolerance(c11, c10, n) &&
       colorsWithinTolerance(c10, c00, n)) ||
      depth >= kMaxShadingDepth || !shadingBudgetLeft() || tinyInDevice(state_, &p.x[0][0], &p.y[0][0], 16)) {
    // The outline follows the 12 control points on the border as four curves. The four inner ones
    // do not appear in it, but they do shape the parts when a patch is split.
    moveTo(state_, p.x[0][0], p.y[0][0]);
    curveTo(state_, p.x[0][1], p.y[0][1], p.x[0][2], p.y[0][2], p.x[0][3], p.y[0][3]);
    curveTo(state_, p.x[1][3], p.y[1][3], p.x[2][3], p.y[2][3], p.x[3][3], p.y[3][3]);
    curveTo(state_, p.x[3][2], p.y[3][2], p.x[3][1], p.y[3][1], p.x[3][0], p.y[3][0]);
    curveTo(state_, p.x[2][0], p.y[2][0], p.x[1][0], p.y[1][0], p.x[0][0], p.y[0][0]);
    closePath();
    fillShadingPiece(c00);
    return;
  }
  // De Casteljau at 1/2: each row of four points into seven, then each of the seven columns.
  double gx[7][7], gy[7][7];
  // The seven results hold two halves that share the middle point. Points 0, 0, 8, 8 become 0, 0,
  // 2, 4, 6, 8, 8: the halves are 0, 0, 2, 4 and 4, 6, 8, 8. The strides let the same code walk
  // rows and columns.
  auto split = [](const double* in, int inStride, double* out, int outStride) {
    const double a = in[0], b = in[inStride], c = in[2 * inStride], d = in[3 * inStride];
    const double ab = (a + b) * 0.5, bc = (b + c) * 0.5, cd = (c + d) * 0.5;
    const double abc = (ab + bc) * 0.5, bcd = (bc + cd) * 0.5, mid = (abc + bcd) * 0.5;
    const double r[7] = {a, ab, abc, mid, bcd, cd, d};
    for (int k = 0; k < 7; ++k) out[k * outStride] = r[k];
  };
  double rowsX[4][7], rowsY[4][7];
  for (int i = 0; i < 4; ++i) {
    split(&p.x[i][0], 1, rowsX[i], 1);
    split(&p.y[i][0], 1, rowsY[i], 1);
  }
  // Both arrays have seven entries per row, so a stride of 7 steps down a column.
  for (int j = 0; j < 7; ++j) {
    split(&rowsX[0][j], 7, &gx[0][j], 7);
    split(&rowsY[0][j], 7, &gy[0][j], 7);
  }
  const ColorComponents top = averageColor(c00, c01, n), left = averageColor(c00, c10, n);
  const ColorComponents right = averageColor(c01, c11, n), bottom = averageColor(c10, c11, n);
  // The mean of the two side midpoints is the mean of all four corners, the bilinear value at the
  // centre of the patch.
  const ColorComponents centre = averageColor(left, right, n);
  // r0 and k0 are 0 or 3, so neighbouring parts both include row or column 3 and meet without a
  // gap. The four colours are given in the order [0][0], [0][1], [1][0], [1][1].
  auto sub = [&](int r0, int k0, const ColorComponents& a, const ColorComponents& b, const ColorComponents& c,
                 const ColorComponents& d) {
    GfxPatch q;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        q.x[i][j] = gx[r0 + i][k0 + j];
        q.y[i][j] = gy[r0 + i][k0 + j];
      }
    }
    q.color[0][0] = a;
    q.color[0][1] = b;
    q.color[1][0] = c;
    q.color[1][1] = d;
    shadePatch(q, n, depth + 1);
  };
  sub(0, 0, c00, top, left, centre);
  sub(3, 0, left, centre, c10, bottom);
  sub(0, 3, top, c01, centre, right);
  sub(3, 3, centre, right, bottom, c11);
}
