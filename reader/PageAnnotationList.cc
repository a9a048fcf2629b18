/*
 * Collects a page's drawable annotations and matches them to the widgets of the form's field tree.
 * Both sides are keyed by object reference: the list maps a reference to its first annotation, and
 * the index maps it to a position in the tree walk. Visiting field widgets joins the two maps,
 * sorts the matches by walk position, and reads the dictionaries again just before each call. The
 * list owns its annotations but only borrows the form from the catalog, which must outlive it.
 */
#include "reader/PageAnnotationList.h"

#include <algorithm>
#include <memory>

#include "foundation/ByteString.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/DocumentCatalog.h"
#include "reader/PageAnnotation.h"
#include "reader/XrefResolver.h"

namespace {

// Number in the high half, generation in the low half: 5, 0 gives 5 * 2^32. The unsigned casts
// keep a negative generation from spreading its sign into the number; -1, -1 gives -1.
int64_t refKey(int32_t num, int32_t gen) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(num)) << 32) | static_cast<uint32_t>(gen));
}

}  // namespace

PageAnnotationList::PageAnnotationList(XrefResolver* xref, DocumentCatalog* catalog, const PdfValue& annots)
    : xref_(xref), catalog_(catalog), acroForm_(nullptr), items_(nullptr), count_(0), capacity_(0) {
  if (catalog && catalog->acroForm.isDict()) acroForm_ = catalog->acroForm.dictValue();
  if (!annots.isArray()) return;
  PdfArray* array = annots.arrayValue();
  for (int i = 0; i < array->length(); ++i) {
    // The stored element is needed for its reference; itemAt below supplies the dictionary to
    // read.
    const PdfValue& stored = array->rawRef(i);
    ObjRef ref{-1, -1};
    if (stored.isRef()) ref = stored.refValue();
    ScopedValue entry;
    array->itemAt(i, entry.ptr());
    if (!entry->isDict()) continue;
    PdfDict* dict = entry->dictValue();
    if (dict->lookupIsName("Subtype", "Text") || dict->lookupIsName("Subtype", "Popup")) continue;
    PageAnnotation* annot = new PageAnnotation(xref, dict, ref);
    // Unusable annotations are dropped, so positions in items_ can differ from those in Annots.
    if (!annot->ok) {
      delete annot;
      continue;
    }
    if (count_ == capacity_) {
      capacity_ += 16;
      items_ = static_cast<PageAnnotation**>(memReallocN(items_, capacity_, sizeof(PageAnnotation*)));
    }
    // emplace leaves an existing key alone, so a repeated reference keeps its first position.
    // Direct annotations share one key.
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

FieldWidgetIndex::FieldWidgetIndex(XrefResolver* xref, PdfDict* acroForm) : xref_(xref) {
  ScopedValue fields;
  if (!acroForm || !acroForm->lookupValue("Fields", fields.ptr())->isArray()) return;
  // Shared by all the roots, so a node reached from two of them is walked under the first only.
  std::unordered_set<int64_t> visited;
  PdfArray* array = fields->arrayValue();
  for (int i = 0; i < array->length(); ++i) {
    const PdfValue& stored = array->rawRef(i);
    ObjRef ref{-1, -1};
    if (stored.isRef()) ref = stored.refValue();
    ScopedValue field;
    if (array->itemAt(i, field.ptr())->isDict()) scan(field.get(), ref, nullptr, {-1, -1}, 0, &visited);
  }
}

FieldWidgetIndex::~FieldWidgetIndex() {
  for (Entry& e : entries_) e.directField.release();
}

int32_t FieldWidgetIndex::find(int32_t num, int32_t gen) const {
  auto it = byRef_.find(refKey(num, gen));
  return it == byRef_.end() ? -1 : it->second;
}

// i must come from find, as it is not range checked. A negative field number means that the field
// is the kept copy, not an object to fetch.
bool FieldWidgetIndex::read(int32_t i, PdfValue* field, PdfValue* widget) const {
  const Entry& e = entries_[i];
  if (!xref_) return false;
  if (e.field.num >= 0) {
    xref_->fetchObject(e.field.num, e.field.gen, field);
  } else {
    e.directField.copyTo(field);
  }
  xref_->fetchObject(e.widget.num, e.widget.gen, widget);
  return field->isDict() && widget->isDict();
}

void FieldWidgetIndex::scan(const PdfValue& node, ObjRef ref, const PdfValue* parent, ObjRef parentRef, int depth,
                            std::unordered_set<int64_t>* visited) {
  if (depth >= limits::kMaxFieldTreeDepth) return;
  // Direct nodes have no key to remember; for them the depth limit alone bounds the walk.
  if (ref.num >= 0 && !visited->insert(refKey(ref.num, ref.gen)).second) return;
  PdfDict* dict = node.dictValue();
  ScopedValue kids;
  // A node with a Kids array is never listed itself, even when the array is empty.
  if (dict->lookupValue("Kids", kids.ptr())->isArray()) {
    PdfArray* array = kids->arrayValue();
    for (int i = 0; i < array->length(); ++i) {
      const PdfValue& stored = array->rawRef(i);
      ObjRef kidRef{-1, -1};
      if (stored.isRef()) kidRef = stored.refValue();
      ScopedValue kid;
      if (array->itemAt(i, kid.ptr())->isDict()) scan(kid.get(), kidRef, &node, ref, depth + 1, visited);
    }
    return;
  }
  if (ref.num < 0) return;
  // A widget that is a kid of its field without a Parent entry of its own takes its field
  // values from that parent; otherwise the widget (through its Parent chain) is the field.
  Entry e;
  e.field = ref;
  e.widget = ref;
  // Set for every entry, because the destructor releases directField without asking whether it was
  // used.
  e.directField.makeNull();
  // If field 7 0 has kid 8 0 without Parent, the entry is field 7 0, widget 8 0. With a Parent
  // entry, both are 8 0.
  if (parent && !dict->hasKey("Parent")) {
    e.field = parentRef;
    if (parentRef.num < 0) parent->copyTo(&e.directField);
  }
  // The size before push_back is the new entry's position, so this line must come first. entries_
  // and byRef_ stay in step, since a reference gets here only once.
  byRef_.emplace(refKey(ref.num, ref.gen), static_cast<int32_t>(entries_.size()));
  entries_.push_back(e);
}

void PageAnnotationList::forEachFieldWidget(PdfDict* acroForm, FieldWidgetVisitor visit, void* data) {
  // Only widgets take field appearances: a page without one needs no field tree.
  bool widgets = false;
  for (int i = 0; i < count_ && !widgets; ++i) widgets = items_[i]->subtype && items_[i]->subtype->equals("Widget");
  if (!widgets || !acroForm) return;
  std::unique_ptr<FieldWidgetIndex> own;
  // The catalog's index describes its own form only. Another form gets a temporary index, freed on
  // return.
  const FieldWidgetIndex* index = catalog_ && acroForm == acroForm_ ? catalog_->fieldWidgets() : nullptr;
  if (!index) {
    own.reset(new FieldWidgetIndex(xref_, acroForm));
    index = own.get();
  }
  // The first annotation of each reference the tree reaches, in the order of the tree.
  std::vector<std::pair<int32_t, int32_t>> hits;
  // Going through the page's references rather than the index keeps the work in proportion to the
  // page, not the form.
  for (const auto& byRef : firstByRef_) {
    // Undoes refKey. Direct annotations come out with number -1 and are skipped.
    const int32_t num = static_cast<int32_t>(static_cast<uint64_t>(byRef.first) >> 32);
    const int32_t gen = static_cast<int32_t>(static_cast<uint32_t>(byRef.first));
    if (num < 0) continue;
    const int32_t at = index->find(num, gen);
    if (at >= 0) hits.emplace_back(at, byRef.second);
  }
  // The hash map gives no useful order; sorting on the first member, the walk position, restores
  // that of the tree.
  std::sort(hits.begin(), hits.end());
  for (const auto& hit : hits) {
    // Both values last for one visit only, so a visitor must copy whatever it wants to keep.
    ScopedValue field, widget;
    if (index->read(hit.first, field.ptr(), widget.ptr()))
      visit(items_[hit.second], field->dictValue(), widget->dictValue(), acroForm, data);
  }
}
