/*
 * Parses a regular expression into a tree of grammar reductions, using a hand-written parser whose
 * nodes carry the rule numbers of the table kRules. LalrParser::parse empties the tree and starts
 * RegexParse, which pulls tokens from nextToken, keeps one frame for each open parenthesis and
 * builds nodes from the leaves upwards. ReductionTree owns the nodes, and the parser links them by
 * plain pointers. The root is set only when the whole text is accepted; on failure the tree is
 * emptied and a code tells lexical, syntax and memory errors apart.
 */
#include "formexport/RegexGrammar.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace QVBVorn {

namespace {
constexpr short N = RegexGrammarTables::kNonterminal;
constexpr short T = RegexGrammarTables::kTerminal;
}  // namespace

const RegexGrammarTables::Symbol RegexGrammarTables::kSymbols[kRegexSymbolCount] = {
    {kEndOfInput, "EOF"}, {kErrorSymbol, "Error"}, {kWhitespace, "Whitespace"},
    {T, "("}, {T, ")"}, {T, "["}, {T, "[]"}, {T, "[]]"}, {T, "[^"}, {T, "[^]"}, {T, "[^]]"},
    {T, "\\$"}, {T, "\\("}, {T, "\\)"}, {T, "\\*"}, {T, "\\."}, {T, "\\?"}, {T, "\\["}, {T, "\\\\"},
    {T, "\\^"}, {T, "\\{"}, {T, "\\|"}, {T, "\\+"}, {T, "\\a"}, {T, "\\E"}, {T, "\\f"}, {T, "\\L"},
    {T, "\\Q"}, {T, "\\t"}, {T, "\\U"}, {T, "]"}, {T, "Character"}, {T, "ESC_e"}, {T, "ESC_l"},
    {T, "ESC_n"}, {T, "ESC_r"}, {T, "ESC_u"}, {T, "kCircumflex"}, {T, "kComma"}, {T, "kDollar"},
    {T, "kLBrace"}, {T, "kPeriod"}, {T, "kPipe"}, {T, "kPlus"}, {T, "kQuestion"}, {T, "kRBrace"},
    {T, "kStar"}, {T, "Letter"}, {T, "NewLine"}, {T, "Number"},
    {N, "bound"}, {N, "char"}, {N, "control"}, {N, "digit"}, {N, "escaped"}, {N, "expression"},
    {N, "expressions"}, {N, "group"}, {N, "meta"}, {N, "neg-set"}, {N, "nl Opt"}, {N, "non-meta"},
    {N, "num"}, {N, "pos-set"}, {N, "re"}, {N, "regex"}, {N, "set"}, {N, "set-item"}, {N, "set-items"},
    {N, "term"},
};

// A rule's position is its number, and the parser below uses these numbers as literals (13 is a
// group made of a term, 24 to 76 cover characters, sets and digits). Inserting or moving a row
// means renumbering them all. Each row holds the head, the length of the body, the body and the
// printed form.
const RegexGrammarTables::Rule RegexGrammarTables::kRules[kRuleCount] = {
    {kSymNlOpt, 2, {kSymNewLine, kSymNlOpt}, "<nl Opt> ::= NewLine <nl Opt>"},
    {kSymNlOpt, 0, {}, "<nl Opt> ::= "},
    {kSymRegex, 2, {kSymRe, kSymNlOpt}, "<regex> ::= <re> <nl Opt>"},
    {kSymRe, 3, {kSymExpressions, kSymPipe, kSymRe}, "<re> ::= <expressions> kPipe <re>"},
    {kSymRe, 1, {kSymExpressions}, "<re> ::= <expressions>"},
    {kSymExpressions, 2, {kSymExpressions, kSymExpression}, "<expressions> ::= <expressions> <expression>"},
    {kSymExpressions, 1, {kSymExpression}, "<expressions> ::= <expression>"},
    {kSymExpression, 2, {kSymGroup, kSymStar}, "<expression> ::= <group> kStar"},
    {kSymExpression, 2, {kSymGroup, kSymPlus}, "<expression> ::= <group> kPlus"},
    {kSymExpression, 2, {kSymGroup, kSymQuestion}, "<expression> ::= <group> kQuestion"},
    {kSymExpression, 4, {kSymGroup, kSymLBrace, kSymBound, kSymRBrace},
     "<expression> ::= <group> kLBrace <bound> kRBrace"},
    {kSymExpression, 1, {kSymGroup}, "<expression> ::= <group>"},
    {kSymGroup, 3, {kSymLParen, kSymRe, kSymRParen}, "<group> ::= '(' <re> ')'"},
    {kSymGroup, 1, {kSymTerm}, "<group> ::= <term>"},
    {kSymTerm, 1, {kSymPeriod}, "<term> ::= kPeriod"},
    {kSymTerm, 1, {kSymDollar}, "<term> ::= kDollar"},
    {kSymTerm, 1, {kSymCircumflex}, "<term> ::= kCircumflex"},
    {kSymTerm, 1, {kSymComma}, "<term> ::= kComma"},
    {kSymTerm, 1, {kSymRBrace}, "<term> ::= kRBrace"},
    {kSymTerm, 1, {kSymChar}, "<term> ::= <char>"},
    {kSymTerm, 1, {kSymSet}, "<term> ::= <set>"},
    {kSymBound, 1, {kSymNum}, "<bound> ::= <num>"},
    {kSymBound, 2, {kSymNum, kSymComma}, "<bound> ::= <num> kComma"},
    {kSymBound, 3, {kSymNum, kSymComma, kSymNum}, "<bound> ::= <num> kComma <num>"},
    {kSymChar, 1, {kSymNonMeta}, "<char> ::= <non-meta>"},
    {kSymChar, 1, {kSymEscaped}, "<char> ::= <escaped>"},
    {kSymNonMeta, 1, {kSymCharacter}, "<non-meta> ::= Character"},
    {kSymNonMeta, 1, {kSymLetter}, "<non-meta> ::= Letter"},
    {kSymNonMeta, 1, {kSymDigit}, "<non-meta> ::= <digit>"},
    {kSymEscaped, 1, {kSymMeta}, "<escaped> ::= <meta>"},
    {kSymEscaped, 1, {kSymControl}, "<escaped> ::= <control>"},
    {kSymMeta, 1, {kSymEscPeriod}, "<meta> ::= '\\.'"},
    {kSymMeta, 1, {kSymEscCaret}, "<meta> ::= '\\^'"},
    {kSymMeta, 1, {kSymEscDollar}, "<meta> ::= '\\$'"},
    {kSymMeta, 1, {kSymEscQuestion}, "<meta> ::= '\\?'"},
    {kSymMeta, 1, {kSymEscStar}, "<meta> ::= '\\*'"},
    {kSymMeta, 1, {kSymEscPlus}, "<meta> ::= '\\+'"},
    {kSymMeta, 1, {kSymEscPipe}, "<meta> ::= '\\|'"},
    {kSymMeta, 1, {kSymEscLBracket}, "<meta> ::= '\\['"},
    {kSymMeta, 1, {kSymEscLParen}, "<meta> ::= '\\('"},
    {kSymMeta, 1, {kSymEscRParen}, "<meta> ::= '\\)'"},
    {kSymMeta, 1, {kSymEscBackslash}, "<meta> ::= '\\\\'"},
    {kSymMeta, 1, {kSymEscLBrace}, "<meta> ::= '\\{'"},
    {kSymControl, 1, {kSymCtlT}, "<control> ::= '\\t'"},
    {kSymControl, 1, {kSymCtlF}, "<control> ::= '\\f'"},
    {kSymControl, 1, {kSymCtlA}, "<control> ::= '\\a'"},
    {kSymControl, 1, {kSymCtlL}, "<control> ::= '\\L'"},
    {kSymControl, 1, {kSymCtlU}, "<control> ::= '\\U'"},
    {kSymControl, 1, {kSymCtlQ}, "<control> ::= '\\Q'"},
    {kSymControl, 1, {kSymCtlE}, "<control> ::= '\\E'"},
    {kSymControl, 1, {kSymEscE}, "<control> ::= 'ESC_e'"},
    {kSymControl, 1, {kSymEscN}, "<control> ::= 'ESC_n'"},
    {kSymControl, 1, {kSymEscR}, "<control> ::= 'ESC_r'"},
    {kSymControl, 1, {kSymEscL}, "<control> ::= 'ESC_l'"},
    {kSymControl, 1, {kSymEscU}, "<control> ::= 'ESC_u'"},
    {kSymSet, 1, {kSymPosSet}, "<set> ::= <pos-set>"},
    {kSymSet, 1, {kSymNegSet}, "<set> ::= <neg-set>"},
    {kSymPosSet, 3, {kSymLBracket, kSymSetItems, kSymRBracket}, "<pos-set> ::= '[' <set-items> ']'"},
    {kSymPosSet, 3, {kSymBracketClose, kSymSetItems, kSymRBracket}, "<pos-set> ::= '[]' <set-items> ']'"},
    {kSymPosSet, 1, {kSymBracketCloseClose}, "<pos-set> ::= '[]]'"},
    {kSymNegSet, 3, {kSymBracketCaret, kSymSetItems, kSymRBracket}, "<neg-set> ::= '[^' <set-items> ']'"},
    {kSymNegSet, 3, {kSymBracketCaretClose, kSymSetItems, kSymRBracket}, "<neg-set> ::= '[^]' <set-items> ']'"},
    {kSymNegSet, 1, {kSymBracketCaretCloseClose}, "<neg-set> ::= '[^]]'"},
    {kSymSetItems, 2, {kSymSetItems, kSymSetItem}, "<set-items> ::= <set-items> <set-item>"},
    {kSymSetItems, 1, {kSymSetItem}, "<set-items> ::= <set-item>"},
    {kSymSetItem, 1, {kSymChar}, "<set-item> ::= <char>"},
    {kSymSetItem, 1, {kSymPeriod}, "<set-item> ::= kPeriod"},
    {kSymSetItem, 1, {kSymPlus}, "<set-item> ::= kPlus"},
    {kSymSetItem, 1, {kSymStar}, "<set-item> ::= kStar"},
    {kSymSetItem, 1, {kSymQuestion}, "<set-item> ::= kQuestion"},
    {kSymSetItem, 1, {kSymPipe}, "<set-item> ::= kPipe"},
    {kSymSetItem, 1, {kSymCircumflex}, "<set-item> ::= kCircumflex"},
    {kSymSetItem, 1, {kSymComma}, "<set-item> ::= kComma"},
    {kSymSetItem, 1, {kSymRBrace}, "<set-item> ::= kRBrace"},
    {kSymNum, 2, {kSymNum, kSymDigit}, "<num> ::= <num> <digit>"},
    {kSymNum, 1, {kSymDigit}, "<num> ::= <digit>"},
    {kSymDigit, 1, {kSymNumber}, "<digit> ::= Number"},
};

// Drops the nodes and the root together, so node pointers taken earlier must not be used
// afterwards.
void ReductionTree::reset() {
  blocks_.clear();
  blockSize_ = used_ = 0;
  root_ = nullptr;
}

ReductionNode* ReductionTree::makeNode() {
  // Also true for an empty tree, where both are 0. Blocks hold 64 nodes, then 128, and so on up to
  // 4096. A new block is added instead of enlarging the old one, so nodes keep their addresses
  // while the parser holds pointers to them. If the allocation throws, blockSize_ has already
  // changed and the tree must be reset, as parse does.
  if (used_ == blockSize_) {
    blockSize_ = blockSize_ ? std::min<size_t>(blockSize_ * 2, 4096) : 64;
    blocks_.emplace_back(new ReductionNode[blockSize_]);
    used_ = 0;
  }
  return &blocks_.back()[used_++];
}

// Classifies the token at pos without keeping any state; the caller advances by the returned
// length. The end of input has length 0, so asking again gives it again.
LalrParser::Token LalrParser::nextToken(const char* text, size_t length, size_t pos) {
  if (pos >= length) return {kSymEOF, 0};
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  // Past the end this gives -1, which equals no byte value, so the lookahead tests below need no
  // bounds checks of their own.
  auto at = [&](size_t i) -> int { return pos + i < length ? static_cast<unsigned char>(text[pos + i]) : -1; };
  // The ordinary space 0x20 is not among these: it is a Character token and counts as part of the
  // expression, while tabs and the others are skipped.
  auto isSpace = [](int b) { return b == 0x09 || b == 0x0B || b == 0x0C || b == 0xA0; };
  if (isSpace(c)) {
    size_t n = 1;
    while (isSpace(at(n))) ++n;
    return {kSymWhitespace, n};
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return {kSymLetter, 1};
  if (c >= '0' && c <= '9') return {kSymNumber, 1};
  // CR LF is one token, as is CR alone. An LF without a CR before it reaches the default case and
  // is a lexical error.
  if (c == '\r') return {kSymNewLine, at(1) == '\n' ? 2u : 1u};
  // The hyphen is an ordinary Character and the grammar has no range rule, so a-z inside a set
  // arrives as three separate items.
  if (std::memchr(" !\"#%&-/:;<=>@_`~\x7f", c, 19)) return {kSymCharacter, 1};
  switch (c) {
    case '^': return {kSymCircumflex, 1};
    case ',': return {kSymComma, 1};
    case '$': return {kSymDollar, 1};
    case '{': return {kSymLBrace, 1};
    case '.': return {kSymPeriod, 1};
    case '|': return {kSymPipe, 1};
    case '+': return {kSymPlus, 1};
    case '?': return {kSymQuestion, 1};
    case '}': return {kSymRBrace, 1};
    case '*': return {kSymStar, 1};
    case '(': return {kSymLParen, 1};
    case ')': return {kSymRParen, 1};
    case ']': return {kSymRBracket, 1};
    case '[':
      // The longest opening wins, because a bracket directly after [ or [^ is a member of the set
      // and does not close it. In []a] the first token is [] and the last bracket closes the set;
      // []] is a complete set in a single token.
      if (at(1) == ']') return at(2) == ']' ? Token{kSymBracketCloseClose, 3} : Token{kSymBracketClose, 2};
      if (at(1) == '^') {
        if (at(2) == ']') return at(3) == ']' ? Token{kSymBracketCaretCloseClose, 4} : Token{kSymBracketCaretClose, 3};
        return {kSymBracketCaret, 2};
      }
      return {kSymLBracket, 1};
    case '\\': {
      static const struct {
        char c;
        int symbol;
      } kEscapes[] = {
          {'$', kSymEscDollar}, {'(', kSymEscLParen}, {')', kSymEscRParen}, {'*', kSymEscStar},
          {'.', kSymEscPeriod}, {'?', kSymEscQuestion}, {'[', kSymEscLBracket}, {'\\', kSymEscBackslash},
          {'^', kSymEscCaret}, {'{', kSymEscLBrace}, {'|', kSymEscPipe}, {'+', kSymEscPlus},
          {'a', kSymCtlA}, {'E', kSymCtlE}, {'f', kSymCtlF}, {'L', kSymCtlL}, {'Q', kSymCtlQ},
          {'t', kSymCtlT}, {'U', kSymCtlU}, {'e', kSymEscE}, {'l', kSymEscL}, {'n', kSymEscN},
          {'r', kSymEscR}, {'u', kSymEscU},
      };
      // A backslash before a character not in the table, or at the end of the text, is a lexical
      // error; \d and \] both fail this way.
      const int next = at(1);
      for (const auto& e : kEscapes) {
        if (next == static_cast<unsigned char>(e.c)) return {e.symbol, 2};
      }
      return {kSymError, 1};
    }
    default:
      return {kSymError, 1};
  }
}

namespace {

// These range tests rely on the symbol constants of each group of escapes being numbered without
// gaps, so a new symbol must not be placed between them carelessly.
bool isMetaEscape(int s) { return s >= kSymEscDollar && s <= kSymEscPlus; }
bool isControlEscape(int s) { return (s >= kSymCtlA && s <= kSymCtlU) || (s >= kSymEscE && s <= kSymEscU); }
bool isCharToken(int s) {
  return s == kSymCharacter || s == kSymLetter || s == kSymNumber || isMetaEscape(s) || isControlEscape(s);
}
bool isSetStart(int s) { return s >= kSymLBracket && s <= kSymBracketCaretCloseClose; }
// The tokens that can begin a term. A comma or closing brace outside a repetition count stands for
// itself, whereas * + ? | and an opening brace are missing because they need something before
// them. The opening parenthesis is handled apart, since it opens a frame.
bool isTermToken(int s) {
  return s == kSymPeriod || s == kSymDollar || s == kSymCircumflex || s == kSymComma || s == kSymRBrace ||
         isCharToken(s) || isSetStart(s);
}

// The rule that reduces a meta or control escape token.
int escapeRule(int s) {
  // Both lists follow the order of the rules in kRules, not that of the symbols: \$ is at index 2
  // and gives rule 33, \f is at index 1 and gives rule 44.
  static const int kMeta[] = {kSymEscPeriod, kSymEscCaret, kSymEscDollar, kSymEscQuestion, kSymEscStar,
                              kSymEscPlus, kSymEscPipe, kSymEscLBracket, kSymEscLParen, kSymEscRParen,
                              kSymEscBackslash, kSymEscLBrace};
  static const int kControl[] = {kSymCtlT, kSymCtlF, kSymCtlA, kSymCtlL, kSymCtlU, kSymCtlQ,
                                 kSymCtlE, kSymEscE, kSymEscN, kSymEscR, kSymEscL, kSymEscU};
  for (int i = 0; i < 12; ++i) {
    if (kMeta[i] == s) return 31 + i;
    if (kControl[i] == s) return 43 + i;
  }
  return -1;
}

// The parser's working state; its nodes are made in the tree, which a failure empties.
class RegexParse {
 public:
  RegexParse(const char* text, size_t length, ReductionTree* tree) : text_(text), length_(length), tree_(tree) {}

  int run(ReductionTree* root);

 private:
  // The state of one nesting level. Levels are kept in a vector, so deeply nested groups do not
  // deepen the call stack. current is null until the level, or the branch after a pipe, has its
  // first expression.
  struct Frame {
    ReductionNode* open = nullptr;  // the "(" of a group; null at the top
    std::vector<std::pair<ReductionNode*, ReductionNode*>> alternatives;  // expressions, kPipe
    ReductionNode* current = nullptr;                                     // expressions so far
  };

  // The next token other than whitespace, as a node; false on a lexical error.
  bool next(ReductionNode** token) {
    for (;;) {
      LalrParser::Token t = LalrParser::nextToken(text_, length_, pos_);
      if (t.symbol == kSymError) return false;
      const size_t start = pos_;
      pos_ += t.length;
      if (t.symbol == kSymWhitespace) continue;
      // Rule -1 marks a leaf that holds a token and its source bytes, as opposed to a reduction.
      ReductionNode* n = make(-1, t.symbol);
      n->text.assign(text_ + start, t.length);
      *token = n;
      return true;
    }
  }

  ReductionNode* make(int rule, int symbol) {
    ReductionNode* n = tree_->makeNode();
    n->rule = rule;
    n->symbol = symbol;
    return n;
  }
  // Takes the head symbol from the rule table. The children must be given in the order of the
  // rule's body; their number is not checked.
  ReductionNode* reduce(int rule, std::initializer_list<ReductionNode*> children) {
    ReductionNode* n = make(rule, RegexGrammarTables::kRules[rule].head);
    n->children.assign(children);
    return n;
  }

  // Wraps a token in its full chain of reductions: the digit 7 becomes rule 76, then 28, then 24.
  // The token must have passed isCharToken, otherwise escapeRule returns -1 and there is no such
  // rule.
  ReductionNode* charNode(ReductionNode* token) {
    const int s = token->symbol;
    if (s == kSymCharacter) return reduce(24, {reduce(26, {token})});
    if (s == kSymLetter) return reduce(24, {reduce(27, {token})});
    if (s == kSymNumber) return reduce(24, {reduce(28, {reduce(76, {token})})});
    const int rule = escapeRule(s);
    return reduce(25, {reduce(rule < 43 ? 29 : 30, {reduce(rule, {token})})});
  }

  // A bracket set from its opening token; false with code_ set on an error.
  bool set(ReductionNode* open, ReductionNode** out) {
    const int s = open->symbol;
    if (s == kSymBracketCloseClose) {
      *out = reduce(55, {reduce(59, {open})});
      return true;
    }
    if (s == kSymBracketCaretCloseClose) {
      *out = reduce(56, {reduce(62, {open})});
      return true;
    }
    ReductionNode* items = nullptr;
    for (;;) {
      ReductionNode* t;
      if (!next(&t)) return lexical();
      ReductionNode* item = nullptr;
      const int ts = t->symbol;
      // A set needs at least one item. A bracket that arrives before any, as when only a tab
      // stands between the two brackets, goes on to the tests below and is a syntax error.
      if (ts == kSymRBracket && items) {
        // Indexed by the distance of the opening token from [. The entry 0 belongs to []], which
        // has already returned above; [^ is at distance 3 and gives rule 60.
        static const int kRules[] = {57, 58, 0, 60, 61};
        const int rule = kRules[s - kSymLBracket];
        *out = reduce(rule <= 58 ? 55 : 56, {reduce(rule, {open, items, t})});
        return true;
      }
      if (isCharToken(ts)) {
        item = reduce(65, {charNode(t)});
      } else {
        // Operators that stand for themselves inside a set, in the order of rules 66 to 73.
        // Others, such as an unescaped $ or parenthesis, and the end of the text in an unclosed
        // set, are syntax errors.
        static const int kItems[] = {kSymPeriod, kSymPlus, kSymStar, kSymQuestion, kSymPipe,
                                     kSymCircumflex, kSymComma, kSymRBrace};
        for (int i = 0; i < 8; ++i) {
          if (kItems[i] == ts) item = reduce(66 + i, {t});
        }
        if (!item) return syntax();
      }
      items = items ? reduce(63, {items, item}) : reduce(64, {item});
    }
  }

  // The count of a repetition after its "{"; ends with the "}" in *close.
  bool bound(ReductionNode** out, ReductionNode** close) {
    ReductionNode* first = nullptr;
    ReductionNode* comma = nullptr;
    ReductionNode* second = nullptr;
    for (;;) {
      ReductionNode* t;
      if (!next(&t)) return lexical();
      // Digits go to the first number until a comma is seen, then to the second. They are kept as
      // nodes and no value is computed: 12 becomes rule 75 over the 1, then rule 74 adding the 2.
      ReductionNode*& num = comma ? second : first;
      if (t->symbol == kSymNumber) {
        ReductionNode* digit = reduce(76, {t});
        num = num ? reduce(74, {num, digit}) : reduce(75, {digit});
      } else if (t->symbol == kSymComma && first && !comma) {
        comma = t;
      } else if (t->symbol == kSymRBrace && first) {
        // The three accepted forms are {3}, {3,} and {3,5}. The first number is required, so {}
        // and {,5} are syntax errors.
        if (!comma) {
          *out = reduce(21, {first});
        } else if (!second) {
          *out = reduce(22, {first, comma});
        } else {
          *out = reduce(23, {first, comma, second});
        }
        *close = t;
        return true;
      } else {
        return syntax();
      }
    }
  }

  // Starts a group with token t (already read): a term, or "(" which opens a frame.
  bool startGroup(ReductionNode* t, std::vector<Frame>* frames, ReductionNode** group) {
    *group = nullptr;
    const int s = t->symbol;
    // Success with a null group tells run that a level was opened and a group must follow. Growing
    // the vector can move the frames, so a Frame reference must not be held across this call.
    if (s == kSymLParen) {
      frames->emplace_back();
      frames->back().open = t;
      return true;
    }
    // Reached with a token that can begin nothing, which is how an empty expression, a|, () and a
    // leading * are refused.
    if (!isTermToken(s)) return syntax();
    ReductionNode* term;
    if (isSetStart(s)) {
      ReductionNode* setNode;
      if (!set(t, &setNode)) return false;
      term = reduce(20, {setNode});
    } else if (isCharToken(s)) {
      term = reduce(19, {charNode(t)});
    } else {
      const int rule = s == kSymPeriod ? 14 : s == kSymDollar ? 15 : s == kSymCircumflex ? 16
                       : s == kSymComma ? 17 : 18;
      term = reduce(rule, {t});
    }
    *group = reduce(13, {term});
    return true;
  }

  // Builds the alternatives from the right, as rule 3 nests: a|b|c reduces c by rule 4, then joins
  // b to it, then a. The frame's current must not be null, which run ensures by closing a level
  // only after an expression.
  ReductionNode* re(Frame& f) {
    ReductionNode* r = reduce(4, {f.current});
    for (size_t i = f.alternatives.size(); i-- > 0;) {
      r = reduce(3, {f.alternatives[i].first, f.alternatives[i].second, r});
    }
    return r;
  }

  bool lexical() {
    code_ = LalrParser::kLexicalError;
    return false;
  }
  bool syntax() {
    code_ = LalrParser::kSyntaxError;
    return false;
  }

  const char* text_;
  size_t length_;
  size_t pos_ = 0;
  int code_ = LalrParser::kSyntaxError;
  ReductionTree* tree_;
};

// Works with one token of lookahead. For ab*, the a becomes a group, the b shows that it has no
// quantifier and stays in token for the next round, and the * is then applied to the b alone.
int RegexParse::run(ReductionTree* root) {
  std::vector<Frame> frames(1);
  ReductionNode* token = nullptr;  // a token read but not yet used
  ReductionNode* group = nullptr;  // a group waiting for its quantifier
  bool expectGroup = true;         // at the start, after "(" and after "|"
  for (;;) {
    if (!token && !next(&token)) return LalrParser::kLexicalError;
    if (group) {
      Frame& f = frames.back();
      ReductionNode* expression;
      const int s = token->symbol;
      // Just one quantifier is taken for a group. In a** the second star finds no waiting group
      // and ends in the syntax error at the bottom of the loop.
      if (s == kSymStar || s == kSymPlus || s == kSymQuestion) {
        expression = reduce(s == kSymStar ? 7 : s == kSymPlus ? 8 : 9, {group, token});
        token = nullptr;
      } else if (s == kSymLBrace) {
        ReductionNode* b;
        ReductionNode* close;
        if (!bound(&b, &close)) return code_;
        expression = reduce(10, {group, token, b, close});
        token = nullptr;
      } else {
        expression = reduce(11, {group});
      }
      // Expressions of a branch are chained to the left: rule 6 starts the chain and rule 5
      // extends it.
      f.current = f.current ? reduce(5, {f.current, expression}) : reduce(6, {expression});
      group = nullptr;
      expectGroup = false;
      continue;
    }
    const int s = token->symbol;
    ReductionNode* t = token;
    token = nullptr;
    // While a group is expected, whatever token comes is passed on, so that startGroup refuses the
    // ones that cannot begin a group.
    if (expectGroup || isTermToken(s) || s == kSymLParen) {
      if (!startGroup(t, &frames, &group)) return code_;
      expectGroup = group == nullptr;
      continue;
    }
    Frame& f = frames.back();
    if (s == kSymPipe) {
      f.alternatives.emplace_back(f.current, t);
      f.current = nullptr;
      expectGroup = true;
    } else if (s == kSymRParen && frames.size() > 1) {
      // f refers to the frame removed on the next line, so the reduction has to come first. The
      // finished group then waits for its quantifier and joins the enclosing level.
      group = reduce(12, {f.open, re(f), t});
      frames.pop_back();
    } else if ((s == kSymNewLine || s == kSymEOF) && frames.size() == 1) {
      // Line ends are accepted only after the expression, outside parentheses, and only the end of
      // the text may follow them. They nest from the last one back: two line ends give rule 1,
      // then rule 0 twice.
      std::vector<ReductionNode*> lines;
      while (t->symbol == kSymNewLine) {
        lines.push_back(t);
        if (!next(&t)) return LalrParser::kLexicalError;
      }
      if (t->symbol != kSymEOF) return LalrParser::kSyntaxError;
      ReductionNode* nl = reduce(1, {});
      for (size_t i = lines.size(); i-- > 0;) nl = reduce(0, {lines[i], nl});
      root->setRoot(reduce(2, {re(f), nl}));
      return LalrParser::kAccepted;
    } else {
      return LalrParser::kSyntaxError;
    }
  }
}

}  // namespace

int LalrParser::parse(const char* text, size_t length, ReductionTree* root) {
  // Done before the null test, so a refused call does not leave the result of an earlier parse in
  // the tree.
  root->reset();
  if (!text) return kSyntaxError;
  try {
    RegexParse parse(text, length, root);
    const int code = parse.run(root);
    // Removes the nodes of a partial parse, so a caller finds either a complete tree or an empty
    // one.
    if (code != kAccepted) root->reset();
    return code;
  } catch (const std::bad_alloc&) {
    root->reset();
    return kOutOfMemory;
  }
}

}  // namespace QVBVorn
