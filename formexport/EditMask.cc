/*
 * Stateless functions that lay a value out under a mask, check an edited text against it and place
 * the caret. They share one slot test and one fitting rule, so a text built by format passes
 * through extract unchanged.
 */
#include "formexport/EditMask.h"

namespace QVBVorn {

namespace {
// These characters must match the cases in fits: a slot kind added only here would accept no byte,
// and format would use up the rest of the value on it.
bool isSlotChar(char m) { return m == '#' || m == '?' || m == 'A' || m == '&'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool inMask(const std::string& mask, int pos) { return pos >= 0 && static_cast<size_t>(pos) < mask.size(); }
}  // namespace

bool EditMask::fits(const std::string& mask, int pos, unsigned char c) {
  if (!inMask(mask, pos) || c >= 0x80) return false;
  switch (mask[static_cast<size_t>(pos)]) {
    case '#': return isDigit(c);
    case '?': return isLetter(c);
    case 'A': return isDigit(c) || isLetter(c);
    // The range stops at 0x7E, so the empty-slot mark never counts as a fitting byte.
    case '&': return c >= 0x20 && c <= 0x7E;
    default: return false;
  }
}

bool EditMask::isSlot(const std::string& mask, int pos) {
  return inMask(mask, pos) && isSlotChar(mask[static_cast<size_t>(pos)]);
}

int EditMask::firstSlot(const std::string& mask) {
  for (size_t i = 0; i < mask.size(); ++i) {
    if (isSlotChar(mask[i])) return static_cast<int>(i);
  }
  return static_cast<int>(mask.size());
}

std::string EditMask::format(const std::string& mask, const std::string* value) {
  std::string out(mask.size(), kEmptySlot);
  size_t i = 0;
  const size_t n = value ? value->size() : 0;
  for (size_t k = 0; k < mask.size(); ++k) {
    if (!isSlotChar(mask[k])) {
      out[k] = mask[k];
      continue;
    }
    while (i < n) {
      // The index advances even when the byte does not fit, so a dropped byte is not offered to a
      // later slot. Under "##-##", "1a23" loses the "a" and gives "12-3" plus one empty mark.
      const unsigned char c = static_cast<unsigned char>((*value)[i++]);
      if (fits(mask, static_cast<int>(k), c)) {
        out[k] = static_cast<char>(c);
        break;
      }
    }
  }
  return out;
}

int EditMask::caretAfter(const std::string& mask, const std::string* text) {
  if (mask.empty()) return 0;
  if (!text || text->empty()) {
    // With no text the caret goes just past the last slot: 2 for "##)".
    for (size_t k = mask.size(); k-- > 0;) {
      if (isSlotChar(mask[k])) return static_cast<int>(k + 1);
    }
    return 0;
  }
  if (*text == format(mask)) return firstSlot(mask);
  int p = 0;
  for (size_t k = text->size(); k-- > 0;) {
    if (isSlot(mask, static_cast<int>(k)) && (*text)[k] != kEmptySlot) {
      p = static_cast<int>(k + 1);
      break;
    }
  }
  // Steps over literals to the next slot: "12-" with two empty marks under "##-##" has p = 2 and
  // returns 3. A full text finds no further slot and returns p.
  for (int k = p; static_cast<size_t>(k) < text->size(); ++k) {
    if (isSlot(mask, k)) return k;
  }
  return p;
}

std::string EditMask::extract(const std::string& mask, const std::string& text) {
  if (text.size() != mask.size() || text.empty()) return std::string();
  std::string out(text.size(), kEmptySlot);
  for (size_t k = 0; k < mask.size(); ++k) {
    if (isSlotChar(mask[k])) {
      if (fits(mask, static_cast<int>(k), static_cast<unsigned char>(text[k]))) out[k] = text[k];
    } else if (text[k] == mask[k]) {
      out[k] = text[k];
    } else {
      // One differing literal rejects the whole text, whereas a misfit in a slot only empties that
      // slot.
      return std::string();
    }
  }
  return out;
}

}  // namespace QVBVorn
