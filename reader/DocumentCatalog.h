// DocumentCatalog: the document's catalog dictionary, with the page tree walked into a table
// of PageNode objects numbered from 1 (depth-first, left to right), and the catalog entries
// the engine and the host need (named destinations, base URI, metadata, structure tree,
// outline, interactive form).
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class ByteString;
class FieldWidgetIndex;
class PageAttributes;
class PageNode;
struct PageTreeWalk;
class XrefResolver;

class DocumentCatalog {
 public:
  // Reads the catalog and the page tree; the caller checks ok.
  explicit DocumentCatalog(XrefResolver* xref);
  ~DocumentCatalog();
  DocumentCatalog(const DocumentCatalog&) = delete;
  DocumentCatalog& operator=(const DocumentCatalog&) = delete;

  // The page of a number from 1, or null outside 1 .. pageCount.
  PageNode* page(int32_t number) const;
  // The widgets of the interactive form's field tree, walked on first use (null without a form).
  const FieldWidgetIndex* fieldWidgets();

  XrefResolver* xref;
  PageNode** pages;
  ObjRef* pageRefs;
  int32_t pageCount;
  int32_t capacity;
  PdfValue dests;
  PdfValue nameTreeDests;
  ByteString* baseURI;
  PdfValue metadata, structTreeRoot, outlines, acroForm;
  bool ok;

 private:
  FieldWidgetIndex* fieldWidgets_ = nullptr;
  // The page-tree walk: every node the Kids arrays list is walked at each place it is
  // listed; a node met again below itself is a loop.
  void collectPages(const PdfValue& node, const PageAttributes* parent, PageTreeWalk* walk, int depth);
  // False (the page not taken) once the table holds limits::kMaxPages pages.
  bool appendPage(PageNode* page, const PdfValue& node);
};
