/*
 * Reads a form template, an XML text, into the export's form model. readFormTemplate checks the
 * length and the document type, then has Expat parse the whole text in one call. Expat's callbacks
 * reach the ExpatParser given as user data and go on to the CParserHandlers attached to it. The
 * handlers remember the current page and the element whose text is being collected; a field enters
 * the model when its element starts, and the boxes, fonts and texts after it go to the last field
 * of that page. A failure stops the parser, and the handlers' own reason takes precedence over
 * Expat's.
 */
#include "formexport/FormTemplateReader.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "formexport/EditMask.h"
#include "formexport/RegexToMask.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"

namespace QVBVorn {

namespace {

XML_Parser xml(void* p) { return static_cast<XML_Parser>(p); }

ExpatParser* holderOf(void* data) { return static_cast<ExpatParser*>(data); }

// Without an attached handler the event is dropped and the parse goes on; the other forwarders do
// the same.
void forwardStart(void* data, const XML_Char* name, const XML_Char** atts) {
  if (CExpatHandler* h = holderOf(data)->handler()) h->startElement(name, atts);
}
void forwardEnd(void* data, const XML_Char* name) {
  if (CExpatHandler* h = holderOf(data)->handler()) h->endElement(name);
}
void forwardText(void* data, const XML_Char* s, int len) {
  if (CExpatHandler* h = holderOf(data)->handler()) h->characterData(s, len);
}
void forwardPI(void* data, const XML_Char* target, const XML_Char* pi) {
  if (CExpatHandler* h = holderOf(data)->handler()) h->processingInstruction(target, pi);
}
int forwardExternalEntity(XML_Parser p, const XML_Char* context, const XML_Char* base, const XML_Char* systemId,
                          const XML_Char* publicId) {
  ExpatParser* holder = holderOf(XML_GetUserData(p));
  CExpatHandler* h = holder ? holder->handler() : nullptr;
  // Expat takes 0 as an error and ends the parse, so without a handler the answer is 1, which
  // passes over the external entity.
  return h ? h->externalEntityRef(holder, context, base, systemId, publicId) : 1;
}
// Entities could expand a small template into gigabytes: any declaration ends the parse.
void refuseEntityDeclaration(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
  holderOf(data)->refuseEntity(name);
}

// A decimal integer: leading blanks, a sign, digits up to the first other byte; saturates
// at the 32-bit range; no digits give 0.
int32_t readInt(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // The cap is one above INT32_MAX so that "-2147483648" still comes out exactly; a positive
    // value is cut to INT32_MAX below. Capping at each digit also keeps v far from the 64-bit
    // limit, however many digits follow.
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A decimal fraction with an optional exponent, as the C locale writes it; false when it is
// not a finite number ("inf", "nan"). A number beyond the float range saturates.
bool readCoordinate(const char* s, double* out) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  // std::from_chars takes a minus sign itself, so "+-5" would be read as -5 without this test. It
  // counts as no number and gives 0.
  if (*s == '+' || *s == '-') {  // one sign only
    *out = 0;
    return true;
  }
  double v = 0;
  const char* end = s + std::strlen(s);
  auto r = std::from_chars(s, end, v, std::chars_format::general);
  // Text without a number is no failure: it gives 0, as readInt does. Only a value that is not
  // finite makes the function return false.
  if (r.ec == std::errc::invalid_argument) {
    *out = 0;
    return true;
  }
  // std::from_chars leaves v unchanged here and does not say in which direction the number went
  // out of range, so the decimal magnitude is estimated from the text.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: find which from the digits and the exponent.
    long digitsBeforePoint = 0, leadingFractionZeros = 0;
    bool nonZero = false, point = false;
    const char* p = s;
    for (; (*p >= '0' && *p <= '9') || *p == '.'; ++p) {
      if (*p == '.') {
        point = true;
      } else if (*p != '0' || nonZero) {
        if (!point) ++digitsBeforePoint;
        nonZero = true;
      } else if (point) {
        ++leadingFractionZeros;
      }
    }
    long exponent = 0;
    if (*p == 'e' || *p == 'E') exponent = readInt(p + 1);
    // "1e400" has one digit before the point, so the magnitude is 1 + 400 = 401 and v becomes the
    // largest double. "1e-400" gives 1 - 400 = -399, and v becomes 0.
    const long magnitude = (digitsBeforePoint > 0 ? digitsBeforePoint : -leadingFractionZeros) + exponent;
    v = magnitude > 0 ? std::numeric_limits<double>::max() : 0.0;
  }
  if (!std::isfinite(v)) return false;
  if (negative) v = -v;
  *out = v;
  return true;
}

// The byte a character of a value stands for: U+0000 to U+00FF themselves, the Windows
// Latin-1 extras through their code page, anything else "?".
char latin1Byte(uint32_t c) {
  if (c <= 0xFF) return static_cast<char>(c);
  static const uint16_t kCp1252[32] = {
      0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,
      0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
      0x0153, 0, 0x017E, 0x0178};
  // The zero entries mark unassigned places and cannot match, since a c up to 0xFF has already
  // returned. U+20AC is entry 0 and gives the byte 0x80.
  for (int i = 0; i < 32; ++i) {
    if (kCp1252[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Appends UTF-8 text as 8-bit bytes; a character cut at the end of a chunk waits in
// *pending for the next one.
void appendUtf8AsLatin1(const char* s, int len, std::string* pending, std::string* out) {
  for (int i = 0; i < len; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (!pending->empty()) {
      if ((b & 0xC0) == 0x80) {
        pending->push_back(static_cast<char>(b));
        const unsigned char lead = static_cast<unsigned char>((*pending)[0]);
        // The lead byte tells the length of the sequence. For C3 A9 two bytes are needed: the lead
        // leaves 3, and 3 shifted by 6 bits with 0x29 added gives 0xE9, one byte in the output.
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (pending->size() < need) continue;
        uint32_t c = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < need; ++k) c = (c << 6) | (static_cast<unsigned char>((*pending)[k]) & 0x3F);
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin holds the smallest code point each length may carry, so an overlong form becomes
        // "?" and not the character it hides.
        out->push_back(c < kMin[need] || c > 0x10FFFF ? '?' : latin1Byte(c));
        pending->clear();
        continue;
      }
      // The byte that broke the sequence is not lost: after the "?" it goes on below as the start
      // of a new character.
      out->push_back('?');  // a sequence cut short
      pending->clear();
    }
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
    } else if (b >= 0xC2 && b <= 0xF4) {
      pending->push_back(static_cast<char>(b));
    } else {
      out->push_back('?');
    }
  }
}

// The list holds names and values in turn and ends with a null name. The pointer returned belongs
// to Expat and lasts only for the callback, so callers copy or convert the value at once.
const char* attribute(const char** atts, const char* name) {
  for (const char** a = atts; a && a[0]; a += 2) {
    if (!std::strcmp(a[0], name)) return a[1];
  }
  return nullptr;
}

// Styles are only switched on: a second font element with "italic" after one with "bold" leaves
// both set, and an unknown word changes nothing.
void setStyle(const char* style, bool* bold, bool* italic) {
  if (!std::strcmp(style, "bold")) *bold = true;
  if (!std::strcmp(style, "italic")) *italic = true;
  if (!std::strcmp(style, "bolditalic")) *bold = *italic = true;
}

// The plain words leave the lock as it was; only the _locked forms set it. Any other word keeps
// the field's defaults.
void setLockable(const char* v, bool* value, bool* locked) {
  if (!std::strcmp(v, "true")) *value = true;
  if (!std::strcmp(v, "false")) *value = false;
  if (!std::strcmp(v, "true_locked")) *value = *locked = true;
  if (!std::strcmp(v, "false_locked")) {
    *value = false;
    *locked = true;
  }
}

int16_t readInt16(const char* s) { return static_cast<int16_t>(clampInt(readInt(s), INT16_MIN, INT16_MAX)); }

// An attribute left out keeps the default from the Text class, and so does an unknown word for
// most attributes. The case and the vertical alignment differ: there an unknown word sets
// kCaseNone or kAlignBottom.
void readTextAttributes(Text* t, const char** atts) {
  for (const char** a = atts; a && a[0]; a += 2) {
    const char* n = a[0];
    const char* v = a[1];
    if (!std::strcmp(n, "ref")) {
      t->ref = v;
    } else if (!std::strcmp(n, "justification")) {
      // The index of the word is stored as the justification, so the order here must follow the
      // values of TextJustification.
      static const char* const kWords[] = {"left", "right", "center", "decimal", "decimal_no_point"};
      for (int i = 0; i < 5; ++i) {
        if (!std::strcmp(v, kWords[i])) t->justification = i;
      }
    } else if (!std::strcmp(n, "multiline")) {
      if (!std::strcmp(v, "true")) t->multiline = true;
    } else if (!std::strcmp(n, "visable")) {
      if (!std::strcmp(v, "false")) t->visible = false;
    } else if (!std::strcmp(n, "editable")) {
      if (!std::strcmp(v, "false")) t->editable = false;
    } else if (!std::strcmp(n, "case")) {
      t->textCase = !std::strcmp(v, "upper") ? kCaseUpper : !std::strcmp(v, "lower") ? kCaseLower : kCaseNone;
    } else if (!std::strcmp(n, "vertical_alignment")) {
      t->verticalAlignment = !std::strcmp(v, "baseline") ? kAlignBaseline : kAlignBottom;
    } else if (!std::strcmp(n, "link")) {
      t->link = readInt(v);
    } else if (!std::strcmp(n, "insert_commas")) {
      setLockable(v, &t->insertCommas, &t->insertCommasLocked);
    } else if (!std::strcmp(n, "negatives_in_parenthesis")) {
      setLockable(v, &t->negativesInParenthesis, &t->negativesInParenthesisLocked);
    } else if (!std::strcmp(n, "checkbox")) {
      if (!std::strcmp(v, "true")) t->checkbox = true;
    } else if (!std::strcmp(n, "override_mask")) {
      if (!std::strcmp(v, "true")) t->overrideMask = true;
    }
  }
}

// The symbology is not among these attributes: startElement takes it from the element's name
// before calling here.
void readBarcodeAttributes(Barcode* b, const char** atts) {
  for (const char** a = atts; a && a[0]; a += 2) {
    const char* n = a[0];
    const char* v = a[1];
    if (!std::strcmp(n, "ref")) b->ref = v;
    if (!std::strcmp(n, "rotate")) b->rotate = readInt16(v);
    if (!std::strcmp(n, "error_correction_level")) b->errorCorrectionLevel = readInt(v);
    if (!std::strcmp(n, "macro")) b->macro = readInt(v);
    if (!std::strcmp(n, "ecc_level")) b->eccLevel = readInt(v);
    if (!std::strcmp(n, "quiet_zone") && !std::strcmp(v, "false")) b->quietZone = false;
  }
}

void readCIDAttributes(CID* c, const char** atts) {
  for (const char** a = atts; a && a[0]; a += 2) {
    const char* n = a[0];
    const char* v = a[1];
    if (!std::strcmp(n, "ref")) c->ref = v;
    if (!std::strcmp(n, "cid_ref")) c->cidRef = v;
    if (!std::strcmp(n, "justification")) {
      if (!std::strcmp(v, "left")) c->justification = kJustifyLeft;
      if (!std::strcmp(v, "right")) c->justification = kJustifyRight;
      if (!std::strcmp(v, "center")) c->justification = kJustifyCenter;
    }
    if (!std::strcmp(n, "visable") && !std::strcmp(v, "false")) c->visible = false;
    if (!std::strcmp(n, "rotate")) c->rotate = readInt16(v);
  }
}

}  // namespace

// ---- ExpatParser ----

bool ExpatParser::create(int paramEntityParsing) {
  // A second call starts with a new Expat parser. The callbacks find this object through its
  // address, set as user data below, so it must stay where it is while the parser is in use.
  release();
  XML_Parser p = XML_ParserCreate(nullptr);
  if (!p) return false;
  parser_ = p;
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, forwardStart, forwardEnd);
  XML_SetCharacterDataHandler(p, forwardText);
  XML_SetProcessingInstructionHandler(p, forwardPI);
  XML_SetExternalEntityRefHandler(p, forwardExternalEntity);
  XML_SetEntityDeclHandler(p, refuseEntityDeclaration);
  XML_SetParamEntityParsing(p, static_cast<XML_ParamEntityParsing>(paramEntityParsing));
  return true;
}

// Links both ways: the parser passes its events to the handler, and the handler can stop the
// parser when it fails. A null handler only detaches the parser's side.
void ExpatParser::attachHandler(CExpatHandler* handler) {
  handler_ = handler;
  if (handler) handler->parser = this;
}

void* ExpatParser::getBuffer(int length) {
  if (!parser_ || length < 0) return nullptr;
  // The buffer belongs to Expat and is filled by the caller before the parseBuffer call that
  // consumes it.
  void* buffer = XML_GetBuffer(xml(parser_), length);
  if (buffer) std::memset(buffer, 0, static_cast<size_t>(length));
  return buffer;
}

bool ExpatParser::parseBuffer(int length, bool isFinal) {
  // A refused entity counts as a failure by itself, whatever status Expat returns.
  return parser_ && XML_ParseBuffer(xml(parser_), length, isFinal) == XML_STATUS_OK && entityName_.empty();
}

void ExpatParser::release() {
  if (parser_) XML_ParserFree(xml(parser_));
  parser_ = nullptr;
}

void ExpatParser::stop() {
  // XML_FALSE makes the stop final. Expat may still deliver a few callbacks afterwards, which is
  // why the handlers return at once when failed is set.
  if (parser_) XML_StopParser(xml(parser_), XML_FALSE);
}

void ExpatParser::refuseEntity(const char* name) {
  // Only the first declaration is recorded, so the message names the place where the trouble began
  // even when another callback follows.
  if (entityName_.empty()) {
    entityName_ = name && *name ? name : "?";
    entityLine_ = static_cast<long>(XML_GetCurrentLineNumber(xml(parser_)));
  }
  stop();
}

std::string ExpatParser::errorText() const {
  // The entity comes first because after a stop Expat's own error says only that parsing was
  // aborted.
  if (!entityName_.empty()) {
    return "the template declares the entity '" + entityName_ + "' (line " + std::to_string(entityLine_) +
           "); entity declarations are not allowed";
  }
  if (!parser_) return "no XML parser";
  XML_Parser p = xml(parser_);
  return std::string("the template is not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(p)) +
         " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(p));
}

// ---- CParserHandlers ----

CParserHandlers::CParserHandlers(int pages, ExportFormModel* m) : model(m), pageCount(pages) {
  model->ensurePages(pageCount);
}

// Gives the field that box, font and text elements refer to: the newest on the current page. It is
// null before the first page element and while the page has no field. Pages count from 1, the
// lists from 0.
Field* CParserHandlers::lastField() const {
  if (currentPage < 1 || static_cast<size_t>(currentPage) > model->pages.size()) return nullptr;
  const auto& list = model->pages[static_cast<size_t>(currentPage - 1)];
  return list.empty() ? nullptr : list.back();
}

void CParserHandlers::fail(const std::string& why) {
  // The first reason is kept, since later ones may only follow from it.
  if (failed) return;
  failed = true;
  failure = why;
  if (parser) parser->stop();
}

// An element's text may end in the middle of a character; its waiting bytes become one "?" in the
// value and do not run into the next element's text.
void CParserHandlers::flushPendingText() {
  if (pendingUtf8_.empty()) return;
  pendingUtf8_.clear();
  if (Field* f = lastField()) f->value.push_back('?');
}

namespace {

// The elements the reader knows, told apart by their first letter before a comparison:
// a template holds thousands of them.
enum class Element { page, text, barcode, cid, bbox, cidBbox, font, cidFont, data, cidValue, description, regex, other };

// The four barcode elements share one result; startElement tells them apart again by the first
// letter of the name.
Element elementOf(const char* name) {
  auto is = [name](const char* known) { return !std::strcmp(name, known); };
  switch (name[0]) {
    case 'b': return is("bbox") ? Element::bbox : Element::other;
    case 'c':
      if (is("code39")) return Element::barcode;
      if (is("cid")) return Element::cid;
      if (is("cid_bbox")) return Element::cidBbox;
      if (is("cid_font")) return Element::cidFont;
      if (is("cid_value")) return Element::cidValue;
      return Element::other;
    case 'd':
      if (is("data")) return Element::data;
      return is("description") ? Element::description : Element::other;
    case 'f': return is("font") ? Element::font : Element::other;
    case 'i': return is("int2of5") ? Element::barcode : Element::other;
    case 'p':
      if (is("page")) return Element::page;
      return is("pdf417") ? Element::barcode : Element::other;
    case 'q': return is("qrcode") ? Element::barcode : Element::other;
    case 'r': return is("regex") ? Element::regex : Element::other;
    case 't': return is("text") ? Element::text : Element::other;
    default: return Element::other;
  }
}

}  // namespace

void CParserHandlers::startElement(const char* name, const char** atts) {
  if (failed) return;
  const Element element = elementOf(name);
  if (element == Element::page) {
    const char* ref = attribute(atts, "ref");
    // A page element without a ref is ignored, and the fields after it stay with the page before.
    if (!ref) return;
    // The number starts at the third character: "ab12" gives page 12. A ref of two characters or
    // fewer gives 0, which fails the range test below.
    const int page = std::strlen(ref) > 2 ? readInt(ref + 2) : 0;
    if (page < 1 || page > pageCount) {
      fail("the page '" + std::string(ref) + "' is outside the document's pages 1 to " + std::to_string(pageCount));
      return;
    }
    currentPage = page;
    return;
  }

  Field* made = nullptr;
  if (element == Element::text) {
    made = new Text;
  } else if (element == Element::barcode) {
    made = new Barcode;
  } else if (element == Element::cid) {
    made = new CID;
  }
  const bool boxOrFont = element == Element::bbox || element == Element::cidBbox || element == Element::font ||
                         element == Element::cidFont;
  // There is no page list to put the field in yet. The new object has not reached the model, so it
  // is deleted here.
  if ((made || boxOrFont) && currentPage < 1) {
    delete made;
    fail(std::string("the element '") + name + "' comes before any page element");
    return;
  }
  if (made) {
    if (Text* t = dynamic_cast<Text*>(made)) {
      readTextAttributes(t, atts);
    } else if (Barcode* b = dynamic_cast<Barcode*>(made)) {
      // The first letter is enough, because elementOf lets only code39, pdf417, int2of5 and qrcode
      // come this far.
      b->symbology = name[0] == 'c' ? kCode39 : name[0] == 'p' ? kPDF417 : name[0] == 'i' ? kInt2of5 : kQRCode;
      readBarcodeAttributes(b, atts);
    } else {
      readCIDAttributes(static_cast<CID*>(made), atts);
    }
    // A field without a ref never enters the model, so it is still this function's to delete;
    // after addField the model owns it.
    if (made->ref.empty()) {
      delete made;
      return;
    }
    model->addField(made, currentPage);
    return;
  }

  Field* last = lastField();
  if (element == Element::bbox || element == Element::cidBbox) {
    if (!last) return;
    static const char* const kSides[] = {"left", "top", "right", "bottom"};
    float* sides[] = {&last->left, &last->top, &last->right, &last->bottom};
    for (int i = 0; i < 4; ++i) {
      const char* v = attribute(atts, kSides[i]);
      // A side that is not given keeps its value, which is 0 for a new field.
      if (!v) continue;
      double d;
      if (!readCoordinate(v, &d)) {
        fail("the box of the field '" + last->ref + "' has the coordinate " + kSides[i] + "='" + v +
             "', which is not a finite number");
        return;
      }
      // The limit is applied while d is still a double: "1e400" arrives as the largest double, and
      // converting that to float would be out of range.
      if (d > limits::kMaxFieldCoordinate) d = limits::kMaxFieldCoordinate;
      if (d < -limits::kMaxFieldCoordinate) d = -limits::kMaxFieldCoordinate;
      *sides[i] = static_cast<float>(d);
    }
    return;
  }
  if (element == Element::font) {
    Text* t = dynamic_cast<Text*>(last);
    if (!t) return;
    for (const char** a = atts; a && a[0]; a += 2) {
      if (!std::strcmp(a[0], "size")) {
        t->fontSize = clampInt(readInt(a[1]), limits::kMinFieldFontSize, limits::kMaxFieldFontSize);
      } else if (!std::strcmp(a[0], "style")) {
        setStyle(a[1], &t->bold, &t->italic);
      } else if (!std::strcmp(a[0], "locked")) {
        if (!std::strcmp(a[1], "true")) t->fontLocked = true;
      } else if (!std::strcmp(a[0], "autoshrink")) {
        if (!std::strcmp(a[1], "true")) t->autoshrink = true;
      } else if (!std::strcmp(a[0], "shrink_size")) {
        t->shrinkSize = clampInt(readInt(a[1]), 0, limits::kMaxFieldShrinkSize);
      }
    }
    // The name comes as the element's text. Clearing it and setting elementName makes
    // characterData collect it afresh, while attributes that this element leaves out keep what an
    // earlier font element set.
    t->fontName.clear();
    elementName = name;
    return;
  }
  if (element == Element::cidFont) {
    CID* c = dynamic_cast<CID*>(last);
    if (!c) return;
    for (const char** a = atts; a && a[0]; a += 2) {
      if (!std::strcmp(a[0], "size")) {
        c->fontSize = clampInt(readInt(a[1]), limits::kMinFieldFontSize, limits::kMaxFieldFontSize);
      } else if (!std::strcmp(a[0], "style")) {
        setStyle(a[1], &c->bold, &c->italic);
      }
    }
    c->fontName.clear();
    elementName = name;
    return;
  }
  // The element's text becomes the member: what an earlier element of the same name gave
  // is replaced.
  if (element == Element::data || element == Element::cidValue) {
    if (last) last->value.clear();
    pendingUtf8_.clear();
    elementName = name;
  } else if (element == Element::description || element == Element::regex) {
    // Only description and regex reach this branch, so the first letter decides which member is
    // emptied.
    if (Text* t = dynamic_cast<Text*>(last)) (name[0] == 'd' ? t->description : t->regex).clear();
    elementName = name;
  }
}

// Expat may deliver one text in several pieces, so each piece is appended. Values are turned into
// 8-bit bytes, while font names, descriptions and regexes keep Expat's UTF-8. Text outside a
// collected element, such as the blanks between elements, finds elementName empty and is dropped.
void CParserHandlers::characterData(const char* s, int len) {
  if (failed || currentPage < 1 || elementName.empty()) return;
  Field* last = lastField();
  if (!last) return;
  if (elementName == "data" || elementName == "cid_value") {
    appendUtf8AsLatin1(s, len, &pendingUtf8_, &last->value);
  } else if (Text* t = dynamic_cast<Text*>(last)) {
    if (elementName == "font") t->fontName.append(s, static_cast<size_t>(len));
    if (elementName == "description") t->description.append(s, static_cast<size_t>(len));
    if (elementName == "regex") t->regex.append(s, static_cast<size_t>(len));
  } else if (CID* c = dynamic_cast<CID*>(last)) {
    if (elementName == "cid_font") c->fontName.append(s, static_cast<size_t>(len));
  }
}

void CParserHandlers::endElement(const char*) {
  if (failed) return;
  flushPendingText();
  Text* t = dynamic_cast<Text*>(lastField());
  // The regex is worked out when its element ends, from the description and value read so far. In
  // the template both must therefore stand before the regex to have an effect here.
  if (currentPage >= 1 && elementName == "regex" && t && !t->regex.empty()) {
    // An anchored empty alternative ("|^$" after, "^$|" before) is dropped with the anchor
    // of the other alternative when there is one.
    std::string working = t->regex;
    // "^[0-9]{3}$|^$" is cut to "^[0-9]{3}$" and then loses its "^". In the other order,
    // "^$|^[0-9]{3}$" becomes "^[0-9]{3}$" and loses its "$". The field's own regex stays as read.
    size_t at = working.find("|^$");
    if (at != std::string::npos) {
      working.resize(at);
      if (!working.empty() && working[0] == '^') working.erase(0, 1);
    } else if ((at = working.find("^$|")) != std::string::npos) {
      working.erase(0, at + 3);
      if (!working.empty() && working.back() == '$') working.pop_back();
    }
    if (t->description.find("This field must be filled in") != std::string::npos) t->required = true;
    if (!working.empty()) {
      // The mask is copied at once, because the pointer leads into a cache that a later call may
      // empty. A regex that gives no mask leaves the field's mask unchanged.
      if (const std::string* mask = maskFor(working)) t->mask = *mask;
    }
    // A value read before its mask was known is put into the mask's form here. With override_mask
    // set, the value stays as the template wrote it.
    if (t->maskInForce() && !t->value.empty() && EditMask::extract(t->mask, t->value).size() < t->mask.size()) {
      t->value = EditMask::format(t->mask, &t->value);
    }
  }
  elementName.clear();
}

// Fields often repeat a regex, so each result is kept by its text, including the failures, which
// are then not tried again. Null means that the regex gives no mask.
const std::string* CParserHandlers::maskFor(const std::string& regex) {
  auto known = masks_.find(regex);
  if (known == masks_.end()) {
    std::string mask;
    // A mask holding a backslash would show it as a literal: taken as no mask.
    const bool made = assignMaskFromRegex(&mask, regex.c_str()) && mask.find('\\') == std::string::npos;
    // The cache is emptied whole at 1024 entries, which bounds its memory. It happens before the
    // insertion, so the entry returned is always a live one.
    if (masks_.size() >= 1024) masks_.clear();
    known = masks_.emplace(regex, std::make_pair(made, made ? mask : std::string())).first;
  }
  return known->second.first ? &known->second.second : nullptr;
}

void CParserHandlers::processingInstruction(const char*, const char* data) {
  if (failed) return;
  parseProcessingInstructionScript(data, model);
}

bool readFormTemplate(const char* text, size_t length, int pageCount, ExportFormModel* model,
                      std::string* failure) {
  auto refuse = [&](const std::string& why) {
    reportError(-1, "%s", why.c_str());
    if (failure) *failure = why;
    return false;
  };
  // A missing text or one of 8 bytes or fewer counts as no template: it succeeds and leaves the
  // model untouched.
  if (!text || length <= 8) return true;
  // One less than the int range, because the buffer asked for below is one byte longer than the
  // text.
  if (length > static_cast<size_t>(std::numeric_limits<int>::max() - 1)) return refuse("the template is too large");
  static const char kDoctype[] = "xml_pdf_form_2.dtd";
  // The name is looked for as plain bytes anywhere in the text, before a parser is made; the - 1
  // leaves out the literal's closing zero.
  if (std::search(text, text + length, kDoctype, kDoctype + sizeof kDoctype - 1) == text + length) {
    return refuse("the template does not name the document type \"xml_pdf_form_2.dtd\"");
  }
  model->ensurePages(pageCount);
  ExpatParser parser;
  // With this setting Expat also asks for the external part of the document type, through the
  // external entity callback, unless the template declares itself standalone.
  if (!parser.create(XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE)) return refuse("no XML parser");
  CParserHandlers handlers(pageCount, model);
  parser.attachHandler(&handlers);
  const int n = static_cast<int>(length);
  char* buffer = static_cast<char*>(parser.getBuffer(n + 1));
  if (!buffer) return refuse("no buffer for the template");
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  // The length given is n, so the zero written after the text is not parsed. The text is complete,
  // hence the final flag.
  const bool parsed = parser.parseBuffer(n, true);
  // The handlers' reason is looked at first, since their stop leaves Expat with nothing better
  // than an aborted parse. Fields added before a failure stay in the model; a caller that gets
  // false must not take it as complete.
  if (handlers.failed) return refuse(handlers.failure);
  if (!parsed) return refuse(parser.errorText());
  return true;
}

}  // namespace QVBVorn
