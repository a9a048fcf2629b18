/*
 * Keeps the drawing parameters in force at one point of a content stream and does the arithmetic
 * on them. The constructor sets up the matrix from page to device and a clip box over the whole
 * page; transforms, clip requests and bounds work from these two. States are stacked through
 * saved: pushCopy clones the owned objects but moves the path to the new top, and popSaved hands
 * it back down. A state below the top therefore has a null path, and calls that use the path are
 * meant for the top alone.
 */
#include "interp/GraphicsState.h"

#include <cmath>
#include <cstring>

#include "foundation/Memory.h"
#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxPattern.h"
#include "reader/PdfValue.h"

namespace {

constexpr double kMatrixLimit = 1e10;

// NaN compares false with both limits, so it is turned into 0 before the clamp.
double clampMatrixEntry(double v) { return std::isnan(v) ? 0 : clampReal(v, -kMatrixLimit, kMatrixLimit); }

struct BlendModeName {
  const char* name;
  BlendMode mode;
};

const BlendModeName kBlendModeNames[] = {
    {"Normal", blendNormal},         {"Compatible", blendNormal},   {"Multiply", blendMultiply},
    {"Screen", blendScreen},         {"Overlay", blendOverlay},     {"Darken", blendDarken},
    {"Lighten", blendLighten},       {"ColorDodge", blendColorDodge}, {"ColorBurn", blendColorBurn},
    {"HardLight", blendHardLight},   {"SoftLight", blendSoftLight}, {"Difference", blendDifference},
    {"Exclusion", blendExclusion},   {"Hue", blendHue},             {"Saturation", blendSaturation},
    {"Color", blendColor},           {"Luminosity", blendLuminosity},
};

bool findBlendMode(const char* name, BlendMode* mode) {
  for (const BlendModeName& entry : kBlendModeNames) {
    if (std::strcmp(entry.name, name) == 0) {
      *mode = entry.mode;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* blendModeName(int mode) {
  // The first entry for a mode is its own name ("Normal" before "Compatible").
  for (const BlendModeName& entry : kBlendModeNames) {
    if (entry.mode == mode) return entry.name;
  }
  return "?";
}

// kx and ky are pixels per point: 144 dpi gives 2. With box 0 0 612 792, no rotation and u set,
// user (0, 0) maps to device (0, 1584) and (612, 792) to (1224, 0), so the box's top left corner
// becomes the device origin.
GraphicsState::GraphicsState(double hDPIA, double vDPIA, const GfxBox& box, int rotateA, bool u)
    : hDPI(hDPIA), vDPI(vDPIA), pageBox(box) {
  const double kx = hDPI / 72.0, ky = vDPI / 72.0;
  const double x1 = box.x1, y1 = box.y1, x2 = box.x2, y2 = box.y2;
  rotate = (rotateA == 90 || rotateA == 180 || rotateA == 270) ? rotateA : 0;
  double* m = ctm;
  switch (rotate) {
    // A quarter turn feeds user y into device x and user x into device y, so page width and height
    // swap: at 72 dpi a box of 612 by 792 becomes 792 wide and 612 high.
    case 90:
      m[0] = 0;
      m[1] = u ? ky : -ky;
      m[2] = kx;
      m[3] = 0;
      m[4] = -kx * y1;
      m[5] = u ? -ky * x1 : ky * x2;
      pageWidth = kx * (y2 - y1);
      pageHeight = ky * (x2 - x1);
      break;
    case 180:
      m[0] = -kx;
      m[1] = 0;
      m[2] = 0;
      m[3] = u ? ky : -ky;
      m[4] = kx * x2;
      m[5] = u ? -ky * y1 : ky * y2;
      pageWidth = kx * (x2 - x1);
      pageHeight = ky * (y2 - y1);
      break;
    case 270:
      m[0] = 0;
      m[1] = u ? -ky : ky;
      m[2] = -kx;
      m[3] = 0;
      m[4] = kx * y2;
      m[5] = u ? ky * x2 : -ky * x1;
      pageWidth = kx * (y2 - y1);
      pageHeight = ky * (x2 - x1);
      break;
    default:
      m[0] = kx;
      m[1] = 0;
      m[2] = 0;
      m[3] = u ? -ky : ky;
      m[4] = -kx * x1;
      m[5] = u ? ky * y2 : -ky * y1;
      pageWidth = kx * (x2 - x1);
      pageHeight = ky * (y2 - y1);
      break;
  }

  fillColorSpace = new GfxDeviceGrayColorSpace();
  strokeColorSpace = new GfxDeviceGrayColorSpace();
  fillPattern = strokePattern = nullptr;
  blendMode = blendNormal;
  fillOpacity = strokeOpacity = 1;
  fillOverprint = strokeOverprint = 0;
  for (Function*& f : transfer) f = nullptr;

  lineWidth = 1;
  lineDash = nullptr;
  lineDashLength = 0;
  lineDashStart = 0;
  flatness = 1;
  lineJoin = 0;
  lineCap = 0;
  miterLimit = 10;
  strokeAdjust = 0;

  font = nullptr;
  fontSize = 0;
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  std::memcpy(textMatrix, identity, sizeof textMatrix);
  charSpacing = wordSpacing = 0;
  horizScaling = 1;
  leading = rise = 0;
  renderMode = 0;

  path = new GraphicsPath();
  curX = curY = 0;
  lineX = lineY = 0;

  clipXMin = 0;
  clipYMin = 0;
  clipXMax = pageWidth;
  clipYMax = pageHeight;
  saved = nullptr;
}

// Owned objects are cloned because both states will delete theirs; the font pointer is shared,
// since no state frees it. With copyPath set, o.path must not be null, which rules out a state
// that pushCopy has left below the top.
GraphicsState::GraphicsState(const GraphicsState& o, bool copyPath)
    : hDPI(o.hDPI), vDPI(o.vDPI), pageBox(o.pageBox), pageWidth(o.pageWidth), pageHeight(o.pageHeight),
      rotate(o.rotate), fillColorSpace(o.fillColorSpace->clone()), strokeColorSpace(o.strokeColorSpace->clone()),
      fillColor(o.fillColor), strokeColor(o.strokeColor),
      fillPattern(o.fillPattern ? o.fillPattern->clone() : nullptr),
      strokePattern(o.strokePattern ? o.strokePattern->clone() : nullptr), blendMode(o.blendMode),
      fillOpacity(o.fillOpacity), strokeOpacity(o.strokeOpacity), fillOverprint(o.fillOverprint),
      strokeOverprint(o.strokeOverprint), lineWidth(o.lineWidth), lineDash(nullptr),
      lineDashLength(o.lineDashLength), lineDashStart(o.lineDashStart), flatness(o.flatness),
      lineJoin(o.lineJoin), lineCap(o.lineCap), miterLimit(o.miterLimit), strokeAdjust(o.strokeAdjust),
      font(o.font), fontSize(o.fontSize), charSpacing(o.charSpacing), wordSpacing(o.wordSpacing),
      horizScaling(o.horizScaling), leading(o.leading), rise(o.rise), renderMode(o.renderMode),
      path(copyPath ? o.path->clone() : new GraphicsPath()), curX(o.curX), curY(o.curY), lineX(o.lineX),
      lineY(o.lineY), clipXMin(o.clipXMin), clipYMin(o.clipYMin), clipXMax(o.clipXMax), clipYMax(o.clipYMax),
      saved(nullptr) {
  std::memcpy(ctm, o.ctm, sizeof ctm);
  std::memcpy(textMatrix, o.textMatrix, sizeof textMatrix);
  for (int i = 0; i < 4; ++i) transfer[i] = o.transfer[i] ? o.transfer[i]->clone() : nullptr;
  if (lineDashLength > 0) {
    lineDash = static_cast<double*>(memAllocN(lineDashLength, sizeof(double)));
    std::memcpy(lineDash, o.lineDash, sizeof(double) * lineDashLength);
  } else {
    lineDashLength = 0;
  }
}

// Leaves saved alone, so releasing a whole stack means popping down to the last state first. path
// may be null here, after pushCopy or popSaved moved it.
GraphicsState::~GraphicsState() {
  delete fillColorSpace;
  delete strokeColorSpace;
  delete fillPattern;
  delete strokePattern;
  for (Function* f : transfer) delete f;
  memFree(lineDash);
  delete path;
}

GraphicsState* GraphicsState::copy(bool copyPath) const { return new GraphicsState(*this, copyPath); }

GraphicsState* GraphicsState::pushCopy() {
  GraphicsState* top = new GraphicsState(*this, false);
  // The path moves to the new top; this state holds none while it is below.
  delete top->path;
  top->path = path;
  path = nullptr;
  top->saved = this;
  return top;
}

// The path and current point are carried down because a PDF restore does not bring back an older
// path. The matrix, colours, clip box and other settings revert to what the lower state still
// holds.
GraphicsState* GraphicsState::popSaved() {
  if (!saved) return this;
  GraphicsState* below = saved;
  delete below->path;
  below->path = path;
  below->curX = curX;
  below->curY = curY;
  below->lineX = lineX;
  below->lineY = lineY;
  // Cleared before the delete, or the destructor would free the path just handed down. The caller
  // must go on with the returned pointer only.
  path = nullptr;
  saved = nullptr;
  delete this;
  return below;
}

void GraphicsState::setMatrix(double a, double b, double c, double d, double e, double f) {
  ctm[0] = clampMatrixEntry(a);
  ctm[1] = clampMatrixEntry(b);
  ctm[2] = clampMatrixEntry(c);
  ctm[3] = clampMatrixEntry(d);
  ctm[4] = clampMatrixEntry(e);
  ctm[5] = clampMatrixEntry(f);
}

// The new matrix acts on a point first, the old CTM second. With CTM 2 0 0 2 10 10, adding the
// shift 1 0 0 1 5 0 gives e = 5 * 2 + 10 = 20: the shift is scaled along with user space.
void GraphicsState::concatMatrix(double a, double b, double c, double d, double e, double f) {
  const double a0 = ctm[0], b0 = ctm[1], c0 = ctm[2], d0 = ctm[3], e0 = ctm[4], f0 = ctm[5];
  setMatrix(a * a0 + b * c0, a * b0 + b * d0, c * a0 + d * c0, c * b0 + d * d0, e * a0 + f * c0 + e0,
            e * b0 + f * d0 + f0);
}

// dx and dy are device units, added after the CTM. The clip box moves by the same amount, so it
// keeps covering the same region of user space.
void GraphicsState::translateMatrix(double dx, double dy) {
  ctm[4] += dx;
  clipXMin += dx;
  clipXMax += dx;
  ctm[5] += dy;
  clipYMin += dy;
  clipYMax += dy;
}

bool GraphicsState::ctmIsInvertible() const {
  for (double v : ctm) {
    if (!std::isfinite(v)) return false;
  }
  double det = ctm[0] * ctm[3] - ctm[1] * ctm[2];
  // A tiny determinant counts as singular too: for 1e-310 the reciprocal overflows to infinity,
  // and userClipBounds multiplies by that reciprocal.
  return det != 0 && std::isfinite(1 / det);
}

// Measures how long the diagonal (1, 1) becomes and divides by the square root of 2, giving one
// average scale for both axes. Scales of 3 and 4 give sqrt(25 / 2), about 3.54 per unit of width.
double GraphicsState::widthToDevice(double w) const {
  double x = ctm[0] + ctm[2], y = ctm[1] + ctm[3];
  return w * std::sqrt((x * x + y * y) * 0.5);
}

// The length of the vector (0, fontSize) after the text matrix and the CTM, without translations.
// Size 12 under a CTM scale of 2 and an identity text matrix gives 24.
double GraphicsState::deviceFontSize() const {
  double x1 = textMatrix[2] * fontSize, y1 = textMatrix[3] * fontSize;
  double x2 = ctm[0] * x1 + ctm[2] * y1, y2 = ctm[1] * x1 + ctm[3] * y1;
  return std::sqrt(x2 * x2 + y2 * y2);
}

void GraphicsState::fontToDeviceMatrix(double* m11, double* m12, double* m21, double* m22) const {
  const double* t = textMatrix;
  *m11 = (t[0] * ctm[0] + t[1] * ctm[2]) * fontSize;
  *m12 = (t[0] * ctm[1] + t[1] * ctm[3]) * fontSize;
  *m21 = (t[2] * ctm[0] + t[3] * ctm[2]) * fontSize;
  *m22 = (t[2] * ctm[1] + t[3] * ctm[3]) * fontSize;
}

bool GraphicsState::userClipBounds(double* xMin, double* yMin, double* xMax, double* yMax) const {
  if (!ctmIsInvertible()) {
    *xMin = *yMin = *xMax = *yMax = 0;
    return false;
  }
  // det holds the reciprocal of the determinant. With CTM 2 0 0 2 10 0 the inverse has ia = 0.5
  // and ie = -5, so a clip box from x 10 to 110 comes back as 0 to 50.
  const double det = 1 / (ctm[0] * ctm[3] - ctm[1] * ctm[2]);
  const double ia = ctm[3] * det, ib = -ctm[1] * det, ic = -ctm[2] * det, id = ctm[0] * det;
  const double ie = (ctm[2] * ctm[5] - ctm[3] * ctm[4]) * det;
  const double iff = (ctm[1] * ctm[4] - ctm[0] * ctm[5]) * det;
  const double xs[4] = {clipXMin, clipXMin, clipXMax, clipXMax};
  const double ys[4] = {clipYMin, clipYMax, clipYMin, clipYMax};
  // Under rotation or skew any corner can be the extreme one, so all four are mapped. Corner 0
  // sets the bounds, which hold nothing usable before.
  for (int i = 0; i < 4; ++i) {
    double x = ia * xs[i] + ic * ys[i] + ie;
    double y = ib * xs[i] + id * ys[i] + iff;
    if (i == 0 || x < *xMin) *xMin = x;
    if (i == 0 || y < *yMin) *yMin = y;
    if (i == 0 || x > *xMax) *xMax = x;
    if (i == 0 || y > *yMax) *yMax = y;
  }
  return true;
}

// Intersects and never widens. A box that misses the current one leaves the minimum above the
// maximum: 0 to 100 cut with 200 to 300 ends as 200 to 100.
void GraphicsState::shrinkClipBox(double xMin, double yMin, double xMax, double yMax) {
  if (xMin > clipXMin) clipXMin = xMin;
  if (yMin > clipYMin) clipYMin = yMin;
  if (xMax < clipXMax) clipXMax = xMax;
  if (yMax < clipYMax) clipYMax = yMax;
}

// Control points count like line points. A Bezier curve lies within the hull of its points, so the
// box encloses the path but can be larger than it. A path without points gives all zeros.
void GraphicsState::pathDeviceBounds(double* xMin, double* yMin, double* xMax, double* yMax) const {
  *xMin = *yMin = *xMax = *yMax = 0;
  bool first = true;
  for (int i = 0; i < path->count; ++i) {
    const GraphicsSubpath* s = path->subpaths[i];
    for (int j = 0; j < s->count; ++j) {
      double x, y;
      transformPoint(s->x[j], s->y[j], &x, &y);
      if (first || x < *xMin) *xMin = x;
      if (first || y < *yMin) *yMin = y;
      if (first || x > *xMax) *xMax = x;
      if (first || y > *yMax) *yMax = y;
      first = false;
    }
  }
}

void GraphicsState::clipBoxToPath() {
  double xMin, yMin, xMax, yMax;
  pathDeviceBounds(&xMin, &yMin, &xMax, &yMax);
  shrinkClipBox(xMin, yMin, xMax, yMax);
}

void GraphicsState::clipBoxToStroke() {
  double xMin, yMin, xMax, yMax;
  pathDeviceBounds(&xMin, &yMin, &xMax, &yMax);
  const double half = lineWidth * 0.5;
  const double wx = half * std::fmax(std::fabs(ctm[0]), std::fabs(ctm[2]));
  const double wy = half * std::fmax(std::fabs(ctm[0]), std::fabs(ctm[3]));
  shrinkClipBox(xMin - wx, yMin - wy, xMax + wx, yMax + wy);
}

void GraphicsState::clipBoxToRect(double xMin, double yMin, double xMax, double yMax) {
  const double xs[4] = {xMin, xMin, xMax, xMax};
  const double ys[4] = {yMin, yMax, yMin, yMax};
  double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
  for (int i = 0; i < 4; ++i) {
    double x, y;
    transformPoint(xs[i], ys[i], &x, &y);
    if (i == 0 || x < bx0) bx0 = x;
    if (i == 0 || y < by0) by0 = y;
    if (i == 0 || x > bx1) bx1 = x;
    if (i == 0 || y > by1) by1 = y;
  }
  shrinkClipBox(bx0, by0, bx1, by1);
}

// The old space is deleted first, so passing the space already held would leave a dangling
// pointer; the stroke and pattern setters below share this rule.
void GraphicsState::replaceFillColorSpace(GfxColorSpace* space) {
  delete fillColorSpace;
  fillColorSpace = space;
}

void GraphicsState::replaceStrokeColorSpace(GfxColorSpace* space) {
  delete strokeColorSpace;
  strokeColorSpace = space;
}

void GraphicsState::replaceFillPattern(GfxPattern* pattern) {
  delete fillPattern;
  fillPattern = pattern;
}

void GraphicsState::replaceStrokePattern(GfxPattern* pattern) {
  delete strokePattern;
  strokePattern = pattern;
}

// Entries may be null, but each non-null one must be a separate object, because the four slots are
// deleted one by one. The array itself stays with the caller.
void GraphicsState::replaceTransfer(Function** functions) {
  for (int i = 0; i < 4; ++i) {
    delete transfer[i];
    transfer[i] = functions[i];
  }
}

void GraphicsState::replaceLineDash(double* dash, int length, double start) {
  memFree(lineDash);
  lineDash = dash;
  lineDashLength = length;
  lineDashStart = start;
}

void GraphicsState::resetPath() {
  delete path;
  path = new GraphicsPath();
}

// The displacement is in text space, and only the linear part of the text matrix applies; the
// matrix itself stays unchanged. With a scale of 2, tx = 5 moves curX by 10.
void GraphicsState::advanceTextPoint(double tx, double ty) {
  curX += textMatrix[0] * tx + textMatrix[2] * ty;
  curY += textMatrix[1] * tx + textMatrix[3] * ty;
}

// An array lists choices in order of preference: [Foo Multiply] gives Multiply. If it is empty or
// holds only unknown names, the result is Normal and the call succeeds, whereas a single unknown
// name fails. An element that is not a name fails the call only when reached before a match.
bool GraphicsState::readBlendMode(const PdfValue& value, BlendMode* mode) {
  if (value.isName()) return findBlendMode(value.nameText(), mode);
  if (value.isArray()) {
    PdfArray* a = value.arrayValue();
    for (int i = 0; i < a->length(); ++i) {
      ScopedValue v;
      a->itemAt(i, v.ptr());
      if (!v->isName()) return false;
      if (findBlendMode(v->nameText(), mode)) return true;
    }
    *mode = blendNormal;
    return true;
  }
  return false;
}
