/*
 * Builds shadings from their dictionaries and computes their colours. parse() picks the builder by
 * ShadingType; the builders here read geometry and functions first and then run initFromDict for
 * the common entries, deleting the half-built object on failure. A colour request places its
 * coordinates or parameter in a full-size input buffer and goes through evaluateFunctions, which
 * gathers the function outputs as fixed-point components. The shading owns its colour space and
 * functions, and cloning copies both.
 */
#include "interp/GfxShading.h"

#include <cmath>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/MeshShading.h"
#include "interp/ValueReading.h"
#include "reader/PdfValue.h"

GfxShading::GfxShading(int typeA) : type(typeA) {}

// Clones the colour space because the destructor deletes it; sharing the pointer would free it
// twice.
GfxShading::GfxShading(const GfxShading& o)
    : type(o.type), colorSpace(o.colorSpace ? o.colorSpace->clone() : nullptr), background(o.background),
      hasBackground(o.hasBackground), bboxXMin(o.bboxXMin), bboxYMin(o.bboxYMin), bboxXMax(o.bboxXMax),
      bboxYMax(o.bboxYMax), hasBBox(o.hasBBox) {}

GfxShading::~GfxShading() { delete colorSpace; }

GfxShading* GfxShading::parse(const PdfValue& value) {
  PdfDict* dict = nullptr;
  if (value.isDict()) {
    dict = value.dictValue();
  } else if (value.isStream()) {
    dict = value.streamDict();
  }
  if (!dict) return nullptr;
  int32_t type;
  if (!lookupInt(dict, "ShadingType", &type)) {
    reportError(-1, "Invalid ShadingType in shading dictionary");
    return nullptr;
  }
  switch (type) {
    case 1:
      return GfxFunctionShading::parse(dict);
    case 2:
      return GfxAxialShading::parse(dict);
    case 3:
      return GfxRadialShading::parse(dict);
    case 4:
    case 5:
    case 6:
    case 7:
      // Mesh data lives in the stream body, so a bare dictionary is refused for types 4 to 7.
      if (!value.isStream()) {
        reportError(-1, "Invalid Type %d shading object", type);
        return nullptr;
      }
      if (type <= 5) return GfxGouraudTriangleShading::parse(type, dict, value.streamValue());
      return GfxPatchMeshShading::parse(type, dict, value.streamValue());
    default:
      reportError(-1, "Unimplemented shading type %d", type);
      return nullptr;
  }
}

// The colour space comes first because Background is checked against its component count: three
// components need a Background of exactly three entries. A bad Background or BBox is only reported
// and left out, so the shading stays usable.
bool GfxShading::initFromDict(PdfDict* dict) {
  {
    ScopedValue cs;
    dict->lookupValue("ColorSpace", cs.ptr());
    colorSpace = GfxColorSpace::parse(cs.get());
  }
  if (!colorSpace) {
    reportError(-1, "Bad color space in shading dictionary");
    return false;
  }
  hasBackground = false;
  background = ColorComponents();
  ScopedValue bg;
  dict->lookupValue("Background", bg.ptr());
  if (bg->isArray()) {
    PdfArray* a = bg->arrayValue();
    if (a->length() == colorSpace->componentCount()) {
      hasBackground = true;
      for (int i = 0; i < a->length(); ++i) {
        double x = 0;
        a->numberAt(i, &x);
        background.c[i] = realToFixed(x);
      }
    } else {
      reportError(-1, "Bad Background in shading dictionary");
    }
  }
  hasBBox = false;
  bboxXMin = bboxYMin = bboxXMax = bboxYMax = 0;
  // A negative length skips both branches, leaving the shading without a box and without a report;
  // a length such as 3 is reported.
  int len = lookupArrayLength(dict, "BBox");
  if (len == 4) {
    double b[4] = {0, 0, 0, 0};
    readNumbersOf(dict, "BBox", 4, b);
    bboxXMin = b[0];
    bboxYMin = b[1];
    bboxXMax = b[2];
    bboxYMax = b[3];
    hasBBox = true;
  } else if (len >= 0) {
    reportError(-1, "Bad BBox in shading dictionary");
  }
  return true;
}

// The count is set to 0 first and raised only once all functions are built, so a ShadingFunctions
// owner deletes nothing after a failure. A single function is stored as an array of one.
bool GfxShading::readFunctions(PdfDict* dict, Function** functions, int* count, bool allowMissing) {
  *count = 0;
  ScopedValue v;
  dict->lookupValue("Function", v.ptr());
  if (allowMissing && v->isNull()) return true;
  if (v->isArray()) {
    PdfArray* a = v->arrayValue();
    if (a->length() > kMaxColorComponents) {
      reportError(-1, "Invalid Function array in shading dictionary");
      return false;
    }
    for (int i = 0; i < a->length(); ++i) {
      ScopedValue f;
      a->itemAt(i, f.ptr());
      functions[i] = makeFunction(f.get());
      if (!functions[i]) {
        // The count is still 0 here, so the owner's destructor would miss the functions already
        // built; they are deleted and their slots cleared.
        for (int j = 0; j < i; ++j) {
          delete functions[j];
          functions[j] = nullptr;
        }
        return false;
      }
    }
    *count = a->length();
    return true;
  }
  functions[0] = makeFunction(v.get());
  if (!functions[0]) return false;
  *count = 1;
  return true;
}

void GfxShading::evaluateFunctions(Function* const* functions, int count, const double* inputs,
                                   ColorComponents* color) {
  // Starts at zero so that components without a function output are 0. Three functions of one
  // output each fill components 0, 1 and 2; one function of three outputs fills the same three.
  double out[kMaxColorComponents] = {};
  for (int i = 0; i < count; ++i) {
    double buf[kMaxColorComponents] = {};
    functions[i]->evaluate(inputs, buf);
    int n = functions[i]->outputCount();
    for (int j = 0; j < n && i + j < kMaxColorComponents; ++j) out[i + j] = buf[j];
  }
  for (int k = 0; k < kMaxColorComponents; ++k) color->c[k] = realToFixed(out[k]);
}

ShadingFunctions::ShadingFunctions(const ShadingFunctions& o) : count(o.count) {
  for (int i = 0; i < count; ++i) functions[i] = o.functions[i]->clone();
}

ShadingFunctions::~ShadingFunctions() {
  for (int i = 0; i < count; ++i) delete functions[i];
}

namespace {
const double kIdentity[6] = {1, 0, 0, 1, 0, 0};

// Runs initFromDict on a freshly built shading; deletes it and gives null on failure.
GfxShading* finishShading(GfxShading* shading, PdfDict* dict) {
  if (!shading->initFromDict(dict)) {
    delete shading;
    return nullptr;
  }
  return shading;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Type 1

GfxFunctionShading::GfxFunctionShading() : GfxShading(1), x0(0), y0(0), x1(1), y1(1) {
  std::memcpy(matrix, kIdentity, sizeof matrix);
}

GfxShading* GfxFunctionShading::parse(PdfDict* dict) {
  GfxFunctionShading* s = new GfxFunctionShading();
  double domain[4] = {0, 1, 0, 1};
  // Domain lists both x limits before the y limits: 0 2 0 1 gives x0 0, x1 2, y0 0, y1 1.
  if (readNumbersOf(dict, "Domain", 4, domain)) {
    s->x0 = domain[0];
    s->x1 = domain[1];
    s->y0 = domain[2];
    s->y1 = domain[3];
  }
  readNumbersOf(dict, "Matrix", 6, s->matrix);
  if (!readFunctions(dict, s->funcs.functions, &s->funcs.count, false)) {
    delete s;
    return nullptr;
  }
  return finishShading(s, dict);
}

void GfxFunctionShading::colorAt(double x, double y, ColorComponents* color) const {
  // evaluateFunctions expects kMaxColorComponents inputs, so the unused places are passed as
  // zeros.
  double in[kMaxColorComponents] = {};
  in[0] = x;
  in[1] = y;
  evaluateFunctions(funcs.functions, funcs.count, in, color);
}

// ---------------------------------------------------------------------------------------
// Types 2 and 3

namespace {
// Coords (coordCount numbers), Domain, Function and Extend of an axial or radial shading;
// false after a report.
bool readAxialOrRadial(PdfDict* dict, int coordCount, double* coords, double* t0, double* t1,
                       ShadingFunctions* funcs, bool* extendStart, bool* extendEnd) {
  if (!readNumbersOf(dict, "Coords", coordCount, coords)) {
    reportError(-1, "Missing or invalid Coords in shading dictionary");
    return false;
  }
  double domain[2] = {0, 1};
  readNumbersOf(dict, "Domain", 2, domain);
  *t0 = domain[0];
  *t1 = domain[1];
  if (!GfxShading::readFunctions(dict, funcs->functions, &funcs->count, false)) return false;
  *extendStart = *extendEnd = false;
  ScopedValue ext;
  dict->lookupValue("Extend", ext.ptr());
  // Both ends stay unextended unless Extend is an array of exactly two; an entry that is not a
  // boolean counts as false.
  if (ext->isArray() && ext->arrayValue()->length() == 2) {
    ScopedValue e0, e1;
    ext->arrayValue()->itemAt(0, e0.ptr());
    ext->arrayValue()->itemAt(1, e1.ptr());
    *extendStart = e0->isBool() && e0->boolValue();
    *extendEnd = e1->isBool() && e1->boolValue();
  }
  return true;
}
}  // namespace

GfxAxialShading::GfxAxialShading()
    : GfxShading(2), x0(0), y0(0), x1(0), y1(0), t0(0), t1(1), extendStart(false), extendEnd(false) {}

GfxShading* GfxAxialShading::parse(PdfDict* dict) {
  GfxAxialShading* s = new GfxAxialShading();
  double c[4] = {0, 0, 0, 0};
  if (!readAxialOrRadial(dict, 4, c, &s->t0, &s->t1, &s->funcs, &s->extendStart, &s->extendEnd)) {
    delete s;
    return nullptr;
  }
  s->x0 = c[0];
  s->y0 = c[1];
  s->x1 = c[2];
  s->y1 = c[3];
  return finishShading(s, dict);
}

// Projects the box corners onto the axis: t is linear in position, so its extremes lie at corners.
// With start 0,0, direction 10,0 and x from -5 to 20, mul is 0.01 and t runs from -0.5 to 2, cut
// to 0 and 1 where the ends do not extend. A zero direction would divide by zero.
void GfxAxialShading::parameterRange(double dx, double dy, double xMin, double yMin, double xMax, double yMax,
                                     double* tMin, double* tMax) const {
  const double mul = 1 / (dx * dx + dy * dy);
  const double xs[4] = {xMin, xMin, xMax, xMax}, ys[4] = {yMin, yMax, yMin, yMax};
  for (int i = 0; i < 4; ++i) {
    const double t = ((xs[i] - x0) * dx + (ys[i] - y0) * dy) * mul;
    if (i == 0 || t < *tMin) *tMin = t;
    if (i == 0 || t > *tMax) *tMax = t;
  }
  // Each end is cut on one side only, so a box wholly past a fixed end gives tMin above tMax: in
  // the same example, x from 20 to 30 yields 2 and 1.
  if (*tMin < 0 && !extendStart) *tMin = 0;
  if (*tMax > 1 && !extendEnd) *tMax = 1;
}

void GfxAxialShading::colorAt(double t, ColorComponents* color) const {
  double in[kMaxColorComponents] = {};
  in[0] = t;
  evaluateFunctions(funcs.functions, funcs.count, in, color);
}

GfxRadialShading::GfxRadialShading()
    : GfxShading(3), x0(0), y0(0), r0(0), x1(0), y1(0), r1(0), t0(0), t1(1), extendStart(false), extendEnd(false) {}

GfxShading* GfxRadialShading::parse(PdfDict* dict) {
  GfxRadialShading* s = new GfxRadialShading();
  double c[6] = {0, 0, 0, 0, 0, 0};
  if (!readAxialOrRadial(dict, 6, c, &s->t0, &s->t1, &s->funcs, &s->extendStart, &s->extendEnd)) {
    delete s;
    return nullptr;
  }
  s->x0 = c[0];
  s->y0 = c[1];
  s->r0 = c[2];
  s->x1 = c[3];
  s->y1 = c[4];
  s->r1 = c[5];
  return finishShading(s, dict);
}

// Takes t as the function input without holding it to t0..t1; colorAtParameter does that first.
void GfxRadialShading::colorAt(double t, ColorComponents* color) const {
  double in[kMaxColorComponents] = {};
  in[0] = t;
  evaluateFunctions(funcs.functions, funcs.count, in, color);
}

void GfxRadialShading::colorAtParameter(double s, ColorComponents* color) const {
  // Domain may run downwards, so the limits are sorted first: with t0 1 and t1 0, s -0.5 gives
  // 1.5, held to 1.
  colorAt(clampReal(t0 + s * (t1 - t0), std::fmin(t0, t1), std::fmax(t0, t1)), color);
}
