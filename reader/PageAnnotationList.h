// PageAnnotationList: the annotations of one page that the page drawing draws after the
// content, in the order of the page's Annots array (Text and Popup annotations, which have
// no appearance on the page, are left out). With NeedAppearances set, the page drawing walks
// the interactive form's field tree (forEachFieldWidget) and rebuilds the appearance of each
// field widget of this page before drawing. The walk is made once per document
// (FieldWidgetIndex, kept by the catalog): a long form asks for the widgets of every page.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reader/PdfValue.h"

class DocumentCatalog;
class PageAnnotation;
class XrefResolver;

// The widgets an interactive form's field tree reaches, each with the field it belongs to
// (the widget itself for a merged field and widget), in the order of the walk. A node
// reached through a reference is walked once, and the walk goes no deeper than
// limits::kMaxFieldTreeDepth, so that Kids that lead back to an ancestor (or to a node seen
// before) end. A widget written straight into Kids is no object a page's Annots can refer
// to, so it is not listed.
class FieldWidgetIndex {
 public:
  FieldWidgetIndex(XrefResolver* xref, PdfDict* acroForm);
  ~FieldWidgetIndex();
  FieldWidgetIndex(const FieldWidgetIndex&) = delete;
  FieldWidgetIndex& operator=(const FieldWidgetIndex&) = delete;

  // The position in the walk of the widget reached through num, gen, or -1.
  int32_t find(int32_t num, int32_t gen) const;
  // The field and the widget of position i, read again (the index keeps references, not
  // the dictionaries of the whole form); false when either is no dictionary now.
  bool read(int32_t i, PdfValue* field, PdfValue* widget) const;

 private:
  // References to the field and the widget; a field written straight into its parent's
  // Kids is kept as a copy.
  struct Entry {
    ObjRef field;
    ObjRef widget;
    PdfValue directField;
  };
  void scan(const PdfValue& node, ObjRef ref, const PdfValue* parent, ObjRef parentRef, int depth,
            std::unordered_set<int64_t>* visited);

  XrefResolver* xref_;
  std::vector<Entry> entries_;
  std::unordered_map<int64_t, int32_t> byRef_;
};

class PageAnnotationList {
 public:
  // annots is the page's Annots value, resolved; anything but an array gives an empty list.
  PageAnnotationList(XrefResolver* xref, DocumentCatalog* catalog, const PdfValue& annots);
  ~PageAnnotationList();
  PageAnnotationList(const PageAnnotationList&) = delete;
  PageAnnotationList& operator=(const PageAnnotationList&) = delete;

  // The catalog's interactive form when it is a dictionary, else null.
  PdfDict* acroForm() const { return acroForm_; }
  int count() const { return count_; }
  PageAnnotation* item(int i) const { return items_[i]; }
  // The first annotation whose reference is num, gen (-1, -1: the first direct one), or null.
  PageAnnotation* findByRef(int32_t num, int32_t gen) const;

  // Calls visit for each widget of this list that the form's field tree reaches, in the
  // order of the tree, with the field it belongs to (the widget itself for a merged field
  // and widget). Nothing is walked when the list holds no widget; the catalog's form is
  // walked once per document.
  typedef void (*FieldWidgetVisitor)(PageAnnotation* annot, PdfDict* field, PdfDict* widget, PdfDict* acroForm,
                                     void* data);
  void forEachFieldWidget(PdfDict* acroForm, FieldWidgetVisitor visit, void* data);

 private:
  XrefResolver* xref_;
  DocumentCatalog* catalog_;
  PdfDict* acroForm_;  // the catalog's
  PageAnnotation** items_;
  int32_t count_;
  int32_t capacity_;
  // The first item of each reference (direct annotations under -1, -1): the field walk
  // asks once per widget, and a page may have many of both.
  std::unordered_map<int64_t, int32_t> firstByRef_;
};
