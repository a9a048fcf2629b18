#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JBIG2TestSupport.h"
#include "codecs/JBIG2Stream.h"
#include "reader/MemStream.h"
#include "support/TestSupport.h"

using namespace jbig2_test;

namespace {

struct FixtureCase {
  std::string name, check, what;
};

std::vector<FixtureCase> fixtureCases() {
  std::vector<FixtureCase> out;
  std::istringstream in(vorn_test::readFile(vorn_test::fixturePath("jbig2/cases.tsv")));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    FixtureCase c;
    std::getline(f, c.name, '\t');
    std::getline(f, c.check, '\t');
    std::getline(f, c.what, '\t');
    if (!c.name.empty()) out.push_back(c);
  }
  return out;
}

std::string fixture(const std::string& file) { return vorn_test::fixturePath("jbig2/" + file); }

std::string readIfPresent(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The messages a stream reports, in order.
std::vector<std::string> messagesOf(const std::string& data, Decoded* out = nullptr) {
  vorn_test::ErrorCapture errors;
  Decoded d = decode(data);
  if (out) *out = d;
  return errors.messages();
}

const std::string kEOF = "Unexpected EOF in JBIG2 stream";

// An immediate generic region, template 0 with nominal adaptive pixels, over arbitrary
// arithmetic data.
std::string genericRegion(uint32_t w, uint32_t h, uint32_t x, uint32_t y, const std::string& coded, int op = 0) {
  return regionInfo(w, h, x, y, op) + std::string("\x00\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 9) + coded;
}

}  // namespace

// Every stream of the test encoder decodes to its page; the streams cover each segment type
// and coding mode (see tests/fixtures/gen_jbig2.py).
TEST(JBIG2Stream, FixtureStreamsDecodeToTheirPages) {
  std::vector<FixtureCase> cases = fixtureCases();
  ASSERT_GT(cases.size(), 40u);
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.what);
    vorn_test::ErrorCapture errors;
    Decoded d = decode(vorn_test::readFile(fixture(c.name + ".jb2")), readIfPresent(fixture(c.name + ".glob")));
    Page want = readPbm(fixture(c.name + ".pbm"));
    ASSERT_GT(want.w, 0);
    EXPECT_TRUE(d.page == want) << diffPages(d.page, want);
    EXPECT_TRUE(errors.messages().empty()) << errors.joined();
  }
}

// The same streams, read by jbig2dec: it must agree with the encoder, so that the decoder is
// not checked against this project's reading of T.88 alone. The few cases where jbig2dec is
// known to differ say why in the case list.
TEST(JBIG2Stream, FixtureStreamsAgreeWithJbig2dec) {
  if (!vorn_test::haveProgram("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
  std::string dir = vorn_test::makeTempDir("jbig2dec_fixtures");
  int checked = 0;
  for (const FixtureCase& c : fixtureCases()) {
    if (c.check != "check") continue;
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"jbig2dec", "-q", "-e", "-t", "pbm", "-o", dir + "/" + c.name + ".pbm"};
    std::string glob = fixture(c.name + ".glob");
    if (!readIfPresent(glob).empty()) argv.push_back(glob);
    argv.push_back(fixture(c.name + ".jb2"));
    vorn_test::runCommand(argv);
    Page got = readPbm(dir + "/" + c.name + ".pbm"), want = readPbm(fixture(c.name + ".pbm"));
    EXPECT_TRUE(got == want) << diffPages(got, want);
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

// The JBIG2 images of the corpus: each decodes as jbig2dec decodes it, except where jbig2dec
// cannot (segments it does not support) or is wrong; those files encode the same picture as
// other files of the set and must give it.
TEST(JBIG2Corpus, ImagesDecodeLikeJbig2dec) {
  VORN_REQUIRE_CORPUS();
  if (!vorn_test::haveProgram("jbig2dec") || !vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "needs qpdf and jbig2dec";
  std::vector<vorn_test::CorpusFile> files = vorn_test::corpusFiles("img:JBIG2");
  ASSERT_FALSE(files.empty());
  std::string dir = vorn_test::makeTempDir("jbig2_corpus");
  std::vector<std::string> argv = {VORN_PYTHON, vorn_test::sourcePath("tests/codecs/jbig2_corpus.py"), dir};
  for (const auto& f : files) argv.push_back(f.path);
  vorn_test::CommandResult r = vorn_test::runCommand(argv);
  ASSERT_EQ(r.status, 0) << r.err;

  // File name part -> the file whose jbig2dec page is the intended picture.
  const std::map<std::string, std::string> sameAs = {
      {"bitmap-halftone-composite", "bitmap-tpgdon"},          // jbig2dec draws it wrongly
      {"bitmap-halftone-refine", "bitmap-tpgdon"},             // refinement of a halftone region
      {"bitmap-refine-customat-tpgron", "bitmap-tpgdon"},      // intermediate generic regions
      {"bitmap-refine-lossless", "bitmap-tpgdon"},
      {"bitmap-refine-template1-tpgron", "bitmap-tpgdon"},
      {"bitmap-refine-tpgron", "bitmap-tpgdon"},
      {"bitmap-symbol-context-reuse", "bitmap-tpgdon"},        // retained contexts
      {"bitmap-symbol-symhuffrefineone", "bitmap-tpgdon"},     // jbig2dec ignores the BMSIZE
      {"bitmap-symbol-texthuffrefine", "bitmap-tpgdon"},       // Huffman text refinement
      {"bitmap-symbol-texthuffrefinecustom", "bitmap-tpgdon"},
      {"bitmap-symbol-texthuffrefinecustompos", "bitmap-tpgdon"},
      {"bitmap-symbol-texthuffrefinecustomsize", "bitmap-tpgdon"},
  };
  auto keyOf = [](const std::string& path) {
    std::string base = path.substr(path.rfind('/') + 1);
    base = base.substr(base.find("__") + 2);
    return base.substr(0, base.size() - 4);
  };
  std::map<std::string, std::string> streamOf;  // key -> stream number
  std::istringstream in(vorn_test::readFile(dir + "/streams.tsv"));
  std::string line;
  std::vector<std::pair<std::string, std::string>> streams;
  while (std::getline(in, line)) {
    std::string n = line.substr(0, line.find('\t'));
    std::string pdf = line.substr(n.size() + 1, line.rfind('\t') - n.size() - 1);
    streams.push_back({n, keyOf(pdf)});
    streamOf[keyOf(pdf)] = n;
  }
  ASSERT_GE(streams.size(), files.size());
  int identical = 0, intended = 0;
  for (const auto& [n, key] : streams) {
    SCOPED_TRACE(key);
    Decoded d = decode(vorn_test::readFile(dir + "/" + n + ".jb2"), readIfPresent(dir + "/" + n + ".glob"));
    auto it = sameAs.find(key);
    Page want = readPbm(dir + "/" + (it == sameAs.end() ? n : streamOf[it->second]) + ".ref.pbm");
    if (key == "jbig2_file_header") {
      // A whole JBIG2 file instead of embedded segments: neither decoder makes a page of it.
      EXPECT_EQ(want.w, -1);
      EXPECT_EQ(d.bytes, 0);
      continue;
    }
    ASSERT_GT(want.w, 0);
    EXPECT_TRUE(d.page == want) << diffPages(d.page, want);
    (it == sameAs.end() ? identical : intended)++;
  }
  EXPECT_GE(identical, 35);
  EXPECT_EQ(intended, static_cast<int>(sameAs.size()));
}

TEST(JBIG2Stream, DeliversInvertedRowsAndStopsAfterFinish) {
  std::string data = segment(0, 48, pageInfo(20, 3));
  PdfValue none, dict;
  none.makeNull();
  dict.makeNull();
  JBIG2Stream s(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), dict), none);
  EXPECT_EQ(s.streamKind(), streamJBIG2);
  EXPECT_EQ(s.psFilterText(2, ""), nullptr);
  EXPECT_EQ(s.readByte(), -1);  // nothing before rewind
  for (int pass = 0; pass < 2; ++pass) {
    s.rewind();
    int n = 0, c;
    EXPECT_EQ(s.peekByte(), 0xFF);
    while ((c = s.readByte()) != -1) {
      EXPECT_EQ(c, 0xFF);  // white pixels read as 1 bits
      ++n;
    }
    EXPECT_EQ(n, 9);  // 3 rows of 3 bytes, without the guard byte
  }
  s.finish();
  EXPECT_EQ(s.readByte(), -1);
  EXPECT_EQ(s.peekByte(), -1);
  unsigned char buf[4];
  EXPECT_EQ(s.readBlock(buf, 4), 0);
}

// The segment reader's handling of damaged and unusual streams: the message, and what is
// still decoded after it.
TEST(JBIG2Stream, SegmentReaderMessages) {
  const std::string page = segment(0, 48, pageInfo(16, 4, 0x04));  // default pixel 1
  const std::string region = segment(1, 38, genericRegion(8, 2, 0, 0, std::string(4, '\0')));
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> messages;
    int64_t bytes;  // delivered
  };
  std::string longRefs = be32(9) + std::string("\x00\xff\xff\xff\xff", 5);  // count 0x1FFFFFFF
  const Case cases[] = {
      {"clean end before a segment number", page + std::string("\x00\x00", 2), {}, 8},
      {"header cut after the segment number", page + be32(7) + std::string(1, '\x26'), {kEOF}, 8},
      {"end of page and end of file are unknown types", page + segment(2, 49, "") + segment(3, 51, "") + region,
       {"Unknown segment type in JBIG2 stream", "Unknown segment type in JBIG2 stream"}, 8},
      {"data of an unknown type cut short", page + segment(2, 61, "abcdef").substr(0, 14), {"Unknown segment type in JBIG2 stream", kEOF}, 8},
      {"region before the page", region + page, {"JBIG2 region before page information"}, 8},
      {"refinement of a missing page", segment(1, 42, regionInfo(8, 2, 0, 0) + std::string(1, '\x01')), {"JBIG2 region before page information"}, 0},
      {"page of 2^32 pixels", segment(0, 48, pageInfo(65536, 65536)), {"JBIG2 bitmap too large"}, 0},
      {"region far larger than the page", page + segment(1, 38, genericRegion(1u << 15, 1u << 15, 0, 0, "")), {"JBIG2 bitmap too large"}, 8},
      {"too many referred-to segments", page + longRefs, {"Too many referred-to segments in JBIG2 stream"}, 8},
      {"unknown length outside generic regions", page + be32(3) + std::string("\x00\x00\x01\xff\xff\xff\xff", 7),
       {"Unknown segment length in JBIG2 stream"}, 8},
      {"generic region fields cut short", page + segment(1, 38, regionInfo(8, 2, 0, 0)), {kEOF}, 8},
      {"page information cut short", segment(0, 48, pageInfo(16, 4).substr(0, 10)), {kEOF}, 0},
      {"halftone of width 0", page + segment(1, 22, regionInfo(0, 4, 0, 0) + std::string(21, '\0')),
       {"Bad bitmap size in JBIG2 halftone segment"}, 8},
      {"halftone with no grid rows", page + segment(1, 22, regionInfo(4, 4, 0, 0) + std::string(1, '\0') + be32(1) + be32(0) + std::string(12, '\0')),
       {"Bad grid size in JBIG2 halftone segment"}, 8},
      {"halftone of 2^25 cells", page + segment(1, 22, regionInfo(4, 4, 0, 0) + std::string(1, '\0') + be32(1 << 13) + be32(1 << 12) + std::string(12, '\0')),
       {"Bad grid size in JBIG2 halftone segment"}, 8},
      {"halftone without its pattern dictionary", page + segment(1, 22, regionInfo(4, 4, 0, 0) + std::string(1, '\0') + be32(1) + be32(1) + std::string(12, '\0'), {7}),
       {"Bad symbol dictionary reference in JBIG2 halftone segment"}, 8},
      {"pattern dictionary of empty patterns", page + segment(1, 16, std::string("\x00\x00\x04", 3) + be32(3)), {"Bad size in JBIG2 pattern dictionary"}, 8},
      {"refinement with two references", page + segment(1, 42, regionInfo(8, 2, 0, 0) + std::string(1, '\x01'), {0, 0}),
       {"Bad reference in JBIG2 generic refinement segment"}, 8},
      {"refinement of a page information segment", page + segment(1, 40, regionInfo(8, 2, 0, 0) + std::string(1, '\x01'), {0}),
       {"Bad bitmap reference in JBIG2 generic refinement segment"}, 8},
      {"text region referring to nothing", page + segment(1, 6, regionInfo(8, 2, 0, 0) + be16(0) + be32(0), {5}),
       {"Invalid segment reference in JBIG2 text region"}, 8},
      {"code table with a range length of 255", page + segment(1, 53, std::string(1, '\x7e') + be32(0) + be32(10) + std::string("\x0f\xf0\x00\x00", 4)),
       {"Bad JBIG2 code table"}, 8},
      // Huffman, DH table E: 1111110 and 8 bits 0 give -255.
      {"symbol dictionary with a negative first height", page + segment(1, 0, be16(5) + be32(1) + be32(1) + std::string("\xfc\x00", 2)),
       {"Bad delta-height value in JBIG2 symbol dictionary"}, 8},
      {"symbol dictionary of 2^20 + 1 new symbols", page + segment(1, 0, be16(1) + be32(1) + be32((1u << 20) + 1)),
       {"Too many symbols in JBIG2 symbol dictionary"}, 8},
      {"text region of 2^24 + 1 instances", page + segment(1, 6, regionInfo(8, 2, 0, 0) + be16(0) + be32((1u << 24) + 1)),
       {"Too many instances in JBIG2 text region"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d;
    EXPECT_EQ(messagesOf(c.data, &d), c.messages);
    EXPECT_EQ(d.bytes, c.bytes);
  }
}

// What a region placed on the page looks like after the damaged cases above: the region
// after unknown segments and the one before the page information.
TEST(JBIG2Stream, RegionsAroundBadSegments) {
  // A 16 x 4 page of default pixel 0 and an 8 x 2 region of MQ data 0: its pixels are all
  // decided by the data, so the page is compared with the same region decoded alone.
  vorn_test::ErrorCapture errors;
  const std::string page = segment(0, 48, pageInfo(16, 4));
  const std::string region = segment(1, 38, genericRegion(8, 2, 4, 1, std::string(4, '\0')));
  Decoded alone = decode(page + region);
  ASSERT_EQ(alone.page.h, 4);
  Decoded afterUnknown = decode(page + segment(2, 49, "") + segment(3, 62, "extension") + region);
  EXPECT_TRUE(afterUnknown.page == alone.page);
  // A region before the page is dropped; one after is placed.
  Decoded early = decode(region + page + region);
  EXPECT_TRUE(early.page == alone.page);
  // A second page information segment replaces the page.
  Decoded twice = decode(page + region + segment(2, 48, pageInfo(16, 4)));
  EXPECT_EQ(twice.page.rows, std::vector<std::string>(4, std::string(2, '\0')));
}

// Data that never gives the values that end a loop (0xFF fill past the data, zero bytes)
// still ends: instance counts, symbol counts, export runs and MMR codes are bounded.
TEST(JBIG2Stream, HostileDataTerminates) {
  const std::string page = segment(0, 48, pageInfo(64, 64));
  const std::string ff(64, '\xff');
  struct Case {
    const char* what;
    std::string data;
  };
  const Case cases[] = {
      {"text region of 2^20 instances over fills",
       page + segment(1, 0, std::string("\x00\x00\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 10) + be32(1) + be32(1) + std::string(8, '\0')) +
           segment(2, 6, regionInfo(64, 64, 0, 0) + be16(0) + be32(1u << 20) + ff, {1})},
      {"Huffman text region over 1 bits",
       page + segment(1, 6, regionInfo(64, 64, 0, 0) + be16(1) + be16(0) + be32(1u << 20) + ff)},
      {"symbol dictionary of 2^20 symbols over fills",
       page + segment(1, 0, std::string("\x00\x00\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 10) + be32(1u << 20) + be32(1u << 20) + ff)},
      {"Huffman symbol dictionary over 1 bits", page + segment(1, 0, be16(1) + be32(1000) + be32(1000) + ff)},
      {"MMR region of zero bytes", page + segment(1, 38, regionInfo(64, 64, 0, 0) + std::string(1, '\x01') + std::string(64, '\0'))},
      {"MMR region of 0xFF bytes", page + segment(1, 38, regionInfo(64, 64, 0, 0) + std::string(1, '\x01') + ff)},
      {"halftone of 2^20 cells over fills",
       page + segment(1, 16, std::string("\x00\x01\x01", 3) + be32(255) + ff) +
           segment(2, 22, regionInfo(64, 64, 0, 0) + std::string(1, '\0') + be32(1 << 10) + be32(1 << 10) + be32(0) + be32(0) + be16(1) + be16(1) + ff, {1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorn_test::ErrorCapture errors;
    Decoded d = decode(c.data);
    EXPECT_EQ(d.bytes, 64 * 8);
  }
}

// A striped page of unknown height grows with the regions placed on it, filled with the
// default pixel; rows below the last region are not made.
TEST(JBIG2Stream, StripedPageGrowsWithItsRegions) {
  const std::string page = segment(0, 48, pageInfo(16, 0xFFFFFFFF, 0x04, 0x8000 | 4));  // 4 rows at first
  Decoded start = decode(page);
  EXPECT_EQ(start.page.h, 4);
  // An all-white 8 x 3 REPLACE region at y = 5 grows the page to 8 rows.
  Decoded grown = decode(page + segment(1, 38, genericRegion(8, 3, 0, 5, "", 4)));
  ASSERT_EQ(grown.page.h, 8);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(static_cast<uint8_t>(grown.page.rows[y][1]), 0xFF) << y;
}

// The filter factory builds the stream for "JBIG2Decode" with the JBIG2Globals stream of its
// parameters, and with none when the parameters are not a dictionary.
TEST(JBIG2Stream, BuiltByTheFilterFactory) {
  const std::string data = vorn_test::readFile(fixture("globals_dict.jb2"));
  const std::string globals = vorn_test::readFile(fixture("globals_dict.glob"));
  const Page want = readPbm(fixture("globals_dict.pbm"));
  for (bool withGlobals : {true, false}) {
    SCOPED_TRACE(withGlobals ? "with globals" : "without");
    PdfValue dict, name, parms, g;
    dict.makeDict(nullptr);
    dict.dictValue()->appendEntryCopyKey("Filter", *name.makeName("JBIG2Decode"));
    if (withGlobals) {
      PdfValue none;
      none.makeNull();
      parms.makeDict(nullptr);
      g.makeStream(new MemStream(globals.data(), 0, static_cast<uint32_t>(globals.size()), none));
      parms.dictValue()->appendEntryCopyKey("JBIG2Globals", g);
      dict.dictValue()->appendEntryCopyKey("DecodeParms", parms);
    }
    MemStream* base = new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), dict);
    Stream* s = base->applyFilters(base->streamDict());
    ASSERT_NE(s, base);
    EXPECT_EQ(s->streamKind(), streamJBIG2);
    vorn_test::ErrorCapture errors;
    s->rewind();
    std::string bytes;
    int c;
    while ((c = s->readByte()) != -1) bytes.push_back(static_cast<char>(c ^ 0xFF));
    s->finish();
    ASSERT_EQ(bytes.size(), want.rows.size() * want.rows[0].size());
    bool same = true;
    for (size_t y = 0; y < want.rows.size(); ++y)
      same = same && bytes.compare(y * want.rows[0].size(), want.rows[0].size(), want.rows[y]) == 0;
    EXPECT_EQ(same, withGlobals);
    if (withGlobals)
      EXPECT_TRUE(errors.messages().empty()) << errors.joined();
    else
      EXPECT_TRUE(errors.contains("Invalid segment reference in JBIG2 text region")) << errors.joined();
    delete s;
  }
}

// The work a stream may ask for is bounded through its memory budget: with 2 MiB, 2^25
// pixels, so the eighth 2048 x 2048 region is refused and reading stops there.
TEST(JBIG2Stream, WorkIsBoundedByTheBudget) {
  std::string data = segment(0, 48, pageInfo(2048, 2048));
  for (int i = 1; i <= 10; ++i) data += segment(i, 38, genericRegion(2048, 2048, 0, 0, std::string(16, '\0')));
  PdfValue none, dict;
  none.makeNull();
  dict.makeNull();
  vorn_test::ErrorCapture errors;
  JBIG2Stream s(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), dict), none, int64_t(2) << 20);
  s.rewind();
  // Each region's few bytes give out long before its 4 million pixels: past the allowance
  // of pixels decoded from fills the rest of each is blank, and the budget still ends it.
  EXPECT_TRUE(errors.contains("JBIG2 region data ended early; the rest of the region is blank")) << errors.joined();
  EXPECT_EQ(errors.messages().back(), "JBIG2 stream takes too much work to decode");
  ASSERT_NE(s.pageBitmap(), nullptr);
  EXPECT_EQ(s.pageBitmap()->width(), 2048);
}
