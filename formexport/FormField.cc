/*
 * Edits field values and turns them into script lines and barcode drawings. A text field's value
 * changes through editValue, which removes, inserts, applies the letter case and then hands
 * unmasked single-line right and decimal fields to groupDigits, carrying the caret through the
 * steps. While a mask is in force, byte i of the value belongs to position i of the mask, so
 * masked edits overwrite and never shift. Writing a script line and drawing a barcode leave the
 * field as it is.
 */
#include "formexport/FormField.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "formexport/EditMask.h"
#include "platform/Barcodes.h"
#include "platform/DeviceContext.h"

namespace QVBVorn {

bool isScriptIdentifier(const std::string& ref) {
  if (ref.empty() || (ref[0] >= '0' && ref[0] <= '9')) return false;
  // The ranges are spelled out in ASCII, so the locale plays no part and a byte above 0x7F refuses
  // the ref. A digit passes here because a leading one was turned away above: "a1" is accepted,
  // "1a" is not.
  for (unsigned char c : ref) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  // The interpreter's reserved words: as a variable name they would change the program.
  static const char* const kReserved[] = {
      "__ENCODING__", "__LINE__", "__FILE__", "BEGIN", "END", "alias", "and", "begin", "break", "case",
      "class", "def", "defined", "do", "else", "elsif", "end", "ensure", "false", "for", "if", "in",
      "module", "next", "nil", "not", "or", "redo", "rescue", "retry", "return", "self", "super", "then",
      "true", "undef", "unless", "until", "when", "while", "yield"};
  for (const char* word : kReserved) {
    if (ref == word) return false;
  }
  return true;
}

int Field::writeScriptLine(std::string* script) const {
  if (!isScriptIdentifier(ref)) return 0;
  const size_t before = script->size();
  script->append(ref);
  script->append("='");
  std::string copy = value;
  if (kind == kFieldText) {
    const Text* text = static_cast<const Text*>(this);
    // A value equal to the bare mask holds nothing typed, so the script gets ref='' and not the
    // mask's literals. The clearing happens on the copy; the field keeps its value.
    if (text->maskInForce() && copy == EditMask::format(text->mask)) copy.clear();
  }
  // The value stands between single quotes: an unescaped quote would end the literal and let the
  // rest run as code. The value it's is written as 'it\'s'.
  for (char c : copy) {
    if (c == '\'') {
      script->append("\\'");
    } else if (c == '\\') {
      script->append("\\\\");
    } else if (c != EditMask::kEmptySlot) {
      script->push_back(c);
    }
  }
  script->append("'\n");
  return static_cast<int>(script->size() - before);
}

bool Text::editValue(int* caretInOut, int end, const char* text, int length) {
  const bool masked = maskInForce();
  int caret = *caretInOut;
  bool changed = false;
  if (length < 0) length = 0;
  const int size = static_cast<int>(value.size());

  // 1. Removal.
  if (caret != end && !value.empty()) {
    // The caret and the end may come in either order and lie outside the value: 7 and 2 in a value
    // of 5 bytes give the range 2 to 5.
    int lo = std::min(caret, end), hi = std::max(caret, end);
    lo = std::max(0, std::min(lo, size));
    hi = std::max(0, std::min(hi, size));
    if (masked) {
      // A masked deletion marks slots empty and leaves the literals standing. When replacement
      // text is given nothing is blanked here; the insertion below overwrites the slots inside the
      // range.
      if (!text) {
        for (int i = lo; i < hi; ++i) {
          if (EditMask::isSlot(mask, i)) value[static_cast<size_t>(i)] = EditMask::kEmptySlot;
        }
        caret = std::min(end, EditMask::caretAfter(mask, &value));
        changed = true;
      }
    } else {
      value.erase(static_cast<size_t>(lo), static_cast<size_t>(hi - lo));
      caret = lo;
      changed = true;
    }
  }

  // 2. Insertion.
  if (text && length > 0) {
    int count;
    if (masked) {
      // A bare caret has no selection to bound the typing, so the mask supplies the end. A real
      // selection keeps its own bounds, and input that does not fit inside them is dropped.
      if (caret == end) end = EditMask::caretAfter(mask, nullptr);
      if (caret > end) std::swap(caret, end);
      caret = std::max(caret, 0);
      const int limit = std::min(end, static_cast<int>(value.size()));
      int i = caret, j = 0;
      // A literal position advances only i, a byte that does not fit advances only j. With digit
      // slots at 0, 1, 3 and 4 and a literal at 2, "1a23" typed at 0 fills slots 0, 1 and 3 and
      // leaves i at 4.
      while (i < limit && j < length) {
        if (EditMask::isSlot(mask, i)) {
          const unsigned char c = static_cast<unsigned char>(text[j]);
          if (EditMask::fits(mask, i, c)) {
            value[static_cast<size_t>(i)] = static_cast<char>(c);
            ++i;
          }
          ++j;
        } else {
          ++i;
        }
      }
      count = i - caret;
    } else {
      caret = std::max(0, std::min(caret, static_cast<int>(value.size())));
      value.insert(static_cast<size_t>(caret), text, static_cast<size_t>(length));
      count = length;
    }
    caret += count;
    changed = true;
    if (masked) {
      // Literals after the last filled slot are stepped over, so that the next byte typed meets a
      // slot, but never beyond the stop caretAfter gives.
      const int stop = EditMask::caretAfter(mask, &value);
      while (caret < stop && !EditMask::isSlot(mask, caret)) ++caret;
    }
    if (textCase == kCaseUpper || textCase == kCaseLower) {
      for (char& c : value) {
        if (textCase == kCaseUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (textCase == kCaseLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
  }

  if (!changed) return false;
  *caretInOut = caret;
  if (!multiline && !masked &&
      (justification == kJustifyRight || justification == kJustifyDecimal ||
       justification == kJustifyDecimalNoPoint)) {
    groupDigits(caretInOut);
  }
  return true;
}

// Digits grouped by three with commas (left of the rightmost point only), signs and earlier
// separators dropped, a leading "-" or "(" giving one "-" in front. Any other byte leaves
// the value as it is.
void Text::groupDigits(int* caretInOut) {
  const int caret = *caretInOut;
  int moved = 0;
  const size_t point = value.rfind('.');
  std::string reversed;
  int digits = 0;
  // Going from the right counts the groups of three from the point. "1234" with the caret at 4
  // gets a comma before the 1, which lies left of the caret, so the result is "1,234" with the
  // caret at 5.
  for (size_t k = value.size(); k-- > 0;) {
    const char c = value[k];
    const bool beforeCaret = static_cast<int>(k) < caret;
    if (c >= '0' && c <= '9') {
      const bool integerPart = point == std::string::npos || k < point;
      if (integerPart && insertCommas) {
        if (digits > 0 && digits % 3 == 0) {
          reversed.push_back(',');
          if (beforeCaret) ++moved;
        }
        ++digits;
      }
      reversed.push_back(c);
    } else if (c == '.' && k == point) {
      reversed.push_back(c);
    } else if (c == '(' || c == ')' || c == '+' || c == ',' || c == '-' || c == '.') {
      if (beforeCaret) --moved;
    } else {
      // Nothing has been written back yet, so both the value and the caret stay as they were.
      return;
    }
  }
  // The sign itself was dropped in the loop and is put back once, in front: "(1234)" with the
  // caret at 6 becomes "-1,234", and the caret stays at 6.
  if (!value.empty() && (value[0] == '-' || value[0] == '(')) {
    reversed.push_back('-');
    ++moved;
  }
  value.assign(reversed.rbegin(), reversed.rend());
  *caretInOut = caret + moved;
}

namespace {

// A box side times the scale, truncated toward zero and kept in the 32-bit range.
plat::LONG scaledSide(float v, float scale) {
  const double t = std::trunc(static_cast<double>(v) * scale);
  // The negated comparison also catches a NaN, whose cast to an integer would be undefined.
  if (!(t > -2147483648.0)) return INT32_MIN;
  if (t > 2147483647.0) return INT32_MAX;
  return static_cast<plat::LONG>(t);
}

}  // namespace

bool Barcode::draw(plat::HDC dc, float scale) const {
  const plat::RECT rect{scaledSide(left, scale), scaledSide(top, scale), scaledSide(right, scale),
                        scaledSide(bottom, scale)};
  if (symbology < kCode39 || symbology > kQRCode) return false;
  constexpr int kResolution = 600;
  const int length = static_cast<int>(std::min<size_t>(value.size(), INT32_MAX));
  const auto word = [](int v) { return static_cast<plat::WORD>(v); };
  plat::SaveDC(dc);
  plat::BYTE result = 0;
  switch (symbology) {
    case kCode39:
      result = plat::DrawBarCode_Code39(dc, rect, value.data(), length, word(rotate), kResolution);
      break;
    case kPDF417:
      result = plat::DrawBarCode_PDF417(dc, rect, value.data(), length, word(macro), word(errorCorrectionLevel),
                                        kResolution);
      break;
    case kInt2of5:
      result = plat::DrawBarCode_Int2of5(dc, rect, value.data(), length, word(rotate), 0, kResolution);
      break;
    case kQRCode:
      result = plat::DrawBarCode_QRCode(dc, rect, value.data(), length, word(eccLevel), quietZone ? 1 : 0,
                                        kResolution);
      break;
  }
  plat::RestoreDC(dc, -1);
  return result != 0;
}

}  // namespace QVBVorn
