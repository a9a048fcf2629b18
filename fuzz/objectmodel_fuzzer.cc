// The editable object model over a memory copy of the input: the document is opened, every
// page is looked up, and each editor and the compaction run on copies of their own. An edit
// that succeeds must leave bytes that open again, with the pages the edit promises.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pdfwriter/ByteIO.h"
#include "pdfwriter/Document.h"

using namespace PdfParser;

namespace {

bool opens(const std::string& bytes, int* pages) {
  MemoryIO io(bytes.data(), static_cast<int64_t>(bytes.size()));
  try {
    Document doc(&io, -1);
    *pages = doc.PageCount();
    return true;
  } catch (const std::string&) {
    return false;
  }
}

// Runs one edit on a copy; a successful edit must give a document that opens.
void edit(const std::string& bytes, int pagesAdded, const std::function<bool(Document&)>& editor) {
  MemoryIO io(bytes.data(), static_cast<int64_t>(bytes.size()));
  int pages = 0;
  bool done = false;
  try {
    Document doc(&io, -1);
    pages = doc.PageCount();
    done = editor(doc);
  } catch (const std::string&) {
    return;
  } catch (const std::exception&) {
    return;
  }
  std::string after(reinterpret_cast<const char*>(io.Data()), static_cast<size_t>(io.Size()));
  int reopened = 0;
  if (!done) {
    if (after != bytes) __builtin_trap();  // a refused edit changed the bytes
    return;
  }
  if (!opens(after, &reopened) || reopened != pages + pagesAdded) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 20)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    MemoryIO io(bytes.data(), static_cast<int64_t>(bytes.size()));
    try {
      Document doc(&io, -1);
      for (int p = 1; p <= doc.PageCount() && p <= 1000; ++p) doc.GetPage(p);
    } catch (const std::string&) {
      return 0;
    } catch (const std::exception&) {
      return 0;
    }
  }
  edit(bytes, 0, [](Document& d) { return d.SetInfoEntry("/Title", "\xFE\xFF\0T", 4); });
  edit(bytes, 0, [](Document& d) { return d.SetCatalogEntry("/Watermark", "fuzz", 4); });
  edit(bytes, 0, [](Document& d) { return d.SetCatalogEntry("/Tolvarine", "<x/>", 4); });
  edit(bytes, 0, [](Document& d) { return d.SetCatalogEntry("/ViewerPreferences", "x", 1); });
  edit(bytes, 0, [](Document& d) { return d.SetTextAnnotation(1, "note", 4, true); });
  edit(bytes, 0, [](Document& d) { return d.SetTextAnnotation(1, nullptr, 0, false); });
  edit(bytes, 1, [](Document& d) { return d.DuplicatePage(1); });
  edit(bytes, 0, [](Document& d) { return d.CompactRewrite(); });
  return 0;
}
