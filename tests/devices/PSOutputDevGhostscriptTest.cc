// The PostScript device's jobs run in Ghostscript: every fixture at all six levels, the
// prolog's procedures through a driver that prints results with ==, the function procedures
// against Function::evaluate, the text of the font fixtures in order, a separation plate and
// colour dropping seen as ink.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/PSOutputDev.h"
#include "interp/Function.h"
#include "reader/DocumentCatalog.h"
#include "reader/XrefResolver.h"
#include "support/PostScriptCheck.h"
#include "support/TestSupport.h"
#include "tests/devices/PSTestUtil.h"

namespace {

// Checks PostScript by running it and reading what the interpreter prints or renders. Some tests
// print a whole fixture to a job and hand it to a Ghostscript device that suits the question:
// extracted text, separation plates or ink coverage. Others go through runDriver, which joins a
// level's prolog to a few lines of test code and returns the printed values by position, so the
// order of the == operators in a driver and the indexes in the expectations must change together.
// Each job is made under the settings of its level, and the tests skip when the interpreter is not
// installed.
#define REQUIRE_GS() \
  if (!vorn_test::haveGhostscript()) GTEST_SKIP() << "gs not installed"

// Names are relative to the ps fixture directory. A name whose file reads as empty is passed over,
// so a new entry is only tested once its file exists.
const char* const kFixtures[] = {
    "vector.pdf",      "pages.pdf",        "rotated.pdf",     "wide.pdf",         "offset.pdf",
    "text.pdf",        "separation.pdf",   "dropcolor.pdf",   "type3.pdf",        "nesting.pdf",
    "directfont.pdf",  "composite.pdf",    "type1-binary.pdf", "type1-hex.pdf",   "type1-truncated.pdf",
    "type1-cleartext.pdf", "cff.pdf",      "opentype-cff.pdf", "truetype.pdf",    "cid-truetype.pdf",
    "substitute.pdf",
};

TEST(PSOutputDevGhostscript, EveryFixtureRunsAtEveryLevel) {
  // GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test
  // body, ahead of the work that needs the interpreter.
  REQUIRE_GS();
  for (const char* fixture : kFixtures) {
    if (vorn_test::readFile(vorn_test::fixturePath(std::string("ps/") + fixture)).empty()) {
      continue;  // font fixtures need fontTools
    }
    for (const char* level : ps_test::kLevels) {
      SCOPED_TRACE(std::string(fixture) + " at " + level);
      vorn_test::ErrorCapture quiet;
      const std::string job = ps_test::printFixture(fixture, ps_test::levelConfig(level));
      EXPECT_TRUE(vorn_test::checkPostScriptText(job, std::string(fixture) + "-" + level));
    }
  }
}

// The prolog of a level followed by a driver; what the driver printed, one value a line.
std::vector<std::string> runDriver(const char* level, const std::string& driver) {
  // The device takes no level argument; the level reaches it through these settings, so they come
  // before its construction.
  vorn_test::PublishedSettings settings(std::string("psLevel ") + level + "\n", "ps-prolog");
  std::string job;
  {
    // The inner block destroys the device before job is used again, so nothing it might write on
    // closing can land after the driver. The job string is declared outside because the device
    // writes into it through the pointer.
    PSOutputDev device(ps_test::appendToString, &job, nullptr, nullptr, 1, 1, 0, 0, 612, 792, true);
    device.emitProcset();
  }
  job = "%!PS-Adobe-3.0\n" + job + driver + "\n";
  const std::string path = vorn_test::makeTempDir("ps-driver") + "/driver.ps";
  vorn_test::writeFile(path, job);
  // The nullpage device renders nothing, which leaves the driver's own printing as the output to
  // read.
  vorn_test::CommandResult r = vorn_test::runGhostscript(path, {"-sDEVICE=nullpage"});
  // These are EXPECTs, so the lines are returned even after a failure; callers must check the
  // count, or use at(), before indexing.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  return ps_test::jobLines(r.out);
}

TEST(PSOutputDevGhostscript, PrologProceduresDoWhatThePagesNeed) {
  REQUIRE_GS();
  for (const char* level : ps_test::kLevels) {
    SCOPED_TRACE(level);
    // Seven values come out, in this order: the dictionary stack depth, the x and y offsets of the
    // current point in hundredths, whether the path closed, whether the clip is small, and the
    // depth twice more. A text width of 30 from x = 100 ends at 130, and (130 - 100) * 100 prints
    // as 3000.0. pathforall takes four procedures, for move, line, curve and close, and only the
    // last sets closed. The X at 200 200 leaves a clip box under 100 points, while a clip still
    // covering the 612 x 792 page would print false.
    const std::string driver =
        "countdictstack ==\n"
        "vorn begin 612 792 false pdfSetup pdfStartPage\n"
        "/F1 /Helvetica 1 1 StandardEncoding pdfMakeFont\n"
        // The text's own width: the current point moves exactly 30.
        "/F1 12 Tf [1 0 0 1 100 100] Tm 0 0 Td (abc) 30 Tj currentpoint exch 100 sub 100 mul round == "
        "100 sub 100 mul round ==\n"
        // re closes its path.
        "newpath 10 10 20 20 re /closed false def { pop pop } { pop pop } { 6 { pop } repeat } "
        "{ /closed true def } pathforall closed ==\n"
        // Tclip clips to the text shown in a clipping mode.
        "newpath 7 Tr [1 0 0 1 200 200] Tm 0 0 Td (X) 20 Tj Tclip clippath pathbbox 4 { round cvi 4 1 roll } repeat "
        "exch 3 -1 roll sub 100 lt exch 3 -1 roll sub 100 lt and == 0 Tr\n"
        // Saved states nest 64 deep (the prolog falls back to fresh dictionaries at level 1).
        "64 { q } repeat 64 { Q } repeat countdictstack ==\n"
        "pdfEndPage end countdictstack ==\n";
    const std::vector<std::string> out = runDriver(level, driver);
    ASSERT_EQ(out.size(), 7u) << ::testing::PrintToString(out);
    EXPECT_EQ(out[0], out[6]) << "the dictionary stack is balanced";
    EXPECT_EQ(out[1], "3000.0");
    EXPECT_EQ(out[2], "0.0");
    EXPECT_EQ(out[3], "true");
    EXPECT_EQ(out[4], "true");
    // Inside the page two more dictionaries are open than at the start: vorn, and one pushed by
    // the page set-up. The 64 saves and restores must leave just those, and pdfEndPage with the
    // final end removes them.
    EXPECT_EQ(std::atoi(out[5].c_str()), std::atoi(out[0].c_str()) + 2);
  }
}

TEST(PSOutputDevGhostscript, EachLevelSelectsItsProcedures) {
  REQUIRE_GS();
  struct Level {
    const char* level;
    std::vector<std::string> defined, undefined;
  };
  // The second list matters as much as the first: a prolog that carried the procedures of all
  // levels would pass on the defined names alone.
  const Level levels[] = {
      {"level1", {"pdfStates", "pdfOpNames", "g", "G", "pdfIm1", "pdfImM1"}, {"cs", "sc", "pdfIm", "axialSH", "k", "ck"}},
      {"level1sep", {"pdfStates", "k", "K", "pdfIm1Sep"}, {"g", "cs", "ck", "pdfImSep"}},
      {"level2", {"cs", "sc", "op", "pdfIm", "pdfImM", "pr", "pdfImClip", "funcSH", "axialSH", "radialSH"},
       {"pdfStates", "g", "k", "pdfMakeFont16L3", "pdfImSrc"}},
      {"level2sep", {"k", "K", "ck", "CK", "pdfImSep", "axialSH"}, {"cs", "g", "pdfStates"}},
      {"level3", {"cs", "pdfMakeFont16L3", "skipEODOnce", "pdfImSrc"}, {"pdfStates", "k"}},
      {"level3Sep", {"ck", "pdfMakeFont16L3", "pdfImSep"}, {"cs", "g"}},
  };
  for (const Level& l : levels) {
    SCOPED_TRACE(l.level);
    std::string driver;
    for (const std::string& name : l.defined) driver += "vorn /" + name + " known ==\n";
    for (const std::string& name : l.undefined) driver += "vorn /" + name + " known ==\n";
    if (std::string(l.level).find("level3") == 0) {
      // resourcestatus leaves two values under a true but nothing under a false, so the pops run
      // only when the resource was found. The prefix test above covers level3 and level3Sep alike.
      driver += "/Identity-H /CMap resourcestatus dup == { pop pop } if\n";
    }
    const std::vector<std::string> out = runDriver(l.level, driver);
    // The results are read back in the order the driver asked for them, defined names first. at()
    // throws on short output where [] would read past the end.
    size_t i = 0;
    for (const std::string& name : l.defined) EXPECT_EQ(out.at(i++), "true") << name;
    for (const std::string& name : l.undefined) EXPECT_EQ(out.at(i++), "false") << name;
    if (std::string(l.level).find("level3") == 0) {
      EXPECT_EQ(out.at(i), "true");
    }
  }
}

TEST(PSOutputDevGhostscript, FunctionsAgreeWithTheirModel) {
  REQUIRE_GS();
  std::unique_ptr<EngineDocument> doc = ps_test::openFixture("functions.pdf");
  ASSERT_TRUE(doc->ok);
  ScopedValue catalog, functions;
  doc->xref->fetchObject(doc->xref->rootNumber, doc->xref->rootGeneration, catalog.ptr());
  ASSERT_TRUE(catalog->dictValue()->lookupValue("Functions", functions.ptr())->isArray());
  for (int f = 0; f < functions->arrayValue()->length(); ++f) {
    SCOPED_TRACE(f);
    ScopedValue value;
    functions->arrayValue()->itemAt(f, value.ptr());
    std::unique_ptr<Function> fn(makeFunction(value.get()));
    ASSERT_NE(fn, nullptr);
    std::string proc;
    {
      vorn_test::PublishedSettings settings("psLevel level2\n", "ps-func");
      PSOutputDev device(ps_test::appendToString, &proc, nullptr, nullptr, 1, 1, 0, 0, 612, 792, true);
      device.writeFunction(fn.get());
    }
    // The compiled code's comment never reaches the job.
    EXPECT_EQ(proc.find("%%EOF"), std::string::npos);
    const int m = fn->inputCount(), n = fn->outputCount();
    // The device wrote a bare procedure, which this leaves on the stack and then names, so that
    // each input set below can call it.
    std::string driver = proc + " /fn exch def\n";
    std::vector<std::vector<double>> inputs;
    for (int k = 0; k < 20; ++k) {
      std::vector<double> in;
      // The values run from -0.05 to just under 1.05, so a function with domain 0 to 1 is also
      // tried outside it: for the first input, k = 0 gives -0.05 and k = 18 about 1.013. The 0.31
      // step gives the inputs of one call different values.
      for (int i = 0; i < m; ++i) in.push_back(std::fmod(0.0537 * k + 0.31 * i, 1.0) * 1.1 - 0.05);
      inputs.push_back(in);
      for (double x : in) driver += std::to_string(x) + " ";
      // astore keeps the operands in stack order, so forall prints output 0 first and result j of
      // input set k is line k * n + j.
      driver += "fn " + std::to_string(n) + " array astore { == } forall\n";
    }
    const std::vector<std::string> out = runDriver("level2", driver);
    ASSERT_EQ(out.size(), static_cast<size_t>(20 * n)) << proc;
    for (int k = 0; k < 20; ++k) {
      // There is room for 32 inputs and 32 outputs; a fixture function with more would need larger
      // arrays.
      double in[32] = {}, expected[32] = {};
      for (int i = 0; i < m; ++i) in[i] = inputs[k][i];
      fn->evaluate(in, expected);
      for (int j = 0; j < n; ++j) {
        // to_string keeps six decimals, so the interpreter gets slightly rounded inputs while the
        // model gets the full doubles. The tolerance has to cover that as well as the
        // interpreter's single-precision reals.
        EXPECT_NEAR(std::atof(out[k * n + j].c_str()), expected[j], 1e-3) << "input " << k << " output " << j;
      }
    }
  }
}

// The text of the font fixtures, as Ghostscript extracts it from the job, in order.
TEST(PSOutputDevGhostscript, FontFixturesGiveTheirText) {
  REQUIRE_GS();
  struct Case {
    const char* fixture;
    std::vector<std::string> words;
    std::vector<const char*> levels;
  };
  const std::vector<const char*> all(std::begin(ps_test::kLevels), std::end(ps_test::kLevels));
  const Case cases[] = {
      {"type1-binary.pdf", {"Hello", "World"}, all},
      {"type1-hex.pdf", {"Hello", "World"}, all},
      {"cff.pdf", {"Hello", "World"}, all},
      {"opentype-cff.pdf", {"Hello", "World"}, all},
      {"truetype.pdf", {"Hello", "World", "Second", "font", "Third"}, {"level2", "level3"}},
      {"substitute.pdf", {"Italic", "Times", "text", "Mapped", "font"}, all},
      {"text.pdf", {"Helvetica", "Times-Roman", "Courier", "Mode", "Spaced"}, {"level2"}},
  };
  for (const Case& c : cases) {
    if (vorn_test::readFile(vorn_test::fixturePath(std::string("ps/") + c.fixture)).empty()) continue;
    for (const char* level : c.levels) {
      SCOPED_TRACE(std::string(c.fixture) + " at " + level);
      const std::string job = ps_test::printFixture(c.fixture, ps_test::levelConfig(level) +
                                                                    "psFont MappedFont Courier-Bold\n");
      const std::string path = vorn_test::makeTempDir("ps-text") + "/job.ps";
      vorn_test::writeFile(path, job);
      vorn_test::CommandResult r = vorn_test::runGhostscript(path, {"-sDEVICE=txtwrite", "-o", "-"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // Each search starts after the previous match, so the words must appear in the listed order:
      // once Hello is found at 0, World is sought from 5. A missing word leaves the position
      // alone, and the later ones are still checked.
      size_t at = 0;
      for (const std::string& word : c.words) {
        const size_t found = r.out.find(word, at);
        EXPECT_NE(found, std::string::npos) << word << " in\n" << r.out;
        if (found != std::string::npos) at = found + word.size();
      }
    }
  }
}

TEST(PSOutputDevGhostscript, SeparationPlateHasInk) {
  REQUIRE_GS();
  for (const char* level : {"level2sep", "level3Sep"}) {
    SCOPED_TRACE(level);
    const std::string job = ps_test::printFixture("separation.pdf", ps_test::levelConfig(level));
    const std::string dir = vorn_test::makeTempDir("ps-tiffsep");
    vorn_test::writeFile(dir + "/job.ps", job);
    // tiffsep writes one file per spot colour next to the composite, with the colour's name in
    // brackets, which is where out(Gold).tif comes from.
    vorn_test::CommandResult r =
        vorn_test::runGhostscript(dir + "/job.ps", {"-sDEVICE=tiffsep", "-r36", "-o", dir + "/out.tif"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string plate = vorn_test::readFile(dir + "/out(Gold).tif");
    ASSERT_FALSE(plate.empty()) << "no Gold plate";
    // The plate holds ink: the page is not one value throughout.
    vorn_test::CommandResult info = vorn_test::runCommand({"tiffinfo", "-d", dir + "/out(Gold).tif"});
    // With -d tiffinfo prints the samples in hex, and at least one 00 byte must be among them. If
    // the tool cannot be run, the test settles for a plate that exists and is not empty.
    if (info.status == 0) {
      EXPECT_NE(info.out.find(" 00"), std::string::npos);
    }
  }
}

// Colour dropping: coloured vector content leaves no cyan, magenta or yellow; the black
// (DeviceGray and K-only) text keeps its ink.
TEST(PSOutputDevGhostscript, DroppedColoursLeaveOnlyBlackInk) {
  REQUIRE_GS();
  for (const char* level : {"level2", "level1sep", "level3"}) {
    SCOPED_TRACE(level);
    ps_test::PrintOptions options;
    options.dropColor = true;
    const std::string job = ps_test::printFixture("dropcolor.pdf", ps_test::levelConfig(level), options);
    const std::string path = vorn_test::makeTempDir("ps-inkcov") + "/job.ps";
    vorn_test::writeFile(path, job);
    vorn_test::CommandResult r = vorn_test::runGhostscript(path, {"-sDEVICE=inkcov", "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // inkcov prints the coverage of the four inks as fractions. Starting from -1, which is no
    // possible coverage, makes output without four numbers fail the checks below instead of
    // passing as zero.
    double c = -1, m = -1, y = -1, k = -1;
    std::istringstream in(r.out);
    in >> c >> m >> y >> k;
    EXPECT_EQ(c, 0) << r.out;
    EXPECT_EQ(m, 0) << r.out;
    EXPECT_EQ(y, 0) << r.out;
    EXPECT_GT(k, 0) << r.out;
    // Without dropping the page has colour.
    const std::string plain = ps_test::printFixture("dropcolor.pdf", ps_test::levelConfig(level));
    vorn_test::writeFile(path, plain);
    r = vorn_test::runGhostscript(path, {"-sDEVICE=inkcov", "-o", "-"});
    std::istringstream in2(r.out);
    in2 >> c >> m >> y >> k;
    // This is the control for the zeros above: without it, a fixture that had lost its coloured
    // content would pass. The sum is enough, since ink on a single colour plate already proves the
    // point.
    EXPECT_GT(c + m + y, 0) << r.out;
  }
}

}  // namespace
