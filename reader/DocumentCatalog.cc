/*
 * Reads the catalog in the constructor and flattens the page tree into the parallel arrays pages
 * and pageRefs. collectPages() recurses through the Kids arrays, hands attributes down from parent
 * to child and shares one PageTreeWalk that bounds the work; appendPage() stores each page and
 * grows the arrays. The other entries are looked up after the walk and released in the destructor.
 * If the catalog is no dictionary, ok is false and the table stays empty. The widget index alone
 * is built later, on request.
 */
#include "reader/DocumentCatalog.h"

#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/PageAnnotationList.h"
#include "reader/PageNode.h"
#include "reader/XrefResolver.h"

// The state of one page-tree walk: a byte per cross-reference slot, set while the walk is
// inside that node (the nodes on the path from the root); the nodes walked so far; whether
// a limit ended the walk. A subtree listed many times meets its faults as often, so each
// kind of fault is reported once.
struct PageTreeWalk {
  // Stays null when the cross-reference table is empty; no node is tracked then.
  unsigned char* onPath = nullptr;
  int32_t nodes = 0;
  bool stopped = false;
  bool loopReported = false, depthReported = false, typeReported = false;
  // The nodes resolved last, by object number: a node listed many times is read once.
  static constexpr int kCacheSlots = 256;
  ObjRef cachedRef[kCacheSlots];
  PdfValue cached[kCacheSlots];

  PageTreeWalk() {
    for (int i = 0; i < kCacheSlots; ++i) {
      cachedRef[i] = {-1, -1};
      cached[i].makeNull();
    }
  }
  ~PageTreeWalk() {
    for (PdfValue& v : cached) v.release();
    memFree(onPath);
  }
  PageTreeWalk(const PageTreeWalk&) = delete;
  PageTreeWalk& operator=(const PageTreeWalk&) = delete;

  void resolve(const PdfValue& node, XrefResolver* xref, PdfValue* out) {
    // A direct node has no object number to be cached under, and -1 marks an empty slot.
    if (!node.isRef() || node.refNum() < 0) {
      node.resolve(xref, out);
      return;
    }
    // The slot count is a power of two, so the mask gives the remainder: objects 5 and 261 share
    // slot 5 and replace each other.
    const int slot = node.refNum() & (kCacheSlots - 1);
    ObjRef& ref = cachedRef[slot];
    if (ref.num != node.refNum() || ref.gen != node.refGen()) {
      cached[slot].release();
      node.resolve(xref, &cached[slot]);
      ref = node.refValue();
    }
    // The caller gets a value of its own, because a node deeper in the tree may take over this
    // slot while the caller still uses its dictionary.
    cached[slot].copyTo(out);
  }
};

DocumentCatalog::DocumentCatalog(XrefResolver* resolver)
    : xref(resolver), pages(nullptr), pageRefs(nullptr), pageCount(0), capacity(0), baseURI(nullptr), ok(true) {
  // All values are made null before the early return below, since the destructor releases them in
  // either case.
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

  // The capacity must start above zero because appendPage() grows it by doubling.
  capacity = 8;
  pages = static_cast<PageNode**>(memAllocN(capacity, sizeof(PageNode*)));
  pageRefs = static_cast<ObjRef*>(memAllocN(capacity, sizeof(ObjRef)));
  for (int32_t i = 0; i < capacity; ++i) {
    pages[i] = nullptr;
    pageRefs[i] = {-1, -1};
  }

  PageTreeWalk walk;
  if (xref->size > 0) {
    walk.onPath = static_cast<unsigned char*>(memAlloc(xref->size));
    std::memset(walk.onPath, 0, xref->size);
  }
  PdfValue pagesNode;
  // The raw lookup keeps the reference, whose object number collectPages() needs to recognise a
  // loop.
  dict->lookupRaw("Pages", &pagesNode);
  collectPages(pagesNode, nullptr, &walk, 0);
  pagesNode.release();

  dict->lookupValue("Dests", &dests);
  PdfValue names;
  if (dict->lookupValue("Names", &names)->isDict()) {
    names.dictValue()->lookupValue("Dests", &nameTreeDests);
  }
  names.release();
  PdfValue uri;
  if (dict->lookupValue("URI", &uri)->isDict()) {
    PdfValue base;
    // The string is duplicated because base is released right after.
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
  delete fieldWidgets_;
}

const FieldWidgetIndex* DocumentCatalog::fieldWidgets() {
  if (!acroForm.isDict()) return nullptr;
  // Built once and kept; the catalog owns it, so callers must not delete it.
  if (!fieldWidgets_) fieldWidgets_ = new FieldWidgetIndex(xref, acroForm.dictValue());
  return fieldWidgets_;
}

PageNode* DocumentCatalog::page(int32_t number) const {
  return number >= 1 && number <= pageCount ? pages[number - 1] : nullptr;
}

void DocumentCatalog::collectPages(const PdfValue& node, const PageAttributes* parent, PageTreeWalk* walk,
                                   int depth) {
  if (walk->stopped) return;
  // A Pages node is its own ancestor only in a loop. A node met again elsewhere (a page, or
  // a Pages node that Kids list twice) is shown again at each place it is listed.
  const bool tracked = node.isRef() && node.refNum() >= 0 && node.refNum() < xref->size && walk->onPath;
  // If node 3 lists node 4 and node 4 lists node 3, the second visit to 3 finds its mark and turns
  // back. Direct nodes carry no mark; the depth and node limits bound those.
  if (tracked && walk->onPath[node.refNum()]) {
    if (!walk->loopReported) reportError(-1, "Loop in Pages tree");
    walk->loopReported = true;
    return;
  }
  // Only this branch is dropped; the walk goes on with the siblings, unlike at the node limit
  // below.
  if (depth >= limits::kMaxPageTreeDepth) {
    if (!walk->depthReported) reportError(-1, "Pages tree too deep (limit %d)", limits::kMaxPageTreeDepth);
    walk->depthReported = true;
    return;
  }
  // Counts visits, not distinct nodes: six levels that each list the next one ten times make a
  // million visits without any loop.
  if (++walk->nodes > limits::kMaxPageTreeNodes) {
    reportError(-1, "Pages tree has too many nodes (limit %d)", limits::kMaxPageTreeNodes);
    walk->stopped = true;
    return;
  }
  PdfValue dict;
  walk->resolve(node, xref, &dict);
  if (!dict.isDict()) {
    if (!walk->typeReported) reportError(-1, "Page tree object is wrong type (%s)", dict.tagName());
    walk->typeReported = true;
    dict.release();
    return;
  }
  PageAttributes* attrs = new PageAttributes(parent, dict.dictValue());
  PdfValue kids;
  // The Kids array alone makes a node an inner one; a dictionary without it is taken as a page,
  // whatever its Type says.
  if (dict.dictValue()->lookupValue("Kids", &kids)->isArray()) {
    if (tracked) walk->onPath[node.refNum()] = 1;
    PdfArray* array = kids.arrayValue();
    for (int i = 0; i < array->length() && !walk->stopped; ++i) {
      collectPages(array->rawRef(i), attrs, walk, depth + 1);
    }
    // The mark is cleared on the way out, so that the same node can be walked again where another
    // Kids array lists it.
    if (tracked) walk->onPath[node.refNum()] = 0;
    delete attrs;
  } else {
    // The page takes over attrs, while an inner node frees its own after its kids. A page that is
    // not ok is dropped without using up its number, so the next good page gets it.
    PageNode* page = new PageNode(xref, pageCount + 1, dict.dictValue(), attrs);
    if (!page->ok) {
      delete page;
    } else if (!appendPage(page, node)) {
      delete page;
      walk->stopped = true;
    }
  }
  kids.release();
  dict.release();
}

bool DocumentCatalog::appendPage(PageNode* page, const PdfValue& node) {
  if (pageCount >= limits::kMaxPages) {
    reportError(-1, "Pages tree has too many pages (limit %d)", limits::kMaxPages);
    return false;
  }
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
  // A page that is a direct object keeps the {-1, -1} set when the array grew.
  if (node.isRef()) pageRefs[pageCount] = node.refValue();
  ++pageCount;
  return true;
}
