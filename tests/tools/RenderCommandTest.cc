// vorn render: output formats and conversions, argument errors, pages that cannot be
// rendered, safe replacement of the output file, encrypted documents.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using vorn_test::runVorn;

struct Pnm {
  std::string magic;
  int width = 0, height = 0;
  std::string samples;
};

Pnm readPnm(const std::string& path) {
  Pnm p;
  std::string data = vorn_test::readFile(path);
  std::istringstream in(data);
  in >> p.magic >> p.width >> p.height;
  if (p.magic != "P4") {
    int maxval = 0;
    in >> maxval;
  }
  in.get();
  p.samples = data.substr(static_cast<size_t>(in.tellg()));
  return p;
}

std::string vectorPdf() { return vorn_test::fixturePath("rasterdev/vector.pdf"); }

TEST(RenderCommand, WritesEachFormatByExtension) {
  std::string dir = vorn_test::makeTempDir("render-formats");
  // Page 1 is 560 x 440 points; at 72 dpi its ring of grey 0.3 (byte 76) covers pixel
  // (117, 240).
  struct Case {
    const char* mode;
    const char* file;
    const char* magic;
    size_t bytesPerRow;
    std::string greyPixel;  // the samples of pixel (117, 240); for PBM "1" when it is a set bit
  } cases[] = {
      {"rgb", "a.ppm", "P6", 560 * 3, "\x4c\x4c\x4c"},
      {"rgb", "a.pgm", "P5", 560, "\x4c"},
      {"gray", "g.pgm", "P5", 560, "\x4c"},
      {"gray", "g.ppm", "P6", 560 * 3, "\x4c\x4c\x4c"},
      {"rgb", "a.pbm", "P4", 70, "1"},
      {"mono", "m.pbm", "P4", 70, ""},  // halftoned: the grey is a dot pattern
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string out = dir + "/" + c.file;
    auto r = runVorn({"render", vectorPdf(), "-p", "1", "-r", "72", "--mode", c.mode, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    Pnm p = readPnm(out);
    EXPECT_EQ(p.magic, c.magic);
    EXPECT_EQ(p.width, 560);
    EXPECT_EQ(p.height, 440);
    ASSERT_EQ(p.samples.size(), c.bytesPerRow * 440);
    size_t px = 240 * c.bytesPerRow + (p.magic == "P6" ? 3 : 1) * 117;
    if (p.magic == "P4") {
      // Dark pixels are set bits; the paper is clear.
      if (!c.greyPixel.empty()) {
        EXPECT_TRUE(p.samples[240 * c.bytesPerRow + 117 / 8] & (0x80 >> (117 % 8)));
      }
      EXPECT_FALSE(p.samples[5 * c.bytesPerRow] & 0x80);
    } else {
      EXPECT_EQ(p.samples.substr(px, c.greyPixel.size()), c.greyPixel);
    }
  }
  // The default resolution is 150 dpi.
  std::string out = dir + "/default.ppm";
  ASSERT_EQ(runVorn({"render", vectorPdf(), "-p", "1", "-o", out}).status, 0);
  Pnm p = readPnm(out);
  EXPECT_EQ(p.width, 1167);
  EXPECT_EQ(p.height, 917);
}

TEST(RenderCommand, BadArgumentsAreUsageErrors) {
  std::string out = vorn_test::makeTempDir("render-args") + "/x.ppm";
  const std::vector<std::vector<std::string>> cases = {
      {"render", vectorPdf(), "-p", "1"},
      {"render", vectorPdf(), "-p", "1", "-o", "x.png"},
      {"render", vectorPdf(), "-p", "1", "--mode", "cmyk", "-o", out},
      {"render", vectorPdf(), "-p", "1", "-r", "0", "-o", out},
      {"render", vectorPdf(), "-p", "one", "-o", out},
      {"render", vectorPdf(), "-p", "1", "--mode"},
      {"render", vectorPdf(), "--antialias", "-o", out},
      {"render", "-o", out},
  };
  for (const auto& args : cases) {
    auto r = runVorn(args);
    EXPECT_EQ(r.status, 2) << args[2] << " " << r.err;
  }
}

TEST(RenderCommand, PagesThatCannotBeRenderedFailAndLeaveTheOutputAlone) {
  std::string dir = vorn_test::makeTempDir("render-fail");
  std::string out = dir + "/page.ppm";
  vorn_test::writeFile(out, "earlier");
  std::string huge = vorn_test::fixturePath("rasterdev/huge.pdf");
  for (const char* page : {"1", "2"}) {
    auto r = runVorn({"render", huge, "-p", page, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page raster budget"), std::string::npos) << r.err;
    EXPECT_TRUE(vorn_test::readFile(out) == "earlier");
  }
  auto r = runVorn({"render", huge, "-p", "4", "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no page 4"), std::string::npos) << r.err;
  r = runVorn({"render", vectorPdf(), "-p", "1", "-o", dir + "/missing/page.ppm"});
  EXPECT_EQ(r.status, 1);
  // The normal page after the huge ones renders and replaces the file.
  ASSERT_EQ(runVorn({"render", huge, "-p", "3", "-r", "72", "-o", out}).status, 0);
  EXPECT_EQ(readPnm(out).width, 100);
  // No temporary file is left beside the output.
  auto ls = vorn_test::runCommand({"/bin/ls", "-A", dir});
  EXPECT_EQ(ls.out, "page.ppm\n");
}

TEST(RenderCommand, EncryptedDocumentsTakeThePasswords) {
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
  std::string dir = vorn_test::makeTempDir("render-crypt");
  std::string locked = dir + "/locked.pdf";
  auto q = vorn_test::runCommand({"qpdf", "--encrypt", "user", "owner", "128", "--use-aes=y", "--", vectorPdf(), locked});
  ASSERT_EQ(q.status, 0) << q.err;
  std::string plain = dir + "/plain.ppm", viaUser = dir + "/user.ppm", viaOwner = dir + "/owner.ppm";
  ASSERT_EQ(runVorn({"render", vectorPdf(), "-p", "2", "-r", "50", "-o", plain}).status, 0);
  EXPECT_EQ(runVorn({"render", locked, "-p", "2", "-r", "50", "-o", dir + "/none.ppm"}).status, 1);
  ASSERT_EQ(runVorn({"render", locked, "-p", "2", "-r", "50", "--user-password", "user", "-o", viaUser}).status, 0);
  ASSERT_EQ(runVorn({"render", locked, "-p", "2", "-r", "50", "--owner-password", "owner", "-o", viaOwner}).status,
            0);
  EXPECT_TRUE(vorn_test::readFile(viaUser) == vorn_test::readFile(plain));
  EXPECT_TRUE(vorn_test::readFile(viaOwner) == vorn_test::readFile(plain));
}

}  // namespace
