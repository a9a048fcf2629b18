// vorn print against the test printers of a printers file: its output and exit status, the
// sheets of the GDI and bitmap roads against `vorn render --mode gray`, and the PostScript
// job in Ghostscript against `vorn render`.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/PostScriptCheck.h"
#include "tests/support/TestSupport.h"

namespace {

// A binary PGM or PPM image with one byte per sample and rows packed without padding. Zero
// channels mark a file that could not be read as such.
struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::string data;
  // Colour is weighted in thousandths and truncated, so pure red gives 255 * 299 / 1000 = 76 and
  // white stays 255. The position is not checked; x and y must lie inside the image.
  int grey(int x, int y) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + (size_t(y) * width + x) * channels;
    return channels == 1 ? p[0] : (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
  }
};

// Collects the four header words (magic, width, height, largest value) and takes the rest as
// pixels. The largest value is not examined.
Pnm readPnm(const std::string& path) {
  Pnm out;
  const std::string file = vorn_test::readFile(path);
  size_t at = 0;
  std::vector<std::string> header;
  while (header.size() < 4 && at < file.size()) {
    if (file[at] == '#') {
      // Stops at the newline itself, which the next round skips as white space. Without a newline
      // the position becomes npos and the loop ends.
      at = file.find('\n', at);
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(file[at]))) {
      ++at;
      continue;
    }
    const size_t end = file.find_first_of(" \t\r\n", at);
    header.push_back(file.substr(at, end - at));
    at = end;
  }
  // A file too short for a header, an empty one included, returns with zero channels.
  if (header.size() < 4) return out;
  out.channels = header[0] == "P6" ? 3 : header[0] == "P5" ? 1 : 0;
  out.width = std::atoi(header[1].c_str());
  out.height = std::atoi(header[2].c_str());
  // Exactly one white-space byte separates the header from the pixels. Skipping more would lose
  // pixels whose values happen to be white-space codes.
  out.data = file.substr(at + 1);
  // The size must match exactly: a 2 x 3 PPM needs 18 bytes of pixels. A truncated file is thus
  // reported as unreadable.
  if (out.data.size() != size_t(out.width) * out.height * out.channels) out.channels = 0;
  return out;
}

// Pixels within 8 levels, and blocks of 8 x 8 with ink on one side and none within 2
// pixels on the other; the sheet's (x, y) is the reference's (x + dx, y + dy).
struct Comparison {
  // Share of the compared pixels, from 0 to 1.
  double equalShare = 0;
  // Blocks, not pixels: missing ones have ink only in the reference, extra ones only in the sheet.
  int missing = 0, extra = 0;
};
// Works on the area both images cover once the reference is shifted, which must not be empty
// because the share is divided by its size.
Comparison compare(const Pnm& ref, const Pnm& sheet, int dx, int dy) {
  Comparison c;
  const int w = std::min(sheet.width, ref.width - dx), h = std::min(sheet.height, ref.height - dy);
  int64_t equal = 0;
  std::vector<uint8_t> inkRef(size_t(w) * h), inkSheet(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int a = ref.grey(x + dx, y + dy), b = sheet.grey(x, y);
      equal += std::abs(a - b) <= 8;
      // Ink is anything darker than mid-grey: 127 counts, 128 does not.
      inkRef[size_t(y) * w + x] = a < 128;
      inkSheet[size_t(y) * w + x] = b < 128;
    }
  }
  c.equalShare = double(equal) / (int64_t(w) * h);
  // Counts ink in a half-open window clipped to the compared area, so callers may pass windows
  // that reach over its edges.
  auto count = [&](const std::vector<uint8_t>& ink, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) n += ink[size_t(y) * w + x];
    return n;
  };
  for (int by = 0; by < h; by += 8) {
    for (int bx = 0; bx < w; bx += 8) {
      // A block needs 16 of its 64 pixels inked before it counts, which ignores thin traces. The
      // other image is searched in a 12 x 12 window: for the block at 8, columns 6 to 17. Ink
      // moved by up to two pixels is therefore not reported.
      c.missing += count(inkRef, bx, by, bx + 8, by + 8) >= 16 && count(inkSheet, bx - 2, by - 2, bx + 10, by + 10) == 0;
      c.extra += count(inkSheet, bx, by, bx + 8, by + 8) >= 16 && count(inkRef, bx - 2, by - 2, bx + 10, by + 10) == 0;
    }
  }
  return c;
}

// Gives each test its own printers file and names it in the environment, which has to happen
// before vorn is started.
class PrintCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vorn_test::makeTempDir("print-command");
    // One printer per line. The two PostScript printers differ in driver name and in escape 4115,
    // which only "ps" lists; "plain" has neither a driver nor raster capabilities. The tests below
    // depend on these sizes, offsets and resolutions.
    vorn_test::writeFile(dir_ + "/printers",
                         "name=ps;driver=C:\\drv\\PSCRIPT.DLL;technology=PostScript;escapes=4115,19,33,20;dpi=100;"
                         "size=850,1100;offset=10,10;folder=" + dir_ + "\n"
                         "name=ps-tech;driver=C:\\drv\\OTHER.DLL;technology=PostScript;escapes=20,19,33;dpi=100;"
                         "size=850,1100;folder=" + dir_ + "\n"
                         "name=raster;rastercaps=0x200;dpi=150;size=1275,1650;offset=25,25;folder=" + dir_ + "\n"
                         "name=plain;dpi=150;folder=" + dir_ + "\n");
    setenv("VORN_PRINTERS", (dir_ + "/printers").c_str(), 1);
    file_ = vorn_test::fixturePath("print/numbered.pdf");
  }
  // The variable belongs to the whole test process, so it is removed before other tests run.
  void TearDown() override { unsetenv("VORN_PRINTERS"); }
  std::string dir_, file_;
};

TEST_F(PrintCommand, SheetsAndResultsOnStandardOutput) {
  const std::string out = vorn_test::makeTempDir("print-command-out");
  // Two passes of three pages with one blank sheet between them make 3 + 1 + 3 = 7 sheets; no
  // blank follows the last pass.
  vorn_test::CommandResult r = vorn_test::runVorn({"print", file_, "--printer", "raster", "-p", "2-4", "--copies", "2",
                                                   "--blank-between-passes", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "sheet 1: page 2\nsheet 2: page 3\nsheet 3: page 4\nsheet 4: blank\nsheet 5: page 2\nsheet 6: page 3\n"
            "sheet 7: page 4\nresult 0\n");
  // The printable width is the paper less the offset on both sides: 1275 - 2 * 25 = 1225.
  EXPECT_EQ(readPnm(out + "/raster-job1-sheet7.ppm").width, 1225);
  // One showpage for each of the seven sheets, the blank one included.
  EXPECT_EQ(vorn_test::readFile(out + "/raster-job1.ps"), "%!PS-Adobe-3.0\n" + std::string() +
                                                               "showpage\nshowpage\nshowpage\nshowpage\nshowpage\n"
                                                               "showpage\nshowpage\n");
  // Results other than 0 exit 1; bad arguments 2.
  r = vorn_test::runVorn({"print", file_, "--printer", "plain"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result 6\n");
  // Page 4 exists, but a range reaching past the document prints no sheet at all.
  r = vorn_test::runVorn({"print", file_, "--printer", "raster", "-p", "4-9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result 7\n");
  // An unknown printer is a failure of the job, status 1, not of the arguments.
  r = vorn_test::runVorn({"print", file_, "--printer", "nobody"});
  EXPECT_EQ(r.status, 1);
  // The first element is spelled out because the list's element type is deduced from it; the
  // nested braces that follow have no type of their own.
  for (std::vector<std::string> bad : {
           std::vector<std::string>{"print", file_},
           {"print", file_, "--printer", "raster", "--copies", "x"},
           {"print", file_, "--printer", "raster", "-p", "2-x"},
           {"print", file_, "--printer", "raster", "--offset", "1"},
           {"print", file_, "--printer", "raster", "--overlay", "over;text;1;2;10;Wingdings;r;000000;0;x"},
           {"print", file_, "--printer", "raster", "--overlay", "over;rect;1;2;3"},
           {"print", file_, "--printer", "raster", "--overlay", "sideways;rect;1;2;3;4;1;000000"},
           {"print", file_, "--printer", "raster", "--bogus"},
       }) {
    r = vorn_test::runVorn(bad);
    EXPECT_EQ(r.status, 2) << bad.back() << "\n" << r.err;
  }
  // The overlay is well formed and only its image file is absent, hence status 1 instead of 2.
  r = vorn_test::runVorn({"print", file_, "--printer", "raster", "--overlay", "over;image;1;2;72;" + dir_ + "/no.ppm"});
  EXPECT_EQ(r.status, 1);
}

TEST_F(PrintCommand, RasterSheetsMatchTheGreyRender) {
  const std::string ref = dir_ + "/ref.pgm";
  // Rendered at the printer's 150 dpi so that pixels correspond one to one with the sheet.
  vorn_test::CommandResult r =
      vorn_test::runVorn({"render", file_, "-p", "3", "-r", "150", "--mode", "gray", "--no-aa", "-o", ref});
  ASSERT_EQ(r.status, 0) << r.err;
  const Pnm reference = readPnm(ref);
  // Also stops the test when the reference could not be read, since that leaves zero channels.
  ASSERT_EQ(reference.channels, 1);
  for (const char* road : {"gdi", "bitmap"}) {
    SCOPED_TRACE(road);
    const std::string out = vorn_test::makeTempDir(std::string("print-sheets-") + road);
    std::vector<std::string> args = {"print", file_, "--printer", "raster", "-p", "3", "-o", out};
    if (std::string(road) == "bitmap") args.push_back("--bitmap");
    r = vorn_test::runVorn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Pnm sheet = readPnm(out + "/raster-job1-sheet1.ppm");
    ASSERT_EQ(sheet.channels, 3);
    // The sheet starts at the printer's offset of 25,25, so its pixel (0, 0) is compared with the
    // reference's (25, 25).
    const Comparison c = compare(reference, sheet, 25, 25);
    EXPECT_GT(c.equalShare, 0.98);
    EXPECT_EQ(c.missing, 0);
    EXPECT_EQ(c.extra, 0);
  }
}

TEST_F(PrintCommand, PostScriptJobsRunAndMatchTheRender) {
  if (!vorn_test::haveGhostscript()) GTEST_SKIP() << "no gs";
  const std::string ref = dir_ + "/ref72.pgm";
  // Keeps anti-aliasing on, unlike the raster test, to match the smoothed Ghostscript pages below.
  ASSERT_EQ(vorn_test::runVorn({"render", file_, "-p", "2", "-r", "72", "--mode", "gray", "-o", ref}).status, 0);
  const Pnm reference = readPnm(ref);
  for (const char* printer : {"ps", "ps-tech"}) {
    SCOPED_TRACE(printer);
    const std::string out = vorn_test::makeTempDir(std::string("print-ps-") + printer);
    vorn_test::CommandResult r =
        vorn_test::runVorn({"print", file_, "--printer", printer, "--postscript", "-p", "1-3", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sheet 1: page 1\nsheet 2: page 2\nsheet 3: page 3\nresult 0\n");
    const std::string job = out + "/" + printer + "-job1.ps";
    EXPECT_TRUE(vorn_test::checkPostScriptJob(job, true));
    // At 72 dpi one pixel is one point, and 612 x 792 points is the printers' paper: 850 / 100
    // inches * 72 = 612. The fixed media keeps the job from changing that size.
    r = vorn_test::runGhostscript(job, {"-sDEVICE=pgmraw", "-r72", "-dDEVICEWIDTHPOINTS=612",
                                        "-dDEVICEHEIGHTPOINTS=792", "-dFIXEDMEDIA", "-dTextAlphaBits=4",
                                        "-dGraphicsAlphaBits=4", "-o", out + "/page%d.pgm"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The job starts at page 1, so page2.pgm is the page rendered as the reference. No shift is
    // applied, even for "ps" with its offset of 10,10.
    const Comparison c = compare(reference, readPnm(out + "/page2.pgm"), 0, 0);
    EXPECT_GT(c.equalShare, 0.97);
    EXPECT_EQ(c.missing, 0);
    EXPECT_EQ(c.extra, 0);
  }
  // The file road: a whole job in the folder, nothing at the printer.
  const std::string out = vorn_test::makeTempDir("print-ps-file");
  // With --ps-file the job goes to a file named after the document, and no sheet lines are
  // printed.
  vorn_test::CommandResult r =
      vorn_test::runVorn({"print", file_, "--printer", "ps", "--postscript", "--ps-file", out, "-p", "2-3", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result 0\n");
  EXPECT_TRUE(vorn_test::checkPostScriptJob(out + "/numbered.ps"));
  // The printer's own job holds its opening line and no pages.
  EXPECT_EQ(vorn_test::readFile(out + "/ps-job1.ps"), "%!PS-Adobe-3.0\n");
}

}  // namespace
