// PSOutputDev's writer: every byte goes to the sink, or into the Type 3 glyph buffer while a
// glyph procedure is recorded, or into the deferred definitions while a definition cannot
// stand where the output is; and the encodings of strings, names and comment text.
#include <cstdarg>
#include <cstring>

#include "devices/PSOutputDev.h"

void PSOutputDev::writeBytes(const char* bytes, int length) {
  if (length <= 0) return;
  if (diversion_) {
    diversion_->appendBytes(bytes, length);
  } else if (sink_) {
    sink_(sinkData_, bytes, length);
  }
}

void PSOutputDev::writeChar(char c) { writeBytes(&c, 1); }

void PSOutputDev::writeText(const char* text) { writeBytes(text, static_cast<int>(std::strlen(text))); }

void PSOutputDev::writeFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (diversion_) {
    diversion_->appendFormatV(format, args);
  } else {
    ByteString text;
    text.appendFormatV(format, args);
    writeBytes(text.text(), text.length());
  }
  va_end(args);
}

namespace {

// The escaped form of one byte of a literal string into out (4 bytes at most); its length.
int escapeStringByte(unsigned char c, char* out) {
  if (c == '(' || c == ')' || c == '\\') {
    out[0] = '\\';
    out[1] = static_cast<char>(c);
    return 2;
  }
  if (c < 0x20 || c >= 0x80) {
    out[0] = '\\';
    out[1] = static_cast<char>('0' + ((c >> 6) & 7));
    out[2] = static_cast<char>('0' + ((c >> 3) & 7));
    out[3] = static_cast<char>('0' + (c & 7));
    return 4;
  }
  out[0] = static_cast<char>(c);
  return 1;
}

bool isNameEscaped(unsigned char c) {
  return c <= 0x20 || c >= 0x7f || std::strchr("%()/<>[]{}", c) != nullptr;
}

}  // namespace

void PSOutputDev::writeStringLiteral(const ByteString& s) {
  ByteString out("(");
  int column = 1;
  char piece[4];
  for (int i = 0; i < s.length(); ++i) {
    if (column >= 64) {
      out.appendCString("\\\n");
      column = 0;
    }
    const int n = escapeStringByte(static_cast<unsigned char>(s.byteAt(i)), piece);
    out.appendBytes(piece, n);
    column += n;
  }
  out.appendChar(')');
  writeBytes(out.text(), out.length());
}

void PSOutputDev::writeCommentLiteral(const ByteString& s) {
  // A line continuation would end the comment and run the rest of the name as PostScript.
  ByteString out("(");
  char piece[4];
  for (int i = 0; i < s.length() && out.length() <= 200; ++i) {
    const int n = escapeStringByte(static_cast<unsigned char>(s.byteAt(i)), piece);
    out.appendBytes(piece, n);
  }
  out.appendChar(')');
  writeBytes(out.text(), out.length());
}

void PSOutputDev::writeEscapedName(const char* name) {
  ByteString out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (isNameEscaped(*p)) {
      out.appendFormat("#{0:02x}", static_cast<int>(*p));
    } else {
      out.appendChar(static_cast<char>(*p));
    }
  }
  writeBytes(out.text(), out.length());
}

ByteString* PSOutputDev::makeResourceName(const ByteString& name) {
  ByteString* out = new ByteString();
  for (int i = 0; i < name.length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name.byteAt(i));
    if (isNameEscaped(c)) {
      out->appendFormat("#{0:02x}", static_cast<int>(c));
    } else {
      out->appendChar(static_cast<char>(c));
    }
  }
  if (out->length() > 0 && out->byteAt(0) >= '0' && out->byteAt(0) <= '9') out->insertChar(0, 'f');
  return out;
}

void PSOutputDev::writeCommentText(const ByteString& text) {
  int start = 0, step = 1;
  if (text.length() >= 2 && static_cast<unsigned char>(text.byteAt(0)) == 0xfe &&
      static_cast<unsigned char>(text.byteAt(1)) == 0xff) {
    start = 3;
    step = 2;
  }
  ByteString out;
  for (int i = start; i < text.length() && out.length() < 200; i += step) {
    const unsigned char c = static_cast<unsigned char>(text.byteAt(i));
    if (c == '\\') {
      out.appendCString("\\\\");
    } else if (c < 0x20 || c > 0x7e || (c == '(' && out.length() == 0)) {
      out.appendFormat("\\{0:03o}", static_cast<int>(c));
    } else {
      out.appendChar(static_cast<char>(c));
    }
  }
  out.appendChar('\n');
  writeBytes(out.text(), out.length());
}

void PSOutputDev::writeProgramText(const char* bytes, int length) {
  // A line that starts with "%%" would be a DSC comment of the job (an "%%EOF" or a
  // "%%Page:" of a font's own would cut the job short); "% %" keeps it a plain comment.
  int start = 0;
  for (int i = 0; i < length; ++i) {
    const bool lineStart = i == 0 ? programAtLineStart_ : (bytes[i - 1] == '\n' || bytes[i - 1] == '\r');
    if (lineStart && bytes[i] == '%' && (i + 1 < length ? bytes[i + 1] == '%' : true)) {
      // A "%" that ends the run may be followed by "%" in the next run: split it too.
      writeBytes(bytes + start, i + 1 - start);
      writeChar(' ');
      start = i + 1;
    }
  }
  writeBytes(bytes + start, length - start);
  if (length > 0) programAtLineStart_ = bytes[length - 1] == '\n' || bytes[length - 1] == '\r';
}

void PSOutputDev::programSink(void* data, const char* bytes, int length) {
  static_cast<PSOutputDev*>(data)->writeProgramText(bytes, length);
}
