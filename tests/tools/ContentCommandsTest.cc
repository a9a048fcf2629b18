// The page-content subcommands (unshare-content, merge-content, add-content, watermark,
// replace-content, drop-colour) on the content fixtures: every output passes qpdf, mutool and
// Ghostscript with the old file as its prefix, and both renderers draw what each edit
// promises: the same pixels where nothing was added, the added text, a half-opaque
// watermark, and no chromatic pixel after colour dropping.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using vorn_test::runCommand;
using vorn_test::runVorn;

namespace {

std::string fixture(const std::string& name) { return vorn_test::fixturePath("content/" + name); }

std::string copyOf(const std::string& name, const std::string& test) {
  const std::string path = vorn_test::makeTempDir(test) + "/" + name;
  vorn_test::writeFile(path, vorn_test::readFile(fixture(name)));
  return path;
}

bool havePeers() {
  return vorn_test::haveProgram("qpdf") && vorn_test::haveProgram("mutool") && vorn_test::haveProgram("gs");
}

std::string checkPdf(const std::string& path, const std::string& prefix) {
  auto r = runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/check_pdf.py"), path, "--quiet", "--prefix", prefix});
  return r.status == 0 ? "" : r.out + r.err;
}

struct Image {
  int width = 0, height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
};

// A binary PPM (P6, maxval 255).
Image readPpm(const std::string& bytes) {
  Image img;
  int maxval = 0, consumed = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &img.width, &img.height, &maxval, &consumed) == 3 && maxval == 255) {
    img.rgb = bytes.substr(static_cast<size_t>(consumed) + 1);
  }
  return img;
}

// Both renderers' pixels of one page: vorn's, then mutool's (written beside path, so path
// is a copy in the test's own folder: tests running at once must not share the files).
std::pair<Image, Image> render(const std::string& path, int page) {
  const std::string a = path + ".v.ppm", b = path + ".m.ppm";
  std::remove(a.c_str());
  std::remove(b.c_str());
  runVorn({"render", path, "-p", std::to_string(page), "-r", "36", "-o", a});
  runCommand({"mutool", "draw", "-q", "-r", "36", "-o", b, path, std::to_string(page)});
  return {readPpm(vorn_test::readFile(a)), readPpm(vorn_test::readFile(b))};
}

std::string text(const std::string& path) {
  return runCommand({"mutool", "draw", "-q", "-F", "txt", "-o", "-", path}).out;
}

std::string writeContent(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  vorn_test::writeFile(path, bytes);
  return path;
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

int pagesOf(const std::string& path) {
  return std::atoi(runCommand({"qpdf", "--show-npages", path}).out.c_str());
}

}  // namespace

TEST(ContentCommands, NormalisingKeepsEveryPixel) {
  if (!havePeers()) GTEST_SKIP() << "qpdf, mutool or gs is not installed";
  for (const char* command : {"unshare-content", "merge-content"}) {
    const std::string file = copyOf("editors.pdf", std::string("cc-") + command);
    const std::string old = copyOf("editors.pdf", std::string("cc-old-") + command);
    auto r = runVorn({command, file});
    ASSERT_EQ(r.status, 0) << command << ": " << r.err;
    EXPECT_NE(vorn_test::readFile(file), vorn_test::readFile(old)) << command;
    EXPECT_EQ(checkPdf(file, old), "") << command;
    for (int page = 1; page <= pagesOf(old); ++page) {
      auto before = render(old, page), after = render(file, page);
      EXPECT_TRUE(before.first.rgb == after.first.rgb && !after.first.rgb.empty()) << command << " vorn page " << page;
      EXPECT_TRUE(before.second.rgb == after.second.rgb && !after.second.rgb.empty()) << command << " mutool page " << page;
    }
  }
}

TEST(ContentCommands, AddedContentShowsAndTheRestStays) {
  if (!havePeers()) GTEST_SKIP() << "qpdf, mutool or gs is not installed";
  const std::string old = copyOf("editors.pdf", "cc-add-old");
  // Page 4 ends in a scaled state of its own and page 5 has no content; page 6 has a /QVB_F1
  // of an earlier export.
  for (int page : {1, 4, 5, 6}) {
    const std::string file = copyOf("editors.pdf", "cc-add-" + std::to_string(page));
    const std::string content = writeContent(dirOf(file), "content.txt", "BT /QVB_F1 20 Tf 300 40 Td (Added words) Tj ET");
    auto r = runVorn({"add-content", file, std::to_string(page), content, "--font", "Arial"});
    ASSERT_EQ(r.status, 0) << page << ": " << r.err;
    EXPECT_EQ(checkPdf(file, old), "") << page;
    EXPECT_NE(text(file).find("Added words"), std::string::npos) << page;
    if (page == 6) {
      // The new /QVB_F1 takes the name over: the earlier text stays, drawn in the new font.
      EXPECT_NE(text(file).find("Earlier export"), std::string::npos);
      continue;
    }
    // The old drawing is untouched above the added line (it sits in the page's bottom strip).
    auto before = render(old, page), after = render(file, page);
    for (auto* pair : {&before, &after}) ASSERT_FALSE(pair->first.rgb.empty() || pair->second.rgb.empty()) << page;
    const size_t row = static_cast<size_t>(before.first.width) * 3;
    const size_t strip = row * static_cast<size_t>(before.first.height - 40);
    EXPECT_TRUE(before.first.rgb.compare(0, strip, after.first.rgb, 0, strip) == 0) << "vorn page " << page;
    EXPECT_TRUE(before.second.rgb.compare(0, strip, after.second.rgb, 0, strip) == 0) << "mutool page " << page;
    EXPECT_NE(before.first.rgb, after.first.rgb) << "vorn page " << page;
  }
  // An embedded font file, and a second page of the same file.
  const std::string file = copyOf("editors.pdf", "cc-add-embedded");
  const std::string fontFile = vorn_test::sourcePath("fuzz/inputs/truetype/liberation-subset.ttf");
  const std::string content = writeContent(dirOf(file), "content.txt", "BT /QVB_F1 20 Tf 300 40 Td (Second) Tj ET");
  ASSERT_EQ(runVorn({"add-content", file, "2", content, "--font", "Helvetica"}).status, 0);
  ASSERT_EQ(runVorn({"add-content", file, "3", content, "--font", "Times New Roman=" + fontFile}).status, 0);
  EXPECT_EQ(checkPdf(file, old), "");
  EXPECT_NE(vorn_test::readFile(file).find("/FontFile2"), std::string::npos);
}

TEST(ContentCommands, WatermarksAreHalfwayBetweenPaperAndInk) {
  if (!havePeers()) GTEST_SKIP() << "qpdf, mutool or gs is not installed";
  const std::string old = fixture("editors.pdf");
  for (bool under : {false, true}) {
    const std::string file = copyOf("editors.pdf", under ? "cc-wm-under" : "cc-wm-over");
    // A black square on page 5, which is blank: half opacity gives a mid grey.
    const std::string content = writeContent(dirOf(file), "wm.txt",
                                             "/QVB_GS1 gs 0 g 100 100 200 200 re f BT /QVB_F1 40 Tf 100 400 Td (DRAFT) Tj ET");
    std::vector<std::string> args = {"watermark", file, "5", content, "--font", "Arial"};
    if (under) args.push_back("--under");
    auto r = runVorn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(checkPdf(file, old), "");
    EXPECT_NE(text(file).find("DRAFT"), std::string::npos);
    auto after = render(file, 5);
    for (const Image* img : {&after.first, &after.second}) {
      ASSERT_GT(img->width, 0);
      // 36 dpi: the square spans 50 to 150 pixels from the left and the bottom.
      const unsigned char* p = img->at(100, img->height - 100);
      EXPECT_GT(p[0], 100);
      EXPECT_LT(p[0], 155);
    }
  }
}

TEST(ContentCommands, ReplacedContentIsThePagesOnly) {
  if (!havePeers()) GTEST_SKIP() << "qpdf, mutool or gs is not installed";
  const std::string old = fixture("editors.pdf");
  const std::string file = copyOf("editors.pdf", "cc-replace");
  const std::string content = writeContent(dirOf(file), "c.txt", "BT /F1 30 Tf 72 300 Td (Replaced) Tj ET");
  ASSERT_EQ(runVorn({"replace-content", file, "2", content}).status, 0);
  EXPECT_EQ(checkPdf(file, old), "");
  const std::string t = text(file);
  EXPECT_NE(t.find("Replaced"), std::string::npos);
  // Pages 1 and 3 shared the old stream with page 2 and keep it.
  EXPECT_NE(t.find("Shared text"), std::string::npos);
}

TEST(ContentCommands, DroppedColourLeavesOnlyGreys) {
  if (!havePeers()) GTEST_SKIP() << "qpdf, mutool or gs is not installed";
  const std::string old = copyOf("colours.pdf", "cc-drop-old");
  const std::string file = copyOf("colours.pdf", "cc-drop");
  auto r = runVorn({"drop-colour", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(checkPdf(file, old), "");
  const std::string after = vorn_test::readFile(file);
  size_t eofs = 0;
  for (size_t at = after.find("%%EOF"); at != std::string::npos; at = after.find("%%EOF", at + 1)) ++eofs;
  EXPECT_EQ(eofs, 4u);  // the file's own and one per page with content
  EXPECT_EQ(text(file), text(old));
  for (int page = 1; page <= 4; ++page) {
    auto before = render(old, page);
    auto images = render(file, page);
    // mutool draws every grey neutral; vorn's conversion of CMYK greys (0 0 0 K k, which
    // colour dropping keeps) leans a few levels off neutral, as it does before dropping.
    for (const Image* img : {&images.first, &images.second}) {
      ASSERT_GT(img->width, 0) << page;
      const int spread = img == &images.first ? 6 : 0;
      size_t chromatic = 0;
      for (size_t i = 0; i + 2 < img->rgb.size(); i += 3) {
        const int r = static_cast<unsigned char>(img->rgb[i]), g = static_cast<unsigned char>(img->rgb[i + 1]),
                  b = static_cast<unsigned char>(img->rgb[i + 2]);
        if (std::max({r, g, b}) - std::min({r, g, b}) > spread) ++chromatic;
      }
      EXPECT_EQ(chromatic, 0u) << (img == &images.first ? "vorn" : "mutool") << " page " << page;
    }
    // The grey inline image draws as before (its square on page 1).
    if (page == 1) {
      const unsigned char* a = before.second.at(85, before.second.height - 85);
      const unsigned char* b = images.second.at(85, images.second.height - 85);
      EXPECT_EQ(a[0], b[0]);
    }
  }
}

TEST(ContentCommands, ArgumentsAndRefusals) {
  const std::string file = copyOf("editors.pdf", "cc-args");
  const std::string content = writeContent(dirOf(file), "c.txt", "0 g");
  const std::string original = vorn_test::readFile(file);
  const std::vector<std::vector<std::string>> bad = {
      {"unshare-content"},
      {"merge-content", file, "extra"},
      {"add-content", file, "0", content},
      {"add-content", file, "1", content, "--font"},
      {"add-content", file, "1", content, "--font", "NoSuchFace"},
      {"watermark", file, "1", content, "--font", "Arial", "--font", "Courier"},
      {"watermark", file, "1", content, "--over"},
      {"replace-content", file, "x", content},
      {"drop-colour"},
  };
  for (const auto& args : bad) EXPECT_EQ(runVorn(args).status, 2) << args[0] << " " << args.size();
  EXPECT_EQ(runVorn({"add-content", file, "9", content}).status, 1);
  EXPECT_EQ(runVorn({"add-content", file, "1", dirOf(file) + "/missing.txt"}).status, 1);
  EXPECT_EQ(runVorn({"drop-colour", dirOf(file) + "/missing.pdf"}).status, 1);
  EXPECT_EQ(vorn_test::readFile(file), original);
}
