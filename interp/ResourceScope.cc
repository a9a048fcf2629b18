/*
 * Finds named resources for content by searching a chain of resource dictionaries from the
 * innermost outward. The constructor loads one dictionary's entries and builds a font table from
 * its Font entry; enclosing_ links to the next scope. Lookups go through find, except fonts, which
 * are searched by tag in the scopes' tables. The scope deletes its own font table but not the
 * enclosing scope, which must outlive it.
 */
#include "interp/ResourceScope.h"

#include "foundation/ErrorReport.h"
#include "interp/FontResourceTable.h"
#include "interp/GfxPattern.h"
#include "interp/GfxShading.h"

namespace {

// The order has to match the Kind values: the constructor fills entries_ by position in this list,
// and find reads it by kind.
const char* const kEntryNames[] = {"XObject", "ColorSpace", "Pattern", "Shading", "ExtGState"};

}  // namespace

ResourceScope::ResourceScope(XrefResolver* xref, PdfDict* resources, ResourceScope* enclosing,
                             GfxFontCache* fontCache)
    : enclosing_(enclosing) {
  // The Font entry as stored: the fonts of a Font dictionary that is an object of its own
  // take their identities from its reference.
  if (resources) {
    ScopedValue raw, fonts;
    resources->lookupRaw("Font", raw.ptr());
    raw->resolve(xref, fonts.ptr());
    if (fonts->isDict()) {
      ObjRef ref = raw->isRef() ? raw->refValue() : ObjRef{-1, -1};
      fonts_ = new FontResourceTable(xref, raw->isRef() ? &ref : nullptr, fonts->dictValue(), fontCache);
    }
  }
  // Each slot gets a value, null if there are no resources, because find inspects the slots and
  // the destructor releases them all.
  for (int i = 0; i < kKindCount; ++i) {
    if (resources) {
      resources->lookupValue(kEntryNames[i], &entries_[i]);
    } else {
      entries_[i].makeNull();
    }
  }
}

ResourceScope::~ResourceScope() {
  delete fonts_;
  for (PdfValue& v : entries_) v.release();
}

PdfDict* ResourceScope::find(Kind kind, const char* name) const {
  for (const ResourceScope* s = this; s; s = s->enclosing_) {
    const PdfValue& v = s->entries_[kind];
    // The presence of the key decides, so an inner entry hides an outer one of the same name
    // whatever its value is.
    if (v.isDict() && v.dictValue()->hasKey(name)) return v.dictValue();
  }
  return nullptr;
}

bool ResourceScope::lookupReported(Kind kind, const char* name, bool raw, const char* message, PdfValue* out) const {
  PdfDict* dict = find(kind, name);
  if (!dict) {
    reportError(-1, message, name);
    out->makeNull();
    return false;
  }
  if (raw) {
    dict->lookupRaw(name, out);
  } else {
    dict->lookupValue(name, out);
  }
  return true;
}

bool ResourceScope::lookupXObject(const char* name, PdfValue* out) const {
  return lookupReported(kXObject, name, false, "XObject '%s' is unknown", out);
}

bool ResourceScope::lookupXObjectRaw(const char* name, PdfValue* out) const {
  return lookupReported(kXObject, name, true, "XObject '%s' is unknown", out);
}

// A miss gives null without an error report, unlike the XObject lookups, so the caller has to test
// the result.
void ResourceScope::lookupColorSpace(const char* name, PdfValue* out) const {
  PdfDict* dict = find(kColorSpace, name);
  if (dict) {
    dict->lookupValue(name, out);
  } else {
    out->makeNull();
  }
}

GfxPattern* ResourceScope::lookupPattern(const char* name) const {
  PdfDict* dict = find(kPattern, name);
  if (!dict) {
    reportError(-1, "Unknown pattern '%s'", name);
    return nullptr;
  }
  ScopedValue v;
  dict->lookupValue(name, v.ptr());
  return GfxPattern::parse(v.get());
}

GfxShading* ResourceScope::lookupShading(const char* name) const {
  PdfDict* dict = find(kShading, name);
  if (!dict) {
    reportError(-1, "Unknown shading '%s'", name);
    return nullptr;
  }
  ScopedValue v;
  dict->lookupValue(name, v.ptr());
  return GfxShading::parse(v.get());
}

bool ResourceScope::lookupExtGState(const char* name, PdfValue* out) const {
  return lookupReported(kExtGState, name, false, "ExtGState '%s' is unknown", out);
}

GfxFont* ResourceScope::lookupFont(const char* tag) const {
  for (const ResourceScope* s = this; s; s = s->enclosing_) {
    if (s->fonts_) {
      // A scope whose table lacks the tag doesn't end the search; the enclosing scopes are tried
      // next.
      if (GfxFont* font = s->fonts_->findByTag(tag)) return font;
    }
  }
  return nullptr;
}
