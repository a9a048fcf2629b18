// Builds engine values from a small PDF-like text, for tests and fuzz targets that need
// dictionaries, arrays and streams in memory: numbers, /names, (strings), <hex>, [arrays],
// <<dictionaries>>, true, false, null, and a stream as a dictionary followed by
// "stream" SPACE bytes "endstream" (or by "hexstream" and a hex string). Header-only and independent of GoogleTest. Malformed
// text gives what was read so far (never fails, never loops).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "foundation/ByteString.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"

namespace vorn_test {

class ValueText {
 public:
  // The value of the text; the builder keeps the stream bytes alive, so it must outlive
  // the value (release the value first).
  PdfValue parse(const std::string& text) {
    text_ = text;
    pos_ = 0;
    depth_ = 0;
    PdfValue v;
    readValue(&v);
    return v;
  }

 private:
  static bool isDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr; }
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0; }

  void skipSpace() {
    while (pos_ < text_.size()) {
      if (text_[pos_] == '%') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (isSpace(text_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }

  std::string readWord() {
    size_t start = pos_;
    while (pos_ < text_.size() && !isSpace(text_[pos_]) && !isDelimiter(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void readValue(PdfValue* v) {
    v->makeNull();
    skipSpace();
    if (pos_ >= text_.size() || ++depth_ > 100) return;
    char c = text_[pos_];
    if (c == '/') {
      ++pos_;
      v->makeName(readWord().c_str());
    } else if (c == '(') {
      ++pos_;
      std::string s;
      int nest = 1;
      while (pos_ < text_.size()) {
        char d = text_[pos_++];
        if (d == '\\' && pos_ < text_.size()) {
          s += text_[pos_++];
          continue;
        }
        if (d == '(') ++nest;
        if (d == ')' && --nest == 0) break;
        s += d;
      }
      v->makeString(new ByteString(s.data(), static_cast<int>(s.size())));
    } else if (c == '<' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '<') {
      pos_ += 2;
      v->makeDict(nullptr);
      for (;;) {
        skipSpace();
        if (pos_ >= text_.size()) break;
        if (text_.compare(pos_, 2, ">>") == 0) {
          pos_ += 2;
          break;
        }
        if (text_[pos_] != '/') {
          ++pos_;
          continue;
        }
        ++pos_;
        std::string key = readWord();
        PdfValue item;
        readValue(&item);
        v->dictValue()->appendEntryCopyKey(key.c_str(), item);
      }
      readStreamAfter(v);
    } else if (c == '<') {
      ++pos_;
      std::string s;
      int hi = -1;
      while (pos_ < text_.size() && text_[pos_] != '>') {
        int h = hexValue(text_[pos_++]);
        if (h < 0) continue;
        if (hi < 0) {
          hi = h;
        } else {
          s += static_cast<char>(hi * 16 + h);
          hi = -1;
        }
      }
      if (hi >= 0) s += static_cast<char>(hi * 16);
      if (pos_ < text_.size()) ++pos_;
      v->makeString(new ByteString(s.data(), static_cast<int>(s.size())));
    } else if (c == '[') {
      ++pos_;
      v->makeArray(nullptr);
      for (;;) {
        skipSpace();
        if (pos_ >= text_.size()) break;
        if (text_[pos_] == ']') {
          ++pos_;
          break;
        }
        PdfValue item;
        size_t before = pos_;
        readValue(&item);
        if (pos_ == before) ++pos_;
        v->arrayValue()->append(item);
      }
    } else {
      std::string w = readWord();
      if (w.empty()) {
        ++pos_;
      } else if (w == "true" || w == "false") {
        v->makeBool(w == "true");
      } else if (w == "null") {
        v->makeNull();
      } else if (w.find_first_not_of("+-.0123456789") == std::string::npos) {
        long long n = std::strtoll(w.c_str(), nullptr, 10);
        if (w.find('.') == std::string::npos && n >= INT32_MIN && n <= INT32_MAX) {
          v->makeInt(static_cast<int32_t>(n));
        } else {
          v->makeReal(std::atof(w.c_str()));
        }
      } else {
        v->makeName(w.c_str());  // a bare word stands for a name
      }
    }
    --depth_;
  }

  // "stream" after a dictionary turns it into a MemStream over the following bytes,
  // "hexstream <...>" into one over the bytes of the hex string.
  void readStreamAfter(PdfValue* v) {
    size_t save = pos_;
    skipSpace();
    if (text_.compare(pos_, 9, "hexstream") == 0) {
      pos_ += 9;
      PdfValue hex;
      readValue(&hex);
      buffers_.emplace_back(hex.isString() ? std::string(hex.stringValue()->text(), hex.stringValue()->length()) : "");
      hex.release();
      const std::string& data = buffers_.back();
      v->makeStream(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), *v));
      return;
    }
    if (text_.compare(pos_, 6, "stream") != 0) {
      pos_ = save;
      return;
    }
    pos_ += 6;
    if (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    size_t end = text_.find("endstream", pos_);
    if (end == std::string::npos) end = text_.size();
    buffers_.emplace_back(text_.substr(pos_, end - pos_));
    pos_ = end + 9 > text_.size() ? text_.size() : end + 9;
    const std::string& data = buffers_.back();
    Stream* s = new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), *v);
    v->makeStream(s);
  }

  std::string text_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::deque<std::string> buffers_;
};

}  // namespace vorn_test
