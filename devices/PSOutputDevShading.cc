// PSOutputDev: function, axial and radial shadings handed to the prolog's subdividing
// procedures, tiling patterns as one-glyph Type 3 fonts shown in a grid, forms defined once
// as procedures (with preload), PostScript XObjects, and OPI proxy comments.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "devices/PSOutputDevTables.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "interp/ContentInterpreter.h"
#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxShading.h"
#include "interp/GraphicsState.h"
#include "reader/EngineSettings.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"

namespace {

bool isSep(PSLevel level) { return level == psLevel1Sep || level == psLevel2Sep || level == psLevel3Sep; }

// Whether a shading's functions give the colours of its space: one function with an output
// per component, or one single-output function per component.
bool functionsFit(const ShadingFunctions& funcs, int components, int inputs) {
  if (funcs.count < 1) return false;
  if (funcs.count == 1) {
    const Function* f = funcs.functions[0];
    return f && f->inputCount() == inputs && f->outputCount() >= components;
  }
  if (funcs.count != components) return false;
  for (int i = 0; i < funcs.count; ++i) {
    const Function* f = funcs.functions[i];
    if (!f || f->inputCount() != inputs || f->outputCount() < 1) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shadings

void PSOutputDev::writeShadingFunction(Function* const* functions, int count, bool functionShading) {
  if (count == 1) {
    writeText("/func ");
    writeFunction(functions[0]);
    writeText("def\n");
    return;
  }
  writeText("/func {\n");
  for (int i = 0; i < count; ++i) {
    const bool last = i == count - 1;
    if (!last) writeText(functionShading ? "2 copy\n" : "dup\n");
    writeFunction(functions[i]);
    writeText("exec\n");
    if (!last) writeText(functionShading ? "3 1 roll\n" : "exch\n");
  }
  writeText("} def\n");
}

namespace {

// Common to the three shadings: the separation levels write DeviceCMYK shadings only; false
// lets the interpreter paint any other. Shadings whose functions do not fit are refused too
// (the interpreter reports and paints what it can).
bool acceptShading(PSOutputDev* out, PSLevel level, GfxShading* shading, const ShadingFunctions& funcs, int inputs) {
  if (!shading->colorSpace) return false;
  if (!functionsFit(funcs, shading->colorSpace->componentCount(), inputs)) {
    reportError(-1, "Shading functions do not fit the shading's colour space");
    return false;
  }
  if (isSep(level)) {
    if (shading->colorSpace->kind() != csDeviceCMYK) return false;
    out->noteProcessColors(1, 1, 1, 1);
  }
  return true;
}

}  // namespace

bool PSOutputDev::fillFunctionShading(GraphicsState*, GfxFunctionShading* shading) {
  if (!acceptShading(this, level_, shading, shading->funcs, 2)) return false;
  const double* m = shading->matrix;
  writeFormatted("/mat [{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} {5:.4g}] def\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  writeFormatted("/n {0:d} def\n", shading->colorSpace->componentCount());
  writeShadingFunction(shading->funcs.functions, shading->funcs.count, true);
  writeFormatted("{0:.4g} {1:.4g} {2:.4g} {3:.4g} 0 funcSH\n", shading->x0, shading->y0, shading->x1, shading->y1);
  return true;
}

bool PSOutputDev::fillAxialShading(GraphicsState* state, GfxAxialShading* shading) {
  if (!acceptShading(this, level_, shading, shading->funcs, 1)) return false;
  double xMin, yMin, xMax, yMax;
  state->userClipBounds(&xMin, &yMin, &xMax, &yMax);
  const double x0 = shading->x0, y0 = shading->y0, x1 = shading->x1, y1 = shading->y1;
  const double dx = x1 - x0, dy = y1 - y0;
  if (std::fabs(dx) < 0.01 && std::fabs(dy) < 0.01) return true;
  double tMin = 0, tMax = 0;
  shading->parameterRange(dx, dy, xMin, yMin, xMax, yMax, &tMin, &tMax);
  writeFormatted("/t0 {0:.4g} def\n", shading->t0);
  writeFormatted("/t1 {0:.4g} def\n", shading->t1);
  writeFormatted("/dt {0:.4g} def\n", shading->t1 - shading->t0);
  writeFormatted("/x0 {0:.4g} def\n", x0);
  writeFormatted("/y0 {0:.4g} def\n", y0);
  writeFormatted("/dx {0:.4g} def\n", dx);
  writeFormatted("/x1 {0:.4g} def\n", x1);
  writeFormatted("/y1 {0:.4g} def\n", y1);
  writeFormatted("/dy {0:.4g} def\n", dy);
  writeFormatted("/xMin {0:.4g} def\n", xMin);
  writeFormatted("/yMin {0:.4g} def\n", yMin);
  writeFormatted("/xMax {0:.4g} def\n", xMax);
  writeFormatted("/yMax {0:.4g} def\n", yMax);
  writeFormatted("/n {0:d} def\n", shading->colorSpace->componentCount());
  writeShadingFunction(shading->funcs.functions, shading->funcs.count, false);
  writeFormatted("{0:.4g} {1:.4g} 0 axialSH\n", tMin, tMax);
  return true;
}

void PSOutputDev::writeRadialCircleColor(GfxRadialShading*, double t) {
  if (level_ == psLevel2Sep || level_ == psLevel3Sep) {
    writeFormatted("{0:.4g} radialCol aload pop k\n", t);
  } else {
    writeFormatted("{0:.4g} radialCol sc\n", t);
  }
}

bool PSOutputDev::fillRadialShading(GraphicsState* state, GfxRadialShading* shading) {
  if (!acceptShading(this, level_, shading, shading->funcs, 1)) return false;
  const double x0 = shading->x0, y0 = shading->y0, r0 = shading->r0;
  const double x1 = shading->x1, y1 = shading->y1, r1 = shading->r1;
  const double t0 = shading->t0, t1 = shading->t1;
  bool enclosed;
  double a1 = 0, a2 = 360, sz = 0;
  if (x0 == x1 && y0 == y1) {
    enclosed = true;
  } else if (r0 == r1) {
    enclosed = false;
    const double alpha = std::atan2(y1 - y0, x1 - x0);
    a1 = (180 / M_PI) * alpha + 90;
    a2 = (180 / M_PI) * alpha - 90;
    while (a2 < a1) a2 += 360;
  } else {
    sz = -r0 / (r1 - r0);
    const double xz = x0 + sz * (x1 - x0), yz = y0 + sz * (y1 - y0);
    enclosed = (xz - x0) * (xz - x0) + (yz - y0) * (yz - y0) <= r0 * r0;
    if (!enclosed) {
      const double dist = std::sqrt((x0 - xz) * (x0 - xz) + (y0 - yz) * (y0 - yz));
      double ratio = dist > 0 ? r0 / dist : 1;
      ratio = ratio > 1 ? 1 : ratio < -1 ? -1 : ratio;
      double theta = std::asin(ratio);
      if (r0 > r1) theta = -theta;
      const double alpha = std::atan2(y1 - y0, x1 - x0);
      a1 = (180 / M_PI) * (alpha + theta) + 90;
      a2 = (180 / M_PI) * (alpha - theta) - 90;
      while (a2 < a1) a2 += 360;
    }
  }
  double xMin, yMin, xMax, yMax;
  state->userClipBounds(&xMin, &yMin, &xMax, &yMax);
  double sMin, sMax;
  if (enclosed) {
    sMin = 0;
    sMax = 1;
  } else {
    sMin = 1;
    sMax = 0;
    auto take = [&](double num, double den) {
      if (den == 0) return;
      const double s = num / den;
      if (s < sMin) {
        sMin = s;
      } else if (s > sMax) {
        sMax = s;
      }
    };
    take(xMin - (x0 + r0), (x1 + r1) - (x0 + r0));
    take(xMax - (x0 - r0), (x1 - r1) - (x0 - r0));
    take(yMin - (y0 + r0), (y1 + r1) - (y0 + r0));
    take(yMax - (y0 - r0), (y1 - r1) - (y0 - r0));
    if (r0 < r1 && sMin < sz) sMin = sz;
    if (r0 > r1 && sMax > sz) sMax = sz;
  }
  if (sMin < 0 && !shading->extendStart) sMin = 0;
  if (sMax > 1 && !shading->extendEnd) sMax = 1;

  writeFormatted("/x0 {0:.4g} def\n", x0);
  writeFormatted("/x1 {0:.4g} def\n", x1);
  writeFormatted("/dx {0:.4g} def\n", x1 - x0);
  writeFormatted("/y0 {0:.4g} def\n", y0);
  writeFormatted("/y1 {0:.4g} def\n", y1);
  writeFormatted("/dy {0:.4g} def\n", y1 - y0);
  writeFormatted("/r0 {0:.4g} def\n", r0);
  writeFormatted("/r1 {0:.4g} def\n", r1);
  writeFormatted("/dr {0:.4g} def\n", r1 - r0);
  writeFormatted("/t0 {0:.4g} def\n", t0);
  writeFormatted("/t1 {0:.4g} def\n", t1);
  writeFormatted("/dt {0:.4g} def\n", t1 - t0);
  writeFormatted("/n {0:d} def\n", shading->colorSpace->componentCount());
  writeFormatted("/encl {0:s} def\n", enclosed ? "true" : "false");
  writeFormatted("/a1 {0:.4g} def\n", a1);
  writeFormatted("/a2 {0:.4g} def\n", a2);
  writeShadingFunction(shading->funcs.functions, shading->funcs.count, false);
  writeFormatted("{0:.4g} {1:.4g} 0 radialSH\n", sMin, sMax);

  if (enclosed) {
    // The extensions: the smaller circle filled in its colour, and everything outside the
    // larger one within the clip box in the other.
    if (shading->extendStart && r0 <= r1) {
      writeRadialCircleColor(shading, t0);
      writeFormatted("{0:.4g} {1:.4g} {2:.4g} 0 360 arc h f*\n", x0, y0, r0);
    } else if (shading->extendEnd && r0 > r1) {
      writeRadialCircleColor(shading, t1);
      writeFormatted("{0:.4g} {1:.4g} {2:.4g} 0 360 arc h f*\n", x1, y1, r1);
    }
    bool outer = false;
    double ox = 0, oy = 0, orad = 0;
    if (shading->extendStart && r0 > r1) {
      writeRadialCircleColor(shading, t0);
      ox = x0, oy = y0, orad = r0, outer = true;
    } else if (shading->extendEnd && r0 <= r1) {
      writeRadialCircleColor(shading, t1);
      ox = x1, oy = y1, orad = r1, outer = true;
    }
    if (outer) {
      writeFormatted("{0:.4g} {1:.4g} {2:.4g} 0 360 arc h\n", ox, oy, orad);
      writeFormatted("{0:.4g} {1:.4g} m {2:.4g} {3:.4g} l {4:.4g} {5:.4g} l {6:.4g} {7:.4g} l h f*\n", xMin, yMin,
                     xMin, yMax, xMax, yMax, xMax, yMin);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Tiling patterns

void PSOutputDev::fillTilingPattern(GraphicsState*, ContentInterpreter*, const PdfValue& content, int paintType,
                                    PdfDict* resources, const double* matrix, const double* bbox, int x0, int y0,
                                    int x1, int y1, double xStep, double yStep) {
  if (tilingDepth_ >= 8) {
    reportError(-1, "Tiling patterns drawn inside each other too deeply");
    return;
  }
  writeText("8 dict begin\n");
  writeText("/FontType 3 def\n");
  writeText("/FontMatrix [1 0 0 1 0 0] def\n");
  writeFormatted("/FontBBox [{0:.4g} {1:.4g} {2:.4g} {3:.4g}] def\n", bbox[0], bbox[1], bbox[2], bbox[3]);
  writeText("/Encoding 256 array def\n");
  writeText("  0 1 255 { Encoding exch /.notdef put } for\n");
  writeText("  Encoding 120 /x put\n");
  writeText("/BuildGlyph {\n");
  writeText("  pdfT3Depth 2 lt {\n");
  writeText("    /pdfT3Depth pdfT3Depth 1 add store\n");
  writeText("    exch /CharProcs get exch\n");
  writeText("    2 copy known not { pop /.notdef } if\n");
  writeText("    get exec\n");
  writeText("    /pdfT3Depth pdfT3Depth 1 sub store\n");
  writeText("  } { pop pop 0 0 setcharwidth } ifelse\n");
  writeText("} bind def\n");
  writeText("/BuildChar {\n");
  writeText("  1 index /Encoding get exch get\n");
  writeText("  1 index /BuildGlyph get exec\n");
  writeText("} bind def\n");
  writeText("/CharProcs 1 dict def\n");
  writeText("CharProcs begin\n");
  const GfxBox box{bbox[0], bbox[1], bbox[2], bbox[3]};
  {
    ContentInterpreter interpreter(xref_, this, resources, box, nullptr, nullptr, nullptr);
    writeText("/x {\n");
    if (paintType == 2) {
      writeFormatted("{0:.4g} 0 {1:.4g} {2:.4g} {3:.4g} {4:.4g} setcachedevice\n", xStep, bbox[0], bbox[1], bbox[2],
                     bbox[3]);
      // The cell paints in the colour of the fill: the fill and stroke procedures must not
      // set colours of their own inside the cached glyph.
      writeText("pdfLastFill pdfLastStroke /pdfLastFill true def /pdfLastStroke true def\n");
    } else if (x0 < x1 - 1) {
      writeFormatted("{0:.4g} 0 setcharwidth\n", xStep);
    } else {
      writeText("1 0 setcharwidth\n");
    }
    ++tilingDepth_;
    if (paintType == 2) ++uncolouredCells_;
    const bool savedInType3 = inType3_;
    const int32_t savedStateDepth = stateDepth_;
    inType3_ = true;
    writeText("q\n");
    stateDepth_ = 1;
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    interpreter.runFormStream(content, resources, identity, bbox);
    writeText("Q\n");
    if (paintType == 2) writeText("/pdfLastStroke exch def /pdfLastFill exch def\n");
    stateDepth_ = savedStateDepth;
    --tilingDepth_;
    if (paintType == 2) --uncolouredCells_;
    inType3_ = savedInType3;
    writeText("} def\n");
  }
  writeText("end\n");
  writeText("currentdict end\n");
  writeFormatted("/vornTile{0:d} exch definefont pop\n", tilingDepth_);
  writeFormatted("/vornTile{0:d} findfont setfont\n", tilingDepth_);
  writeFormatted("gsave [{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} {5:.4g}] concat\n", matrix[0], matrix[1], matrix[2],
                 matrix[3], matrix[4], matrix[5]);
  writeFormatted("{0:d} 1 {1:d} {{ {2:.4g} exch {3:.4g} mul m {4:d} 1 {5:d} {{ pop (x) show }} for }} for\n", y0,
                 y1 - 1, xStep * x0, yStep, x0, x1 - 1);
  writeText("grestore\n");
}

// ---------------------------------------------------------------------------------------
// Forms

void PSOutputDev::defineForms(PdfDict* resources) {
  if (!preload_) return;
  forEachXObject(resources, "Form", &PSOutputDev::defineForm);
}

bool PSOutputDev::isDefinedForm(ObjRef ref) const {
  for (int i = 0; i < formCount_; ++i) {
    if (definedForms_[i].num == ref.num && definedForms_[i].gen == ref.gen) return true;
  }
  return false;
}

bool PSOutputDev::writeFormBody(const PdfValue& form) {
  PdfDict* dict = form.isStream() ? form.streamDict() : nullptr;
  ScopedValue bboxValue, matrixValue, resourcesValue;
  double box[4];
  bool good = dict && dict->lookupValue("BBox", bboxValue.ptr())->isArray() && bboxValue->arrayValue()->length() == 4;
  for (int i = 0; good && i < 4; ++i) good = bboxValue->arrayValue()->numberAt(i, &box[i]);
  if (!good) {
    reportError(-1, "Bad form bounding box");
    return false;
  }
  double m[6] = {1, 0, 0, 1, 0, 0};
  if (dict->lookupValue("Matrix", matrixValue.ptr())->isArray() && matrixValue->arrayValue()->length() == 6) {
    double v[6];
    bool ok = true;
    for (int i = 0; ok && i < 6; ++i) ok = matrixValue->arrayValue()->numberAt(i, &v[i]);
    if (ok) std::memcpy(m, v, sizeof m);
  }
  PdfDict* resources = dict->lookupValue("Resources", resourcesValue.ptr())->isDict() ? resourcesValue->dictValue()
                                                                                       : nullptr;
  writeText("q\n");
  writeFormatted("[{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} {5:.4g}] cm\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  const GfxBox gbox{box[0], box[1], box[2], box[3]};
  {
    const int32_t savedDepth = stateDepth_;
    stateDepth_ = 1;
    ContentInterpreter interpreter(xref_, this, resources, gbox, &gbox, nullptr, nullptr);
    interpreter.executeContent(form, false);
    stateDepth_ = savedDepth;
  }
  writeText("Q\n");
  return true;
}

void PSOutputDev::defineForm(int num, int gen, const PdfValue& form) {
  const ObjRef ref{num, gen};
  if (isDefinedForm(ref)) return;
  if (formCount_ == formCapacity_) {
    formCapacity_ = formCapacity_ ? 2 * formCapacity_ : 64;
    definedForms_ = static_cast<ObjRef*>(memReallocN(definedForms_, formCapacity_, sizeof(ObjRef)));
  }
  definedForms_[formCount_++] = ref;
  writeFormatted("/f_{0:d}_{1:d} {{\n", num, gen);
  // A form that cannot be drawn is defined as nothing, so that its calls still run. The
  // procedure runs where the form is used: its images, like a glyph's, cannot read the
  // current file, and come from arrays.
  const bool savedInType3 = inType3_;
  inType3_ = true;
  writeFormBody(form);
  inType3_ = savedInType3;
  writeText("} def\n");
}

void PSOutputDev::paintForm(ObjRef form) {
  if (isDefinedForm(form)) {
    writeFormatted("f_{0:d}_{1:d}\n", form.num, form.gen);
    return;
  }
  // A form the set-up did not reach (its resources were not scanned): drawn in place.
  reportError(-1, "Form %d %d was not defined in the set-up; it is drawn in place", form.num, form.gen);
  ScopedValue value;
  if (xref_) xref_->fetchObject(form.num, form.gen, value.ptr());
  if (value->isStream()) writeFormBody(value.get());
}

// ---------------------------------------------------------------------------------------
// PostScript XObjects

void PSOutputDev::passPostScriptXObject(Stream* postScript, Stream* level1) {
  // The document's own PostScript would run in the printer: only with the setting.
  if (!globalEngineSettings || !globalEngineSettings->psPassPostScriptXObjects()) {
    reportError(-1, "PostScript XObject skipped (psPassPostScriptXObjects is off)");
    return;
  }
  Stream* s = level_ <= psLevel1Sep && level1 ? level1 : postScript;
  char buf[4096];
  int n = 0;
  s->rewind();
  for (int c; (c = s->readByte()) >= 0;) {
    buf[n++] = static_cast<char>(c);
    if (n == static_cast<int>(sizeof(buf))) {
      writeBytes(buf, n);
      n = 0;
    }
  }
  writeBytes(buf, n);
  s->finish();
}

// ---------------------------------------------------------------------------------------
// OPI

namespace {

bool numbersOf(PdfDict* dict, const char* key, int count, double* out) {
  ScopedValue v;
  if (!dict->lookupValue(key, v.ptr())->isArray() || v->arrayValue()->length() != count) return false;
  for (int i = 0; i < count; ++i) {
    if (!v->arrayValue()->numberAt(i, &out[i])) return false;
  }
  return true;
}

bool integersOf(PdfDict* dict, const char* key, int count, int* out) {
  ScopedValue v;
  if (!dict->lookupValue(key, v.ptr())->isArray() || v->arrayValue()->length() != count) return false;
  for (int i = 0; i < count; ++i) {
    ScopedValue item;
    if (!v->arrayValue()->itemAt(i, item.ptr())->isInt()) return false;
    out[i] = item->intValue();
  }
  return true;
}

// The name of the image file an OPI dictionary's /F entry points at: the entry itself when
// it is a string, else the first string among its DOS, Mac, Unix and F keys.
bool fileSpecName(const PdfValue& spec, ByteString* name) {
  if (spec.isString()) {
    *name = *spec.stringValue();
    return true;
  }
  if (!spec.isDict()) return false;
  for (const char* key : {"DOS", "Mac", "Unix", "F"}) {
    ScopedValue v;
    if (spec.dictValue()->lookupValue(key, v.ptr())->isString()) {
      *name = *v->stringValue();
      return true;
    }
  }
  return false;
}

}  // namespace

void PSOutputDev::openOpiProxy(GraphicsState* state, PdfDict* opi) {
  if (!globalEngineSettings || !globalEngineSettings->psOPI()) return;
  ScopedValue d20, d13;
  if (opi->lookupValue("2.0", d20.ptr())->isDict()) {
    openOpi20(state, d20->dictValue());
  } else if (opi->lookupValue("1.3", d13.ptr())->isDict()) {
    openOpi13(state, d13->dictValue());
  }
}

void PSOutputDev::closeOpiProxy(GraphicsState*, PdfDict* opi) {
  if (!globalEngineSettings || !globalEngineSettings->psOPI()) return;
  ScopedValue d20, d13;
  if (opi->lookupValue("2.0", d20.ptr())->isDict()) {
    writeText("%%EndIncludedImage\n");
    writeText("%%EndOPI\n");
    writeText("grestore\n");
    if (opi20Depth_ > 0) --opi20Depth_;
  } else if (opi->lookupValue("1.3", d13.ptr())->isDict()) {
    writeText("%%EndObject\n");
    writeText("restore\n");
    if (opi13Depth_ > 0) --opi13Depth_;
  }
}

void PSOutputDev::toPageSpace(GraphicsState* state, double x, double y, double* outX, double* outY) {
  const double* c = state->ctm;
  double px = c[0] * x + c[2] * y + c[4] + pageTx_;
  double py = c[1] * x + c[3] * y + c[5] + pageTy_;
  double rx = px, ry = py;
  if (pageRotation_ == 90) {
    rx = -py;
    ry = px;
  } else if (pageRotation_ == 180) {
    rx = -px;
    ry = -py;
  } else if (pageRotation_ == 270) {
    rx = py;
    ry = -px;
  }
  *outX = rx * pageScaleX_;
  *outY = ry * pageScaleY_;
}

void PSOutputDev::openOpi13(GraphicsState* state, PdfDict* dict) {
  writeText("save\n");
  writeText("/opiMatrix2 matrix currentmatrix def\n");
  writeText("opiMatrix setmatrix\n");
  ScopedValue v;
  ByteString name;
  if (fileSpecName(*dict->lookupValue("F", v.reset()), &name)) {
    writeText("%ALDImageFileName: ");
    writeCommentText(name);
  }
  int ints[4];
  double nums[8];
  if (integersOf(dict, "CropRect", 4, ints)) {
    writeFormatted("%ALDImageCropRect: {0:d} {1:d} {2:d} {3:d}\n", ints[0], ints[1], ints[2], ints[3]);
  }
  if (dict->lookupValue("Color", v.reset())->isArray() && v->arrayValue()->length() == 5) {
    PdfArray* a = v->arrayValue();
    double c[4];
    bool ok = true;
    for (int i = 0; ok && i < 4; ++i) ok = a->numberAt(i, &c[i]);
    ScopedValue s;
    if (ok && a->itemAt(4, s.ptr())->isString()) {
      writeFormatted("%ALDImageColor: {0:.4g} {1:.4g} {2:.4g} {3:.4g} ", c[0], c[1], c[2], c[3]);
      writeCommentLiteral(*s->stringValue());
      writeText("\n");
    }
  }
  if (dict->lookupValue("ColorType", v.reset())->isName()) {
    writeText("%ALDImageColorType: ");
    writeCommentText(ByteString(v->nameText()));
  }
  if (numbersOf(dict, "CropFixed", 4, nums)) {
    writeFormatted("%ALDImageCropFixed: {0:.4g} {1:.4g} {2:.4g} {3:.4g}\n", nums[0], nums[1], nums[2], nums[3]);
  }
  if (dict->lookupValue("GrayMap", v.reset())->isArray()) {
    PdfArray* a = v->arrayValue();
    writeText("%ALDImageGrayMap:");
    int written = 0;
    for (int i = 0; i < a->length(); ++i) {
      ScopedValue item;
      if (!a->itemAt(i, item.ptr())->isInt()) continue;
      if (written > 0 && written % 16 == 0) writeText("\n%%+");
      writeFormatted(" {0:d}", item->intValue());
      ++written;
    }
    writeText("\n");
  }
  if (dict->lookupValue("ID", v.reset())->isString()) {
    writeText("%ALDImageID: ");
    writeCommentText(*v->stringValue());
  }
  if (integersOf(dict, "ImageType", 2, ints)) writeFormatted("%ALDImageType: {0:d} {1:d}\n", ints[0], ints[1]);
  if (dict->lookupValue("Overprint", v.reset())->isBool()) {
    writeFormatted("%ALDImageOverprint: {0:s}\n", v->boolValue() ? "true" : "false");
  }
  if (numbersOf(dict, "Position", 8, nums)) {
    double p[8];
    for (int i = 0; i < 4; ++i) toPageSpace(state, nums[2 * i], nums[2 * i + 1], &p[2 * i], &p[2 * i + 1]);
    writeFormatted("%ALDImagePosition: {0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} {5:.4g} {6:.4g} {7:.4g}\n", p[0], p[1],
                   p[2], p[3], p[4], p[5], p[6], p[7]);
  }
  if (numbersOf(dict, "Resolution", 2, nums)) {
    writeFormatted("%ALDImageResolution: {0:.4g} {1:.4g}\n", nums[0], nums[1]);
  }
  if (integersOf(dict, "Size", 2, ints)) writeFormatted("%ALDImageDimensions: {0:d} {1:d}\n", ints[0], ints[1]);
  if (dict->lookupValue("Tint", v.reset())->isNumber()) {
    writeFormatted("%ALDImageTint: {0:.4g}\n", v->numberValue());
  }
  if (dict->lookupValue("Transparency", v.reset())->isBool()) {
    writeFormatted("%ALDImageTransparency: {0:s}\n", v->boolValue() ? "true" : "false");
  }
  writeText("%%BeginObject: image\n");
  writeText("opiMatrix2 setmatrix\n");
  ++opi13Depth_;
}

void PSOutputDev::openOpi20(GraphicsState*, PdfDict* dict) {
  writeText("%%BeginOPI: 2.0\n");
  writeText("%%Distilled\n");
  ScopedValue v;
  ByteString name;
  if (fileSpecName(*dict->lookupValue("F", v.reset()), &name)) {
    writeText("%%ImageFileName: ");
    writeCommentText(name);
  }
  if (dict->lookupValue("MainImage", v.reset())->isString()) {
    writeText("%%MainImage: ");
    writeCommentText(*v->stringValue());
  }
  double nums[4];
  if (numbersOf(dict, "Size", 2, nums)) writeFormatted("%%ImageDimensions: {0:.4g} {1:.4g}\n", nums[0], nums[1]);
  if (numbersOf(dict, "CropRect", 4, nums)) {
    writeFormatted("%%ImageCropRect: {0:.4g} {1:.4g} {2:.4g} {3:.4g}\n", nums[0], nums[1], nums[2], nums[3]);
  }
  if (dict->lookupValue("Overprint", v.reset())->isBool()) {
    writeFormatted("%%ImageOverprint: {0:s}\n", v->boolValue() ? "true" : "false");
  }
  if (dict->lookupValue("Inks", v.reset())->isName()) {
    writeText("%%ImageInks: ");
    writeCommentText(ByteString(v->nameText()));
  } else if (v->isArray() && v->arrayValue()->length() >= 1) {
    PdfArray* a = v->arrayValue();
    ScopedValue first;
    if (a->itemAt(0, first.ptr())->isName()) {
      ByteString kind;
      for (const char* p = first->nameText(); *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        kind.appendChar(c > 0x20 && c < 0x7f ? static_cast<char>(c) : '_');
      }
      writeFormatted("%%ImageInks: {0:t} {1:d}", &kind, (a->length() - 1) / 2);
      for (int i = 1; i + 1 < a->length(); i += 2) {
        ScopedValue ink, amount;
        if (a->itemAt(i, ink.ptr())->isString() && a->itemAt(i + 1, amount.ptr())->isNumber()) {
          writeText(" ");
          writeCommentLiteral(*ink->stringValue());
          writeFormatted(" {0:.4g}", amount->numberValue());
        }
      }
      writeText("\n");
    }
  }
  writeText("gsave\n");
  writeText("%%BeginIncludedImage\n");
  int ints[2];
  if (integersOf(dict, "IncludedImageDimensions", 2, ints)) {
    writeFormatted("%%IncludedImageDimensions: {0:d} {1:d}\n", ints[0], ints[1]);
  }
  if (dict->lookupValue("IncludedImageQuality", v.reset())->isNumber()) {
    writeFormatted("%%IncludedImageQuality: {0:.4g}\n", v->numberValue());
  }
  ++opi20Depth_;
}
