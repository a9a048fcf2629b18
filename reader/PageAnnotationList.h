// PageAnnotationList: the annotations of one page that the page drawing draws after the
// content, in the order of the page's Annots array (Text and Popup annotations, which have
// no appearance on the page, are left out). With NeedAppearances set, the page drawing walks
// the interactive form's field tree (forEachFieldWidget) and rebuilds the appearance of each
// field widget of this page before drawing.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "reader/PdfValue.h"

class DocumentCatalog;
class PageAnnotation;
class XrefResolver;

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

  // Calls visit for each widget of this list that the form's field tree reaches, with the
  // field it belongs to (the widget itself for a merged field and widget). Nothing is
  // walked when the list holds no widget.
  typedef void (*FieldWidgetVisitor)(PageAnnotation* annot, PdfDict* field, PdfDict* widget, PdfDict* acroForm,
                                     void* data);
  void forEachFieldWidget(PdfDict* acroForm, FieldWidgetVisitor visit, void* data);

 private:
  // The walk of the field tree. A node reached through a reference is walked once, and
  // the walk goes no deeper than limits::kMaxFieldTreeDepth, so that Kids that lead back
  // to an ancestor (or to a node seen before) end.
  void scanFieldTree(PdfDict* node, ObjRef ref, PdfDict* parent, PdfDict* acroForm, int depth,
                     std::unordered_set<int64_t>* visited, FieldWidgetVisitor visit, void* data);

  PdfDict* acroForm_;  // the catalog's
  PageAnnotation** items_;
  int32_t count_;
  int32_t capacity_;
  // The first item of each reference (direct annotations under -1, -1): the field walk
  // asks once per widget, and a page may have many of both.
  std::unordered_map<int64_t, int32_t> firstByRef_;
};
