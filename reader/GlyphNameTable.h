// GlyphNameTable: glyph names to numbers (character codes or Unicode values) in an open
// hash table (h = 17 h + byte, linear probing) that starts with 31 slots and grows to
// 2 size + 1 when half full.
#pragma once
#include <cstdint>

class GlyphNameTable {
 public:
  GlyphNameTable();
  ~GlyphNameTable();
  GlyphNameTable(const GlyphNameTable&) = delete;
  GlyphNameTable& operator=(const GlyphNameTable&) = delete;

  // Adds the name or replaces its value.
  void insert(const char* name, int32_t value);
  // As insert, for a name that outlives the table (a built-in table's): it is not copied.
  void insertLasting(const char* name, int32_t value);
  // Gives an empty table at once the size that many insertions would grow it to, so that
  // filling it does not rehash on the way (sizes and look-ups come out as without it).
  void reserveFor(int32_t insertions);
  // The value, or 0 when the name is absent.
  int32_t find(const char* name) const;

  int32_t size() const { return size_; }

 private:
  struct Slot {
    const char* name;
    int32_t value;
    bool owned;
  };
  uint32_t slotOf(const char* name) const;
  void grow();
  void put(const char* name, int32_t value, bool copy);

  Slot* slots_;
  int32_t size_;
  int32_t used_;
};
