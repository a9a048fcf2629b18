/*
 * Reads PDF syntax from a seekable byte source into heap objects by recursive descent, and loads
 * numbered objects through the cross-reference table. The first byte picks a reader; a reader that
 * fails puts the position back and throws a std::string, which parseIn turns into a null result
 * and a message. LoadObject goes from table entry to header check, parse and stream data, and may
 * come back to itself through ResolveReference when a /Length is a reference. Parsing with a table
 * and loading stream data spend the table's shared readBudget, even though the table is passed as
 * const.
 */
#include "pdfwriter/ObjectParser.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "pdfwriter/Document.h"

namespace PdfParser {

namespace {

// State of one top-level read, passed by reference through the recursion so that depth counts all
// arrays and dictionaries open at that moment. Nested parse errors are normally swallowed by the
// enclosing reader; fatal is how a limit gets past that.
struct ParseContext {
  int depth = 0;
  const XrefTable* xref = nullptr;    // resolves indirect stream lengths
  const XrefTable* budget = nullptr;  // whose read budget the searches spend
  bool fatal = false;  // a limit was hit: the message ends every enclosing reader too
  std::string fatalMessage;
};

const char kNestingMessage[] = "Objects are nested more than 200 levels deep.";

// A failed seek counts as position 0, so callers never handle a negative start.
int64_t tell(BaseIO& io) {
  const int64_t p = io.Seek(0, kSeekCurrent);
  return p < 0 ? 0 : p;
}

// Reads into an unsigned char so that byte 0xFF comes back as 255 and cannot be mistaken for the
// -1 that means no byte was read.
int getByte(BaseIO& io) {
  unsigned char c;
  return io.Read(&c, 1) == 1 ? c : -1;
}

void back(BaseIO& io, int64_t n) {
  if (n > 0) io.Seek(-n, kSeekCurrent);
}

// Reads up to n bytes and gives them back.
int64_t peekBytes(BaseIO& io, unsigned char* buffer, int64_t n) {
  const int64_t got = io.Read(buffer, n);
  if (got <= 0) return 0;
  back(io, got);
  return got;
}

// Rewinds before throwing, so whoever catches the message finds the source where the failed token
// began. Inside a parse the catcher is parseIn; the reading constructors, ReadArray and
// ReadDictionary let the string out to their caller.
[[noreturn]] void failAt(BaseIO& io, int64_t start, const std::string& message) {
  io.Seek(start, kSeekStart);
  throw message;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isNameDelimiter(int c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '%' || c == '(' ||
         c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Runs after each byte added to a string or name, so an unterminated token stops growing one byte
// past the limit instead of taking in the rest of the file.
void checkTokenLength(BaseIO& io, int64_t start, size_t length) {
  if (static_cast<int64_t>(length) > limits::kMaxTokenLength) failAt(io, start, "String or name object is too long.");
}

// The value of a number's text by the atof rule: an optional sign, digits, one point and
// digits; reading stops at the first character that does not fit.
double numberValue(const char* text, int n) {
  // A lone sign or point has no digit and gives 0; "12-3" gives 12, because the second sign ends
  // the reading.
  int i = 0;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The common case, a short integer, without the general conversion.
  if (i < n && n - i <= 15) {
    // Fifteen digits stay below 2^53, so the integer converts to double exactly. A point or stray
    // sign leaves k short of n, and the general path below starts again from i.
    int64_t v = 0;
    int k = i;
    while (k < n && isDigit(text[k])) v = v * 10 + (text[k++] - '0');
    if (k == n) return static_cast<double>(negative ? -v : v);
  }
  std::string digits;
  bool point = false, any = false;
  for (; i < n; ++i) {
    if (isDigit(text[i])) {
      digits += text[i];
      any = true;
    } else if (text[i] == '.' && !point) {
      digits += '.';
      point = true;
    } else {
      break;
    }
  }
  if (!any) return 0;
  // Text such as ".5" is handed on as "0.5". from_chars ignores the locale, so the decimal point
  // is read the same way everywhere.
  if (digits[0] == '.') digits.insert(digits.begin(), '0');
  double v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return negative ? -v : v;
}

Object* parseIn(BaseIO& io, std::string* error, ParseContext& ctx);

// Holds one nesting level for the lifetime of an array or dictionary reader. At the limit the
// constructor throws before it increments, and since the destructor then does not run, the count
// stays balanced.
class DepthGuard {
 public:
  DepthGuard(BaseIO& io, int64_t start, ParseContext& ctx) : ctx_(ctx) {
    if (ctx.depth >= limits::kMaxValueNesting) {
      // Without this flag the enclosing reader would see only a null item and report its own
      // missing bracket in place of the nesting limit.
      ctx.fatal = true;
      ctx.fatalMessage = kNestingMessage;
      failAt(io, start, kNestingMessage);
    }
    ++ctx.depth;
  }
  ~DepthGuard() { --ctx_.depth; }

 private:
  ParseContext& ctx_;
};

// Reads items until "]" or the first item that does not parse. In the second case parseIn has gone
// back to that item, so the bracket check below fails and the whole array is refused.
Array* readArrayIn(BaseIO& io, ParseContext& ctx) {
  const int64_t start = tell(io);
  if (getByte(io) != '[') failAt(io, start, "Array object does not end with square bracket.");
  DepthGuard guard(io, start, ctx);
  std::unique_ptr<Array> array(new Array);
  for (;;) {
    SkipWhitespace(io);
    unsigned char next;
    if (peekBytes(io, &next, 1) == 1 && next == ']') break;
    Object* item = parseIn(io, nullptr, ctx);
    // The item's own message was dropped by passing a null error, so the limit's message is raised
    // again here and climbs level by level.
    if (ctx.fatal) failAt(io, start, ctx.fatalMessage);
    if (!item) break;
    array->items.push_back(item);
  }
  SkipWhitespace(io);
  if (getByte(io) != ']') failAt(io, start, "Array object does not end with square bracket.");
  return array.release();
}

// Reads key and value pairs until something other than "/" follows. Keys keep their leading slash,
// which is why lookups are written as "/Length".
Dictionary* readDictionaryIn(BaseIO& io, ParseContext& ctx) {
  const int64_t start = tell(io);
  unsigned char open[2];
  if (io.Read(open, 2) != 2 || open[0] != '<' || open[1] != '<') {
    failAt(io, start, "Dictionary object does not start with [<<].");
  }
  DepthGuard guard(io, start, ctx);
  std::unique_ptr<Dictionary> dict(new Dictionary);
  for (;;) {
    SkipWhitespace(io);
    unsigned char next;
    if (peekBytes(io, &next, 1) != 1 || next != '/') break;
    Name key(io);
    Object* value = parseIn(io, nullptr, ctx);
    if (ctx.fatal) failAt(io, start, ctx.fatalMessage);
    // A last key without a value is dropped and the dictionary still accepted: in "<< /A 1 /B >>"
    // parsing ">>" as a value fails, the position returns to it, and the closing check succeeds
    // with only /A stored.
    if (!value) break;
    dict->Insert(key.text, value);
  }
  SkipWhitespace(io);
  unsigned char close[2];
  if (io.Read(close, 2) != 2 || close[0] != '>' || close[1] != '>') {
    failAt(io, start, "Dictionary object does not end with [>>].");
  }
  return dict.release();
}

// True when "endstream" follows the position (after white space); the io is then after it.
bool endstreamAt(BaseIO& io, int64_t position) {
  // Skipping white space first accepts the line end that usually stands between the data and the
  // keyword and is not counted in /Length.
  if (io.Seek(position, kSeekStart) != position) return false;
  SkipWhitespace(io);
  char word[9];
  return io.Read(word, 9) == 9 && std::memcmp(word, "endstream", 9) == 0;
}

// The value of an indirect length object, read without loading anything else; -1 when it
// is not a whole count.
int64_t indirectLength(BaseIO& io, const XrefTable& xref, const Object& ref) {
  // Follows the table entry, parses the object there and puts the position back. The number and
  // generation found must match the entry, so a wrong offset cannot supply a length.
  const int number = ref.objectNumber;
  if (number <= 0 || number >= static_cast<int64_t>(xref.entries.size())) return -1;
  const XrefEntry& entry = xref.entries[number];
  if (entry.free) return -1;
  const int64_t saved = tell(io);
  io.Seek(entry.offset, kSeekStart);
  // The fresh context has no xref, so a stream met here does not look up its own indirect length.
  // A stream whose /Length names itself therefore cannot recurse; its end is searched for by
  // keyword, at the cost of the budget.
  ParseContext plain;
  plain.budget = &xref;
  std::unique_ptr<Object> o(parseIn(io, nullptr, plain));
  io.Seek(saved, kSeekStart);
  Number* n = AsNumber(o.get());
  if (!n || n->objectNumber != number || n->generation != entry.generation || !n->IsWhole() || n->Value() < 0) {
    return -1;
  }
  return static_cast<int64_t>(n->Value());
}

// Turns a dictionary followed by "stream" into a Stream and finds where its data ends, leaving the
// position after "endstream". A direct /Length must lead to that keyword or the read fails; an
// indirect one that cannot be used falls back to a search for the keyword. The bytes themselves
// are not kept here, only their offset and length.
Stream* readStreamAfter(BaseIO& io, int64_t start, std::unique_ptr<Dictionary> dict, ParseContext& ctx) {
  SkipWhitespace(io);
  char word[6];
  if (io.Read(word, 6) != 6 || std::memcmp(word, "stream", 6) != 0) {
    failAt(io, start, "Stream object does not contain a stream.");
  }
  // One end of line: CR LF or LF (a lone CR too); the data's own first byte stays data.
  int c = getByte(io);
  if (c == '\r') {
    if (getByte(io) != '\n') back(io, 1);
  } else if (c != '\n' && c >= 0) {
    back(io, 1);
  }
  std::unique_ptr<Stream> stream(new Stream);
  stream->entries.swap(dict->entries);
  stream->state = StreamData::NotLoaded;
  stream->dataOffset = tell(io);
  Object* length = stream->Get("/Length");
  if (!length) failAt(io, start, "Stream object has no /Length key.");
  const int64_t size = io.Size();
  const int64_t from = stream->dataOffset;
  // Comparing n with the room left, instead of adding first, keeps a huge length from overflowing
  // from + n. Success also leaves the position after the keyword, where the caller goes on
  // reading.
  auto fits = [&](int64_t n) { return n >= 0 && n <= size - from && endstreamAt(io, from + n); };
  if (Number* direct = AsNumber(length)) {
    const int64_t n = direct->IsWhole() && direct->Value() >= 0 ? static_cast<int64_t>(direct->Value()) : -1;
    if (!fits(n)) failAt(io, start, "Stream object does not end with [endstream].");
    stream->dataLength = n;
    return stream.release();
  }
  if (ctx.xref && length->IsReference()) {
    const int64_t n = indirectLength(io, *ctx.xref, *length);
    if (n >= 0 && fits(n)) {
      stream->dataLength = n;
      return stream.release();
    }
  }
  // Measured by the keyword: the data runs to the "e" of the first "endstream".
  constexpr int64_t kBlock = 65535;
  std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
  if (!block) failAt(io, start, "Unable to find the 'endstream' token.");
  // Successive blocks overlap by 8 bytes, one less than the keyword, so a keyword cut by a block's
  // end is found whole in the next. One that starts at byte 65530 of a block is at byte 3 of the
  // following one, which begins 65527 bytes later.
  for (int64_t at = from;; at += kBlock - 8) {
    if (io.Seek(at, kSeekStart) != at) break;
    if (ctx.budget && ctx.budget->readBudget <= 0) break;
    const int64_t got = io.Read(block.get(), kBlock);
    if (ctx.budget) ctx.budget->readBudget -= got;
    if (got < 9) break;
    const void* hit = memmem(block.get(), static_cast<size_t>(got), "endstream", 9);
    if (hit) {
      const int64_t keyword = at + (static_cast<const char*>(hit) - block.get());
      // A line end in front of the keyword is counted as data on this path, since nothing tells it
      // apart from the stream's own bytes.
      stream->dataLength = keyword - from;
      io.Seek(keyword + 9, kSeekStart);
      return stream.release();
    }
    if (got < kBlock) break;
  }
  failAt(io, start, "Unable to find the 'endstream' token.");
}

// Looks past the dictionary for "stream" and returns to its end either way, so after a plain
// dictionary the white space and whatever follows are still unread.
Object* readDictionaryOrStream(BaseIO& io, ParseContext& ctx) {
  const int64_t start = tell(io);
  std::unique_ptr<Dictionary> dict(readDictionaryIn(io, ctx));
  const int64_t end = tell(io);
  SkipWhitespace(io);
  char word[6];
  const int64_t got = io.Read(word, 6);
  if (got == 6 && std::memcmp(word, "stream", 6) == 0) {
    io.Seek(end, kSeekStart);
    return readStreamAfter(io, start, std::move(dict), ctx);
  }
  io.Seek(end, kSeekStart);
  return dict.release();
}

Object* readNull(BaseIO& io) {
  const int64_t start = tell(io);
  char word[4];
  if (io.Read(word, 4) != 4 || std::memcmp(word, "null", 4) != 0) failAt(io, start, "Null object corrupt.");
  return new Null;
}

// A leading digit: a reference, an indirect object or a number.
Object* readNumeric(BaseIO& io, const unsigned char* b, int64_t n, ParseContext& ctx) {
  // Decides from the peeked bytes alone and moves the position only once the form is known. For
  // "12 0 R", i is 2, j is 4 and k is 5, so 6 bytes are consumed. Single spaces are required
  // between the parts; anything else is read as a plain number, as with the first "1" of "1 0 0".
  int64_t i = 0;
  while (i < n && isDigit(b[i])) ++i;
  if (i < n && b[i] == ' ') {
    int64_t j = i + 1;
    while (j < n && isDigit(b[j])) ++j;
    if (j > i + 1 && j < n && b[j] == ' ') {
      const int64_t k = j + 1;
      int64_t number = 0;
      bool fits = true;
      for (int64_t d = 0; d < i; ++d) {
        number = number * 10 + (b[d] - '0');
        // Holding the value at the ceiling keeps longer digit runs from overflowing. Such a number
        // names no object and is read as a Number below.
        if (number > INT32_MAX) fits = false, number = INT32_MAX;
      }
      uint32_t gen = 0;
      // Only the low 16 bits are kept, so 65536 becomes 0; HeaderAt masks in the same way, and the
      // two must agree.
      for (int64_t d = i + 1; d < j; ++d) gen = (gen * 10 + (b[d] - '0')) & 0xFFFF;
      // The test for "G" keeps operands of the content operator RG, as in "0 0 RG", from being
      // taken for a reference.
      const bool reference = k < n && b[k] == 'R' && (k + 1 >= n || b[k + 1] != 'G');
      const bool indirect = k + 3 <= n && std::memcmp(b + k, "obj", 3) == 0;
      if (fits && reference) {
        io.Seek(k + 1, kSeekCurrent);
        return new Object(static_cast<int>(number), static_cast<uint16_t>(gen));
      }
      if (fits && indirect) {
        const int64_t start = tell(io);
        io.Seek(k + 3, kSeekCurrent);
        std::string message;
        std::unique_ptr<Object> inner(parseIn(io, &message, ctx));
        if (!inner) failAt(io, start, ctx.fatal ? ctx.fatalMessage : message);
        // A reference keeps its target in objectNumber and generation, the same fields that are
        // about to receive this object's own identity, so storing one here would lose where it
        // points.
        if (inner->IsReference()) failAt(io, start, "Indirect object holds only a reference.");
        inner->objectNumber = static_cast<int>(number);
        inner->generation = static_cast<uint16_t>(gen);
        SkipWhitespace(io);
        char word[6];
        if (io.Read(word, 6) != 6 || std::memcmp(word, "endobj", 6) != 0) {
          failAt(io, start, "Indirect object does not end with \"endobj\".");
        }
        return inner.release();
      }
    }
  }
  return new Number(io);
}

// Picks the reader by the first byte; the peek consumes nothing, so each reader starts at its own
// opening character. Twenty bytes just hold the header readNumeric must recognise: ten digits, a
// space, five digits, a space and "obj".
Object* parseThrowing(BaseIO& io, ParseContext& ctx) {
  SkipWhitespace(io);
  unsigned char b[20];
  const int64_t n = peekBytes(io, b, sizeof b);
  if (n == 0) throw std::string("Cannot determine object type from data.");
  switch (b[0]) {
    case '(': return new String(io);
    case '+':
    case '-':
    case '.': return new Number(io);
    case '/': return new Name(io);
    case '<':
      if (n > 1 && b[1] == '<') return readDictionaryOrStream(io, ctx);
      return new String(io);
    case '[': return readArrayIn(io, ctx);
    case 'f':
    case 't': return new Boolean(io);
    case 'n': return readNull(io);
    default:
      if (isDigit(b[0])) return readNumeric(io, b, n, ctx);
      throw std::string("Cannot determine object type from data.");
  }
}

// The boundary between throwing readers and callers that expect null: any exception restores the
// position held before leading white space. With a null error pointer the message is lost.
Object* parseIn(BaseIO& io, std::string* error, ParseContext& ctx) {
  const int64_t start = tell(io);
  try {
    return parseThrowing(io, ctx);
  } catch (const std::string& message) {
    io.Seek(start, kSeekStart);
    if (error) *error = message;
  } catch (...) {
    io.Seek(start, kSeekStart);
    if (error) *error = "Unknown exception thrown.";
  }
  return nullptr;
}

// Starts after the opening parenthesis. Balanced inner parentheses belong to the string, so
// "(a(b)c)" gives a(b)c, while escaped ones do not touch the depth.
void readLiteral(BaseIO& io, int64_t start, std::string* out) {
  int depth = 0;
  for (;;) {
    int c = getByte(io);
    if (c < 0) failAt(io, start, "String object does not end with [)].");
    if (c == ')') {
      if (depth == 0) return;
      --depth;
    } else if (c == '(') {
      ++depth;
    } else if (c == '\r') {
      // An end of line inside the string is a line feed, whatever its form.
      const int next = getByte(io);
      if (next != '\n' && next >= 0) back(io, 1);
      c = '\n';
    } else if (c == '\\') {
      c = getByte(io);
      if (c < 0) failAt(io, start, "String object does not end with [)].");
      switch (c) {
        case '\r': {
          const int next = getByte(io);
          if (next != '\n' && next >= 0) back(io, 1);
          continue;  // a backslash before an end of line joins the lines
        }
        case '\n': continue;
        case 'b': c = 0x08; break;
        case 'f': c = 0x0C; break;
        case 'n': c = 0x0A; break;
        case 'r': c = 0x0D; break;
        case 't': c = 0x09; break;
        default:
          // Takes up to three octal digits and gives back the first byte that is not one: "\53x"
          // yields byte 43 and then x. Values above 255 keep their low eight bits, so "\400"
          // yields 0.
          if (c >= '0' && c <= '7') {
            int value = c - '0';
            for (int k = 0; k < 2; ++k) {
              const int d = getByte(io);
              if (d >= '0' && d <= '7') {
                value = value * 8 + (d - '0');
              } else {
                if (d >= 0) back(io, 1);
                break;
              }
            }
            c = value & 0xFF;
          }
          // Any other byte after a backslash stands for itself.
      }
    }
    out->push_back(static_cast<char>(c));
    checkTokenLength(io, start, out->size());
  }
}

// Pairs digits into bytes, with high holding the first digit of a pair or -1. White space may
// stand anywhere, even inside a pair.
void readHex(BaseIO& io, int64_t start, std::string* out) {
  int high = -1;
  for (;;) {
    int c = getByte(io);
    if (c < 0) failAt(io, start, "String object does not end with [>].");
    if (c == '>') break;
    if (IsWhitespace(c)) continue;
    const int v = hexValue(c);
    if (v < 0) failAt(io, start, "String object holds a character that is not a hexadecimal digit.");
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<char>(high * 16 + v));
      high = -1;
      checkTokenLength(io, start, out->size());
    }
  }
  // A missing last digit counts as 0: "<48656>" gives the bytes 48, 65 and 60 in hexadecimal.
  if (high >= 0) out->push_back(static_cast<char>(high * 16));
}

}  // namespace

ObjectRangeError::ObjectRangeError(int number)
    : std::out_of_range("Object number " + std::to_string(number) + " is outside the cross reference table.") {}

bool IsWhitespace(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Reads in blocks and gives back what follows the white space, so the position ends on the first
// other byte or at the end of the data. Returns how many bytes were skipped.
int64_t SkipWhitespace(BaseIO& io) {
  unsigned char buf[64];
  int64_t count = 0;
  for (;;) {
    const int64_t got = io.Read(buf, sizeof buf);
    if (got <= 0) return count;
    int64_t i = 0;
    while (i < got && IsWhitespace(buf[i])) ++i;
    count += i;
    if (i < got) {
      back(io, got - i);
      return count;
    }
  }
}

// Without a table there is no budget and indirect stream lengths are not looked up. A null result
// leaves the position where it was.
Object* ParseObject(BaseIO& io, std::string* error, const XrefTable* xref) {
  ParseContext ctx;
  ctx.xref = xref;
  ctx.budget = xref;
  if (xref && xref->readBudget <= 0) {
    if (error) *error = kReadBudgetMessage;
    return nullptr;
  }
  const int64_t start = tell(io);
  Object* o = parseIn(io, error, ctx);
  // A failed parse moves the position by nothing, so at least 1 is charged; otherwise repeated
  // failures would cost nothing and never exhaust the budget.
  if (xref) xref->readBudget -= std::max<int64_t>(tell(io) - start, 1);
  return o;
}

const char kReadBudgetMessage[] =
    "The document's objects refer to each other so often that reading them would take too long.";

// A cheap test for "number generation obj" at an offset, made before a full parse. It leaves the
// position somewhere past the header, so the caller must seek again.
bool HeaderAt(BaseIO& io, int64_t offset, int number, uint16_t generation) {
  if (io.Seek(offset, kSeekStart) != offset) return false;
  SkipWhitespace(io);
  unsigned char b[32];
  const int64_t n = io.Read(b, sizeof b);
  // Both digit loops stop once the value passes their bound, which prevents overflow; the digits
  // left over then fail the test for a space.
  int64_t i = 0, num = 0, gen = 0;
  while (i < n && isDigit(b[i]) && num <= INT32_MAX) num = num * 10 + (b[i++] - '0');
  if (i == 0 || i >= n || b[i++] != ' ') return false;
  const int64_t genStart = i;
  while (i < n && isDigit(b[i]) && gen <= 0xFFFFF) gen = gen * 10 + (b[i++] - '0');
  if (i == genStart || i + 4 > n || b[i] != ' ' || std::memcmp(b + i + 1, "obj", 3) != 0) return false;
  return num == number && (gen & 0xFFFF) == generation;
}

// Goes through the Name reader so that escapes are decoded as in a file: "/A#20B" becomes "/A B".
// Bytes left after the name, such as a space or a second slash, make it throw.
std::string ReadKeyName(const char* text) {
  if (!text) throw std::string("Name object does not start with [/].");
  MemoryIO io;
  const int64_t n = static_cast<int64_t>(std::strlen(text));
  io.Attach(const_cast<char*>(text), n);
  Name name(io);
  if (n > 0 && tell(io) != n) throw std::string("Key is not a single PDF name.");
  return name.text;
}

// Unlike ParseObject, this and ReadDictionary throw on bad input. With an empty context, streams
// inside that have an indirect length are measured by keyword.
Array* ReadArray(BaseIO& io) {
  ParseContext ctx;
  return readArrayIn(io, ctx);
}

Dictionary* ReadDictionary(BaseIO& io) {
  ParseContext ctx;
  return readDictionaryIn(io, ctx);
}

// ---- reading constructors of the scalar kinds ----

Boolean::Boolean(BaseIO& io) : value(false) {
  const int64_t start = tell(io);
  char word[5];
  const int64_t got = io.Read(word, 5);
  if (got == 5 && std::memcmp(word, "false", 5) == 0) return;
  // Five bytes were read to fit "false", so the extra one is given back; at the end of the data
  // there may be only four.
  if (got >= 4 && std::memcmp(word, "true", 4) == 0) {
    value = true;
    back(io, got - 4);
    return;
  }
  failAt(io, start, "Boolean object creation failure.");
}

// Gathers every digit, sign and point in a row as one token and leaves its meaning to numberValue,
// so "1-2" is consumed whole and has the value 1.
Number::Number(BaseIO& io) {
  const int64_t start = tell(io);
  char text[limits::kMaxNumberTokenBytes];
  int n = 0;
  for (;;) {
    const int c = getByte(io);
    if (c < 0) break;
    if (!isDigit(c) && c != '+' && c != '-' && c != '.') {
      back(io, 1);
      break;
    }
    // Tested before the byte is stored, so a token may fill the buffer exactly but never run past
    // it.
    if (n == limits::kMaxNumberTokenBytes) failAt(io, start, "Number object is longer than 64 characters.");
    text[n++] = static_cast<char>(c);
  }
  if (n == 0) failAt(io, start, "Number object does not start with a [0-9] or [+-.].");
  const double x = numberValue(text, n);
  if (std::trunc(x) == x) {
    SetValue(x, 0);
    return;
  }
  // Passes on the count of characters after the first point: "1.250" gives 3. Whole values took
  // the branch above with 0, even when written "3.00".
  const char* point = static_cast<const char*>(std::memchr(text, '.', n));
  SetValue(x, point ? static_cast<int>(text + n - point - 1) : 0);
}

Name::Name(BaseIO& io) {
  const int64_t start = tell(io);
  if (getByte(io) != '/') failAt(io, start, "Name object does not start with [/].");
  text = "/";
  for (;;) {
    int c = getByte(io);
    if (c < 0) break;
    if (isNameDelimiter(c)) {
      back(io, 1);
      break;
    }
    if (c == '#') {
      unsigned char h[2];
      const int64_t got = io.Read(h, 2);
      if (got < 2) break;  // the number sign and what is left end the name
      const int a = hexValue(h[0]), b = hexValue(h[1]);
      // With only one good digit that digit is the value: "#4G" gives byte 4 and the G is read
      // again as an ordinary character. "#41" gives A.
      const int v = a < 0 ? 0 : (b < 0 ? a : a * 16 + b);
      if (v == 0) {
        back(io, 2);  // not an escape: the two bytes are read as they are
        continue;
      }
      if (b < 0) back(io, 1);
      c = v;
    }
    text.push_back(static_cast<char>(c));
    checkTokenLength(io, start, text.size());
  }
}

String::String(BaseIO& io) {
  const int64_t start = tell(io);
  const int c = getByte(io);
  if (c == '(') {
    readLiteral(io, start, &bytes);
  } else if (c == '<') {
    readHex(io, start, &bytes);
  } else {
    failAt(io, start, "String object does not start with [(] or [<].");
  }
}

// ---- loading ----

Object* LoadObject(BaseIO& io, const XrefTable& xref, int number, std::string* error) {
  if (number < 0 || number >= static_cast<int64_t>(xref.entries.size())) throw ObjectRangeError(number);
  const XrefEntry& entry = xref.entries[number];
  if (entry.free) {
    if (error) *error = "Object " + std::to_string(number) + " is free.";
    return nullptr;
  }
  if (io.Seek(entry.offset, kSeekStart) != entry.offset) {
    if (error) *error = "Object " + std::to_string(number) + " lies outside the file.";
    return nullptr;
  }
  auto mismatch = [&]() -> Object* {
    if (error) {
      *error = "Object " + std::to_string(number) + " " + std::to_string(entry.generation) +
               " is not at the offset its cross reference entry gives.";
    }
    return nullptr;
  };
  if (!HeaderAt(io, entry.offset, number, entry.generation)) return mismatch();
  io.Seek(entry.offset, kSeekStart);
  std::unique_ptr<Object> o(ParseObject(io, error, &xref));
  if (!o) return nullptr;
  // HeaderAt looks at 32 bytes but the parser at only 20, so a number padded with many zeros can
  // pass the first test and still come back as a plain Number.
  if (o->objectNumber != number || o->generation != entry.generation) {
    if (error) {
      *error = "Object " + std::to_string(number) + " " + std::to_string(entry.generation) +
               " is not at the offset its cross reference entry gives.";
    }
    return nullptr;
  }
  if (Stream* s = AsStream(o.get())) {
    // A stream whose data cannot be loaded fails the whole object. Only string messages are
    // caught; an ObjectRangeError from a /Length reference passes through.
    try {
      LoadStreamData(*s, io, xref);
    } catch (const std::string& message) {
      if (error) *error = message;
      return nullptr;
    }
  }
  // The count stops at its maximum instead of wrapping back to 0.
  if (entry.loads < UINT16_MAX) ++entry.loads;
  return o.release();
}

// Replaces the reference in the slot with the object it names. True also means there was nothing
// to resolve; on false the reference stays in place, and freeEntry tells a free entry from a
// failed read.
bool ResolveReference(BaseIO& io, const XrefTable& xref, Object** slot, std::string* error, bool* freeEntry) {
  if (freeEntry) *freeEntry = false;
  if (!slot || !*slot || !(*slot)->IsReference()) return true;
  const int number = (*slot)->objectNumber;
  const int64_t saved = tell(io);
  Object* loaded = nullptr;
  try {
    loaded = LoadObject(io, xref, number, error);
  } catch (...) {
    io.Seek(saved, kSeekStart);
    throw;
  }
  io.Seek(saved, kSeekStart);
  if (!loaded) {
    if (freeEntry && number >= 0 && number < static_cast<int64_t>(xref.entries.size())) {
      *freeEntry = xref.entries[number].free;
    }
    return false;
  }
  // The old reference is deleted only after a successful load, and pointers to it held elsewhere
  // are then invalid.
  delete *slot;
  *slot = loaded;
  return true;
}

// Fills the stream's data once; later calls just return its size. An indirect /Length is replaced
// in the dictionary by the number it resolves to.
int64_t LoadStreamData(Stream& stream, BaseIO& io, const XrefTable& xref) {
  if (stream.state != StreamData::NotLoaded) return stream.data.Size();
  Object** lengthSlot = stream.Slot("/Length");
  if (!lengthSlot) throw std::string("Stream object has no /Length key.");
  // The result needs no check: if resolving fails, the slot still holds no number and the test
  // below throws.
  if ((*lengthSlot)->IsReference()) ResolveReference(io, xref, lengthSlot);
  Number* length = AsNumber(*lengthSlot);
  const int64_t size = io.Size();
  // The value is compared as a double before the cast, since casting one too large for int64_t is
  // undefined.
  if (!length || !length->IsWhole() || length->Value() < 0 || length->Value() > static_cast<double>(size) ||
      static_cast<int64_t>(length->Value()) > size - stream.dataOffset) {
    throw std::string("Stream object has a bad /Length.");
  }
  const int64_t n = static_cast<int64_t>(length->Value());
  // The charge is the stored length, taken before any byte is read; the inflated size is limited
  // separately in FlateDecodeIO.
  if (xref.readBudget < n) throw std::string(kReadBudgetMessage);
  xref.readBudget -= n;

  Object* filter = stream.Get("/Filter");
  Array* list = AsArray(filter);
  // A one-element filter array is treated like a bare name. Longer chains match neither form and
  // keep their stored bytes, even if Flate comes first.
  Name* single = list && list->items.size() == 1 ? AsName(list->items[0]) : AsName(filter);
  if (filter && single && single->text == "/FlateDecode") {
    MemoryIO inflated;
    io.Seek(stream.dataOffset, kSeekStart);
    if (FlateDecodeIO(io, n, inflated)) {
      stream.data = inflated;
      stream.state = StreamData::Decoded;
      // Only the Flate step has been undone, not any predictor, so the decode parameters still
      // describe the data.
      stream.dropDecodeParms = false;
      return stream.data.Size();
    }
  }
  // Unfiltered data is what a reader gets; any other filter, or Flate data that did not
  // inflate whole, keeps the stored bytes.
  MemoryIO stored;
  if (n > 0) {
    if (!stored.Reserve(n)) throw std::string("Heap memory allocation failure in MemoryIO.");
    io.Seek(stream.dataOffset, kSeekStart);
    if (stored.CopyFrom(io, n) != n) throw std::string("Stream data could not be read.");
  }
  stream.data = stored;
  stream.state = filter ? StreamData::Stored : StreamData::Decoded;
  stream.dropDecodeParms = !filter;
  return stream.data.Size();
}

// Inflates at most n bytes and returns true only if zlib reached the end of its stream. On false
// the destination may already hold part of the output, so the caller must discard it.
bool FlateDecodeIO(BaseIO& source, int64_t n, BaseIO& destination) {
  z_stream z;
  // zlib requires the allocator fields to be set before inflateInit; zero selects its default
  // allocators.
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return false;
  constexpr int kIn = 32768, kOut = 65536;
  std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[kIn]);
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[kOut]);
  bool ended = false;
  if (in && out) {
    int64_t remaining = n;
    int64_t produced = 0;
    for (;;) {
      if (z.avail_in == 0 && remaining > 0) {
        const int64_t got = source.Read(in.get(), std::min<int64_t>(kIn, remaining));
        if (got <= 0) break;
        remaining -= got;
        z.next_in = in.get();
        z.avail_in = static_cast<uInt>(got);
      }
      z.next_out = out.get();
      z.avail_out = kOut;
      const int r = inflate(&z, Z_NO_FLUSH);
      const int64_t made = kOut - z.avail_out;
      produced += made;
      // Checked before writing, so a small input that expands enormously stops at the limit.
      if (produced > limits::kMaxObjectModelStreamBytes) break;
      if (made > 0 && destination.Write(out.get(), made) != made) break;
      if (r == Z_STREAM_END) {
        ended = true;
        break;
      }
      // Z_BUF_ERROR only means no progress was possible in this call, so the loop goes on to
      // refill the input. Truncated data is caught by the next test.
      if (r != Z_OK && r != Z_BUF_ERROR) break;
      if (z.avail_in == 0 && remaining == 0 && made == 0) break;  // the data ran out
    }
  }
  // Reached from every exit of the loop and also when a buffer could not be allocated, so zlib's
  // state is always released.
  inflateEnd(&z);
  return ended;
}

}  // namespace PdfParser
