// The PostScript output device's exact output: the writer's encodings, the state, path and
// text operators, page set-up, document structure, colours per level, font definitions and
// the faults mended on the way (each test names the fault it shows).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/PSOutputDev.h"
#include "foundation/Memory.h"
#include "interp/GraphicsState.h"
#include "support/PostScriptCheck.h"
#include "support/TestSupport.h"
#include "tests/devices/PSTestUtil.h"
#include "tests/interp/ContentTestUtil.h"

namespace {

using ps_test::hasLine;
using ps_test::jobLines;
using ps_test::linesStartingWith;

// A device writing nothing of its own (manual control) into a string.
struct BareJob {
  std::string text;
  PSOutputDev device{ps_test::appendToString, &text, nullptr, nullptr, 1, 1, 0, 0, 612, 792, true};
};

TEST(PSOutputDevWriter, StringsNamesAndCommentText) {
  BareJob job;
  PSOutputDev& d = job.device;
  struct Case {
    std::function<void()> write;
    std::string expected;
  };
  const std::string letters100(100, 'x');
  const std::string letters300(300, 'y');
  const std::string utf16 = std::string("\xfe\xff\0R\0e\0p\0o\0r\0t", 14);
  const Case cases[] = {
      {[&] { d.writeStringLiteral(ByteString("a(b)c\\\n", 7)); }, "(a\\(b\\)c\\\\\\012)"},
      {[&] { d.writeStringLiteral(ByteString(letters100.c_str())); },
       "(" + std::string(63, 'x') + "\\\n" + std::string(37, 'x') + ")"},
      {[&] { d.writeEscapedName("A B/X"); }, "A#20B#2fX"},
      {[&] { d.writeEscapedName(""); }, ""},
      {[&] { d.writeCommentText(ByteString(utf16.data(), static_cast<int>(utf16.size()))); }, "Report\n"},
      {[&] { d.writeCommentText(ByteString(letters300.c_str())); }, std::string(200, 'y') + "\n"},
      {[&] { d.writeCommentText(ByteString("(x)\\\x01")); }, "\\050x)\\\\\\001\n"},
      // F14: a colorant name in a comment: the literal's escapes, no continuation, cut.
      {[&] { d.writeCommentLiteral(ByteString(letters300.c_str())); }, "(" + std::string(200, 'y') + ")"},
      {[&] { d.writeCommentLiteral(ByteString("Gold (1)")); }, "(Gold \\(1\\))"},
      // A font program's line that would read as a DSC comment.
      {[&] { d.writeProgramText("%!PS-AdobeFont\n%%EOF\nx %%y\n%%", 29); }, "%!PS-AdobeFont\n% %EOF\nx %%y\n% %"},
  };
  for (const Case& c : cases) {
    job.text.clear();
    c.write();
    EXPECT_EQ(job.text, c.expected);
  }
  std::unique_ptr<ByteString> name(PSOutputDev::makeResourceName(ByteString("3Dfont")));
  EXPECT_STREQ(name->text(), "f3Dfont");
  name.reset(PSOutputDev::makeResourceName(ByteString("A B")));
  EXPECT_STREQ(name->text(), "A#20B");
}

// The content through a page interpreter onto a device with manual control; the job text.
std::string runOnDevice(const std::string& content, const std::string& resources = "",
                        const std::string& config = "") {
  vorn_test::PublishedSettings settings(config, "ps-state");
  std::string text;
  {
    PSOutputDev device(ps_test::appendToString, &text, nullptr, nullptr, 1, 1, 0, 0, 612, 792, true);
    interp_test::runContent(&device, content, resources);
  }
  return text;
}

const char* const kHelvetica = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

TEST(PSOutputDevState, OperatorsWriteTheirProcedureCalls) {
  struct Case {
    const char* content;
    std::vector<std::string> lines;  // expected lines, in order
  };
  const Case cases[] = {
      {"0.5 w 2 j 1 J 4 M 1 i", {"0.5 w", "2 j", "1 J", "4 M", "1 i"}},
      {"[3 1] 2 d", {"[3 1] 2 d"}},
      {"[] 0 d", {"[] 0 d"}},
      {"1 0 0 1 10 20 cm 0.5 0 0 0.5 0 0 cm", {"[1 0 0 1 10 20] cm", "[0.5 0 0 0.5 0 0] cm"}},
      {"BT 0 Tz 2 Tc 3 Tw 4 Ts 5 Tr ET", {"0.01 Tz", "2 Tc", "3 Tw", "4 Ts", "5 Tr"}},
      {"BT 0 0 0 0 10 20 Tm ET", {"[0.00001 0 0 0.00001 10 20] Tm"}},
      {"BT 2 0 0 2 10 20 Tm 5 6 Td ET", {"[2 0 0 2 10 20] Tm", "5 6 Td"}},
      // Closed rectangles, clockwise and counter-clockwise, give re.
      {"10 20 m 10 70 l 60 70 l 60 20 l h f", {"10 20 50 50 re", "f"}},
      {"10 20 m 60 20 l 60 70 l 10 70 l h f", {"10 20 50 50 re", "f"}},
      {"60 70 -50 -50 re f*", {"10 20 50 50 re", "f*"}},
      // Five points not back at the first: lines.
      {"10 20 m 60 20 l 60 70 l 10 70 l 10 30 l S",
       {"10 20 m", "60 20 l", "60 70 l", "10 70 l", "10 30 l", "S"}},
      {"0 0 m 10 20 30 40 50 60 c h W n", {"0 0 m", "10 20 30 40 50 60 c", "h", "W"}},
      {"0 0 m 10 0 l 10 10 l W* n 0 0 m 5 5 l S", {"W*", "S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::vector<std::string> lines = jobLines(runOnDevice(c.content));
    size_t at = 0;
    for (const std::string& want : c.lines) {
      while (at < lines.size() && lines[at] != want) ++at;
      EXPECT_LT(at, lines.size()) << "missing or out of order: " << want;
    }
  }
}

TEST(PSOutputDevState, NegativeDashLengthsAreWrittenAsZero) {
  BareJob job;
  GraphicsState state(72, 72, GfxBox{0, 0, 100, 100}, 0, false);
  double* dash = static_cast<double*>(memAllocN(2, sizeof(double)));
  dash[0] = 3;
  dash[1] = -1;
  state.replaceLineDash(dash, 2, 0);
  job.device.applyLineDash(&state);
  EXPECT_EQ(job.text, "[3 0] 0 d\n");
}

TEST(PSOutputDevState, FontSizeZeroAndTextShifts) {
  const std::string job = runOnDevice("BT /F1 0 Tf (x) Tj /F1 12 Tf [(a) 250 (b)] TJ ET", kHelvetica);
  const std::vector<std::string> tf = linesStartingWith(job, "/F");
  bool small = false, twelve = false;
  for (const std::string& l : tf) {
    small = small || (l.size() > 12 && l.substr(l.size() - 10) == " 0.0001 Tf");
    twelve = twelve || (l.size() > 6 && l.substr(l.size() - 6) == " 12 Tf");
  }
  EXPECT_TRUE(small) << job;
  EXPECT_TRUE(twelve) << job;
  EXPECT_TRUE(hasLine(job, "250 TJm")) << job;
  EXPECT_TRUE(hasLine(job, "(a) 6.672 Tj")) << job;  // 0.556 x 12
}

// F48: level 1 holds 63 nested saved states of the page content (the 64 state
// dictionaries, besides the page's own, take them and the save around the content);
// deeper pairs are dropped with one report, so no rangecheck reaches the printer.
TEST(PSOutputDevState, Level1DropsSavedStatesPast63) {
  for (int page : {1, 2}) {
    SCOPED_TRACE(page == 1 ? "63 deep" : "64 deep");
    vorn_test::ErrorCapture errors;
    ps_test::PrintOptions options;
    options.first = options.last = page;
    const std::string job = ps_test::printFixture("nesting.pdf", ps_test::levelConfig("level1"), options);
    EXPECT_EQ(ps_test::countLines(job, "q"), 64);
    EXPECT_EQ(ps_test::countLines(job, "Q"), 64);
    EXPECT_EQ(errors.contains("nested deeper than 63"), page == 2) << errors.joined();
    EXPECT_TRUE(vorn_test::checkPostScriptText(job, "nesting"));
  }
  // Levels 2 and 3 keep every pair.
  std::string content;
  for (int i = 0; i < 70; ++i) content += "q ";
  for (int i = 0; i < 70; ++i) content += "Q ";
  EXPECT_EQ(ps_test::countLines(runOnDevice(content, "", "psLevel level2\n"), "q"), 70);
}

// N1: d0 and d1 in page content reach no device: the page after them is written.
TEST(PSOutputDevState, GlyphMetricsInPageContentAreIgnored) {
  const std::string job = runOnDevice("100 0 0 0 10 10 d1 0 0 10 10 re f 50 0 d0 20 20 5 5 re f");
  EXPECT_TRUE(hasLine(job, "0 0 10 10 re")) << job;
  EXPECT_TRUE(hasLine(job, "20 20 5 5 re")) << job;
  EXPECT_EQ(job.find("setcharwidth"), std::string::npos) << job;
  EXPECT_EQ(job.find("setcachedevice"), std::string::npos) << job;
}

TEST(PSOutputDevColor, FillAndStrokeColoursPerLevel) {
  struct Case {
    const char* level;
    const char* content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"level1", "1 0 0 rg 0 0 1 RG", {"0.3 g", "0.11 G"}},
      {"level1", "0.25 g 0.2 0.4 0.6 0.1 K", {"0.25 g"}},
      {"level1sep", "1 0 0 rg 0.5 G", {"0 1 1 0 k", "0 0 0 0.5 K"}},
      {"level2", "1 0 0 rg", {"/DeviceRGB {} cs", "[1 0 0] sc"}},
      {"level2", "0.1 0.2 0.3 0.4 K", {"/DeviceCMYK {} CS", "[0.1 0.2 0.3 0.4] SC"}},
      {"level3", "0.5 g", {"/DeviceGray {} cs", "[0.5] sc"}},
      {"level2sep", "0.1 0.2 0.3 0.4 k", {"0.1 0.2 0.3 0.4 k"}},
      {"level2", "/G1 gs", {"true op", "false OP"}},
  };
  const char* const overprint = "<< /ExtGState << /G1 << /op true /OP false >> >> >>";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + ": " + c.content);
    const std::string job = runOnDevice(c.content, overprint, std::string("psLevel ") + c.level + "\n");
    for (const std::string& want : c.lines) EXPECT_TRUE(hasLine(job, want)) << want << "\n" << job;
  }
  // No overprint operators below level 2.
  EXPECT_EQ(runOnDevice("/G1 gs", overprint, "psLevel level1\n").find(" op"), std::string::npos);
}

TEST(PSOutputDevColor, SeparationsAreCustomColoursAtTheSeparationLevels) {
  for (const char* level : {"level2sep", "level3Sep"}) {
    SCOPED_TRACE(level);
    const std::string job = ps_test::printFixture("separation.pdf", ps_test::levelConfig(level));
    EXPECT_TRUE(hasLine(job, "0.5 0 0.2 0.8 0.1 (Gold) ck")) << job;
    EXPECT_TRUE(hasLine(job, "1 0 0.2 0.8 0.1 (Gold) ck"));
    // Gold once in the trailer, however often it was used; the long name stays on its line (F14).
    const std::vector<std::string> custom = linesStartingWith(job, "%%DocumentCustomColors:");
    ASSERT_EQ(custom.size(), 2u);
    EXPECT_EQ(custom[0], "%%DocumentCustomColors: (atend)");
    EXPECT_NE(custom[1].find(" (Gold)"), std::string::npos);
    EXPECT_EQ(custom[1].find("(Gold)"), custom[1].rfind("(Gold)"));
    EXPECT_NE(custom[1].find("(LongColorantColorant"), std::string::npos);
    EXPECT_EQ(ps_test::countLines(job, "%%+ 0 0.2 0.8 0.1 (Gold)"), 1) << job;
    EXPECT_TRUE(vorn_test::checkPostScriptText(job, std::string("separation-") + level));
  }
  // The other levels announce no colours.
  const std::string job = ps_test::printFixture("separation.pdf", ps_test::levelConfig("level2"));
  EXPECT_EQ(job.find("%%DocumentCustomColors"), std::string::npos);
  EXPECT_EQ(job.find("%%DocumentProcessColors"), std::string::npos);
}

// F12: a calculator function is written from its compiled code: the stream's comments (one
// of them a "%%EOF", one a "%%Page:") and its "1-2" token never reach the job.
TEST(PSOutputDevColor, CalculatorFunctionsComeFromTheirCompiledCode) {
  const std::string job = ps_test::printFixture("separation.pdf", ps_test::levelConfig("level2"));
  EXPECT_EQ(job.find("1-2"), std::string::npos);
  EXPECT_EQ(ps_test::countLines(job, "%%EOF"), 1);
  EXPECT_EQ(job.find("%%Page: 9 9"), std::string::npos);
  EXPECT_NE(job.find("{ dup 0.5 mul exch dup 0 exch 1 pop }"), std::string::npos) << job;
  EXPECT_TRUE(vorn_test::checkPostScriptText(job, "calculator"));
}

TEST(PSOutputDevPage, RangesOrdinalsAndComments) {
  ps_test::PrintOptions range;
  range.first = 3;
  range.last = 5;
  const std::string job = ps_test::printFixture("pages.pdf", ps_test::levelConfig("level2"), range);
  EXPECT_TRUE(hasLine(job, "%%Pages: 3"));
  EXPECT_EQ(linesStartingWith(job, "%%Page: "),
            (std::vector<std::string>{"%%Page: 3 1", "%%Page: 4 2", "%%Page: 5 3"}));
  EXPECT_TRUE(hasLine(job, "%%Title: Six pages"));
  EXPECT_TRUE(hasLine(job, "%%Creator: gen_ps"));
  EXPECT_TRUE(hasLine(job, "%%LanguageLevel: 2"));
  EXPECT_TRUE(hasLine(job, "%%DocumentMedia: plain 612 792 0 () ()"));
  EXPECT_EQ(ps_test::countLines(job, "showpage"), 3);
  EXPECT_TRUE(vorn_test::checkPostScriptText(job, "range"));
  // No title or creator: no comments.
  EXPECT_EQ(ps_test::printFixture("vector.pdf", "").find("%%Title"), std::string::npos);
}

TEST(PSOutputDevPage, SetUpTranslatesScalesAndRotates) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* config;
    std::function<void(PSOutputDev*)> adjust;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"origin", "vector.pdf", "", nullptr, {"0 0 612 792 re W", "%%PageOrientation: Portrait"}, {"translate", "scale"}},
      {"offset x", "vector.pdf", "", [](PSOutputDev* d) { d->setPrintOffset(10, 0); }, {"10 0 translate"}, {"scale"}},
      {"shrunk, rotation 0", "wide.pdf", "", [](PSOutputDev* d) { d->setPrintRotation(0); },
       {"0.5000 0.5000 scale", "%%PageOrientation: Portrait"}, {"rotate"}},
      {"shrunk, turned", "wide.pdf", "", nullptr,
       {"90 rotate", "0.6471 0.6471 scale", "%%PageOrientation: Landscape"}, {}},
      // F34: each axis keeps its own scale.
      {"scales", "vector.pdf", "", [](PSOutputDev* d) { d->setPrintScale(0.5, 0.25); }, {"0.5000 0.2500 scale"}, {}},
      {"clip box", "vector.pdf", "", [](PSOutputDev* d) { d->setPrintClipBox(10, 20, 110, 220); },
       {"10 20 100 200 re W"}, {}},
      {"match", "offset.pdf", "psPaperSize match\n", nullptr,
       {"%%DocumentMedia: plain 300 400 0 () ()", "%%BoundingBox: 0 0 300 400", "-50 -60 translate"}, {"scale"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ps_test::PrintOptions options;
    options.adjust = c.adjust;
    const std::string job = ps_test::printFixture(c.fixture, c.config, options);
    for (const std::string& want : c.present) EXPECT_TRUE(hasLine(job, want)) << want;
    // Only the page set-up is searched for what must not be there.
    const size_t from = job.find("%%BeginPageSetup"), to = job.find("%%EndPageSetup");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    for (const std::string& line : jobLines(job.substr(from, to - from))) {
      for (const std::string& not_ : c.absent) {
        if (line.size() > not_.size() && line.compare(line.size() - not_.size(), not_.size(), not_) == 0) {
          ADD_FAILURE() << "unexpected: " << line;
        }
      }
    }
  }
  // Page rotations: Rotate 90 and 270 turn back to fit the portrait paper.
  const std::string rotated = ps_test::printFixture("rotated.pdf", "");
  const std::vector<std::string> lines = jobLines(rotated);
  std::vector<std::string> seen;
  for (const std::string& l : lines) {
    if (l == "90 rotate" || l == "180 rotate" || l == "270 rotate" || l.find("%%PageOrientation") == 0) {
      seen.push_back(l);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"%%PageOrientation: Portrait", "%%PageOrientation: Landscape",
                                            "%%PageOrientation: Portrait", "180 rotate",
                                            "%%PageOrientation: Landscape", "180 rotate"}));
  EXPECT_TRUE(vorn_test::checkPostScriptText(rotated, "rotated"));
}

TEST(PSOutputDevPage, ManualControlWritesPagesOnly) {
  ps_test::PrintOptions options;
  options.manualControl = true;
  const std::string job = ps_test::printFixture("pages.pdf", "", options);
  EXPECT_EQ(job.find("showpage"), std::string::npos);
  EXPECT_EQ(job.find("%%Trailer"), std::string::npos);
  EXPECT_EQ(job.find("%%EOF"), std::string::npos);
  EXPECT_EQ(job.find("%!PS"), std::string::npos);
  EXPECT_EQ(ps_test::countLines(job, "%%PageTrailer"), 6);
  EXPECT_EQ(ps_test::countLines(job, "pdfEndPage"), 6);
  options.writeSetup = true;
  const std::string withSetup = ps_test::printFixture("pages.pdf", "", options);
  EXPECT_EQ(withSetup.find(" pdfSetup\n"), std::string::npos);
  EXPECT_NE(withSetup.find("vorn begin"), std::string::npos);
  EXPECT_TRUE(vorn_test::checkPostScriptText(withSetup, "manual", true));
}

TEST(PSOutputDevPage, RefusedAndUncreatableFiles) {
  {
    vorn_test::PublishedSettings settings("errQuiet no\n", "ps-quiet");
    settings.settings->storeErrQuiet(false);
    vorn_test::ErrorCapture errors;
    PSOutputDev device("|lpr", nullptr, nullptr, 1, 1, 0, 0, 0, 0, false);
    EXPECT_FALSE(device.isReady());
    EXPECT_TRUE(errors.contains("Print commands are not supported ('|lpr')")) << errors.joined();
  }
  vorn_test::ErrorCapture errors;
  const std::string path = vorn_test::makeTempDir("ps-nofolder") + "/missing/out.ps";
  PSOutputDev device(path.c_str(), nullptr, nullptr, 1, 1, 0, 0, 0, 0, false);
  EXPECT_FALSE(device.isReady());
  EXPECT_TRUE(errors.contains("Couldn't open PostScript file")) << errors.joined();
}

TEST(PSOutputDevPage, FileOutputIsBinary) {
  // F15: the device's own file holds exactly the bytes of the sink's job.
  const std::string dir = vorn_test::makeTempDir("ps-file");
  vorn_test::PublishedSettings settings("", "ps-file-settings");
  std::unique_ptr<EngineDocument> doc = ps_test::openFixture("type1-binary.pdf");
  ASSERT_TRUE(doc->ok);
  std::string sinkJob;
  {
    PSOutputDev file((dir + "/a.ps").c_str(), doc->xref, doc->catalog, 1, 1, 0, 0, 0, 0, false);
    PSOutputDev sink(ps_test::appendToString, &sinkJob, doc->xref, doc->catalog, 1, 1, 0, 0, 0, 0, false);
    ASSERT_TRUE(file.isReady());
    doc->renderPage(&file, 1, 72, 72, 0, false, true, true, nullptr, nullptr);
    doc->renderPage(&sink, 1, 72, 72, 0, false, true, true, nullptr, nullptr);
  }
  EXPECT_EQ(vorn_test::readFile(dir + "/a.ps"), sinkJob);
}

TEST(PSOutputDevFonts, DefinitionsAndEncodingLines) {
  const std::string job = ps_test::printFixture("substitute.pdf", "psFont MappedFont Courier-Bold\n");
  // A non-standard serif italic font: Times-Italic scaled by its width of m (1.0 / 0.722).
  EXPECT_FALSE(linesStartingWith(job, "/F").empty());
  bool times = false, timesRoman = false, mapped = false;
  for (const std::string& l : linesStartingWith(job, "/F")) {
    times = times || l.find(" /Times-Italic 1.385 1") != std::string::npos;
    timesRoman = timesRoman || l.find(" /Times-Roman 1 1") != std::string::npos;
    mapped = mapped || l.find(" /Courier-Bold 1 1") != std::string::npos;
  }
  EXPECT_TRUE(times) << job;
  EXPECT_TRUE(timesRoman);
  EXPECT_TRUE(mapped);
  // 32 encoding lines of 8 names.
  const std::vector<std::string> lines = jobLines(job);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(" /Times-Roman 1 1") == std::string::npos) continue;
    ASSERT_LT(i + 33, lines.size());
    EXPECT_EQ(lines[i + 1].substr(0, 2), "[ ");
    EXPECT_EQ(lines[i + 5], "  /space/exclam/quotedbl/numbersign/dollar/percent/ampersand/quoteright");
    EXPECT_EQ(lines[i + 32].back(), ']');
    EXPECT_EQ(lines[i + 33], "pdfMakeFont");
  }
}

TEST(PSOutputDevFonts, CodeNamesOfTrueTypeFontsWithoutEncoding) {
  const std::string job = ps_test::printFixture("truetype.pdf", "");
  if (job.empty()) GTEST_SKIP() << "no font fixtures";
  // Two fonts sharing one program: two resources, the second named with "_0".
  EXPECT_TRUE(hasLine(job, "%%BeginResource: font LiberationSerif"));
  EXPECT_TRUE(hasLine(job, "%%BeginResource: font LiberationSerif_0"));
  EXPECT_TRUE(hasLine(job, "[ /c00/c01/c02/c03/c04/c05/c06/c07")) << job.substr(0, 2000);
  EXPECT_TRUE(hasLine(job, "  /c40/c41/c42/c43/c44/c45/c46/c47"));
  // A code whose glyph is 0 is dropped; its width stays in the string's width.
  bool shown = false;
  for (const std::string& l : linesStartingWith(job, "(AB) ")) shown = shown || l.find(" Tj") != std::string::npos;
  EXPECT_TRUE(shown) << job.substr(job.find("%%Page: 1 1"));
}

// F11: a composite font without a substitute writes no Tf and no text.
TEST(PSOutputDevFonts, CompositeFontWithoutSubstituteWritesNothing) {
  vorn_test::ErrorCapture errors;
  const std::string job = ps_test::printFixture("composite.pdf", "");
  EXPECT_TRUE(errors.contains("Couldn't find a font to substitute for 'NoSuchMincho'")) << errors.joined();
  for (const std::string& l : linesStartingWith(job, "/F")) EXPECT_EQ(l.find("pdfMakeFont16"), std::string::npos) << l;
  const std::string pages = job.substr(job.find("%%EndSetup"));
  EXPECT_EQ(pages.find("Tj16"), std::string::npos) << pages;
  EXPECT_NE(job.find("(After)"), std::string::npos);
  EXPECT_TRUE(vorn_test::checkPostScriptText(job, "composite"));
}

// N2: a font of a direct Font dictionary keeps one name in the set-up and on every page.
TEST(PSOutputDevFonts, DirectFontDictionariesKeepTheirNames) {
  const std::string job = ps_test::printFixture("directfont.pdf", "");
  const size_t setupEnd = job.find("%%EndSetup");
  ASSERT_NE(setupEnd, std::string::npos);
  std::vector<std::string> tfs;
  for (const std::string& l : linesStartingWith(job.substr(setupEnd), "/F")) tfs.push_back(l.substr(0, l.find(' ')));
  // Page 1's D1, page 2's own D1 (another dictionary) and D2: three fonts, each defined once,
  // in the set-up, under the name its page uses.
  ASSERT_EQ(tfs.size(), 3u) << job.substr(setupEnd);
  EXPECT_NE(tfs[0], tfs[1]);
  EXPECT_NE(tfs[1], tfs[2]);
  for (const std::string& name : tfs) {
    EXPECT_EQ(ps_test::countLines(job.substr(0, setupEnd), name + " /Helvetica 1 1") +
                  ps_test::countLines(job.substr(0, setupEnd), name + " /Times-Roman 1 1"),
              1)
        << name << " not defined once in the set-up";
  }
  EXPECT_EQ(job.substr(setupEnd).find("pdfMakeFont"), std::string::npos);
  EXPECT_TRUE(vorn_test::checkPostScriptText(job, "directfont"));
}

// F47 and truncation: a Type 1 program without a complete encrypted part writes no program
// and takes the substitute.
TEST(PSOutputDevFonts, IncompleteType1ProgramsTakeTheSubstitute) {
  for (const char* fixture : {"type1-truncated.pdf", "type1-cleartext.pdf"}) {
    SCOPED_TRACE(fixture);
    vorn_test::ErrorCapture errors;
    const std::string job = ps_test::printFixture(fixture, "");
    if (job.empty()) GTEST_SKIP() << "no font fixtures";
    EXPECT_TRUE(errors.contains("Unexpected end of file in embedded font stream")) << errors.joined();
    EXPECT_EQ(job.find("eexec"), std::string::npos);
    const size_t begin = job.find("%%BeginResource: font NimbusSans-Regular\n");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_EQ(job.compare(begin + 41, 15, "%%EndResource\n/"), 0) << job.substr(begin, 100);
    bool helvetica = false;
    for (const std::string& l : linesStartingWith(job, "/F")) helvetica = helvetica || l.find(" /Helvetica ") != std::string::npos;
    EXPECT_TRUE(helvetica);
    EXPECT_TRUE(vorn_test::checkPostScriptText(job, "incomplete"));
  }
  // Complete programs: the clear text (its "%%" lines kept from DSC) and hex lines.
  for (const char* fixture : {"type1-binary.pdf", "type1-hex.pdf"}) {
    const std::string job = ps_test::printFixture(fixture, "");
    if (job.empty()) GTEST_SKIP() << "no font fixtures";
    EXPECT_TRUE(job.find("currentfile eexec\n") != std::string::npos ||
                job.find("currentfile eexec\r") != std::string::npos);
    EXPECT_NE(job.find("\n% %CreationDate"), std::string::npos);
    EXPECT_EQ(job.find("\n%%CreationDate"), std::string::npos);
    EXPECT_TRUE(hasLine(job, "cleartomark"));
    EXPECT_EQ(ps_test::countLines(job, std::string(64, '0')), 8);
  }
}

}  // namespace

namespace {

// Type 3 glyphs: d0 gives setcharwidth, d1 setcachedevice (a stroke in it takes the fill
// colour: Sf); a second d0 or d1 in the same procedure is ignored (N1).
TEST(PSOutputDevFonts, Type3GlyphsTakeTheirMetrics) {
  const std::string job = ps_test::printFixture("type3.pdf", "");
  const std::vector<std::string> lines = jobLines(job);
  auto after = [&](const std::string& first) {
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] == first) return lines[i + 1];
    }
    return std::string();
  };
  EXPECT_EQ(after("/a {"), "600 0 setcharwidth");
  EXPECT_EQ(after("/b {"), "600 0 0 0 500 700 setcachedevice");
  EXPECT_TRUE(hasLine(job, "Sf"));
  EXPECT_EQ(job.find("700 0 setcharwidth"), std::string::npos);
  EXPECT_TRUE(vorn_test::checkPostScriptText(job, "type3"));
}

}  // namespace

namespace {

// A composite font that is not embedded takes the configured psFont16 substitute.
TEST(PSOutputDevFonts, CompositeFontsTakeTheirPsFont16Substitute) {
  for (const char* level : {"level2", "level3"}) {
    SCOPED_TRACE(level);
    const std::string job = ps_test::printFixture(
        "composite.pdf", ps_test::levelConfig(level) + "psFont16 Adobe-Nowhere H Ryumin-Light UCS-2\n");
    bool defined = false;
    for (const std::string& l : linesStartingWith(job, "/F")) {
      defined = defined || l.find(" /Ryumin-Light 0 pdfMakeFont16") != std::string::npos;
    }
    EXPECT_TRUE(defined) << job.substr(0, job.find("%%EndSetup")).substr(job.find("%%BeginSetup"));
    EXPECT_TRUE(vorn_test::checkPostScriptText(job, std::string("psfont16-") + level));
  }
}

}  // namespace
