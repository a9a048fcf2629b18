// The regular-expression grammar, edit masks and the regex-to-mask converter, as tables of
// cases.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formexport/EditMask.h"
#include "formexport/RegexGrammar.h"
#include "formexport/RegexToMask.h"

using namespace QVBVorn;

namespace {

// Even the wide "&" slot refuses 0x7F (see the EditMask test), so the mark cannot pass for an
// entered character.
const std::string kE(1, '\x7f');  // the empty-slot mark

// The symbol names of a text's tokens (whitespace included), up to EOF or the first error.
std::string tokens(const std::string& text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    // The tokenizer is handed the position on each call, and the caller moves it on by the token's
    // length. EOF and Error return before that step, so an error is the last name in the list.
    LalrParser::Token t = LalrParser::nextToken(text.data(), text.size(), pos);
    if (!out.empty()) out += " ";
    out += RegexGrammarTables::kSymbols[t.symbol].name;
    if (t.symbol == kSymEOF || t.symbol == kSymError) return out;
    pos += t.length;
  }
}

// The tree as rule numbers: "rule(children)" with tokens as their text in quotes.
std::string shape(const ReductionNode* n) {
  // A negative rule marks a token, the leaf of the tree. A rule with an empty right side has no
  // children and prints as a bare number, such as the "1" that ends many expected trees. The
  // recursion suits short texts only, so the deep-nesting test does not call this.
  if (n->rule < 0) return "'" + n->text + "'";
  std::string out = std::to_string(n->rule);
  if (n->children.empty()) return out;
  out += "(";
  for (size_t i = 0; i < n->children.size(); ++i) out += (i ? " " : "") + shape(n->children[i]);
  return out + ")";
}

// Every node's children agree with its rule's right side.
void checkRules(const ReductionNode* n) {
  if (n->rule < 0) return;
  const auto& rule = RegexGrammarTables::kRules[n->rule];
  ASSERT_EQ(n->symbol, rule.head);
  // The count is checked before the loop because the loop indexes the children by the rule's
  // length. ASSERT leaves only the current call, so a mismatch in a child is recorded while its
  // parent goes on with the next one.
  ASSERT_EQ(static_cast<int>(n->children.size()), rule.length) << rule.text;
  for (int i = 0; i < rule.length; ++i) {
    ASSERT_EQ(n->children[static_cast<size_t>(i)]->symbol, rule.symbols[i]) << rule.text;
    checkRules(n->children[static_cast<size_t>(i)]);
  }
}

// Gives 0 for an accepted text, 1 when the tokenizer meets an Error token ("O'Brien") and 3 when
// the tokens are fine but their order is not ("x{").
int parseCode(const std::string& text) {
  ReductionTree tree;
  return LalrParser::parse(text.data(), text.size(), &tree);
}

std::string mask(const std::string& regex) {
  // The starting text makes a conversion that reports success without writing a mask visible. A
  // return of 0 means success.
  std::string m = "unchanged";
  return regExToMask(regex.c_str(), &m) == 0 ? m : "FAIL";
}

}  // namespace

TEST(RegexGrammar, Tokens) {
  // The longest token wins: "[]]" is one token, but "[]a]" starts with "[]". A plain space is a
  // Character, not Whitespace, so in the row with 0xA0 and 0x0B the space stands alone and those
  // two bytes form one Whitespace token. CR, with or without LF, is a NewLine; a lone LF is an
  // error.
  const struct {
    const char* text;
    const char* names;
  } cases[] = {
      {"[]]", "[]] EOF"},
      {"[]a]", "[] Letter ] EOF"},
      {"[^]]", "[^]] EOF"},
      {"[^]a]", "[^] Letter ] EOF"},
      {"[^a", "[^ Letter EOF"},
      {"\\\\", "\\\\ EOF"},
      {"\\d", "Error"},
      {"\\w", "Error"},
      {"\\s", "Error"},
      {"\\]", "Error"},
      {"\\-", "Error"},
      {"\\t", "\\t EOF"},
      {"a\tb", "Letter Whitespace Letter EOF"},
      {"a \xA0\x0b", "Letter Character Whitespace EOF"},
      {"O'Brien", "Letter Error"},
      {"a b", "Letter Character Letter EOF"},
      {"\r\n\r", "NewLine NewLine EOF"},
      {"\n", "Error"},
      {"\x7f#&", "Character Character Character EOF"},
      {"\xe9", "Error"},
      {"\\e\\l\\n\\r\\u\\E", "ESC_e ESC_l ESC_n ESC_r ESC_u \\E EOF"},
      {"^,${.|+?}*()", "kCircumflex kComma kDollar kLBrace kPeriod kPipe kPlus kQuestion kRBrace kStar ( ) EOF"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.names) << c.text;
}

TEST(RegexGrammar, ResultCodes) {
  // A line end is accepted only at the very end: "ab\r" parses, while "a\rb" and "(a|(b\r))" do
  // not. An item takes at most one repeat, so "x**" and "x{2}{3}" fail, yet a lone "}" counts as
  // an ordinary character.
  const struct {
    std::string text;
    int code;
  } cases[] = {
      {"", 3}, {"x{2,3}", 0}, {"x{2,}", 0}, {"x{,3}", 3}, {"x{", 3}, {"*a", 3}, {"O'Brien", 1},
      {"ab\r", 0}, {"ab\r\n", 0}, {"a\rb", 3}, {"a\nb", 1}, {"\ra", 3}, {"a|", 3}, {"|a", 3},
      {"()", 3}, {"(a", 3}, {"a)", 3}, {"[]", 3}, {"[$]", 3}, {"x**", 3}, {"x{2}{3}", 3},
      {"\\d{5}", 1}, {"a\tb", 0}, {"}", 0}, {"[a-z]", 0}, {"(a|(b\r))", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCode(c.text), c.code) << c.text;
}

TEST(RegexGrammar, TreeShapes) {
  // The numbers are positions in the rule table, so renumbering the grammar means rewriting these
  // trees. In "x{12}", 75 wraps the first digit and 74 appends the next: 74(75('1') '2'), leaving
  // out the digit rule 76. The root, rule 2, ends in the optional line end: 1 when there is none,
  // 0('\r' 1) when there is one.
  const struct {
    const char* text;
    const char* tree;
  } cases[] = {
      // Alternation groups to the right; expressions, set items and numbers to the left.
      {"a|b|c",
       "2(3(6(11(13(19(24(27('a')))))) '|' 3(6(11(13(19(24(27('b')))))) '|' 4(6(11(13(19(24(27('c'))))))))) 1)"},
      {"abc", "2(4(5(5(6(11(13(19(24(27('a')))))) 11(13(19(24(27('b')))))) 11(13(19(24(27('c'))))))) 1)"},
      {"[ab]", "2(4(6(11(13(20(55(57('[' 63(64(65(24(27('a')))) 65(24(27('b')))) ']'))))))) 1)"},
      {"x{12}", "2(4(6(10(13(19(24(27('x')))) '{' 21(74(75(76('1')) 76('2'))) '}'))) 1)"},
      {"x{2,}", "2(4(6(10(13(19(24(27('x')))) '{' 22(75(76('2')) ',') '}'))) 1)"},
      {"(\\.)\r", "2(4(6(11(12('(' 4(6(11(13(19(25(29(31('\\.')))))))) ')')))) 0('\r' 1))"},
      {"[^]]", "2(4(6(11(13(20(56(62('[^]]'))))))) 1)"},
  };
  for (const auto& c : cases) {
    ReductionTree tree;
    // Stops the test on a failed parse, since shape and checkRules both follow the tree's root
    // pointer.
    ASSERT_EQ(LalrParser::parse(c.text, std::strlen(c.text), &tree), 0) << c.text;
    EXPECT_EQ(shape(tree.get()), c.tree) << c.text;
    checkRules(tree.get());
  }
}

TEST(RegexGrammar, DeepAndLongTextsNeedNoCallStack) {
  // Parsing, converting and freeing walk on the heap: a deep nest of groups and a long
  // sequence (the converter refuses more than 4096 bytes, the parser takes any length).
  std::string deep = std::string(50000, '(') + "a" + std::string(50000, ')');
  ReductionTree tree;
  EXPECT_EQ(LalrParser::parse(deep.data(), deep.size(), &tree), 0);
  // Frees the deep tree here, so that the release is tested as well as the parse and the next
  // parse starts with an empty tree.
  tree.reset();
  // 262,144 letters make a deep tree too, because a sequence nests one level for each item.
  std::string longText(1 << 18, 'a');
  EXPECT_EQ(LalrParser::parse(longText.data(), longText.size(), &tree), 0);
  tree.reset();
  // 2000 + 5 + 2000 gives 4005 bytes, just within the converter's limit, so the nesting itself is
  // what gets tested.
  std::string nested = std::string(2000, '(') + "[0-9]" + std::string(2000, ')');
  EXPECT_EQ(mask(nested), "#");
  EXPECT_EQ(mask(std::string(100000, 'a')), "FAIL");
  EXPECT_EQ(mask(std::string(4096, 'a')), std::string(4096, '?'));
}

TEST(EditMask, Operations) {
  // The slots are "#" for a digit, "?" for a letter, "A" for either and "&" for a printable ASCII
  // character, space to "~".
  EXPECT_TRUE(EditMask::fits("A", 0, '7'));
  EXPECT_TRUE(EditMask::fits("A", 0, 'x'));
  EXPECT_FALSE(EditMask::fits("A", 0, '-'));
  EXPECT_TRUE(EditMask::fits("&", 0, ' '));
  EXPECT_TRUE(EditMask::fits("&", 0, '~'));
  EXPECT_FALSE(EditMask::fits("&", 0, 0x7F));
  EXPECT_FALSE(EditMask::fits("&", 0, 0xE9));
  // A literal position takes no input, not even its own character. Positions before the start or
  // at the end of the mask are answered with false.
  EXPECT_FALSE(EditMask::fits("#-#", 1, '-'));
  EXPECT_FALSE(EditMask::fits("#", 1, '1'));
  EXPECT_FALSE(EditMask::fits("#", -1, '1'));
  EXPECT_FALSE(EditMask::fits("", 0, '1'));
  EXPECT_TRUE(EditMask::fits("?", 0, 'Q'));
  EXPECT_FALSE(EditMask::fits("?", 0, '1'));
  EXPECT_TRUE(EditMask::isSlot("(#)", 1));
  EXPECT_FALSE(EditMask::isSlot("(#)", 0));
  EXPECT_FALSE(EditMask::isSlot("(#)", 3));
  EXPECT_EQ(EditMask::firstSlot("(###)"), 1);
  // Without a slot the result is the mask's length, so callers must compare it with the length
  // before using it as an index.
  EXPECT_EQ(EditMask::firstSlot("--"), 2);
  EXPECT_EQ(EditMask::firstSlot(""), 0);

  const std::string v12 = "12", v1a2b3 = "1a2b3", phone = "(555) 123-4567", digits = "5551234567", five = "5";
  EXPECT_EQ(EditMask::format("##-##"), kE + kE + "-" + kE + kE);
  EXPECT_EQ(EditMask::format("##-##", &v12), "12-" + kE + kE);
  // Characters that do not fit are skipped, not refused: 1 and 2 fill the first slots, 3 the next,
  // "a" and "b" are dropped, and the last slot stays empty. For the same reason the phone number
  // gives one result with or without its punctuation.
  EXPECT_EQ(EditMask::format("##-##", &v1a2b3), "12-3" + kE);
  EXPECT_EQ(EditMask::format("(###) ###-####", &phone), phone);
  EXPECT_EQ(EditMask::format("(###) ###-####", &digits), phone);
  // The backslash is no escape here: it is shown as a literal, and the "#" after it is still a
  // slot.
  EXPECT_EQ(EditMask::format("\\#", &five), "\\5");

  const std::string m = "(###) ###";
  const std::string partial = "(12" + kE + ") " + kE + kE + kE, filled = "(123) " + kE + kE + kE;
  const std::string emptyDisplay = EditMask::format(m);
  // The caret goes to the first empty slot, counted from 0: 3 in "(12_) ___" with "_" for the
  // mark, 6 once the first group is full, 1 when nothing is filled. Without a display text it goes
  // to the mask's end, 9.
  EXPECT_EQ(EditMask::caretAfter(m, &partial), 3);
  EXPECT_EQ(EditMask::caretAfter(m, &filled), 6);
  EXPECT_EQ(EditMask::caretAfter(m, nullptr), 9);
  EXPECT_EQ(EditMask::caretAfter(m, &emptyDisplay), 1);
  EXPECT_EQ(EditMask::caretAfter("", &filled), 0);

  EXPECT_EQ(EditMask::extract("##-##", "12-34"), "12-34");
  // A wrong character in a slot turns into the empty mark, but a wrong literal or a wrong length
  // discards the whole text.
  EXPECT_EQ(EditMask::extract("##-##", "1x-34"), "1" + kE + "-34");
  EXPECT_EQ(EditMask::extract("##-##", "12/34"), "");
  EXPECT_EQ(EditMask::extract("##-##", "1234"), "");
  EXPECT_EQ(EditMask::extract("", ""), "");
}

TEST(RegexToMask, Table) {
  const struct {
    std::string regex;
    std::string mask;  // "FAIL" when it does not convert
  } cases[] = {
      {"[0-9]{3}-[0-9]{2}", "###-##"}, {"^[0-9]{5}$", "#####"}, {"[0-9]{5}$", "#####"},
      {"^[0-9]{5}", "#####"}, {"[0-9]{2}/[0-9]{2}/[0-9]{4}", "##/##/####"}, {"[A-Z]{2}[0-9]{4}", "??####"},
      {"[A-Za-z0-9]", "A"}, {"[ -~]", "&"}, {"[.]", "&"}, {"[^a]", "&"}, {"[^0-9]", "&"}, {"[]a]", "&"},
      {"[]]", "&"}, {"[^]]", "&"}, {"a.b", "?&?"}, {"a b", "? ?"}, {"(ab){2}", "????"},
      {"x{10}", "??????????"}, {"x{1}", "?"}, {"x{2,2}", "??"}, {"x{2,3}", "FAIL"},
      // Counts: "{0}" adds nothing, every "{n,}" is open-ended, more than four digits fail.
      {"x{0}", ""}, {"ab{0}c", "??"}, {"x{0,}", "FAIL"}, {"x{2,}", "FAIL"}, {"x{0,0}", ""},
      {"x{9999}", "FAIL"}, {"x{4096}", std::string(4096, '?')}, {"x{99999999}", "FAIL"}, {"x{00001}", "FAIL"},
      {"(xy){2048}", std::string(4096, '?')}, {"(xy){2049}", "FAIL"},
      {"abc|123", "AAA"}, {"[0-9]{3}|[A-Z]{3}", "AAA"}, {"[0-9]{3}|[A-Z]{2}", "FAIL"}, {"a|b|c", "?"},
      {"#|a", "&"}, {"a-|b-", "?-"}, {"a-|b/", "FAIL"},
      {"[a-z]+", "FAIL"}, {"x*", "FAIL"}, {"[+-]?[0-9]", "FAIL"}, {"#&?", "FAIL"}, {"\\d{5}", "FAIL"},
      {"O'Brien", "FAIL"}, {"\\[x\\]", "FAIL"}, {"\n", "FAIL"}, {"x{", "FAIL"},
      {"\\.\\$\\?", ".$\\?"}, {"(\\(###\\))", "(\\#\\#\\#)"}, {"a\\tb", "??"}, {"^$", ""}, {"ab\r", "??"},
      {"ab\r\n", "??"}, {"a\tb", "??"}, {"[a-c-e]", "?"}, {"[z-a]", "&"}, {"[-a]", "&"}, {"[\\.]", "&"},
      {"[0-9\\t]", "#"}, {"[^ -~]", "&"}, {"", "FAIL"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.regex), c.mask) << c.regex;
  std::string kept = "kept";
  // A failed conversion leaves the target as it was, so an existing mask survives a regex that
  // cannot be used.
  EXPECT_FALSE(assignMaskFromRegex(&kept, "x+"));
  EXPECT_EQ(kept, "kept");
}

TEST(RegexToMask, SetRangesAndClasses) {
  EXPECT_EQ(expandSetRanges("a-d"), "abcd");
  // A dash at either end is a member, and a backward range stays as written. The dash then counts
  // in the classification, which is why "[z-a]" gives "&" in the table above.
  EXPECT_EQ(expandSetRanges("-az-"), "-az-");
  EXPECT_EQ(expandSetRanges("z-a"), "z-a");
  // The end of one range may start the next: a-c, then c-e, without doubling the c.
  EXPECT_EQ(expandSetRanges("a-c-e"), "abcde");
  EXPECT_EQ(expandSetRanges("~-\x7f"), "~\x7f");
  EXPECT_EQ(classifySetMembers("aZ9"), 'A');
  EXPECT_EQ(classifySetMembers("aZ"), '?');
  EXPECT_EQ(classifySetMembers("09"), '#');
  EXPECT_EQ(classifySetMembers("9-"), '&');
  // Without members there is nothing to narrow the slot, so the widest class is returned.
  EXPECT_EQ(classifySetMembers(""), '&');
}
