// vorn decode: the factory's chain from the command line, with DecodeParms as PDF text.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/TestSupport.h"

namespace {

using vorn_test::runVorn;

std::string zlibCompress(const std::string& data) {
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(n);
  return out;
}

TEST(DecodeCommand, DecodesTheBundledSample) {
  auto r = runVorn({"decode", "FlateDecode"}, vorn_test::readFile(vorn_test::sourcePath("samples/hello.flate")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, vorn_test::readFile(vorn_test::sourcePath("samples/hello.txt")));
  EXPECT_EQ(r.err, "");
}

TEST(DecodeCommand, ChainsAndParameters) {
  // Rows of 4 bytes with the PNG Up predictor (tag 2).
  std::string rows = std::string("\x02\x01\x02\x03\x04\x02\x01\x01\x01\x01", 10);
  std::string z = zlibCompress(rows);
  auto r = runVorn({"decode", "FlateDecode", "--params", "<</Predictor 12 /Columns 4>>"}, z);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8));

  // Several filters take an array of parameters; names may carry their slash.
  static const char* hex = "0123456789abcdef";
  std::string h;
  for (unsigned char c : z) {
    h.push_back(hex[c >> 4]);
    h.push_back(hex[c & 15]);
  }
  r = runVorn({"decode", "/AHx", "Fl", "--params", "[null <</Predictor 12 /Columns 4 /Flag true /Scale 1.5 /N /X#20Y>>]"},
              h + ">");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8));
}

TEST(DecodeCommand, ReportsFilterErrorsWithAFailingStatus) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::to_string(i * 7919 % 10007) + " ";
  std::string z = zlibCompress(text);
  auto r = runVorn({"decode", "FlateDecode"}, z.substr(0, z.size() / 2));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unexpected end of file in flate stream"), std::string::npos) << r.err;

  r = runVorn({"decode", "NoSuchDecode"}, "abc");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error (0): Unknown filter 'NoSuchDecode'\n");
  EXPECT_EQ(r.out, "");
}

TEST(DecodeCommand, UsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"decode"}, {"decode", "Fl", "--params"}, {"decode", "Fl", "--params", "<</A 1"},
           {"decode", "Fl", "--params", "<</A (x)>>"}, {"decode", "Fl", "--bogus"}}) {
    auto r = runVorn(args, "");
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_NE(r.err.find("usage: vorn decode"), std::string::npos);
  }
}

}  // namespace

// The image codecs' filters are registered by the tool's start-up: a DCT stream decodes
// through the command to the samples of djpeg's decoding of it (within the rounding the
// codec tests allow).
TEST(DecodeCommand, DecodesCodecFiltersRegisteredAtStartUp) {
  const std::string jpeg = vorn_test::readFile(vorn_test::fixturePath("dct/grey-base.jpg"));
  const std::string pnm = vorn_test::readFile(vorn_test::fixturePath("dct/grey-base.pnm"));
  ASSERT_FALSE(jpeg.empty());
  ASSERT_GT(pnm.size(), 15u);
  auto r = runVorn({"decode", "DCTDecode"}, jpeg);
  EXPECT_EQ(r.status, 0) << r.err;
  // The reference is a binary PGM: its samples follow the header's three lines.
  size_t body = 0;
  for (int lines = 0; lines < 3; ++lines) body = pnm.find('\n', body) + 1;
  const std::string want = pnm.substr(body);
  ASSERT_EQ(r.out.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i < want.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<unsigned char>(r.out[i]) - static_cast<unsigned char>(want[i])));
  EXPECT_LE(worst, 3);
}

// Standard input that is a file is read as a stream from where it stands (here after four
// bytes a shell took), including a codec that reads ahead in blocks and rewinds: the same
// bytes as from a pipe.
TEST(DecodeCommand, ReadsAFileAsStandardInputFromItsPosition) {
  const std::string jpeg = vorn_test::readFile(vorn_test::fixturePath("dct/grey-base.jpg"));
  ASSERT_FALSE(jpeg.empty());
  const std::string dir = vorn_test::makeTempDir("decode-file-input");
  const std::string path = dir + "/input";
  vorn_test::writeFile(path, "skip" + jpeg);
  const std::string script = "{ dd bs=4 count=1 of=/dev/null 2>/dev/null; exec \"$0\" decode DCTDecode; } < \"$1\"";
  auto fromFile = vorn_test::runCommand({"/bin/sh", "-c", script, vorn_test::binaryPath("tools/vorn"), path});
  auto fromPipe = runVorn({"decode", "DCTDecode"}, jpeg);
  EXPECT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(fromFile.err, "");
  EXPECT_FALSE(fromPipe.out.empty());
  EXPECT_EQ(fromFile.out, fromPipe.out);

  // A truncated file reports as the truncated pipe does.
  vorn_test::writeFile(path, "skip" + jpeg.substr(0, jpeg.size() / 2));
  fromFile = vorn_test::runCommand({"/bin/sh", "-c", script, vorn_test::binaryPath("tools/vorn"), path});
  fromPipe = runVorn({"decode", "DCTDecode"}, jpeg.substr(0, jpeg.size() / 2));
  EXPECT_EQ(fromFile.status, fromPipe.status);
  EXPECT_EQ(fromFile.err, fromPipe.err);
  EXPECT_EQ(fromFile.out, fromPipe.out);
}
