// Document: the table and pages of classic files as qpdf reads them, the opening messages,
// revisions, page look-up, and the forms and hostile structures it refuses.
#include <regex>

#include <gtest/gtest.h>

#include "tests/pdfwriter/PdfWriterTestUtil.h"

using namespace PdfParser;
using pdfwriter_test::fixture;
using pdfwriter_test::MemoryDocument;
using pdfwriter_test::openMessage;

namespace {

const char* const kClassic[] = {"one.pdf",    "three-revisions.pdf", "linearized.pdf", "nested.pdf",
                                "end-none.pdf", "end-cr.pdf",        "end-lf.pdf",     "end-crlf.pdf",
                                "annots.pdf", "streams.pdf",         "indirect-kids.pdf"};

std::string text(const std::string& name) { return vorn_test::readFile(fixture(name)); }

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(Document, TablesAndPagesAgreeWithQpdf) {
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  for (const char* name : kClassic) {
    const std::string path = fixture(name);
    FileIO io(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ);
    Document doc(&io, -1);
    std::string ours;
    for (size_t n = 0; n < doc.xref->entries.size(); ++n) {
      const XrefEntry& e = doc.xref->entries[n];
      if (!e.free) ours += std::to_string(n) + "/" + std::to_string(e.generation) + ": uncompressed; offset = " +
                           std::to_string(e.offset) + "\n";
    }
    EXPECT_EQ(ours, vorn_test::runCommand({"qpdf", "--show-xref", path}).out) << name;

    std::string pages;
    for (int p = 1; p <= doc.PageCount(); ++p) {
      ASSERT_TRUE(doc.GetPage(p)) << name << " page " << p << ": " << doc.FailureMessage();
      pages += std::to_string(doc.Page(p)->objectNumber) + " " + std::to_string(doc.Page(p)->generation) + " R\n";
    }
    const std::string json = vorn_test::runCommand({"qpdf", "--json=2", "--json-key=pages", path}).out;
    std::string theirs;
    std::regex object("\"object\": \"([0-9]+ [0-9]+ R)\"");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), object); it != std::sregex_iterator(); ++it) {
      theirs += (*it)[1].str() + "\n";
    }
    EXPECT_EQ(pages, theirs) << name;
  }
}

TEST(Document, OpeningMessages) {
  const std::string one = text("one.pdf");
  const std::string startxref = one.substr(one.rfind("startxref"));
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {one, ""},
      {replaced(one, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "ab%PDF-1.4\n%\xE2\xE3\n"), ""},
      {replaced(one, "%PDF-1.4", "%PDF-1 4"), "Document does not start with \"%PDF-X.X\"."},
      {replaced(one, "%PDF-1.4", "%PDX-1.4"), "Document does not start with \"%PDF-X.X\"."},
      {replaced(one, "%PDF-1.4", "%PDF-0.4"), "Document does not start with \"%PDF-X.X\"."},
      {"%PDF-1.4\nstartxref\n0\n%%EOF", "Document does not end with startxref<lf>xxxx<lf>%%EOF"},
      {replaced(one, "startxref", "startxrex"), "Document does not end with startxref<lf>xxxx<lf>%%EOF"},
      {replaced(one, startxref, "startxref\n20\n%%EOF\n"),
       "Cross reference table does not begin with 'xref', object cannot be created."},
      {replaced(one, "trailer", "trailex"), "Cross reference table does not have a trailer, object cannot be created."},
      {replaced(one, "/Size 12", "/Size 0"), "Cross reference table is empty, object cannot be created."},
      {replaced(one, "/Size 12", "/Size 3"), "Unknow error encountered in Document::Document."},
      {replaced(one, "/Root", "/Roox"), "Document does not have a /Root dictionary."},
      {replaced(one, "/Pages 2 0 R", "/Pagex 2 0 R"), "Document has a bad /Pages tree."},
      {replaced(one, "/Count 3", "/Counx 3"), "Document has a bad /Count in the /Pages tree."},
      {replaced(one, "trailer\n<<", "trailer\n<< /Broken ("), "Dictionary object does not end with [>>]."},
  };
  for (const Case& c : cases) EXPECT_EQ(openMessage(c.bytes), c.message) << c.bytes.substr(0, 40);

  MemoryDocument doc(one);
  EXPECT_EQ(doc.doc->majorVersion, 1);
  EXPECT_EQ(doc.doc->minorVersion, 4);
  EXPECT_EQ(doc.doc->PageCount(), 3);
}

TEST(Document, RefusesWhatItCannotEdit) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"xref-stream.pdf", "Cross reference table does not begin with 'xref', object cannot be created."},
      {"hybrid.pdf", "Document has a hybrid cross-reference (/XRefStm)."},
      {"rc4-40.pdf", "Document is encrypted."},
      {"aes-128.pdf", "Document is encrypted."},
      {"aes-256.pdf", "Document is encrypted."},
      {"prev-loop.pdf", "Cross reference sections loop through /Prev."},
      {"count-minus1.pdf", "Document has a bad /Count in the /Pages tree."},
      {"count-1e9.pdf", "Document has a bad /Count in the /Pages tree."},
      {"size-1e9.pdf", "Cross reference table has a bad /Size."},
      {"deep-trailer.pdf", "Objects are nested more than 200 levels deep."},
  };
  for (const Case& c : cases) {
    if (text(c.name).empty()) continue;  // the encrypted ones are made by qpdf, when it is there
    EXPECT_EQ(openMessage(text(c.name)), c.message) << c.name;
  }
}

TEST(Document, RevisionsOldestFirst) {
  const std::string bytes = text("three-revisions.pdf");
  MemoryDocument doc(bytes);
  std::vector<int64_t> keywords;
  for (size_t at = bytes.find("\nxref"); at != std::string::npos; at = bytes.find("\nxref", at + 1)) {
    keywords.push_back(static_cast<int64_t>(at + 1));
  }
  EXPECT_EQ(std::vector<int64_t>(doc.doc->xref->sectionOffsets.begin(), doc.doc->xref->sectionOffsets.end()), keywords);
  // The newest definition of every object wins; the object freed last is free.
  auto title = [](Document& d) {
    Object** info = d.trailer->Slot("/Info");
    ResolveReference(*d.io, *d.xref, info);
    return AsString(AsDictionary(*info)->Get("/Title"))->bytes;
  };
  EXPECT_EQ(title(*doc.doc), "Third revision");
  EXPECT_TRUE(doc.doc->xref->entries[12].free);
  EXPECT_EQ(doc.doc->xref->entries[12].generation, 1);
  EXPECT_EQ(doc.doc->xref->entries[13].section, 2);
  // An earlier revision is the document as that section left it.
  for (int r : {0, 1}) {
    MemoryIO io(bytes.data(), static_cast<int64_t>(bytes.size()));
    Document old(&io, r);
    EXPECT_EQ(title(old), r == 0 ? "Object model" : "Second revision");
    EXPECT_EQ(old.xref->sectionOffsets.size(), static_cast<size_t>(r + 1));
    EXPECT_FALSE(old.xref->entries[12].free);
    // An update to an earlier revision would hide the later ones: it is refused.
    EXPECT_FALSE(old.SetInfoEntry("/Title", "x", 1));
    EXPECT_EQ(old.FailureMessage(), "The document is open at an earlier revision, which is not edited.");
    EXPECT_FALSE(old.CompactRewrite());
    EXPECT_EQ(io.Size(), static_cast<int64_t>(bytes.size()));
  }
  MemoryIO all(bytes.data(), static_cast<int64_t>(bytes.size()));
  Document last(&all, 2);  // the newest section named by its number
  EXPECT_TRUE(last.SetInfoEntry("/Title", "x", 1));
}

TEST(Document, PagesByNumber) {
  MemoryDocument doc(text("nested.pdf"));
  Document& d = *doc.doc;
  EXPECT_FALSE(d.GetPage(0));
  EXPECT_EQ(d.FailureMessage(), "Page 0 is not in the document (it has 3 pages).");
  EXPECT_FALSE(d.GetPage(4));
  std::vector<int> numbers;
  for (int p = 1; p <= 3; ++p) {
    ASSERT_TRUE(d.GetPage(p));
    numbers.push_back(d.Page(p)->objectNumber);
  }
  // Root > [A > [p1 p2], p3]: pages 1 and 2 under A, page 3 the root's second kid.
  Array* kids = AsArray(AsDictionary(AsDictionary(d.trailer->Get("/Root"))->Get("/Pages"))->Get("/Kids"));
  EXPECT_EQ(kids->items[1]->objectNumber, numbers[2]);
  Dictionary* first = d.Page(1);
  ASSERT_TRUE(d.GetPage(1));
  EXPECT_EQ(d.Page(1), first);  // cached

  // A /Count that claims more pages than the kids hold.
  MemoryDocument more(replaced(text("one.pdf"), "/Count 3", "/Count 5"));
  EXPECT_TRUE(more.doc->GetPage(3));
  EXPECT_FALSE(more.doc->GetPage(4));
  EXPECT_EQ(more.doc->FailureMessage(), "Page 4 is not in the page tree, whose /Count claims more pages.");
}

TEST(Document, ObjectsReadOverAndOverStop) {
  MemoryDocument doc(text("many-references.pdf"));
  EXPECT_TRUE(doc.doc->GetPage(1));
  EXPECT_FALSE(doc.doc->GetPage(2000));
  EXPECT_EQ(doc.doc->FailureMessage(),
            "The document's objects refer to each other so often that reading them would take too long.");
}

TEST(Document, PageTreeLoopsEnd) {
  MemoryDocument doc(text("pages-loop.pdf"));
  for (int p : {1, 2}) {
    EXPECT_FALSE(doc.doc->GetPage(p));
    EXPECT_EQ(doc.doc->FailureMessage(), "Document has a /Pages tree that contains itself.");
  }
  // A chain of nodes deeper than the limit.
  std::string deep = "%PDF-1.4\n";
  std::vector<int64_t> offsets;
  const int nodes = 80;
  for (int i = 0; i < nodes; ++i) {
    offsets.push_back(static_cast<int64_t>(deep.size()));
    const int n = i + 2;
    if (i + 1 < nodes) {
      deep += std::to_string(n) + " 0 obj << /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] /Count 1 >> endobj\n";
    } else {
      deep += std::to_string(n) + " 0 obj << /Type /Page >> endobj\n";
    }
  }
  const int64_t catalog = static_cast<int64_t>(deep.size());
  deep += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  const int64_t xref = static_cast<int64_t>(deep.size());
  deep += "xref\n0 " + std::to_string(nodes + 2) + "\n0000000000 65535 f\r\n";
  char line[32];
  std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", static_cast<long long>(catalog));
  deep += line;
  for (int64_t o : offsets) {
    std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", static_cast<long long>(o));
    deep += line;
  }
  deep += "trailer << /Size " + std::to_string(nodes + 2) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  MemoryDocument tall(deep);
  EXPECT_FALSE(tall.doc->GetPage(1));
  EXPECT_EQ(tall.doc->FailureMessage(), "Document has a /Pages tree deeper than 64 levels.");
}

}  // namespace
