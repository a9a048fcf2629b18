// The form model: splitting a script, the fields its calculations assign, the program text
// and the records of an answer.
#include <string>

#include <gtest/gtest.h>

#include "formexport/EditMask.h"
#include "formexport/ExportFormModel.h"

using namespace QVBVorn;

namespace {

const char kHead[] = "# head\n";
const char kProfile[] = "# ***** Profile Classes *****\ndef r(a, b) end\n# ***** Field Data *****";

Text* addText(ExportFormModel& m, const std::string& ref, const std::string& value = "", int page = 1) {
  Text* t = new Text;
  t->ref = ref;
  t->value = value;
  m.addField(t, page);
  return t;
}

std::string script(const std::string& calculations) {
  return std::string(kHead) + kProfile + "\n# ***** Calculations *****\n" + calculations;
}

}  // namespace

TEST(FormModel, AssignedFields) {
  ExportFormModel m;
  m.ensurePages(1);
  for (const char* ref : {"x", "total", "a", "b", "y", "z", "Cap", "w", "q"}) addText(m, ref);
  const std::string calc =
      "x = y + 1\n  _override_total += x\na == b\nif q == 1\nz<<=2\nw **= 2\nCap = 1\ny != 1\n";
  ASSERT_TRUE(parseCalculationScript(script(calc).c_str(), &m));
  auto flags = [&](const char* ref) {
    const FieldRefEntry& e = m.refMap.at(ref);
    return std::string(e.calculated ? "calc" : "-") + (e.overridable ? ",override" : "");
  };
  EXPECT_EQ(flags("x"), "calc");
  EXPECT_EQ(flags("total"), "calc,override");
  EXPECT_EQ(flags("a"), "calc");
  EXPECT_EQ(flags("q"), "-");
  EXPECT_EQ(flags("z"), "calc");
  EXPECT_EQ(flags("w"), "calc");
  EXPECT_EQ(flags("Cap"), "-");
  EXPECT_EQ(flags("y"), "-");
  EXPECT_EQ(flags("b"), "-");
  EXPECT_EQ(m.scriptHead, kHead);
  EXPECT_EQ(m.profileSection, kProfile);
  EXPECT_EQ(m.calculationsSection, "# ***** Calculations *****\n" + calc);
}

TEST(FormModel, SplitFailuresLeaveNothingToRun) {
  const std::string good = script("x = 1\n");
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {good, true},
      {"no markers", false},
      {std::string(kHead) + kProfile + "\nx = 1\n", false},                                    // no calculations
      {"# ***** Profile Classes *****\n# ***** Calculations *****\nx = 1\n", false},           // no field data
      {"# ***** Field Data *****\n# ***** Profile Classes *****\n# ***** Calculations *****\n", false},
  };
  for (const auto& c : cases) {
    ExportFormModel m;
    m.scriptHead = "old head";
    m.calculationsSection = "old calculations";
    EXPECT_EQ(parseCalculationScript(c.text.c_str(), &m), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(m.calculationsSection.empty() && m.scriptHead.empty() && m.profileSection.empty());
    }
  }
  // The host's script replaces what a processing instruction set.
  ExportFormModel m;
  m.ensurePages(1);
  addText(m, "pi");
  addText(m, "host");
  parseProcessingInstructionScript(script("\npi = 1\n").c_str(), &m);
  EXPECT_TRUE(m.refMap.at("pi").calculated);
  EXPECT_EQ(m.calculationsSection, "# ***** Calculations *****\n\npi = 1\n");
  ASSERT_TRUE(parseCalculationScript(script("host = 2\n").c_str(), &m));
  EXPECT_EQ(m.calculationsSection, "# ***** Calculations *****\nhost = 2\n");
  EXPECT_TRUE(m.refMap.at("host").calculated);
  parseProcessingInstructionScript("# ***** Calculations *****\nx = 1\n", &m);
  EXPECT_TRUE(m.calculationsSection.empty());
}

TEST(FormModel, ProgramText) {
  ExportFormModel m;
  m.ensurePages(2);
  addText(m, "b", "", 2);
  addText(m, "a", "it's");
  Text* masked = addText(m, "m");
  masked->mask = "##-##";
  masked->value = EditMask::format(masked->mask);
  addText(m, "a='';system(\"touch MARK\");b", "x");
  addText(m, "end", "x");
  ASSERT_TRUE(parseCalculationScript(script("a = b\n").c_str(), &m));
  EXPECT_EQ(buildScriptProgram(m), std::string(kHead) + "\n" + kProfile + "\n" +
                                       "a='it\\'s'\nb=''\nm=''\n# ***** Calculations *****\na = b\n" +
                                       "\nprint \"\\ndone\\n\"\n");
  const std::string tail = "\nprint \"\\ndone\\n\"\n";
  EXPECT_EQ(tail.size(), 18u);
}

TEST(FormModel, AnswerRecords) {
  auto model = [](ExportFormModel& m) {
    m.ensurePages(1);
    addText(m, "x", "old");
    addText(m, "y", "old");
    Text* s = addText(m, "ssn", "");
    s->mask = "##-##";
    Text* o = addText(m, "raw", "");
    o->mask = "##-##";
    o->overrideMask = true;
    Barcode* b = new Barcode;
    b->ref = "bar";
    m.addField(b, 1);
  };
  const struct {
    std::string answer;
    bool ok;
    std::string x, y, ssn, raw, bar;
  } cases[] = {
      {"x\x02" "12\x03\ny\x02" "ab\x03\ndone\n", true, "12", "ab", "", "", ""},
      {"\r\n\tx\x02" "1\x03nope\x02" "2\x03\ndone\r\n", true, "1", "old", "", "", ""},
      {"ssn\x02" "1234\x03raw\x02" "1234\x03" "bar\x02" "a b\x03\ndone\n", true, "old", "old", "12-34", "1234", "a b"},
      // Only tabs and line breaks are skipped before a ref: a blank or a "2" is part of it.
      {" x\x02" "1\x03" "2y\x02" "1\x03\ndone\n", true, "old", "old", "", "", ""},
      // A last record without its end takes the value up to the "done" line.
      {"x\x02" "12\ndone\n", true, "12\n", "old", "", "", ""},
      {"x\x02" "12\x03\n", false, "old", "old", "", "", ""},
      {"x\x02" "done\x03", false, "old", "old", "", "", ""},
      {"x\x02" "done", false, "old", "old", "", "", ""},
      {"x\x02" "9\x03\ndone\nmore", false, "old", "old", "", "", ""},
      {"done", true, "old", "old", "", "", ""},
      {"", false, "old", "old", "", "", ""},
      {"x\x02\x03\ndone\n", true, "", "old", "", "", ""},
  };
  for (const auto& c : cases) {
    ExportFormModel m;
    model(m);
    EXPECT_EQ(applyScriptAnswer(c.answer, &m), c.ok) << c.answer;
    EXPECT_EQ(m.refMap.at("x").field->value, c.x) << c.answer;
    EXPECT_EQ(m.refMap.at("y").field->value, c.y) << c.answer;
    EXPECT_EQ(m.refMap.at("ssn").field->value, c.ssn) << c.answer;
    EXPECT_EQ(m.refMap.at("raw").field->value, c.raw) << c.answer;
    EXPECT_EQ(m.refMap.at("bar").field->value, c.bar) << c.answer;
  }
}
