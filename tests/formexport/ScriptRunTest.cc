// The calculation-script protocol against a stand-in interpreter (fake/fake_interpreter.cc,
// copied into a fresh folder per test and named by VORN_SCRIPT_INTERPRETER), and real runs
// in the system's ruby.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formexport/ExportFormModel.h"
#include "formexport/FormTemplateReader.h"
#include "formexport/ScriptInterpreter.h"
#include "support/TestSupport.h"
#include "tests/platform/PlatformTestUtil.h"

using namespace QVBVorn;
using platform_test::ScopedEnv;

namespace {

// The report function prints one record as the library reads it: line feed, ref, 0x02, value,
// 0x03. The Answers cases write the same form by hand. There is no line break after the last
// heading, so users of this text add their own.
const char kProfile[] =
    "# ***** Profile Classes *****\n"
    "def report(ref, value)\n  print \"\\n\", ref, \"\\x02\", value.to_s, \"\\x03\"\nend\n"
    "# ***** Field Data *****";

std::string realPath(const std::string& p) {
  char b[PATH_MAX];
  return realpath(p.c_str(), b) ? b : "";
}

// A fresh folder holding a copy of the stand-in, made the library's interpreter.
class FakeInterpreter {
 public:
  explicit FakeInterpreter(const std::string& name)
      : dir_(realPath(vorn_test::makeTempDir("fake_" + name))), path_(dir_ + "/rubyw"),
        env_("VORN_SCRIPT_INTERPRETER", path_) {
    vorn_test::writeFile(path_, vorn_test::readFile(VORN_FAKE_INTERPRETER));
    // The copy must be executable before prepareScriptInterpreter looks at it; a 0644 file is
    // refused, as InterpreterSetting shows.
    chmod(path_.c_str(), 0755);
    // EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(prepareScriptInterpreter());
  }
  ~FakeInterpreter() { prepareScriptInterpreter(); }
  std::string file(const std::string& name) const { return vorn_test::readFile(dir_ + "/" + name); }
  void put(const std::string& name, const std::string& data) const { vorn_test::writeFile(dir_ + "/" + name, data); }
  bool has(const std::string& name) const { return access((dir_ + "/" + name).c_str(), F_OK) == 0; }
  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }

 private:
  // The order matters: members are initialized as declared, path_ is built from dir_, and env_
  // below takes path_.
  std::string dir_, path_;
  ScopedEnv env_;
};

// The ref has to be set before addField, as the map is keyed by it. Callers make page 1 with
// ensurePages first.
Text* addText(ExportFormModel& m, const std::string& ref, const std::string& value = "") {
  Text* t = new Text;
  t->ref = ref;
  t->value = value;
  m.addField(t, 1);
  return t;
}

// A model with fields b, a (template order) and a script whose head names the fake's mode.
void makeModel(ExportFormModel& m, const std::string& mode, const std::string& calculations = "a = b\n") {
  m.ensurePages(1);
  // "b" is added before "a" on purpose: the program expected below assigns "a" first, which shows
  // that it follows the refs' order and not the template's.
  addText(m, "b", "two");
  // The apostrophe tests the quoting of values: it has to reach the script as 'it\'s'.
  addText(m, "a", "it's");
  const std::string script = "# fake: " + mode + "\n" + kProfile + "\n# ***** Calculations *****\n" + calculations;
  ASSERT_TRUE(parseCalculationScript(script.c_str(), &m));
}

struct RunOutcome {
  bool ok;
  std::string failure;
  double seconds;
};

RunOutcome run(ExportFormModel& m, int timeoutMs = 3000) {
  ScriptRunOptions options;
  std::string failure;
  options.failure = &failure;
  options.timeoutMilliseconds = timeoutMs;
  // Set up before the run so that the report is caught; on failure the text handed back through
  // the options must also have been reported.
  vorn_test::ErrorCapture errors;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = runCalculationScript(&m, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    EXPECT_TRUE(errors.contains(failure)) << errors.joined();
  }
  return {ok, failure, seconds};
}

std::string sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  // Compares as numbers, so that 10 would come after 2.
  std::sort(lines.begin(), lines.end(), [](const std::string& x, const std::string& y) {
    return std::atoi(x.c_str()) < std::atoi(y.c_str());
  });
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

TEST(ScriptRun, WhatTheInterpreterGets) {
  FakeInterpreter fake("protocol");
  ExportFormModel m;
  makeModel(m, "reply");
  fake.put("stdout.bin", "\ndone\n");
  // A descriptor the host left inheritable must not reach the interpreter.
  const int leaked = open("/dev/null", O_RDONLY);
  // A number from 0 to 2 would be hidden among the standard streams in the list of descriptors and
  // prove nothing. It is closed only after the run, so it is open while the interpreter starts.
  ASSERT_GE(leaked, 3);
  RunOutcome r = run(m);
  close(leaked);
  ASSERT_TRUE(r.ok) << r.failure;
  // The program is built in a fixed order: head, profile section, one assignment per field,
  // calculations, and last a print of "done", by which a complete answer is recognized.
  EXPECT_EQ(fake.file("stdin.bin"), "# fake: reply\n\n" + std::string(kProfile) +
                                        "\na='it\\'s'\nb='two'\n# ***** Calculations *****\na = b\n"
                                        "\nprint \"\\ndone\\n\"\n");
  EXPECT_EQ(fake.file("argv.txt"), fake.path() + "\n-Kn\n-X\n" + fake.dir() + "\n");
  // This one variable is the whole environment; nothing of the host's own is passed on.
  EXPECT_EQ(fake.file("env.txt"), "QVB=TOLVARINE\n");
  EXPECT_EQ(sortedLines(fake.file("fds.txt")), "0\n1\n2\n");
  // The reported command line is not the one that was run: it names rubyw.exe instead of the real
  // path and leaves out "-Kn".
  EXPECT_EQ(interpreterCommandLine(), "rubyw.exe -X \"" + fake.dir() + "\"");
}

TEST(ScriptRun, Answers) {
  // A record for an unknown ref ("zz") is ignored. Values are applied only once the answer is
  // complete: "no_done" carries a whole record for "a", but without the closing "done" the field
  // keeps "it's". The literals are split after \x02 because a hex escape would otherwise swallow
  // following characters such as "1" or "b".
  const struct {
    const char* name;
    const char* mode;
    std::string out, err;
    bool ok;
    std::string a, b;
  } cases[] = {
      {"records", "reply", "\na\x02" "1,5\x03\nb\x02" "x\x03\nzz\x02" "y\x03\ndone\n", "", true, "1,5", "x"},
      // A warning on standard error does not swallow the first record.
      {"warning", "reply", "a\x02" "w\x03\ndone\n", "-:1: warning: something\n", true, "w", "two"},
      // A tail written just before exit is read.
      {"tail", "tail", std::string("\na\x02") + std::string(5000, 'q') + "\x03\nb\x02" "t\x03\ndone\n", "", true,
       std::string(5000, 'q'), "t"},
      // A value "done" is no end of the answer.
      {"value_done", "reply", "\na\x02" "done", "", false, "it's", "two"},
      {"no_done", "reply", "\na\x02" "1\x03\n", "", false, "it's", "two"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so runs.txt counts the starts of this case alone.
    FakeInterpreter fake(c.name);
    fake.put("stdout.bin", c.out);
    fake.put("stderr.bin", c.err);
    ExportFormModel m;
    makeModel(m, c.mode);
    RunOutcome r = run(m);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.failure;
    EXPECT_EQ(m.refMap.at("a").field->value, c.a) << c.name;
    EXPECT_EQ(m.refMap.at("b").field->value, c.b) << c.name;
    EXPECT_EQ(fake.file("runs.txt"), "run\n") << c.name;  // one run, also when it failed
  }
}

TEST(ScriptRun, FailuresEndWithinTheDeadline) {
  const struct {
    const char* mode;
    const char* failure;  // the start of the message
  } cases[] = {
      {"sleep", "the calculation script did not end within 0.5 s and was stopped"},
      {"close-stdin", "the script interpreter stopped reading its program"},
      {"flood-out", "the calculation script wrote more than 16 MiB and was stopped"},
      {"flood-err", "the calculation script did not end within 0.5 s and was stopped: xxxx"},
      {"exit 3", "the calculation script failed (exit status 3)"},
      {"crash", "the script interpreter was ended by signal 11"},
  };
  for (const auto& c : cases) {
    FakeInterpreter fake(std::string(c.mode).substr(0, 5));
    // A complete answer lies ready that would set "a" to 1; the field must keep its old value all
    // the same.
    fake.put("stdout.bin", "\na\x02" "1\x03\ndone\n");
    ExportFormModel m;
    // A large program, so that a child that stops reading meets a full pipe.
    makeModel(m, c.mode, "a = b\n# " + std::string(1 << 20, 'p') + "\n");
    RunOutcome r = run(m, 500);
    EXPECT_FALSE(r.ok) << c.mode;
    // Only the start is compared, since the interpreter's error output may follow, as in the
    // "flood-err" case.
    EXPECT_EQ(r.failure.compare(0, std::strlen(c.failure), c.failure), 0) << c.mode << ": " << r.failure;
    // Leaves room above the 0.5 s deadline for stopping the child on a busy machine.
    EXPECT_LT(r.seconds, 3.0) << c.mode;
    EXPECT_EQ(m.refMap.at("a").field->value, "it's") << c.mode;
    // No SIGPIPE is left for the host either.
    sigset_t pending;
    // A SIGPIPE that was blocked during the write and then left behind would show up in this set,
    // and by default it ends the process once it is unblocked.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << c.mode;
  }
}

TEST(ScriptRun, InterpreterSetting) {
  // A relative or missing program gives no interpreter, with no fall-back to the search path.
  const std::string dir = realPath(vorn_test::makeTempDir("not_a_program"));
  vorn_test::writeFile(dir + "/ruby", "#!/bin/sh\n");
  chmod((dir + "/ruby").c_str(), 0644);
  // A bare name, a relative path, a missing file, a file without execute permission and a folder.
  // The folder is there because it does carry execute permission, so a check of that alone would
  // accept it.
  for (const std::string& setting : {std::string("rubyw"), std::string("bin/ruby"), std::string("/nonexistent/ruby"),
                                     dir + "/ruby", dir}) {
    ScopedEnv env("VORN_SCRIPT_INTERPRETER", setting);
    EXPECT_FALSE(prepareScriptInterpreter()) << setting;
    EXPECT_EQ(interpreterCommandLine(), "") << setting;
    ExportFormModel m;
    makeModel(m, "reply");
    RunOutcome r = run(m);
    EXPECT_FALSE(r.ok);
    // 22 is the length of the compared text, its final space included; the rest of the message is
    // left open.
    EXPECT_EQ(r.failure.compare(0, 22, "no script interpreter "), 0) << r.failure;
  }
  // Nothing to calculate starts nothing.
  FakeInterpreter fake("idle");
  ExportFormModel m;
  m.ensurePages(1);
  addText(m, "a", "1");
  EXPECT_TRUE(runCalculationScript(&m));
  EXPECT_FALSE(fake.has("argv.txt"));
  prepareScriptInterpreter();
}

class RubyRun : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so machines without ruby report a
    // skip and not a failure.
    if (access("/usr/bin/ruby", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ruby (scripts/bootstrap installs it)";
    // Unset only until SetUp returns, so the preparation has to happen within this scope.
    ScopedEnv none("VORN_SCRIPT_INTERPRETER", nullptr);
    ASSERT_TRUE(prepareScriptInterpreter()) << scriptInterpreterProblem();
  }
  void TearDown() override { prepareScriptInterpreter(); }
};

TEST_F(RubyRun, Calculations) {
  // The accented name goes in as UTF-8, is held as the single byte 0xE9, passes through ruby and
  // must come back as that same byte.
  const std::string templ =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">\n<form>"
      "<page ref=\"pg1\"><text ref=\"a\"><data>1000</data></text><text ref=\"b\"><data>234.5</data></text>"
      "<text ref=\"total\" justification=\"right\" insert_commas=\"true\"/>"
      "<text ref=\"name\"><data>caf\xc3\xa9</data></text><text ref=\"greeting\"/></page></form>";
  ExportFormModel m;
  ASSERT_TRUE(readFormTemplate(templ.data(), templ.size(), 1, &m));
  const std::string script = std::string(kProfile) +
                             "\n# ***** Calculations *****\n"
                             "total = a.to_f + b.to_f\nreport(\"total\", total)\n"
                             "greeting = name + \"!\"\nreport(\"greeting\", greeting)\n";
  ASSERT_TRUE(parseCalculationScript(script.c_str(), &m));
  // The mark is set by parsing the script, before anything has run.
  EXPECT_TRUE(m.refMap.at("total").calculated);
  RunOutcome r = run(m, 20000);
  ASSERT_TRUE(r.ok) << r.failure;
  // The script reports 1000 + 234.5 as "1234.5"; the comma is added afterwards because the field
  // has insert_commas.
  EXPECT_EQ(m.refMap.at("total").field->value, "1,234.5");
  EXPECT_EQ(m.refMap.at("greeting").field->value, "caf\xe9!");
}

TEST_F(RubyRun, RefsThatWouldBeCodeStayData) {
  const std::string dir = realPath(vorn_test::makeTempDir("ruby_mark"));
  // The XML parser turns "&quot;" into quotation marks, so the ref is valid ruby. Written into the
  // program as the name of an assignment, it would create the MARK file.
  const std::string ref = "a='';system(&quot;touch " + dir + "/MARK&quot;);b";
  const std::string templ =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE form SYSTEM \"xml_pdf_form_2.dtd\">\n<form><page ref=\"pg1\">"
      "<text ref=\"" + ref + "\"><data>v</data></text><text ref=\"x\"><data>1</data></text></page></form>";
  ExportFormModel m;
  ASSERT_TRUE(readFormTemplate(templ.data(), templ.size(), 1, &m));
  // Both fields are in the model, so it is the program builder that has to leave the odd ref out.
  ASSERT_EQ(m.refMap.size(), 2u);
  const std::string script = std::string(kProfile) + "\n# ***** Calculations *****\nx = x.to_i + 1\nreport(\"x\", x)\n";
  ASSERT_TRUE(parseCalculationScript(script.c_str(), &m));
  EXPECT_EQ(buildScriptProgram(m).find("system"), std::string::npos);
  RunOutcome r = run(m, 20000);
  ASSERT_TRUE(r.ok) << r.failure;
  // The field with an ordinary ref is still assigned and calculated: 1 + 1 gives 2.
  EXPECT_EQ(m.refMap.at("x").field->value, "2");
  EXPECT_NE(access((dir + "/MARK").c_str(), F_OK), 0);
}

TEST_F(RubyRun, ScriptErrorsAreSaid) {
  ExportFormModel m;
  m.ensurePages(1);
  addText(m, "x", "1");
  const std::string script = std::string(kProfile) + "\n# ***** Calculations *****\nx = (\n";
  ASSERT_TRUE(parseCalculationScript(script.c_str(), &m));
  RunOutcome r = run(m, 20000);
  EXPECT_FALSE(r.ok);
  // Ruby calls a program read from standard input "-", so "-:" shows that its own error text was
  // appended to the message.
  EXPECT_NE(r.failure.find("the calculation script failed (exit status 1): -:"), std::string::npos) << r.failure;
  EXPECT_EQ(m.refMap.at("x").field->value, "1");
}
