// ExportToPDF and ExportPDFBoxingTemplate end to end on generated documents: the outputs
// pass the outside checkers and show their values, and every failure leaves the output as
// the export promises and the source as it was.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/Vorn.h"
#include "foundation/ErrorReport.h"
#include "pdfwriter/EditFile.h"
#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"
#include "tests/platform/PlatformTestUtil.h"

using QVBVorn::ExportPDFBoxingTemplate;
using QVBVorn::ExportToPDF;

namespace {

std::string fx(const std::string& name) { return vorn_test::fixturePath("formexport/" + name); }
std::string fxText(const std::string& name) { return vorn_test::readFile(fx(name)); }

// True for whatever stat can reach, a folder as well as a file. A path it cannot reach for some
// other reason counts as absent too.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". The words counted here cannot overlap themselves. An absent word gives 0.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The problems tests/check_pdf.py finds (qpdf --check, mutool, Ghostscript); empty when clean.
std::string pdfProblems(const std::string& path) {
  // The exit status alone decides: a run that ends with 0 gives the empty string even if it
  // printed something. Otherwise both streams are returned, so a failed EXPECT_EQ against ""
  // prints the problems.
  auto r = vorn_test::runCommand({VORN_PYTHON, vorn_test::sourcePath("tests/check_pdf.py"), path, "--quiet"});
  return r.status == 0 ? "" : r.out + r.err;
}

// The exit status is not looked at. If mutool fails, the caller gets whatever was printed, perhaps
// nothing, and notices by the text it misses.
std::string mutoolText(const std::string& path) {
  return vorn_test::runCommand({"mutool", "draw", "-q", "-F", "txt", "-o", "-", path}).out;
}

// The messages reported while it lives.
struct Messages {
  // The object registers its own address with the hook, so it must stay where it was built until
  // it is destroyed. Several of them must end in the reverse order of their making, because each
  // puts back the hook it found.
  Messages() { setErrorHook(&Messages::hook, this, &previous, &previousData); }
  ~Messages() { setErrorHook(previous, previousData); }
  static void hook(void* data, int64_t, const char* message) {
    static_cast<Messages*>(data)->text += std::string(message) + "\n";
  }
  std::string text;
  // These initialisers run before the constructor's body, so they do not wipe out what
  // setErrorHook stores here.
  ErrorHook previous = nullptr;
  void* previousData = nullptr;
};

// The characters of each line of a page as mutool reads them (points from the displayed
// page's top-left): the line's text and each character's horizontal extent and baseline.
struct ShownLine {
  // Counted from 1 in the order of the output, to match the numbers in the "page N" values.
  int page = 0;
  double pageHeight = 0;
  std::string text;
  std::vector<std::array<double, 3>> chars;  // x0, x1, baseline y
};

// Reads a number from the first attribute of that name at or after the given position. The search
// does not stop at the end of the tag, so the tag must have the attribute. The index picks one of
// several numbers parted by spaces: in quad="10 20 30 40", index 2 skips two spaces and gives 30.
// An attribute found nowhere gives 0.
double attribute(const std::string& xml, size_t at, const char* name, int index = 0) {
  // The leading space keeps a short name such as "y" from matching the end of a longer attribute
  // name.
  const std::string key = std::string(" ") + name + "=\"";
  size_t p = xml.find(key, at);
  if (p == std::string::npos) return 0;
  p += key.size();
  for (int i = 0; i < index; ++i) p = xml.find(' ', p) + 1;
  return std::strtod(xml.c_str() + p, nullptr);
}

// Walks the structured text from one "<" to the next without a real XML parser. A page tag sets
// the current number and height, a line tag opens an entry with them, and each char tag adds to
// the entry opened last. Other tags are passed over, and characters written as XML entities stay
// in that form in the text.
std::vector<ShownLine> shownLines(const std::string& path) {
  const std::string xml = vorn_test::runCommand({"mutool", "draw", "-q", "-F", "stext", "-o", "-", path}).out;
  std::vector<ShownLine> lines;
  int page = 0;
  double height = 0;
  for (size_t at = 0; (at = xml.find('<', at)) != std::string::npos; ++at) {
    if (xml.compare(at, 6, "<page ") == 0) {
      ++page;
      height = attribute(xml, at, "height");
    } else if (xml.compare(at, 6, "<line ") == 0) {
      lines.push_back(ShownLine{page, height, "", {}});
    } else if (xml.compare(at, 6, "<char ") == 0 && !lines.empty()) {
      // The 4 is the length of the searched key: a space, the letter, the equals sign and the
      // quote. The position is then that of the value's first character.
      const size_t c = xml.find(" c=\"", at) + 4;
      lines.back().text += xml.substr(c, xml.find('"', c) - c);
      // The quad lists its corners as x and y pairs starting with the upper left and upper right,
      // so numbers 0 and 2 are the left and right x.
      lines.back().chars.push_back({attribute(xml, at, "quad"), attribute(xml, at, "quad", 2), attribute(xml, at, "y")});
    }
  }
  return lines;
}

// A progress callback that counts its calls and asks for a cancel at one chosen call. The count is
// raised before the comparison, so it is at least 1 there and a cancelAt of 0 never cancels.
struct Progress {
  static void call(void* user, bool* cancel) {
    Progress* p = static_cast<Progress*>(user);
    ++p->calls;
    if (p->calls == p->cancelAt) *cancel = true;
  }
  int calls = 0;
  int cancelAt = 0;
};

// A copy of a fixture in a folder of the test's own, and the output beside it.
std::vector<std::string> filesIn(const std::string& dir) {
  // The entries for the folder itself and its parent are in the list as well, which does no harm
  // to a search for ".tmp". A folder that cannot be opened gives an empty list.
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// The output path is only named, not created, so a test can tell from its existence whether an
// export left anything. Working on a copy lets a test compare the source's bytes before and after.
struct Scratch {
  explicit Scratch(const std::string& name, const std::string& source = "letter.pdf")
      : dir(vorn_test::makeTempDir("formexport_" + name)), src(dir + "/src.pdf"), out(dir + "/out.pdf") {
    vorn_test::writeFile(src, fxText(source));
  }
  // The folder has to be declared first: members are initialised in the order of declaration, and
  // the two paths are built from it.
  std::string dir, src, out;
};

}  // namespace

TEST(FormExportToPdf, PagesOfEverySizeAndRotationWithAWatermark) {
  Messages messages;
  Scratch s("pages", "pages.pdf");
  api_test::Handle h = api_test::Handle::open(s.src);
  ASSERT_TRUE(h);
  const std::string form = fxText("seven.xml");
  Progress progress;
  ASSERT_TRUE(ExportToPDF(h.get(), s.out.c_str(), form.c_str(), nullptr, "DRAFT", true, false, false,
                          &Progress::call, &progress))
      << messages.text;
  // One call for each page, although every page gets both a field and a watermark.
  EXPECT_EQ(progress.calls, 7);
  // The skip comes after the export, so the result and the number of calls are checked even where
  // the tools are missing.
  if (!vorn_test::haveProgram("qpdf") || !vorn_test::haveProgram("mutool")) GTEST_SKIP() << "no qpdf or mutool";
  EXPECT_EQ(pdfProblems(s.out), "");
  const std::string text = mutoolText(s.out);
  for (int p = 1; p <= 7; ++p) EXPECT_NE(text.find("page " + std::to_string(p)), std::string::npos) << p;
  EXPECT_EQ(count(text, "DRAFT"), 7);
  // Each value lies in its box as the page is displayed (the crop box's origin is not
  // looked at: page 7's box is shifted by it).
  int placed = 0;
  for (const ShownLine& line : shownLines(s.out)) {
    if (line.text != "page " + std::to_string(line.page)) continue;
    ++placed;
    // Page 7 is compared with the box moved by 36 points both ways: 100 to 300 across becomes 64
    // to 264, and 280 to 300 up becomes 244 to 264.
    const double shift = line.page == 7 ? 36 : 0;
    // The form measures from the bottom of the page and mutool from the top, so the heights are
    // turned over. On a page 792 high, the box from 280 to 300 allows baselines from 492 to 512,
    // with half a point to spare on each side.
    for (const auto& c : line.chars) {
      EXPECT_GE(c[0], 100 - shift - 0.5) << line.page;
      EXPECT_LE(c[1], 300 - shift + 0.5) << line.page;
      EXPECT_GE(c[2], line.pageHeight - (300 - shift) - 0.5) << line.page;
      EXPECT_LE(c[2], line.pageHeight - (280 - shift) + 0.5) << line.page;
    }
  }
  // Without this the loop would pass when no line matched, for example if mutool split the values
  // into several lines.
  EXPECT_EQ(placed, 7);
  EXPECT_NE(text.find("source text"), std::string::npos);
  EXPECT_NE(text.find("array text"), std::string::npos);
  // The source's section, one for the shared content, one for the content array, one per
  // page for the fields and one for its watermark, one for the viewer preferences.
  EXPECT_EQ(count(vorn_test::readFile(s.out), "startxref"), 1 + 1 + 1 + 7 + 7 + 1);
}

// The page updates share one Document from page to page; what they write is what updates
// on a Document read afresh for each of them write, byte for byte: shared and array
// contents, every rotation, inherited resources, the watermark over and under, embedding.
TEST(FormExportToPdf, UpdatesOnOneDocumentWriteTheSameBytes) {
  // One export to be made twice, once with reuse and once without. A null watermark asks for none.
  struct Case {
    const char* source;
    const char* form;
    const char* watermark;
    bool over;
    bool embed;
  };
  const std::string seven = fxText("seven.xml");
  const std::string two = std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">\n<form>") +
                          "<page ref=\"pg1\"><text ref=\"a\"><bbox left=\"100\" top=\"300\" right=\"300\" bottom=\"280\"/>"
                          "<data>first</data></text></page><page ref=\"pg2\"><text ref=\"b\"><bbox left=\"100\" "
                          "top=\"300\" right=\"300\" bottom=\"280\"/><font size=\"9\">Courier New</font><data>second</data>"
                          "</text></page></form>\n";
  const Case cases[] = {
      {"pages.pdf", seven.c_str(), "DRAFT", true, false},
      {"pages.pdf", seven.c_str(), "VOID", false, false},
      {"pages.pdf", seven.c_str(), nullptr, false, true},
      {"inherited.pdf", two.c_str(), "DRAFT", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + (c.watermark ? c.watermark : "-") + (c.embed ? " embed" : ""));
    Scratch s("same_bytes", c.source);
    std::string outputs[2];
    for (int reuse = 0; reuse < 2; ++reuse) {
      // The first round turns reuse off and gives the reference bytes, the second turns it on.
      // Both export the same source file to outputs of their own.
      PdfParser::EditSession::SetReuseForTest(reuse == 1);
      api_test::Handle h = api_test::Handle::open(s.src);
      ASSERT_TRUE(h);
      const std::string out = s.dir + "/out" + std::to_string(reuse) + ".pdf";
      const bool ok = ExportToPDF(h.get(), out.c_str(), c.form, nullptr, c.watermark, c.over, false,
                                  c.embed, nullptr, nullptr);
      // Put back before the ASSERT below, which would leave the test at once on a failure and keep
      // reuse off for the tests that follow.
      PdfParser::EditSession::SetReuseForTest(true);
      ASSERT_TRUE(ok);
      outputs[reuse] = vorn_test::readFile(out);
    }
    // More than 3 sections prove that several updates were appended, so that there was something
    // to reuse. With embedding the output is rewritten as one revision, and one section is enough.
    EXPECT_GT(count(outputs[1], "startxref"), c.embed ? 0 : 3);
    // Comparing inside EXPECT_TRUE keeps two whole PDF files out of the message when they differ.
    EXPECT_TRUE(outputs[0] == outputs[1]);
  }
}

// Exports on several threads at once, each of its own document to its own output, write
// what one export alone writes: each has its scratch copy and its own flushes.
TEST(FormExportToPdf, ExportsOnSeveralThreadsAtOnce) {
  const std::string seven = fxText("seven.xml");
  Scratch s("threads", "pages.pdf");
  std::string expected;
  {
    api_test::Handle h = api_test::Handle::open(s.src);
    ASSERT_TRUE(h);
    ASSERT_TRUE(ExportToPDF(h.get(), s.out.c_str(), seven.c_str(), nullptr, "DRAFT", true, false, false, nullptr,
                            nullptr));
    expected = vorn_test::readFile(s.out);
  }
  constexpr int kThreads = 4;
  // Sized before the threads start, so each of them writes to elements of its own without a lock
  // and nothing is reallocated. Thread 3 in round 1 writes element 3 * 2 + 1 = 7, the last.
  std::vector<std::string> outputs(kThreads * 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      api_test::Handle h = api_test::Handle::open(s.src);
      for (int round = 0; round < 2 && h; ++round) {
        const std::string out = s.dir + "/out" + std::to_string(t) + "_" + std::to_string(round) + ".pdf";
        if (ExportToPDF(h.get(), out.c_str(), seven.c_str(), nullptr, "DRAFT", true, false, false, nullptr, nullptr)) {
          outputs[static_cast<size_t>(t * 2 + round)] = vorn_test::readFile(out);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // A document that did not open or an export that failed leaves its string empty, which differs
  // from the expected bytes, so failures inside the threads show up here.
  for (const std::string& o : outputs) EXPECT_TRUE(o == expected);
  for (const std::string& name : filesIn(s.dir)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(FormExportToPdf, InheritedResourcesStayInUse) {
  Scratch s("inherited", "inherited.pdf");
  api_test::Handle h = api_test::Handle::open(s.src);
  ASSERT_TRUE(h);
  const std::string form = std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">\n") +
                           "<form><page ref=\"pg1\"><text ref=\"a\"><bbox left=\"100\" top=\"300\" right=\"300\" bottom=\"280\"/>"
                           "<data>field value</data></text></page></form>\n";
  ASSERT_TRUE(ExportToPDF(h.get(), s.out.c_str(), form.c_str(), nullptr, nullptr, false, false, false, nullptr,
                          nullptr));
  if (!vorn_test::haveProgram("qpdf") || !vorn_test::haveProgram("mutool")) GTEST_SKIP() << "no qpdf or mutool";
  EXPECT_EQ(pdfProblems(s.out), "");
  const std::string text = mutoolText(s.out);
  EXPECT_NE(text.find("field value"), std::string::npos);
  // The page's own text must still be drawn once the field's resources are added. A text that was
  // lost or drawn twice would change the sum.
  EXPECT_EQ(count(text, "source text") + count(text, "array text"), 2) << text;
}

TEST(FormExportToPdf, DroppedColoursLeaveTheFieldsAndTheText) {
  Scratch s("dropcolour", "inherited.pdf");
  api_test::Handle h = api_test::Handle::open(s.src);
  ASSERT_TRUE(h);
  const std::string form = std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">\n") +
                           "<form><page ref=\"pg1\"><text ref=\"a\"><bbox left=\"100\" top=\"300\" right=\"300\" bottom=\"280\"/>"
                           "<data>field value</data></text></page></form>\n";
  // The same export as in the test before, but with the colour dropping argument set. Neither the
  // field nor the page's text may vanish with the colours.
  ASSERT_TRUE(ExportToPDF(h.get(), s.out.c_str(), form.c_str(), nullptr, nullptr, false, true, false, nullptr,
                          nullptr));
  if (!vorn_test::haveProgram("qpdf") || !vorn_test::haveProgram("mutool")) GTEST_SKIP() << "no qpdf or mutool";
  EXPECT_EQ(pdfProblems(s.out), "");
  const std::string text = mutoolText(s.out);
  EXPECT_NE(text.find("field value"), std::string::npos);
  EXPECT_EQ(count(text, "source text") + count(text, "array text"), 2) << text;
}

TEST(FormExportToPdf, EveryFieldKindShowsAndDecodes) {
  Scratch s("kinds");
  api_test::Handle h = api_test::Handle::open(s.src);
  ASSERT_TRUE(h);
  const std::string form = fxText("every_kind.xml");
  // Both rounds write to the same output. The one with embedding comes last, so the barcodes
  // further down are read from that file.
  for (bool embed : {false, true}) {
    SCOPED_TRACE(embed);
    ASSERT_TRUE(ExportToPDF(h.get(), s.out.c_str(), form.c_str(), nullptr, "VOID", false, false, embed, nullptr,
                            nullptr));
    if (!vorn_test::haveProgram("qpdf") || !vorn_test::haveProgram("mutool")) GTEST_SKIP() << "no qpdf or mutool";
    EXPECT_EQ(pdfProblems(s.out), "");
    // The font embedding rewrites the whole output as one revision.
    if (embed) {
      EXPECT_EQ(count(vorn_test::readFile(s.out), "startxref"), 1);
    }
    const std::string text = mutoolText(s.out);
    for (const char* v : {"Left", "Right", "Centre", "1234.5", "(12)", "one two", "123-45", "café", "VOID"}) {
      EXPECT_NE(text.find(v), std::string::npos) << v << "\n" << text;
    }
  }
  if (!vorn_test::haveProgram("zbarimg")) GTEST_SKIP() << "no zbarimg";
  const std::string png = s.dir + "/page.png";
  // Drawn at 300 dots per inch, so the narrow bars and modules span enough pixels for the readers.
  ASSERT_EQ(vorn_test::runCommand({"mutool", "draw", "-q", "-r", "300", "-o", png, s.out}).status, 0);
  const std::string codes = vorn_test::runCommand({"zbarimg", "--nodbus", "-q", "--raw", png}).out;
  for (const char* v : {"CODE39", "123456", "QR VALUE"}) EXPECT_NE(codes.find(v), std::string::npos) << v << codes;
  // The PDF417 symbol is looked for with this reader only; where it is not installed, that symbol
  // goes unchecked while the other codes still count.
  if (vorn_test::haveProgram("ZXingReader")) {
    EXPECT_NE(vorn_test::runCommand({"ZXingReader", "-format", "PDF417", png}).out.find("PDF417 VALUE"),
              std::string::npos);
  }
}

// On a blank page without watermark, every inked pixel lies in a field's box.
TEST(FormExportToPdf, NoInkOutsideTheFieldBoxes) {
  if (!vorn_test::haveProgram("mutool")) GTEST_SKIP() << "no mutool";
  Scratch s("ink", "blank.pdf");
  api_test::Handle h = api_test::Handle::open(s.src);
  ASSERT_TRUE(h);
  const std::string form = fxText("every_kind.xml");
  ASSERT_TRUE(ExportToPDF(h.get(), s.out.c_str(), form.c_str(), nullptr, nullptr, false, false, false, nullptr, nullptr));
  const std::string pgm = s.dir + "/page.pgm";
  // At 72 dots per inch one pixel is one point, so pixel positions can be compared with the boxes
  // directly. Grey output makes a PGM file with a single byte for each pixel.
  ASSERT_EQ(vorn_test::runCommand({"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o", pgm, s.out}).status, 0);
  const std::string image = vorn_test::readFile(pgm);
  int w = 0, h2 = 0, maxval = 0, used = 0;
  // The %n stores how many characters were read and is not counted in the result, hence 3. The
  // pixels start one byte later, after the single white space that ends the header.
  ASSERT_EQ(std::sscanf(image.c_str(), "P5 %d %d %d%n", &w, &h2, &maxval, &used), 3);
  const unsigned char* px = reinterpret_cast<const unsigned char*>(image.data()) + used + 1;
  // This has to hold before the loops run: it proves that the file has exactly w * h2 pixel bytes,
  // so no index leaves the buffer.
  ASSERT_EQ(image.size(), static_cast<size_t>(used + 1 + w * h2));
  // The boxes of every_kind.xml (left, top, right, bottom in points from the bottom); the
  // decimal fields align their point (or the end of their integer part) at the right edge,
  // so ".5" and ")" stand beyond it.
  const double boxes[][4] = {{40, 760, 200, 744},  {40, 740, 200, 724},  {40, 720, 200, 704},  {40, 700, 210, 684},
                             {40, 680, 206, 664},  {240, 760, 400, 700}, {240, 690, 400, 674}, {240, 660, 400, 644},
                             {450, 760, 470, 640}, {40, 600, 300, 540},  {320, 600, 580, 540}, {40, 500, 160, 380},
                             {200, 500, 580, 400}};
  int inked = 0, outside = 0;
  for (int y = 0; y < h2; ++y) {
    for (int x = 0; x < w; ++x) {
      // Pixels lighter than middle grey are taken as paper, which also passes over the faint edges
      // of smoothed shapes.
      if (px[y * w + x] > 128) continue;
      ++inked;
      bool in = false;
      // A pixel may lie one point outside a box, and y is turned over from the page height of 792.
      // The first box, 40 to 200 across and 744 to 760 up, accepts columns 38 to 201 and rows 30
      // to 49.
      for (const auto& b : boxes) {
        in = in || (x + 1 >= b[0] - 1 && x <= b[2] + 1 && y + 1 >= 792 - b[1] - 1 && y <= 792 - b[3] + 1);
      }
      if (!in) ++outside;
    }
  }
  // An empty page would have no ink outside the boxes either, so a fair amount of ink is required.
  EXPECT_GT(inked, 1000);
  EXPECT_EQ(outside, 0);
}

TEST(FormExportToPdf, APageTreeWhoseParentsLoopEnds) {
  Scratch s("loop", "parentloop.pdf");
  api_test::Handle h = api_test::Handle::open(s.src);
  if (!h) GTEST_SKIP() << "the engine does not open it";
  // Success and failure are both accepted. What matters first is that the call returns at all and
  // does not follow the parents for ever.
  const bool ok = ExportToPDF(h.get(), s.out.c_str(), "", nullptr, "VOID",
                              false, false, false, nullptr, nullptr);
  if (!ok) {
    EXPECT_FALSE(exists(s.out));
  }
  // The source's own warning (the root names a parent) stays; nothing is added to it.
  if (ok && vorn_test::haveProgram("qpdf")) {
    // The exit statuses are compared with each other and not with 0, because qpdf ends with a
    // status other than 0 for mere warnings, and the source has one already.
    EXPECT_EQ(vorn_test::runCommand({"qpdf", "--check", s.out}).status,
              vorn_test::runCommand({"qpdf", "--check", s.src}).status);
  }
}

TEST(FormExportToPdf, CalculatedTotalsArePrinted) {
  if (access("/usr/bin/ruby", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ruby (scripts/bootstrap installs it)";
  Messages messages;
  Scratch s("calc");
  api_test::Handle h = api_test::Handle::open(s.src);
  ASSERT_TRUE(h);
  ASSERT_TRUE(ExportToPDF(h.get(), s.out.c_str(), fxText("calc.xml").c_str(), fxText("calc.script").c_str(), nullptr,
                          false, false, false, nullptr, nullptr))
      << messages.text;
  if (!vorn_test::haveProgram("mutool")) GTEST_SKIP() << "no mutool";
  EXPECT_NE(mutoolText(s.out).find("5.0"), std::string::npos);
}

TEST(FormExportToPdf, FontsAreNamedPastThoseOfAnEarlierExport) {
  Scratch s("renamed", "exported.pdf");
  api_test::Handle h = api_test::Handle::open(s.src);
  ASSERT_TRUE(h);
  const std::string form = fxText("seven.xml");
  ASSERT_TRUE(ExportToPDF(h.get(), s.out.c_str(), nullptr, nullptr, "DRAFT", true, false, false, nullptr, nullptr));
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "no qpdf";
  // The QDF form has its streams uncompressed and its objects written out singly, so font names
  // and operators can be found as plain text.
  const std::string plain = vorn_test::runCommand({"qpdf", "--qdf", "--object-streams=disable", s.out, "-"}).out;
  EXPECT_NE(plain.find("/QVB_F3 203 Tf"), std::string::npos);
  // The space after the name keeps longer ones such as /QVB_F10 out of the count.
  EXPECT_EQ(count(plain, "/QVB_F1 "), 1);  // the source's own entry only
}

// Every way an export can fail, with what it must leave behind.
TEST(FormExportToPdf, FailuresLeaveTheOutputAsPromised) {
  // The first and last kinds are checked alike, as no file may exist after either. They differ in
  // when the export stops: before there is an output, or after one was begun. With kLeft the file
  // must still be there.
  enum Out { kNotWritten, kLeft, kDeleted };
  const std::string good = fxText("seven.xml");
  const std::string letterForm = std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">\n") +
                                 "<form><page ref=\"pg1\"><text ref=\"a\"><bbox left=\"100\" top=\"300\" right=\"300\" "
                                 "bottom=\"280\"/><data>field value</data></text>%s</page></form>\n";
  // Puts more markup after the first field, still inside page 1. The text may itself close that
  // page and open another, which the closing tag of the form then ends.
  auto withField = [&](const std::string& extra) {
    std::string f = letterForm;
    f.replace(f.find("%s"), 2, extra);
    return f;
  };
  const std::string markers =
      "# ***** Profile Classes *****\n# ***** Field Data *****\n# ***** Calculations *****\n";
  struct Row {
    const char* name;
    std::string source = "letter.pdf";
    std::string form;
    std::string script;
    const char* watermark = nullptr;
    bool dropColour = false;
    int failEdit = 0;
    int cancelAt = 0;
    bool noFonts = false;  // an empty fonts folder: no OCR face
    Out out;
    std::function<void(Scratch&, unsigned long*, std::string*)> setUp;
  };
  std::vector<Row> rows;
  // The reference points into the vector and is good only until the next row is added, since that
  // may move the elements. Each use below therefore finishes with its row first.
  auto row = [&](const char* name, Out out) -> Row& {
    rows.push_back(Row());
    rows.back().name = name;
    rows.back().form = withField("");
    rows.back().out = out;
    return rows.back();
  };
  row("unknown handle", kNotWritten).setUp = [](Scratch&, unsigned long* h, std::string*) { *h = 999999; };
  // A std::string cannot hold a null pointer, so this marker stands for one and is turned into
  // nullptr at the call.
  row("null output", kNotWritten).setUp = [](Scratch&, unsigned long*, std::string* out) { *out = "<null>"; };
  row("empty output", kNotWritten).setUp = [](Scratch&, unsigned long*, std::string* out) { out->clear(); };
  // The path is spelled differently from the one the handle was opened with but leads to the same
  // file, so comparing the two names as text would not be enough.
  row("the output is the source", kNotWritten).setUp = [](Scratch& s, unsigned long*, std::string* out) {
    *out = s.dir + "/./src.pdf";
  };
  row("the copy cannot be made", kNotWritten).setUp = [](Scratch& s, unsigned long*, std::string* out) {
    *out = s.dir + "/missing/out.pdf";
  };
  // The number says which edit of the export is made to fail. On this one-page source, 1 is the
  // unsharing, 2 the merging of contents and 3 the page's fields. The fourth is the watermark if
  // there is one, and otherwise the viewer preferences.
  row("unsharing fails", kDeleted).failEdit = 1;
  row("merging fails", kDeleted).failEdit = 2;
  row("a cross-reference stream", kDeleted).source = "xrefstream.pdf";
  // From here on the form or the script is at fault. Such an export fails before any field is
  // written, and the output stays behind without fields.
  row("no document type", kLeft).form = "<form><page ref=\"pg1\"><text ref=\"a\"><data>field value</data></text></page></form>";
  row("malformed template", kLeft).form = withField("<text>");
  row("page beyond the document", kLeft).form = withField("</page><page ref=\"pg2\">");
  {
    Row& r = row("the script lacks its markers", kLeft);
    r.script = "total = 1\n";
  }
  {
    // The markers are all there, so this script gets past the check that the row before fails, and
    // breaks on the open bracket in its calculation.
    Row& r = row("the calculations do not finish", kLeft);
    r.script = markers + "total = (\n";
  }
  row("a page's content update fails", kDeleted).failEdit = 3;
  row("a barcode that does not encode", kDeleted).form =
      withField("<code39 ref=\"c\"><bbox left=\"100\" top=\"500\" right=\"300\" bottom=\"400\"/><data>AB@C</data></code39>");
  row("an OCR field without the OCR face", kDeleted).form = withField(
      "<text ref=\"o\"><bbox left=\"100\" top=\"500\" right=\"300\" bottom=\"480\"/><font size=\"12\">OCR A</font>"
      "<data>123</data></text>");
  // Still the OCR row, which was the last one added.
  rows.back().noFonts = true;
  {
    Row& r = row("a watermark update fails", kDeleted);
    r.watermark = "VOID";
    r.failEdit = 4;
  }
  {
    Row& r = row("cancelled after the first page", kDeleted);
    r.source = "pages.pdf";
    r.form = good;
    r.cancelAt = 1;
  }
  // The same edit number as for the failing watermark, but without a watermark the fourth edit is
  // the last step. The pages are finished by then, and the output is kept.
  row("the viewer preferences fail", kLeft).failEdit = 4;

  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    Scratch s("fail", r.source);
    const std::string before = vorn_test::readFile(s.src);
    api_test::Handle h = api_test::Handle::open(s.src);
    ASSERT_TRUE(h);
    unsigned long handle = h.get();
    std::string out = s.out;
    // Runs after the document is open, so it can swap the handle or the path without disturbing
    // the source. The checks below go on looking at s.out, whatever path was passed.
    if (r.setUp) r.setUp(s, &handle, &out);
    // Declared outside the block so that the changed fonts folder is still in force when the
    // export runs.
    std::unique_ptr<platform_test::ScopedEnv> fonts;
    if (r.noFonts) {
      const std::string dir = vorn_test::makeTempDir("no_fonts");
      vorn_test::writeFile(dir + "/fonts.index", "# face\tweight\titalic\tfile\n");
      fonts = std::make_unique<platform_test::ScopedEnv>("VORN_FONTS_DIR", dir);
    }
    // Armed only after the document is open, so the count starts with the export's own edits. It
    // is set back to 0 right after the call, before any check.
    PdfParser::FailNthEditForTest(r.failEdit);
    Progress progress;
    progress.cancelAt = r.cancelAt;
    const bool ok = ExportToPDF(handle, out == "<null>" ? nullptr : out.c_str(), r.form.c_str(),
                                r.script.empty() ? nullptr : r.script.c_str(), r.watermark, false, r.dropColour,
                                false, &Progress::call, &progress);
    PdfParser::FailNthEditForTest(0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(vorn_test::readFile(s.src), before);
    if (r.out == kLeft) {
      ASSERT_TRUE(exists(s.out));
      // Only the viewer preferences come after the fields.
      EXPECT_EQ(vorn_test::readFile(s.out).find("QVB_F") != std::string::npos, r.failEdit != 0);
    } else {
      EXPECT_FALSE(exists(s.out));
    }
    if (r.cancelAt) {
      // The cancel must take effect at once: a second call would mean that another of the seven
      // pages was worked on.
      EXPECT_EQ(progress.calls, 1);
    }
    // No scratch copy of the output stays behind.
    for (const std::string& name : filesIn(s.dir)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST(FormExportToPdf, BoxingTemplateProof) {
  Scratch s("boxes", "pages.pdf");
  api_test::Handle h = api_test::Handle::open(s.src);
  ASSERT_TRUE(h);
  const std::string form = fxText("seven.xml");
  Progress progress;
  ASSERT_TRUE(ExportPDFBoxingTemplate(h.get(), s.out.c_str(), form.c_str(), nullptr, false, false, false,
                                      &Progress::call, &progress));
  EXPECT_EQ(progress.calls, 7);
  if (!vorn_test::haveProgram("qpdf") || !vorn_test::haveProgram("mutool")) GTEST_SKIP() << "no qpdf or mutool";
  EXPECT_EQ(pdfProblems(s.out), "");
  const std::string text = mutoolText(s.out);
  for (int p = 1; p <= 7; ++p) EXPECT_NE(text.find("f" + std::to_string(p)), std::string::npos) << p;
  // A cancel and a failed update delete the proof.
  progress = Progress();
  // The count was started afresh for this. With the 7 calls of the first export still in it, the
  // next call would be number 8 and the cancel at 2 would never come.
  progress.cancelAt = 2;
  EXPECT_FALSE(ExportPDFBoxingTemplate(h.get(), s.out.c_str(), form.c_str(), nullptr, false, false, false,
                                       &Progress::call, &progress));
  // The first proof was written to this same path, so the cancelled export must not leave that
  // older file behind either.
  EXPECT_FALSE(exists(s.out));
  EXPECT_EQ(progress.calls, 2);
}
