/*
 * Rewrites a PDF's page content so that coloured painting set by rg, k or sc turns white, tints of
 * a Red separation become 0 and gray stays. dropColourContent has collectPageTexts read the file
 * and hold the new page texts in memory, then puts them in place within one PdfParser::EditFile
 * call. That path and dropColourText both run dropColourFromLexer, which gathers operands until a
 * command arrives, writes them back as text and follows the colour spaces through q and Q. Inline
 * images are copied with their data. Values read from the parser are released by hand, on early
 * exits too.
 */
#include "pdfwriter/ColourDrop.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/ByteString.h"
#include "foundation/Limits.h"
#include "pdfwriter/DictionaryOperandText.h"
#include "platform/Files.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/PageNode.h"
#include "reader/PdfLexer.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"
#include "reader/ValueParser.h"

namespace {

// A colour component with one decimal, rounded from its single-precision value.
void appendComponent(double v, std::string* text) {
  // The detour through float matters: 0.45 is about 0.44999999 as a float and is written 0.4,
  // while the double would give 0.5. The buffer has room for the widest double in fixed notation,
  // about 310 digits.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(static_cast<float>(v)), std::chars_format::fixed, 1);
  text->append(buf, r.ptr);
}

bool allNumbers(const std::vector<PdfValue>& ops, size_t count) {
  if (ops.size() != count) return false;
  for (const PdfValue& v : ops) {
    if (!v.isNumber()) return false;
  }
  return true;
}

float component(const PdfValue& v) { return static_cast<float>(v.numberValue()); }

void appendComponents(const float* c, int n, const char* command, std::string* out) {
  for (int i = 0; i < n; ++i) {
    appendComponent(c[i], out);
    *out += ' ';
  }
  *out += command;
  *out += ' ';
}

// Whether the name is a colour space of the resources that separates a colorant Red.
bool isRedSeparation(PdfDict* resources, const char* space) {
  if (!resources) return false;
  ScopedValue spaces, value;
  resources->lookupValue("ColorSpace", spaces.ptr());
  if (!spaces->isDict()) return false;
  spaces->dictValue()->lookupValue(space, value.ptr());
  if (!value->isArray() || value->arrayValue()->length() < 2) return false;
  PdfArray* a = value->arrayValue();
  ScopedValue first;
  a->itemAt(0, first.ptr());
  if (!first->isName() || std::strcmp(first->nameText(), "Separation") != 0) return false;
  // Each item after the first is compared, exactly and with case, so [/Separation /Red /DeviceCMYK
  // f] matches at index 1.
  for (int i = 1; i < a->length(); ++i) {
    ScopedValue item;
    a->itemAt(i, item.ptr());
    if (item->isName() && std::strcmp(item->nameText(), "Red") == 0) return true;
  }
  return false;
}

void appendGeneric(const std::vector<PdfValue>& ops, const char* command, std::string* out) {
  for (const PdfValue& v : ops) {
    appendOperandValue(v, out);
    *out += ' ';
  }
  *out += command;
  *out += ' ';
}

void appendNumber(const PdfValue& v, std::string* out) {
  if (v.isInt()) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v.intValue());
    out->append(buf, r.ptr);
  } else {
    appendOperandReal(v.realValue(), out);
  }
}

void appendShowText(const std::vector<PdfValue>& ops, std::string* out) {
  // Only the first operand counts, and its type rather than the command picks the form: a TJ given
  // a string goes out as Tj. Without operands, or with another type, nothing is written.
  if (ops.empty()) return;
  const PdfValue& first = ops[0];
  if (first.isString()) {
    appendEscapedString(first.stringValue(), out);
    out->append(" Tj ");
  } else if (first.isArray()) {
    PdfArray* a = first.arrayValue();
    *out += '[';
    bool lastNumber = false;
    for (int i = 0; i < a->length(); ++i) {
      const PdfValue& e = a->rawRef(i);
      if (e.isString()) {
        appendEscapedString(e.stringValue(), out);
        lastNumber = false;
      } else if (e.isNumber()) {
        // Two numbers in a row need the space, or 20 and 5 would read back as 205; strings bring
        // their own delimiters. Other element types are left out and do not reset lastNumber.
        if (lastNumber) *out += ' ';
        appendNumber(e, out);
        lastNumber = true;
      }
    }
    out->append("] TJ ");
  }
}

// Gives the samples per pixel, or 0 for a space it does not know, which makes copyInlineImage look
// for the end of the data instead of computing it. An Indexed space has one sample, the table
// index, whatever its base.
int componentsOf(const PdfValue& space) {
  if (space.isNone() || space.isNull()) return 1;  // an image mask
  if (!space.isName()) {
    if (space.isArray() && space.arrayValue()->length() > 0) {
      ScopedValue base;
      space.arrayValue()->itemAt(0, base.ptr());
      if (base->isName() && (std::strcmp(base->nameText(), "I") == 0 || std::strcmp(base->nameText(), "Indexed") == 0)) return 1;
    }
    return 0;
  }
  const char* n = space.nameText();
  if (!std::strcmp(n, "G") || !std::strcmp(n, "DeviceGray")) return 1;
  if (!std::strcmp(n, "RGB") || !std::strcmp(n, "DeviceRGB")) return 3;
  if (!std::strcmp(n, "CMYK") || !std::strcmp(n, "DeviceCMYK")) return 4;
  return 0;
}

// An inline image from BI to EI, copied: the dictionary in operand form, then the data as
// stored, read through the lexer's inline data as the interpreter reads it. Unfiltered data
// of a known size is taken by that size and the content read on to the next "EI", as the
// interpreter does; other data runs to an "EI" between white space.
void copyInlineImage(ValueParser& parser, std::string* out) {
  out->append("BI ");
  PdfValue obj;
  parser.readValue(&obj);
  PdfValue width, height, bits, space, filter, mask;
  width.makeNone();
  height.makeNone();
  bits.makeNone();
  space.makeNone();
  filter.makeNone();
  mask.makeNone();
  // A key given twice keeps its last value. The slot needs its own copy because value is released
  // at the end of each round.
  auto keep = [](PdfValue* slot, const PdfValue& v) {
    slot->release();
    v.copyTo(slot);
  };
  while (!obj.isCommandEqual("ID") && !obj.isEOF()) {
    if (!obj.isName()) {
      obj.release();
      parser.readValue(&obj);
      continue;
    }
    PdfValue value;
    parser.readValue(&value);
    if (value.isEOF() || value.isError() || value.isCommand()) {
      const bool end = value.isEOF();
      value.release();
      if (end) {
        obj.release();
        obj.makeEOF();
      }
      break;
    }
    const char* key = obj.nameText();
    if (!std::strcmp(key, "W") || !std::strcmp(key, "Width")) keep(&width, value);
    if (!std::strcmp(key, "H") || !std::strcmp(key, "Height")) keep(&height, value);
    if (!std::strcmp(key, "BPC") || !std::strcmp(key, "BitsPerComponent")) keep(&bits, value);
    if (!std::strcmp(key, "CS") || !std::strcmp(key, "ColorSpace")) keep(&space, value);
    if (!std::strcmp(key, "F") || !std::strcmp(key, "Filter")) keep(&filter, value);
    if (!std::strcmp(key, "IM") || !std::strcmp(key, "ImageMask")) keep(&mask, value);
    appendOperandValue(obj, out);
    *out += ' ';
    appendOperandValue(value, out);
    *out += ' ';
    value.release();
    obj.release();
    parser.readValue(&obj);
  }
  const bool atData = obj.isCommandEqual("ID");
  obj.release();
  Stream* data = parser.lexer()->inlineData();
  if (atData && data) {
    out->append("ID ");
    std::string bytes;
    const bool isMask = mask.isBool() && mask.boolValue();
    const int comps = isMask ? 1 : componentsOf(space);
    const int bpc = isMask ? 1 : (bits.isInt() ? bits.intValue() : 0);
    int64_t exact = -1;
    if ((filter.isNone() || filter.isNull()) && comps > 0 && bpc > 0 && bpc <= 16 && width.isInt() && height.isInt() &&
        width.intValue() > 0 && height.intValue() > 0) {
      // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, 10 RGB
      // pixels of 8 bits take 30. A row over the limit leaves exact at -1, so the end is searched
      // for.
      const int64_t row = (int64_t(width.intValue()) * comps * bpc + 7) / 8;
      if (row <= limits::kMaxImageRowSamples) exact = row * height.intValue();
    }
    int c = 0;
    if (exact >= 0) {
      for (int64_t i = 0; i < exact && (c = data->readByte()) != -1; ++i) bytes += static_cast<char>(c);
      // On to the next "EI", as the interpreter reads it.
      int c1 = data->readByte();
      if (c1 != -1) {
        int c2 = data->readByte();
        // c1 and c2 slide along one byte at a time; bytes before the E are kept, so a line break
        // in front of EI is copied with the data.
        while (c2 != -1 && !(c1 == 'E' && c2 == 'I')) {
          bytes += static_cast<char>(c1);
          c1 = c2;
          c2 = data->readByte();
        }
        if (c2 == -1) bytes += static_cast<char>(c1);
      }
    } else {
      auto white = [](int ch) { return ch == 0 || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; };
      while ((c = data->readByte()) != -1) {
        bytes += static_cast<char>(c);
        const size_t n = bytes.size();
        if (n >= 3 && bytes[n - 2] == 'E' && bytes[n - 1] == 'I' && white(static_cast<unsigned char>(bytes[n - 3])) &&
            (data->peekByte() == -1 || white(data->peekByte()))) {
          bytes.resize(n - 2);
          break;
        }
      }
    }
    *out += bytes;
    // EI needs white space in front. strchr also finds the string's terminator for a zero byte,
    // hence the separate test, which gives data ending in 0 a line break as well.
    if (bytes.empty() || !std::strchr(" \t\r\n\f", bytes.back()) || bytes.back() == 0) *out += '\n';
    out->append("EI ");
  }
  width.release();
  height.release();
  bits.release();
  space.release();
  filter.release();
  mask.release();
}

}  // namespace

namespace {

void releaseAll(std::vector<PdfValue>* ops) {
  for (PdfValue& v : *ops) v.release();
  ops->clear();
}

// Re-emits the content the lexer reads (the lexer is taken over).
bool dropColourFromLexer(XrefResolver* xref, PdfLexer* lexer, PdfDict* resources, std::string* out, std::string* why) {
  ValueParser parser(xref, lexer, false);
  std::vector<PdfValue> ops;
  // Whether the fill and the stroke colour spaces are separations of Red; saved by q and
  // restored by Q with the rest of the graphics state.
  struct RedFlags {
    bool fill = false, stroke = false;
  } red;
  std::vector<RedFlags> saved;
  int64_t unsaved = 0;  // q beyond the kept depth
  bool ok = true;
  for (;;) {
    PdfValue v;
    parser.readValue(&v);
    if (v.isEOF()) {
      v.release();
      break;
    }
    if (v.isError()) {
      v.release();
      continue;
    }
    if (!v.isCommand()) {
      if (static_cast<int64_t>(ops.size()) >= limits::kMaxContentOperands) {
        v.release();
        *why = "A content command has more than " + std::to_string(limits::kMaxContentOperands) + " operands.";
        ok = false;
        break;
      }
      // ops takes the value over, so v is not released here; releaseAll does it after the command.
      ops.push_back(v);
      continue;
    }
    const std::string cmd = v.commandText();
    v.release();
    float c[4];
    if (cmd == "BI") {
      // Pending operands are released here because the continue below skips the release at the
      // loop's end.
      releaseAll(&ops);
      copyInlineImage(parser, out);
      continue;
    } else if (cmd == "q") {
      out->append("q ");
      // Past this depth the flags are not stored and q is only counted. Q works the count off
      // first, so that each stored level is matched with its own q again.
      if (saved.size() < static_cast<size_t>(limits::kMaxContentOperands)) {
        saved.push_back(red);
      } else {
        ++unsaved;
      }
    } else if (cmd == "Q") {
      out->append("Q ");
      if (unsaved > 0) {
        --unsaved;
      } else if (!saved.empty()) {
        red = saved.back();
        saved.pop_back();
      } else {
        red = RedFlags();
      }
    } else if (cmd == "Tf" && ops.size() == 2 && ops[0].isName() && ops[1].isNumber()) {
      appendEscapedName(ops[0].nameText(), out);
      *out += ' ';
      appendNumber(ops[1], out);
      out->append(" Tf ");
    } else if (cmd == "Tj" || cmd == "TJ") {
      appendShowText(ops, out);
    } else if ((cmd == "g" || cmd == "G") && allNumbers(ops, 1)) {
      // The value is kept, rounded to one decimal. g and G also select DeviceGray, so a Red
      // separation is no longer current.
      c[0] = component(ops[0]);
      appendComponents(c, 1, cmd.c_str(), out);
      (cmd == "g" ? red.fill : red.stroke) = false;
    } else if ((cmd == "k" || cmd == "K" || cmd == "sc" || cmd == "SC") && allNumbers(ops, 4)) {
      for (int i = 0; i < 4; ++i) c[i] = component(ops[i]);
      // Any cyan, magenta or yellow clears all four, black included, which leaves no ink: 1 0 0
      // 0.5 becomes four zeros, while 0 0 0 0.8 stays. sc does not change the colour space, so
      // only k and K reset a flag.
      if (c[0] != 0 || c[1] != 0 || c[2] != 0) c[0] = c[1] = c[2] = c[3] = 0;
      appendComponents(c, 4, cmd.c_str(), out);
      if (cmd == "k") red.fill = false;
      if (cmd == "K") red.stroke = false;
    } else if ((cmd == "rg" || cmd == "RG" || cmd == "sc" || cmd == "SC") && allNumbers(ops, 3)) {
      for (int i = 0; i < 3; ++i) c[i] = component(ops[i]);
      // Compared before rounding: 0.31 0.32 0.33 would all print as 0.3 but differ, so they become
      // white, 1.0 1.0 1.0. Equal components are a gray and stay.
      if (!(c[0] == c[1] && c[1] == c[2])) c[0] = c[1] = c[2] = 1;
      appendComponents(c, 3, cmd.c_str(), out);
      if (cmd == "rg") red.fill = false;
      if (cmd == "RG") red.stroke = false;
    } else if ((cmd == "sc" || cmd == "SC") && (cmd == "sc" ? red.fill : red.stroke) && allNumbers(ops, 1)) {
      // A tint of 0 puts down no colorant. This case has to stand before the general sc branch,
      // which would keep the tint.
      out->append("0 ");
      *out += cmd;
      *out += ' ';
    } else if ((cmd == "sc" || cmd == "SC") && allNumbers(ops, ops.size())) {
      for (size_t i = 0; i < ops.size(); ++i) {
        if (i > 0) *out += ' ';
        appendComponent(component(ops[i]), out);
      }
      if (!ops.empty()) *out += ' ';
      *out += cmd;
      *out += ' ';
    } else if ((cmd == "cs" || cmd == "CS") && ops.size() == 1 && ops[0].isName()) {
      const char* space = ops[0].nameText();
      const bool isRed = std::strcmp(space, "DeviceGray") && std::strcmp(space, "DeviceRGB") &&
                         std::strcmp(space, "DeviceCMYK") && isRedSeparation(resources, space);
      (cmd == "cs" ? red.fill : red.stroke) = isRed;
      appendEscapedName(space, out);
      *out += ' ';
      *out += cmd;
      *out += ' ';
    } else if ((cmd == "scn" || cmd == "SCN") && (cmd == "scn" ? red.fill : red.stroke) && allNumbers(ops, 1)) {
      out->append("0 ");
      *out += cmd;
      *out += ' ';
    } else if (cmd == "scn" || cmd == "SCN") {
      // Numbers are rounded and names such as a pattern's are escaped, as in 0.5 /P1 scn; an
      // operand of another type sends the whole list through appendGeneric.
      bool first = true;
      bool plain = true;
      for (const PdfValue& o : ops) plain = plain && (o.isNumber() || o.isName());
      if (!plain) {
        appendGeneric(ops, cmd.c_str(), out);
      } else {
        for (const PdfValue& o : ops) {
          if (o.isNumber()) {
            if (!first) *out += ' ';
            appendComponent(o.numberValue(), out);
          } else {
            if (!first) *out += ' ';
            appendEscapedName(o.nameText(), out);
          }
          first = false;
        }
        if (!ops.empty()) *out += ' ';
        *out += cmd;
        *out += ' ';
      }
    } else {
      appendGeneric(ops, cmd.c_str(), out);
    }
    releaseAll(&ops);
  }
  releaseAll(&ops);
  return ok;
}

}  // namespace

bool dropColourText(XrefResolver* xref, Stream* content, PdfDict* resources, std::string* out, std::string* why) {
  // The holder only carries the stream to fromObject; the lexer then goes to dropColourFromLexer,
  // which takes it over. Text is appended to out, and when the result is false out holds what was
  // written up to the failure.
  PdfValue holder;
  holder.makeStream(content);
  PdfLexer* lexer = PdfLexer::fromObject(xref, holder);
  holder.release();
  return dropColourFromLexer(xref, lexer, resources, out, why);
}

namespace {

struct PageText {
  int page;
  std::string text;
};

// Every page's new content, read with the engine; false with *why when the file does not
// open, is encrypted or a page's content cannot be re-emitted.
bool collectPageTexts(const char* fileName, std::vector<PageText>* pages, std::string* why) {
  // The engine's document lives only as long as this function, so it is gone before
  // dropColourContent edits the same file.
  std::unique_ptr<EngineDocument> doc(
      new EngineDocument(new ByteString(fileName), nullptr, nullptr, nullptr, plat::_SH_DENYNO));
  if (!doc->ok || !doc->catalog) {
    *why = "The document does not open.";
    return false;
  }
  for (int32_t n = 1; n <= doc->catalog->pageCount; ++n) {
    PageNode* page = doc->catalog->page(n);
    if (!page) continue;
    ScopedValue contents;
    page->contents.resolve(doc->xref, contents.ptr());
    if (!contents->isStream() && !contents->isArray()) continue;  // no content: nothing to change
    std::string text;
    PdfLexer* lexer = PdfLexer::fromObject(doc->xref, contents.get());
    if (!dropColourFromLexer(doc->xref, lexer, page->resourceDict(), &text, why)) {
      *why = "Page " + std::to_string(n) + ": " + *why;
      return false;
    }
    if (text.empty()) continue;  // no token: nothing to change
    pages->push_back(PageText{n, std::move(text)});
  }
  return true;
}

}  // namespace

bool dropColourContent(const char* fileName, std::string* message, PdfParser::EditLock* lock) {
  std::string ignored;
  if (!message) message = &ignored;
  message->clear();
  if (!fileName || !*fileName) {
    *message = "No file name.";
    return false;
  }
  std::vector<PageText> pages;
  if (!collectPageTexts(fileName, &pages, message)) return false;
  if (pages.empty()) return true;
  return PdfParser::EditFile(
      fileName,
      [&](PdfParser::Document& doc) {
        // All pages or none: a failure cuts the file back to its size before the first page.
        PdfParser::BaseIO& io = *doc.io;
        // Cutting back to this size undoes the edit only as long as replaced pages are written
        // past it.
        const int64_t before = io.Size();
        for (const PageText& p : pages) {
          if (p.text.size() > static_cast<size_t>(INT32_MAX)) {
            *message = "Page " + std::to_string(p.page) + " has too much content.";
          } else if (doc.ReplacePageContent(p.page, p.text.data(), static_cast<int>(p.text.size()))) {
            continue;
          } else {
            *message = "Page " + std::to_string(p.page) + ": " + doc.FailureMessage();
          }
          if (io.Size() != before) {
            // Truncate ends the file at the current position, so the seek comes first.
            io.Seek(before, PdfParser::kSeekStart);
            if (!io.Truncate() || !io.Flush()) *message += " The file could not be cut back to its old size.";
          }
          // A failed page leaves the callback by this throw, so the return of true is reached only
          // when each collected page was replaced.
          throw *message;
        }
        return true;
      },
      message, lock);
}
