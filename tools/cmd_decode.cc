// vorn decode FILTER [FILTER...] [--params DICT]: runs standard input through the filter
// factory's chain and writes the decoded bytes to standard output. DICT is the DecodeParms
// value as PDF text: a dictionary, or an array of dictionaries and nulls for several
// filters. Errors go to standard error; the exit code is 1 when a filter reported one.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"
#include "tools/VornCommand.h"

namespace {

// A small reader of PDF value text for the parameters: dictionaries, arrays, names,
// numbers, booleans and null.
class ParamsText {
 public:
  // Keeps a reference, so the text must outlive the reader.
  explicit ParamsText(const std::string& text) : s_(text) {}

  // Parses the whole text into *out; false (with *out released) on bad text.
  bool parse(PdfValue* out) {
    if (!value(out, 0)) return false;
    skipSpace();
    // One value has been read; anything but white space after it, as in "<<>> 5", makes the whole
    // text bad.
    if (pos_ != s_.size()) {
      out->release();
      return false;
    }
    return true;
  }

 private:
  // strchr also finds the terminating zero, so a NUL byte counts as a delimiter here as well as a
  // space.
  static bool isDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr; }
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  bool startsWith(const char* t) const { return s_.compare(pos_, std::strlen(t), t) == 0; }

  // Returns an empty string without moving when it stands on a delimiter. A string such as "(a)"
  // therefore reaches number() as an empty token and is refused.
  std::string regularToken() {
    size_t start = pos_;
    while (pos_ < s_.size() && !isSpace(s_[pos_]) && !isDelimiter(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  bool name(std::string* out) {
    ++pos_;  // the slash
    std::string raw = regularToken();
    out->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      // "A#42" becomes "AB"; a # without two hex digits after it stays as it is.
      if (raw[i] == '#' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
        out->push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out->push_back(raw[i]);
      }
    }
    // Names are handed on as C strings, so one holding #00 would be cut short; it is refused
    // instead.
    return !out->empty() && out->find('\0') == std::string::npos;
  }

  bool value(PdfValue* out, int depth) {
    skipSpace();
    // The depth limit bounds the recursion, since each nested dictionary or array calls value()
    // again.
    if (pos_ >= s_.size() || depth > limits::kMaxValueNesting) return false;
    if (startsWith("<<")) {
      pos_ += 2;
      out->makeDict(nullptr);
      for (;;) {
        skipSpace();
        if (startsWith(">>")) {
          pos_ += 2;
          return true;
        }
        std::string key;
        PdfValue v;
        // The order matters: name() moves past the key, and only then can value() read what
        // follows it. Text that ends inside the dictionary stops here too.
        if (pos_ >= s_.size() || s_[pos_] != '/' || !name(&key) || !value(&v, depth + 1)) {
          out->release();
          return false;
        }
        out->dictValue()->appendEntryCopyKey(key.c_str(), v);
      }
    }
    if (s_[pos_] == '[') {
      ++pos_;
      out->makeArray(nullptr);
      for (;;) {
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          return true;
        }
        PdfValue v;
        // At the end of the text value() fails, which ends the loop for an array that was never
        // closed.
        if (!value(&v, depth + 1)) {
          out->release();
          return false;
        }
        out->arrayValue()->append(v);
      }
    }
    if (s_[pos_] == '/') {
      std::string n;
      if (!name(&n)) return false;
      out->makeName(n.c_str());
      return true;
    }
    std::string tok = regularToken();
    if (tok == "true" || tok == "false") {
      out->makeBool(tok == "true");
      return true;
    }
    if (tok == "null") {
      out->makeNull();
      return true;
    }
    return number(tok, out);
  }

  static bool number(const std::string& tok, PdfValue* out) {
    if (tok.empty()) return false;
    const char* b = tok.data();
    const char* e = b + tok.size();
    // from_chars takes a minus sign but no plus, so the plus is skipped by hand.
    if (*b == '+') ++b;
    if (tok.find('.') == std::string::npos) {
      int64_t i;
      auto r = std::from_chars(b, e, i);
      // A whole number beyond 32 bits is not refused but falls through to the real case:
      // 3000000000 becomes the real 3000000000.0.
      if (r.ec == std::errc() && r.ptr == e && fitsInt32(i)) {
        out->makeInt(static_cast<int32_t>(i));
        return true;
      }
    }
    double d;
    // The fixed format knows no exponent, so "1e5" stops at the e and is refused by the test of
    // r.ptr.
    auto r = std::from_chars(b, e, d, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != e) return false;
    out->makeReal(d);
    return true;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// Standard input that is a file, read in blocks from the position it had, and again from
// there on a rewind: the coded data is not held whole (a pipe is read into memory instead).
class InputFileStream : public BaseStream {
 public:
  // The bytes served are file positions start to start + length. The FILE is borrowed: nothing in
  // this class closes it.
  InputFileStream(FILE* file, long start, uint32_t length, const PdfValue& dict)
      : BaseStream(dict), file_(file), start_(start), length_(length) {}

  StreamKindCode streamKind() override { return streamOther; }
  void rewind() override { seekTo(0); }
  int readByte() override { return (ptr_ < end_ || refill()) ? *ptr_++ : -1; }
  int peekByte() override { return (ptr_ < end_ || refill()) ? *ptr_ : -1; }
  int32_t tellPos() override { return static_cast<int32_t>(bufPos_ + static_cast<uint32_t>(ptr_ - buf_)); }
  void setPos(uint32_t pos, int direction) override {
    if (pos > length_) pos = length_;
    // A negative direction counts back from the end: with a length of 100, position 10 leads to
    // 90. A position past the length is cut to it first.
    seekTo(direction >= 0 ? pos : length_ - pos);
  }
  int readBlock(unsigned char* buffer, int n) override {
    int done = 0;
    // One buffer may not satisfy the request, so the loop refills until n bytes are copied or the
    // data ends; a short count means the end or a failed read.
    while (done < n) {
      if (ptr_ >= end_ && !refill()) break;
      int take = static_cast<int>(end_ - ptr_) < n - done ? static_cast<int>(end_ - ptr_) : n - done;
      std::memcpy(buffer + done, ptr_, static_cast<size_t>(take));
      ptr_ += take;
      done += take;
    }
    return done;
  }
  Stream* makeSubStream(uint32_t start, bool limited, uint32_t length, const PdfValue& dict) override {
    // The part is cut to what this stream has left: start 30 in a length of 100 leaves 70, even
    // when more is asked for.
    uint32_t left = start < length_ ? length_ - start : 0;
    return new InputFileStream(file_, start_ + static_cast<long>(start), limited && length < left ? length : left,
                               dict);
  }
  uint32_t getStart() override { return 0; }
  void moveStart(int32_t delta) override {
    start_ += delta;
    seekTo(0);
  }

 private:
  // Only empties the buffer and notes the new position; the fseek itself waits for the next
  // refill, so a seek without a read does not touch the file.
  void seekTo(uint32_t pos) {
    bufPos_ = pos;
    ptr_ = end_ = buf_;
    seekNeeded_ = true;
  }
  bool refill() {
    // Steps over the block just used up: after a first full block bufPos_ goes from 0 to 65536.
    // After seekTo the buffer is empty and nothing is added, and the same holds for repeated calls
    // at the end.
    bufPos_ += static_cast<uint32_t>(end_ - buf_);
    ptr_ = end_ = buf_;
    if (bufPos_ >= length_) return false;
    if (seekNeeded_ && std::fseek(file_, start_ + static_cast<long>(bufPos_), SEEK_SET) != 0) return false;
    seekNeeded_ = false;
    // Never asks for more than the stream's length, so bytes behind it in the file stay unread.
    size_t want = length_ - bufPos_ < sizeof(buf_) ? length_ - bufPos_ : sizeof(buf_);
    size_t got = std::fread(buf_, 1, want, file_);
    end_ = buf_ + got;
    return got > 0;
  }

  FILE* file_;
  long start_;
  uint32_t length_;
  unsigned char buf_[65536];
  unsigned char* ptr_ = buf_;
  unsigned char* end_ = buf_;
  uint32_t bufPos_ = 0;  // stream position of buf_[0]
  bool seekNeeded_ = true;
};

struct ErrorCount {
  int count = 0;
};

// Called through the error hook with the ErrorCount of runDecode as data; the count later decides
// the exit code. A negative pos is left out of the message.
void printError(void* data, int64_t pos, const char* message) {
  ++static_cast<ErrorCount*>(data)->count;
  if (pos >= 0)
    std::fprintf(stderr, "Error (%lld): %s\n", static_cast<long long>(pos), message);
  else
    std::fprintf(stderr, "Error: %s\n", message);
}

int usageError(const char* why) {
  std::fprintf(stderr, "vorn decode: %s\nusage: vorn decode FILTER [FILTER...] [--params DICT]\n", why);
  return 2;
}

int runDecode(const std::vector<std::string>& args) {
  std::vector<std::string> filters;
  std::string paramsText;
  bool haveParams = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--params") {
      if (i + 1 >= args.size()) return usageError("--params needs a value");
      paramsText = args[++i];
      haveParams = true;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usageError(("unknown option " + args[i]).c_str());
    } else {
      // "/FlateDecode" and "FlateDecode" mean the same. A lone "/" becomes an empty name, which
      // the check after the loop refuses.
      filters.push_back(args[i][0] == '/' ? args[i].substr(1) : args[i]);
    }
  }
  if (filters.empty()) return usageError("no filter named");
  for (const std::string& f : filters)
    if (f.empty()) return usageError("empty filter name");

  // Builds the dictionary a coded stream would have in a PDF file, so that applyFilters finds
  // Filter and DecodeParms where it would for a real stream.
  PdfValue dict;
  dict.makeDict(nullptr);
  PdfValue filterValue;
  if (filters.size() == 1) {
    filterValue.makeName(filters[0].c_str());
  } else {
    filterValue.makeArray(nullptr);
    for (const std::string& f : filters) {
      PdfValue n;
      n.makeName(f.c_str());
      filterValue.arrayValue()->append(n);
    }
  }
  dict.dictValue()->appendEntryCopyKey("Filter", filterValue);
  if (haveParams) {
    PdfValue params;
    if (!ParamsText(paramsText).parse(&params)) {
      dict.release();
      return usageError("--params is not a PDF dictionary or array");
    }
    dict.dictValue()->appendEntryCopyKey("DecodeParms", params);
  }

  // Standard input that is a file (it tells its size) is read as a stream from where it
  // stands; a pipe is read whole into memory.
  std::string input;
  long fileStart = -1, fileLength = 0;
  const long here = std::ftell(stdin);
  // ftell gives -1 on a pipe, so fileStart stays negative and the input is read whole below. For a
  // file the trip to the end only measures it, and the position must be put back.
  if (here >= 0 && std::fseek(stdin, 0, SEEK_END) == 0) {
    const long end = std::ftell(stdin);
    if (std::fseek(stdin, here, SEEK_SET) != 0) return usageError("cannot read standard input");
    if (end >= here) {
      fileStart = here;
      fileLength = end - here;
    }
  }
  if (fileStart < 0) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), stdin)) > 0) input.append(chunk, n);
  }
  // Both streams take a 32-bit length, so the size is checked before the casts below could cut it.
  if (input.size() > UINT32_MAX || static_cast<unsigned long>(fileLength) > UINT32_MAX) {
    dict.release();
    std::fprintf(stderr, "vorn decode: input larger than 4 GiB\n");
    return 1;
  }

  ErrorCount errors;
  ErrorHook previous;
  void* previousData;
  // Set before the chain is built, so that errors raised while the filters are set up count as
  // well.
  setErrorHook(&printError, &errors, &previous, &previousData);

  BaseStream* base;
  if (fileStart >= 0)
    base = new InputFileStream(stdin, fileStart, static_cast<uint32_t>(fileLength), dict);
  else
    base = new MemStream(input.data(), 0, static_cast<uint32_t>(input.size()), dict);
  Stream* top = base->applyFilters(base->streamDict());
  top->rewind();
  bool writeFailed = false;
  unsigned char out[65536];
  int got;
  while ((got = top->readBlock(out, sizeof(out))) > 0) {
    if (std::fwrite(out, 1, got, stdout) != static_cast<size_t>(got)) {
      writeFailed = true;
      break;
    }
  }
  top->finish();
  delete top;
  // Put back only after finish and delete, so that errors they report are still counted; it must
  // happen before errors goes out of scope.
  setErrorHook(previous, previousData);
  // Output may still sit in stdio's buffer, so a full disk can show up only at this flush.
  if (std::fflush(stdout) != 0) writeFailed = true;
  if (writeFailed) {
    std::fprintf(stderr, "vorn decode: cannot write the output\n");
    return 1;
  }
  // Bytes decoded before or after an error have been written all the same; only the exit code
  // tells that the output may be incomplete.
  return errors.count > 0 ? 1 : 0;
}

}  // namespace

VORN_REGISTER_COMMAND(decode, "decode", "decode FILTER [FILTER...] [--params DICT]  < data > decoded", runDecode);
