// The page-content editors over memory copies of the content fixtures: what each update
// holds, the content streams a page ends with, and the refusals that write nothing.
#include <gtest/gtest.h>

#include "tests/pdfwriter/PdfWriterTestUtil.h"

using namespace PdfParser;
using pdfwriter_test::MemoryDocument;

namespace {

std::string content(const std::string& name) { return vorn_test::readFile(vorn_test::fixturePath("content/" + name)); }

struct Edit {
  explicit Edit(const std::string& name) : old(content(name)), doc(old) {}
  std::string appended() { return doc.bytes().substr(old.size()); }
  Document& d() { return *doc.doc; }
  std::string old;
  MemoryDocument doc;
};

Object* resolved(Document& d, Object** slot) {
  if (!slot) return nullptr;
  ResolveReference(*d.io, *d.xref, slot);
  return *slot;
}

Object* member(Document& d, Dictionary* dict, const std::string& key) { return dict ? resolved(d, dict->Slot(key)) : nullptr; }

std::string data(Stream* s) {
  if (!s) return "<none>";
  std::string out(static_cast<size_t>(s->GetData(nullptr, 0)), '\0');
  if (!out.empty()) s->GetData(&out[0], static_cast<int64_t>(out.size()));
  return out;
}

// The page's content streams as data, in order (a single stream as one element).
std::vector<std::string> parts(Document& d, int page) {
  std::vector<std::string> out;
  EXPECT_TRUE(d.GetPage(page));
  Object* c = member(d, d.Page(page), "/Contents");
  if (Array* a = AsArray(c)) {
    for (Object*& item : a->items) out.push_back(data(AsStream(resolved(d, &item))));
  } else if (Stream* s = AsStream(c)) {
    out.push_back(data(s));
  }
  return out;
}

int contentsNumber(Document& d, int page) {
  EXPECT_TRUE(d.GetPage(page));
  Object* c = d.Page(page)->Get("/Contents");
  return c ? c->objectNumber : -1;
}

// The "n 1" subsection lines of the update's table, in order: object numbers, negative when
// freed.
std::vector<int> sectionLines(const std::string& update) {
  std::vector<int> out;
  size_t at = update.rfind("xref\r\n0 1\r\n");
  if (at == std::string::npos) return out;
  at += 11 + 20;
  while (update.compare(at, 7, "trailer") != 0) {
    const size_t eol = update.find("\r\n", at);
    const int n = std::stoi(update.substr(at, eol - at));
    const char kind = update[eol + 2 + 17];
    out.push_back(kind == 'f' ? -n : n);
    at = eol + 2 + 20;
  }
  return out;
}

ExportFontRecord arialRecord() {
  ExportFontRecord r;
  r.baseFontName = "Arial";
  for (int i = 0; i < 256; ++i) r.widths[i] = static_cast<int16_t>(500 + i);
  r.fontBBox[0] = -665;
  r.fontBBox[1] = -325;
  r.fontBBox[2] = 2000;
  r.fontBBox[3] = 1006;
  r.ascent = 905;
  r.descent = -212;
  r.fontFile = {'t', 'r', 'u', 'e', 0, 1};
  return r;
}

}  // namespace

TEST(ContentNormalisation, SharedStreamsGetCopiesAfterTheFirstPage) {
  Edit e("editors.pdf");
  const int shared = contentsNumber(e.d(), 1);
  ASSERT_TRUE(e.d().UnshareContentStreams()) << e.d().FailureMessage();
  const int size = static_cast<int>(MemoryDocument(e.old).doc->xref->entries.size());
  const int page2 = e.d().Page(2)->objectNumber, page3 = e.d().Page(3)->objectNumber;
  EXPECT_EQ(sectionLines(e.appended()), (std::vector<int>{page2, page3, size, size + 1}));
  auto again = e.doc.bytes();
  MemoryDocument reopened(again);
  EXPECT_EQ(contentsNumber(*reopened.doc, 1), shared);
  EXPECT_EQ(contentsNumber(*reopened.doc, 2), size);
  EXPECT_EQ(contentsNumber(*reopened.doc, 3), size + 1);
  EXPECT_EQ(parts(*reopened.doc, 3), parts(*reopened.doc, 1));
  // Nothing shared any more: a second run writes nothing.
  ASSERT_TRUE(reopened.doc->UnshareContentStreams());
  EXPECT_EQ(reopened.bytes(), again);
}

TEST(ContentNormalisation, MergedPartsAreJoinedByLineEndsAndStayInTheFile) {
  Edit e("editors.pdf");
  const std::vector<std::string> before = parts(e.d(), 4);
  ASSERT_EQ(before.size(), 3u);
  ASSERT_TRUE(e.d().MergeContentStreams()) << e.d().FailureMessage();
  MemoryDocument reopened(e.doc.bytes());
  const std::vector<std::string> after = parts(*reopened.doc, 4);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], before[0] + "\n" + before[1] + "\n" + before[2]);
  // The parts are not freed (a form or another page may use them) and the update lists the
  // page and the new stream only.
  const std::vector<int> lines = sectionLines(e.appended());
  ASSERT_EQ(lines.size(), 2u);
  for (int n : lines) EXPECT_GT(n, 0);
  for (const XrefEntry& entry : reopened.doc->xref->entries) {
    if (&entry != &reopened.doc->xref->entries[0]) {
      EXPECT_FALSE(entry.free);
    }
  }
  // Arrays of one stream and single streams stay; nothing left to merge writes nothing.
  const std::string merged = reopened.bytes();
  ASSERT_TRUE(reopened.doc->MergeContentStreams());
  EXPECT_EQ(reopened.bytes(), merged);
}

TEST(ContentNormalisation, APartThatDidNotDecodeRefusesTheMerge) {
  Edit e("stored-part.pdf");
  EXPECT_FALSE(e.d().MergeContentStreams());
  EXPECT_NE(e.d().FailureMessage().find("could not be decoded"), std::string::npos) << e.d().FailureMessage();
  EXPECT_EQ(e.doc.bytes(), e.old);
}

TEST(PageContentAppender, BracketsTheOldContentWithoutRewritingIt) {
  Edit e("editors.pdf");
  const std::vector<std::string> before = parts(e.d(), 4);
  const std::string added = "BT /QVB_F1 12 Tf 72 72 Td (Added) Tj ET";
  ASSERT_TRUE(e.d().AddPageContent(4, nullptr, nullptr, added.data(), static_cast<int>(added.size())))
      << e.d().FailureMessage();
  MemoryDocument reopened(e.doc.bytes());
  std::vector<std::string> expected = {"q\n"};
  expected.insert(expected.end(), before.begin(), before.end());
  expected.push_back("\nQ\n" + added);
  EXPECT_EQ(parts(*reopened.doc, 4), expected);
  // Content that leaves a q open has it closed before the page's own state is restored.
  Edit u("unbalanced.pdf");
  const std::vector<std::string> old = parts(u.d(), 1);
  ASSERT_TRUE(u.d().AddPageContent(1, nullptr, nullptr, added.data(), static_cast<int>(added.size())));
  MemoryDocument balanced(u.doc.bytes());
  EXPECT_EQ(parts(*balanced.doc, 1), (std::vector<std::string>{"q\n", old[0], "\nQ\nQ\n" + added}));
}

TEST(PageContentAppender, InheritedResourcesAreCopiedAndFontsWrittenOnce) {
  Edit e("editors.pdf");
  ExportFontRegistry registry;
  ExportFontRecord* arial = registry.insert("Arial", arialRecord());
  const std::vector<std::string> faces = {"Arial", "NotInTheRegistry"};
  const std::string added = "BT /QVB_F1 12 Tf 72 72 Td (Added) Tj ET";
  ASSERT_TRUE(e.d().AddPageContent(1, &registry, &faces, added.data(), static_cast<int>(added.size())))
      << e.d().FailureMessage();
  const int font = arial->fontObjectNumber;
  ASSERT_GT(font, 0);
  {
    MemoryDocument reopened(e.doc.bytes());
    Document& d = *reopened.doc;
    ASSERT_TRUE(d.GetPage(1));
    Dictionary* res = AsDictionary(member(d, d.Page(1), "/Resources"));
    ASSERT_TRUE(res);
    EXPECT_GT(res->objectNumber, 0);
    // The old content keeps its font and image; the new font sits beside them.
    Dictionary* fonts = AsDictionary(member(d, res, "/Font"));
    ASSERT_TRUE(fonts);
    EXPECT_TRUE(fonts->Get("/F1"));
    EXPECT_TRUE(AsDictionary(member(d, res, "/XObject"))->Get("/Im0"));
    Dictionary* f = AsDictionary(member(d, fonts, "/QVB_F1"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->objectNumber, font);
    EXPECT_EQ(pdfwriter_test::written(*f->Get("/BaseFont")), "/Arial");
    EXPECT_EQ(pdfwriter_test::written(*f->Get("/Subtype")), "/TrueType");
    Dictionary* desc = AsDictionary(member(d, f, "/FontDescriptor"));
    ASSERT_TRUE(desc);
    EXPECT_EQ(pdfwriter_test::written(*desc->Get("/Flags")), "32");
    EXPECT_EQ(pdfwriter_test::written(*desc->Get("/FontBBox")), "[-665 -325 2000 1006]");
    Stream* file = AsStream(member(d, desc, "/FontFile2"));
    ASSERT_TRUE(file);
    EXPECT_EQ(data(file), std::string("true\0\1", 6));
    EXPECT_EQ(pdfwriter_test::written(*file->Get("/Length1")), "6");
    // Other pages that inherit the resources are not changed.
    ASSERT_TRUE(d.GetPage(2));
    EXPECT_FALSE(d.Page(2)->Get("/Resources"));
  }
  // A second page only refers to the font.
  const size_t size = e.doc.bytes().size();
  ASSERT_TRUE(e.d().AddPageContent(2, &registry, &faces, added.data(), static_cast<int>(added.size())));
  EXPECT_EQ(arial->fontObjectNumber, font);
  const std::string second = e.doc.bytes().substr(size);
  EXPECT_EQ(second.find("/FontDescriptor"), std::string::npos);
  EXPECT_NE(second.find("/QVB_F1 " + std::to_string(font) + " 0 R"), std::string::npos);
}

TEST(PageContentAppender, PagesWithoutContentAndNameClashes) {
  Edit e("editors.pdf");
  ExportFontRegistry registry;
  ExportFontRecord* arial = registry.insert("Arial", arialRecord());
  const std::vector<std::string> faces = {"Arial"};
  const std::string added = "BT /QVB_F1 12 Tf 72 72 Td (Added) Tj ET";
  // A page without /Contents gets the added stream alone.
  ASSERT_TRUE(e.d().AddPageContent(5, &registry, &faces, added.data(), static_cast<int>(added.size())));
  // The earlier export's /QVB_F1 (another font) gives way to the new one.
  EXPECT_EQ(e.d().HighestExportFontNumber(6), 1);
  EXPECT_EQ(e.d().HighestExportFontNumber(1), 0);
  ASSERT_TRUE(e.d().AddPageContent(6, &registry, &faces, added.data(), static_cast<int>(added.size())));
  MemoryDocument reopened(e.doc.bytes());
  Document& d = *reopened.doc;
  EXPECT_EQ(parts(d, 5), std::vector<std::string>{added});
  ASSERT_TRUE(d.GetPage(6));
  Dictionary* fonts = AsDictionary(member(d, AsDictionary(member(d, d.Page(6), "/Resources")), "/Font"));
  ASSERT_TRUE(fonts);
  EXPECT_EQ(fonts->Get("/QVB_F1")->objectNumber, arial->fontObjectNumber);
  // Content of length 0 and a page outside the document.
  const std::string bytes = e.doc.bytes();
  EXPECT_TRUE(e.d().AddPageContent(1, &registry, &faces, added.data(), 0));
  EXPECT_FALSE(e.d().AddPageContent(9, &registry, &faces, added.data(), static_cast<int>(added.size())));
  EXPECT_EQ(e.doc.bytes(), bytes);
}

// Edits of one Document build on each other as they would on the file read afresh, also
// when an object they rewrite is loaded twice (one page listed twice in the tree, edited
// through its later place first): the earlier edit's content is not lost.
TEST(PageContentAppender, LaterEditsOfOneDocumentKeepTheEarlierOnes) {
  const std::string a = "0 0 1 rg 50 50 100 100 re f", first = "(first) Tj", second = "(second) Tj";
  Edit e("twice-listed.pdf");
  ASSERT_TRUE(e.d().AddPageContent(2, nullptr, nullptr, first.data(), static_cast<int>(first.size())));
  ASSERT_TRUE(e.d().AddPageContent(1, nullptr, nullptr, second.data(), static_cast<int>(second.size())));
  MemoryDocument reopened(e.doc.bytes());
  const std::vector<std::string> expected = {"q\n", "q\n", a, "\nQ\n" + first, "\nQ\n" + second};
  EXPECT_EQ(parts(*reopened.doc, 1), expected);
  EXPECT_EQ(parts(*reopened.doc, 2), expected);
}

TEST(Watermark, OverUnderAndTheGraphicsState) {
  ExportFontRegistry registry;
  registry.insert("Arial", arialRecord());
  const std::string w = "/QVB_GS1 gs BT /QVB_F1 60 Tf 100 100 Td (DRAFT) Tj ET";
  struct Case {
    int page;
    bool over;
  } cases[] = {{1, false}, {6, true}, {5, true}};
  for (const Case& c : cases) {
    Edit e("editors.pdf");
    const std::vector<std::string> before = parts(e.d(), c.page);
    ASSERT_TRUE(e.d().AddWatermark(c.page, &registry, "Arial", w.data(), static_cast<int>(w.size()), c.over))
        << c.page << ": " << e.d().FailureMessage();
    MemoryDocument reopened(e.doc.bytes());
    Document& d = *reopened.doc;
    std::vector<std::string> expected;
    if (before.empty()) {
      expected = {w};
    } else if (c.over) {
      expected = {"q\n"};
      expected.insert(expected.end(), before.begin(), before.end());
      expected.push_back("\nQ\n" + w);
    } else {
      expected = {"q\n" + w + "\nQ\n"};
      expected.insert(expected.end(), before.begin(), before.end());
    }
    EXPECT_EQ(parts(d, c.page), expected) << c.page;
    ASSERT_TRUE(d.GetPage(c.page));
    Dictionary* res = AsDictionary(member(d, d.Page(c.page), "/Resources"));
    ASSERT_TRUE(res) << c.page;
    Dictionary* gs = AsDictionary(member(d, AsDictionary(member(d, res, "/ExtGState")), "/QVB_GS1"));
    ASSERT_TRUE(gs) << c.page;
    // Page 6 had its own /QVB_GS1, which stays; the others get the half-opaque one.
    EXPECT_EQ(pdfwriter_test::written(*gs->Get("/ca")), c.page == 6 ? "0.25" : "0.50") << c.page;
    EXPECT_TRUE(AsDictionary(member(d, res, "/Font"))->Get("/QVB_F1")) << c.page;
    if (c.page == 1) {
      EXPECT_TRUE(AsDictionary(member(d, res, "/XObject"))->Get("/Im0"));
    }
  }
  // A face the registry lacks: false, nothing written.
  Edit e("editors.pdf");
  EXPECT_FALSE(e.d().AddWatermark(6, &registry, "Times", w.data(), static_cast<int>(w.size()), true));
  EXPECT_EQ(e.doc.bytes(), e.old);
}

TEST(ContentReplacement, OneStreamPerUpdateAndPagesWithoutContentSkipped) {
  Edit e("editors.pdf");
  const std::string text = "0 g 0 0 10 10 re f";
  ASSERT_TRUE(e.d().ReplacePageContent(4, text.data(), static_cast<int>(text.size())));
  const int page = e.d().Page(4)->objectNumber;
  const int size = static_cast<int>(MemoryDocument(e.old).doc->xref->entries.size());
  EXPECT_EQ(sectionLines(e.appended()), (std::vector<int>{page, size}));
  MemoryDocument reopened(e.doc.bytes());
  EXPECT_EQ(parts(*reopened.doc, 4), std::vector<std::string>{text});
  const std::string bytes = e.doc.bytes();
  EXPECT_TRUE(e.d().ReplacePageContent(5, text.data(), static_cast<int>(text.size())));
  EXPECT_EQ(e.doc.bytes(), bytes);
}
