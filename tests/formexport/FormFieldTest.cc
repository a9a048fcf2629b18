// The fields' script line and Text::editValue under masks, case and digit grouping.
#include <string>

#include <gtest/gtest.h>

#include "formexport/EditMask.h"
#include "formexport/FormField.h"

using namespace QVBVorn;

namespace {

const std::string kE(1, '\x7f');

std::string line(const Field& f) {
  std::string s;
  const int n = f.writeScriptLine(&s);
  EXPECT_EQ(n, static_cast<int>(s.size()));
  return s;
}

// A right-justified field without a mask whose whole value is replaced by text.
std::string replaced(Text t, const std::string& text, int* caretOut = nullptr) {
  int caret = 0;
  t.editValue(&caret, static_cast<int>(t.value.size()), text.data(), static_cast<int>(text.size()));
  if (caretOut) *caretOut = caret;
  return t.value;
}

}  // namespace

TEST(FormField, ScriptLine) {
  Text t;
  t.ref = "ssn";
  t.mask = "###-##";
  t.value = EditMask::format(t.mask);
  EXPECT_EQ(line(t), "ssn=''\n");  // the unfilled display text is an empty value
  t.value = "12" + kE + "-" + kE + kE;
  EXPECT_EQ(line(t), "ssn='12-'\n");
  t.overrideMask = true;
  t.value = EditMask::format(t.mask);
  EXPECT_EQ(line(t), "ssn='-'\n");  // no mask in force: only the marks are dropped

  Barcode b;
  b.ref = "a";
  b.value = "it's";
  EXPECT_EQ(line(b), "a='it\\'s'\n");
  b.value = "C:\\x";
  EXPECT_EQ(line(b), "a='C:\\\\x'\n");
  b.value = std::string("caf\xe9\x01", 5);
  EXPECT_EQ(line(b), std::string("a='caf\xe9\x01'\n"));

  // Refs that are no plain variable names never become code.
  for (const char* ref : {"a='';system(\"touch MARK\");b", "end", "class", "1abc", "a b", "a-b", "", "x\n"}) {
    CID c;
    c.ref = ref;
    c.value = "v";
    std::string s = "keep";
    EXPECT_EQ(c.writeScriptLine(&s), 0) << ref;
    EXPECT_EQ(s, "keep");
  }
  for (const char* ref : {"_x", "Total", "a1_b", "endx", "print"}) EXPECT_TRUE(isScriptIdentifier(ref)) << ref;
}

TEST(FormField, EditUnderMask) {
  Text t;
  t.mask = "(###) ###-####";
  t.value = EditMask::format(t.mask);
  int caret = EditMask::firstSlot(t.mask);
  const std::string text = "555x1234567";
  EXPECT_TRUE(t.editValue(&caret, static_cast<int>(t.mask.size()), text.data(), static_cast<int>(text.size())));
  EXPECT_EQ(t.value, "(555) 123-4567");
  EXPECT_EQ(caret, 14);

  // Deletion (null text) empties the slots of the range and keeps the literals.
  caret = 2;
  EXPECT_TRUE(t.editValue(&caret, 8, nullptr, 0));
  EXPECT_EQ(t.value, "(5" + kE + kE + ") " + kE + kE + "3-4567");
  EXPECT_EQ(caret, 8);

  // The caret skips literals to the next slot.
  t.value = EditMask::format(t.mask);
  caret = 1;
  EXPECT_TRUE(t.editValue(&caret, 1, "123", 3));
  EXPECT_EQ(t.value, "(123) " + kE + kE + kE + "-" + kE + kE + kE + kE);
  EXPECT_EQ(caret, 6);

  // Insertion with the caret past the end swaps them; nothing is written past the value.
  t.value = EditMask::format(t.mask);
  caret = 20;
  EXPECT_TRUE(t.editValue(&caret, 10, "99999999999", 11));
  EXPECT_EQ(t.value.size(), t.mask.size());

  // An override leaves the value unmasked.
  Text o;
  o.mask = "##-##";
  o.overrideMask = true;
  EXPECT_EQ(replaced(o, "1234"), "1234");
}

TEST(FormField, EditWithoutMask) {
  Text t;
  t.value = "hello";
  int caret = 1;
  EXPECT_TRUE(t.editValue(&caret, 3, nullptr, 0));
  EXPECT_EQ(t.value, "hlo");
  EXPECT_EQ(caret, 1);
  caret = 99;  // past the end: taken as the end
  EXPECT_TRUE(t.editValue(&caret, 99, "!", 1));
  EXPECT_EQ(t.value, "hlo!");
  EXPECT_EQ(caret, 4);
  caret = 2;
  EXPECT_FALSE(t.editValue(&caret, 2, nullptr, 0));
  EXPECT_EQ(caret, 2);

  // Case conversion on insertion only, over the whole value.
  Text lower;
  lower.textCase = kCaseLower;
  lower.value = "XY";
  caret = 2;
  EXPECT_TRUE(lower.editValue(&caret, 2, "ABC", 3));
  EXPECT_EQ(lower.value, "xyabc");
  lower.value = "KEEP";
  caret = 0;
  EXPECT_TRUE(lower.editValue(&caret, 1, nullptr, 0));
  EXPECT_EQ(lower.value, "EEP");
  Text upper;
  upper.textCase = kCaseUpper;
  EXPECT_EQ(replaced(upper, "a-\xe9z"), "A-\xe9Z");
}

TEST(FormField, DigitGrouping) {
  Text right;
  right.justification = kJustifyRight;
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"1234567.891", "1,234,567.891"}, {"-12345", "-12,345"}, {"(12345)", "-12,345"}, {"12 345", "12 345"},
      {"1,2,3,4", "1,234"}, {"+1000", "1,000"}, {"1.2.3", "12.3"}, {"999", "999"}, {"1000.12345", "1,000.12345"},
      {"12a", "12a"},
  };
  for (const auto& c : cases) EXPECT_EQ(replaced(right, c.in), c.out) << c.in;
  Text decimal = right;
  decimal.justification = kJustifyDecimal;
  EXPECT_EQ(replaced(decimal, "1234"), "1,234");
  Text noCommas = right;
  noCommas.insertCommas = false;
  EXPECT_EQ(replaced(noCommas, "-1,234"), "-1234");
  Text multi = right;
  multi.multiline = true;
  EXPECT_EQ(replaced(multi, "1234567"), "1234567");
  Text left;
  EXPECT_EQ(replaced(left, "1234567"), "1234567");
  Text masked = right;
  masked.mask = "#######";
  masked.value = EditMask::format(masked.mask);
  int caret = 0;
  masked.editValue(&caret, 7, "1234567", 7);
  EXPECT_EQ(masked.value, "1234567");

  // The caret follows the commas placed before it.
  Text t = right;
  t.value = "12456";
  caret = 2;
  EXPECT_TRUE(t.editValue(&caret, 2, "3", 1));
  EXPECT_EQ(t.value, "123,456");
  EXPECT_EQ(caret, 4);
  int end;
  EXPECT_EQ(replaced(right, "(12345)", &end), "-12,345");
  EXPECT_EQ(end, 7);
}
