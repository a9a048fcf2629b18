/*
 * Maps character codes to one or more Unicode values through an array indexed by code. An entry of
 * 0 means no mapping, a plain value is the mapping itself, and one with kMultiFlag holds an index
 * into multi_, where sequences are kept. Tables are filled from an array, from ToUnicode CMap text
 * or from configured files, and the parsers call reserveCode to make room before they write an
 * entry. Tables loaded from files carry a tag by which CodeToUnicodeCache finds them; copies and
 * CMap tables have none.
 */
#include "reader/CodeToUnicodeTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/FileUtil.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/EngineSettings.h"
#include "reader/PSSyntaxTokenizer.h"

namespace {

// Codes and values above the last Unicode code point are refused: tables are indexed by
// code, and values never need the bit that marks a multi-value entry.
constexpr uint32_t kMaxUnicode = 0x10FFFF;

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Leading blanks, then 1 to 8 hexadecimal digits; what follows the digits is ignored.
// The value of each byte as a hexadecimal digit, or -1.
struct HexDigits {
  int8_t value[256];
  HexDigits() {
    for (int c = 0; c < 256; ++c) {
      value[c] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1);
    }
  }
};
// Filled during static initialisation, so readHexPrefix must not be called from the initialisers
// of other files, which may run earlier.
const HexDigits kHexDigits;

// The same over the length bytes of a line (no NUL): a NUL byte ends the digits as the end
// of a C string would.
bool readHexPrefix(const char* s, int length, uint32_t* value) {
  const char* end = s + length;
  while (s < end && (*s == ' ' || *s == '\t')) ++s;
  // A table look-up per digit: a collection's file is tens of thousands of such lines.
  uint32_t v = 0;
  int n = 0;
  // Up to nine digits are read so that a ninth is noticed: n then ends at 9 and the number is
  // refused, instead of its first eight digits being taken as the value.
  for (; n <= 8 && s + n < end; ++n) {
    const int d = kHexDigits.value[static_cast<unsigned char>(s[n])];
    if (d < 0) break;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  if (n < 1 || n > 8) return false;
  *value = v;
  return true;
}

// A whole token of 1 to 8 hexadecimal digits.
bool readHexToken(const char* s, uint32_t* value) {
  return PSSyntaxTokenizer::hexValue(s, static_cast<int>(std::strlen(s)), value);
}

// Token in angle brackets: "<...>" of at least two characters.
bool isHexString(const char* tok, int len) { return len >= 2 && tok[0] == '<' && tok[len - 1] == '>'; }

}  // namespace

CodeToUnicodeTable::CodeToUnicodeTable(const char* tag)
    : tag_(tag ? new ByteString(tag) : nullptr),
      single_(static_cast<uint32_t*>(memAllocN(256, sizeof(uint32_t)))),
      length_(256) {
  // 0 marks an unmapped code, so the new entries have to be cleared.
  std::memset(single_, 0, 256 * sizeof(uint32_t));
}

CodeToUnicodeTable::~CodeToUnicodeTable() {
  delete tag_;
  memFree(single_);
  memFree(multi_);
}

CodeToUnicodeTable* CodeToUnicodeTable::fromArray(const uint32_t values[256]) {
  CodeToUnicodeTable* t = new CodeToUnicodeTable(nullptr);
  // Values above the last code point become 0, unmapped, so that no high bit can be mistaken for
  // kMultiFlag.
  for (int i = 0; i < 256; ++i) t->single_[i] = values[i] <= kMaxUnicode ? values[i] : 0;
  return t;
}

// The copy gets no tag, so isShared judges it by its references alone, and changes to it do not
// reach the original.
CodeToUnicodeTable* CodeToUnicodeTable::copy() const {
  CodeToUnicodeTable* t = new CodeToUnicodeTable(nullptr);
  // Room is made first and the length is then cut to that of the original. For an empty table
  // length_ - 1 wraps to a huge code, which reserveCode refuses; the constructor's array stays and
  // nothing is copied.
  t->reserveCode(length_ - 1);
  std::memcpy(t->single_, single_, sizeof(uint32_t) * length_);
  t->length_ = length_;
  if (multiCount_ > 0) {
    t->multi_ = static_cast<MultiEntry*>(memAllocN(multiCount_, sizeof(MultiEntry)));
    // Entries of single_ are indexes into multi_, so the list is copied whole and in the same
    // order.
    std::memcpy(t->multi_, multi_, sizeof(MultiEntry) * multiCount_);
    t->multiCount_ = t->multiCapacity_ = multiCount_;
  }
  return t;
}

void CodeToUnicodeTable::addRef() { refs_.addRef(); }

void CodeToUnicodeTable::release() {
  if (refs_.releaseIsLast()) delete this;
}

// A tagged table counts as shared even with a single reference, because the cache can find it by
// its tag and hand it out again.
bool CodeToUnicodeTable::isShared() { return tag_ != nullptr || refs_.isShared(); }

bool CodeToUnicodeTable::reserveCode(uint32_t code) {
  if (code > kMaxUnicode) return false;
  if (code < length_) return true;
  // Grown in steps of 256 codes, as ToUnicode tables are laid out.
  uint32_t newLength = (code + 256) & ~255u;
  // The length becomes the next multiple of 256 above the code: 256 gives 512, and 512 gives 768.
  // The added entries are cleared to read as unmapped, and the array may move.
  single_ = static_cast<uint32_t*>(memReallocN(single_, static_cast<int>(newLength), sizeof(uint32_t)));
  std::memset(single_ + length_, 0, sizeof(uint32_t) * (newLength - length_));
  length_ = newLength;
  return true;
}

// Returns the number of values written. 0 stands for a code past the table, an unmapped code or a
// capacity below 1; a sequence longer than capacity is cut short.
int CodeToUnicodeTable::toUnicode(uint32_t code, uint32_t* values, int capacity) const {
  if (code >= length_ || capacity < 1) return 0;
  uint32_t v = single_[code];
  if (v == 0) return 0;
  if (!(v & kMultiFlag)) {
    values[0] = v;
    return 1;
  }
  const MultiEntry& e = multi_[v & ~kMultiFlag];
  int n = e.count < capacity ? e.count : capacity;
  for (int i = 0; i < n; ++i) values[i] = e.values[i];
  return n;
}

// The code must already lie inside the table, since its entry is read without a check.
void CodeToUnicodeTable::setMulti(uint32_t code, const uint32_t* values, int count) {
  if (count > kMaxValues) count = kMaxValues;
  MultiEntry* e;
  // A code that already has a sequence keeps its slot, so defining it again does not make multi_
  // grow.
  if (single_[code] & kMultiFlag) {
    e = &multi_[single_[code] & ~kMultiFlag];
  } else {
    if (multiCount_ == multiCapacity_) {
      multiCapacity_ = multiCapacity_ ? 2 * multiCapacity_ : 16;
      multi_ = static_cast<MultiEntry*>(memReallocN(multi_, multiCapacity_, sizeof(MultiEntry)));
    }
    single_[code] = kMultiFlag | static_cast<uint32_t>(multiCount_);
    e = &multi_[multiCount_++];
  }
  e->code = code;
  e->count = count;
  for (int i = 0; i < count; ++i) e->values[i] = values[i];
}

// Does not grow the table: a code past its end is ignored. When a sequence gives way to one value
// or to none, its old slot stays in multi_ unused.
void CodeToUnicodeTable::setMapping(uint32_t code, const uint32_t* values, int count) {
  if (code >= length_) return;
  if (count <= 0) {
    single_[code] = 0;
  } else if (count == 1) {
    single_[code] = values[0] <= kMaxUnicode ? values[0] : 0;
  } else {
    setMulti(code, values, count);
  }
}

// ---------------------------------------------------------------------------------------
// ToUnicode CMaps

CodeToUnicodeTable* CodeToUnicodeTable::fromCMapText(const ByteString& text, int codeBits) {
  CodeToUnicodeTable* t = new CodeToUnicodeTable(nullptr);
  mergeCMapText(t, text, codeBits);
  return t;
}

void CodeToUnicodeTable::mergeCMapText(CodeToUnicodeTable* table, const ByteString& text, int codeBits) {
  const char* cursor = text.text();
  PSSyntaxTokenizer tokens(&PSSyntaxTokenizer::textChar, &cursor);
  // The work count starts anew for each text but not for the files it pulls in with usecmap, so
  // one limit covers them all together.
  table->parseWork_ = 0;
  table->parseCMap(&tokens, codeBits, 0);
}

void CodeToUnicodeTable::parseToUnicodeFile(const char* name, int codeBits, int depth) {
  // A file that uses itself, directly or in a cycle, ends at the depth limit.
  FILE* f = depth <= limits::kMaxUseCMapDepth && globalEngineSettings ? globalEngineSettings->openToUnicodeFile(name)
                                                                      : nullptr;
  // A nesting that is too deep, missing settings and a file that cannot be opened all end here
  // with the same message, and the mappings read so far stay.
  if (!f) {
    reportError(-1, "Couldn't find ToUnicode CMap file for '%s'", name);
    return;
  }
  PSSyntaxTokenizer tokens(&PSSyntaxTokenizer::fileChar, f);
  // The file's mappings go straight into this table, so entries after the usecmap line replace
  // them for the same code.
  parseCMap(&tokens, codeBits, depth);
  std::fclose(f);
}

// Keeps a window of two tokens, the operand in tok1 and the word in tok2, in the same way as
// CodeToCidMap::parseTokens.
void CodeToUnicodeTable::parseCMap(PSSyntaxTokenizer* tokens, int codeBits, int depth) {
  // Each digit stands for four bits, so 8-bit codes have 2 digits and 16-bit codes have 4.
  const int digits = codeBits / 4;
  char tok1[256], tok2[256], tok3[256];
  int n1, n2, n3;
  // A source code: exactly the code's digits in angle brackets; composite fonts also write
  // their one-byte codes with two digits.
  auto sourceCode = [&](char* tok, int len, uint32_t* code) {
    int d = len - 2;
    if (!isHexString(tok, len) || !(d == digits || (codeBits == 16 && d == 2))) return false;
    return PSSyntaxTokenizer::hexValue(tok + 1, d, code);
  };

  if (!tokens->nextToken(tok1, sizeof tok1, &n1)) return;
  while (tokens->nextToken(tok2, sizeof tok2, &n2)) {
    if (std::strcmp(tok2, "usecmap") == 0) {
      if (tok1[0] == '/') parseToUnicodeFile(tok1 + 1, codeBits, depth + 1);
      tokens->nextToken(tok1, sizeof tok1, &n1);
    } else if (std::strcmp(tok2, "beginbfchar") == 0) {
      while (tokens->nextToken(tok1, sizeof tok1, &n1)) {
        if (std::strcmp(tok1, "endbfchar") == 0) break;
        if (!tokens->nextToken(tok2, sizeof tok2, &n2) || std::strcmp(tok2, "endbfchar") == 0) {
          reportError(-1, "Illegal entry in bfchar block in ToUnicode CMap");
          break;
        }
        uint32_t code;
        if (!sourceCode(tok1, n1, &code) || !isHexString(tok2, n2)) {
          reportError(-1, "Illegal entry in bfchar block in ToUnicode CMap");
          continue;
        }
        addCMapMapping(code, tok2 + 1, n2 - 2, 0);
      }
      tokens->nextToken(tok1, sizeof tok1, &n1);
    } else if (std::strcmp(tok2, "beginbfrange") == 0) {
      while (tokens->nextToken(tok1, sizeof tok1, &n1)) {
        if (std::strcmp(tok1, "endbfrange") == 0) break;
        if (!tokens->nextToken(tok2, sizeof tok2, &n2) || std::strcmp(tok2, "endbfrange") == 0 ||
            !tokens->nextToken(tok3, sizeof tok3, &n3) || std::strcmp(tok3, "endbfrange") == 0) {
          reportError(-1, "Illegal entry in bfrange block in ToUnicode CMap");
          break;
        }
        uint32_t low, high;
        // low and high hold values only when good is true, so the branches below test it before
        // they read them.
        bool good = sourceCode(tok1, n1, &low) && sourceCode(tok2, n2, &high);
        if (std::strcmp(tok3, "[") == 0) {
          // The array is read to its end even when the range is bad.
          uint32_t k = 0;
          // high already holds the value of tok2, so its buffer is free to take the array's
          // elements.
          while (tokens->nextToken(tok2, sizeof tok2, &n2) && std::strcmp(tok2, "]") != 0) {
            if (good && low + k <= high) {
              if (isHexString(tok2, n2)) {
                addCMapMapping(low + k, tok2 + 1, n2 - 2, 0);
              } else {
                reportError(-1, "Illegal entry in bfrange block in ToUnicode CMap");
              }
            }
            // Bad elements are counted too, so that those after them keep their own codes.
            ++k;
          }
          if (!good) reportError(-1, "Illegal entry in bfrange block in ToUnicode CMap");
        } else if (good && isHexString(tok3, n3)) {
          // Each code takes the start value plus its distance from low: <0041> <0043> <0061> maps
          // 41, 42 and 43 to 61, 62 and 63. The loop stops early only at the work limit.
          for (uint32_t code = low; code <= high; ++code) {
            if (!addCMapMapping(code, tok3 + 1, n3 - 2, code - low)) break;
          }
        } else {
          reportError(-1, "Illegal entry in bfrange block in ToUnicode CMap");
        }
      }
      tokens->nextToken(tok1, sizeof tok1, &n1);
    } else {
      std::memcpy(tok1, tok2, sizeof tok1);
      n1 = n2;
    }
  }
}

bool CodeToUnicodeTable::addCMapMapping(uint32_t code, const char* digits, int digitCount, uint32_t offset) {
  // Ranges can repeat without end; past the work limit further mappings are dropped.
  if (++parseWork_ > limits::kMaxToUnicodeMappings) {
    // The test for equality makes the message appear once, although the counter runs on.
    if (parseWork_ == limits::kMaxToUnicodeMappings + 1) reportError(-1, "Illegal entry in ToUnicode CMap");
    return false;
  }
  // A code above the last code point is dropped, yet the result is true: false is kept for the
  // work limit, the one case in which a range should stop.
  if (!reserveCode(code)) return true;
  if (digitCount <= 4) {
    uint32_t v;
    if (!PSSyntaxTokenizer::hexValue(digits, digitCount, &v)) {
      reportError(-1, "Illegal entry in ToUnicode CMap");
      return true;
    }
    single_[code] = v + offset;
    return true;
  }
  // Several UTF-16 units: at most 8 are read; a surrogate pair becomes one code point.
  int units = digitCount / 4;
  // An incomplete group of four digits at the end is left out. More than four digits remain at
  // this point, so there is at least one unit, and values below gets at least one entry.
  if (units > kMaxValues) units = kMaxValues;
  uint32_t u16[kMaxValues];
  for (int i = 0; i < units; ++i) {
    // The units are all read before the entry is written, so a bad digit leaves the earlier
    // mapping as it was.
    if (!PSSyntaxTokenizer::hexValue(digits + 4 * i, 4, &u16[i])) {
      reportError(-1, "Illegal entry in ToUnicode CMap");
      return true;
    }
  }
  uint32_t values[kMaxValues];
  int count = 0;
  for (int i = 0; i < units; ++i) {
    if (isHighSurrogate(u16[i]) && i + 1 < units && isLowSurrogate(u16[i + 1])) {
      // For <D835DC00> this is 0x10000 + (0x35 << 10) + 0 = 0x1D400. A surrogate without its
      // partner is kept as a value of its own.
      values[count++] = 0x10000 + ((u16[i] - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
      ++i;
    } else {
      values[count++] = u16[i];
    }
  }
  // Within a range only the last value counts up: <00660069> gives 66 69 for the first code and 66
  // 6A for the second.
  values[count - 1] += offset;
  if (count == 1) {
    single_[code] = values[0] <= kMaxUnicode ? values[0] : 0;
  } else {
    setMulti(code, values, count);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Configured files

CodeToUnicodeTable* CodeToUnicodeTable::loadCidToUnicodeFile(const char* fileName, const char* collection) {
  FILE* f = std::fopen(fileName, "r");
  if (!f) {
    reportError(-1, "Couldn't open cidToUnicode file '%s'", fileName);
    return nullptr;
  }
  CodeToUnicodeTable* t = new CodeToUnicodeTable(collection);
  char buf[64];
  uint32_t cid = 0;
  TextLineReader lines(f);
  const char* line;
  while (int length = lines.nextSpan(buf, sizeof buf, &line)) {
    // reserveCode refuses codes above this one, so the loop has to end before an entry is written
    // without room for it.
    if (cid > kMaxUnicode) {
      reportError(-1, "Bad line (%d) in cidToUnicode file '%s'", static_cast<int>(cid + 1), fileName);
      break;
    }
    uint32_t u;
    if (!readHexPrefix(line, length, &u) || u > kMaxUnicode) {
      reportError(-1, "Bad line (%d) in cidToUnicode file '%s'", static_cast<int>(cid + 1), fileName);
      // The position of a line is its CID, so a bad line still takes up an entry, as unmapped;
      // skipping it would shift all the lines after it.
      u = 0;
    }
    // Room grows by doubling: a collection's file has tens of thousands of lines.
    if (cid >= t->length_) t->reserveCode(std::min<uint32_t>(std::max(cid, 2 * t->length_), kMaxUnicode));
    t->single_[cid++] = u;
  }
  std::fclose(f);
  // Exactly one entry per line.
  t->length_ = cid;
  return t;
}

CodeToUnicodeTable* CodeToUnicodeTable::loadUnicodeToUnicodeFile(const char* fileName) {
  FILE* f = std::fopen(fileName, "r");
  if (!f) {
    reportError(-1, "Couldn't open unicodeToUnicode file '%s'", fileName);
    return nullptr;
  }
  CodeToUnicodeTable* t = new CodeToUnicodeTable(fileName);
  uint32_t length = 0;
  char buf[256];
  int lineNumber = 1;
  TextLineReader lines(f);
  for (; lines.next(buf, sizeof buf); ++lineNumber) {
    char* tokens[1 + kMaxValues];
    // The first token is the code and the rest are its values. "0132 0049 004A" gives code 0x132
    // the sequence 49 4A and raises the length to at least 0x133.
    int n = splitTokens(buf, tokens, 1 + kMaxValues);
    uint32_t code;
    if (n < 1 || !readHexToken(tokens[0], &code) || code > kMaxUnicode) {
      reportError(-1, "Bad line (%d) in unicodeToUnicode file '%s'", lineNumber, fileName);
      continue;
    }
    uint32_t values[kMaxValues];
    int count = 0;
    for (int i = 1; i < n; ++i) {
      // The values before a bad one are kept, and the rest of the line is dropped.
      if (!readHexToken(tokens[i], &values[count]) || values[count] > kMaxUnicode) {
        reportError(-1, "Bad line (%d) in unicodeToUnicode file '%s'", lineNumber, fileName);
        break;
      }
      ++count;
    }
    if (count == 0) {
      // Only a line without values is reported here; a bad first value has already been reported
      // in the loop above.
      if (n == 1) reportError(-1, "Bad line (%d) in unicodeToUnicode file '%s'", lineNumber, fileName);
      continue;
    }
    t->reserveCode(code);
    if (count == 1) {
      t->single_[code] = values[0];
    } else {
      t->setMulti(code, values, count);
    }
    // Lines may come in any order, so the highest code seen is tracked; the table is cut to end
    // just after it.
    if (code + 1 > length) length = code + 1;
  }
  std::fclose(f);
  t->length_ = length;
  return t;
}

// ---------------------------------------------------------------------------------------
// CodeToUnicodeCache

CodeToUnicodeTable* CodeToUnicodeCache::find(const char* tag) {
  // A table without a tag never matches, and the null test must come before the comparison.
  return tables_.find([tag](CodeToUnicodeTable* t) { return t->tag() && t->tag()->equals(tag); });
}

void CodeToUnicodeCache::insert(CodeToUnicodeTable* table) { tables_.insert(table); }
