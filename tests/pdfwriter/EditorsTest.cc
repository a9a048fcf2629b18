// The incremental editors over memory copies of the fixtures: the exact bytes each update
// appends, what each editor keeps and drops, and their refusals (which append nothing).
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/pdfwriter/PdfWriterTestUtil.h"

using namespace PdfParser;
using pdfwriter_test::fixture;
using pdfwriter_test::MemoryDocument;
using pdfwriter_test::written;

namespace {

// Runs editor calls on in-memory copies of fixtures and judges the result in two ways: as literal
// text after the old end of the file, and as a document opened again from the complete bytes. Edit
// keeps the old bytes beside the live document, so the tail can be cut off exactly, while a
// reopened copy tests the file and not the state left in memory. The next object number is usually
// read from the table before the call, because the call may extend that table. Compaction replaces
// the whole file, so its tests look at all the bytes and not at a tail.
std::string text(const std::string& name) { return vorn_test::readFile(fixture(name)); }

// Pads an offset to the fixed ten digits of a cross-reference entry, so 1234 becomes 0000001234.
// The buffer has room for the ten digits and the terminator.
std::string ten(int64_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%010lld", static_cast<long long>(v));
  return b;
}

// An editor run on a memory copy: the document, the old bytes and what was appended.
struct Edit {
  explicit Edit(const std::string& name) : old(text(name)), doc(old) {}
  // Valid only while the edit appends: the first old.size() bytes are skipped without being
  // compared, and a document shorter than that would make substr throw.
  std::string appended() { return doc.bytes().substr(old.size()); }
  Document& d() { return *doc.doc; }
  // The newest section is the last in the list. Read it before an edit to get the number the edit
  // must write as /Prev; afterwards it is the edit's own section.
  int64_t lastSection() { return d().xref->sectionOffsets.back(); }
  // A freshly opened document over the edited bytes.
  std::unique_ptr<MemoryDocument> reopened() { return std::unique_ptr<MemoryDocument>(new MemoryDocument(doc.bytes())); }
  // Must stay declared before doc: members are initialised in declaration order, and doc is built
  // from this string.
  std::string old;
  MemoryDocument doc;
};

// one.pdf with its catalog (object 1) given a new body by an update of its own.
std::string oneWithCatalog(const std::string& body) {
  std::string bytes = text("one.pdf");
  // The search runs from the end because a file with several updates has several of these
  // keywords, and the last one names the newest section.
  const size_t at = bytes.rfind("startxref");
  // Ten skips the nine letters of the keyword and one line feed, then the digits run to the next
  // line feed. A fixture with CR LF here would give an empty number.
  const std::string prev = bytes.substr(at + 10, bytes.find('\n', at + 10) - at - 10);
  // The size before appending is the offset at which the new object will start; the same trick
  // gives the table's offset below.
  const size_t object = bytes.size();
  bytes += "1 0 obj\n" + body + "\nendobj\n";
  const size_t xref = bytes.size();
  // The table holds one line, for object 1, and relies on /Prev for the rest. With its CR LF the
  // entry is exactly 20 bytes, the fixed width that readers of such tables count on.
  bytes += "xref\n1 1\n" + ten(static_cast<int64_t>(object)) + " 00000 n\r\ntrailer\n<< /Size 12 /Root 1 0 R /Info 10 0 R /Prev " +
           prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return bytes;
}

// Resolves the trailer's slot in place, so the returned dictionary stays the document's. The slot
// is used unchecked: call this only for a document that has an /Info entry.
Dictionary* info(Document& d) {
  Object** slot = d.trailer->Slot("/Info");
  ResolveReference(*d.io, *d.xref, slot);
  return AsDictionary(*slot);
}

// Does no resolving, unlike info(): it counts on the open document already holding its catalog
// under /Root.
Dictionary* catalog(Document& d) { return AsDictionary(d.trailer->Get("/Root")); }

// Gives null for a missing key; otherwise the reference in the slot is resolved there and the
// result still belongs to the dictionary.
Object* resolved(Document& d, Dictionary* dict, const std::string& key) {
  Object** slot = dict->Slot(key);
  if (!slot) return nullptr;
  ResolveReference(*d.io, *d.xref, slot);
  return *slot;
}

TEST(InfoEditor, AppendsExactlyOneUpdate) {
  Edit e("one.pdf");
  const int64_t prev = e.lastSection();
  ASSERT_TRUE(e.d().SetInfoEntry("/Title", "New", 3));
  const std::string object = "10 0 obj\r\n<<\r\n/Producer (pdfgen)\r\n/Title (New)\r\n>>\r\nendobj";
  // The object text above stops at endobj, so the two extra bytes are the CR LF before the xref
  // keyword. The sum is the offset that startxref must name.
  const int64_t x = static_cast<int64_t>(e.old.size() + object.size()) + 2;
  // Object 10 keeps its number, so /Size stays 12, and the table needs only the head entry and one
  // line for object 10.
  EXPECT_EQ(e.appended(), object + "\r\nxref\r\n0 1\r\n0000000000 65535 f\r\n10 1\r\n" + ten(e.old.size()) +
                              " 00000 n\r\ntrailer\r\n<<\r\n/Info 10 0 R\r\n/Prev " + std::to_string(prev) +
                              "\r\n/Root 1 0 R\r\n/Size 12\r\n>>\r\nstartxref\r\n" + std::to_string(x) + "\r\n%%EOF");
  EXPECT_EQ(e.doc.bytes().substr(static_cast<size_t>(x), 4), "xref");
  // The table and the section list describe the file as written, so a second update
  // through the same document chains to the first.
  EXPECT_EQ(e.d().xref->entries[10].offset, static_cast<int64_t>(e.old.size()));
  EXPECT_EQ(e.lastSection(), x);
  // Null data removes the entry instead of storing an empty string.
  ASSERT_TRUE(e.d().SetInfoEntry("/Title", nullptr, 0));
  EXPECT_NE(e.appended().find("/Prev " + std::to_string(x) + "\r\n"), std::string::npos);
  auto again = e.reopened();
  EXPECT_FALSE(info(*again->doc)->Get("/Title"));
  // The original section and one for each of the two updates.
  EXPECT_EQ(again->doc->xref->sectionOffsets.size(), 3u);
}

TEST(InfoEditor, StartsOnALineOfItsOwn) {
  for (const char* name : {"end-none.pdf", "end-cr.pdf", "end-lf.pdf", "end-crlf.pdf"}) {
    Edit e(name);
    ASSERT_TRUE(e.d().SetInfoEntry("/Title", "x", 1)) << name;
    // Only the file with no final line end needs a CR LF first; a lone CR or LF is enough. Those
    // two bytes come before the object, so its recorded offset must move by two as well.
    const bool needs = std::string(name) == "end-none.pdf";
    EXPECT_EQ(e.appended().substr(0, needs ? 12 : 10), needs ? "\r\n10 0 obj\r\n" : "10 0 obj\r\n") << name;
    EXPECT_EQ(e.d().xref->entries[10].offset, static_cast<int64_t>(e.old.size()) + (needs ? 2 : 0)) << name;
  }
}

TEST(InfoEditor, ValuesAndKeysSurviveTheRewrite) {
  Edit e("streams.pdf");
  // The length is given explicitly here and in the call because the text contains zero bytes, at
  // which a C string would end.
  const std::string utf16("\xFE\xFF\x00V\x00o", 6);
  ASSERT_TRUE(e.d().SetInfoEntry("/Title", utf16.data(), 6));
  // A length of -1 means the text runs to its terminator. The key is stored decoded, so it is
  // looked up as "/A B", yet it is escaped again when written.
  ASSERT_TRUE(e.d().SetInfoEntry("/A#20B", "spaced key", -1));
  auto again = e.reopened();
  Dictionary* i = info(*again->doc);
  EXPECT_EQ(AsString(i->Get("/Title"))->bytes, utf16);
  EXPECT_EQ(AsString(i->Get("/A B"))->bytes, "spaced key");
  EXPECT_NE(e.appended().find("/A#20B (spaced key)"), std::string::npos);

  // Removing an entry that is not there still writes the dictionary.
  Edit absent("one.pdf");
  ASSERT_TRUE(absent.d().SetInfoEntry("/Keywords", nullptr, 0));
  EXPECT_NE(absent.appended().find("/Title (Object model)"), std::string::npos);
}

TEST(InfoEditor, RefusalsWriteNothing) {
  Edit none("no-info.pdf");
  // A missing dictionary is reported by a false result and a message, while the malformed key
  // below is reported by a thrown string.
  EXPECT_FALSE(none.d().SetInfoEntry("/Title", "x", 1));
  EXPECT_EQ(none.d().FailureMessage(), "Document does not have an /Info dictionary.");
  EXPECT_EQ(none.appended(), "");
  // A key that is no name is refused before anything is written, the line end included.
  Edit bad("end-none.pdf");
  try {
    bad.d().SetInfoEntry("Title", "x", 1);
    FAIL() << "a key without a slash was taken";
  } catch (const std::string& m) {
    EXPECT_EQ(m, "Name object does not start with [/].");
  }
  // This fixture would need a CR LF before any update, so an empty tail shows the key was checked
  // before that was written.
  EXPECT_EQ(bad.appended(), "");
}

TEST(InfoEditor, AnInfoDictionaryInTheTrailerTravelsWithIt) {
  std::string bytes = text("one.pdf");
  // The twelve characters replaced are the whole reference. The trailer follows the table, so
  // making it longer does not move the table that startxref points to.
  bytes.replace(bytes.find("/Info 10 0 R"), 12, "/Info << /Title (Direct) >>");
  MemoryDocument doc(bytes);
  ASSERT_TRUE(doc.doc->SetInfoEntry("/Title", "Changed", 7));
  const std::string appended = doc.bytes().substr(bytes.size());
  // With a direct dictionary there is no object to write: the update begins with the table, and
  // the new value is carried by the trailer alone.
  EXPECT_EQ(appended.substr(0, 31), "\r\nxref\r\n0 1\r\n0000000000 65535 f");
  EXPECT_EQ(appended.find("0000000000 65535 f\r\ntrailer\r\n"), 13u);  // no line of its own
  EXPECT_NE(appended.find("/Info <<\r\n/Title (Changed)\r\n>>"), std::string::npos);
}

TEST(CatalogEditor, FlagsWatermarkAndPreferences) {
  // The flag cases show that "no" still writes true and "false" writes false. Null data with a
  // length, and data with length zero, both remove the entry. For /ViewerPreferences the text
  // passed does not appear in what is written.
  struct Case {
    const char* key;
    const char* data;
    int length;
    const char* entry;  // the catalog's written entry, or null when it is gone
  } cases[] = {
      {"/DropColor", "true", 4, "/DropColor true"},
      {"/DropColor", "false", 5, "/DropColor false"},
      {"/Calibrate", "no", 2, "/Calibrate true"},
      {"/Watermark", "Draft (1)", 9, "/Watermark (Draft \\(1\\))"},
      {"/ViewerPreferences", "x", 1, "/ViewerPreferences <<\r\n/PrintScaling /None\r\n>>"},
      {"/DropColor", nullptr, 4, nullptr},
      {"/Watermark", "ignored", 0, nullptr},
  };
  for (const Case& c : cases) {
    Edit e("one.pdf");
    ASSERT_TRUE(e.d().SetCatalogEntry(c.key, c.data, c.length)) << c.key;
    const std::string a = e.appended();
    ASSERT_EQ(a.substr(0, 10), "1 0 obj\r\n<") << c.key;
    if (c.entry) {
      // The line end is part of the search, so the value must end there and a longer one does not
      // match.
      EXPECT_NE(a.find(std::string(c.entry) + "\r\n"), std::string::npos) << c.key << ":\n" << a;
    } else {
      EXPECT_EQ(a.find(c.key), std::string::npos) << c.key;
    }
    // The catalog is the first thing appended, so its entry holds the old file size as offset.
    EXPECT_NE(a.find("\r\n1 1\r\n" + ten(e.old.size()) + " 00000 n\r\n"), std::string::npos) << c.key;
  }
}

TEST(CatalogEditor, ViewerPreferencesKeepTheOthers) {
  const std::string bytes = oneWithCatalog("<< /Type /Catalog /Pages 2 0 R /ViewerPreferences << /HideToolbar true >> >>");
  MemoryDocument doc(bytes);
  ASSERT_TRUE(doc.doc->SetCatalogEntry("/ViewerPreferences", "anything", 8));
  // The search starts at the old end, because the earlier bytes already contain a
  // /ViewerPreferences of their own.
  EXPECT_NE(doc.bytes().find("/ViewerPreferences <<\r\n/HideToolbar true\r\n/PrintScaling /None\r\n>>", bytes.size()),
            std::string::npos);
}

TEST(CatalogEditor, EmbeddedXml) {
  Edit e("one.pdf");
  // The table is indexed by object number, with entry 0 as the head, so its size is the next
  // unused number.
  const int n = static_cast<int>(e.d().xref->entries.size());
  ASSERT_TRUE(e.d().SetCatalogEntry("/Tolvarine", "<a/>", 4));
  std::string a = e.appended();
  EXPECT_NE(a.find("/Tolvarine " + std::to_string(n) + " 0 R\r\n"), std::string::npos);
  // The expected text stops before the value of /Length, which depends on how well the data was
  // compressed.
  EXPECT_NE(a.find(std::to_string(n) + " 0 obj\r\n<<\r\n/Filter /FlateDecode\r\n/Length "), std::string::npos);
  // A slash inside a name has to be written as #2F, or it would start another name.
  EXPECT_NE(a.find("\r\n/Subtype /text#2Fxml\r\n/Type /EmbeddedFile\r\n>>\r\nstream\r\n"), std::string::npos);
  // Lines: the catalog, then the stream.
  const size_t catalogLine = a.find("\r\n1 1\r\n"), streamLine = a.find("\r\n" + std::to_string(n) + " 1\r\n");
  EXPECT_LT(catalogLine, streamLine);

  // The second time the stream takes the data under its number; the catalog stays.
  auto second = e.reopened();
  const size_t before = second->bytes().size();
  ASSERT_TRUE(second->doc->SetCatalogEntry("/Tolvarine", "<b/>", 4));
  a = second->bytes().substr(before);
  // The first update ended at %%EOF without a line end, so this one starts with CR LF. The ten
  // extra characters are that pair and the eight of " 0 obj" with its line end.
  EXPECT_EQ(a.substr(0, std::to_string(n).size() + 10), "\r\n" + std::to_string(n) + " 0 obj\r\n");
  // The catalog's reference still holds because the stream kept its number, so there is no table
  // line for object 1.
  EXPECT_EQ(a.find("\r\n1 1\r\n"), std::string::npos);
  auto third = std::unique_ptr<MemoryDocument>(new MemoryDocument(second->bytes()));
  Stream* s = AsStream(resolved(*third->doc, catalog(*third->doc), "/Tolvarine"));
  ASSERT_TRUE(s);
  char data[8];
  // GetData returns the decoded length, four, although the stream is stored compressed.
  EXPECT_EQ(s->GetData(data, 8), 4);
  EXPECT_EQ(std::string(data, 4), "<b/>");

  // Removed: the entry goes and the stream's object is freed.
  const size_t size3 = third->bytes().size();
  ASSERT_TRUE(third->doc->SetCatalogEntry("/Tolvarine", nullptr, 0));
  a = third->bytes().substr(size3);
  // Generation 65535 marks a number that is not to be used again.
  EXPECT_NE(a.find("\r\n" + std::to_string(n) + " 1\r\n0000000000 65535 f\r\n"), std::string::npos);
  EXPECT_EQ(a.find("/Tolvarine"), std::string::npos);
}

TEST(CatalogEditor, EmbeddedXmlWhereTheKeyHoldsNoStream) {
  const std::string bytes = oneWithCatalog("<< /Type /Catalog /Pages 2 0 R /Tolvarine (not a stream) >>");
  MemoryDocument doc(bytes);
  const int n = static_cast<int>(doc.doc->xref->entries.size());
  ASSERT_TRUE(doc.doc->SetCatalogEntry("/Tolvarine", "<a/>", 4));
  MemoryDocument again(doc.bytes());
  Stream* s = AsStream(resolved(*again.doc, catalog(*again.doc), "/Tolvarine"));
  ASSERT_TRUE(s);
  // A string cannot take stream data under an existing number, so the stream gets the next unused
  // one and the catalog is pointed at it.
  EXPECT_EQ(s->objectNumber, n);
  // With no buffer the call just reports how long the decoded data is.
  EXPECT_EQ(s->GetData(nullptr, 0), 4);
}

TEST(CatalogEditor, MetadataAndRefusals) {
  Edit absent("end-none.pdf");
  // Success does not imply an update: with no such entry to drop, the call returns true and the
  // file stays as it was.
  EXPECT_TRUE(absent.d().SetCatalogEntry("/Metadata", "x", 1));
  EXPECT_TRUE(absent.d().SetCatalogEntry("/Tolvarine", nullptr, 0));
  EXPECT_EQ(absent.appended(), "");  // nothing to do: no update at all
  // Keys must match exactly: an unknown name, a missing slash, a different case and an empty key
  // are all refused.
  for (const char* key : {"/Foo", "Watermark", "/watermark", ""}) {
    EXPECT_FALSE(absent.d().SetCatalogEntry(key, "x", 1)) << key;
    EXPECT_EQ(absent.appended(), "") << key;
  }
  EXPECT_FALSE(absent.d().SetCatalogEntry(nullptr, "x", 1));

  const std::string bytes = oneWithCatalog("<< /Type /Catalog /Pages 2 0 R /Metadata 11 0 R >>");
  MemoryDocument doc(bytes);
  // For /Metadata the data is ignored even when given: the entry is dropped and the object it
  // referred to, 11, is marked free.
  ASSERT_TRUE(doc.doc->SetCatalogEntry("/Metadata", "bytes that are not used", 23));
  const std::string a = doc.bytes().substr(bytes.size());
  EXPECT_EQ(a.find("/Metadata"), std::string::npos);
  EXPECT_NE(a.find("\r\n11 1\r\n0000000000 65535 f\r\n"), std::string::npos);
}

// The written /Annots of the newest page object or array object.
std::string annotsAfter(MemoryDocument& doc, int page) {
  MemoryDocument again(doc.bytes());
  EXPECT_TRUE(again.doc->GetPage(page));
  Object** slot = again.doc->Page(page)->Slot("/Annots");
  if (!slot) return "none";
  ResolveReference(*again.doc->io, *again.doc->xref, slot);
  return written(**slot);
}

TEST(AnnotationEditor, KeepsEveryAnnotationButTheNotes) {
  // Page 1: free text 13, link 14, note 15 with its popup 16, widget 17 of the form.
  {
    Edit e("annots.pdf");
    const int n = static_cast<int>(e.d().xref->entries.size());
    ASSERT_TRUE(e.d().SetTextAnnotation(1, "A note", 6, true));
    // The new note goes to the front and the kept references follow in their old order.
    EXPECT_EQ(annotsAfter(e.doc, 1), "[" + std::to_string(n) + " 0 R 8 0 R 9 0 R 12 0 R]");
    const std::string a = e.appended();
    EXPECT_EQ(a.find("65535 f\r\n"), a.rfind("65535 f\r\n"));  // the head entry only: nothing freed
    EXPECT_NE(a.find(std::to_string(n) + " 0 obj\r\n<<\r\n/Contents (A note)\r\n/Open true\r\n/Rect [18 702 162 774]\r\n"
                                         "/Subtype /Text\r\n/Type /Annot\r\n>>\r\nendobj"),
              std::string::npos)
        << a;
    // A second note replaces the first.
    MemoryDocument second(e.doc.bytes());
    ASSERT_TRUE(second.doc->SetTextAnnotation(1, "Again", -1, false));
    // The first note was taken out of the list but its object was not freed, so the second gets n
    // + 1 and not n again.
    EXPECT_EQ(annotsAfter(second, 1), "[" + std::to_string(n + 1) + " 0 R 8 0 R 9 0 R 12 0 R]");
  }
  {
    Edit e("annots.pdf");
    // Null text removes the notes and adds none.
    ASSERT_TRUE(e.d().SetTextAnnotation(1, nullptr, 0, false));
    EXPECT_EQ(annotsAfter(e.doc, 1), "[8 0 R 9 0 R 12 0 R]");
  }
  {
    // Page 2's /Annots is an array object of its own: that object is rewritten in place.
    Edit e("annots.pdf");
    Object* annots = e.d().GetPage(2) ? e.d().Page(2)->Get("/Annots") : nullptr;
    ASSERT_TRUE(annots && annots->IsReference());
    const int arrayNumber = annots->objectNumber;
    const int n = static_cast<int>(e.d().xref->entries.size());
    ASSERT_TRUE(e.d().SetTextAnnotation(2, "On two", 6, false));
    // The update starts with the array object under its old number, so the page's reference to it
    // remains right.
    EXPECT_EQ(e.appended().substr(0, std::to_string(arrayNumber).size() + 8), std::to_string(arrayNumber) + " 0 obj\r\n");
    EXPECT_EQ(annotsAfter(e.doc, 2), "[" + std::to_string(n) + " 0 R 14 0 R]");
  }
  {
    Edit e("annots.pdf");
    ASSERT_TRUE(e.d().SetTextAnnotation(3, "First", 5, false));
    // The size is read after the edit here, so the note just added has the last number, one less
    // than the size.
    EXPECT_EQ(annotsAfter(e.doc, 3), "[" + std::to_string(e.d().xref->entries.size() - 1) + " 0 R]");
  }
}

TEST(AnnotationEditor, FreeEntriesStayAndLoadFailuresRefuse) {
  Edit e("annots-free.pdf");
  const int n = static_cast<int>(e.d().xref->entries.size());
  // The list keeps references to objects that are not in use. Compaction refuses this same fixture
  // because of such a reference.
  ASSERT_TRUE(e.d().SetTextAnnotation(4, "x", 1, false)) << e.d().FailureMessage();
  EXPECT_EQ(annotsAfter(e.doc, 4), "[" + std::to_string(n) + " 0 R 17 0 R 10 0 R]");

  Edit deep("deep-object.pdf");
  EXPECT_FALSE(deep.d().SetTextAnnotation(1, "x", 1, false));
  EXPECT_EQ(deep.d().FailureMessage(), "Objects are nested more than 200 levels deep.");
  EXPECT_EQ(deep.appended(), "");

  Edit out("annots.pdf");
  EXPECT_FALSE(out.d().SetTextAnnotation(4, "x", 1, false));
  EXPECT_EQ(out.d().FailureMessage(), "Page 4 is not in the document (it has 3 pages).");
  EXPECT_EQ(out.appended(), "");
}

TEST(PageDuplication, AFlatTree) {
  Edit e("one.pdf");
  const int n = static_cast<int>(e.d().xref->entries.size());
  ASSERT_TRUE(e.d().DuplicatePage(1));
  const std::string a = e.appended();
  // Only the page dictionary is copied. Its content stream and font are shared with the original
  // by reference, so the update stays small.
  const std::string copy = std::to_string(n) + " 0 obj\r\n<<\r\n/Contents 4 0 R\r\n/MediaBox [0 0 612 792]\r\n/Parent 2 0 R\r\n"
                           "/Resources <<\r\n/Font <<\r\n/F1 3 0 R\r\n>>\r\n>>\r\n/Type /Page\r\n>>\r\nendobj\r\n";
  EXPECT_EQ(a.substr(0, copy.size()), copy);
  // The copy goes after the last page, whichever page was duplicated, and /Count rises from 3 to
  // 4.
  const std::string root = "2 0 obj\r\n<<\r\n/Count 4\r\n/Kids [5 0 R 7 0 R 9 0 R " + std::to_string(n) +
                           " 0 R]\r\n/Type /Pages\r\n>>\r\nendobj\r\nxref\r\n0 1\r\n";
  EXPECT_EQ(a.substr(copy.size(), root.size()), root);
  // This update ends with a line end after %%EOF, which the /Info update does not write.
  EXPECT_EQ(a.substr(a.size() - 7), "%%EOF\r\n");
  // Table lines follow the order of writing, not of numbers: the copy comes first at the old end,
  // then the root, which starts copy.size() bytes later.
  EXPECT_NE(a.find(std::to_string(n) + " 1\r\n" + ten(e.old.size()) + " 00000 n\r\n2 1\r\n" +
                   ten(e.old.size() + copy.size()) + " 00000 n\r\n"),
            std::string::npos);
  // The open document counts the new page without being reopened.
  EXPECT_EQ(e.d().PageCount(), 4);
  auto again = e.reopened();
  EXPECT_EQ(again->doc->PageCount(), 4);
  ASSERT_TRUE(again->doc->GetPage(4));
  EXPECT_EQ(again->doc->Page(4)->objectNumber, n);
}

TEST(PageDuplication, InheritedAttributesAnnotationsAndIndirectKids) {
  {
    Edit e("nested.pdf");
    ASSERT_TRUE(e.d().DuplicatePage(1));
    auto again = e.reopened();
    ASSERT_TRUE(again->doc->GetPage(4));
    Dictionary* copy = again->doc->Page(4);
    // The copy hangs directly under the root, so values that page 1 inherited from nodes in
    // between would be lost unless written into the copy itself.
    EXPECT_EQ(written(*copy->Get("/MediaBox")), "[0 0 300 400]");
    EXPECT_EQ(written(*copy->Get("/CropBox")), "[10 10 290 390]");
    EXPECT_EQ(written(*copy->Get("/Rotate")), "90");
    EXPECT_TRUE(AsDictionary(copy->Get("/Resources")));
    EXPECT_EQ(copy->Get("/Parent")->objectNumber, 2);
  }
  {
    Edit e("annots.pdf");
    ASSERT_TRUE(e.d().DuplicatePage(1));
    auto again = e.reopened();
    ASSERT_TRUE(again->doc->GetPage(4));
    // Neither key is copied: annotations belong to one page, and /StructParents is a page's own
    // key into the structure tree, which two pages must not share. The original keeps its key.
    EXPECT_FALSE(again->doc->Page(4)->Get("/Annots"));
    EXPECT_FALSE(again->doc->Page(4)->Get("/StructParents"));
    ASSERT_TRUE(again->doc->GetPage(1));
    EXPECT_TRUE(again->doc->Page(1)->Get("/StructParents"));
  }
  {
    // The root's /Kids and /Count are objects of their own: both are rewritten.
    Edit e("indirect-kids.pdf");
    ASSERT_TRUE(e.d().DuplicatePage(1));
    const std::string a = e.appended();
    EXPECT_NE(a.find("3 0 obj\r\n[6 0 R 8 0 R]\r\nendobj"), std::string::npos) << a;
    EXPECT_NE(a.find("4 0 obj\r\n2\r\nendobj"), std::string::npos) << a;
    auto again = e.reopened();
    EXPECT_EQ(again->doc->PageCount(), 2);
    EXPECT_TRUE(again->doc->GetPage(2));
  }
  Edit out("one.pdf");
  EXPECT_FALSE(out.d().DuplicatePage(7));
  EXPECT_EQ(out.appended(), "");
}

// The stored bytes of every stream of a document, in object order.
std::vector<std::string> storedStreams(const std::string& bytes) {
  MemoryDocument doc(bytes);
  std::vector<std::string> out;
  // Entry 0 is the head of the free list and never an object.
  for (size_t n = 1; n < doc.doc->xref->entries.size(); ++n) {
    if (doc.doc->xref->entries[n].free) continue;
    // The loaded object belongs to the caller, so it is held here and released before the next one
    // is loaded.
    std::unique_ptr<Object> o(LoadObject(doc.io, *doc.doc->xref, static_cast<int>(n), nullptr));
    Stream* s = AsStream(o.get());
    // Relies on /Length being a number once the stream is loaded, also where the file stores it as
    // a reference.
    if (s) out.push_back(bytes.substr(static_cast<size_t>(s->dataOffset), static_cast<size_t>(AsNumber(s->Get("/Length"))->IntValue())));
  }
  return out;
}

TEST(Compaction, OneRevisionRenumbered) {
  Edit e("three-revisions.pdf");
  ASSERT_TRUE(e.d().CompactRewrite()) << e.d().FailureMessage();
  const std::string out = e.doc.bytes();
  // The second line has four bytes above 127, the usual sign to other programs that the file is
  // binary.
  EXPECT_EQ(out.substr(0, 16), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\r\n");
  EXPECT_EQ(out.substr(out.size() - 7), "\r\n%%EOF");
  EXPECT_EQ(out.find("/Prev"), std::string::npos);
  // Twelve objects in use (the freed one is gone), numbered 1 to 12.
  Document& d = e.d();
  // Twelve objects and the head entry.
  EXPECT_EQ(d.xref->entries.size(), 13u);
  EXPECT_EQ(d.xref->sectionOffsets.size(), 1u);
  EXPECT_NE(out.find("xref\r\n0 13\r\n0000000000 65535 f\r\n"), std::string::npos);
  EXPECT_NE(out.find("trailer\r\n<<\r\n/Info 10 0 R\r\n/Root 1 0 R\r\n/Size 13\r\n>>"), std::string::npos);
  // The values of the newest revision win; the older ones are not carried over.
  EXPECT_EQ(AsString(info(d)->Get("/Title"))->bytes, "Third revision");
  EXPECT_EQ(d.PageCount(), 3);
  EXPECT_NE(out.find("12 0 obj\r\n(a new object)"), std::string::npos);  // 13 moved down to 12
}

TEST(Compaction, StreamsKeepTheirStoredBytes) {
  const std::string bytes = text("streams.pdf");
  MemoryDocument doc(bytes);
  ASSERT_TRUE(doc.doc->CompactRewrite()) << doc.doc->FailureMessage();
  // Comparing stored bytes shows that streams are copied as they are, not decoded and compressed
  // again.
  EXPECT_EQ(storedStreams(doc.bytes()), storedStreams(bytes));
  // The data that begins with a line feed keeps it.
  EXPECT_NE(doc.bytes().find("stream\r\n\nstarts with a line feed\n\r\nendstream"), std::string::npos);
  // A stream's indirect /Length follows the renumbering.
  EXPECT_NE(doc.bytes().find("indirect length data\r\nendstream"), std::string::npos);
}

TEST(Compaction, RefusalsLeaveTheBytes) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"annots-free.pdf", "refers to an object that is not in use."},
      {"deep-object.pdf", "cannot be read: Objects are nested more than 200 levels deep."},
  };
  for (const Case& c : cases) {
    Edit e(c.name);
    EXPECT_FALSE(e.d().CompactRewrite()) << c.name;
    // Only a part of the message is compared, so the test does not depend on the text before it.
    EXPECT_NE(e.d().FailureMessage().find(c.message), std::string::npos) << e.d().FailureMessage();
    // A rewrite replaces the whole file, so a refusal must leave all of it equal to the old bytes,
    // with the document still open for use.
    EXPECT_EQ(e.doc.bytes(), e.old) << c.name;
    EXPECT_TRUE(e.d().IsOpen());
  }
}

}  // namespace
