// The grammar of the regular expressions that field templates carry, and its parser. The
// parser builds a parse tree whose node rule numbers are those of the grammar's rule table
// (the mask converter's actions are indexed by them). The tokenizer takes the longest text
// that forms a token; the parser is hand-written and builds the trees an LALR(1) parser of
// the grammar builds (left-deep for rules 5, 63 and 74, alternation grouped to the right),
// keeping its own stack on the heap, so that no input can exhaust the call stack; the
// tree's nodes live in blocks the tree owns.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace QVBVorn {

// Grammar symbols, numbered as in the symbol table.
enum RegexSymbol : int {
  kSymEOF = 0, kSymError, kSymWhitespace,
  kSymLParen, kSymRParen, kSymLBracket, kSymBracketClose, kSymBracketCloseClose, kSymBracketCaret,
  kSymBracketCaretClose, kSymBracketCaretCloseClose,
  kSymEscDollar, kSymEscLParen, kSymEscRParen, kSymEscStar, kSymEscPeriod, kSymEscQuestion,
  kSymEscLBracket, kSymEscBackslash, kSymEscCaret, kSymEscLBrace, kSymEscPipe, kSymEscPlus,
  kSymCtlA, kSymCtlE, kSymCtlF, kSymCtlL, kSymCtlQ, kSymCtlT, kSymCtlU,
  kSymRBracket, kSymCharacter, kSymEscE, kSymEscL, kSymEscN, kSymEscR, kSymEscU,
  kSymCircumflex, kSymComma, kSymDollar, kSymLBrace, kSymPeriod, kSymPipe, kSymPlus, kSymQuestion,
  kSymRBrace, kSymStar, kSymLetter, kSymNewLine, kSymNumber,
  // Nonterminals.
  kSymBound, kSymChar, kSymControl, kSymDigit, kSymEscaped, kSymExpression, kSymExpressions,
  kSymGroup, kSymMeta, kSymNegSet, kSymNlOpt, kSymNonMeta, kSymNum, kSymPosSet, kSymRe, kSymRegex,
  kSymSet, kSymSetItem, kSymSetItems, kSymTerm,
  kRegexSymbolCount
};

// The constant tables of the grammar: symbols (kind and name) and rules (head, length of the
// right side and its symbols, text).
struct RegexGrammarTables {
  enum SymbolKind : short { kNonterminal = 0, kTerminal = 1, kWhitespace = 2, kEndOfInput = 3, kErrorSymbol = 7 };
  struct Symbol {
    short kind;
    const char* name;
  };
  struct Rule {
    int head;
    int length;
    int symbols[4];
    const char* text;
  };
  static constexpr int kRuleCount = 77;
  static const Symbol kSymbols[kRegexSymbolCount];
  static const Rule kRules[kRuleCount];
};

// One node of the parse tree: a rule's reduction (rule 0 to 76, its children in the order of
// the rule's right side) or a token (rule -1, with its bytes).
struct ReductionNode {
  // The children: at most four (the longest right side), kept in the node itself.
  class Children {
   public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    ReductionNode* operator[](size_t i) const { return items_[i]; }
    ReductionNode* const* begin() const { return items_; }
    ReductionNode* const* end() const { return items_ + count_; }
    void assign(std::initializer_list<ReductionNode*> children) {
      count_ = 0;
      for (ReductionNode* c : children) {
        if (count_ < 4) items_[count_++] = c;
      }
    }

   private:
    ReductionNode* items_[4] = {};
    size_t count_ = 0;
  };

  int rule = -1;
  int symbol = kSymEOF;
  Children children;
  std::string text;  // a token's bytes
};

// A parse tree: its nodes live in blocks that the tree owns (nodes do not own their
// children), so that making a tree costs few allocations and freeing one never recurses.
class ReductionTree {
 public:
  ReductionTree() = default;
  ReductionTree(ReductionTree&&) = default;
  ReductionTree& operator=(ReductionTree&&) = default;
  ReductionTree(const ReductionTree&) = delete;
  ReductionTree& operator=(const ReductionTree&) = delete;

  // The root (rule 2) of an accepted parse, else null.
  ReductionNode* get() const { return root_; }
  // Frees every node.
  void reset();

  ReductionNode* makeNode();
  void setRoot(ReductionNode* root) { root_ = root; }

 private:
  std::vector<std::unique_ptr<ReductionNode[]>> blocks_;
  size_t blockSize_ = 0, used_ = 0;
  ReductionNode* root_ = nullptr;
};

class LalrParser {
 public:
  enum Result { kAccepted = 0, kLexicalError = 1, kSyntaxError = 3, kOutOfMemory = 5 };

  // Parses text[0 .. length): kAccepted with the root (rule 2) in *root, or an error code
  // with *root empty. An empty text is a syntax error.
  static int parse(const char* text, size_t length, ReductionTree* root);

  // The token that starts at pos: its symbol and length (at the end of the text, EOF with 0;
  // a byte that starts no token, Error with 1).
  struct Token {
    int symbol;
    size_t length;
  };
  static Token nextToken(const char* text, size_t length, size_t pos);
};

}  // namespace QVBVorn
