// JPXDecode: round trips through the reference encoder, comparisons with the reference
// decoder, hand-made codestreams for what the reference tools cannot make, the file layer,
// header validation, unsupported features and the stream's life cycle.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/JPXStream.h"
#include "codecs/JPXTestSupport.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"
#include "support/TestSupport.h"

using namespace jpx_test;

namespace {

// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in a
// test body; inside a helper it would leave the helper and the test would run on. The do/while
// makes it a single statement.
#define REQUIRE_PROGRAM(name)                                            \
  do {                                                                   \
    if (!vorn_test::haveProgram(name)) GTEST_SKIP() << name " not found"; \
  } while (0)

// Rounds up: ceilDiv(7, 2) is 4 and ceilDiv(0, 2) is 0. b must not be 0, and a + b - 1 must fit in
// 32 bits.
uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// The image the decoder should deliver for planes of one tile: each canvas point takes the
// component sample at ceil(x / XRsiz), ceil(y / YRsiz), the last one at the array's edge.
std::vector<int32_t> expectedSamples(const std::vector<Plane>& planes, uint32_t width, uint32_t height, uint32_t xo,
                                     uint32_t yo, const std::vector<std::pair<int, int>>& sub) {
  // The result is interleaved: the components of one pixel stand together, then the next pixel
  // follows, row by row. It has to be the order unpack() yields, because the tests compare the two
  // vectors index by index.
  std::vector<int32_t> out;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (size_t c = 0; c < planes.size(); ++c) {
        // An empty sub means that no component is subsampled; otherwise it needs one (dx, dy) pair
        // for each plane.
        uint32_t dx = sub.empty() ? 1 : sub[c].first, dy = sub.empty() ? 1 : sub[c].second;
        // Subtracting ceilDiv(xo, dx) makes the index relative to the component's first sample.
        // With xo = 3 and dx = 2, x = 0 and 1 give 2 - 2 = 0 and x = 2 gives 3 - 2 = 1. The min
        // matters at the right edge: with xo = 0 and 64 columns, x = 63 gives 32, but the plane
        // has just 32 samples, so its last one, 31, is repeated.
        uint32_t i = std::min(ceilDiv(x + xo, dx) - ceilDiv(xo, dx), planes[c].width - 1);
        uint32_t j = std::min(ceilDiv(y + yo, dy) - ceilDiv(yo, dy), planes[c].height - 1);
        out.push_back(planes[c].samples[size_t(j) * planes[c].width + i]);
      }
    }
  }
  return out;
}

// The precisions come from the decode itself, but the signedness is supplied by the caller, one
// flag per component; with a wrong flag the same bits would unpack to other values. pixels counts
// positions on the full image grid, not samples over all components.
std::vector<int32_t> decodedSamples(const Decoded& d, const std::vector<bool>& isSigned, uint64_t pixels) {
  return unpack(d.bytes, d.precision, isSigned, pixels);
}

// Index and values of the first difference, for failure messages.
std::string firstDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  // The sizes are compared first because the loop runs over the length of a and reads b at the
  // same index.
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
  return "none";
}

// ---------------------------------------------------------------------------------------
// Lossless round trips

struct LosslessCase {
  const char* name;
  uint32_t width, height, components;
  int bits;
  bool isSigned;
  // Empty, or one (dx, dy) pair per component: both the making of the planes and expectedSamples()
  // index it by component.
  std::vector<std::pair<int, int>> subsampling;
  std::vector<std::string> options;
  uint32_t xo = 0, yo = 0;  // the image offset the options give (-d)
};

// Each case makes planes, sends them through the reference encoder, decodes the result and demands
// exact equality with the planes it started from. The reference decoder takes no part here, so a
// failure means that the encoder's input was not recovered, whatever another decoder would
// deliver.
TEST(JPXRoundTrip, LosslessStreamsReproduceTheirSamples) {
  REQUIRE_PROGRAM("opj_compress");
  // Exact equality can be asked for because no case passes -I and the rate lists given with -r end
  // in 1, which makes the last layer lossless. A new case with layers has to keep that final 1. A
  // case with -d has to repeat the offset in xo and yo, since the option strings are not parsed
  // here.
  const std::vector<LosslessCase> cases = {
      {"one component", 64, 48, 1, 8, false, {}, {}},
      {"LRCP layers", 64, 48, 3, 8, false, {}, {"-p", "LRCP", "-r", "20,10,1"}},
      {"RLCP layers", 64, 48, 3, 8, false, {}, {"-p", "RLCP", "-r", "20,10,1"}},
      {"RPCL layers", 64, 48, 3, 8, false, {}, {"-p", "RPCL", "-r", "20,10,1"}},
      {"PCRL layers", 64, 48, 3, 8, false, {}, {"-p", "PCRL", "-r", "20,10,1"}},
      {"CPRL layers", 64, 48, 3, 8, false, {}, {"-p", "CPRL", "-r", "20,10,1"}},
      {"eight layers", 100, 70, 1, 8, false, {}, {"-r", "80,40,20,10,5,3,2,1"}},
      {"4x4 code-blocks", 50, 40, 1, 8, false, {}, {"-b", "4,4"}},
      {"16x64 code-blocks", 80, 90, 1, 8, false, {}, {"-b", "16,64"}},
      {"1024x4 code-blocks", 1100, 9, 1, 8, false, {}, {"-b", "1024,4", "-n", "2"}},
      {"4x1024 code-blocks", 9, 1100, 1, 8, false, {}, {"-b", "4,1024", "-n", "2"}},
      {"tiles with a one-wide column", 100, 70, 3, 8, false, {}, {"-t", "33,17", "-n", "3"}},
      {"tile and image offsets", 100, 70, 1, 8, false, {}, {"-t", "33,17", "-T", "5,3", "-d", "7,11", "-n", "3"}, 7, 11},
      {"image offset", 100, 70, 1, 8, false, {}, {"-d", "13,9"}, 13, 9},
      {"small tiles", 37, 23, 1, 8, false, {}, {"-t", "8,8", "-n", "3"}},
      {"no decomposition", 40, 30, 1, 8, false, {}, {"-n", "1"}},
      {"six levels", 200, 150, 1, 8, false, {}, {"-n", "7"}},
      {"single sample", 1, 1, 1, 8, false, {}, {"-n", "1"}},
      {"narrow", 3, 57, 1, 8, false, {}, {"-n", "2"}},
      {"1 bit", 64, 48, 1, 1, false, {}, {}},
      {"4 bits", 64, 48, 1, 4, false, {}, {}},
      {"12 bits", 64, 48, 1, 12, false, {}, {}},
      {"16 bits", 64, 48, 1, 16, false, {}, {}},
      {"signed 8 bits", 64, 48, 1, 8, true, {}, {}},
      {"two components", 64, 48, 2, 8, false, {}, {}},
      {"four components", 64, 48, 4, 8, false, {}, {}},
      {"three without transform", 64, 48, 3, 8, false, {}, {"-mct", "0"}},
      {"subsampled 2x1", 64, 48, 3, 8, false, {{1, 1}, {2, 1}, {2, 1}}, {"-n", "3"}},
      {"subsampled 2x2", 64, 48, 3, 8, false, {{1, 1}, {2, 2}, {2, 2}}, {"-n", "3"}},
      {"subsampled 3x3", 66, 51, 1, 8, false, {{3, 3}}, {"-n", "3"}},
      {"subsampled with offset", 64, 48, 3, 8, false, {{1, 1}, {2, 2}, {2, 2}}, {"-n", "3", "-d", "3,5"}, 3, 5},
      {"SOP markers", 64, 48, 3, 8, false, {}, {"-SOP", "-r", "20,10,1"}},
      {"EPH markers", 64, 48, 3, 8, false, {}, {"-EPH", "-r", "20,10,1"}},
      {"SOP and EPH", 64, 48, 3, 8, false, {}, {"-SOP", "-EPH", "-r", "20,10,1"}},
      {"tile-parts by resolution", 100, 70, 3, 8, false, {}, {"-t", "50,40", "-TP", "R", "-r", "10,1"}},
      {"tile-parts by layer", 100, 70, 3, 8, false, {}, {"-t", "50,40", "-TP", "L", "-r", "10,1"}},
      {"tile-parts by component", 100, 70, 3, 8, false, {}, {"-t", "50,40", "-TP", "C"}},
      {"PLT and TLM", 64, 48, 1, 8, false, {}, {"-PLT", "-TLM"}},
      {"precincts as large as the levels", 64, 48, 1, 8, false, {}, {"-c", "[256,256]"}},
      {"predictable termination", 64, 48, 1, 8, false, {}, {"-M", "16"}},
      {"region of interest", 64, 48, 3, 8, false, {}, {"-ROI", "c=1,U=5"}},
      {"region of interest, layers", 64, 48, 3, 8, false, {}, {"-ROI", "c=0,U=10", "-r", "20,5,1"}},
  };
  std::string dir = vorn_test::makeTempDir("jpx_lossless");
  uint32_t seed = 1;
  // The seed advances with every plane and is not reset between cases, so the components of an
  // image are made from different seeds and a decoder that mixes them up can be noticed.
  for (const LosslessCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<Plane> planes;
    for (uint32_t c = 0; c < tc.components; ++c) {
      Plane p;
      uint32_t dx = tc.subsampling.empty() ? 1 : tc.subsampling[c].first;
      uint32_t dy = tc.subsampling.empty() ? 1 : tc.subsampling[c].second;
      // Planes are made at the component's own resolution: the 66 x 51 case with 3 x 3 subsampling
      // gets 22 x 17 samples. expectedSamples() later spreads them over the full grid again.
      p.width = ceilDiv(tc.width, dx);
      p.height = ceilDiv(tc.height, dy);
      p.bits = tc.bits;
      p.isSigned = tc.isSigned;
      p.samples = makePlane(p.width, p.height, tc.bits, tc.isSigned, seed++);
      planes.push_back(p);
    }
    std::string cs = opjCompress(planes, tc.width, tc.height, tc.subsampling, tc.options, dir);
    // An assertion that ends the test, because an empty codestream would make the decoder fail for
    // a reason that is not its own.
    ASSERT_FALSE(cs.empty()) << "the reference encoder failed";
    // Declared inside the loop, so that the messages shown on a failure belong to the current case
    // alone.
    vorn_test::ErrorCapture errors;
    Decoded d = decode(cs);
    ASSERT_TRUE(d.ok) << errors.joined();
    std::vector<bool> isSigned(tc.components, tc.isSigned);
    uint64_t pixels = uint64_t(tc.width) * tc.height;
    std::vector<int32_t> got = decodedSamples(d, isSigned, pixels);
    std::vector<int32_t> want = expectedSamples(planes, tc.width, tc.height, tc.xo, tc.yo, tc.subsampling);
    EXPECT_TRUE(got == want) << firstDifference(got, want);
    // The stream ends exactly after the last packed sample.
    uint64_t bits = 0;
    // A subsampled component counts with the full number of pixels too, because it is delivered
    // spread over the whole grid. Three 8-bit components of 64 x 48 give 3 x 8 x 3072 = 73,728
    // bits, or 9,216 bytes; a total that is not a multiple of 8 is rounded up to a whole byte.
    for (int p : d.precision) bits += uint64_t(p) * pixels;
    EXPECT_EQ(d.bytes.size(), (bits + 7) / 8);
  }
}

// ---------------------------------------------------------------------------------------
// Lossy streams against the reference decoder.
//
// Tolerance: 1 sample step. The irreversible path keeps 16 fractional bits and ends with an
// arithmetic shift (floor) where the reference decoder rounds, a bias of -1/2 step; the
// truncations of the lifting steps and of the component transform add errors of a few
// 2^-16 steps. Together they stay below one step.

TEST(JPXRoundTrip, LossyStreamsStayWithinOneStepOfTheReference) {
  REQUIRE_PROGRAM("opj_compress");
  REQUIRE_PROGRAM("opj_decompress");
  struct LossyCase {
    const char* name;
    uint32_t width, height, components;
    int bits;
    std::vector<std::string> options;
  };
  // Every case but the last passes -I, which selects the irreversible path. The last one keeps the
  // reversible transform but cuts the data at 10:1, so it does not return the source samples
  // either and needs the tolerance as well.
  const std::vector<LossyCase> cases = {
      {"colour 10:1", 64, 48, 3, 8, {"-I", "-r", "10"}},
      {"grey 5:1", 128, 100, 1, 8, {"-I", "-r", "5"}},
      {"12 bits", 64, 48, 1, 12, {"-I", "-r", "8"}},
      {"layers", 128, 100, 3, 8, {"-I", "-r", "40,20,10"}},
      {"tiles", 128, 100, 3, 8, {"-I", "-r", "10", "-t", "40,30", "-n", "3"}},
      {"all bit-planes", 128, 100, 3, 8, {"-I"}},
      {"region of interest", 64, 48, 3, 8, {"-ROI", "c=2,U=20", "-I"}},
      {"reversible, truncated", 128, 100, 3, 8, {"-r", "10"}},
  };
  std::string dir = vorn_test::makeTempDir("jpx_lossy");
  uint32_t seed = 100;
  for (const LossyCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<Plane> planes;
    for (uint32_t c = 0; c < tc.components; ++c)
      planes.push_back({tc.width, tc.height, tc.bits, false, makePlane(tc.width, tc.height, tc.bits, false, seed++)});
    std::string cs = opjCompress(planes, tc.width, tc.height, {}, tc.options, dir);
    ASSERT_FALSE(cs.empty());
    // The comparison is with the reference decoder's output and not with the source planes:
    // quantization and truncation lose detail that no decoder can restore, so the distance to the
    // source would say little about this one.
    std::vector<Plane> ref;
    ASSERT_TRUE(opjDecompress(cs, dir, &ref));
    Decoded d = decode(cs);
    ASSERT_TRUE(d.ok);
    std::vector<int32_t> got = decodedSamples(d, std::vector<bool>(tc.components, false), uint64_t(tc.width) * tc.height);
    // With no subsampling and no offset this call just interleaves the reference planes into the
    // order of the unpacked samples.
    std::vector<int32_t> want = expectedSamples(ref, tc.width, tc.height, 0, 0, {});
    // Has to stop the test on a mismatch, because the loop below indexes want by the size of got.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    // The largest difference over the whole image is kept, not a mean, so a single sample that is
    // off by 2 fails the case.
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_LE(worst, 1);
  }
}

// ---------------------------------------------------------------------------------------
// Hand-made codestreams (tests/fixtures/gen_jpx.py): exact round trips.

std::vector<int32_t> pgmSamples(const std::string& path, uint32_t* w, uint32_t* h) {
  // Reads a PGM with one byte per sample, which means a maxval of at most 255, and with no comment
  // lines in its header, since the format string does not skip them.
  std::string d = vorn_test::readFile(path);
  unsigned width = 0, height = 0, maxval = 0;
  int consumed = 0;
  std::sscanf(d.c_str(), "P5 %u %u %u%n", &width, &height, &maxval, &consumed);
  *w = width;
  *h = height;
  std::vector<int32_t> out;
  // %n stores how many characters the header took, and one whitespace byte follows the maxval: in
  // "P5 8 4 255\n" consumed is 10 and the samples start at 11. The cast to uint8_t keeps values
  // above 127 from turning negative where char is signed.
  for (size_t i = consumed + 1; i < d.size(); ++i) out.push_back(static_cast<uint8_t>(d[i]));
  return out;
}

TEST(JPXHandMade, OneSampleTilesAtOddPositionsAndMaxShiftBackground) {
  // tiles_1x1: every tile is one sample, at odd and even canvas positions; columns_odd:
  // one-sample-wide tiles from an odd x with five levels, where the sample is halved at the
  // level where its width is 1; roi_background: max-shift ROI with background coefficients
  // that stay below the shift.
  for (const char* name : {"tiles_1x1", "columns_odd", "roi_background"}) {
    SCOPED_TRACE(name);
    uint32_t w, h;
    std::vector<int32_t> want = pgmSamples(vorn_test::fixturePath(std::string("jpx/") + name + ".pgm"), &w, &h);
    // Checks the fixture before the decoder: a header that does not fit the number of samples
    // would otherwise look like a decoding error.
    ASSERT_EQ(want.size(), size_t(w) * h);
    vorn_test::ErrorCapture errors;
    Decoded d = decode(vorn_test::readFile(vorn_test::fixturePath(std::string("jpx/") + name + ".j2k")));
    ASSERT_TRUE(d.ok) << errors.joined();
    std::vector<int32_t> got = decodedSamples(d, {false}, uint64_t(w) * h);
    EXPECT_TRUE(got == want) << firstDifference(got, want);
  }
}

// ---------------------------------------------------------------------------------------
// Features that are not supported fail with a message naming them.

// Inserts a marker segment into a codestream: after the main header's last segment
// (before the first SOT) or, for PPT, into the first tile-part header (Psot grows).
std::string insertSegment(std::string cs, const std::string& segment, bool inTilePart) {
  // The first FF 90 is taken as the SOT marker, so the codestream has to contain one. The length
  // argument of 2 fixes the search to those two bytes.
  size_t sot = cs.find(std::string("\xFF\x90", 2));
  if (!inTilePart) return cs.insert(sot, segment);
  // After the SOT marker come its length and the tile index, two bytes each, so the four bytes of
  // Psot start at offset 6. One byte each for the tile-part number and count follow, which is why
  // the tile-part header goes on at offset 12, where the segment is inserted.
  size_t psotAt = sot + 6;
  uint32_t psot = (uint32_t(uint8_t(cs[psotAt])) << 24) | (uint32_t(uint8_t(cs[psotAt + 1])) << 16) |
                  (uint32_t(uint8_t(cs[psotAt + 2])) << 8) | uint8_t(cs[psotAt + 3]);
  // Psot counts the whole tile-part from its SOT marker, so it has to grow by the full segment,
  // marker included. With the old value the tile-part would seem to end too early, and the test
  // could fail on that instead of on the unsupported feature. Replacing four bytes by four leaves
  // the later offsets valid.
  cs.replace(psotAt, 4, be32(psot + static_cast<uint32_t>(segment.size())));
  return cs.insert(sot + 12, segment);
}

TEST(JPXFeatures, UnsupportedFeaturesFailWithTheirName) {
  REQUIRE_PROGRAM("opj_compress");
  std::string dir = vorn_test::makeTempDir("jpx_features");
  std::vector<Plane> planes = {{64, 64, 8, false, makePlane(64, 64, 8, false, 7)}};
  struct FeatureCase {
    std::vector<std::string> options;
    const char* message;
  };
  // The -M values are single bits of the code-block style and the message prints them in hex, so
  // 32 shows as 0x20. The value 16 is absent because the lossless cases expect it to decode. In
  // the same way 32 x 32 precincts split this 64 x 64 image and are refused, while the [256,256]
  // of the lossless cases is accepted.
  const std::vector<FeatureCase> cases = {
      {{"-POC", "T1=0,0,1,5,3,CPRL/T1=0,0,1,6,3,CPRL"}, "(POC) not supported"},
      {{"-c", "[32,32]"}, "JPX precincts not supported"},
      {{"-M", "1"}, "code-block style options (0x01) not supported"},
      {{"-M", "2"}, "code-block style options (0x02) not supported"},
      {{"-M", "4"}, "code-block style options (0x04) not supported"},
      {{"-M", "8"}, "code-block style options (0x08) not supported"},
      {{"-M", "32"}, "code-block style options (0x20) not supported"},
  };
  for (const FeatureCase& tc : cases) {
    SCOPED_TRACE(tc.message);
    std::string cs = opjCompress(planes, 64, 64, {}, tc.options, dir);
    ASSERT_FALSE(cs.empty());
    vorn_test::ErrorCapture errors;
    Decoded d = decode(cs);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.bytes.empty());
    // The message is checked besides the failure, so that a stream refused for some unrelated
    // reason does not pass as a recognised feature.
    EXPECT_TRUE(errors.contains(tc.message)) << errors.joined();
  }
  // Encoded without options, so the inserted segment is the one thing in the patched streams that
  // can make them fail.
  std::string plain = opjCompress(planes, 64, 64, {}, {}, dir);
  ASSERT_FALSE(plain.empty());
  struct Patch {
    std::string segment;
    bool inTilePart;
    const char* message;
  };
  // PPM belongs to the main header and PPT to a tile-part header, hence the different flags. The
  // payloads are written as character lists because a literal "\0\0" would convert to an empty
  // string.
  for (const Patch& p : {Patch{marker(0x60, std::string{char(0), char(0)}), false, "(PPM) not supported"},
                         Patch{marker(0x61, std::string{char(0), char(0)}), true, "(PPT) not supported"}}) {
    SCOPED_TRACE(p.message);
    vorn_test::ErrorCapture errors;
    Decoded d = decode(insertSegment(plain, p.segment, p.inTilePart));
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(errors.contains(p.message)) << errors.joined();
  }
}

// ---------------------------------------------------------------------------------------
// Hand-made headers: validation and hostile values.

SizParams grey(uint32_t size) {
  // Image and tile get the same size, so a single tile covers the image. The tests start from this
  // and change single fields; raising xs to twice the size, for instance, gives two tiles side by
  // side.
  SizParams s;
  s.xs = s.ys = s.xt = s.yt = size;
  return s;
}

TEST(JPXHeaders, BadValuesFailWithTheirMessage) {
  struct HeaderCase {
    const char* name;
    std::string data;
    const char* message;
  };
  // The valid parts that the cases share: two decomposition levels, matching quantization, and a
  // tile-part for tile 0 without header segments or packet data. A case replaces one of them, so
  // the expected message points at that one change.
  std::string cod = codSegment(2), qcd = qcdSegment(2), part = tilePart(0, "", "");
  auto withSiz = [&](SizParams s) { return codestream(s, cod, qcd, "", part); };
  SizParams s;
  std::vector<HeaderCase> cases;
  // The comma operator first resets s to a valid 16 x 16 image and then changes it. Without the
  // reset a bad value from the case before would stay in and could trigger its message again.
  s = grey(16), s.xt = 0;
  cases.push_back({"tile width 0", withSiz(s), "Error in JPX SIZ marker segment"});
  s = grey(16), s.xr = 0;
  cases.push_back({"separation 0", withSiz(s), "Error in JPX SIZ marker segment"});
  // With the offset equal to the width the image area has no columns left.
  s = grey(16), s.xo = 16;
  cases.push_back({"offset at the width", withSiz(s), "Error in JPX SIZ marker segment"});
  s = grey(16), s.xo = 4, s.xto = 5;
  cases.push_back({"tile offset past the image offset", withSiz(s), "Error in JPX SIZ marker segment"});
  // The first tile spans columns 2 to 5 while the image starts at column 8, so that tile would
  // hold no part of the image. The tile offset alone is fine, since 2 is not past 8.
  s = grey(16), s.xo = 8, s.xt = 4, s.xto = 2;
  cases.push_back({"first tile left of the image", withSiz(s), "Error in JPX SIZ marker segment"});
  // One-sample tiles over 70,000 columns and one row make 70,000 tiles, more than the 16-bit tile
  // index of an SOT segment can number.
  s = grey(16), s.xs = 70000, s.xt = 1, s.ys = 1, s.yt = 1;
  cases.push_back({"65,536 tiles", withSiz(s), "Bad tile count in JPX SIZ marker segment"});
  s = grey(16), s.components = 0;
  cases.push_back({"no components", withSiz(s), "Error in JPX SIZ marker segment"});
  // One more than the 16,384 components that the standard allows.
  s = grey(16), s.components = 16385;
  cases.push_back({"16,385 components", withSiz(s), "Error in JPX SIZ marker segment"});
  s = grey(16), s.precision = 17;
  cases.push_back({"precision 17", withSiz(s), "Unsupported precision in JPX stream"});
  cases.push_back({"33 levels", codestream(grey(16), codSegment(33), qcd, "", part), "Error in JPX COD marker segment"});
  cases.push_back({"code-block exponent 11", codestream(grey(16), codSegment(2, 9, 1), qcd, "", part),
                   "Error in JPX COD marker segment"});
  cases.push_back({"code-block exponents summing to 14", codestream(grey(16), codSegment(2, 6, 6), qcd, "", part),
                   "Error in JPX COD marker segment"});
  // Two levels make 3 x 2 + 1 = 7 subbands. A list of step sizes that ends before the last subband
  // has to be refused, or the decoder would have no step for the rest.
  cases.push_back({"too few step sizes", codestream(grey(16), cod, qcdSegment(2, 3), "", part),
                   "Too few quantization step sizes in JPX stream"});
  // The last argument sets Psot to 5. Psot counts from the SOT marker, and the SOT segment alone
  // takes 12 bytes, so no tile-part can be that short.
  cases.push_back({"Psot below its header", codestream(grey(16), cod, qcd, "", tilePart(0, "", "", 0, 5)),
                   "Error in JPX SOT marker segment"});
  // The payload names component 0, then a style byte of 0 and the coding parameters beginning with
  // 2 levels. It is well formed, so its place before COD is what has to be reported.
  cases.push_back({"COC before COD",
                   std::string("\xFF\x4F", 2) + sizSegment(grey(16)) + marker(0x53, std::string{0, 0, 2, 4, 4, 0, 1}) +
                       cod + qcd + part + std::string("\xFF\xD9", 2),
                   "JPX COC marker segment before COD segment"});
  cases.push_back({"QCC before QCD",
                   std::string("\xFF\x4F", 2) + sizSegment(grey(16)) + cod + marker(0x5D, std::string{0, 0x40, 0x48}) +
                       qcd + part + std::string("\xFF\xD9", 2),
                   "JPX QCC marker segment before QCD segment"});
  // The image has one tile, with index 0, so index 1 is the first that is out of range.
  cases.push_back({"tile index past the tiles", codestream(grey(16), cod, qcd, "", tilePart(1, "", "")),
                   "Weird tile index in JPX stream"});
  // The false leaves out the EOC marker, so the data stops right after the tile-part. The next
  // case puts another marker in that place, which has to give a different message.
  cases.push_back({"ends after the tile-part", codestream(grey(16), cod, qcd, "", part, false), "Error in JPX codestream"});
  cases.push_back({"another marker for EOC", codestream(grey(16), cod, qcd, "", part + marker(0x64, "ab"), false),
                   "Missing EOC marker in JPX codestream"});
  cases.push_back({"no SIZ", std::string("\xFF\x4F", 2) + cod + qcd + part, "Missing SIZ marker segment in JPX stream"});
  cases.push_back({"no QCD", codestream(grey(16), cod, "", "", part), "Missing QCD marker segment in JPX stream"});
  s = grey(16), s.components = 2;
  cases.push_back({"component transform over two components",
                   codestream(s, codSegment(2, 4, 4, 1, 1), qcd, "", part),
                   "JPX multiple-component transform needs three like components"});
  // 40000 x 40000 samples (6.4 GB of coefficients) from a few dozen bytes.
  cases.push_back({"samples beyond the budget", codestream(grey(40000), cod, qcd, "", part), "JPX image too large"});
  // One code-block: non-empty packet, included, zero bit-planes 0, one pass, Lblock 3, a
  // length of 7 bytes where the tile-part has none left.
  cases.push_back({"code-block longer than the tile-part",
                   codestream(grey(16), codSegment(0), qcdSegment(0), "", tilePart(0, "", std::string(1, char(0xE7)))),
                   "Error in JPX stream"});
  // All 1 bits: 164 passes and a length field that keeps growing past 32 bits.
  std::string ones;
  // After an FF byte the next one carries just seven bits, its top bit being a stuffed 0. FF 7F
  // therefore holds 15 one bits, and 16 repeats give 240 in a row. FF FF would not do, as it
  // breaks the stuffing rule.
  for (int i = 0; i < 16; ++i) ones += std::string("\xFF\x7F", 2);
  cases.push_back({"length field wider than 32 bits",
                   codestream(grey(16), codSegment(0), qcdSegment(0), "", tilePart(0, "", ones)), "Error in JPX stream"});
  for (const HeaderCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    vorn_test::ErrorCapture errors;
    Decoded d = decode(tc.data);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.bytes.empty());
    EXPECT_TRUE(errors.contains(tc.message)) << errors.joined();
  }
}

// Tile 0 never gets a tile-part, and tile 1 has one without packet data, yet the decode has to
// succeed and deliver the full 32 x 16 image. Missing tile data counts as zero coefficients here
// and not as an error.
TEST(JPXHeaders, TilesWithoutDataAndLateCodingSegments) {
  SizParams s = grey(16);
  s.xs = 32;  // two tiles side by side
  std::string cod = codSegment(2), qcd = qcdSegment(2);
  // Only tile 1 comes, and only as a tile-part numbered 1; a COD in its second tile-part
  // (NL 5, which 16 samples could not even hold) counts for nothing.
  std::string parts = tilePart(1, "", "", 1) + tilePart(1, codSegment(5), "", 2);
  vorn_test::ErrorCapture errors;
  Decoded d = decode(codestream(s, cod, qcd, "", parts));
  ASSERT_TRUE(d.ok) << errors.joined();
  // Zero coefficients everywhere: the level-shifted middle value, in coded and uncoded tiles.
  EXPECT_EQ(d.bytes, std::string(32 * 16, char(128)));
}

TEST(JPXHeaders, TilePartsToTheEndAndSegmentPrecedence) {
  // Psot 0: the tile-part runs to EOC (here with no packet data at all).
  Decoded toEnd = decode(codestream(grey(16), codSegment(2), qcdSegment(2), "", tilePart(0, "", "", 0, 0)));
  EXPECT_TRUE(toEnd.ok);
  EXPECT_EQ(toEnd.bytes, std::string(256, char(128)));
  // In a tile-part header a COC wins over the COD that follows it: component 0 keeps NL 0,
  // for which the one step size of the main QCD is enough (NL 2 would need seven).
  std::string coc = marker(0x53, std::string{0, 0, 0, 4, 4, 0, 1});
  vorn_test::ErrorCapture errors;
  Decoded d = decode(codestream(grey(16), codSegment(0), qcdSegment(0), "", tilePart(0, coc + codSegment(2), "")));
  // Success is what proves the precedence. The bytes cannot, because zero coefficients give 128
  // with any number of levels; had the COD won, the decode would have failed for want of step
  // sizes.
  EXPECT_TRUE(d.ok) << errors.joined();
  EXPECT_EQ(d.bytes, std::string(256, char(128)));
}

TEST(JPXHeaders, OutputPacking) {
  // 12-bit samples: 3 bytes per 2 samples, the odd last sample padded with zero bits.
  SizParams s = grey(3);
  s.ys = s.yt = 1;
  s.precision = 12;
  Decoded d = decode(codestream(s, codSegment(0), qcdSegment(0), "", tilePart(0, "", "")));
  ASSERT_TRUE(d.ok);
  // The middle value of 12 bits is 0x800. Three of them are the hex digits 800 800 800, 36 bits,
  // which fill four bytes and half of a fifth. The explicit length is needed because the literal
  // contains zero bytes.
  EXPECT_EQ(d.bytes, std::string("\x80\x08\x00\x80\x00", 5));
  // A signed component has no level shift: zero coefficients deliver 0.
  s.precision = 8;
  s.isSigned = true;
  Decoded zero = decode(codestream(s, codSegment(0), qcdSegment(0), "", tilePart(0, "", "")));
  EXPECT_EQ(zero.bytes, std::string(3, '\0'));
}

// ---------------------------------------------------------------------------------------
// The file layer

std::string smallCodestream(uint32_t components = 1) {
  // There is no packet data, so all coefficients are zero and an 8 x 8 image of middle values
  // comes out. The box tests need nothing more, since what they check is whether the codestream is
  // found and accepted.
  SizParams s = grey(8);
  s.components = components;
  return codestream(s, codSegment(1), qcdSegment(1), "", tilePart(0, "", ""));
}

TEST(JPXBoxes, WrappedAndBareCodestreamsDecodeAlike) {
  std::string cs = smallCodestream();
  vorn_test::ErrorCapture errors;
  Decoded bare = decode(cs);
  EXPECT_TRUE(bare.ok);
  EXPECT_TRUE(errors.contains("Naked JPEG 2000 codestream, missing JP2/JPX wrapper"));
  // The bare codestream has just left its message about the missing wrapper. It has to go, because
  // the wrapped one is expected to report nothing at all.
  errors.clear();
  Decoded wrapped = decode(jp2Start() + jp2Header(8, 8, 1, 7, colrEnum(17)) + box("jp2c", cs));
  EXPECT_TRUE(wrapped.ok) << errors.joined();
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();
  EXPECT_EQ(wrapped.bytes, bare.bytes);
  // Fixes the size as well, since two empty results would also compare equal.
  EXPECT_EQ(bare.bytes.size(), 64u);
}

TEST(JPXBoxes, BoxLayerCases) {
  std::string cs = smallCodestream();
  std::string header = jp2Header(8, 8, 1, 7, colrEnum(17));
  // Method 2 announces an ICC profile, and the text after it is no real one. The case expects the
  // image to decode all the same, with a message about the colour.
  std::string icc = box("colr", std::string{char(2), char(0), char(0)} + "profile bytes");
  // fails means that the decode reports failure. image means success with the bytes of the bare
  // codestream. noImage lies between them: the decode succeeds but delivers nothing, as when an
  // earlier box swallows the codestream.
  enum Outcome { fails, image, noImage };
  struct BoxCase {
    const char* name;
    std::string data;
    Outcome outcome;
    const char* message;  // expected among the messages, or null
  };
  // A box whose LBox is 0 runs to the end of the file.
  std::string toEnd = be32(0) + "jp2c" + cs;
  // An LBox of 1 says that an 8-byte length follows the type. That length includes the header,
  // which is 4 + 4 + 8 = 16 bytes, hence the 16 added to the codestream's size. In hugeXl the
  // upper half is 1, which puts the length past 2^32.
  std::string xl = be32(1) + "jp2c" + be32(0) + be32(static_cast<uint32_t>(cs.size() + 16)) + cs;
  std::string hugeXl = be32(1) + "jp2c" + be32(1) + be32(0) + cs;
  // An ordinary box length includes its own 8-byte header, so an LBox of 5 can never be right.
  // "palette skipped" expects the same bytes as the bare codestream, so the palette has to be read
  // over without being applied. "palette cut short" announces 200 entries and ends before the
  // first one. Literals with zero bytes carry an explicit length, as they would otherwise stop at
  // the first zero.
  const std::vector<BoxCase> cases = {
      {"ICC profile colour", jp2Start() + jp2Header(8, 8, 1, 7, icc) + box("jp2c", cs), image,
       "JPX stream has no supported color spec"},
      {"EnumCS 19", jp2Start() + jp2Header(8, 8, 1, 7, colrEnum(19)) + box("jp2c", cs), fails, "Error in JPX color spec"},
      {"unknown method skipped whole", jp2Start() + jp2Header(8, 8, 1, 7, box("colr", std::string("\x09\x00\x00garbage", 10)) + colrEnum(17)) +
                                           box("jp2c", cs),
       image, nullptr},
      {"component count differs", jp2Start() + jp2Header(8, 8, 3, 7, colrEnum(16)) + box("jp2c", cs), fails,
       "Different number of components in JPX SIZ marker segment"},
      {"jp2c to the end", jp2Start() + header + toEnd, image, nullptr},
      {"XLBox", jp2Start() + header + xl, image, nullptr},
      {"XLBox above 2^32", jp2Start() + header + hugeXl, fails, "JPX stream contains a box larger than 2^32 bytes"},
      {"LBox 5", jp2Start() + header + be32(5) + "jp2c" + cs, fails, "JPX stream has an invalid box length"},
      {"other box to the end", jp2Start() + header + be32(0) + "xml " + "<a/>" + box("jp2c", cs), noImage,
       "JPX stream has no codestream"},
      {"second codestream ignored", jp2Start() + header + box("jp2c", cs) + box("jp2c", "garbage"), image, nullptr},
      {"bpcc before ihdr", jp2Start() + box("bpcc", std::string(1, char(7))) + header + box("jp2c", cs), fails,
       "Found bits per component box before image header box in JPX stream"},
      {"bpcc of the wrong length", jp2Start() + jp2Header(8, 8, 1, 255, colrEnum(17), box("bpcc", "\x07\x07")) +
                                       box("jp2c", cs),
       fails, "Invalid bits per component box in JPX stream"},
      {"palette of 2000 entries", jp2Start() + jp2Header(8, 8, 1, 7, colrEnum(17), box("pclr", be16(2000) + "\x01\x07")) +
                                      box("jp2c", cs),
       fails, "Invalid palette box in JPX stream"},
      {"palette skipped", jp2Start() + jp2Header(8, 8, 1, 7, colrEnum(17),
                                                 box("pclr", be16(2) + std::string("\x01\x07\x10\x20", 4)) +
                                                     box("cmap", std::string("\x00\x00\x01\x00", 4))) +
                              box("jp2c", cs),
       image, nullptr},
      {"palette cut short", jp2Start() + jp2Header(8, 8, 1, 7, colrEnum(17), box("pclr", be16(200) + "\x01\x07")) +
                                box("jp2c", cs),
       fails, "Unexpected EOF in JPX stream"},
      {"compression type 6", jp2Start() + box("jp2h", box("ihdr", be32(8) + be32(8) + be16(1) + std::string("\x07\x06\x00\x00", 4))) +
                                 box("jp2c", cs),
       fails, "Unknown compression type in JPX stream"},
  };
  Decoded reference = decode(cs);
  for (const BoxCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    vorn_test::ErrorCapture errors;
    Decoded d = decode(tc.data);
    // Both image and noImage count as success; the next line tells them apart by the bytes.
    EXPECT_EQ(d.ok, tc.outcome != fails) << errors.joined();
    EXPECT_EQ(d.bytes, tc.outcome == image ? reference.bytes : "");
    // A null message asks for nothing: such a case may still report something and pass.
    if (tc.message) {
      EXPECT_TRUE(errors.contains(tc.message)) << errors.joined();
    }
  }
}

// ---------------------------------------------------------------------------------------
// queryImageParams

void query(const std::string& data, int* bpc, StreamColourMode* mode) {
  // The stream is queried without a rewind, so the parameters have to be found without decoding
  // the image first. What the query does not find stays as the caller set it.
  PdfValue none;
  none.makeNull();
  JPXStream stream(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), none));
  stream.queryImageParams(bpc, mode);
}

TEST(JPXQuery, ImageParamsFromBoxesAndSiz) {
  struct QueryCase {
    const char* name;
    std::string data;
    int bpc;
    StreamColourMode mode;
  };
  std::string cs3 = smallCodestream(3);
  SizParams twelve = grey(8);
  twelve.precision = 12;
  std::string cs12 = codestream(twelve, codSegment(1), qcdSegment(1), "", tilePart(0, "", ""));
  // A large box before the header: the scan reads further until it finds what it needs.
  std::string big = box("xml ", std::string(200000, 'x'));
  // Depths are stored minus one: 7 stands for 8 bits, 11 and 0x0B for 12. A BPC of 255 gives no
  // depth itself and sends the reader to bpcc or, without that box, to SIZ. In "higher precedence
  // wins" the grey colour box comes first with precedence 0 and the RGB one second with 5, so
  // taking the first box found would give the wrong mode.
  const std::vector<QueryCase> cases = {
      {"ihdr and colour", jp2Start() + jp2Header(8, 8, 3, 7, colrEnum(16)) + box("jp2c", cs3), 8, streamCSDeviceRGB},
      {"bare four components", smallCodestream(4), 8, streamCSDeviceCMYK},
      {"bare grey", cs12, 12, streamCSDeviceGray},
      {"CMYK enumeration", jp2Start() + jp2Header(8, 8, 4, 7, colrEnum(12)) + box("jp2c", smallCodestream(4)), 8,
       streamCSDeviceCMYK},
      {"BPC 255 takes bpcc", jp2Start() + jp2Header(8, 8, 1, 255, colrEnum(17), box("bpcc", "\x0B")) + box("jp2c", cs12),
       12, streamCSDeviceGray},
      {"BPC 255 without bpcc takes SIZ", jp2Start() + jp2Header(8, 8, 1, 255, colrEnum(17)) + box("jp2c", cs12), 12,
       streamCSDeviceGray},
      {"higher precedence wins", jp2Start() + jp2Header(8, 8, 3, 7, colrEnum(17, 0) + colrEnum(16, 5)) + box("jp2c", cs3),
       8, streamCSDeviceRGB},
      {"unmapped enumeration leaves the mode to SIZ", jp2Start() + jp2Header(8, 8, 3, 7, colrEnum(18)) + box("jp2c", cs3),
       8, streamCSDeviceRGB},
      {"header after a large box", jp2Start() + big + jp2Header(8, 8, 1, 11, colrEnum(17)) + box("jp2c", cs12), 12,
       streamCSDeviceGray},
  };
  for (const QueryCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Start values that no case expects, so a result that is not written shows as a failure.
    int bpc = -7;
    StreamColourMode mode = streamCSNone;
    query(tc.data, &bpc, &mode);
    EXPECT_EQ(bpc, tc.bpc);
    EXPECT_EQ(mode, tc.mode);
  }
  // Nothing found: nothing written.
  int bpc = -7;
  // Starts from a real mode here, so that resetting it to streamCSNone would be noticed too.
  StreamColourMode mode = streamCSDeviceRGB;
  query("not an image", &bpc, &mode);
  EXPECT_EQ(bpc, -7);
  EXPECT_EQ(mode, streamCSDeviceRGB);
}

// ---------------------------------------------------------------------------------------
// Life cycle

TEST(JPXStreamLife, RewindFinishAndReadsAgree) {
  std::string data = vorn_test::readFile(vorn_test::fixturePath("jpx/roi_background.j2k"));
  PdfValue none;
  none.makeNull();
  JPXStream stream(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), none));
  EXPECT_EQ(stream.readByte(), -1);  // not rewound yet
  EXPECT_EQ(stream.streamKind(), streamJPX);
  EXPECT_EQ(stream.psFilterText(2, ""), nullptr);
  std::string first;
  stream.rewind();
  // The peek must not consume: the read after it has to return the same byte. The loop ends when
  // the peek returns -1, and c is an int to keep that apart from a byte 0xFF.
  for (int c; (c = stream.peekByte()) != -1;) {
    ASSERT_EQ(stream.readByte(), c);
    first.push_back(static_cast<char>(c));
  }
  // One 8-bit component of 40 x 24 samples, 960 bytes.
  EXPECT_EQ(first.size(), 40u * 24u);
  // A second rewind decodes again (and releases the first decode); a query in between
  // leaves the decoded samples alone.
  stream.rewind();
  int bpc = 0;
  StreamColourMode mode = streamCSNone;
  stream.queryImageParams(&bpc, &mode);
  EXPECT_EQ(bpc, 8);
  std::string second(first.size(), '\0');
  // Asks for ten bytes more than the image has; the count returned has to be that of the bytes
  // delivered, 960, and not the 970 requested.
  EXPECT_EQ(stream.readBlock(reinterpret_cast<unsigned char*>(&second[0]), static_cast<int>(second.size()) + 10),
            static_cast<int>(first.size()));
  EXPECT_EQ(second, first);
  // After finish the stream is at its end until rewound.
  stream.rewind();
  // One byte is taken first, so finish() is called with most of the image still unread, and the
  // end reported afterwards cannot come from having read everything.
  stream.readByte();
  stream.finish();
  EXPECT_EQ(stream.readByte(), -1);
  EXPECT_EQ(stream.peekByte(), -1);
}

TEST(JPXStreamLife, TheFilterFactoryBuildsIt) {
  std::string data = smallCodestream();
  PdfValue dict;
  dict.makeDict(nullptr);
  PdfValue name;
  name.makeName("JPXDecode");
  // The filter name in the dictionary is what applyFilters() goes by, so this test also covers the
  // mapping from the name "JPXDecode" to the stream class.
  dict.dictValue()->appendEntryCopyKey("Filter", name);
  MemStream* base = new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), dict);
  Stream* chain = base->applyFilters(base->streamDict());
  // If no filter were built, the base stream itself would come back and the checks below would
  // look at the wrong object.
  ASSERT_NE(chain, base);
  EXPECT_EQ(chain->streamKind(), streamJPX);
  chain->rewind();
  std::string got;
  for (int c; (c = chain->readByte()) != -1;) got.push_back(static_cast<char>(c));
  // Compared with a direct decode of the same data, so the factory's stream has to behave like one
  // made by hand.
  EXPECT_EQ(got, decode(data).bytes);
  delete chain;  // deletes the base stream with it
}

// ---------------------------------------------------------------------------------------
// Real files: every JPX image of the corpus against the reference decoder.

TEST(JPXCorpus, ImagesMatchTheReferenceDecoder) {
  VORN_REQUIRE_CORPUS();
  REQUIRE_PROGRAM("qpdf");
  REQUIRE_PROGRAM("opj_decompress");
  // Streams that use what this decoder does not implement: they must fail with its name.
  const std::vector<std::pair<std::string, std::string>> unsupported = {
      {"pdfjs__issue5475.pdf/8", "JPX precincts not supported"},
      {"pdfjs__jp2k-resetprob.pdf/6", "code-block style options (0x02) not supported"},
  };
  std::string dir = vorn_test::makeTempDir("jpx_corpus");
  int decoded = 0;
  for (const vorn_test::CorpusFile& f : vorn_test::corpusFiles("img:JPX")) {
    // Taking the text after the last slash also works for a path without one, because npos + 1
    // wraps to 0 and the whole name is kept.
    std::string sub = dir + "/" + std::to_string(decoded) + "_" + f.relative.substr(f.relative.rfind('/') + 1);
    // The script gets the file and a directory. It prints one name per line, and for each name the
    // loop below expects a matching .jpx file in that directory.
    vorn_test::CommandResult r =
        vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/codecs/jpx_streams.py"), f.path, sub});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    // A name counts when a newline ends it, so an unterminated last line would be dropped.
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
      names.push_back(r.out.substr(at, nl - at));
    for (const std::string& num : names) {
      std::string id = f.relative.substr(f.relative.rfind('/') + 1) + "/" + num;
      SCOPED_TRACE(id);
      std::string data = vorn_test::readFile(sub + "/" + num + ".jpx");
      vorn_test::ErrorCapture errors;
      Decoded d = decode(data);
      auto known = std::find_if(unsupported.begin(), unsupported.end(), [&](const auto& u) { return u.first == id; });
      if (known != unsupported.end()) {
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(errors.contains(known->second)) << errors.joined();
        // Streams that are known to fail skip the comparison and do not add to decoded.
        continue;
      }
      ASSERT_TRUE(d.ok) << errors.joined();
      // The reference decoder on the bare codestream, so that it applies no palette.
      std::vector<Plane> ref;
      ASSERT_TRUE(opjDecompress(codestreamOf(data), sub, &ref));
      ASSERT_EQ(ref.size(), d.components);
      std::vector<bool> isSigned;
      // The signedness is taken from the reference planes and has to be known before the packed
      // bytes can be unpacked.
      for (const Plane& p : ref) isSigned.push_back(p.isSigned);
      // The first plane sets the image size for both vectors, so the comparison counts on it
      // having the full resolution.
      uint64_t pixels = uint64_t(ref[0].width) * ref[0].height;
      std::vector<int32_t> got = decodedSamples(d, isSigned, pixels);
      std::vector<int32_t> want = expectedSamples(ref, ref[0].width, ref[0].height, 0, 0, {});
      ASSERT_EQ(got.size(), want.size());
      int worst = 0;
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
      // The same tolerance of one step as in the lossy round trips, since a corpus image may use
      // the irreversible path.
      EXPECT_LE(worst, 1);
      ++decoded;
    }
  }
  // Guards against an empty run: if the corpus or the script yielded no streams, the loops would
  // check nothing and the test would pass.
  EXPECT_GE(decoded, 20);
}

}  // namespace
