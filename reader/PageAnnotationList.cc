#include "reader/PageAnnotationList.h"

#include "foundation/ByteString.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/DocumentCatalog.h"
#include "reader/PageAnnotation.h"

namespace {

int64_t refKey(int32_t num, int32_t gen) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(num)) << 32) | static_cast<uint32_t>(gen));
}

}  // namespace

PageAnnotationList::PageAnnotationList(XrefResolver* xref, DocumentCatalog* catalog, const PdfValue& annots)
    : acroForm_(nullptr), items_(nullptr), count_(0), capacity_(0) {
  if (catalog && catalog->acroForm.isDict()) acroForm_ = catalog->acroForm.dictValue();
  if (!annots.isArray()) return;
  PdfArray* array = annots.arrayValue();
  for (int i = 0; i < array->length(); ++i) {
    const PdfValue& stored = array->rawRef(i);
    ObjRef ref{-1, -1};
    if (stored.isRef()) ref = stored.refValue();
    ScopedValue entry;
    array->itemAt(i, entry.ptr());
    if (!entry->isDict()) continue;
    PdfDict* dict = entry->dictValue();
    if (dict->lookupIsName("Subtype", "Text") || dict->lookupIsName("Subtype", "Popup")) continue;
    PageAnnotation* annot = new PageAnnotation(xref, dict, ref);
    if (!annot->ok) {
      delete annot;
      continue;
    }
    if (count_ == capacity_) {
      capacity_ += 16;
      items_ = static_cast<PageAnnotation**>(memReallocN(items_, capacity_, sizeof(PageAnnotation*)));
    }
    firstByRef_.emplace(refKey(ref.num, ref.gen), count_);
    items_[count_++] = annot;
  }
}

PageAnnotationList::~PageAnnotationList() {
  for (int i = 0; i < count_; ++i) delete items_[i];
  memFree(items_);
}

PageAnnotation* PageAnnotationList::findByRef(int32_t num, int32_t gen) const {
  auto it = firstByRef_.find(refKey(num, gen));
  return it == firstByRef_.end() ? nullptr : items_[it->second];
}

void PageAnnotationList::forEachFieldWidget(PdfDict* acroForm, FieldWidgetVisitor visit, void* data) {
  // Only widgets take field appearances: a page without one needs no walk of the form's
  // field tree, which in a long document is walked again for every page.
  bool widgets = false;
  for (int i = 0; i < count_ && !widgets; ++i) widgets = items_[i]->subtype && items_[i]->subtype->equals("Widget");
  if (!widgets) return;
  ScopedValue fields;
  if (!acroForm->lookupValue("Fields", fields.ptr())->isArray()) return;
  std::unordered_set<int64_t> visited;
  PdfArray* array = fields->arrayValue();
  for (int i = 0; i < array->length(); ++i) {
    const PdfValue& stored = array->rawRef(i);
    ObjRef ref{-1, -1};
    if (stored.isRef()) ref = stored.refValue();
    ScopedValue field;
    if (array->itemAt(i, field.ptr())->isDict()) {
      scanFieldTree(field->dictValue(), ref, nullptr, acroForm, 0, &visited, visit, data);
    }
  }
}

void PageAnnotationList::scanFieldTree(PdfDict* node, ObjRef ref, PdfDict* parent, PdfDict* acroForm, int depth,
                                       std::unordered_set<int64_t>* visited, FieldWidgetVisitor visit,
                                       void* data) {
  if (depth >= limits::kMaxFieldTreeDepth) return;
  if (ref.num >= 0 && !visited->insert(refKey(ref.num, ref.gen)).second) return;
  ScopedValue kids;
  if (node->lookupValue("Kids", kids.ptr())->isArray()) {
    PdfArray* array = kids->arrayValue();
    for (int i = 0; i < array->length(); ++i) {
      const PdfValue& stored = array->rawRef(i);
      ObjRef kidRef{-1, -1};
      if (stored.isRef()) kidRef = stored.refValue();
      ScopedValue kid;
      if (array->itemAt(i, kid.ptr())->isDict()) {
        scanFieldTree(kid->dictValue(), kidRef, node, acroForm, depth + 1, visited, visit, data);
      }
    }
    return;
  }
  // A widget written straight into Kids is no object a page's Annots can refer to: it has
  // no annotation of this page to build for.
  if (ref.num < 0) return;
  PageAnnotation* annot = findByRef(ref.num, ref.gen);
  if (!annot) return;
  // A widget that is a kid of its field without a Parent entry of its own takes its field
  // values from that parent; otherwise the widget (through its Parent chain) is the field.
  PdfDict* field = node;
  if (parent && !node->hasKey("Parent")) field = parent;
  visit(annot, field, node, acroForm, data);
}
