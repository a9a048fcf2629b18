#include "reader/DocumentCatalog.h"

#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/PageNode.h"
#include "reader/XrefResolver.h"

DocumentCatalog::DocumentCatalog(XrefResolver* resolver)
    : xref(resolver), pages(nullptr), pageRefs(nullptr), pageCount(0), capacity(0), baseURI(nullptr), ok(true) {
  dests.makeNull();
  nameTreeDests.makeNull();
  metadata.makeNull();
  structTreeRoot.makeNull();
  outlines.makeNull();
  acroForm.makeNull();

  PdfValue root;
  xref->fetchObject(xref->rootNumber, xref->rootGeneration, &root);
  if (!root.isDict()) {
    reportError(-1, "Catalog object is wrong type (%s)", root.tagName());
    root.release();
    ok = false;
    return;
  }
  PdfDict* dict = root.dictValue();

  capacity = 8;
  pages = static_cast<PageNode**>(memAllocN(capacity, sizeof(PageNode*)));
  pageRefs = static_cast<ObjRef*>(memAllocN(capacity, sizeof(ObjRef)));
  for (int32_t i = 0; i < capacity; ++i) {
    pages[i] = nullptr;
    pageRefs[i] = {-1, -1};
  }

  unsigned char* visited = nullptr;
  if (xref->size > 0) {
    visited = static_cast<unsigned char*>(memAlloc(xref->size));
    std::memset(visited, 0, xref->size);
  }
  PdfValue pagesNode;
  dict->lookupRaw("Pages", &pagesNode);
  collectPages(pagesNode, nullptr, visited, 0);
  pagesNode.release();
  memFree(visited);

  dict->lookupValue("Dests", &dests);
  PdfValue names;
  if (dict->lookupValue("Names", &names)->isDict()) {
    names.dictValue()->lookupValue("Dests", &nameTreeDests);
  }
  names.release();
  PdfValue uri;
  if (dict->lookupValue("URI", &uri)->isDict()) {
    PdfValue base;
    if (uri.dictValue()->lookupValue("Base", &base)->isString()) baseURI = ByteString::duplicate(base.stringValue());
    base.release();
  }
  uri.release();
  dict->lookupValue("Metadata", &metadata);
  dict->lookupValue("StructTreeRoot", &structTreeRoot);
  dict->lookupValue("Outlines", &outlines);
  dict->lookupValue("AcroForm", &acroForm);
  root.release();
}

DocumentCatalog::~DocumentCatalog() {
  for (int32_t i = 0; i < pageCount; ++i) delete pages[i];
  memFree(pages);
  memFree(pageRefs);
  dests.release();
  nameTreeDests.release();
  delete baseURI;
  metadata.release();
  structTreeRoot.release();
  outlines.release();
  acroForm.release();
}

PageNode* DocumentCatalog::page(int32_t number) const {
  return number >= 1 && number <= pageCount ? pages[number - 1] : nullptr;
}

void DocumentCatalog::collectPages(const PdfValue& node, const PageAttributes* parent, unsigned char* visited,
                                   int depth) {
  if (node.isRef() && node.refNum() >= 0 && node.refNum() < xref->size && visited) {
    if (visited[node.refNum()]) {
      reportError(-1, "Loop in Pages tree");
      return;
    }
    visited[node.refNum()] = 1;
  }
  if (depth >= limits::kMaxPageTreeDepth) {
    reportError(-1, "Pages tree too deep (limit %d)", limits::kMaxPageTreeDepth);
    return;
  }
  PdfValue dict;
  node.resolve(xref, &dict);
  if (!dict.isDict()) {
    reportError(-1, "Page tree object is wrong type (%s)", dict.tagName());
    dict.release();
    return;
  }
  PageAttributes* attrs = new PageAttributes(parent, dict.dictValue());
  PdfValue kids;
  if (dict.dictValue()->lookupValue("Kids", &kids)->isArray()) {
    PdfArray* array = kids.arrayValue();
    for (int i = 0; i < array->length(); ++i) collectPages(array->rawRef(i), attrs, visited, depth + 1);
    delete attrs;
  } else {
    PageNode* page = new PageNode(xref, pageCount + 1, dict.dictValue(), attrs);
    if (page->ok) {
      appendPage(page, node);
    } else {
      delete page;
    }
  }
  kids.release();
  dict.release();
}

void DocumentCatalog::appendPage(PageNode* page, const PdfValue& node) {
  if (pageCount == capacity) {
    int32_t newCapacity = 2 * capacity;
    pages = static_cast<PageNode**>(memReallocN(pages, newCapacity, sizeof(PageNode*)));
    pageRefs = static_cast<ObjRef*>(memReallocN(pageRefs, newCapacity, sizeof(ObjRef)));
    for (int32_t i = capacity; i < newCapacity; ++i) {
      pages[i] = nullptr;
      pageRefs[i] = {-1, -1};
    }
    capacity = newCapacity;
  }
  pages[pageCount] = page;
  if (node.isRef()) pageRefs[pageCount] = node.refValue();
  ++pageCount;
}
