/*
 * Writes parsed values back as content-stream text, appending to the caller's string. appendValue
 * handles one value and hands a dictionary to appendDict, which calls appendValue again for the
 * entries; depth, passed through both, bounds that recursion. The functions outside the namespace
 * start it at 0, and writeDictionaryText adds the blank after the whole text that
 * appendOperandValue leaves to its caller.
 */
#include "pdfwriter/DictionaryOperandText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/Limits.h"
#include "reader/PdfValue.h"

namespace {

void appendInt(int32_t v, std::string* text) {
  // 16 bytes hold the longest int32_t, the 11 characters of -2147483648. to_chars writes no
  // terminator, so its end pointer gives the length.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  text->append(buf, r.ptr);
}

// Four decimals, the operand form of content text; a value that four decimals would
// change is written with as many as it needs to read back the same.
void appendReal(double v, std::string* text) {
  // Infinity and NaN would come out as words instead of numbers, so they become 0.
  if (!std::isfinite(v)) v = 0;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  double back = 0;
  std::from_chars(buf, r.ptr, back);
  // 0.5 gives "0.5000", which reads back equal and stays; 0.00001 gives "0.0000", which reads back
  // as 0 and is rewritten as "0.00001".
  if (back != v) r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  text->append(buf, r.ptr);
}

void appendRef(const PdfValue& v, std::string* text) {
  appendInt(v.refNum(), text);
  *text += ' ';
  appendInt(v.refGen(), text);
  text->append(" R");
}

void appendDict(PdfDict* dict, std::string* text, int depth);

// One value without the blank after it. raw is the value as stored (for a reference that
// resolves to a stream, which has no operand form of its own).
void appendValue(const PdfValue& raw, const PdfValue& v, std::string* text, int depth) {
  switch (v.type()) {
    case pvBool:
      text->append(v.boolValue() ? "true" : "false");
      return;
    case pvInt:
      appendInt(v.intValue(), text);
      return;
    case pvReal:
      appendReal(v.realValue(), text);
      return;
    case pvName:
      appendEscapedName(v.nameText(), text);
      return;
    case pvString:
      appendEscapedString(v.stringValue(), text);
      return;
    case pvRef:
      appendRef(v, text);
      return;
    case pvStream:
      if (raw.isRef()) {
        appendRef(raw, text);
        return;
      }
      break;
    case pvDict:
      // Arrays and dictionaries share this count. Entries are resolved before they are written, so
      // a dictionary that refers back to itself also ends here, as "null".
      if (depth < limits::kMaxValueNesting) {
        appendDict(v.dictValue(), text, depth + 1);
        return;
      }
      break;
    case pvArray:
      if (depth < limits::kMaxValueNesting) {
        PdfArray* a = v.arrayValue();
        *text += '[';
        for (int i = 0; i < a->length(); ++i) {
          if (i > 0) *text += ' ';
          ScopedValue item;
          a->itemAt(i, item.ptr());
          appendValue(a->rawRef(i), item.get(), text, depth + 1);
        }
        *text += ']';
        return;
      }
      break;
    default:
      break;
  }
  text->append("null");
}

void appendDict(PdfDict* dict, std::string* text, int depth) {
  text->append("<<");
  for (int i = 0; i < dict->length(); ++i) {
    appendEscapedName(dict->keyAt(i), text);
    *text += ' ';
    ScopedValue v;
    dict->valueAt(i, v.ptr());
    appendValue(dict->rawRef(i), v.get(), text, depth);
    *text += ' ';
  }
  text->append(">>");
}

}  // namespace

// The value stands for both raw and resolved: a reference is written as "N G R" without being
// followed, and a stream passed directly becomes "null".
void appendOperandValue(const PdfValue& value, std::string* text) { appendValue(value, value, text, 0); }

void appendOperandReal(double v, std::string* text) { appendReal(v, text); }

void writeDictionaryText(PdfDict* dict, std::string* text) {
  appendDict(dict, text, 0);
  *text += ' ';
}

void appendEscapedString(const ByteString* s, std::string* text) {
  *text += '(';
  const int n = s ? s->length() : 0;
  for (int i = 0; i < n; ++i) {
    // As a signed char, a byte from 128 up would be negative and print more than three octal
    // digits.
    unsigned char c = static_cast<unsigned char>(s->byteAt(i));
    if (c == '(' || c == ')' || c == '\\') {
      *text += '\\';
      *text += static_cast<char>(c);
    } else if (c == '\r') {
      text->append("\\r");
    } else if (c == '\n') {
      text->append("\\n");
    } else if (c == ' ' || c == '\t' || c == '\f' || (c > ' ' && c < 127)) {
      *text += static_cast<char>(c);
    } else {
      // The fixed three digits keep a following digit out of the escape: byte 5 and then "1" give
      // "\0051".
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      text->append(buf, 4);
    }
  }
  *text += ')';
}

void appendEscapedName(const char* name, std::string* text) {
  *text += '/';
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    // The loop ends at the zero byte, so strchr is not asked for it and cannot match the set's own
    // terminator. "A B" becomes "/A#20B".
    if (*p <= ' ' || *p >= 127 || std::strchr("()<>[]{}/%#", *p)) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "#%02X", *p);
      text->append(buf, 3);
    } else {
      *text += static_cast<char>(*p);
    }
  }
}
