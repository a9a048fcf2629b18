// CodeToUnicodeTable: character codes (or CIDs) to one or more Unicode values. Tables come
// from a font's ToUnicode stream, from the cidToUnicode and unicodeToUnicode files named by
// the configuration, or from the glyph names of a simple font. Tables of files are shared
// through CodeToUnicodeCache and reference counted; a table is complete before it is shared.
#pragma once
#include <cstdint>

#include "foundation/ByteString.h"
#include "foundation/LockedRefCount.h"
#include "foundation/RecentCache.h"

class PSSyntaxTokenizer;

class CodeToUnicodeTable {
 public:
  static constexpr int kMaxValues = 8;

  // 256 codes without values; tag may be null (a font's own table).
  explicit CodeToUnicodeTable(const char* tag);
  CodeToUnicodeTable(const CodeToUnicodeTable&) = delete;
  CodeToUnicodeTable& operator=(const CodeToUnicodeTable&) = delete;

  // An untagged table holding one value per code (0 = none).
  static CodeToUnicodeTable* fromArray(const uint32_t values[256]);
  // A ToUnicode CMap text parsed into a new untagged table, or into the given one. Source
  // codes have codeBits / 4 hexadecimal digits (simple fonts 8 bits, composite fonts 16;
  // a composite font also takes two-digit sources, for its one-byte codes).
  static CodeToUnicodeTable* fromCMapText(const ByteString& text, int codeBits);
  static void mergeCMapText(CodeToUnicodeTable* table, const ByteString& text, int codeBits);
  // Tables of the configured files, or null (reported) when the file does not open.
  static CodeToUnicodeTable* loadCidToUnicodeFile(const char* fileName, const char* collection);
  static CodeToUnicodeTable* loadUnicodeToUnicodeFile(const char* fileName);

  // An untagged private copy (for a font that changes a shared table).
  CodeToUnicodeTable* copy() const;

  // The values of a code, at most capacity of them; 0 when it has none.
  int toUnicode(uint32_t code, uint32_t* values, int capacity) const;
  // Count 1 sets the code's single value; more values (up to 8 kept) make a multi-value
  // entry, replacing an earlier one of the code. Codes beyond the length are ignored.
  void setMapping(uint32_t code, const uint32_t* values, int count);

  void addRef();
  void release();
  // True when someone else may read the table: it came from a file (tagged) or has more
  // than one reference.
  bool isShared();

  const ByteString* tag() const { return tag_; }
  uint32_t length() const { return length_; }

 private:
  ~CodeToUnicodeTable();

  struct MultiEntry {
    uint32_t code;
    uint32_t values[kMaxValues];
    int32_t count;
  };

  // Grows the single-value array so that code is below the length (false past the limit).
  bool reserveCode(uint32_t code);
  void setMulti(uint32_t code, const uint32_t* values, int count);
  void parseCMap(PSSyntaxTokenizer* tokens, int codeBits, int depth);
  // False once the parse has used up its work limit.
  bool addCMapMapping(uint32_t code, const char* digits, int digitCount, uint32_t offset);
  void parseToUnicodeFile(const char* name, int codeBits, int depth);

  ByteString* tag_;
  // Per code: 0 none, a Unicode value, or kMultiFlag | index of the code's multi-value entry.
  uint32_t* single_;
  uint32_t length_;
  MultiEntry* multi_ = nullptr;
  int32_t multiCount_ = 0;
  int32_t multiCapacity_ = 0;
  // Mappings applied by one ToUnicode parse, against ranges that repeat without end.
  int64_t parseWork_ = 0;
  LockedRefCount refs_;

  static constexpr uint32_t kMultiFlag = 0x80000000u;
};

// The most recently used tables of one kind, most recent first, matched by tag; each slot
// holds one reference. Used under the settings lock.
class CodeToUnicodeCache {
 public:
  CodeToUnicodeCache() = default;
  CodeToUnicodeCache(const CodeToUnicodeCache&) = delete;
  CodeToUnicodeCache& operator=(const CodeToUnicodeCache&) = delete;

  // The table with one more reference, moved to the front; null on a miss.
  CodeToUnicodeTable* find(const char* tag);
  // Puts the table in front with one more reference, releasing the last one.
  void insert(CodeToUnicodeTable* table);

 private:
  RecentCache<CodeToUnicodeTable, 4> tables_;
};
