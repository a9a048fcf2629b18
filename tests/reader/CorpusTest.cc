// Every corpus file opens or fails cleanly, and every page, annotation and object of the
// files that open can be walked and read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/DocumentCatalog.h"
#include "reader/PageNode.h"
#include "reader/ReaderTestUtil.h"
#include "reader/XrefResolver.h"

namespace {

int64_t drain(const PdfValue& v) {
  if (!v.isStream()) return 0;
  return static_cast<int64_t>(reader_test::readStream(v.streamValue()).size());
}

void walk(EngineDocument* doc) {
  XrefResolver* xref = doc->xref;
  for (int32_t i = 0; i < xref->size; ++i) {
    if (xref->slots[i].offset == -1) continue;
    ScopedValue v;
    xref->fetchObject(i, xref->slots[i].kind == xrefInFile ? xref->slots[i].generation : 0, v.ptr());
    drain(v.get());
  }
  for (int p = 1; p <= doc->pageCount(); ++p) {
    PageNode* page = doc->catalog->page(p);
    for (const PdfValue* stored : {&page->contents, &page->annots}) {
      ScopedValue v;
      stored->resolve(xref, v.ptr());
      if (v->isArray()) {
        for (int k = 0; k < v->arrayValue()->length(); ++k) {
          ScopedValue e;
          v->arrayValue()->itemAt(k, e.ptr());
          drain(e.get());
        }
      } else {
        drain(v.get());
      }
    }
  }
  doc->checkLinearized();
}

// Files the reader must open: all but the damaged ones, those qpdf finds broken, the AES-256
// revisions (5 and 6, not supported) and O/U strings shorter than 32 bytes (refused).
bool mustOpen(const vorn_test::CorpusFile& f) {
  return f.relative.find("/damaged/") == std::string::npos && f.features.find("crypt:V5") == std::string::npos &&
         f.features.find("qpdf-check:errors") == std::string::npos &&
         f.relative.find("short-O-U") == std::string::npos;
}

TEST(Corpus, EveryFileOpensOrFailsCleanly) {
  VORN_REQUIRE_CORPUS();
  int opened = 0, failed = 0;
  std::string failures;
  for (const auto& f : vorn_test::corpusFiles()) {
    vorn_test::ErrorCapture errors;
    const char* user = (f.password.empty() || f.password == "-" || f.password == "?") ? nullptr : f.password.c_str();
    reader_test::DocPtr doc = reader_test::openFile(f.path, nullptr, user);
    if (doc->ok) {
      ++opened;
      EXPECT_GE(doc->errorCode, 0);
      walk(doc.get());
    } else {
      ++failed;
      EXPECT_FALSE(mustOpen(f)) << f.relative << "\n" << errors.joined();
      EXPECT_GE(doc->errorCode, 1) << f.relative;
      EXPECT_LE(doc->errorCode, 4) << f.relative;
      failures += f.relative + " (" + std::to_string(doc->errorCode) + ")\n";
    }
  }
  std::printf("corpus: %d opened, %d failed cleanly\n%s", opened, failed, failures.c_str());
}

}  // namespace
