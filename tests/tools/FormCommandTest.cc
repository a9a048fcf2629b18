// vorn form-check and vorn regex-mask.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

// Names a template in the source tree's form fixtures; these are read in place and never written.
std::string form(const char* name) { return vorn_test::sourcePath(std::string("tests/fixtures/forms/") + name); }

// Writes the text to a file of that name in a temporary directory and returns its path, so a
// script can be passed to the command as a real file.
std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = vorn_test::makeTempDir("form_command") + "/" + name;
  vorn_test::writeFile(path, text);
  return path;
}

const char kScript[] =
    "# ***** Profile Classes *****\n"
    "def report(ref, value)\n  print \"\\n\", ref, \"\\x02\", value.to_s, \"\\x03\"\nend\n"
    "# ***** Field Data *****\n"
    "# ***** Calculations *****\n";

}  // namespace

TEST(FormCommand, FieldLines) {
  auto r = vorn_test::runVorn({"form-check", form("fields.xml"), "--pages", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Tab-separated columns: page, index, kind, name, box, font, calculation, mask, value. The index
  // restarts on each page, so page 1 runs 0 to 5 and page 3 starts at 0 again. Two fields called
  // "name" stay separate lines, box corners are printed unsorted (1,4,3,2), and the value's byte
  // E9 comes out as the four characters \xE9.
  EXPECT_EQ(r.out,
            "1\t0\ttext\tname\t72.25,700.00,300.50,720.00\tTimes New Roman,11,bold,italic\t-\t-\tcaf\\xE9\n"
            "1\t1\ttext\tsign\t1.00,4.00,3.00,2.00\t,12\t-\t-\tafter\n"
            "1\t2\tcode39\tzip\t10.00,5.00,30.00,20.00\t-\t-\t-\t12345\n"
            "1\t3\tpdf417\tp417\t0.00,0.00,0.00,0.00\t-\t-\t-\t\n"
            "1\t4\tint2of5\ti25\t0.00,0.00,0.00,0.00\t-\t-\t-\t\n"
            "1\t5\tqrcode\tqr\t0.00,0.00,0.00,0.00\t-\t-\t-\t\n"
            "2\t0\ttext\tlower\t0.00,0.00,0.00,0.00\t,12\t-\t-\t\n"
            "3\t0\tcid\tkanji\t5.00,8.00,7.00,6.00\tMS Mincho,9,bold,italic\t-\t-\tabc\n"
            "3\t1\ttext\tname\t0.00,0.00,0.00,0.00\t,12\t-\t-\tsecond\n"
            "3\t2\ttext\tplain\t0.00,0.00,0.00,0.00\t,12\t-\t-\t\n");
  auto masks = vorn_test::runVorn({"form-check", form("regex.xml"), "--pages", "1"});
  EXPECT_NE(masks.out.find("1\t4\ttext\tssn\t0.00,0.00,0.00,0.00\t,12\t-\t###-##\t123-45\n"), std::string::npos)
      << masks.out;
}

// Status 2 stands for bad arguments and status 1 for input that fails once the arguments are
// accepted.
TEST(FormCommand, Failures) {
  const struct {
    std::vector<std::string> args;
    int status;
    // Only a part of the error text is needed, so usage cases can ask for a single word.
    const char* err;
  } cases[] = {
      {{"form-check", form("page_beyond.xml"), "--pages", "3"}, 1,
       "the page 'pg4' is outside the document's pages 1 to 3\n"},
      {{"form-check", form("malformed.xml"), "--pages", "1"}, 1, "mismatched tag at line 3, column 38\n"},
      {{"form-check", form("billion_laughs.xml"), "--pages", "1"}, 1, "entity declarations are not allowed\n"},
      // The page count of a PDF file: two pages here.
      {{"form-check", form("fields.xml"), "--pdf", vorn_test::fixturePath("reader/classic.pdf")}, 1,
       "the page 'pg3' is outside the document's pages 1 to 2\n"},
      {{"form-check", form("fields.xml")}, 2, "usage"},
      {{"form-check", form("fields.xml"), "--pages", "0"}, 2, "--pages"},
      {{"form-check", form("fields.xml"), "--pages", "1", "--pdf", "x.pdf"}, 2, "usage"},
      {{"form-check", form("fields.xml"), "--pages", "3", "--run"}, 2, "usage"},
      {{"form-check", form("fields.xml"), "--pages", "3", "--timeout", "-1"}, 2, "--timeout"},
      {{"form-check", "/nonexistent.xml", "--pages", "3"}, 1, "cannot read the template"},
      {{"form-check", form("fields.xml"), writeTemp("bad.rb", "x = 1\n"), "--pages", "3"}, 1,
       "the script lacks the markers"},
  };
  for (const auto& c : cases) {
    auto r = vorn_test::runVorn(c.args);
    // The message uses args[1], so each case needs at least two arguments.
    EXPECT_EQ(r.status, c.status) << c.args[1] << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A failure found late must not leave partial output: with the two-page PDF, fields.xml fails
    // at page 3, yet the lines of pages 1 and 2 are not printed either.
    if (c.status == 1) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(FormCommand, ProgramAndRun) {
  const std::string templ = form("regex.xml");
  const std::string script = writeTemp("calc.rb", std::string(kScript) + "ssn = \"987-65\"\nreport(\"ssn\", ssn)\n");
  auto program = vorn_test::runVorn({"form-check", templ, script, "--pages", "1", "--program"});
  EXPECT_EQ(program.status, 0) << program.err;
  // The expected ending is 18 characters long; the number has to change together with the text.
  EXPECT_EQ(program.out.substr(program.out.size() - 18), "\nprint \"\\ndone\\n\"\n");
  EXPECT_NE(program.out.find("\ncode='X1234'\ndigits=''\n"), std::string::npos) << program.out;
  // The checks on --program above need no interpreter, so they have already run when Ruby is
  // absent and only the run is skipped.
  if (access("/usr/bin/ruby", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ruby (scripts/bootstrap installs it)";
  auto run = vorn_test::runVorn({"form-check", templ, script, "--pages", "1", "--run"});
  EXPECT_EQ(run.status, 0) << run.err;
  // After a run the seventh column reads "calc" instead of "-", and the script's 987-65 replaces
  // the template's 123-45.
  EXPECT_NE(run.out.find("1\t4\ttext\tssn\t0.00,0.00,0.00,0.00\t,12\tcalc\t###-##\t987-65\n"), std::string::npos)
      << run.out;
  // The script sleeps far longer than the 0.3 s limit, so the run can only end by being stopped.
  const std::string slow = writeTemp("slow.rb", std::string(kScript) + "sleep 20\n");
  auto late = vorn_test::runVorn({"form-check", templ, slow, "--pages", "1", "--run", "--timeout", "0.3"});
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.err, "vorn form-check: the calculation script did not end within 0.3 s and was stopped\n");
}

TEST(FormCommand, RegexMask) {
  // Each pattern gives one output line, even beside one that has no mask: x+ has no fixed length
  // and prints "-", while ^$ prints an empty line. A digit class becomes a bare #, so a literal #
  // is written with backslashes before it to keep the two apart. The "-" line goes with status 1;
  // the convertible pattern below exits with 0.
  auto r = vorn_test::runVorn({"regex-mask", "[0-9]{3}-[0-9]{2}", "(\\(###\\))", "x+", "^$", "a\\tb"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "###-##\n(\\\\#\\\\#\\\\#)\n-\n\n??\n");
  auto ok = vorn_test::runVorn({"regex-mask", "[A-Z]{2}"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "??\n");
  EXPECT_EQ(vorn_test::runVorn({"regex-mask"}).status, 2);
}
