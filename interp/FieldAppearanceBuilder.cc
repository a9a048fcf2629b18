#include "interp/FieldAppearanceBuilder.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "foundation/PtrList.h"
#include "interp/FontResourceTable.h"
#include "interp/Gfx8BitFont.h"
#include "reader/MemStream.h"
#include "reader/PageAnnotation.h"
#include "reader/PageAnnotationList.h"
#include "reader/PdfLexer.h"

namespace {

enum FieldFlag : int32_t {
  fieldMultiline = 0x1000,
  fieldRadio = 0x8000,
  fieldPushButton = 0x10000,
  fieldCombo = 0x20000,
  fieldComb = 0x1000000,
};

enum Quadding : int { quadLeft = 0, quadCentre = 1, quadRight = 2 };

// The control points of a quarter circle of radius 1 drawn with one Bezier curve.
constexpr double kCircleControl = 0.55228475;
constexpr const char* kCurve = "{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n";

// The DA string as tokens (the runs of bytes between white-space bytes), with the position
// of the font name (two before the last Tf) and of the text matrix (six before the last
// Tm), -1 when there is none. Tokens are rewritten in place and written back each followed
// by one blank.
class DefaultAppearance {
 public:
  explicit DefaultAppearance(const ByteString* da) {
    if (!da) return;
    const int n = da->length();
    for (int i = 0; i < n;) {
      while (i < n && PdfLexer::isWhite(static_cast<unsigned char>(da->byteAt(i)))) ++i;
      const int start = i;
      while (i < n && !PdfLexer::isWhite(static_cast<unsigned char>(da->byteAt(i)))) ++i;
      if (i > start) tokens_.push(ByteString::fromSubstring(da, start, i - start));
    }
    for (int i = tokens_.length() - 1; i >= 0 && (fontPos < 0 || matrixPos < 0); --i) {
      if (fontPos < 0 && i >= 2 && token(i)->equals("Tf")) fontPos = i - 2;
      if (matrixPos < 0 && i >= 6 && token(i)->equals("Tm")) matrixPos = i - 6;
    }
  }
  ~DefaultAppearance() {
    for (int i = 0; i < tokens_.length(); ++i) delete token(i);
  }
  DefaultAppearance(const DefaultAppearance&) = delete;
  DefaultAppearance& operator=(const DefaultAppearance&) = delete;

  ByteString* token(int i) const { return tokens_.getAs<ByteString>(i); }
  void setToken(int i, const char* text) {
    delete token(i);
    tokens_.set(i, new ByteString(text));
  }
  void setNumber(int i, double v) {
    delete token(i);
    tokens_.set(i, ByteString::newFormatted("{0:.2f}", v));
  }
  // The size token follows the font name.
  void setSize(double size) {
    if (fontPos >= 0) setNumber(fontPos + 1, size);
  }
  // With a matrix position its last two operands become x and y and the tokens are written;
  // without one the tokens are followed by a translation matrix.
  void appendWithOrigin(ByteString* out, double x, double y) {
    if (matrixPos >= 0) {
      setNumber(matrixPos + 4, x);
      setNumber(matrixPos + 5, y);
      appendTo(out);
    } else {
      appendTo(out);
      out->appendFormat("1 0 0 1 {0:.2f} {1:.2f} Tm\n", x, y);
    }
  }
  void appendTo(ByteString* out) const {
    for (int i = 0; i < tokens_.length(); ++i) out->appendString(token(i))->appendChar(' ');
  }

  int fontPos = -1;
  int matrixPos = -1;

 private:
  PtrList tokens_;
};

// The font named by the DA string in the field's font table and the size after it (0 for
// an automatic size), reporting what is missing. Without a font the text is still laid out,
// at widths of half the size.
GfxFont* findFont(const DefaultAppearance& da, FontResourceTable* fonts, double* size) {
  *size = 0;
  if (da.fontPos < 0) {
    reportError(-1, "Missing 'Tf' operator in field's DA string");
    return nullptr;
  }
  const ByteString* sizeToken = da.token(da.fontPos + 1);
  const char* first = sizeToken->text();
  const char* last = first + sizeToken->length();
  if (first < last && *first == '+') ++first;
  double value = 0;
  const auto parsed = std::from_chars(first, last, value);
  if (parsed.ec == std::errc() && std::isfinite(value)) *size = value;

  const ByteString* name = da.token(da.fontPos);
  if (name->length() < 1 || name->byteAt(0) != '/') {
    reportError(-1, "Invalid font name in 'Tf' operator in field's DA string");
    return nullptr;
  }
  GfxFont* font = fonts ? fonts->findByTag(name->text() + 1) : nullptr;
  if (!font) reportError(-1, "Unknown font in field's DA string");
  return font;
}

// The width of a byte per unit of font size: the simple font's, or half the size without a
// font or with a composite font (whose codes are not single bytes).
double charWidth(const GfxFont* font, unsigned char c) {
  if (!font || font->isComposite()) return 0.5;
  return static_cast<const Gfx8BitFont*>(font)->width(c);
}

double textWidth(const GfxFont* font, const ByteString& text) {
  double w = 0;
  for (int i = 0; i < text.length(); ++i) w += charWidth(font, static_cast<unsigned char>(text.byteAt(i)));
  return w;
}

// A field value as single bytes: UTF-16 text (a 0xFE 0xFF mark) becomes one byte per code,
// "?" for codes above 255, a trailing odd byte dropped. Values beyond the text limit are cut.
ByteString fieldTextBytes(const ByteString* text) {
  const int n = text->length();
  ByteString out;
  if (n > 1 && (text->byteAt(0) & 0xff) == 0xfe && (text->byteAt(1) & 0xff) == 0xff) {
    for (int i = 2; i + 1 < n && out.length() < limits::kMaxFieldTextBytes; i += 2) {
      const int code = ((text->byteAt(i) & 0xff) << 8) | (text->byteAt(i + 1) & 0xff);
      out.appendChar(code > 255 ? '?' : static_cast<char>(code));
    }
  } else {
    out.appendBytes(text->text(), n < limits::kMaxFieldTextBytes ? n : limits::kMaxFieldTextBytes);
  }
  if (out.length() >= limits::kMaxFieldTextBytes) reportError(-1, "Field text too long; the rest is left out");
  return out;
}

// "(" bytes ") Tj": parentheses and backslashes escaped, bytes outside 32 .. 127 as octal.
void appendShowText(ByteString* out, const ByteString& text, int start, int end) {
  out->appendChar('(');
  for (int i = start; i < end; ++i) {
    const int c = text.byteAt(i) & 0xff;
    if (c == '(' || c == ')' || c == '\\') {
      out->appendChar('\\')->appendChar(static_cast<char>(c));
    } else if (c >= 32 && c <= 127) {
      out->appendChar(static_cast<char>(c));
    } else {
      out->appendFormat("\\{0:03o}", c);
    }
  }
  out->appendCString(") Tj\n");
}

// Where a line of the given width starts in an area of width w inside a border of width bw:
// centred, against the right edge less a 2-unit margin, or after the same margin on the left.
double alignedX(int quadding, double w, double bw, double lineWidth) {
  return quadding == quadCentre ? (w - lineWidth) / 2 : quadding == quadRight ? w - bw - 2 - lineWidth : bw + 2;
}

// The automatic font size of one line: the largest whole size at which text of the given
// width per unit of size fits the area inside the border and a 2-unit margin on each side;
// text without width takes the height alone.
double fittedSize(double widthPerSize, double w, double h, double bw) {
  return std::floor(widthPerSize > 0 ? std::fmin(h - 2 * bw, (w - 4 - 2 * bw) / widthPerSize) : h - 2 * bw);
}

// Generated content has a size limit; loops over lines, characters and options stop there.
bool appearanceFull(const ByteString* out) {
  if (out->length() <= limits::kMaxFieldAppearanceBytes) return false;
  reportError(-1, "Field appearance too large; the rest is left out");
  return true;
}

bool isNonEmptyArray(const PdfValue& v) { return v.isArray() && v.arrayValue()->length() > 0; }

// Copies the entries of a dictionary as stored, but the one named by skip.
void copyEntries(PdfDict* from, PdfDict* to, const char* skip) {
  for (int i = 0; i < from->length(); ++i) {
    if (skip && std::strcmp(from->keyAt(i), skip) == 0) continue;
    PdfValue v;
    to->appendEntryCopyKey(from->keyAt(i), *from->rawValueAt(i, &v));
  }
}

// Resources (the field's DR, or none) whose Font dictionary has a ZapfDingbats font under
// the tag ZaDb: unchanged when it has one, else a new dictionary with the other entries
// shared and the font added.
void addZapfDingbats(PdfValue* resources) {
  ScopedValue fonts;
  PdfDict* dr = resources->isDict() ? resources->dictValue() : nullptr;
  if (dr && dr->lookupValue("Font", fonts.ptr())->isDict() && fonts->dictValue()->hasKey("ZaDb")) return;
  XrefResolver* xref = dr ? dr->xref() : nullptr;
  PdfValue zapf, name, fontDict, result;
  zapf.makeDict(xref);
  zapf.dictValue()->appendEntryCopyKey("Type", *name.makeName("Font"));
  zapf.dictValue()->appendEntryCopyKey("Subtype", *name.makeName("Type1"));
  zapf.dictValue()->appendEntryCopyKey("BaseFont", *name.makeName("ZapfDingbats"));
  fontDict.makeDict(xref);
  if (fonts->isDict()) copyEntries(fonts->dictValue(), fontDict.dictValue(), nullptr);
  fontDict.dictValue()->appendEntryCopyKey("ZaDb", zapf);
  result.makeDict(xref);
  if (dr) copyEntries(dr, result.dictValue(), "Font");
  result.dictValue()->appendEntryCopyKey("Font", fontDict);
  resources->release();
  *resources = result;
}

// A ZapfDingbats font under the DA's font name is kept for check marks; any other name is
// replaced by ZaDb.
bool isZapfDingbatsTag(FontResourceTable* fonts, const ByteString* token) {
  if (!fonts || token->length() < 2 || token->byteAt(0) != '/') return false;
  const GfxFont* font = fonts->findByTag(token->text() + 1);
  return font && font->name() && font->name()->equals("ZapfDingbats");
}

}  // namespace

void FieldAppearanceBuilder::writeColour(PdfArray* colour, bool fill, int adjust) {
  double c[4] = {0, 0, 0, 0};
  const int n = colour->length() < 4 ? colour->length() : 4;
  for (int i = 0; i < n; ++i) {
    if (!colour->numberAt(i, &c[i])) c[i] = 0;
  }
  // In CMYK more ink is darker, so lightening and darkening swap.
  if (n == 4) adjust = -adjust;
  for (int i = 0; i < n; ++i) {
    if (adjust > 0) c[i] = 0.5 * c[i] + 0.5;
    if (adjust < 0) c[i] = 0.5 * c[i];
  }
  if (n == 4) {
    appearanceBuffer->appendFormat("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:c}\n", c[0], c[1], c[2], c[3], fill ? 'k' : 'K');
  } else if (n == 3) {
    appearanceBuffer->appendFormat("{0:.2f} {1:.2f} {2:.2f} {3:s}\n", c[0], c[1], c[2], fill ? "rg" : "RG");
  } else {
    appearanceBuffer->appendFormat("{0:.2f} {1:c}\n", c[0], fill ? 'g' : 'G');
  }
}

void FieldAppearanceBuilder::drawCircle(double cx, double cy, double r, bool fill) {
  const double k = kCircleControl * r;
  ByteString* out = appearanceBuffer;
  out->appendFormat("{0:.2f} {1:.2f} m\n", cx + r, cy);
  out->appendFormat(kCurve, cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  out->appendFormat(kCurve, cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  out->appendFormat(kCurve, cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  out->appendFormat(kCurve, cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  out->appendCString(fill ? "f\n" : "s\n");
}

void FieldAppearanceBuilder::drawUpperLeftArc(double cx, double cy, double r) {
  const double r2 = r / std::sqrt(2.0);
  const double p = (1 - kCircleControl) * r2, q = (1 + kCircleControl) * r2;
  ByteString* out = appearanceBuffer;
  out->appendFormat("{0:.2f} {1:.2f} m\n", cx + r2, cy + r2);
  out->appendFormat(kCurve, cx + p, cy + q, cx - p, cy + q, cx - r2, cy + r2);
  out->appendFormat(kCurve, cx - q, cy + p, cx - q, cy - p, cx - r2, cy - r2);
  out->appendCString("S\n");
}

void FieldAppearanceBuilder::drawLowerRightArc(double cx, double cy, double r) {
  const double r2 = r / std::sqrt(2.0);
  const double p = (1 - kCircleControl) * r2, q = (1 + kCircleControl) * r2;
  ByteString* out = appearanceBuffer;
  out->appendFormat("{0:.2f} {1:.2f} m\n", cx - r2, cy - r2);
  out->appendFormat(kCurve, cx - p, cy - q, cx + p, cy - q, cx + r2, cy - r2);
  out->appendFormat(kCurve, cx + q, cy - p, cx + q, cy + p, cx + r2, cy + r2);
  out->appendCString("S\n");
}

void FieldAppearanceBuilder::layoutTextLine(const ByteString* text, int start, GfxFont* font, double size, double limit,
                                    int* end, double* width, int* next) {
  const int n = text->length();
  auto byteAt = [text](int i) { return static_cast<unsigned char>(text->byteAt(i)); };
  // Bytes while the line is not wider than the limit, up to a line break.
  double w = 0;
  int j = start;
  while (j < n && byteAt(j) != '\r' && byteAt(j) != '\n' && (w <= limit || j == start)) {
    w += size * charWidth(font, byteAt(j));
    ++j;
  }
  // Too wide: break at the last run of blanks, unless it reaches back to the start (a
  // line without a blank keeps the byte that made it too wide).
  if (w > limit && j > start) {
    int k = j - 1;
    while (k > start && byteAt(k) != ' ') --k;
    if (byteAt(k) == ' ') {
      while (k > start && byteAt(k - 1) == ' ') --k;
      if (k > start) j = k;
    }
  }
  *end = j;
  w = 0;
  for (int i = start; i < j; ++i) w += size * charWidth(font, byteAt(i));
  *width = w;
  // The next line starts after the blanks, then one carriage return and one line feed.
  while (j < n && byteAt(j) == ' ') ++j;
  if (j < n && byteAt(j) == '\r') ++j;
  if (j < n && byteAt(j) == '\n') ++j;
  *next = j;
}

void FieldAppearanceBuilder::drawFieldText(const ByteString* textIn, const ByteString* daString, FontResourceTable* fonts,
                                   bool multiline, int comb, int quadding, bool textField, bool zapfDingbats,
                                   int rotation) {
  ByteString* out = appearanceBuffer;
  const ByteString text = fieldTextBytes(textIn);
  const int n = text.length();
  DefaultAppearance da(daString);
  if (zapfDingbats && da.fontPos >= 0 && !da.token(da.fontPos)->equals("/ZaDb") &&
      !isZapfDingbatsTag(fonts, da.token(da.fontPos))) {
    da.setToken(da.fontPos, "/ZaDb");
  }
  double size;
  GfxFont* font = findFont(da, fonts, &size);
  const double bw = border->width;
  const double dx = x2 - x1, dy = y2 - y1;

  if (textField) out->appendCString("/Tx BMC\n");
  out->appendCString("q\n");
  double w = dx, h = dy;  // the text area, after the rotation
  switch (rotation) {
    case 90:
      out->appendFormat("0 1 -1 0 {0:.2f} 0 cm\n", dx);
      w = dy;
      h = dx;
      break;
    case 180:
      out->appendFormat("-1 0 0 -1 {0:.2f} {1:.2f} cm\n", dx, dy);
      break;
    case 270:
      out->appendFormat("0 -1 1 0 0 {0:.2f} cm\n", dy);
      w = dy;
      h = dx;
      break;
    default:
      break;
  }
  out->appendCString("BT\n");

  if (multiline) {
    const double limit = w - 2 * bw - 4;
    int end, next;
    double lineWidth;
    if (size == 0) {
      // The largest whole size from 20 down at which the lines leave a third of the size
      // below the last one.
      for (size = 20; size > 1; --size) {
        double y = h - 3;
        for (int i = 0; i < n; i = next) {
          layoutTextLine(&text, i, font, size, limit, &end, &lineWidth, &next);
          y -= size;
        }
        if (y >= 0.33 * size) break;
      }
      da.setSize(size);
    }
    const double y = h - 3;
    if (da.matrixPos >= 0) {
      da.setToken(da.matrixPos + 4, "0");
      da.setNumber(da.matrixPos + 5, y);
      da.appendTo(out);
    } else {
      da.appendTo(out);
      out->appendFormat("1 0 0 1 0 {0:.2f} Tm\n", y);
    }
    double prevX = 0;
    for (int i = 0; i < n && !appearanceFull(out); i = next) {
      layoutTextLine(&text, i, font, size, limit, &end, &lineWidth, &next);
      const double x = alignedX(quadding, w, bw, lineWidth);
      out->appendFormat("{0:.2f} {1:.2f} Td\n", x - prevX, -size);
      appendShowText(out, text, i, end);
      prevX = x;
    }
  } else if (comb > 0) {
    const double cell = (w - 2 * bw) / comb;
    if (size == 0) {
      size = std::floor(std::fmin(cell, h - 2 * bw));
      da.setSize(size);
    }
    double x = bw + 2;
    if (quadding == quadCentre) x += (comb - n) * cell / 2;
    if (quadding == quadRight) x += (comb - n) * cell;
    da.appendWithOrigin(out, x, h / 2 - 0.4 * size);
    for (int i = 0; i < n && !appearanceFull(out); ++i) {
      if (i > 0) out->appendFormat("{0:.2f} 0 Td\n", cell);
      appendShowText(out, text, i, i + 1);
    }
  } else {
    const double t = textWidth(font, text);
    if (size == 0) {
      size = fittedSize(t, w, h, bw);
      da.setSize(size);
    }
    const double x = alignedX(quadding, w, bw, t * size);
    da.appendWithOrigin(out, x, h / 2 - 0.4 * size);
    appendShowText(out, text, 0, n);
  }

  out->appendCString("ET\nQ\n");
  if (textField) out->appendCString("EMC\n");
}

void FieldAppearanceBuilder::drawListBoxText(ByteString* const* options, const bool* selected, int count, int topIndex,
                                     const ByteString* daString, FontResourceTable* fonts, int quadding) {
  ByteString* out = appearanceBuffer;
  DefaultAppearance da(daString);
  double size;
  GfxFont* font = findFont(da, fonts, &size);
  const double bw = border->width;
  const double dx = x2 - x1, dy = y2 - y1;
  if (size == 0) {
    double widest = 0;
    for (int i = 0; i < count; ++i) widest = std::fmax(widest, textWidth(font, *options[i]));
    size = fittedSize(widest, dx, dy, bw);
    da.setSize(size);
  }
  const double lineHeight = 1.1 * size;
  double y = dy - lineHeight;
  for (int i = topIndex < 0 ? 0 : topIndex; i < count && !appearanceFull(out); ++i) {
    out->appendCString("q\n");
    if (selected[i]) {
      out->appendCString("0 g f\n");
      out->appendFormat("{0:.2f} {1:.2f} {2:.2f} {3:.2f} re f\n", bw, y - 0.2 * size, dx - 2 * bw, lineHeight);
    }
    out->appendCString("BT\n");
    const double t = textWidth(font, *options[i]);
    const double x = alignedX(quadding, dx, bw, size * t);
    da.appendWithOrigin(out, x, y);
    if (selected[i]) out->appendCString("1 g\n");
    appendShowText(out, *options[i], 0, options[i]->length());
    out->appendCString("ET\nQ\n");
    y -= lineHeight;
  }
}

void FieldAppearanceBuilder::build(PdfDict* field, PdfDict* widget, PdfDict* acroForm) {
  if (!subtype || !subtype->equals("Widget")) return;
  ScopedValue ft;
  PageAnnotation::inheritedFieldValue(field, acroForm, "FT", ft.ptr());
  // A signature's appearance is the signature itself: nothing here could redraw it.
  if (ft->isNameEqual("Sig")) return;
  ScopedValue ff;
  const int32_t fieldFlags = PageAnnotation::inheritedFieldValue(field, acroForm, "Ff", ff.ptr())->isInt() ? ff->intValue() : 0;

  // The appearance first: a generated one reads from the old buffer.
  appearance.release();
  appearance.makeNone();
  delete appearanceBuffer;
  appearanceBuffer = new ByteString();
  ByteString* out = appearanceBuffer;
  const double dx = x2 - x1, dy = y2 - y1;
  const double bw = border->width;

  ScopedValue mkValue, bg, bc, caption;
  PdfDict* mk = widget->lookupValue("MK", mkValue.ptr())->isDict() ? mkValue->dictValue() : nullptr;
  if (mk) {
    mk->lookupValue("BG", bg.ptr());
    mk->lookupValue("BC", bc.ptr());
    mk->lookupValue("CA", caption.ptr());
  }
  if (isNonEmptyArray(bg.get())) {
    writeColour(bg->arrayValue(), true, 0);
    out->appendFormat("0 0 {0:.2f} {1:.2f} re f\n", dx, dy);
  }

  const bool button = ft->isNameEqual("Btn");
  const bool radio = button && (fieldFlags & fieldRadio);
  // The border, in BC or else BG.
  PdfArray* borderColour = isNonEmptyArray(bc.get()) ? bc->arrayValue()
                           : isNonEmptyArray(bg.get()) ? bg->arrayValue()
                                                       : nullptr;
  if (mk && bw > 0 && borderColour) {
    const AnnotationBorderStyle style = border->style;
    auto writeDash = [&]() {
      out->appendChar('[');
      for (int i = 0; i < border->dashCount; ++i) out->appendFormat(" {0:.2f}", border->dash[i]);
      out->appendCString("] 0 d\n");
    };
    const bool raised = style == borderBeveled;
    if (radio && !caption->isString()) {
      const double r = 0.5 * std::fmin(dx, dy);
      if (style == borderBeveled || style == borderInset) {
        out->appendFormat("{0:.2f} w\n", 0.5 * bw);
        writeColour(borderColour, false, 0);
        drawCircle(0.5 * dx, 0.5 * dy, r - 0.25 * bw, false);
        writeColour(borderColour, false, raised ? 1 : -1);
        drawUpperLeftArc(0.5 * dx, 0.5 * dy, r - 0.75 * bw);
        writeColour(borderColour, false, raised ? -1 : 1);
        drawLowerRightArc(0.5 * dx, 0.5 * dy, r - 0.75 * bw);
      } else {
        if (style == borderDashed) writeDash();
        out->appendFormat("{0:.2f} w\n", bw);
        writeColour(borderColour, false, 0);
        drawCircle(0.5 * dx, 0.5 * dy, r - 0.5 * bw, false);
      }
    } else {
      if (style == borderBeveled || style == borderInset) {
        writeColour(borderColour, true, raised ? 1 : -1);
        out->appendCString("0 0 m\n");
        out->appendFormat("0 {0:.2f} l\n", dy);
        out->appendFormat("{0:.2f} {1:.2f} l\n", dx, dy);
        out->appendFormat("{0:.2f} {1:.2f} l\n", dx - bw, dy - bw);
        out->appendFormat("{0:.2f} {1:.2f} l\n", bw, dy - bw);
        out->appendFormat("{0:.2f} {0:.2f} l\n", bw);
        out->appendCString("f\n");
        writeColour(borderColour, true, raised ? -1 : 1);
        out->appendCString("0 0 m\n");
        out->appendFormat("{0:.2f} 0 l\n", dx);
        out->appendFormat("{0:.2f} {1:.2f} l\n", dx, dy);
        out->appendFormat("{0:.2f} {1:.2f} l\n", dx - bw, dy - bw);
        out->appendFormat("{0:.2f} {1:.2f} l\n", dx - bw, bw);
        out->appendFormat("{0:.2f} {0:.2f} l\n", bw);
        out->appendCString("f\n");
      } else if (style == borderUnderline) {
        out->appendFormat("{0:.2f} w\n", bw);
        writeColour(borderColour, false, 0);
        out->appendFormat("0 0 m {0:.2f} 0 l s\n", dx);
      } else {
        if (style == borderDashed) writeDash();
        out->appendFormat("{0:.2f} w\n", bw);
        writeColour(borderColour, false, 0);
        out->appendFormat("{0:.2f} {0:.2f} {1:.2f} {2:.2f} re s\n", 0.5 * bw, dx - bw, dy - bw);
      }
      // Text stays inside the border.
      out->appendFormat("{0:.2f} {0:.2f} {1:.2f} {2:.2f} re W n\n", bw, dx - 2 * bw, dy - 2 * bw);
    }
  }

  // Fonts of the default resources, and the default appearance string. Check marks and
  // radio captions are ZapfDingbats characters: resources without that font get it.
  ScopedValue dr, fontDictValue, fontDictRaw, da, rotationValue;
  PageAnnotation::inheritedFieldValue(field, acroForm, "DR", dr.ptr());
  if (button && !(fieldFlags & fieldPushButton)) addZapfDingbats(dr.ptr());
  FontResourceTable* fonts = nullptr;
  if (dr->isDict() && dr->dictValue()->lookupValue("Font", fontDictValue.ptr())->isDict()) {
    dr->dictValue()->lookupRaw("Font", fontDictRaw.ptr());
    const ObjRef fontRef = fontDictRaw->isRef() ? fontDictRaw->refValue() : ObjRef{-1, -1};
    fonts = new FontResourceTable(xref, fontDictRaw->isRef() ? &fontRef : nullptr, fontDictValue->dictValue());
  }
  PageAnnotation::inheritedFieldValue(field, acroForm, "DA", da.ptr());
  const ByteString* daString = da->isString() ? da->stringValue() : nullptr;
  const int rotation = mk && mk->lookupValue("R", rotationValue.ptr())->isInt() ? rotationValue->intValue() : 0;

  ScopedValue value, q;
  PageAnnotation::inheritedFieldValue(field, acroForm, "V", value.ptr());
  const int quadding = PageAnnotation::inheritedFieldValue(field, acroForm, "Q", q.ptr())->isInt() ? q->intValue() : quadLeft;
  if (button) {
    const ByteString* captionText = caption->isString() ? caption->stringValue() : nullptr;
    if (radio) {
      if (value->isName() && appearanceState->equals(value->nameText())) {
        if (captionText) {
          drawFieldText(captionText, daString, fonts, false, 0, quadCentre, false, true, rotation);
        } else if (isNonEmptyArray(bc.get())) {
          writeColour(bc->arrayValue(), true, 0);
          drawCircle(0.5 * dx, 0.5 * dy, 0.2 * std::fmin(dx, dy), true);
        }
      }
    } else if (fieldFlags & fieldPushButton) {
      if (captionText) drawFieldText(captionText, daString, fonts, false, 0, quadCentre, false, false, rotation);
    } else if (value->isName() && !value->isNameEqual("Off")) {
      const ByteString check("3");
      drawFieldText(captionText ? captionText : &check, daString, fonts, false, 0, quadCentre, false, true, rotation);
    }
  } else if (ft->isNameEqual("Tx")) {
    if (value->isString()) {
      ScopedValue maxLen;
      const int comb = (fieldFlags & fieldComb) &&
                               PageAnnotation::inheritedFieldValue(field, acroForm, "MaxLen", maxLen.ptr())->isInt()
                           ? maxLen->intValue()
                           : 0;
      drawFieldText(value->stringValue(), daString, fonts, fieldFlags & fieldMultiline, comb, quadding, true, false,
                    rotation);
    }
  } else if (ft->isNameEqual("Ch")) {
    ScopedValue opt;
    if (fieldFlags & fieldCombo) {
      if (value->isString()) {
        drawFieldText(value->stringValue(), daString, fonts, false, 0, quadding, true, false, rotation);
      }
    } else if (field->lookupValue("Opt", opt.ptr())->isArray()) {
      // Each option is a string or the display string of an [export display] pair.
      PdfArray* array = opt->arrayValue();
      const int count = array->length();
      ByteString** options = static_cast<ByteString**>(memAllocN(count, sizeof(ByteString*)));
      bool* selected = static_cast<bool*>(memAllocN(count, sizeof(bool)));
      for (int i = 0; i < count; ++i) {
        ScopedValue item, shown;
        array->itemAt(i, item.ptr());
        if (item->isString()) {
          item->copyTo(shown.ptr());
        } else if (item->isArray() && item->arrayValue()->length() == 2) {
          item->arrayValue()->itemAt(1, shown.ptr());
        }
        const ByteString empty;
        const ByteString* raw = shown->isString() ? shown->stringValue() : &empty;
        selected[i] = false;
        if (value->isString()) {
          selected[i] = value->stringValue()->compareTo(raw) == 0;
        } else if (value->isArray()) {
          PdfArray* chosen = value->arrayValue();
          for (int j = 0; j < chosen->length() && !selected[i]; ++j) {
            ScopedValue v;
            selected[i] = chosen->itemAt(j, v.ptr())->isString() && v->stringValue()->compareTo(raw) == 0;
          }
        }
        options[i] = new ByteString(fieldTextBytes(raw));
      }
      ScopedValue ti;
      const int top = field->lookupValue("TI", ti.ptr())->isInt() ? ti->intValue() : 0;
      drawListBoxText(options, selected, count, top, daString, fonts, quadding);
      for (int i = 0; i < count; ++i) delete options[i];
      memFree(options);
      memFree(selected);
    }
  } else {
    reportError(-1, "Unknown field type");
  }
  delete fonts;

  // The content becomes a form over the buffer, which the annotation keeps.
  PdfValue dict, item;
  dict.makeDict(xref);
  PdfDict* d = dict.dictValue();
  d->appendEntryCopyKey("Length", *item.makeInt(out->length()));
  d->appendEntryCopyKey("Subtype", *item.makeName("Form"));
  PdfValue bbox;
  bbox.makeArray(xref);
  const double box[4] = {0, 0, dx, dy};
  for (double c : box) bbox.arrayValue()->append(*item.makeReal(c));
  d->appendEntryCopyKey("BBox", bbox);
  if (dr->isDict()) d->appendEntryCopyKey("Resources", *dr->copyTo(&item));
  appearance.makeStream(new MemStream(out->text(), 0, static_cast<uint32_t>(out->length()), dict));
}

FieldAppearanceBuilder::FieldAppearanceBuilder(PageAnnotation* annot)
    : xref(annot->xref),
      subtype(annot->subtype),
      appearanceState(annot->appearanceState),
      appearance(annot->appearance),
      appearanceBuffer(annot->appearanceBuffer),
      x1(annot->x1),
      y1(annot->y1),
      x2(annot->x2),
      y2(annot->y2),
      border(annot->border) {}

namespace {
void buildWidgetAppearance(PageAnnotation* annot, PdfDict* field, PdfDict* widget, PdfDict* acroForm, void*) {
  FieldAppearanceBuilder(annot).build(field, widget, acroForm);
}
}  // namespace

void FieldAppearanceBuilder::regenerateFieldAppearances(PageAnnotationList* list, PdfDict* acroForm) {
  list->forEachFieldWidget(acroForm, buildWidgetAppearance, nullptr);
}
