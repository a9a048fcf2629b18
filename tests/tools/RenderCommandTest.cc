// vorn render: output formats and conversions (BMP and JPEG files among them), page lists,
// the DC and GDI roads, argument errors, pages that cannot be
// rendered, safe replacement of the output file, encrypted documents.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "api/DocEntry.h"
#include "api/Vorn.h"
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

unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Files written beside the output and moved over it get the mode a new file gets (0666 less
// the umask), or keep the mode of the file they replace; the temporary file's 0600 never
// reaches the user. Every writer of the tool that publishes a file: PNM, BMP and JPEG pages
// and PostScript jobs.
TEST(RenderCommand, OutputsGetTheModeOfANewFileOrOfTheFileTheyReplace) {
  const std::string dir = vorn_test::makeTempDir("render-modes");
  const mode_t mask = ::umask(022);
  const std::vector<std::vector<std::string>> commands = {
      {"render", vectorPdf(), "-p", "1", "-r", "20", "-o", dir + "/a.ppm"},
      {"render", vectorPdf(), "-p", "1", "-r", "20", "--mode", "gray", "-o", dir + "/a.pgm"},
      {"render", vectorPdf(), "-p", "1", "-r", "20", "-o", dir + "/a.bmp"},
      {"render", vectorPdf(), "-p", "1", "-r", "20", "-o", dir + "/a.jpg"},
      {"ps", vectorPdf(), "-p", "1", "-o", dir + "/a.ps"},
  };
  for (const auto& args : commands) {
    const std::string& out = args.back();
    SCOPED_TRACE(out);
    ASSERT_EQ(runVorn(args).status, 0);
    EXPECT_EQ(modeOf(out), 0644u);
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(runVorn(args).status, 0);
    EXPECT_EQ(modeOf(out), 0640u);
  }
  ::umask(mask);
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


// The pixels (of the pixel size of a P6 or P5 file) in the area both images cover that
// differ.
int64_t sharedAreaDiffers(const Pnm& a, const Pnm& b) {
  const int bytes = a.magic == "P6" ? 3 : 1;
  int64_t differing = 0;
  for (int y = 0; y < std::min(a.height, b.height); ++y) {
    for (int x = 0; x < std::min(a.width, b.width); ++x) {
      differing += a.samples.compare((size_t(y) * a.width + x) * bytes, bytes, b.samples,
                                     (size_t(y) * b.width + x) * bytes, bytes) != 0;
    }
  }
  return differing;
}

// The PIL reader of Debian's interpreter, an outside check of our BMP files.
bool havePil() {
  return vorn_test::runCommand({"/usr/bin/python3", "-c", "import PIL.Image"}).status == 0;
}

// Whether PIL reads the two files to the same size and RGB pixels ("same"), else what
// differs.
std::string pilCompare(const std::string& a, const std::string& b) {
  const char* script =
      "import sys\n"
      "from PIL import Image\n"
      "x, y = (Image.open(p) for p in sys.argv[1:3])\n"
      "if x.size[1] == y.size[1] and 0 < x.size[0] - y.size[0] < 8: x = x.crop((0, 0) + y.size)\n"
      "if x.size != y.size: print('sizes', x.size, y.size)\n"
      "elif x.convert('RGB').tobytes() != y.convert('RGB').tobytes(): print('pixels differ')\n"
      "else: print('same')\n";
  auto r = vorn_test::runCommand({"/usr/bin/python3", "-c", script, a, b});
  return r.out + r.err;
}

// BMP files hold exactly the pixels of the PNM files of the same page, in every mode, on
// the bitmap and DC roads (a one-bit BMP has up to 7 columns more: its width is rounded up
// to 8).
TEST(RenderCommand, BmpFilesHoldThePixelsOfThePnmFiles) {
  if (!havePil()) GTEST_SKIP() << "python3-pil not installed";
  const std::string dir = vorn_test::makeTempDir("render-bmp");
  struct Case {
    const char* mode;
    const char* pnm;
  } cases[] = {{"rgb", "ppm"}, {"gray", "pgm"}, {"mono", "pbm"}};
  for (const Case& c : cases) {
    for (const char* road : {"bitmap", "dc"}) {
      // A one-bit page on the DC road is drawn on a 24-bit context.
      if (std::string(road) == "dc" && std::string(c.mode) == "mono") continue;
      SCOPED_TRACE(std::string(c.mode) + " " + road);
      const std::string bmp = dir + "/page.bmp", pnm = dir + "/page." + c.pnm;
      for (const std::string& out : {bmp, pnm}) {
        auto r = runVorn({"render", vectorPdf(), "-p", "2", "-r", "45", "--mode", c.mode, "--road", road, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
      }
      EXPECT_EQ(pilCompare(bmp, pnm), "same\n");
      if (std::string(road) == "dc") {
        // The context road gives the bitmap road's pixels, on a context as large as
        // GetPageBitmapSize says (the size truncated, the raster's rounded: a row and a
        // column fewer here).
        const std::string direct = dir + "/direct." + c.pnm;
        ASSERT_EQ(runVorn({"render", vectorPdf(), "-p", "2", "-r", "45", "--mode", c.mode, "-o", direct}).status, 0);
        const Pnm onDc = readPnm(pnm), bitmap = readPnm(direct);
        EXPECT_EQ(onDc.width, bitmap.width - 1);
        EXPECT_EQ(onDc.height, bitmap.height - 1);
        EXPECT_EQ(sharedAreaDiffers(onDc, bitmap), 0);
      }
    }
  }
  // A PNM file is as wide as the page; a one-bit bitmap is rounded up to 8 pixels (the BMP
  // file's extra columns are cropped above).
  EXPECT_EQ(readPnm(dir + "/page.pbm").width, 363);
  EXPECT_EQ(readPnm(dir + "/page.ppm").width, 362);  // the DC road's, a column fewer
}

// The BMP files of a page list (made from the rows of the kept raster, in a bitmap kept
// from page to page) are byte for byte the files SaveDIBToFile writes from
// ConvertPageToBitmap's bitmaps, on pages of several sizes and rotations, grey and colour.
TEST(RenderCommand, BmpPageListsHoldTheExportsFiles) {
  const std::string dir = vorn_test::makeTempDir("render-bmp-list");
  vornAttach();
  for (const std::string& file : {vectorPdf(), vorn_test::fixturePath("reader/pages-attributes.pdf")}) {
    const unsigned long doc = QVBVorn::OpenPDF(file.c_str(), nullptr, nullptr, 0x40);
    ASSERT_NE(doc, 0u) << file;
    int pages = 0;
    ASSERT_TRUE(QVBVorn::GetPageCount(doc, &pages));
    ASSERT_GE(pages, 2);
    for (const char* mode : {"rgb", "gray"}) {
      SCOPED_TRACE(file + " " + mode);
      auto r = runVorn({"render", file, "-p", "1-N", "-r", "30", "--mode", mode, "-o", dir + "/list-%d.bmp"});
      ASSERT_EQ(r.status, 0) << r.err;
      const auto dibMode = std::string(mode) == "rgb" ? plat::dibBgr8 : plat::dibGray8;
      for (int page = 1; page <= pages; ++page) {
        struct {
          plat::BITMAPINFOHEADER header;
          plat::RGBQUAD colours[256];
        } dib;
        auto* info = reinterpret_cast<plat::BITMAPINFO*>(&dib);
        unsigned char* bits = nullptr;
        ASSERT_TRUE(QVBVorn::ConvertPageToBitmap(doc, page, 30, dibMode, info, &bits, false, true));
        const std::string expected = dir + "/export.bmp";
        EXPECT_GT(QVBVorn::SaveDIBToFile(expected.c_str(), *info, bits), 0u);
        QVBVorn::FreeDIBBits(bits);
        EXPECT_EQ(vorn_test::readFile(dir + "/list-" + std::to_string(page) + ".bmp"),
                  vorn_test::readFile(expected))
            << "page " << page;
      }
    }
    QVBVorn::ClosePDF(doc);
  }
}

double psnr(const Pnm& a, const Pnm& b) {
  if (a.samples.size() != b.samples.size() || a.samples.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    const double d = double(uint8_t(a.samples[i])) - double(uint8_t(b.samples[i]));
    sum += d * d;
  }
  const double mse = sum / double(a.samples.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(RenderCommand, JpegFilesAreBaselineAndCloseToThePpm) {
  if (!vorn_test::haveProgram("djpeg")) GTEST_SKIP() << "djpeg not installed";
  const std::string dir = vorn_test::makeTempDir("render-jpeg");
  // A text page and a page of vector art.
  struct Case {
    std::string file;
    const char* page;
  } cases[] = {{vorn_test::fixturePath("text/html-article.pdf"), "1"}, {vectorPdf(), "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string jpg = dir + "/page.jpg", ppm = dir + "/page.ppm", back = dir + "/back.ppm";
    ASSERT_EQ(runVorn({"render", c.file, "-p", c.page, "-r", "100", "-o", jpg}).status, 0);
    ASSERT_EQ(runVorn({"render", c.file, "-p", c.page, "-r", "100", "-o", ppm}).status, 0);
    const std::string jpeg = vorn_test::readFile(jpg);
    EXPECT_NE(jpeg.find("\xff\xc0"), std::string::npos) << "baseline";
    EXPECT_EQ(jpeg.find("\xff\xc2"), std::string::npos) << "not progressive";
    auto d = vorn_test::runCommand({"djpeg", "-pnm", "-outfile", back, jpg});
    ASSERT_EQ(d.status, 0) << d.err;
    const double db = psnr(readPnm(back), readPnm(ppm));
    EXPECT_GE(db, 30) << db << " dB";
  }
}

// Several pages in one run: OUT's "%d" becomes each page number, every page as a render of
// that page alone gives it; several pages without "%d" are a usage error.
TEST(RenderCommand, PageListsWriteOneFilePerPage) {
  const std::string dir = vorn_test::makeTempDir("render-pages");
  const std::string html = vorn_test::fixturePath("text/html-article.pdf");
  auto r = runVorn({"render", vectorPdf(), "-p", "2,1", "-r", "30", "-o", dir + "/v-%d.ppm"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* road : {"bitmap", "gdi"}) {
    SCOPED_TRACE(road);
    r = runVorn({"render", vectorPdf(), "-p", "1-N", "-r", "30", "--road", road, "-o", dir + "/all-%d.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const char* page : {"1", "2"}) {
    const std::string one = dir + "/one.ppm";
    ASSERT_EQ(runVorn({"render", vectorPdf(), "-p", page, "-r", "30", "-o", one}).status, 0);
    EXPECT_TRUE(vorn_test::readFile(dir + "/v-" + page + ".ppm") == vorn_test::readFile(one)) << "page " << page;
    EXPECT_EQ(vorn_test::readFile(dir + "/all-" + page + ".bmp").substr(0, 2), "BM");
  }
  // Every page when no list is given; a page past the end fails that page only.
  r = runVorn({"render", html, "-r", "20", "--mode", "gray", "-o", dir + "/h-%d.pgm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readPnm(dir + "/h-1.pgm").magic, "P5");
  r = runVorn({"render", vectorPdf(), "-p", "1,9", "-r", "20", "-o", dir + "/p-%d.ppm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no page 9"), std::string::npos) << r.err;
  EXPECT_EQ(readPnm(dir + "/p-1.ppm").magic, "P6");
  r = runVorn({"render", vectorPdf(), "-p", "1-2", "-o", dir + "/both.ppm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("%d"), std::string::npos) << r.err;
  r = runVorn({"render", vectorPdf(), "-p", "1", "--road", "paint", "-o", dir + "/x.ppm"});
  EXPECT_EQ(r.status, 2);
}

// The GDI road against the raster road without anti-aliasing: paths and text come out as
// GDI drawing, so a few edge pixels differ and no ink is missing.
TEST(RenderCommand, TheGdiRoadDrawsThePageOfTheRasterRoad) {
  const std::string dir = vorn_test::makeTempDir("render-gdi");
  for (const char* page : {"1", "2"}) {
    SCOPED_TRACE(page);
    const std::string gdi = dir + "/gdi.ppm", raster = dir + "/raster.ppm";
    ASSERT_EQ(runVorn({"render", vectorPdf(), "-p", page, "-r", "60", "--road", "gdi", "-o", gdi}).status, 0);
    ASSERT_EQ(runVorn({"render", vectorPdf(), "-p", page, "-r", "60", "--no-aa", "-o", raster}).status, 0);
    const Pnm a = readPnm(gdi), b = readPnm(raster);
    const int64_t differing = sharedAreaDiffers(a, b);
    const double share = double(differing) / (double(a.width) * a.height);
    // Outlines of strokes and fills fall a pixel apart (another filler and stroker): 1.1%
    // of page 2, which is mostly thick strokes.
    EXPECT_LT(share, 0.03) << differing << " pixels differ";
    // No ink block is missing or extra: each differing pixel has one of nearly its colour
    // within 2 pixels in the other image.
    int64_t unexplained = 0;
    auto at = [](const Pnm& p, int x, int y, int c) { return int(uint8_t(p.samples[(size_t(y) * p.width + x) * 3 + c])); };
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        bool same = true, near = false;
        for (int c = 0; c < 3; ++c) same = same && at(a, x, y, c) == at(b, x, y, c);
        for (int dy = -2; dy <= 2 && !same && !near; ++dy) {
          for (int dx = -2; dx <= 2 && !near; ++dx) {
            const int X = x + dx, Y = y + dy;
            if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
            int worst = 0;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(at(a, x, y, c) - at(b, X, Y, c)));
            near = worst <= 40;
          }
        }
        unexplained += !same && !near;
      }
    }
    EXPECT_EQ(unexplained, 0);
  }
}

}  // namespace
