/*
 * Copies parsed objects in and out of a slot array indexed by the low bits of the object number.
 * store measures a value with footprint, evicts whatever holds the slot, and empties the whole
 * cache if the total would pass its limit; lookup compares number and generation before copying. A
 * negative num marks a free slot, and count_ and bytes_ cover the occupied ones. sizeFor has to
 * come before the first store, as it does nothing afterwards.
 */
#include "reader/ObjectCache.h"

#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/Limits.h"

namespace {

// Walks a parsed value; false as soon as it holds something not kept or passes the limit.
bool addFootprint(const PdfValue& v, int depth, int64_t* total) {
  if (depth > limits::kMaxValueNesting + 1) return false;
  *total += sizeof(PdfValue);
  switch (v.type()) {
    case pvString:
      *total += sizeof(ByteString) + (v.stringValue() ? v.stringValue()->length() + 1 : 0);
      break;
    case pvName:
      *total += std::strlen(v.nameText()) + 1;
      break;
    case pvArray: {
      const PdfArray* a = v.arrayValue();
      *total += sizeof(PdfArray);
      // Stopping once the limit is passed keeps a huge container from being walked in full; the
      // final test then gives false.
      for (int i = 0; i < a->length() && *total <= limits::kMaxCachedObjectBytes; ++i) {
        if (!addFootprint(a->rawRef(i), depth + 1, total)) return false;
      }
      break;
    }
    case pvDict: {
      const PdfDict* d = v.dictValue();
      *total += sizeof(PdfDict);
      for (int i = 0; i < d->length() && *total <= limits::kMaxCachedObjectBytes; ++i) {
        *total += sizeof(PdfDictEntry) - sizeof(PdfValue) + std::strlen(d->keyAt(i)) + 1;
        if (!addFootprint(d->rawRef(i), depth + 1, total)) return false;
      }
      break;
    }
    case pvBool:
    case pvInt:
    case pvReal:
    case pvNull:
    case pvRef:
      break;
    default:
      // Streams, and tokens that are no value.
      return false;
  }
  return *total <= limits::kMaxCachedObjectBytes;
}

}  // namespace

ObjectCache::~ObjectCache() {
  clear();
  delete[] slots_;
}

int64_t ObjectCache::footprint(const PdfValue& value) {
  int64_t total = 0;
  return addFootprint(value, 0, &total) ? total : -1;
}

void ObjectCache::sizeFor(int32_t objects) {
  // slotBits_ must not change once slots exist, or lookups would mask to other slots. 100 objects
  // give 7 bits, so 128 slots.
  if (slots_) return;
  slotBits_ = 4;
  while (slotBits_ < kMaxSlotBits && (int32_t(1) << slotBits_) < objects) ++slotBits_;
}

bool ObjectCache::lookup(int32_t num, int32_t gen, PdfValue* out) {
  if (!slots_ || num < 0) return false;
  // With 16 slots, objects 3 and 19 share slot 3, so the number has to be compared.
  Slot& s = slots_[num & ((1 << slotBits_) - 1)];
  if (s.num != num || s.gen != gen) return false;
  s.value.copyTo(out);
  return true;
}

void ObjectCache::store(int32_t num, int32_t gen, const PdfValue& value) {
  if (num < 0 || value.isNull()) return;
  const int64_t size = footprint(value);
  if (size < 0) return;
  if (!slots_) slots_ = new Slot[size_t(1) << slotBits_];
  Slot& s = slots_[num & ((1 << slotBits_) - 1)];
  // The old value leaves the totals before the limit is tested, so a replaced object is not
  // counted against its successor.
  if (s.num >= 0) {
    bytes_ -= s.bytes;
    --count_;
    s.value.release();
    s.num = -1;
  }
  if (bytes_ + size > limits::kMaxObjectCacheBytes) clear();
  value.copyTo(&s.value);
  s.num = num;
  s.gen = gen;
  s.bytes = size;
  bytes_ += size;
  ++count_;
}

void ObjectCache::clear() {
  if (!slots_) return;
  for (int i = 0; i < (1 << slotBits_); ++i) {
    Slot& s = slots_[i];
    if (s.num < 0) continue;
    s.value.release();
    s.num = -1;
  }
  count_ = 0;
  bytes_ = 0;
}
