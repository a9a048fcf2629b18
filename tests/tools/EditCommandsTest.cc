// The editing subcommands (set-info, set-catalog, annot, duplicate-page, compact) and
// vorn show FILE trailer: exit codes and messages, and every edit of every classic fixture
// checked by qpdf, mutool and Ghostscript, read back through them and the engine, and
// rendered as before.
#include <cctype>
#include <cstdio>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using vorn_test::runCommand;
using vorn_test::runVorn;

namespace {

// The folder may lack some of these files; the tests treat an empty read as a fixture that was not
// built and pass over it.
std::string fixture(const std::string& name) { return vorn_test::fixturePath("objmodel/" + name); }

// A copy of a fixture in a fresh folder.
std::string copyOf(const std::string& name, const std::string& test) {
  // The commands edit in place, so they get a copy. Images, old bytes and compacted output are
  // written beside it under names derived from this path.
  const std::string path = vorn_test::makeTempDir(test) + "/" + name;
  vorn_test::writeFile(path, vorn_test::readFile(fixture(name)));
  return path;
}

// The tests call qpdf and mutool themselves and the checker script needs the peers too, so one
// missing program skips the whole test.
bool havePeers() {
  return vorn_test::haveProgram("qpdf") && vorn_test::haveProgram("mutool") && vorn_test::haveProgram("gs");
}

// An empty result means the file passed; otherwise the script's output comes back, so comparing
// with "" prints the reason on failure. With a prefix, the script is also given the file whose
// bytes must open the new one. Compacted files are checked without it, because they are written
// anew rather than appended to.
std::string checkPdf(const std::string& path, const std::string& prefix = "") {
  std::vector<std::string> argv = {VORN_PYTHON, vorn_test::sourcePath("tests/check_pdf.py"), path, "--quiet"};
  if (!prefix.empty()) argv.insert(argv.end(), {"--prefix", prefix});
  auto r = runCommand(argv);
  return r.status == 0 ? "" : r.out + r.err;
}

// Both renderers' pixels of one page.
std::pair<std::string, std::string> render(const std::string& path, int page) {
  const std::string a = path + ".v.ppm", b = path + ".m.ppm";
  // Tests render the same path before and after an edit. Without the removal, a renderer that
  // failed the second time would leave its earlier image to be read again, and the comparison
  // would pass.
  std::remove(a.c_str());
  std::remove(b.c_str());
  // Both renderers get the same resolution, 36 dpi or half a pixel per point, which keeps the
  // images small. The two are not compared with each other, only each with its own earlier result.
  runVorn({"render", path, "-p", std::to_string(page), "-r", "36", "-o", a});
  runCommand({"mutool", "draw", "-q", "-r", "36", "-o", b, path, std::to_string(page)});
  return {vorn_test::readFile(a), vorn_test::readFile(b)};
}

// One edit to run on each fixture. The name serves failure messages only; the subcommand that runs
// is the first of args.
struct Command {
  const char* name;
  std::vector<std::string> args;  // FILE stands for the file
  int changedPage;                // the page the edit changes (0: none)
};

// Only an argument that is exactly FILE is replaced. A longer word such as FILE.out passes through
// as it is, so the refusal test does its own substitution.
std::vector<std::string> withFile(const std::vector<std::string>& args, const std::string& file) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(a == "FILE" ? file : a);
  return out;
}

// Each name becomes a test of its own through the instantiation below, so a failing or missing
// fixture does not stop the others.
const char* const kClassic[] = {"one.pdf",      "three-revisions.pdf", "linearized.pdf", "nested.pdf",
                                "end-none.pdf", "end-cr.pdf",          "end-lf.pdf",     "end-crlf.pdf",
                                "annots.pdf",   "streams.pdf",         "indirect-kids.pdf"};

class EveryEdit : public ::testing::TestWithParam<const char*> {};

// Each edit starts from a new copy and goes through the same steps: render a page, edit, check
// that the old bytes still open the file, run the peers, then render that page again.
TEST_P(EveryEdit, PassesThePeers) {
  if (!havePeers()) GTEST_SKIP() << "qpdf, mutool or gs is not installed";
  // The page number decides whether the pixel comparison applies. Duplicating page 1 counts as
  // changing none, since the copy goes to the end and the existing pages keep their numbers and
  // looks.
  const std::vector<Command> commands = {
      {"set-info", {"set-info", "FILE", "/Title", "FEFF0056006F0072006E", "--hex"}, 0},
      {"set-catalog", {"set-catalog", "FILE", "/Watermark", "Draft"}, 0},
      {"annot add", {"annot", "add", "FILE", "1", "A note", "--open"}, 1},
      {"annot remove", {"annot", "remove", "FILE", "1"}, 1},
      {"duplicate-page", {"duplicate-page", "FILE", "1"}, 0},
  };
  {
    const char* name = GetParam();
    if (vorn_test::readFile(fixture(name)).empty()) GTEST_SKIP() << name << " is made by qpdf";
    // A page the edit leaves alone: page 2, or page 1 of the one-page fixtures.
    const bool onePage = std::string(name) == "streams.pdf" || std::string(name) == "indirect-kids.pdf";
    // With streams.pdf this is 1, so the two annot edits, which change page 1, skip the pixel
    // comparison and the other three keep it. With one.pdf it is 2 and every edit is compared.
    const int untouched = onePage ? 1 : 2;
    for (const Command& c : commands) {
      // A copy per command keeps the edits from piling up, so a failure belongs to the command
      // named in its message.
      const std::string file = copyOf(name, "edit-commands");
      const std::string old = vorn_test::readFile(file);
      // This has to come before the command runs, because the edit overwrites the only copy.
      const auto before = render(file, untouched);
      auto r = runVorn(withFile(c.args, file));
      ASSERT_EQ(r.status, 0) << name << " " << c.name << ": " << r.err;
      // A successful edit prints nothing on either stream.
      EXPECT_EQ(r.out + r.err, "") << name << " " << c.name;
      const std::string now = vorn_test::readFile(file);
      // Edits append to the file. If even one earlier byte moved or the file became shorter, this
      // comparison would fail.
      EXPECT_EQ(now.substr(0, old.size()), old) << name << " " << c.name;
      // The checker takes the prefix as a path, so the old bytes have to be put back on disk.
      vorn_test::writeFile(file + ".old", old);
      EXPECT_EQ(checkPdf(file, file + ".old"), "") << name << " " << c.name;
      if (c.changedPage != untouched) {
        EXPECT_TRUE(render(file, untouched) == before) << name << " " << c.name << ": page " << untouched << " changed";
      }
    }
    // Compaction into another file leaves the input as it was.
    const std::string file = copyOf(name, "edit-commands-compact");
    const std::string old = vorn_test::readFile(file);
    // Giving two paths is the form that writes elsewhere; the in-place form, with --replace-input,
    // is tested further down.
    auto r = runVorn({"compact", file, file + ".out.pdf"});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(vorn_test::readFile(file), old);
    EXPECT_EQ(checkPdf(file + ".out.pdf"), "") << name << " compact";
  }
}

INSTANTIATE_TEST_SUITE_P(ClassicFixtures, EveryEdit, ::testing::ValuesIn(kClassic),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // GoogleTest does not accept dots or dashes in parameter names, so
                           // end-none.pdf becomes end_none_pdf. Names must stay unique after this:
                           // two fixtures that differ only in punctuation would clash. The cast is
                           // needed because isalnum is undefined for negative char values.
                           for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The steps build on one file: later commands edit what earlier ones left, so their order matters,
// and object numbers 10 and 12 hold for this fixture only.
TEST(EditCommands, NewValuesReadBackThroughEveryReader) {
  if (!havePeers()) GTEST_SKIP() << "qpdf, mutool or gs is not installed";
  const std::string file = copyOf("one.pdf", "edit-commands-values");
  // The hex digits are UTF-16BE with a byte order mark: FEFF, then 0056, 006F, 0072 and 006E for
  // V, o, r and n. That is why qpdf reports the title as the text Vorn.
  ASSERT_EQ(runVorn({"set-info", file, "/Title", "FEFF0056006F0072006E", "--hex"}).status, 0);
  // qpdf's JSON of the information dictionary, mutool's trailer path, the engine's trailer.
  auto q = runCommand({"qpdf", "--json=2", "--json-key=qpdf", "--json-object=10", file});
  EXPECT_NE(q.out.find("\"/Title\": \"u:Vorn\""), std::string::npos) << q.out;
  auto m = runCommand({"mutool", "show", file, "trailer/Info/Title"});
  EXPECT_NE(m.out.find("<FEFF0056006F0072006E>"), std::string::npos) << m.out;
  auto t = runVorn({"show", file, "trailer"});
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("/Info 10 0 R"), std::string::npos) << t.out;
  // The appended trailer must link back to the earlier cross-reference section, or the objects
  // that were not rewritten could not be found.
  EXPECT_NE(t.out.find("/Prev "), std::string::npos) << t.out;
  auto i = runVorn({"show", file, "10"});
  // The length is given because the text holds zero bytes, and a string built from the bare
  // literal would end at the first of them.
  EXPECT_NE(i.out.find(std::string("/Title (\xFE\xFF\0V\0o\0r\0n)", 16)), std::string::npos) << i.out;

  // Without a value the entry goes; a plain value is taken as bytes.
  ASSERT_EQ(runVorn({"set-info", file, "/Subject", "Plain (text)"}).status, 0);
  ASSERT_EQ(runVorn({"set-info", file, "/Title"}).status, 0);
  i = runVorn({"show", file, "10"});
  EXPECT_EQ(i.out.find("/Title"), std::string::npos) << i.out;
  // Parentheses inside a PDF string are shown escaped, so Plain (text) reads back as Plain
  // \(text\).
  EXPECT_NE(i.out.find("/Subject (Plain \\(text\\))"), std::string::npos) << i.out;

  // The catalog's keys: a file's bytes as the embedded XML.
  vorn_test::writeFile(file + ".xml", "<form/>");
  ASSERT_EQ(runVorn({"set-catalog", file, "/Tolvarine", "--file", file + ".xml"}).status, 0);
  // The word true has to arrive as a PDF boolean, which qpdf prints without quotes. This second
  // catalog edit also shows that the entry set just before survives it.
  ASSERT_EQ(runVorn({"set-catalog", file, "/DropColor", "true"}).status, 0);
  q = runCommand({"qpdf", "--json=2", "--json-key=qpdf", "--json-object=1", file});
  EXPECT_NE(q.out.find("\"/DropColor\": true"), std::string::npos) << q.out;
  // The XML is stored as a separate stream object and the catalog holds only a reference to it, so
  // its bytes are fetched from object 12 below.
  EXPECT_NE(q.out.find("\"/Tolvarine\": \"12 0 R\""), std::string::npos) << q.out;
  auto x = runCommand({"qpdf", "--show-object=12", "--filtered-stream-data", file});
  EXPECT_EQ(x.out, "<form/>");
}

TEST(EditCommands, DuplicatedPagesRenderAsTheirSource) {
  if (!havePeers()) GTEST_SKIP() << "qpdf, mutool or gs is not installed";
  for (const char* name : {"one.pdf", "nested.pdf"}) {
    for (int page : {1, 3}) {
      const std::string file = copyOf(name, "edit-commands-duplicate");
      const auto source = render(file, page);
      ASSERT_EQ(runVorn({"duplicate-page", file, std::to_string(page)}).status, 0);
      // The fixtures have three pages and the duplicate is appended, so it is page 4 whichever
      // page was copied. The next check makes sure that the source page itself did not change.
      EXPECT_TRUE(render(file, 4) == source) << name << " page " << page;
      EXPECT_TRUE(render(file, page) == source) << name << " page " << page;
    }
  }
}

// The hashing lives in a Python module of the tests. After -c, sys.argv[1] is the folder to import
// it from and sys.argv[2] the PDF. The printed text is compared as a whole and not parsed.
std::string streamHashes(const std::string& path) {
  auto r = runCommand({VORN_PYTHON, "-c",
                       "import sys; sys.path.insert(0, sys.argv[1]); import corpus_edits; "
                       "print(corpus_edits.stream_hashes(sys.argv[2]))",
                       vorn_test::sourcePath("tests/pdfwriter"), path});
  return r.out;
}

TEST(EditCommands, CompactionKeepsPagesAndStoredStreams) {
  if (!havePeers()) GTEST_SKIP() << "qpdf, mutool or gs is not installed";
  for (const char* name : {"three-revisions.pdf", "streams.pdf", "annots.pdf", "nested.pdf"}) {
    const std::string file = copyOf(name, "edit-commands-compaction");
    std::vector<std::pair<std::string, std::string>> pages;
    const int count = std::string(name) == "streams.pdf" ? 1 : 3;
    // Pages and hashes are taken first, since --replace-input leaves no original to compare with.
    // Page p is stored at index p - 1.
    for (int p = 1; p <= count; ++p) pages.push_back(render(file, p));
    const std::string hashes = streamHashes(file);
    auto r = runVorn({"compact", "--replace-input", file});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(streamHashes(file), hashes) << name;
    for (int p = 1; p <= count; ++p) EXPECT_TRUE(render(file, p) == pages[p - 1]) << name << " page " << p;
    EXPECT_EQ(checkPdf(file), "") << name;
  }
}

// A refusal exits with 1, keeps standard output empty and gives its reason as one exact line, so
// rewording a message in the tool means changing it here too.
TEST(EditCommands, RefusalsLeaveTheFileAndSayWhy) {
  struct Case {
    const char* fixture;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {"xref-stream.pdf", {"set-info", "FILE", "/Title", "x"},
       "vorn set-info: Cross reference table does not begin with 'xref', object cannot be created.\n"},
      {"hybrid.pdf", {"annot", "add", "FILE", "1", "x"}, "vorn annot: Document has a hybrid cross-reference (/XRefStm).\n"},
      {"rc4-40.pdf", {"duplicate-page", "FILE", "1"}, "vorn duplicate-page: Document is encrypted.\n"},
      {"aes-128.pdf", {"compact", "--replace-input", "FILE"}, "vorn compact: Document is encrypted.\n"},
      {"aes-256.pdf", {"set-catalog", "FILE", "/Watermark", "x"}, "vorn set-catalog: Document is encrypted.\n"},
      {"one.pdf", {"set-catalog", "FILE", "/Foo", "x"},
       "vorn set-catalog: The catalog key /Foo is not one the library sets (/Tolvarine, /DropColor, /Calibrate, "
       "/Watermark, /ViewerPreferences, /Metadata).\n"},
      {"one.pdf", {"set-info", "FILE", "Title", "x"}, "vorn set-info: Name object does not start with [/].\n"},
      {"one.pdf", {"set-info", "FILE", "/Two words", "x"}, "vorn set-info: Key is not a single PDF name.\n"},
      {"no-info.pdf", {"set-info", "FILE", "/Title", "x"}, "vorn set-info: Document does not have an /Info dictionary.\n"},
      {"one.pdf", {"annot", "remove", "FILE", "4"}, "vorn annot: Page 4 is not in the document (it has 3 pages).\n"},
      {"one.pdf", {"duplicate-page", "FILE", "9"}, "vorn duplicate-page: Page 9 is not in the document (it has 3 pages).\n"},
      {"annots-free.pdf", {"compact", "FILE", "FILE.out"}, "vorn compact: Object 8 refers to an object that is not in use.\n"},
      {"deep-object.pdf", {"annot", "add", "FILE", "1", "x"}, "vorn annot: Objects are nested more than 200 levels deep.\n"},
      {"pages-loop.pdf", {"duplicate-page", "FILE", "1"}, "vorn duplicate-page: Document has a /Pages tree that contains itself.\n"},
  };
  for (const Case& c : cases) {
    // A missing fixture passes over its own case only; a skip here would end the test and drop the
    // cases after it.
    if (vorn_test::readFile(fixture(c.fixture)).empty()) continue;  // made by qpdf
    const std::string file = copyOf(c.fixture, "edit-commands-refused");
    const std::string before = vorn_test::readFile(file);
    std::vector<std::string> args;
    // FILE.out is the output path of the compact case, placed beside the copy so that the last
    // check can see whether a refused compaction left anything there.
    for (const std::string& a : c.args) args.push_back(a == "FILE" ? file : a == "FILE.out" ? file + ".out" : a);
    auto r = runVorn(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // Comparing inside EXPECT_TRUE makes a failure print the expected message rather than the
    // bytes of two PDFs.
    EXPECT_TRUE(vorn_test::readFile(file) == before) << c.err;
    EXPECT_TRUE(vorn_test::readFile(file + ".out").empty());
  }
}

// Malformed command lines exit with 2 and print the usage, which sets them apart from the refusals
// above, where the arguments are well formed but the document or the value is not accepted.
TEST(EditCommands, BadArgumentsExitTwo) {
  const std::string file = copyOf("one.pdf", "edit-commands-usage");
  // Besides missing and surplus arguments, these cover hex with an odd number of digits (ABC) or
  // with other letters (zz), a value given both directly and by --file, page numbers that are not
  // positive integers, an option that belongs to another action, and compact with one path but no
  // --replace-input, or with two paths and that option.
  const std::vector<std::vector<std::string>> cases = {
      {"set-info"},
      {"set-info", file},
      {"set-info", file, "/Title", "a", "b"},
      {"set-info", file, "/Title", "ABC", "--hex"},
      {"set-info", file, "/Title", "zz", "--hex"},
      {"set-info", file, "/Title", "x", "--bogus"},
      {"set-catalog", file, "/Watermark", "x", "--file", file},
      {"set-catalog", file, "/Watermark", "--file"},
      {"annot", "add", file, "1"},
      {"annot", "move", file, "1"},
      {"annot", "add", file, "one", "text"},
      {"annot", "remove", file, "1", "--open"},
      {"duplicate-page", file, "0"},
      {"duplicate-page", file, "-1"},
      {"compact", file},
      {"compact", "--replace-input", file, file},
      {"show", file, "trailer", "--raw"},
  };
  const std::string before = vorn_test::readFile(file);
  for (const auto& args : cases) {
    auto r = runVorn(args);
    // The first case has a single element, so the third is read only when there is one.
    EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 2 ? args[2] : "");
    EXPECT_NE(r.err.find("usage: vorn "), std::string::npos) << r.err;
  }
  // One comparison after the loop covers every case. It must stay ahead of the next command, which
  // succeeds and does change the file.
  EXPECT_EQ(vorn_test::readFile(file), before);
  // A value that starts like an option passes after "--".
  EXPECT_EQ(runVorn({"set-info", file, "/Title", "--", "--not-an-option"}).status, 0);
  EXPECT_NE(runVorn({"show", file, "10"}).out.find("/Title (--not-an-option)"), std::string::npos);
}

TEST(EditCommands, EncryptedCorpusFilesAreRefusedUntouched) {
  VORN_REQUIRE_CORPUS();
  int seen = 0;
  for (const auto& f : vorn_test::corpusFiles()) {
    // The comma put in front lets one search find the feature at the start of the list as well as
    // later in it, while a name that merely ends in crypt: does not match.
    if (("," + f.features).find(",crypt:") == std::string::npos) continue;
    const std::string dir = vorn_test::makeTempDir("edit-commands-crypt");
    const std::string file = dir + "/c.pdf";
    const std::string bytes = vorn_test::readFile(f.path);
    // The command runs on this copy, so a failed refusal could not damage the corpus.
    vorn_test::writeFile(file, bytes);
    auto r = runVorn({"set-info", file, "/Title", "x"});
    EXPECT_EQ(r.status, 1) << f.relative;
    // Classic ones say why; the others stop at their cross-reference stream.
    EXPECT_TRUE(r.err == "vorn set-info: Document is encrypted.\n" ||
                r.err == "vorn set-info: Cross reference table does not begin with 'xref', object cannot be created.\n" ||
                r.err.find("vorn set-info: ") == 0)
        << f.relative << ": " << r.err;
    EXPECT_TRUE(vorn_test::readFile(file) == bytes) << f.relative;
    ++seen;
  }
  // Without this, a corpus in which no file is marked as encrypted would pass with nothing tested.
  EXPECT_GT(seen, 0);
}

}  // namespace
