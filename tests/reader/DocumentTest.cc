// Opening documents: the cross-reference forms, repair, hostile structures, the header, the
// catalog and its failure paths.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Limits.h"
#include "reader/DocumentCatalog.h"
#include "reader/ObjectCache.h"
#include "reader/PageNode.h"
#include "reader/ReaderTestUtil.h"
#include "reader/XrefResolver.h"

using reader_test::DocPtr;
using reader_test::dumpValue;
using reader_test::fixtureBytes;
using reader_test::openBytes;
using reader_test::openFixture;

namespace {

const char kRepair[] = "PDF file is damaged - attempting to reconstruct xref table...";

std::string fetchDump(EngineDocument* doc, int num, int gen = 0) {
  ScopedValue v;
  doc->xref->fetchObject(num, gen, v.ptr());
  return dumpValue(v.get());
}

bool contains(const std::vector<std::string>& messages, const std::string& m) {
  for (const auto& x : messages)
    if (x == m) return true;
  return false;
}

struct OpenCase {
  const char* file;
  bool repaired;       // the repair scan ran
  int pages;           // pages found
  double firstWidth;   // page 1 media box width
  const char* message; // a message that must be among those reported, or null
};

// Every form opens; the damaged ones through the repair scan, the hostile ones with the
// limit that stopped them.
TEST(Document, OpensEveryCrossReferenceForm) {
  const OpenCase cases[] = {
      {"classic.pdf", false, 2, 612, nullptr},
      {"xrefstream-plain.pdf", false, 2, 612, nullptr},
      {"hybrid-plain.pdf", false, 2, 612, nullptr},
      {"incremental.pdf", false, 2, 300, nullptr},
      {"incremental-stream-plain.pdf", false, 2, 300, nullptr},
      {"junk-header.pdf", false, 2, 612, nullptr},
      {"no-xref.pdf", true, 2, 612, nullptr},
      {"xrefstream-repair.pdf", true, 2, 612, nullptr},
      {"incremental-stream-repair.pdf", true, 2, 300, nullptr},
      {"startxref-zero.pdf", true, 2, 612, nullptr},
      {"startxref-wrong.pdf", true, 2, 612, nullptr},
      {"prev-self-loop.pdf", true, 2, 612, nullptr},
      {"prev-cycle.pdf", true, 2, 612, nullptr},
      {"xrefstm-loop.pdf", true, 2, 612, nullptr},
      {"huge-subsection.pdf", true, 1, 612, nullptr},
      {"repair-huge-numbers.pdf", true, 1, 612, "Bad object number"},
      {"pages-loop.pdf", false, 1, 612, "Loop in Pages tree"},
      {"pages-deep.pdf", false, 1, 100, "Pages tree too deep (limit 64)"},
      {"deep-nesting.pdf", false, 1, 612, nullptr},
  };
  for (const OpenCase& c : cases) {
    vorn_test::ErrorCapture errors;
    DocPtr doc = openFixture(c.file);
    ASSERT_TRUE(doc->ok) << c.file << "\n" << errors.joined();
    EXPECT_EQ(contains(errors.messages(), kRepair), c.repaired) << c.file << "\n" << errors.joined();
    EXPECT_EQ(doc->pageCount(), c.pages) << c.file;
    if (doc->pageCount() > 0) {
      const PdfRect& m = doc->catalog->page(1)->attributes->mediaBox;
      EXPECT_EQ(m.x2 - m.x1, c.firstWidth) << c.file;
    }
    if (c.message) {
      EXPECT_TRUE(contains(errors.messages(), c.message)) << c.file << "\n" << errors.joined();
    }
  }
}

struct FailCase {
  const char* file;
  int errorCode;
  std::vector<std::string> messages;
};

TEST(Document, FailuresHaveTheirCodeAndMessages) {
  const FailCase cases[] = {
      // The catalog is found, but its page tree lies in the part cut off.
      {"truncated.pdf", docErrorDamaged,
       {kRepair, "End of file inside dictionary", "Couldn't find trailer dictionary", "Couldn't read xref table"}},
      {"objstm-bad-offsets.pdf", docErrorBadCatalog, {"Catalog object is wrong type (null)", "Couldn't read page catalog"}},
      {"objstm-huge-n.pdf", docErrorBadCatalog,
       {"Object stream holds too many objects (limit 1000000)", "Catalog object is wrong type (null)",
        "Couldn't read page catalog"}},
  };
  for (const FailCase& c : cases) {
    vorn_test::ErrorCapture errors;
    DocPtr doc = openFixture(c.file);
    EXPECT_FALSE(doc->ok) << c.file;
    EXPECT_EQ(doc->errorCode, c.errorCode) << c.file;
    EXPECT_EQ(errors.messages(), c.messages) << c.file;
  }
}

TEST(Document, FileNotOpened) {
  vorn_test::ErrorCapture errors;
  std::string path = vorn_test::fixturePath("reader/no-such-file.pdf");
  DocPtr doc = reader_test::openFile(path);
  EXPECT_FALSE(doc->ok);
  EXPECT_EQ(doc->errorCode, docErrorOpenFile);
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Couldn't open file '" + path + "'"});
  // Only the exact name is opened: another spelling of an existing file is not tried.
  errors.clear();
  DocPtr upper = reader_test::openFile(vorn_test::fixturePath("reader/CLASSIC.PDF"));
  EXPECT_EQ(upper->errorCode, docErrorOpenFile);
}

// The share flag goes to the shared open: a document that denies reading and writing keeps
// a second one from opening the file until it is closed.
TEST(Document, ShareFlag) {
  std::string path = vorn_test::makeTempDir("share") + "/classic.pdf";
  vorn_test::writeFile(path, fixtureBytes("classic.pdf"));
  ByteString* name = new ByteString(path.c_str());
  DocPtr first(new EngineDocument(name, nullptr, nullptr, nullptr, plat::_SH_DENYRW));
  ASSERT_TRUE(first->ok);
  vorn_test::ErrorCapture errors;
  DocPtr second(new EngineDocument(new ByteString(path.c_str()), nullptr, nullptr, nullptr, plat::_SH_DENYRW));
  EXPECT_EQ(second->errorCode, docErrorOpenFile);
  first.reset();
  DocPtr third(new EngineDocument(new ByteString(path.c_str()), nullptr, nullptr, nullptr, plat::_SH_DENYRW));
  EXPECT_TRUE(third->ok);
}

TEST(Document, RootThatIsNoDictionary) {
  std::string bytes = fixtureBytes("classic.pdf");
  size_t at = bytes.rfind("/Root 1 0 R");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 11, "/Root 0 0 R");
  vorn_test::ErrorCapture errors;
  DocPtr doc = openBytes(bytes);
  EXPECT_FALSE(doc->ok);
  EXPECT_EQ(doc->errorCode, docErrorBadCatalog);
  EXPECT_EQ(errors.messages(),
            (std::vector<std::string>{"Catalog object is wrong type (null)", "Couldn't read page catalog"}));
}

struct HeaderCase {
  std::string header;  // replaces "%PDF-1.4" (same length)
  double version;
  std::vector<std::string> messages;
};

TEST(Document, HeaderAndVersion) {
  const HeaderCase cases[] = {
      {"%PDF-1.7", 1.7, {}},
      {"%PDF-1.8", 1.8, {"PDF version 1.8 -- vorn supports version 1.7 (continuing anyway)"}},
      {"%PDF-2.0", 2.0, {"PDF version 2.0 -- vorn supports version 1.7 (continuing anyway)"}},
      {"%PDF-A.4", 0, {"PDF version A.4 -- vorn supports version 1.7 (continuing anyway)"}},
      {"%XYZ-1.4", 0, {"May not be a PDF file (continuing anyway)"}},
  };
  const std::string original = fixtureBytes("classic.pdf");
  for (const HeaderCase& c : cases) {
    std::string bytes = original;
    bytes.replace(0, 8, c.header);
    vorn_test::ErrorCapture errors;
    DocPtr doc = openBytes(bytes);
    EXPECT_TRUE(doc->ok) << c.header;
    EXPECT_EQ(doc->version, c.version) << c.header;
    EXPECT_EQ(errors.messages(), c.messages) << c.header;
  }
}

// Offsets count from "%PDF-" wherever it stands in the first 1024 bytes, for files and
// memory alike.
TEST(Document, JunkBeforeTheHeader) {
  std::string bytes = fixtureBytes("junk-header.pdf");
  ASSERT_EQ(bytes.find("%PDF-"), 500u);
  vorn_test::ErrorCapture errors;
  DocPtr doc = openBytes(bytes);
  ASSERT_TRUE(doc->ok);
  EXPECT_EQ(doc->xref->start, 500u);
  EXPECT_TRUE(errors.messages().empty()) << errors.joined();
  EXPECT_EQ(fetchDump(doc.get(), 3), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
}

TEST(Document, FetchObjectRules) {
  DocPtr doc = openFixture("incremental.pdf");
  ASSERT_TRUE(doc->ok);
  // Wrong generation, beyond the table, a free slot.
  EXPECT_EQ(fetchDump(doc.get(), 3, 1), "null");
  EXPECT_EQ(fetchDump(doc.get(), doc->xref->size + 5), "null");
  EXPECT_EQ(fetchDump(doc.get(), -1), "null");
  EXPECT_EQ(fetchDump(doc.get(), 0, 65535), "null");
  // The newer section's definitions win over the older ones.
  EXPECT_EQ(fetchDump(doc.get(), 13), "(added in the update)");
  EXPECT_EQ(doc->catalog->page(1)->attributes->mediaBox.x2, 300);

  DocPtr stale = openFixture("stale-offsets.pdf");
  ASSERT_TRUE(stale->ok);
  EXPECT_EQ(fetchDump(stale.get(), 3), "null");
}

// A parsed object is kept and shared by later fetches of its number and generation; a stream
// is read afresh at each fetch (two holders keep their own positions), and an object whose
// reading reported a problem is read, and reported, again.
TEST(Document, KeptObjects) {
  vorn_test::ErrorCapture errors;
  DocPtr doc = openFixture("kept-objects.pdf");
  ASSERT_TRUE(doc->ok);
  XrefResolver* xref = doc->xref;
  ScopedValue first, second;
  xref->fetchObject(6, 0, first.ptr());
  xref->fetchObject(6, 0, second.ptr());
  ASSERT_TRUE(first->isDict());
  EXPECT_EQ(first->dictValue(), second->dictValue());
  EXPECT_EQ(dumpValue(second.get()), "<< /A 1 /B [1 2 (x)] >>");
  EXPECT_EQ(fetchDump(doc.get(), 6, 1), "null");

  ScopedValue s1, s2;
  xref->fetchObject(8, 0, s1.ptr());
  ASSERT_TRUE(s1->isStream());
  s1->streamValue()->rewind();
  EXPECT_EQ(s1->streamValue()->readByte(), '0');
  xref->fetchObject(8, 0, s2.ptr());
  ASSERT_TRUE(s2->isStream());
  EXPECT_NE(s1->streamValue(), s2->streamValue());
  EXPECT_EQ(reader_test::readStream(s2->streamValue()), "0123456789");
  EXPECT_EQ(s1->streamValue()->readByte(), '1');

  errors.clear();
  EXPECT_EQ(fetchDump(doc.get(), 7), fetchDump(doc.get(), 7));
  EXPECT_EQ(errors.messages(), std::vector<std::string>(2, "Dictionary key must be a name object"));
}

// The kept objects' memory stays within its budget, and a value too large to keep is read
// again at every fetch.
TEST(Document, KeptObjectsStayWithinTheirBudget) {
  auto arrayOf = [](int n, PdfValue* out) {
    out->makeArray(nullptr);
    PdfValue v;
    for (int i = 0; i < n; ++i) out->arrayValue()->append(*v.makeInt(i));
  };
  ObjectCache cache;
  const int perObject = static_cast<int>(limits::kMaxCachedObjectBytes / 2 / sizeof(PdfValue));
  for (int num = 0; num < 200; ++num) {
    ScopedValue a;
    arrayOf(perObject, a.ptr());
    cache.store(num, 0, a.get());
    ASSERT_LE(cache.bytes(), limits::kMaxObjectCacheBytes);
  }
  EXPECT_GT(cache.count(), 0);
  EXPECT_LT(cache.count(), 200);
  ScopedValue kept;
  EXPECT_TRUE(cache.lookup(199, 0, kept.ptr()));
  EXPECT_EQ(kept->arrayValue()->length(), perObject);
  EXPECT_FALSE(cache.lookup(199, 1, kept.reset()));

  ScopedValue large;
  arrayOf(perObject * 3, large.ptr());
  cache.store(300, 0, large.get());
  EXPECT_FALSE(cache.lookup(300, 0, kept.reset()));
  cache.clear();
  EXPECT_EQ(cache.bytes(), 0);
  EXPECT_FALSE(cache.lookup(199, 0, kept.reset()));
}

TEST(Document, ObjectStreams) {
  DocPtr doc = openFixture("incremental-stream-plain.pdf");
  ASSERT_TRUE(doc->ok);
  XrefResolver* xref = doc->xref;
  EXPECT_TRUE(xref->xrefStream);
  // Objects in object streams: generation 0 only.
  int packed = -1, other = -1;
  for (int i = 0; i < xref->size; ++i) {
    if (xref->slots[i].kind != xrefInObjectStream) continue;
    if (packed < 0) {
      packed = i;
    } else if (xref->slots[i].offset != xref->slots[packed].offset) {
      other = i;
      break;
    }
  }
  ASSERT_GE(packed, 0);
  ASSERT_GE(other, 0) << "the fixture has two object streams";
  EXPECT_EQ(fetchDump(doc.get(), packed, 1), "null");
  // Fetching alternately from the two streams rebuilds the cached one each time (on a
  // resolver that keeps no parsed objects, as the document's own serves repeats from those).
  XrefResolver raw(doc->stream);
  ASSERT_TRUE(raw.ok);
  auto rawDump = [&raw](int num) {
    ScopedValue v;
    raw.fetchObject(num, 0, v.ptr());
    return dumpValue(v.get());
  };
  std::string a = rawDump(packed), b = rawDump(other);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(rawDump(packed), a);
    EXPECT_EQ(raw.cachedObjectStream->number(), xref->slots[packed].offset);
    EXPECT_EQ(rawDump(other), b);
    EXPECT_EQ(raw.cachedObjectStream->number(), xref->slots[other].offset);
  }
  EXPECT_EQ(fetchDump(doc.get(), packed), a);
  EXPECT_EQ(fetchDump(doc.get(), other), b);
  EXPECT_NE(a, "null");
  EXPECT_NE(b, "null");
}

// Hybrid files: objects only the XRefStm stream defines are found, the table keeps its own.
TEST(Document, HybridFile) {
  DocPtr doc = openFixture("hybrid-plain.pdf");
  ASSERT_TRUE(doc->ok);
  bool sawPacked = false;
  for (int i = 0; i < doc->xref->size; ++i) sawPacked |= doc->xref->slots[i].kind == xrefInObjectStream;
  EXPECT_TRUE(sawPacked);
  EXPECT_EQ(doc->pageCount(), 2);
}

// Lengths that resolve through themselves, negative Lengths, and object streams that need
// themselves end in null values, never in a loop.
TEST(Document, ReentrantFetches) {
  {
    vorn_test::ErrorCapture errors;
    DocPtr doc = openFixture("length-loops.pdf");
    ASSERT_TRUE(doc->ok);
    // Objects 6 (Length is itself), 7 (Length -5), 9 (Length 8 0 R, which is 10).
    errors.clear();
    EXPECT_EQ(fetchDump(doc.get(), 6), "null");
    EXPECT_TRUE(errors.contains("Indirect objects nested too deeply (limit 16)")) << errors.joined();
    errors.clear();
    EXPECT_EQ(fetchDump(doc.get(), 7), "null");
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Bad 'Length' attribute in stream"});
    ScopedValue good;
    doc->xref->fetchObject(9, 0, good.ptr());
    ASSERT_TRUE(good->isStream());
    EXPECT_EQ(reader_test::readStream(good->streamValue()), "0123456789");
  }
  {
    // Every stream's entries refer to the next stream: the work per fetch stays bounded.
    vorn_test::ErrorCapture errors;
    DocPtr doc = openFixture("fetch-fanout.pdf");
    ASSERT_TRUE(doc->ok);
    EXPECT_EQ(fetchDump(doc.get(), 6), "null");
  }
  {
    vorn_test::ErrorCapture errors;
    DocPtr doc = openFixture("objstm-selfref.pdf");
    EXPECT_FALSE(doc->ok);
    EXPECT_EQ(doc->errorCode, docErrorBadCatalog);
  }
}

TEST(Document, SizesNearTheLimitFailTheirSection) {
  for (const char* file : {"huge-xref-size.pdf", "huge-xref-index.pdf"}) {
    vorn_test::ErrorCapture errors;
    DocPtr doc = openFixture(file);
    // The cross-reference stream fails its section; the repair scan then takes the same
    // stream's dictionary as the trailer.
    EXPECT_TRUE(doc->ok) << file << "\n" << errors.joined();
    EXPECT_TRUE(errors.contains(kRepair)) << file;
    EXPECT_EQ(doc->pageCount(), 1) << file;
    EXPECT_LT(doc->xref->size, 1 << 20) << file;
  }
}

// A repaired file: the last header line of an object wins unless it has a lower generation.
TEST(Document, RepairScanGenerations) {
  std::string base = fixtureBytes("no-xref.pdf");
  struct Case {
    std::string appended;
    std::string expected;
  } cases[] = {
      {"5 0 obj\n(later)\nendobj\n", "(later)"},
      {"5 1 obj\n(generation one)\nendobj\n", "(generation one)"},
      {"5 1 obj\n(generation one)\nendobj\n5 0 obj\n(lower)\nendobj\n", "(generation one)"},
  };
  for (const Case& c : cases) {
    std::string bytes = base + c.appended;
    vorn_test::ErrorCapture errors;
    DocPtr doc = openBytes(bytes);
    ASSERT_TRUE(doc->ok);
    int gen = doc->xref->slots[5].generation;
    EXPECT_EQ(fetchDump(doc.get(), 5, gen), c.expected) << c.appended;
  }
}

// A repaired file whose trailer cannot give the Root: one before the header the scan found,
// one too damaged to read, none at all. The scan covers the whole file, and the last object
// that reads as a catalog with a page tree serves when no trailer names one.
TEST(Document, RepairFindsTheRootWithoutAReadableTrailer) {
  const std::string base = fixtureBytes("no-xref.pdf");
  const size_t trailerAt = base.find("trailer\n");
  const size_t headerEnd = base.find("3 0 obj");
  ASSERT_NE(trailerAt, std::string::npos);
  ASSERT_NE(headerEnd, std::string::npos);
  const std::string header = base.substr(0, headerEnd), body = base.substr(headerEnd, trailerAt - headerEnd);
  const std::string catalog = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"the trailer before the header", catalog + "trailer\n<< /Root 1 0 R >>\n" + header + body},
      {"a trailer that is not a dictionary", header + body + "trailer 3 << /Size 13 /Root 1 0 R >>\n%%EOF\n"},
      {"no trailer", header + body + "%%EOF\n"},
      {"junk before the header", std::string(499, 'J') + "\n" + base},
  };
  for (const auto& c : cases) {
    vorn_test::ErrorCapture errors;
    DocPtr doc = openBytes(c.bytes);
    ASSERT_TRUE(doc->ok) << c.what << "\n" << errors.joined();
    EXPECT_TRUE(errors.contains(kRepair)) << c.what;
    EXPECT_EQ(doc->pageCount(), 2) << c.what;
    EXPECT_EQ(fetchDump(doc.get(), 3), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") << c.what;
  }
}

TEST(Document, Linearization) {
  DocPtr lin = openFixture("linearized.pdf");
  if (!lin->ok) GTEST_SKIP() << "qpdf made no linearized fixture";
  EXPECT_TRUE(lin->checkLinearized());
  DocPtr classic = openFixture("classic.pdf");
  EXPECT_FALSE(classic->checkLinearized());
  std::string bytes = fixtureBytes("linearized.pdf");
  size_t at = bytes.find("/Linearized 1");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 13, "/Linearized 0");
  DocPtr zero = openBytes(bytes);
  EXPECT_FALSE(zero->checkLinearized());
}

TEST(Document, RenderPageChecksThePageNumber) {
  DocPtr doc = openFixture("classic.pdf");
  for (int page : {0, -1, 3, 1 << 30}) {
    vorn_test::ErrorCapture errors;
    doc->renderPage(nullptr, page, 72, 72, 0, false, true, true, nullptr, nullptr);
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Invalid page number " + std::to_string(page)});
  }
}

}  // namespace
