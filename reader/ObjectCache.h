// ObjectCache: the parsed indirect objects of one document that are asked for again (the
// resources, fonts, colour spaces and their arrays that every page of a file names), kept by
// object number and generation so that a later fetch shares the parsed value instead of
// reading and parsing the file again. Streams are never kept: a stream value carries its
// own read position, and two holders of one stream would read each other's bytes.
//
// The cache is only right while the document's bytes and cross-reference table stay as they
// were when the objects were parsed. The resolver turns it on once the document is open and
// its key is known, and empties it whenever its table or key changes; an edited file is read
// again through a new document (and so a new resolver and an empty cache). Memory is
// bounded: a value larger than limits::kMaxCachedObjectBytes is not kept, and past
// limits::kMaxObjectCacheBytes in all the cache is emptied and fills again.
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class ObjectCache {
 public:
  ObjectCache() = default;
  ~ObjectCache();
  ObjectCache(const ObjectCache&) = delete;
  ObjectCache& operator=(const ObjectCache&) = delete;

  // The slots are made at the first store, as many as the document's objects (a power of
  // two, at most 4096), so that a small document keeps a small table.
  void sizeFor(int32_t objects);
  // A copy of the kept object into out (true), or false and out untouched.
  bool lookup(int32_t num, int32_t gen, PdfValue* out);
  // Keeps a copy of the value when it is worth keeping (not a stream, not null) and fits.
  void store(int32_t num, int32_t gen, const PdfValue& value);
  // Drops every kept object.
  void clear();

  // The heap bytes a parsed value holds, roughly (containers, keys, texts), or -1 when the
  // value is one the cache does not keep.
  static int64_t footprint(const PdfValue& value);

  int32_t count() const { return count_; }
  int64_t bytes() const { return bytes_; }

 private:
  struct Slot {
    int32_t num = -1;
    int32_t gen = 0;
    int64_t bytes = 0;
    PdfValue value;
  };
  // Direct-mapped by object number: a colliding object replaces the one before it.
  static constexpr int kMaxSlotBits = 12;
  int slotBits_ = kMaxSlotBits;
  Slot* slots_ = nullptr;
  int32_t count_ = 0;
  int64_t bytes_ = 0;
};
