/*
 * Converts a pattern to an edit mask in stages: the text is checked and parsed to a tree, the tree
 * is walked bottom-up with an explicit stack, and each finished rule adds its characters to the
 * builder on top of a second stack. A construct whose text must be judged as a whole (an
 * alternation side, a repeated group and its count, a set) collects it in a builder of its own,
 * which its rule pops, digests and appends to the builder below. A failure ends the walk at once,
 * and the caller's string is written after full success.
 */
#include "formexport/RegexToMask.h"

#include <cstring>
#include <new>
#include <vector>

#include "formexport/RegexGrammar.h"
#include "foundation/Limits.h"

namespace QVBVorn {

// With "a-c-e" the first range yields "abc" and the second starts from the c already written, so
// the result is "abcde". "c-a" and "a-a" are no ranges and stay three members each.
std::string expandSetRanges(const std::string& members) {
  std::string out;
  const size_t n = members.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(members[i]);
    if (c == '-' && i > 0 && i + 1 < n) {
      const unsigned char lo = static_cast<unsigned char>(members[i - 1]);
      const unsigned char hi = static_cast<unsigned char>(members[i + 1]);
      if (lo < hi) {
        // The low end was written on the previous turn, as a plain member or as the high end of
        // the range before, so it is taken back before the loop writes the range with both ends.
        out.pop_back();
        for (unsigned v = lo; v <= hi; ++v) out.push_back(static_cast<char>(v));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

char classifySetMembers(const std::string& members) {
  bool letters = false, digits = false;
  for (unsigned char c : members) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      letters = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
    } else {
      return '&';
    }
  }
  if (letters && digits) return 'A';
  if (letters) return '?';
  if (digits) return '#';
  return '&';
}

namespace {

// What a builder collects decides how a token is written: the digit 5 adds "#" to a mask but "5"
// to a set or a count.
enum class Mode { kMask, kSet, kCount };

bool isSlotChar(char c) { return c == '&' || c == '?' || c == 'A' || c == '#'; }

// The escapes written for literal "#", "&" and "?" count as one "&" when alternatives merge.
std::string unescapeForMerge(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '#' || s[i + 1] == '&' || s[i + 1] == '?')) {
      out.push_back('&');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Works position by position after the escapes are folded. Equal characters stay; two different
// slot characters widen to "&" if either is "&", otherwise to "A", so "##" with "?#" gives "A#".
// Different literals or unequal lengths fail.
bool mergeAlternatives(const std::string& left, const std::string& right, std::string* out) {
  const std::string a = unescapeForMerge(left), b = unescapeForMerge(right);
  if (a.size() != b.size()) return false;
  if (a == b) {
    *out = a;
    return true;
  }
  out->assign(a.size(), ' ');
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) {
      (*out)[i] = a[i];
    } else if (!isSlotChar(a[i]) || !isSlotChar(b[i])) {
      return false;
    } else {
      (*out)[i] = (a[i] == '&' || b[i] == '&') ? '&' : 'A';
    }
  }
  return true;
}

// A repetition count: "n" or "n,m" with equal numbers; "{n,}" and longer numbers fail.
bool readCount(const std::string& count, int* n) {
  // Without a comma, find gives npos and substr takes the whole text. "3,3" gives 3, "2,3" fails
  // at the final comparison, and "3," fails on its empty second part.
  const size_t comma = count.find(',');
  const std::string first = count.substr(0, comma);
  if (first.empty() || first.size() > static_cast<size_t>(limits::kMaxRegexCountDigits)) return false;
  *n = 0;
  for (char c : first) *n = *n * 10 + (c - '0');
  if (comma == std::string::npos) return true;
  const std::string second = count.substr(comma + 1);
  if (second.empty() || second.size() > static_cast<size_t>(limits::kMaxRegexCountDigits)) return false;
  int m = 0;
  for (char c : second) m = m * 10 + (c - '0');
  return m == *n;
}

// The state the rule actions share: one builder per nested construct (a group, each side of
// an alternation, a repeated group and its count, a bracket set), whose text is the mask,
// the set's members or the count, by its mode. Finished builders go into their parent.
struct MaskBuilder {
  Mode mode;
  std::string text;
};

class MaskConversion {
 public:
  bool run(const ReductionNode* root, std::string* mask) {
    builders_.push_back({Mode::kMask, std::string()});
    struct Visit {
      const ReductionNode* node;
      size_t next;
    };
    // Depth-first walk on the heap: next is the child to visit, and a node is finished after its
    // last child, so an action finds its children's text complete.
    std::vector<Visit> stack;
    stack.reserve(64);
    builders_.reserve(8);
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Visit& v = stack.back();
      if (v.next < v.node->children.size()) {
        const size_t i = v.next++;
        const ReductionNode* child = v.node->children[i];
        // Tokens are read by their parent's action, not visited, but they still count in i, which
        // is therefore the position in the rule's right side.
        if (child->rule < 0) continue;
        if (!beforeChild(v.node->rule, i)) return false;
        // push_back can move the stack's storage, so v must not be used after this line.
        stack.push_back({child, 0});
        continue;
      }
      if (!finish(v.node)) return false;
      stack.pop_back();
    }
    *mask = std::move(builders_.back().text);
    return true;
  }

 private:
  MaskBuilder& current() { return builders_.back(); }
  void push(Mode mode, const char* start = "") { builders_.push_back({mode, start}); }
  std::string pop() {
    std::string text = std::move(builders_.back().text);
    builders_.pop_back();
    return text;
  }
  // The cap applies to mask builders. Text popped from a nested builder is checked again when it
  // is added to its parent.
  bool append(const std::string& text) {
    MaskBuilder& b = current();
    if (b.mode == Mode::kMask && b.text.size() + text.size() > static_cast<size_t>(limits::kMaxMaskBytes)) {
      return false;
    }
    b.text += text;
    return true;
  }
  bool append(char c) { return append(std::string(1, c)); }

  // Before the rule's child i is walked: the constructs that take a fresh builder.
  bool beforeChild(int rule, size_t i) {
    switch (rule) {
      case 7: case 8: case 9:
        return false;  // "*", "+" and "?" make the length open
      case 3:
        push(Mode::kMask);  // each side of the alternation
        return true;
      case 10:
        push(i == 0 ? Mode::kMask : Mode::kCount);
        return true;
      case 12:
        push(Mode::kMask);
        return true;
      case 57: case 60:
        push(Mode::kSet);
        return true;
      case 58: case 61:
        push(Mode::kSet, "]");
        return true;
      case 23:
        // The comma token is not visited, so it is written here, between the two numbers, for
        // readCount to split on.
        if (i == 2) current().text.push_back(',');
        return true;
      default:
        return true;
    }
  }

  // When the rule's children are done: its own action.
  bool finish(const ReductionNode* node) {
    const ReductionNode::Children& c = node->children;
    auto tokenByte = [&](size_t at) -> char { return at < c[0]->text.size() ? c[0]->text[at] : '\0'; };
    const Mode mode = current().mode;
    switch (node->rule) {
      case 3: {
        // The right side was pushed last and comes off first; the merged text goes to the builder
        // that is then on top.
        const std::string right = pop(), left = pop();
        std::string merged;
        return mergeAlternatives(left, right, &merged) && append(merged);
      }
      case 10: {
        const std::string count = pop(), group = pop();
        int n;
        if (!readCount(count, &n)) return false;
        // Dividing the cap avoids an overflowing product, and the test for n > 0 keeps a count of
        // 0 from dividing by zero.
        if (n > 0 && group.size() > static_cast<size_t>(limits::kMaxMaskBytes) / static_cast<size_t>(n)) return false;
        for (int i = 0; i < n; ++i) {
          if (!append(group)) return false;
        }
        return true;
      }
      case 12:
        return append(pop());
      case 14: return append('&');
      case 17: return append(',');
      case 18: return append('}');
      case 22:
        current().text.push_back(',');
        return true;
      case 26: {
        const char ch = tokenByte(0);
        if (mode != Mode::kSet && (ch == '#' || ch == '&')) return append(std::string{'\\', ch});
        return append(ch);
      }
      case 27:
        return append(mode == Mode::kSet ? tokenByte(0) : '?');
      case 31: case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40:
      case 41: case 42: {
        static const char* const kAppend[] = {".", "^", "$", "\\?", "*", "+", "|", "[", "(", ")", "\\", "{"};
        // The table is indexed by the rule minus 31, so its order must follow the rules: rule 34
        // takes entry 3, the escaped "?". In a set the bare byte after the backslash is the
        // member.
        return mode == Mode::kSet ? append(tokenByte(1)) : append(kAppend[node->rule - 31]);
      }
      case 57: case 58: case 60: case 61: {
        std::string members = expandSetRanges(pop());
        if (node->rule == 60 || node->rule == 61) {
          bool in[256] = {};
          for (unsigned char m : members) in[m] = true;
          std::string negated;
          // The complement is taken within 0x20 to 0x7F. Excluding the ten digits leaves 86
          // characters, the space among them, so the class is "&".
          for (unsigned v = 0x20; v <= 0x7F; ++v) {
            if (!in[v]) negated.push_back(static_cast<char>(v));
          }
          members.swap(negated);
        }
        return append(classifySetMembers(members));
      }
      case 59: case 62:
        return append('&');
      case 66: case 67: case 68: case 69: case 70: case 71: case 72: case 73:
        return append(tokenByte(0));
      case 76:
        return append(mode == Mode::kMask ? '#' : tokenByte(0));
      default:
        // 0-2, 4-6, 11, 13, 15, 16, 19-21, 23-25, 28-30, 43-56, 63-65, 74, 75: their children
        // did the work ("$", "^" and the control escapes leave no mark).
        return node->rule >= 0 && node->rule < RegexGrammarTables::kRuleCount;
    }
  }

  std::vector<MaskBuilder> builders_;
};

bool convertTree(const ReductionNode* root, std::string* mask) {
  MaskConversion conversion;
  return conversion.run(root, mask);
}

}  // namespace

// Parser codes are passed on as they are. The value 1 also stands for null, too long or
// unconvertible input, so it does not tell these causes apart.
int regExToMask(const char* regex, std::string* mask) {
  if (!regex) return 1;
  const size_t length = std::strlen(regex);
  if (length > static_cast<size_t>(limits::kMaxRegexBytes)) return 1;
  ReductionTree tree;
  const int code = LalrParser::parse(regex, length, &tree);
  if (code != LalrParser::kAccepted) return code;
  try {
    std::string out;
    if (!convertTree(tree.get(), &out)) return 1;
    *mask = std::move(out);
  } catch (const std::bad_alloc&) {
    return LalrParser::kOutOfMemory;
  }
  return 0;
}

bool assignMaskFromRegex(std::string* mask, const char* regex) { return regExToMask(regex, mask) == 0; }

}  // namespace QVBVorn
