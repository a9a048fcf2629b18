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
  // The value, or 0 when the name is absent.
  int32_t find(const char* name) const;

  int32_t size() const { return size_; }

 private:
  struct Slot {
    char* name;
    int32_t value;
  };
  uint32_t slotOf(const char* name) const;
  void grow();

  Slot* slots_;
  int32_t size_;
  int32_t used_;
};
