/*
 * Turns a pattern dictionary or stream into an owned pattern object, choosing the kind by
 * PatternType. A tiling pattern must be a stream and fills bad entries with defaults, while a
 * shading pattern must be a dictionary and fails if its shading cannot be parsed. Clones get
 * copies of the held values or a clone of the shading, and the destructors release what their
 * object holds.
 */
#include "interp/GfxPattern.h"

#include <cstring>

#include "foundation/ErrorReport.h"
#include "interp/GfxShading.h"
#include "interp/ValueReading.h"

GfxPattern::~GfxPattern() {}

GfxPattern* GfxPattern::parse(const PdfValue& value) {
  PdfDict* dict = value.isDict() ? value.dictValue() : value.isStream() ? value.streamDict() : nullptr;
  if (!dict) return nullptr;
  int32_t type;
  if (!lookupInt(dict, "PatternType", &type)) return nullptr;
  if (type == 1) return GfxTilingPattern::parse(value);
  if (type == 2) return GfxShadingPattern::parse(value);
  return nullptr;
}

GfxTilingPattern::GfxTilingPattern(const GfxTilingPattern& o)
    : GfxPattern(o), paintType(o.paintType), tilingType(o.tilingType), xStep(o.xStep), yStep(o.yStep) {
  std::memcpy(bbox, o.bbox, sizeof bbox);
  std::memcpy(matrix, o.matrix, sizeof matrix);
  // Both values are held by this object and released in its destructor, so the copy goes through
  // copyTo instead of sharing the source's fields.
  o.resources.copyTo(&resources);
  o.contentStream.copyTo(&contentStream);
}

GfxTilingPattern::~GfxTilingPattern() {
  resources.release();
  contentStream.release();
}

GfxPattern* GfxTilingPattern::parse(const PdfValue& value) {
  if (!value.isStream() || !value.streamDict()) return nullptr;
  PdfDict* dict = value.streamDict();
  GfxTilingPattern* p = new GfxTilingPattern();
  if (!lookupInt(dict, "PaintType", &p->paintType)) {
    p->paintType = 1;
    reportError(-1, "Invalid or missing PaintType in pattern");
  }
  if (!lookupInt(dict, "TilingType", &p->tilingType)) {
    p->tilingType = 1;
    reportError(-1, "Invalid or missing TilingType in pattern");
  }
  if (!readNumbersOf(dict, "BBox", 4, p->bbox)) reportError(-1, "Invalid or missing BBox in pattern");
  if (!lookupNumber(dict, "XStep", &p->xStep)) {
    p->xStep = 1;
    reportError(-1, "Invalid or missing XStep in pattern");
  }
  if (!lookupNumber(dict, "YStep", &p->yStep)) {
    p->yStep = 1;
    reportError(-1, "Invalid or missing YStep in pattern");
  }
  dict->lookupValue("Resources", &p->resources);
  // Anything but a dictionary is released and becomes null, so users of resources need to test for
  // only those two cases.
  if (!p->resources.isDict()) {
    p->resources.release();
    p->resources.makeNull();
    reportError(-1, "Invalid or missing Resources in pattern");
  }
  readNumbersOf(dict, "Matrix", 6, p->matrix);
  value.copyTo(&p->contentStream);
  return p;
}

GfxShadingPattern::~GfxShadingPattern() { delete shading; }

GfxPattern* GfxShadingPattern::clone() const {
  GfxShadingPattern* p = new GfxShadingPattern();
  p->shading = shading->clone();
  std::memcpy(p->matrix, matrix, sizeof matrix);
  return p;
}

GfxPattern* GfxShadingPattern::parse(const PdfValue& value) {
  if (!value.isDict()) return nullptr;
  PdfDict* dict = value.dictValue();
  ScopedValue sh;
  dict->lookupValue("Shading", sh.ptr());
  GfxShading* shading = GfxShading::parse(sh.get());
  // Checked before the pattern is built, so a GfxShadingPattern from here has a shading, which
  // clone() calls without a null test.
  if (!shading) return nullptr;
  GfxShadingPattern* p = new GfxShadingPattern();
  p->shading = shading;
  readNumbersOf(dict, "Matrix", 6, p->matrix);
  return p;
}
