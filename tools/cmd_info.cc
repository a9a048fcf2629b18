// vorn info FILE [--owner-password P] [--user-password P]: the document's page count,
// version, encryption and linearisation, each page's boxes and rotation, and the first
// level of the outline. A document whose page tree yields no page fails (status 1).
#include <cstdio>
#include <string>

#include "foundation/PtrList.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/OutlineTree.h"
#include "reader/PageNode.h"
#include "reader/XrefResolver.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

void appendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xc0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// The title's code points as UTF-8: UTF-16 surrogate pairs are joined, a lone surrogate
// becomes U+FFFD, and the 0 that stands for an unmapped byte is left out.
std::string titleUtf8(const OutlineEntry* entry) {
  std::string out;
  for (int i = 0; i < entry->titleLength; ++i) {
    uint32_t c = entry->title[i];
    if (c == 0) continue;
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < entry->titleLength && entry->title[i + 1] >= 0xdc00 &&
        entry->title[i + 1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (entry->title[++i] - 0xdc00);
    } else if ((c >= 0xd800 && c < 0xe000) || c > 0x10ffff) {
      c = 0xfffd;
    }
    appendUtf8(&out, c);
  }
  return out;
}

int runInfo(const std::vector<std::string>& args) {
  ToolDocumentArgs a;
  if (!parseToolDocumentArgs(args, &a, "info") || !a.positional.empty() || !a.flags.empty()) {
    if (!a.file.empty()) std::fprintf(stderr, "usage: vorn info FILE [--owner-password P] [--user-password P]\n");
    return 2;
  }
  EngineDocument* doc = openToolDocument(a, "info");
  if (!doc) return 1;
  // A document without a page fails like one that does not open: the engine has said what
  // it met in the page tree.
  if (doc->pageCount() == 0) {
    std::fprintf(stderr, "vorn info: %s: the page tree holds no page\n", a.file.c_str());
    delete doc;
    return 1;
  }
  std::printf("pages: %d\n", doc->pageCount());
  std::printf("version: %.1f\n", doc->version);
  std::printf("encrypted: %s\n", doc->xref->encrypted ? "yes" : "no");
  std::printf("linearized: %s\n", doc->checkLinearized() ? "yes" : "no");
  for (int i = 1; i <= doc->pageCount(); ++i) {
    const PageAttributes* at = doc->catalog->page(i)->attributes;
    std::printf("page %d: media %g %g %g %g crop %g %g %g %g rotate %d\n", i, at->mediaBox.x1, at->mediaBox.y1,
                at->mediaBox.x2, at->mediaBox.y2, at->cropBox.x1, at->cropBox.y1, at->cropBox.x2, at->cropBox.y2,
                at->rotate);
  }
  if (doc->outline && doc->outline->entries) {
    for (int i = 0; i < doc->outline->entries->length(); ++i) {
      std::printf("outline: %s\n", titleUtf8(doc->outline->entries->getAs<OutlineEntry>(i)).c_str());
    }
  }
  delete doc;
  return 0;
}

}  // namespace

VORN_REGISTER_COMMAND(info, "info", "info FILE [--owner-password P] [--user-password P]", runInfo);
