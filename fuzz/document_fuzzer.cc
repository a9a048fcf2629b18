// Opens a document from memory and walks it: every page's attributes, contents and
// annotations, and every object of the cross-reference table, reading streams to the end.
#include <cstddef>
#include <cstdint>

#include "foundation/ErrorReport.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"
#include "reader/PageNode.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"

namespace {

// Reads a stream to its end, at most a budget of bytes (a decoder may expand a lot).
void drain(const PdfValue& v) {
  if (!v.isStream()) return;
  Stream* s = v.streamValue();
  s->rewind();
  unsigned char buf[4096];
  int64_t total = 0;
  int n;
  while (total < (int64_t(1) << 18) && (n = s->readBlock(buf, sizeof buf)) > 0) total += n;
  s->finish();
}

void walkResolved(XrefResolver* xref, const PdfValue& stored) {
  PdfValue v;
  stored.resolve(xref, &v);
  if (v.isArray()) {
    for (int i = 0; i < v.arrayValue()->length() && i < 1000; ++i) {
      PdfValue e;
      drain(*v.arrayValue()->itemAt(i, &e));
      e.release();
    }
  } else {
    drain(v);
  }
  v.release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 24)) return 0;
  setErrorQuiet(true);
  PdfValue none;
  none.makeNull();
  EngineDocument doc(new MemStream(reinterpret_cast<const char*>(data), 0, static_cast<uint32_t>(size), none),
                     nullptr, nullptr, nullptr);
  if (doc.xref && doc.xref->ok) {
    for (int32_t i = 0; i < doc.xref->size && i < 2000; ++i) {
      if (doc.xref->slots[i].offset == -1) continue;
      PdfValue v;
      doc.xref->fetchObject(i, doc.xref->slots[i].kind == xrefInFile ? doc.xref->slots[i].generation : 0, &v);
      drain(v);
      v.release();
    }
  }
  if (doc.ok) {
    doc.checkLinearized();
    for (int p = 1; p <= doc.pageCount() && p <= 1000; ++p) {
      PageNode* page = doc.catalog->page(p);
      walkResolved(doc.xref, page->contents);
      walkResolved(doc.xref, page->annots);
      page->resourceDict();
    }
  }
  return 0;
}
