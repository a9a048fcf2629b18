/*
 * Writes the text of form fields as PDF page content. A field's font is first put in the registry;
 * then the page's text block is opened if needed, the font selected, and each line placed with Tm
 * and shown with Tj. Fonts are selected at size 1, so the real size is in the text matrix.
 * PageContent carries the open block and the selected font from field to field, which keeps
 * repeated operators out; endPageContent must close the block after the last field. Widths and
 * descents come from the font record, so placement and wrapping follow the metrics being exported.
 */
#include "formexport/FieldContentWriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "formexport/EditMask.h"

namespace QVBVorn {

namespace {

// Degrees to radians, with the factor the export has always used (slightly above pi/180,
// so that cos 90 degrees is a tiny negative number).
constexpr double kDegrees = 0.017453292522222223;

// At 90 degrees the cosine is a tiny negative number that prints as "-0.00"; the page matrix is
// written without that sign.
std::string frameNumber(double v) {
  std::string t = formatFixed2(v);
  return t == "-0.00" ? "0.00" : t;
}

// The bytes of a value up to its first NUL, which ends every text of the page content.
std::string untilNul(const std::string& s) {
  const size_t n = s.find('\0');
  return n == std::string::npos ? s : s.substr(0, n);
}

// "<S> 0 0 <S> <x> <y> Tm\n".
void appendSizeMatrix(std::string* out, int size, float x, float y) {
  const std::string s = std::to_string(size);
  *out += s + " 0 0 " + s + " " + formatFixed2(x) + " " + formatFixed2(y) + " Tm\n";
}

void appendShow(std::string* out, const char* text, size_t length) {
  *out += '(';
  appendEscapedText(out, text, length);
  *out += ") Tj\n";
}

// The advance without the "X" substitute.
float plainWidth(const ExportFontRecord& r, unsigned char b, float size) {
  // Record widths are thousandths of the em: 600 at size 12 gives 7.2 points.
  return static_cast<float>(r.widths[b]) * 0.001f * size;
}

}  // namespace

PageFrame makePageFrame(int width, int height, int rotation) {
  PageFrame f;
  f.width = width;
  f.height = height;
  f.rotation = rotation;
  // Turning about the origin moves the page out of the positive quadrant, and the shift brings it
  // back. For a 612 by 792 page at 90 degrees, tx = 792 sends the corner (0, 0) to (792, 0) and
  // (612, 792) to (0, 612).
  switch (rotation) {
    case 90:
      f.tx = height;
      break;
    case 270:
      f.ty = width;
      break;
    case 180:
      f.tx = width;
      f.ty = height;
      break;
    default:
      break;
  }
  const double a = rotation * kDegrees;
  f.cosText = frameNumber(std::cos(a));
  f.sinText = frameNumber(std::sin(a));
  f.negSinText = frameNumber(-std::sin(a));
  return f;
}

std::string frameOpening(const PageFrame& f) {
  // The matrix is set before the rectangle, so the clip is the page in its own unturned
  // coordinates. The q needs the Q that endPageContent writes.
  return "q\n" + f.cosText + " " + f.sinText + " " + f.negSinText + " " + f.cosText + " " + std::to_string(f.tx) +
         " " + std::to_string(f.ty) + " cm\n0 0 " + std::to_string(f.width) + " " + std::to_string(f.height) +
         " re\nW\nn\n";
}

// The frame is not reset, so the same page geometry serves the next content.
void PageContent::clear() {
  content.clear();
  usedFaces.clear();
  blocks.clear();
  textBlockOpen = false;
  faceSelected = false;
  currentFace.clear();
}

std::string formatFixed2(double value) {
  // PDF numbers have no form for infinity or NaN.
  if (!std::isfinite(value)) return "0.00";
  // The page contents write tens of thousands of these: below 1e15 the value's exact
  // binary form m * 2^e (e < 0 there) is scaled by 100 and rounded to the nearest whole
  // number, a tie to the even one, as printf rounds; larger values take the general road.
  if (std::fabs(value) < 1e15) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    // This is the shift for subnormal values, which have no implicit leading bit; normal values
    // add the bit and take their shift from the exponent.
    int shift = 1074;  // -e
    if (biased != 0) {
      mantissa |= uint64_t(1) << 52;
      // Values under 1e15 are below 2^50, so the biased exponent is at most 1072 and the shift at
      // least 3: the shift by one less further down stays valid. For 2.5 the shift is 51 and the
      // mantissa 1.25 x 2^52; times 100 and shifted, that gives 250, written "2.50".
      shift = 1075 - biased;
    }
    const uint64_t scaled = mantissa * 100;  // below 2^60
    uint64_t hundredths = 0;
    // From a shift of 64 on, the value is below half a hundredth.
    if (shift < 64) {
      hundredths = scaled >> shift;
      const uint64_t rest = scaled & ((uint64_t(1) << shift) - 1);
      const uint64_t half = uint64_t(1) << (shift - 1);
      // A tie goes to the even neighbour: 0.125 is 12.5 hundredths and becomes "0.12", while 0.375
      // is 37.5 and becomes "0.38".
      if (rest > half || (rest == half && (hundredths & 1))) ++hundredths;
    }
    // Digits are filled in from the end backwards. The longest result has 16 whole digits, a
    // point, two decimals and a sign, 20 bytes in all.
    char buffer[24];
    char* p = buffer + sizeof buffer;
    *--p = static_cast<char>('0' + hundredths % 10);
    *--p = static_cast<char>('0' + hundredths / 10 % 10);
    *--p = '.';
    uint64_t whole = hundredths / 100;
    // Runs at least once, so values below one keep their leading zero.
    do {
      *--p = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole);
    // The sign is kept even when the digits round to zero; frameNumber depends on the exact text
    // "-0.00".
    if (negative) *--p = '-';
    return std::string(p, buffer + sizeof buffer);
  }
  // The largest double has 309 whole digits, which fits with the sign, the point and two decimals.
  char buffer[400];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return "0.00";
  return std::string(buffer, r.ptr);
}

void appendEscapedText(std::string* out, const char* text, size_t length) {
  // An octal escape always has three digits, so a digit following in the text cannot be taken into
  // it: byte 0xE9 is written as a backslash and 351.
  static const char kOctal[] = "01234567";
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '(' || b == ')' || b == '\\') {
      *out += '\\';
      *out += static_cast<char>(b);
    } else if ((b >= 9 && b <= 13) || (b >= 32 && b <= 126)) {
      *out += static_cast<char>(b);
    } else {
      *out += '\\';
      *out += kOctal[(b >> 6) & 7];
      *out += kOctal[(b >> 3) & 7];
      *out += kOctal[b & 7];
    }
  }
}

std::string escapeLiteralText(const std::string& text) {
  std::string out;
  appendEscapedText(&out, text.data(), text.size());
  return out;
}

float exportCharWidth(const ExportFontRecord& record, unsigned char byte, float size) {
  return plainWidth(record, byte, size);
}

float exportTextWidth(const ExportFontRecord& record, const std::string& text, float size) {
  float w = 0;
  for (unsigned char b : text) {
    float c = plainWidth(record, b, size);
    // A byte without a width counts as "X" here, but not in exportCharWidth or in wrapFieldText.
    if (c <= 0) c = plainWidth(record, 'X', size);
    w += c;
  }
  return w;
}

float exportDescent(const ExportFontRecord& record, float size) {
  // The descent is the bottom of the font's box, not the record's descent field, and is made
  // positive because callers add it to lift the baseline: -212 at size 10 gives 2.12 points.
  return std::fabs(static_cast<float>(record.fontBBox[1])) * 0.001f * size;
}

void openTextBlock(PageContent* page) {
  if (page->textBlockOpen) return;
  page->content += frameOpening(page->frame) + "0 Tw\n0 Tc\n0 0 0 rg\nBT\n";
  page->blocks.push_back("BT");
  page->textBlockOpen = true;
  // The Q that closed an earlier block also restored the font state, so the font must be selected
  // again in the new one.
  page->faceSelected = false;
  page->currentFace.clear();
}

const ExportFontRecord* selectExportFont(PageContent* page, const ExportFontRegistry& registry,
                                         const std::string& key) {
  // An unknown key returns before anything is written or listed.
  const ExportFontRecord* record = registry.find(key);
  if (!record) return nullptr;
  bool listed = false;
  for (const std::string& f : page->usedFaces) listed = listed || f == key;
  if (!listed) page->usedFaces.push_back(key);
  // Tf is written only when the font changes, so consecutive fields in one face share a single
  // selection.
  if (!page->faceSelected || page->currentFace != key) {
    page->faceSelected = true;
    page->currentFace = key;
    page->content += record->resourceName + " 1 Tf\n";
  }
  return record;
}

void endPageContent(PageContent* page) {
  if (!page->textBlockOpen) return;
  page->content += "ET\nQ\n";
  page->textBlockOpen = false;
  page->faceSelected = false;
  page->currentFace.clear();
}

bool writeTextFieldContent(PageContent* page, ExportFonts* registry, const Text& field) {
  // A hidden or empty field counts as written: it adds no font and opens no block.
  if (!field.visible || field.value.empty()) return true;
  const int size = field.autoshrink && field.shrinkSize > 0 ? field.shrinkSize : field.fontSize;
  const std::string face = exportFaceName(field.fontName);
  // The font is added before the block is opened, so a face that cannot be had leaves the page
  // content untouched.
  if (!registry->add(face.c_str(), size, field.bold, field.italic)) return false;
  openTextBlock(page);
  const ExportFontRecord* record = selectExportFont(page, registry->registry(), exportFaceKey(face, field.bold, field.italic));
  if (!record) return false;
  const float S = static_cast<float>(size);
  const float d = exportDescent(*record, S);

  std::string text = untilNul(field.value);
  // An unfilled masked field prints nothing (its text operators are still written).
  if (field.maskInForce() && text == EditMask::format(field.mask)) text.clear();
  // Empty mask slots show as blanks, on one line or many.
  if (!field.mask.empty()) {
    // This has to follow the comparison with the empty mask, which needs the slot characters still
    // in place.
    for (char& c : text) {
      if (c == EditMask::kEmptySlot) c = ' ';
    }
  }

  if (field.multiline) {
    std::vector<FieldTextLine> lines;
    wrapFieldText(*record, size, field.right - field.left, text.c_str(), &lines);
    float y = field.top;
    for (const FieldTextLine& line : lines) {
      // The first baseline is one size below the top, raised by the descent: with top 700, size 10
      // and descent 2.12, lines stand at 692.12, 682.12 and so on. Lines are left-aligned whatever
      // the field's justification, and the loop does not stop at the box's bottom.
      y = y - S;
      appendSizeMatrix(&page->content, size, field.left, y + d);
      appendShow(&page->content, text.data() + line.start, static_cast<size_t>(line.length));
    }
    return true;
  }

  bool parenthesised = false;
  // "-12.50" becomes "(12.50)". The width is measured afterwards, so it includes both parentheses.
  if (field.negativesInParenthesis && !text.empty() && text[0] == '-') {
    text[0] = '(';
    text += ')';
    parenthesised = true;
  }
  const float W = exportTextWidth(*record, text, S);
  int justification = field.justification;
  if (justification < kJustifyLeft || justification > kJustifyDecimalNoPoint) justification = kJustifyLeft;
  float x = field.left;
  switch (justification) {
    case kJustifyLeft:
      // Starting further left by the width of a parenthesis lets the opening one hang outside the
      // box, so the digits begin near its left edge.
      x = parenthesised ? field.left - plainWidth(*record, ')', S) : field.left;
      break;
    case kJustifyRight:
      x = field.right - W;
      break;
    case kJustifyCenter:
      x = field.left + (field.right - field.left) * 0.5f - W * 0.5f;
      break;
    default: {
      // Decimal: the integer part ends at the box's right edge; the point, the decimals and
      // a closing parenthesis stand beyond it.
      x = field.right - W;
      const size_t point = text.rfind('.');
      if (point != std::string::npos) {
        if (justification == kJustifyDecimalNoPoint) text[point] = ' ';
        // Adding back the width from the point onward leaves only the integer part inside the
        // edge. With digits of 5.56 and a point of 2.78, "12.50" is 25.02 wide and ".50" is 13.90,
        // so x is 11.12 left of the edge, the width of "12".
        for (size_t k = point; k < text.size(); ++k) x += plainWidth(*record, static_cast<unsigned char>(text[k]), S);
      } else if (parenthesised) {
        x += plainWidth(*record, ')', S);
      }
      break;
    }
  }
  appendSizeMatrix(&page->content, size, x, field.bottom + d);
  appendShow(&page->content, text.data(), text.size());
  return true;
}

// Takes the same steps as the text field writer, but knows no masks, wrapping or decimal
// justification; in return the line can be turned by quarter turns.
bool writeCIDFieldContent(PageContent* page, ExportFonts* registry, const CID& field) {
  if (!field.visible || field.value.empty()) return true;
  const int size = field.fontSize;
  const std::string face = exportFaceName(field.fontName);
  if (!registry->add(face.c_str(), size, field.bold, field.italic)) return false;
  openTextBlock(page);
  const ExportFontRecord* record = selectExportFont(page, registry->registry(), exportFaceKey(face, field.bold, field.italic));
  if (!record) return false;
  const float S = static_cast<float>(size);
  const std::string text = untilNul(field.value);
  const float W = exportTextWidth(*record, text, S);
  const float d = exportDescent(*record, S);
  const float l = field.left, r = field.right, t = field.top, b = field.bottom;
  const float mx = l + (r - l) * 0.5f, my = b + (t - b) * 0.5f;
  int rotation = field.rotate;
  // Other angles are treated as unturned, so the switch below covers each value that remains.
  if (rotation != 90 && rotation != 180 && rotation != 270) rotation = 0;
  int justification = field.justification;
  if (justification < kJustifyLeft || justification > kJustifyCenter) justification = kJustifyLeft;
  // The anchor: the start of the baseline, turned with the text.
  float x = l, y = b + d;
  switch (rotation) {
    case 0:
      y = b + d;
      x = justification == kJustifyLeft ? l : justification == kJustifyRight ? r - W : mx - W * 0.5f;
      break;
    case 90:
      // At 90 degrees the text runs upward and its descenders point right, so the baseline stands
      // d inside the right edge and justification works along the vertical. With b = 100, t = 200
      // and W = 40, centred text starts at 150 - 20 = 130.
      x = r - d;
      y = justification == kJustifyLeft ? b : justification == kJustifyRight ? t - W : my - W * 0.5f;
      break;
    case 180:
      y = t - d;
      // Text at 180 degrees runs leftward: left-justified text starts at the right edge, and
      // right-justified text starts W in from the left one.
      x = justification == kJustifyLeft ? r : justification == kJustifyRight ? l + W : mx + W * 0.5f;
      break;
    case 270:
      x = l + d;
      y = justification == kJustifyLeft ? t : justification == kJustifyRight ? b + W : my + W * 0.5f;
      break;
  }
  const double a = rotation * kDegrees;
  const double cs = std::cos(a), sn = std::sin(a);
  // These numbers bypass frameNumber, so a zero may keep its sign: an unturned field of size 10
  // begins "10.00 0.00 -0.00 10.00".
  page->content += formatFixed2(cs * S) + " " + formatFixed2(sn * S) + " " + formatFixed2(-sn * S) + " " +
                   formatFixed2(cs * S) + " " + formatFixed2(x) + " " + formatFixed2(y) + " Tm\n";
  appendShow(&page->content, text.data(), text.size());
  return true;
}

// Fills lines greedily, word by word, and records them as offsets into the text, so the caller
// must show them from the same bytes. L is the width and N the byte count of the current line.
// With a limit of 100, letters of 30 and blanks of 20, "ab cd" gives a line of 3 bytes at 0, its
// blank included, and one of 2 bytes at 3.
void wrapFieldText(const ExportFontRecord& record, int size, float width, const char* text,
                   std::vector<FieldTextLine>* lines) {
  lines->clear();
  // The list starts with one line, so null or empty text still yields a single empty line.
  lines->push_back(FieldTextLine());
  if (!text) text = "";
  // Widths in whole tenths of a point, each truncated toward zero: advance x size / 100.
  auto wt = [&](unsigned char b) -> int64_t { return static_cast<int64_t>(record.widths[b]) * size / 100; };
  const int64_t blank = wt(' ');
  const double limit = std::trunc(static_cast<double>(width) * 10);
  // The limit is bounded before the conversion because a double outside the integer's range has no
  // defined result.
  const int64_t M = limit > 1e15 ? int64_t(1e15) : limit < -1e15 ? int64_t(-1e15) : static_cast<int64_t>(limit);
  int64_t L = 0;
  int N = 0;
  // Closes the current line with its N bytes and opens one at the given offset. Callers must then
  // set L and N for the new line; the length passed in is provisional and is overwritten when that
  // line is closed.
  auto endLine = [&](int next, int nextLength) {
    lines->back().length = N;
    lines->push_back(FieldTextLine{next, nextLength, false});
  };
  // The loop's own step passes over the blank or line break that ended the word.
  for (int i = 0;; ++i) {
    const int start = i;
    int64_t V = 0;
    while (text[i] != '\0' && text[i] != '\n' && text[i] != ' ') V += wt(static_cast<unsigned char>(text[i++]));
    const int o = i - start;
    if (V > M) {
      // The word alone does not fit: it starts a line of its own and is cut where its next
      // byte does not fit (a line never breaks before its first byte).
      if (N != 0) {
        endLine(start, 0);
        L = 0;
        N = 0;
      }
      for (int j = 0; j < o; ++j) {
        const int64_t w = wt(static_cast<unsigned char>(text[start + j]));
        // The test on N lets a byte wider than the whole box take a line by itself, so each byte
        // is placed and no empty line is made.
        if (N > 0 && L + w > M) {
          endLine(start + j, 0);
          N = 1;
          L = w;
        } else {
          N += 1;
          L += w;
        }
      }
    } else if (o > 0) {
      // (A word of zero-width bytes stays on the line: its bytes still belong to it.)
      if (L + V > M) {
        // The word moves down whole; the blank before it was already counted and stays at the end
        // of the previous line.
        endLine(start, o);
        L = V;
        N = o;
      } else {
        N += o;
        L += V;
      }
    }
    const char end = text[i];
    if (end == ' ') {
      // A blank that does not fit is dropped: the old line ends before it, the new one starts
      // after it, and the flag records that a byte was left out between them.
      if (blank + L > M) {
        lines->back().brokenAtBlank = true;
        endLine(i + 1, 0);
        L = 0;
        N = 0;
      } else {
        N += 1;
        L += blank;
      }
    } else {
      lines->back().length = N;
      // A line break at the very end of the text therefore opens a last, empty line.
      if (end == '\n') lines->push_back(FieldTextLine{i + 1, 0, false});
      L = 0;
      N = 0;
      if (end == '\0') break;
    }
  }
}

}  // namespace QVBVorn
