// OutlineTree: the first level of the document's outline (bookmarks), read when the
// document opens: each item's title in Unicode, its action, its child and sibling
// references as stored, and whether it starts open.
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class LinkAction;
class PtrList;
class XrefResolver;

class OutlineEntry {
 public:
  OutlineEntry(PdfDict* dict, XrefResolver* xref);
  ~OutlineEntry();
  OutlineEntry(const OutlineEntry&) = delete;
  OutlineEntry& operator=(const OutlineEntry&) = delete;

  uint32_t* title;  // null when the title is empty
  int titleLength;
  LinkAction* action;
  PdfValue firstChild;
  PdfValue lastChild;
  PdfValue nextSibling;
  bool startsOpen;
};

class OutlineTree {
 public:
  OutlineTree(const PdfValue& outlines, XrefResolver* xref);
  ~OutlineTree();
  OutlineTree(const OutlineTree&) = delete;
  OutlineTree& operator=(const OutlineTree&) = delete;

  // The entries of the first level in Next order; null when Outlines is no dictionary.
  PtrList* entries;

 private:
  static PtrList* readEntryChain(const PdfValue& first, const PdfValue& last, XrefResolver* xref);
};
