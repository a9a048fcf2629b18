#include <gtest/gtest.h>

#include <memory>

#include "CodecTestUtil.h"
#include "codecs/CCITTFaxStream.h"
#include "codecs/FaxCodes.h"
#include "foundation/ByteString.h"
#include "foundation/Limits.h"
#include "support/TestSupport.h"

namespace {

using codec_test::BitWriter;

struct FaxParams {
  int k = 0;
  bool endOfLine = false;
  bool align = false;
  int columns = 8;
  int rows = 0;
  bool endOfBlock = true;
  bool blackIs1 = false;
};

std::unique_ptr<CCITTFaxStream> faxStream(const std::string& data, const FaxParams& p) {
  return std::make_unique<CCITTFaxStream>(codec_test::memStreamOver(data), p.k, p.endOfLine, p.align, p.columns,
                                          p.rows, p.endOfBlock, p.blackIs1);
}

const char* kEol = "000000000001";

// T.4 codes used by the hand-made data below.
const char* kW0 = "00110101";
const char* kW2 = "0111";
const char* kW5 = "1100";
const char* kW8 = "10011";
const char* kB2 = "11";
const char* kB5 = "0011";
const char* kB8 = "000101";
const char* kMakeup1792 = "00000001000";
const char* kPass = "0001";
const char* kHoriz = "001";
const char* kV0 = "1";
const char* kVR3 = "0000011";
const char* kVL3 = "0000010";
const char* kExtension = "0000001";  // not decoded: a bad two-dimensional code

// Pads with zeros so that an EOL written next ends on a byte boundary (T.4 fill).
BitWriter& eolEndingOnByte(BitWriter& w) {
  while ((w.count() + 12) % 8) w.bit(false);
  return w.bits(kEol);
}

struct FaxCase {
  const char* name;
  std::string data;
  FaxParams params;
  std::string expectedHex;
  std::vector<std::string> expectedMessages;
};

std::vector<FaxCase> faxCases() {
  std::vector<FaxCase> cases;
  auto add = [&](const char* name, const BitWriter& w, FaxParams p, std::string hex,
                 std::vector<std::string> messages = {}) {
    cases.push_back({name, w.bytes(), p, hex, messages});
  };
  FaxParams g4;
  g4.k = -1;
  // Row WWBBWWWW: horizontal (white 2, black 2), then V0 to the end.
  std::string rowCF = std::string(kHoriz) + kW2 + kB2 + kV0;

  {
    FaxParams p;
    p.columns = 0;
    add("ColumnsZeroDecodesOneColumn", BitWriter().bits("000111").bits(kW0).bits("010"), p, "8000");
  }
  add("EndOfBlockEndsGroup4", BitWriter().bits(rowCF).bits("111").bits(kEol).bits(kEol).bits("1111111111111111"),
      g4, "cfcf");
  {
    FaxParams p;
    p.rows = 10;
    p.endOfBlock = false;
    BitWriter w;
    for (int i = 0; i < 12; ++i) w.bits(kW8);
    add("RowsEndsTheImageWithoutEndOfBlock", w, p, "ffffffffffffffffffff");
  }
  add("VerticalZeroAgainstWhiteReferenceLine", BitWriter().bits(kV0), g4, "ff");
  {
    FaxParams p;
    p.endOfLine = true;
    add("LongRowIsCutAndResynchronised",
        BitWriter().bits(kEol).bits(kW5).bits(kB5).bits("1010").bits(kEol).bits(kW8), p, "f8ff",
        {"CCITTFax row is wrong length (10)"});
  }
  add("BadModeCodeEndsGroup4", BitWriter().bits(kHoriz).bits(kW2).bits(kB2).bits(kExtension).bits(kV0), g4, "cf",
      {"Bad two dim code (0001) in CCITTFax stream"});
  {
    // Group 3 2-D with EOLs: a bad mode code costs only its row.
    FaxParams p;
    p.k = 1;
    p.endOfLine = true;
    BitWriter w;
    w.bits(kEol).bits("1").bits(kW8);
    w.bits(kEol).bits("0").bits(kHoriz).bits(kW2).bits(kB2).bits(kExtension);
    w.bits(kEol).bits("1").bits(kW0).bits(kB8);
    add("BadModeCodeWithEolsLosesOnlyTheRow", w, p, "ffcf00", {"Bad two dim code (0001) in CCITTFax stream"});
    p.endOfLine = false;
    add("BadModeCodeWithoutEolsEndsTheImage", w, p, "ffcf", {"Bad two dim code (0001) in CCITTFax stream"});
  }
  {
    FaxParams p;
    BitWriter w;
    w.bits(kEol).bits(kW8).bits(kEol).bits(kW0).bits(kB8).bits(kEol).bits(kW8);
    add("EolBetweenRowsIsNotEndOfBlock", w, p, "ff00ff");
  }
  {
    FaxParams p;
    BitWriter w;
    w.bits(kEol).bits(kW8).bits(kEol).bits(kW8);
    for (int i = 0; i < 6; ++i) w.bits(kEol);
    w.bits(kW8);
    add("ReturnToControlEndsGroup3", w, p, "ffff");
    p.k = 1;
    BitWriter t;
    t.bits(kEol).bits("1").bits(kW8).bits(kEol).bits("1").bits(kW8);
    for (int i = 0; i < 6; ++i) t.bits(kEol).bits("1");
    t.bits(kW8);
    add("ReturnToControlWithTagBitsEndsGroup3TwoDim", t, p, "ffff");
    p.k = 0;
    BitWriter bad;
    bad.bits(kEol).bits(kW8).bits(kEol).bits(kEol).bits("111111111111");
    add("ShortReturnToControl", bad, p, "ff",
        {"Bad RTC code in CCITTFax stream", "Bad RTC code in CCITTFax stream", "Bad RTC code in CCITTFax stream",
         "Bad RTC code in CCITTFax stream"});
  }
  {
    // EncodedByteAlign with EOLs: the EOL may end on the byte boundary (fill before it) or
    // start on it.
    FaxParams p;
    p.align = true;
    p.endOfLine = true;
    BitWriter fill;
    eolEndingOnByte(fill).bits(kW8);
    eolEndingOnByte(fill).bits(kW0).bits(kB8);
    add("ByteAlignedEolEndingOnBoundary", fill, p, "ff00");
    BitWriter start;
    start.bits(kEol).bits(kW8).align().bits(kEol).bits(kW0).bits(kB8);
    add("ByteAlignedEolStartingOnBoundary", start, p, "ff00");
    // Without EOLs, the padding and a white make-up code of 1792 look like an EOL ending on
    // the boundary; the row must still decode.
    p.endOfLine = false;
    p.columns = 1800;
    BitWriter wide;
    wide.bits(kW0).bits(kMakeup1792).bits(kB8).align().bits(kMakeup1792).bits(kW8).align();
    add("ByteAlignedRowsWithoutEols", wide, p, std::string(450, '0') + std::string(450, 'f'));
  }
  {
    // After VR3 and the advance, b1 stands on the second guard entry: a pass mode then
    // looks one entry beyond the reference line, which reads as Columns.
    BitWriter w;
    w.bits(rowCF).bits(kVR3).bits(kPass);
    add("ReferenceIndexPastTheGuards", w, g4, "cff8");
    BitWriter left;
    left.bits(rowCF).bits(kVL3).bits(kV0).bits(kV0);
    add("VerticalLeftBeforeColumnZero", left, g4, "cf0f", {"Invalid CCITTFax code"});
  }
  {
    // Enough make-up codes to overflow a 32-bit run sum.
    FaxParams p;
    p.columns = 100;
    BitWriter w;
    for (int i = 0; i < 900000; ++i) w.bits("000000011111");  // 2560
    w.bits(kW0);
    add("EndlessMakeUpCodesSaturate", w, p, std::string(24, 'f') + "f0", {"CCITTFax row is wrong length (2560)"});
  }
  {
    FaxParams p;
    p.columns = 5;
    p.blackIs1 = true;
    add("BlackIs1InvertsThePadding", BitWriter().bits(kW5), p, "07");
  }
  {
    FaxParams p;
    p.columns = limits::kMaxCCITTColumns + 1;
    add("ColumnsAboveTheDecodingLimit", BitWriter().bits(kV0), p, "", {"CCITTFax Columns too large (1048577)"});
  }
  return cases;
}

TEST(CCITTFaxStream, HandMadeData) {
  for (const FaxCase& c : faxCases()) {
    SCOPED_TRACE(c.name);
    vorn_test::ErrorCapture errors;
    auto s = faxStream(c.data, c.params);
    EXPECT_EQ(codec_test::hexBytes(codec_test::readAllBlocks(s.get())), c.expectedHex);
    EXPECT_EQ(errors.messages(), c.expectedMessages) << errors.joined();
  }
}

TEST(CCITTFaxStream, BadRunCodesAreReported) {
  vorn_test::ErrorCapture errors;
  std::string whiteData = BitWriter().bits("000000001111").bits("1111").bytes();
  auto white = faxStream(whiteData, FaxParams());
  codec_test::readAllBlocks(white.get());
  ASSERT_FALSE(errors.messages().empty());
  EXPECT_EQ(errors.messages()[0], "Bad white code (000f) in CCITTFax stream");
  errors.clear();
  std::string blackData = BitWriter().bits(kW2).bits("0000000010000").bits("1111").bytes();
  auto black = faxStream(blackData, FaxParams());
  codec_test::readAllBlocks(black.get());
  ASSERT_FALSE(errors.messages().empty());
  EXPECT_EQ(errors.messages()[0], "Bad black code (0010) in CCITTFax stream");
}

TEST(CCITTFaxStream, ReadingPeekingRewindingAndFinishing) {
  FaxParams g4;
  g4.k = -1;
  std::string data = BitWriter().bits(kHoriz).bits(kW2).bits(kB2).bits(kV0).bits("111").bytes();
  auto s = faxStream(data, g4);
  bool agrees = false;
  EXPECT_EQ(codec_test::hexBytes(codec_test::readAllBytes(s.get(), &agrees)), "cfcf");
  EXPECT_TRUE(agrees);
  // A second pass gives the same rows; after finish, reads give -1 until the next rewind.
  s->rewind();
  EXPECT_EQ(s->readByte(), 0xcf);
  s->finish();
  EXPECT_EQ(s->readByte(), -1);
  EXPECT_EQ(s->peekByte(), -1);
  EXPECT_EQ(codec_test::hexBytes(codec_test::readAllBlocks(s.get())), "cfcf");
  EXPECT_EQ(s->streamKind(), streamCCITTFax);
}

TEST(CCITTFaxStream, PostScriptFilterText) {
  FaxParams p;
  p.k = -1;
  p.endOfLine = p.align = p.blackIs1 = true;
  p.columns = 0;
  p.rows = 5;
  p.endOfBlock = false;
  const std::string empty;
  auto s = faxStream(empty, p);
  EXPECT_EQ(s->psFilterText(1, "  "), nullptr);
  std::unique_ptr<ByteString> text(s->psFilterText(2, "  "));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->text(),
               "  << /K -1 /EndOfLine true /EncodedByteAlign true /Columns 1 /Rows 5 /EndOfBlock false "
               "/BlackIs1 true >> /CCITTFaxDecode filter\n");
  // Columns beyond the decoding limit are still written, clamped to the format's range.
  auto wide = faxStream(empty, FaxParams{0, false, false, 2147483647, 0, true, false});
  std::unique_ptr<ByteString> wideText(wide->psFilterText(2, ""));
  EXPECT_STREQ(wideText->text(), "<< /Columns 2147483645 >> /CCITTFaxDecode filter\n");
}

// Data from libtiff and Ghostscript, with each DecodeParms combination that suits it,
// decodes to the source bitmap exactly.
TEST(CCITTFaxStream, EncoderDataDecodesBitExact) {
  std::string dir = vorn_test::fixturePath("ccitt");
  auto manifest = codec_test::readManifest(dir + "/manifest.tsv");
  if (manifest.empty()) GTEST_SKIP() << "no fax fixtures (libtiff tools and gs missing)";
  int checked = 0;
  for (const auto& m : manifest) {
    ASSERT_EQ(m.size(), 9u);
    std::string data = vorn_test::readFile(dir + "/" + m[0]);
    std::string bitmap = vorn_test::readFile(dir + "/" + m[1]);
    int width = std::stoi(m[2]), height = std::stoi(m[3]);
    FaxParams coded{std::stoi(m[4]), m[5] == "1", m[6] == "1", width, 0, m[7] == "1", false};
    int bpr = (width + 7) / 8;
    ASSERT_EQ(static_cast<int>(bitmap.size()), bpr * height);
    // Expected rows: white is 1 unless BlackIs1; the padding bits are 0 before BlackIs1
    // inverts the whole byte.
    std::string whiteIs1(bitmap), blackIs1(bitmap);
    unsigned char tail = static_cast<unsigned char>(0xff << ((8 - width % 8) % 8));
    for (int i = 0; i < static_cast<int>(bitmap.size()); ++i) {
      unsigned char mask = (i % bpr == bpr - 1) ? tail : 0xff;
      whiteIs1[i] = static_cast<char>(~bitmap[i] & mask);
      blackIs1[i] = static_cast<char>(bitmap[i] | ~mask);
    }
    // As coded, inverted, and with either way of ending the image (Rows, or the end-of-block
    // code or the end of the data, with or without Rows).
    std::vector<FaxParams> variants;
    FaxParams p = coded;
    if (!p.endOfBlock) p.rows = height;
    variants.push_back(p);
    p.blackIs1 = true;
    variants.push_back(p);
    for (int rows : {0, height}) {
      p = coded;
      p.endOfBlock = true;
      p.rows = rows;
      variants.push_back(p);
    }
    p = coded;
    p.endOfBlock = false;
    p.rows = height;
    variants.push_back(p);
    for (const FaxParams& v : variants) {
      SCOPED_TRACE(m[0] + " K=" + std::to_string(v.k) + " EndOfLine=" + std::to_string(v.endOfLine) +
                   " EncodedByteAlign=" + std::to_string(v.align) + " Rows=" + std::to_string(v.rows) +
                   " EndOfBlock=" + std::to_string(v.endOfBlock) + " BlackIs1=" + std::to_string(v.blackIs1));
      vorn_test::ErrorCapture errors;
      auto s = faxStream(data, v);
      std::string out = codec_test::readAllBlocks(s.get());
      EXPECT_TRUE(out == (v.blackIs1 ? blackIs1 : whiteIs1)) << "decoded " << out.size() << " bytes";
      EXPECT_TRUE(errors.messages().empty()) << errors.joined();
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace

TEST(CCITTFaxStream, ShortCodeTablesAgreeWithTheFullOnes) {
  // Every bit pattern finds through the small tables what the full ones give it, or is sent
  // on to them.
  const FaxCodeTables& t = faxCodeTables();
  for (int bits = 0; bits < (1 << kFaxBlackBits); ++bits) {
    FaxCodeEntry b = t.blackShort[bits >> (kFaxBlackBits - kFaxShortBits)];
    const FaxCodeEntry& want = t.black[bits];
    if (b.length == 0) {
      EXPECT_TRUE(want.length == 0 || want.length > kFaxShortBits) << bits;
    } else {
      EXPECT_EQ(b.length, want.length) << bits;
      EXPECT_EQ(b.value, want.value) << bits;
    }
    if (bits >= (1 << kFaxWhiteBits)) continue;
    FaxCodeEntry w = t.whiteShort[bits >> (kFaxWhiteBits - kFaxShortBits)];
    if (w.length == 0) {
      EXPECT_TRUE(t.white[bits].length == 0 || t.white[bits].length > kFaxShortBits) << bits;
    } else {
      EXPECT_EQ(w.length, t.white[bits].length) << bits;
      EXPECT_EQ(w.value, t.white[bits].value) << bits;
    }
  }
}
