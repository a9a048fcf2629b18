// Edit masks: the shape of a field's value. A mask position is a slot ("#" a digit, "?" a
// letter, "A" a letter or digit, "&" any printable ASCII byte) or a literal (any other
// byte, shown as itself). A display text is as long as its mask, with the literals in place
// and each slot holding a fitting byte or the empty-slot mark 0x7F. Masks are never changed.
#pragma once
#include <string>

namespace QVBVorn {

struct EditMask {
  static constexpr char kEmptySlot = 0x7F;

  // Whether the byte fits the slot at pos (false at a literal, outside the mask, for an
  // empty mask and for bytes of 0x80 and above).
  static bool fits(const std::string& mask, int pos, unsigned char c);
  static bool isSlot(const std::string& mask, int pos);
  // The first slot's position; the mask's length when it has none.
  static int firstSlot(const std::string& mask);
  // The display text of a value under the mask; with no value (null or empty) the empty
  // display text. The value's bytes fill the slots in order; those that do not fit the slot
  // they meet are dropped.
  static std::string format(const std::string& mask, const std::string* value = nullptr);
  // Where a caret goes after the filled part of a display text (null: none).
  static int caretAfter(const std::string& mask, const std::string* text);
  // The text tested against the mask (non-fitting slot bytes become 0x7F), or "" when it is
  // not laid out like a display text of the mask (length or a literal differs).
  static std::string extract(const std::string& mask, const std::string& text);
};

}  // namespace QVBVorn
