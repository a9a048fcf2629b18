#include "formexport/RegexToMask.h"

#include <cstring>
#include <new>
#include <vector>

#include "formexport/RegexGrammar.h"
#include "foundation/Limits.h"

namespace QVBVorn {

std::string expandSetRanges(const std::string& members) {
  std::string out;
  const size_t n = members.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(members[i]);
    if (c == '-' && i > 0 && i + 1 < n) {
      const unsigned char lo = static_cast<unsigned char>(members[i - 1]);
      const unsigned char hi = static_cast<unsigned char>(members[i + 1]);
      if (lo < hi) {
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

// The result of one node: mask text, set members or count text, by the mode it runs in.
// False fails the conversion.
bool combine(const ReductionNode* node, Mode mode, std::vector<std::string>& r, std::string* out) {
  const std::vector<ReductionNode*>& c = node->children;
  auto tokenByte = [&](size_t i, size_t at) -> char {
    return at < c[i]->text.size() ? c[i]->text[at] : '\0';
  };
  out->clear();
  switch (node->rule) {
    case 0: case 1: case 15: case 16:
      return true;
    case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 50: case 51: case 52:
    case 53: case 54:
      return true;  // control escapes leave no mark
    case 2: case 4: case 6: case 11: case 13: case 19: case 20: case 21: case 24: case 25:
    case 28: case 29: case 30: case 55: case 56: case 64: case 65: case 75:
      out->swap(r[0]);
      return true;
    case 3:
      return mergeAlternatives(r[0], r[2], out);
    case 5: case 63: case 74:
      out->swap(r[0]);
      out->append(r[1]);
      return true;
    case 7: case 8: case 9:
      return false;  // "*", "+" and "?" make the length open
    case 10: {
      int n;
      if (!readCount(r[2], &n)) return false;
      if (n > 0 && r[0].size() > static_cast<size_t>(limits::kMaxMaskBytes) / static_cast<size_t>(n)) return false;
      out->reserve(r[0].size() * static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) out->append(r[0]);
      return true;
    }
    case 12:
      out->swap(r[1]);
      return true;
    case 14: out->assign("&"); return true;
    case 17: out->assign(","); return true;
    case 18: out->assign("}"); return true;
    case 22:
      out->swap(r[0]);
      out->push_back(',');
      return true;
    case 23:
      out->swap(r[0]);
      out->push_back(',');
      out->append(r[2]);
      return true;
    case 26: {
      const char ch = tokenByte(0, 0);
      if (mode != Mode::kSet && (ch == '#' || ch == '&')) out->push_back('\\');
      out->push_back(ch);
      return true;
    }
    case 27:
      out->push_back(mode == Mode::kSet ? tokenByte(0, 0) : '?');
      return true;
    case 31: case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40:
    case 41: case 42: {
      static const char* const kAppend[] = {".", "^", "$", "\\?", "*", "+", "|", "[", "(", ")", "\\", "{"};
      if (mode == Mode::kSet) {
        out->push_back(tokenByte(0, 1));
      } else {
        out->assign(kAppend[node->rule - 31]);
      }
      return true;
    }
    case 57: case 58: case 60: case 61: {
      std::string members;
      if (node->rule == 58 || node->rule == 61) members.push_back(']');
      members += r[1];
      members = expandSetRanges(members);
      if (node->rule == 60 || node->rule == 61) {
        bool in[256] = {};
        for (unsigned char m : members) in[m] = true;
        std::string negated;
        for (unsigned v = 0x20; v <= 0x7F; ++v) {
          if (!in[v]) negated.push_back(static_cast<char>(v));
        }
        members.swap(negated);
      }
      out->push_back(classifySetMembers(members));
      return true;
    }
    case 59: case 62:
      out->assign("&");
      return true;
    case 66: case 67: case 68: case 69: case 70: case 71: case 72: case 73:
      out->push_back(tokenByte(0, 0));
      return true;
    case 76:
      out->push_back(mode == Mode::kMask ? '#' : tokenByte(0, 0));
      return true;
    default:
      return false;
  }
}

// Runs the rule actions over the tree, children before their parent, on a stack of its
// own (trees of long expressions are thousands of levels deep).
bool convertTree(const ReductionNode* root, std::string* mask) {
  struct Frame {
    const ReductionNode* node;
    Mode mode;
    size_t next;
    std::vector<std::string> results;
  };
  std::vector<Frame> stack;
  stack.push_back({root, Mode::kMask, 0, {}});
  std::string result;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.node->children.size()) {
      const ReductionNode* child = f.node->children[f.next++];
      if (child->rule < 0) {
        f.results.emplace_back();
        continue;
      }
      Mode mode = f.mode;
      const int rule = f.node->rule;
      if ((rule == 57 || rule == 58 || rule == 60 || rule == 61) && f.next == 2) mode = Mode::kSet;
      if (rule == 10 && f.next == 3) mode = Mode::kCount;
      stack.push_back({child, mode, 0, {}});
      continue;
    }
    if (!combine(f.node, f.mode, f.results, &result)) return false;
    if (result.size() > static_cast<size_t>(limits::kMaxMaskBytes)) return false;
    stack.pop_back();
    if (stack.empty()) break;
    stack.back().results.push_back(std::move(result));
    result.clear();
  }
  *mask = std::move(result);
  return true;
}

}  // namespace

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
