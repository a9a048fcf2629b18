/*
 * Turns an annotation dictionary into the state needed to draw it, and looks up form field values
 * that may be inherited. The constructor settles the appearance state before the appearance,
 * because the state picks the entry when the normal appearance is a dictionary of states. A bad
 * rectangle clears ok but does not stop the construction, so the object can still be deleted
 * normally. The object owns its strings, border and appearance value.
 */
#include "reader/PageAnnotation.h"

#include <utility>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"

namespace {

enum AnnotationFlag : int32_t {
  annotHidden = 0x2,
  annotPrint = 0x4,
  annotNoView = 0x20,
};

// Dash lengths from an array; an element that is not a number counts as 1.
void readDash(PdfArray* array, AnnotationBorder* border) {
  const int n = array->length();
  if (n <= 0) return;
  // A border gets dashes from either BS or Border, not both, so no earlier array is overwritten
  // here. The annotation's destructor frees it.
  border->dash = static_cast<double*>(memAllocN(n, sizeof(double)));
  border->dashCount = n;
  for (int i = 0; i < n; ++i) {
    if (!array->numberAt(i, &border->dash[i])) border->dash[i] = 1;
  }
}

// BS wins: Border is looked at only when BS is not a dictionary. Entries that are missing or of
// the wrong type leave the border's initial values in place.
void readBorder(PdfDict* dict, AnnotationBorder* border) {
  ScopedValue bs;
  if (dict->lookupValue("BS", bs.ptr())->isDict()) {
    PdfDict* d = bs->dictValue();
    ScopedValue v;
    if (d->lookupValue("S", v.ptr())->isName()) {
      static const struct {
        const char* name;
        AnnotationBorderStyle style;
      } kStyles[] = {{"S", borderSolid},   {"D", borderDashed},    {"B", borderBeveled},
                     {"I", borderInset},   {"U", borderUnderline}};
      for (const auto& s : kStyles) {
        if (v->isNameEqual(s.name)) border->style = s.style;
      }
    }
    if (d->lookupValue("W", v.reset())->isNumber()) border->width = v->numberValue();
    if (d->lookupValue("D", v.reset())->isArray()) readDash(v->arrayValue(), border);
  } else {
    ScopedValue b;
    if (dict->lookupValue("Border", b.ptr())->isArray() && b->arrayValue()->length() >= 3) {
      PdfArray* a = b->arrayValue();
      double w;
      if (a->numberAt(2, &w)) border->width = w;
      // [0 0 2 [3 1]] gives width 2 and dashes 3 and 1; [0 0 2 5] gives width 0, as its fourth
      // element is not an array.
      if (a->length() >= 4) {
        ScopedValue dash;
        if (a->itemAt(3, dash.ptr())->isArray()) {
          readDash(dash->arrayValue(), border);
          border->style = borderDashed;
        } else {
          border->width = 0;
        }
      }
    }
  }
  ScopedValue c;
  // An array of another length, such as one gray value, leaves the initial color.
  if (dict->lookupValue("C", c.ptr())->isArray() && c->arrayValue()->length() == 3) {
    double* rgb[3] = {&border->r, &border->g, &border->b};
    for (int i = 0; i < 3; ++i) c->arrayValue()->numberAt(i, rgb[i]);
  }
}

}  // namespace

PageAnnotation::PageAnnotation(XrefResolver* resolver, PdfDict* dict, ObjRef reference)
    : xref(resolver),
      ref(reference),
      subtype(nullptr),
      appearanceState(nullptr),
      appearanceBuffer(nullptr),
      x1(0),
      y1(0),
      x2(0),
      y2(0),
      flags(0),
      border(new AnnotationBorder()),
      ok(true) {
  appearance.makeNone();
  ScopedValue v;
  if (dict->lookupValue("Subtype", v.ptr())->isName()) subtype = new ByteString(v->nameText());

  if (dict->lookupValue("Rect", v.reset())->isArray() && v->arrayValue()->length() == 4) {
    double* corners[4] = {&x1, &y1, &x2, &y2};
    for (int i = 0; i < 4; ++i) v->arrayValue()->numberAt(i, corners[i]);
    // Sorted so that x1 <= x2 and y1 <= y2: [100 50 20 80] is kept as 20, 50, 100, 80.
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
  } else {
    reportError(-1, "Bad bounding box for annotation");
    ok = false;
  }

  if (dict->lookupValue("F", v.reset())->isInt()) flags = v->intValue();

  readBorder(dict, border);

  // The appearance state: AS, or the only state the normal appearance offers, or Off.
  ScopedValue ap, normal;
  if (dict->lookupValue("AP", ap.ptr())->isDict()) ap->dictValue()->lookupValue("N", normal.ptr());
  if (dict->lookupValue("AS", v.reset())->isName()) {
    appearanceState = new ByteString(v->nameText());
  } else if (normal->isDict() && normal->dictValue()->length() == 1) {
    appearanceState = new ByteString(normal->dictValue()->keyAt(0));
  } else {
    appearanceState = new ByteString("Off");
  }

  // Only references are taken as appearances: the stream is fetched when it is drawn.
  if (ap->isDict()) {
    ScopedValue stored;
    // With state On and N holding On as 5 0 R and Off as 6 0 R, 5 0 R is taken. When N is not a
    // dictionary, its own stored reference is used. A state missing from N leaves no appearance.
    if (normal->isDict()) {
      normal->dictValue()->lookupRaw(appearanceState->text(), stored.ptr());
    } else {
      ap->dictValue()->lookupRaw("N", stored.ptr());
    }
    if (stored->isRef()) appearance.makeRef(stored->refNum(), stored->refGen());
  }
}

PageAnnotation::~PageAnnotation() {
  // The appearance first: a generated one is a stream over appearanceBuffer.
  appearance.release();
  delete appearanceBuffer;
  delete subtype;
  delete appearanceState;
  memFree(border->dash);
  delete border;
}

bool PageAnnotation::shownWhen(bool printing) const {
  // Flags 0 show on screen but not in print, 4 in both, and 0x24 in print only. Hidden overrides
  // the other two.
  return !((flags & annotHidden) || (!printing && (flags & annotNoView)) || (printing && !(flags & annotPrint)));
}

// The nearest value wins, and the form is asked only after the Parent chain has ended or reached
// the depth limit. The caller owns what is left in dest.
PdfValue* PageAnnotation::inheritedFieldValue(PdfDict* dict, PdfDict* acroForm, const char* key, PdfValue* dest) {
  ScopedValue holder;  // keeps the current Parent alive
  PdfDict* node = dict;
  for (int depth = 0; node && depth < limits::kMaxFieldTreeDepth; ++depth) {
    if (!node->lookupValue(key, dest)->isNull()) return dest;
    // Emptied before the next level's lookup writes into dest again.
    dest->release();
    ScopedValue parent;
    if (!node->lookupValue("Parent", parent.ptr())->isDict()) break;
    // The old parent may be dropped only now: node pointed into it while its own Parent was being
    // looked up.
    holder.reset();
    holder.v = parent.v;
    // Ownership has moved to holder, so parent must not release the same value when it leaves
    // scope.
    parent.v.makeNone();
    node = holder->dictValue();
  }
  if (acroForm && !acroForm->lookupValue(key, dest)->isNull()) return dest;
  dest->release();
  return dest->makeNull();
}
