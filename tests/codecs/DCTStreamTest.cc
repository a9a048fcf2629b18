#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "CodecTestUtil.h"
#include "codecs/DCTStream.h"
#include "foundation/ByteString.h"
#include "foundation/Limits.h"
#include "support/TestSupport.h"

namespace {

using codec_test::BitWriter;

std::string decode(const std::string& jpeg, int transform = -1, std::vector<std::string>* messages = nullptr) {
  vorn_test::ErrorCapture errors;
  DCTStream s(codec_test::memStreamOver(jpeg), transform);
  std::string out = codec_test::readAllBlocks(&s);
  if (messages) *messages = errors.messages();
  return out;
}

std::string fixture(const std::string& name) { return vorn_test::readFile(vorn_test::fixturePath("dct/" + name)); }

bool haveFixtures() { return !codec_test::readManifest(vorn_test::fixturePath("dct/manifest.tsv")).empty(); }

#define REQUIRE_DCT_FIXTURES() \
  if (!haveFixtures()) GTEST_SKIP() << "no JPEG fixtures (cjpeg, djpeg or jpegtran missing)"

// The samples of a binary PNM file.
std::string pnmSamples(const std::string& pnm) {
  size_t i = 0;
  for (int fields = 0; fields < 4; ++fields) {
    while (i < pnm.size() && isspace(static_cast<unsigned char>(pnm[i]))) ++i;
    while (i < pnm.size() && !isspace(static_cast<unsigned char>(pnm[i]))) ++i;
  }
  return pnm.substr(i + 1);
}

int maxDifference(const std::string& a, const std::string& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
  return worst;
}

// ---------------------------------------------------------------------------------------
// Hand-made JPEG data

std::string be16(int v) { return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; }

struct Jpeg {
  std::string bytes = "\xff\xd8";

  Jpeg& segment(int marker, const std::string& body) {
    bytes += '\xff';
    bytes += static_cast<char>(marker);
    bytes += be16(static_cast<int>(body.size()) + 2) + body;
    return *this;
  }
  // A quantisation table with every entry equal to value.
  Jpeg& dqt(int table, int value, bool sixteenBit = false) {
    std::string body(1, static_cast<char>((sixteenBit ? 0x10 : 0) | table));
    for (int i = 0; i < 64; ++i) body += sixteenBit ? be16(value) : std::string(1, static_cast<char>(value));
    return segment(0xdb, body);
  }
  // comps: id, sampling byte (h << 4 | v), quantisation table.
  Jpeg& frame(int marker, int width, int height, const std::vector<std::array<int, 3>>& comps, int precision = 8) {
    std::string body(1, static_cast<char>(precision));
    body += be16(height) + be16(width) + static_cast<char>(comps.size());
    for (const auto& c : comps) body += std::string{static_cast<char>(c[0]), static_cast<char>(c[1]), static_cast<char>(c[2])};
    return segment(marker, body);
  }
  // Huffman table: class and index byte, sixteen counts, the symbols.
  Jpeg& dht(int tcth, const std::vector<int>& counts, const std::string& symbols) {
    std::string body(1, static_cast<char>(tcth));
    for (int i = 0; i < 16; ++i) body += static_cast<char>(i < static_cast<int>(counts.size()) ? counts[i] : 0);
    return segment(0xc4, body + symbols);
  }
  // comps: id, table byte (dc << 4 | ac).
  Jpeg& scan(const std::vector<std::array<int, 2>>& comps, int ss = 0, int se = 63, int ahal = 0) {
    std::string body(1, static_cast<char>(comps.size()));
    for (const auto& c : comps) body += std::string{static_cast<char>(c[0]), static_cast<char>(c[1])};
    body += std::string{static_cast<char>(ss), static_cast<char>(se), static_cast<char>(ahal)};
    return segment(0xda, body);
  }
  // Entropy-coded data: padded with one bits, 0xFF stuffed.
  Jpeg& entropy(BitWriter w) {
    w.alignOnes();
    for (char c : w.bytes()) {
      bytes += c;
      if (c == '\xff') bytes += '\0';
    }
    return *this;
  }
  Jpeg& raw(const std::string& b) {
    bytes += b;
    return *this;
  }
  std::string end() { return bytes + "\xff\xd9"; }
};

// Tables for hand-made data: DC codes 00, 01, 10 for categories 0, 1 and `dcThird`; AC codes
// 00 = EOB, 01 = (run 0, size 1), 10 = `acThird`.
Jpeg greyHeader(int width, int height, int marker = 0xc0, int dcThird = 2, int acThird = 0xf0) {
  Jpeg j;
  j.dqt(0, 1).frame(marker, width, height, {{1, 0x11, 0}});
  j.dht(0x00, {0, 3}, std::string{0, 1, static_cast<char>(dcThird)});
  j.dht(0x10, {0, 3}, std::string{0, 1, static_cast<char>(acThird)});
  return j;
}

// ---------------------------------------------------------------------------------------

// cjpeg and jpegtran data decodes within 3 of djpeg -nosmooth -dct int (the inverse
// transform here is a different integer approximation), and files that hold the same
// coefficients decode to the same bytes.
TEST(DCTStream, EncoderDataMatchesTheReference) {
  REQUIRE_DCT_FIXTURES();
  std::map<std::string, std::string> groupOutput;
  for (const auto& m : codec_test::readManifest(vorn_test::fixturePath("dct/manifest.tsv"))) {
    ASSERT_EQ(m.size(), 7u);
    SCOPED_TRACE(m[0]);
    std::vector<std::string> messages;
    std::string out = decode(fixture(m[0]), -1, &messages);
    EXPECT_TRUE(messages.empty()) << messages[0];
    size_t expectedSize = size_t(std::stoi(m[3])) * std::stoi(m[4]) * std::stoi(m[5]);
    ASSERT_EQ(out.size(), expectedSize);
    std::string ref = fixture(m[1]);
    if (m[2] == "pnm") ref = pnmSamples(ref);
    ASSERT_EQ(ref.size(), expectedSize);
    EXPECT_LE(maxDifference(out, ref), 3);
    if (m[6] != "-") {
      auto it = groupOutput.find(m[6]);
      if (it == groupOutput.end())
        groupOutput[m[6]] = out;
      else
        EXPECT_TRUE(out == it->second) << "decodes differently from the rest of group " << m[6];
    }
  }
  EXPECT_EQ(groupOutput.size(), 3u);
}

TEST(DCTStream, ReadingPeekingRewindingAndFinishing) {
  REQUIRE_DCT_FIXTURES();
  for (const char* name : {"photo-base.jpg", "photo-progressive.jpg"}) {
    SCOPED_TRACE(name);
    std::string jpeg = fixture(name);
    DCTStream s(codec_test::memStreamOver(jpeg), -1);
    EXPECT_EQ(s.readByte(), -1);  // nothing before the first rewind
    bool agrees = false;
    std::string bytes = codec_test::readAllBytes(&s, &agrees);
    EXPECT_TRUE(agrees);
    EXPECT_EQ(bytes.size(), 203u * 157 * 3);
    // Rewinding again (in mid-read) starts over; finish ends the pass.
    s.rewind();
    s.readByte();
    EXPECT_TRUE(codec_test::readAllBlocks(&s) == bytes);
    s.finish();
    EXPECT_EQ(s.readByte(), -1);
    EXPECT_EQ(s.peekByte(), -1);
    EXPECT_EQ(s.streamKind(), streamDCT);
  }
}

TEST(DCTStream, PostScriptFilterText) {
  const std::string empty;
  DCTStream s(codec_test::memStreamOver(empty), -1);
  EXPECT_EQ(s.psFilterText(1, ""), nullptr);
  std::unique_ptr<ByteString> text(s.psFilterText(2, "  "));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->text(), "  << >> /DCTDecode filter\n");
}

// Editing of real files: marker segments up to the first scan.
size_t segmentOffset(const std::string& jpeg, int marker) {
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    int m = static_cast<unsigned char>(jpeg[i + 1]);
    if (m == marker) return i;
    if (m == 0xda) break;
    i += 2 + ((static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]));
  }
  return std::string::npos;
}

std::string withoutSegment(std::string jpeg, int marker) {
  size_t at = segmentOffset(jpeg, marker);
  if (at == std::string::npos) return jpeg;
  size_t len = 2 + ((static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]));
  return jpeg.erase(at, len);
}

std::string withSegmentFirst(const std::string& jpeg, int marker, const std::string& body) {
  return jpeg.substr(0, 2) + "\xff" + static_cast<char>(marker) + be16(static_cast<int>(body.size()) + 2) + body +
         jpeg.substr(2);
}

std::string adobe(int transform) { return std::string("Adobe\0\x64\0\0\0\0", 11) + static_cast<char>(transform); }

TEST(DCTStream, ColourTransformChoice) {
  REQUIRE_DCT_FIXTURES();
  // YCbCr with a JFIF segment: converted; an APP14 transform 0 turns that off even against
  // ColorTransform 1, transform 0xFF is as if no APP14 were there.
  std::string ycc = fixture("photo-444.jpg");
  std::string converted = decode(ycc), raw = decode(ycc, 0);
  EXPECT_FALSE(converted == raw);
  EXPECT_TRUE(decode(withSegmentFirst(ycc, 0xee, adobe(0)), 1) == raw);
  EXPECT_TRUE(decode(withSegmentFirst(ycc, 0xee, adobe(0xff))) == converted);
  EXPECT_TRUE(decode(withSegmentFirst(ycc, 0xee, adobe(1)), 0) == converted);

  // Components "R", "G", "B" without JFIF: not converted; with a JFIF segment: converted.
  std::string rgb = fixture("photo-rgb.jpg");
  std::string rgbOut = decode(rgb);
  std::string bare = withoutSegment(rgb, 0xee);
  EXPECT_TRUE(decode(bare) == rgbOut);
  std::string jfif = withSegmentFirst(bare, 0xe0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  EXPECT_TRUE(decode(jfif) == decode(bare, 1));
  EXPECT_FALSE(decode(jfif) == rgbOut);

  // APPn segments belong to their applications: a foreign or short APP14 is reported and
  // skipped, and the image decodes as before.
  for (const std::string& body : {std::string("Photoshop 3.0"), std::string("Adobe"), std::string("")}) {
    SCOPED_TRACE(body);
    std::vector<std::string> messages;
    EXPECT_TRUE(decode(withSegmentFirst(ycc, 0xee, body), -1, &messages) == converted);
    EXPECT_EQ(messages, std::vector<std::string>{"Bad DCT Adobe APP14 marker"});
  }
}

struct HeaderCase {
  const char* name;
  std::string jpeg;
  std::string message;
};

TEST(DCTStream, BadHeadersLeaveTheStreamEmpty) {
  auto grey = [](int marker = 0xc0) { return greyHeader(8, 8, marker); };
  BitWriter oneBlock;
  oneBlock.bits("00 00");  // DC 0, EOB
  std::vector<HeaderCase> cases = {
      {"Precision12", Jpeg().dqt(0, 1).frame(0xc0, 8, 8, {{1, 0x11, 0}}, 12).end(), "Bad DCT precision 12"},
      {"FiveComponents", Jpeg().frame(0xc0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}}).end(),
       "Bad number of components in DCT stream"},
      {"ZeroSamplingFactor", Jpeg().frame(0xc0, 8, 8, {{1, 0x22, 0}, {2, 0x01, 0}}).end(), "Bad DCT header"},
      {"SamplingFactorFive", Jpeg().frame(0xc0, 8, 8, {{1, 0x51, 0}, {2, 0x11, 0}}).end(), "Bad DCT header"},
      {"NonIntegralSampling", Jpeg().frame(0xc0, 8, 8, {{1, 0x31, 0}, {2, 0x21, 0}}).end(), "Bad DCT header"},
      {"FrameQuantisationTableFour", Jpeg().frame(0xc0, 8, 8, {{1, 0x11, 4}}).end(), "Bad DCT quantization table"},
      {"QuantisationTableFour", Jpeg().dqt(4, 1).end(), "Bad DCT quantization table"},
      {"QuantisationPrecisionTwo", Jpeg().segment(0xdb, std::string(1, '\x20') + std::string(64, '\x01')).end(),
       "Bad DCT quantization table"},
      {"HuffmanTableFour", Jpeg().dht(0x04, {1}, std::string(1, '\0')).end(), "Bad DCT Huffman table"},
      {"HuffmanTableOf257Symbols", Jpeg().dht(0x10, {0, 0, 0, 0, 0, 0, 0, 0, 255, 2}, std::string(257, '\x01')).end(),
       "Bad DCT Huffman table"},
      {"RestartIntervalLength", Jpeg().segment(0xdd, std::string("\0\x01\x02", 3)).end(), "Bad DCT restart interval"},
      {"ScanLength", grey().segment(0xda, std::string("\x01\x01\x00\x00\x3f\x00\x00", 7)).end(), "Bad DCT scan info block"},
      {"ScanUnknownComponent", grey().scan({{9, 0x00}}).end(), "Bad DCT component ID in scan info block"},
      {"ScanComponentTwice",
       Jpeg().dqt(0, 1).frame(0xc0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}).scan({{1, 0}, {1, 0}, {3, 0}}).end(),
       "Bad DCT component ID in scan info block"},
      {"ScanHuffmanTableFour", grey().scan({{1, 0x40}}).end(), "Bad DCT scan info block"},
      {"ScanCoefficientOrder", grey(0xc2).scan({{1, 0}}, 5, 2).end(), "Bad DCT coefficient numbers in scan info block"},
      {"ScanApproximationAbove13", grey(0xc2).scan({{1, 0}}, 0, 0, 0x0e).end(), "Bad DCT scan info block"},
      {"LosslessFrame", Jpeg().frame(0xc3, 8, 8, {{1, 0x11, 0}}).end(), "Unknown DCT marker <c3>"},
      {"NoScan", Jpeg().dqt(0, 1).bytes, "Bad DCT header"},
      {"ShortApp0", Jpeg().raw(std::string("\xff\xe0\x00\x10JFIF", 8)).bytes, "Bad DCT APP0 marker"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> messages;
    EXPECT_EQ(decode(c.jpeg, -1, &messages), "");
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
  }
  // The same grey frame with a good scan decodes.
  EXPECT_EQ(decode(grey().scan({{1, 0}}).entropy(oneBlock).end()), std::string(64, '\x80'));
}

TEST(DCTStream, BadEntropyData) {
  struct Case {
    const char* name;
    std::string jpeg;
    std::string output;
    std::vector<std::string> messages;
  };
  // Two MCU rows of one block each: the first decodes (DC 0, EOB), the second carries the
  // fault.
  auto twoRows = [](const std::string& secondBits, const std::string& tail, int dcThird = 2) {
    Jpeg j = greyHeader(8, 16, 0xc0, dcThird);
    j.scan({{1, 0}});
    return j.entropy(BitWriter().bits("00 00").bits(secondBits)).raw(tail).bytes;
  };
  std::string grey8(64, '\x80');
  std::vector<Case> cases = {
      // The lost row is delivered grey.
      {"UnknownCode", twoRows("1111111111111111", "\xff\xd9"), grey8 + grey8, {"Bad Huffman code in DCT stream"}},
      {"DCSizeAbove16", twoRows("10", "\xff\xd9", 17), grey8 + grey8, {"Bad Huffman code in DCT stream"}},
      {"MarkerInsideABlock", twoRows("", "\xff\x12"), grey8 + grey8, {"Bad DCT data: missing 00 after ff"}},
      {"DataEndsInsideABlock", twoRows("", ""), grey8 + grey8, {"Premature end of DCT data"}},
      {"GarbageForTrailer", greyHeader(8, 8).scan({{1, 0}}).entropy(BitWriter().bits("0000")).raw("\xff\xd8").bytes,
       grey8, {"Bad DCT trailer"}},
      {"HeightZeroRowMode", greyHeader(8, 0).scan({{1, 0}}).end(), "", {}},
      {"HeightZeroWholeFrame", greyHeader(8, 0, 0xc2).scan({{1, 0}}, 0, 0).end(), "", {"Invalid image size in DCT stream"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> messages;
    EXPECT_EQ(codec_test::hexBytes(decode(c.jpeg, -1, &messages)), codec_test::hexBytes(c.output));
    EXPECT_EQ(messages, c.messages);
  }
}

// Coefficients at the limits of their codes with 16-bit quantisers: the predictor, the
// dequantised values and the transform stay defined (the sanitizer build checks this).
TEST(DCTStream, ExtremeCoefficients) {
  // 40,000 blocks (10 rows of 4,000) each adding the largest DC difference (65,535).
  const int blocks = 40000;
  Jpeg tall;
  tall.dqt(0, 65535, true).frame(0xc0, 8 * blocks / 10, 80, {{1, 0x11, 0}});
  tall.dht(0x00, {0, 3}, std::string{0, 1, 16}).dht(0x10, {0, 3}, std::string{0, 1, 0x0f});
  tall.scan({{1, 0}});
  BitWriter w;
  for (int i = 0; i < blocks; ++i) w.bits("10").value(0xffff, 16).bits("00");
  std::string out = decode(tall.entropy(w).end());
  ASSERT_EQ(out.size(), 64u * blocks);
  EXPECT_EQ(out.back(), '\xff');

  // Every AC coefficient at +-32767 times 65535.
  Jpeg full;
  full.dqt(0, 65535, true).frame(0xc0, 8, 8, {{1, 0x11, 0}});
  full.dht(0x00, {0, 3}, std::string{0, 1, 16}).dht(0x10, {0, 3}, std::string{0, 0x0f, 0x01});
  full.scan({{1, 0}});
  BitWriter f;
  f.bits("10").value(0, 16);
  for (int k = 1; k < 64; ++k) f.bits("01").value(k & 1 ? 0x7fff : 0, 15);
  EXPECT_EQ(decode(full.entropy(f).end()).size(), 64u);
}

TEST(DCTStream, ProgressiveScans) {
  // DC first scan (coefficient 0, Al 1), then scans that must not break it.
  auto dcScan = [](Jpeg j) { return j.scan({{1, 0}}, 0, 0, 0x01).entropy(BitWriter().bits("00")); };
  std::string grey8(64, '\x80');

  // An AC run that passes the end of the band fails the block; the DC scan stands.
  Jpeg passesBand = dcScan(greyHeader(8, 8, 0xc2, 2, 0xa1));
  passesBand.scan({{1, 0}}, 1, 5).entropy(BitWriter().bits("10").bits("1"));
  std::vector<std::string> messages;
  EXPECT_EQ(decode(passesBand.end(), -1, &messages), grey8);
  EXPECT_EQ(messages, std::vector<std::string>{"Bad Huffman code in DCT stream"});

  // A second frame header between scans ends the scan loop.
  Jpeg secondFrame = dcScan(greyHeader(8, 8, 0xc2));
  secondFrame.frame(0xc2, 16, 16, {{1, 0x11, 0}}).scan({{1, 0}}, 0, 0, 0x10).entropy(BitWriter().bits("1"));
  EXPECT_EQ(decode(secondFrame.end(), -1, &messages), grey8);
  EXPECT_EQ(messages, std::vector<std::string>{"Unknown DCT marker <c2>"});

  // Refinement scans beyond the scan limit are not decoded; the image is delivered.
  Jpeg many = dcScan(greyHeader(8, 8, 0xc2));
  for (int i = 0; i < limits::kMaxDCTScans + 5; ++i) many.scan({{1, 0}}, 0, 0, 0x10).entropy(BitWriter().bits("1"));
  std::string out = decode(many.end(), -1, &messages);
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(messages, std::vector<std::string>{"Too many scans in DCT stream"});
}

TEST(DCTStream, RealFilesCutShort) {
  REQUIRE_DCT_FIXTURES();
  // A progressive file whose later scans are missing still decodes from the first ones.
  std::string progressive = fixture("photo-progressive.jpg");
  size_t second = progressive.find("\xff\xda", segmentOffset(progressive, 0xda) + 2);
  ASSERT_NE(second, std::string::npos);
  std::vector<std::string> messages;
  std::string out = decode(progressive.substr(0, second) + "\xff\xd9", -1, &messages);
  EXPECT_EQ(out.size(), 203u * 157 * 3);
  EXPECT_TRUE(messages.empty());

  // Components in separate scans, only the first present: the others decode to 128.
  std::string separate = fixture("photo-separate-scans.jpg");
  size_t secondScan = separate.find("\xff\xda", segmentOffset(separate, 0xda) + 2);
  ASSERT_NE(secondScan, std::string::npos);
  out = decode(separate.substr(0, secondScan) + "\xff\xd9", 0);
  ASSERT_EQ(out.size(), 203u * 157 * 3);
  bool chromaGrey = true;
  for (size_t i = 0; i < out.size(); i += 3) chromaGrey &= out[i + 1] == '\x80' && out[i + 2] == '\x80';
  EXPECT_TRUE(chromaGrey);

}

// Damaged entropy data in row mode costs the rest of its restart interval, delivered grey;
// decoding resumes at the next restart marker.
TEST(DCTStream, DamagedDataIsFilledAndResynchronised) {
  REQUIRE_DCT_FIXTURES();
  const size_t mcuRow = 16 * 203 * 3;  // 4:2:0, one restart interval per MCU row
  std::string restart = fixture("photo-restart-rows.jpg");
  std::string good = decode(restart);
  size_t scan = segmentOffset(restart, 0xda);
  size_t rst2 = restart.find("\xff\xd2", scan), rst3 = restart.find("\xff\xd3", scan);
  ASSERT_TRUE(rst2 != std::string::npos && rst3 != std::string::npos);

  // A marker out of sequence is reported; the interval after it still decodes.
  std::string renumbered = restart;
  renumbered[rst2 + 1] = '\xd5';
  std::vector<std::string> messages;
  EXPECT_TRUE(decode(renumbered, -1, &messages) == good);
  EXPECT_EQ(messages, std::vector<std::string>(2, "Bad DCT data: incorrect restart marker"));

  // Garbage (with marker-like bytes) inside the fourth interval, MCU row 3: that row goes
  // grey from the first bad block on, the rows around it are as before.
  std::string damaged = restart;
  for (size_t i = rst2 + 2; i < rst2 + 12; ++i) damaged[i] = '\xff';
  std::string out = decode(damaged, -1, &messages);
  ASSERT_EQ(out.size(), good.size());
  EXPECT_FALSE(messages.empty());
  EXPECT_TRUE(out.substr(0, 3 * mcuRow) == good.substr(0, 3 * mcuRow));
  EXPECT_TRUE(out.substr(4 * mcuRow) == good.substr(4 * mcuRow));
  EXPECT_TRUE(out.substr(4 * mcuRow - 48, 48) == std::string(48, '\x80')) << "the end of row 3";

  // A file cut inside its entropy data: everything decoded before the cut stands, the rest
  // of the image is grey, and the early end is said once.
  std::string cut = restart.substr(0, rst3 - 200);
  out = decode(cut, -1, &messages);
  ASSERT_EQ(out.size(), good.size());
  EXPECT_EQ(messages, std::vector<std::string>{"Premature end of DCT data"});
  EXPECT_TRUE(out.substr(0, 3 * mcuRow) == good.substr(0, 3 * mcuRow));
  EXPECT_TRUE(out.substr(5 * mcuRow) == std::string(good.size() - 5 * mcuRow, '\x80'));
}

}  // namespace
