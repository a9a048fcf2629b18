// The whole-file rewriter core: layout, numbering, streams stored or re-encoded, values
// written back exactly, references to missing objects, refusals, long reference chains;
// and the files it writes, checked by qpdf, mutool and gs (tests/check_pdf.py --rewritten-from).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdfwriter/RewriteTestUtil.h"
#include "reader/DocumentCatalog.h"
#include "support/TestSupport.h"

namespace {

using rewrite_test::dumped;
using rewrite_test::fixture;
using rewrite_test::openBytes;
using rewrite_test::rewriteBytes;
using rewrite_test::rewriteFixture;
using rewrite_test::streamBytes;

bool haveCheckers() {
  return vorn_test::haveProgram("qpdf") && vorn_test::haveProgram("mutool") && vorn_test::haveProgram("gs");
}

std::string vornBinary() { return vorn_test::binaryPath("tools/vorn"); }

// Runs `vorn rewrite` and the independent checks on the result.
void rewriteAndCheck(const std::string& name, const std::vector<std::string>& checkOptions,
                     const std::vector<std::string>& rewriteOptions = {}) {
  const std::string dir = vorn_test::makeTempDir("rewrite-check");
  const std::string out = dir + "/" + name;
  std::vector<std::string> args = {"rewrite", fixture(name), out};
  args.insert(args.end(), rewriteOptions.begin(), rewriteOptions.end());
  auto r = vorn_test::runVorn(args);
  ASSERT_EQ(r.status, 0) << name << ": " << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<std::string> check = {VORN_PYTHON, vorn_test::sourcePath("tests/check_pdf.py"), out, "--rewritten-from",
                                    fixture(name), "--quiet", "--vorn", vornBinary(), "--renders"};
  check.insert(check.end(), checkOptions.begin(), checkOptions.end());
  auto c = vorn_test::runCommand(check);
  EXPECT_EQ(c.status, 0) << name << ":\n" << c.out << c.err;
  EXPECT_EQ(c.out, "") << name;
}

class EngineRewriterForms : public testing::TestWithParam<const char*> {};

TEST_P(EngineRewriterForms, BecomeOneClassicRevision) {
  if (!haveCheckers()) GTEST_SKIP() << "qpdf, mutool or gs missing";
  const std::string name = GetParam();
  // A file without cross-reference data is rebuilt by the engine's scan (and repaired by
  // qpdf and mutool their own way).
  rewriteAndCheck(name, name == "damaged.pdf" ? std::vector<std::string>{"--damaged"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EngineRewriterForms,
                         testing::Values("classic.pdf", "xref-stream.pdf", "hybrid.pdf", "linearized.pdf",
                                         "qpdf-objstm.pdf", "direct-info.pdf", "damaged.pdf"));

TEST(EngineRewriter, LayoutAndDepthFirstNumbering) {
  auto r = rewriteFixture("classic.pdf");
  ASSERT_TRUE(r.ok) << r.message;
  const std::string& out = r.bytes;
  EXPECT_EQ(out.compare(0, 25, "%PDF-1.5\n%\xE2\xE3\xCF\xD3\r\n1 0 obj\r\n"), 0);
  // Catalog, page tree, the first page and what it names in order, then the next pages.
  EXPECT_NE(out.find("1 0 obj\r\n<< /Type /Catalog /Pages 2 0 R /QVBData [18 0 R] >>\r\nendobj\r\n"), std::string::npos);
  EXPECT_NE(out.find("2 0 obj\r\n<< /Type /Pages /Kids [3 0 R 10 0 R 12 0 R 16 0 R] /Count 4"), std::string::npos);
  EXPECT_NE(out.find("4 0 obj\r\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\r\nendobj\r\n"),
            std::string::npos);
  // One table of every object, a trailer of Root, Info, ID and Size, nothing after %%EOF.
  const size_t xref = out.find("xref\r\n0 20\r\n0000000000 65535 f\r\n");
  ASSERT_NE(xref, std::string::npos);
  const std::string tail = out.substr(out.find("trailer"));
  EXPECT_EQ(tail, "trailer\r\n<<\r\n/Root 1 0 R\r\n/Info 19 0 R\r\n/ID [(0123456789abcdef) (0123456789abcdef)]\r\n"
                  "/Size 20\r\n>>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF");
  EXPECT_EQ(out.find("xref", xref + 4), out.find("startxref") + 5);
  // Every table line points at its object.
  for (int n = 1; n < 20; ++n) {
    const size_t line = xref + 32 + 20 * (n - 1);
    const long long offset = std::stoll(out.substr(line, 10));
    EXPECT_EQ(out.substr(line + 10, 10), " 00000 n\r\n");
    EXPECT_EQ(out.compare(offset, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
  }
  // What nothing refers to stays behind: the first revision's content of page one, the
  // strings no object names.
  for (const char* gone : {"revision one", "an object nothing refers to", "unreferenced in revision two", "/Prev"}) {
    EXPECT_EQ(out.find(gone), std::string::npos) << gone;
  }
  EXPECT_EQ(r.stats.objectsWritten, 19);
}

TEST(EngineRewriter, ImagesAndFlateKeepTheirBytesOtherStreamsBecomeFlate) {
  const std::string input = vorn_test::readFile(fixture("classic.pdf"));
  auto r = rewriteFixture("classic.pdf");
  ASSERT_TRUE(r.ok) << r.message;
  auto before = openBytes(input);
  auto after = openBytes(r.bytes);
  ASSERT_TRUE(before->ok && after->ok);
  // (old number, new number): the three images and page one's Flate content.
  for (auto [from, to] : std::vector<std::pair<int, int>>{{4, 5}, {5, 6}, {6, 7}, {21, 9}}) {
    ScopedValue a, b;
    before->xref->fetchObject(from, 0, a.ptr());
    after->xref->fetchObject(to, 0, b.ptr());
    EXPECT_EQ(streamBytes(a.get(), true), streamBytes(b.get(), true)) << from;
    ScopedValue fa, fb;
    a->streamDict()->lookupValue("Filter", fa.ptr());
    b->streamDict()->lookupValue("Filter", fb.ptr());
    EXPECT_EQ(dumped(fa.get()), dumped(fb.get())) << from;
  }
  // LZW (with a predictor), ASCIIHex, RunLength, ASCII85, unfiltered and empty streams
  // are decoded and written with Flate alone.
  for (auto [from, to] : std::vector<std::pair<int, int>>{{7, 8}, {9, 11}, {10, 13}, {11, 14}, {12, 15}, {13, 17},
                                                          {14, 18}}) {
    ScopedValue a, b;
    before->xref->fetchObject(from, 0, a.ptr());
    after->xref->fetchObject(to, 0, b.ptr());
    ASSERT_TRUE(b->isStream()) << to;
    EXPECT_EQ(streamBytes(a.get(), false), streamBytes(b.get(), false)) << from;
    PdfDict* d = b->streamDict();
    EXPECT_TRUE(d->lookupIsName("Filter", "FlateDecode")) << to;
    EXPECT_FALSE(d->hasKey("DecodeParms") || d->hasKey("DP")) << to;
  }
  EXPECT_EQ(r.stats.streamsStored, 4);
  EXPECT_EQ(r.stats.streamsReencoded, 7);
  EXPECT_EQ(r.stats.streamsUndecodable, 0);
  // Even an empty stream is a whole zlib stream, not zero bytes under FlateDecode.
  EXPECT_NE(r.bytes.find("18 0 obj\r\n<< /Length 8 /Filter /FlateDecode >>\r\nstream\r\n"), std::string::npos);
}

TEST(EngineRewriter, ValuesReadBackExactly) {
  auto r = rewriteFixture("classic.pdf");
  ASSERT_TRUE(r.ok) << r.message;
  auto after = openBytes(r.bytes);
  ASSERT_TRUE(after->ok);
  ScopedValue page1, page2, info, v;
  after->xref->fetchObject(3, 0, page1.ptr());
  after->xref->fetchObject(10, 0, page2.ptr());
  after->xref->fetchObject(19, 0, info.ptr());
  // A key with a blank, a string holding CR, reals of many digits.
  EXPECT_TRUE(page1->dictValue()->lookupValue("A B", v.ptr())->isString());
  EXPECT_NE(r.bytes.find("/A#20B (key with a blank)"), std::string::npos);
  info->dictValue()->lookupValue("Subject", v.reset());
  ASSERT_TRUE(v->isString());
  EXPECT_EQ(std::string(v->stringValue()->text(), v->stringValue()->length()), "line one\rline two");
  page2->dictValue()->lookupValue("MediaBox", v.reset());
  double w = 0, h = 0;
  ASSERT_TRUE(v->arrayValue()->numberAt(2, &w) && v->arrayValue()->numberAt(3, &h));
  EXPECT_EQ(w, 595.2755905511812);
  EXPECT_EQ(h, 841.8897637795276);
}

TEST(EngineRewriter, ReferencesToMissingObjectsBecomeNull) {
  auto r = rewriteFixture("oddities.pdf");
  ASSERT_TRUE(r.ok) << r.message;
  auto after = openBytes(r.bytes);
  ASSERT_TRUE(after->ok);
  // An undefined object (999), one past the table (4000) and a generation that is not the
  // object's: null, and no number spent on them.
  EXPECT_NE(r.bytes.find("/Annots [null]"), std::string::npos);
  EXPECT_NE(r.bytes.find("/QVBFree null"), std::string::npos);
  ScopedValue catalog, data;
  after->xref->fetchObject(1, 0, catalog.ptr());
  catalog->dictValue()->lookupRaw("QVBData", data.ptr());
  ASSERT_TRUE(data->isArray());
  ASSERT_EQ(data->arrayValue()->length(), 6);
  EXPECT_TRUE(data->arrayValue()->rawRef(5).isNull());
  // A genuine null object is an object all the same.
  const PdfValue& nullRef = data->arrayValue()->rawRef(1);
  ASSERT_TRUE(nullRef.isRef());
  EXPECT_NE(r.bytes.find(std::to_string(nullRef.refNum()) + " 0 obj\r\nnull\r\nendobj"), std::string::npos);
  EXPECT_EQ(r.stats.nullReferences, 3);
  // The key holding "#" comes back as it was.
  EXPECT_TRUE(catalog->dictValue()->hasKey("Q#V"));
  // Packed in an object stream (read with the stream's other objects), the null object is
  // an object all the same.
  auto packed = rewriteFixture("oddities-objstm.pdf");
  ASSERT_TRUE(packed.ok) << packed.message;
  EXPECT_NE(packed.bytes.find(" 0 obj\r\nnull\r\nendobj"), std::string::npos);
  EXPECT_EQ(packed.stats.nullReferences, 3);
  // The table has exactly as many lines as objects written.
  EXPECT_NE(r.bytes.find("xref\r\n0 " + std::to_string(r.stats.objectsWritten + 1) + "\r\n"), std::string::npos);
}

TEST(EngineRewriter, StreamsThatDoNotDecodeKeepTheirStoredBytes) {
  const std::string input = vorn_test::readFile(fixture("oddities.pdf"));
  vorn_test::ErrorCapture errors;
  auto r = rewriteFixture("oddities.pdf");
  ASSERT_TRUE(r.ok) << r.message;
  auto before = openBytes(input);
  auto after = openBytes(r.bytes);
  ScopedValue catalog, data;
  after->xref->fetchObject(1, 0, catalog.ptr());
  catalog->dictValue()->lookupRaw("QVBData", data.ptr());
  // An unknown filter, ASCIIHex with a stray character, LZW with a code past its table:
  // the stored bytes with their Filter and DecodeParms.
  const int oldNumbers[] = {16, 17, 18};
  const char* filters[] = {"/QVBUnknownDecode", "/ASCIIHexDecode", "/LZWDecode"};
  for (int i = 0; i < 3; ++i) {
    ScopedValue a, b, filter;
    before->xref->fetchObject(oldNumbers[i], 0, a.ptr());
    data->arrayValue()->itemAt(2 + i, b.ptr());
    ASSERT_TRUE(b->isStream()) << i;
    EXPECT_EQ(streamBytes(a.get(), true), streamBytes(b.get(), true)) << i;
    b->streamDict()->lookupValue("Filter", filter.ptr());
    EXPECT_EQ(dumped(filter.get()), filters[i]);
  }
  ScopedValue lzw, parms;
  data->arrayValue()->itemAt(4, lzw.ptr());
  lzw->streamDict()->lookupValue("DecodeParms", parms.ptr());
  EXPECT_EQ(dumped(parms.get()), "<< /Predictor 12 /Columns 4 >>");
  EXPECT_EQ(r.stats.streamsUndecodable, 2);
  EXPECT_TRUE(errors.contains("Bad LZW stream")) << errors.joined();
}

TEST(EngineRewriter, DirectInformationBecomesAnObjectAndIdStays) {
  auto r = rewriteFixture("direct-info.pdf");
  ASSERT_TRUE(r.ok) << r.message;
  auto after = openBytes(r.bytes);
  ASSERT_TRUE(after->ok);
  ScopedValue infoRef, info, title, id;
  after->xref->lookupInfoRaw(infoRef.ptr());
  ASSERT_TRUE(infoRef->isRef());
  after->xref->lookupInfo(info.ptr());
  ASSERT_TRUE(info->isDict());
  info->dictValue()->lookupValue("Title", title.ptr());
  EXPECT_EQ(std::string(title->stringValue()->text()), "Direct information");
  after->xref->trailer.dictValue()->lookupValue("ID", id.ptr());
  EXPECT_EQ(dumped(id.get()), "[(0123456789abcdef) (0123456789abcdef)]");
  // The information dictionary comes after the catalog's objects, as the trailer names it.
  EXPECT_EQ(infoRef->refNum(), r.stats.objectsWritten);
}

TEST(EngineRewriter, StoredLengthIsTheBytesCopied) {
  vorn_test::ErrorCapture errors;
  auto r = rewriteFixture("damaged.pdf");
  ASSERT_TRUE(r.ok) << r.message;
  // Every stream's Length is direct and counts the bytes between its keywords, also where
  // the engine took the data's end from the endstream line it found or read on past a
  // missing one.
  const std::string& out = r.bytes;
  int streams = 0;
  for (size_t at = out.find("\r\nstream\r\n"); at != std::string::npos; at = out.find("\r\nstream\r\n", at + 1)) {
    const size_t dictStart = out.rfind("<<", at);
    const std::string dict = out.substr(dictStart, at - dictStart);
    const size_t len = dict.find("/Length ");
    ASSERT_NE(len, std::string::npos) << dict;
    const long long length = std::stoll(dict.substr(len + 8));
    const size_t data = at + 10;
    EXPECT_EQ(out.compare(data + length, 11, "\r\nendstream"), 0) << dict;
    ++streams;
  }
  EXPECT_EQ(streams, 2);
  auto after = openBytes(out);
  EXPECT_TRUE(after->ok);
  EXPECT_EQ(after->pageCount(), 1);
}

TEST(EngineRewriter, LongReferenceChainsNeedNoDeepStack) {
  auto r = rewriteFixture("chain.pdf");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.stats.objectsWritten, 100005);
  auto after = openBytes(r.bytes);
  ASSERT_TRUE(after->ok);
  // The chain is numbered in its own order, right after the catalog's other entries.
  ScopedValue last;
  after->xref->fetchObject(100005, 0, last.ptr());
  EXPECT_EQ(dumped(last.get()), "<< /I 99999 >>");
}

TEST(EngineRewriter, Refusals) {
  struct Case {
    const char* name;
    RewriteRefusal refusal;
    const char* message;
  } const cases[] = {
      {"encrypted.pdf", RewriteRefusal::encrypted, "the document is encrypted"},
      {"unreadable.pdf", RewriteRefusal::unreadableObject, "object 3 0 cannot be read"},
  };
  for (const Case& c : cases) {
    auto r = rewriteFixture(c.name);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.refusal, c.refusal) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
  // A document that did not open is refused before anything is written.
  auto bad = rewriteBytes("not a PDF file");
  EXPECT_EQ(bad.refusal, RewriteRefusal::notOpen);
  EXPECT_EQ(bad.bytes, "");
}

TEST(EngineRewriter, AFailingSinkFailsTheRewrite) {
  FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full";
  const std::string input = vorn_test::readFile(fixture("classic.pdf"));
  auto doc = openBytes(input);
  EngineRewriter rewriter(doc.get());
  EXPECT_FALSE(rewriter.write(full));
  EXPECT_EQ(rewriter.refusal(), RewriteRefusal::writeFailed);
  std::fclose(full);
}

}  // namespace
