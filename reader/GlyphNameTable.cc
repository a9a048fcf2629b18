/*
 * Maps C strings to integers by open addressing, where a null name marks a free slot. Both insert
 * forms go through put, which grows the table if needed and then probes from slotOf's index; find
 * must follow the same hash and step to reach what put stored. Entries are not removed singly, so
 * a free slot proves a name absent.
 */
#include "reader/GlyphNameTable.h"

#include <cstring>

#include "foundation/Memory.h"

GlyphNameTable::GlyphNameTable() : size_(31), used_(0) {
  slots_ = static_cast<Slot*>(memAllocN(size_, sizeof(Slot)));
  std::memset(slots_, 0, sizeof(Slot) * size_);
}

GlyphNameTable::~GlyphNameTable() {
  for (int i = 0; i < size_; ++i) {
    // Names stored uncopied still belong to the caller.
    if (slots_[i].owned) memFree(const_cast<char*>(slots_[i].name));
  }
  memFree(slots_);
}

uint32_t GlyphNameTable::slotOf(const char* name) const {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = 17 * h + *p;
  return h % static_cast<uint32_t>(size_);
}

void GlyphNameTable::grow() {
  Slot* old = slots_;
  int32_t oldSize = size_;
  size_ = 2 * size_ + 1;
  slots_ = static_cast<Slot*>(memAllocN(size_, sizeof(Slot)));
  std::memset(slots_, 0, sizeof(Slot) * size_);
  for (int i = 0; i < oldSize; ++i) {
    if (!old[i].name) continue;
    // The index depends on size_, so each name is hashed again; the slot copy carries its pointer
    // and ownership along.
    uint32_t s = slotOf(old[i].name);
    while (slots_[s].name) s = (s + 1) % static_cast<uint32_t>(size_);
    slots_[s] = old[i];
  }
  memFree(old);
}

void GlyphNameTable::reserveFor(int32_t insertions) {
  if (used_ != 0) return;
  int32_t size = size_;
  // The growth rule, run over the insertion counts without moving anything.
  for (int32_t used = 0; used < insertions; ++used) {
    // Tests before each insertion, as put does: 40 insertions go from 31 to 63 at used 15, then to
    // 127 at used 31.
    if (used >= size / 2) size = 2 * size + 1;
  }
  if (size == size_) return;
  memFree(slots_);
  size_ = size;
  slots_ = static_cast<Slot*>(memAllocN(size_, sizeof(Slot)));
  std::memset(slots_, 0, sizeof(Slot) * size_);
}

void GlyphNameTable::insert(const char* name, int32_t value) { put(name, value, true); }

void GlyphNameTable::insertLasting(const char* name, int32_t value) { put(name, value, false); }

void GlyphNameTable::put(const char* name, int32_t value, bool copy) {
  // Every insertion counts, replacements included, as the growth rule expects.
  if (used_ >= size_ / 2) grow();
  uint32_t s = slotOf(name);
  // At most half the slots are taken, so the probe always ends.
  while (slots_[s].name) {
    if (std::strcmp(slots_[s].name, name) == 0) {
      slots_[s].value = value;
      ++used_;
      return;
    }
    s = (s + 1) % static_cast<uint32_t>(size_);
  }
  slots_[s].name = copy ? dupString(name) : name;
  slots_[s].value = value;
  slots_[s].owned = copy;
  ++used_;
}

int32_t GlyphNameTable::find(const char* name) const {
  uint32_t s = slotOf(name);
  while (slots_[s].name) {
    if (std::strcmp(slots_[s].name, name) == 0) return slots_[s].value;
    s = (s + 1) % static_cast<uint32_t>(size_);
  }
  // A stored 0 looks the same as an absent name.
  return 0;
}
