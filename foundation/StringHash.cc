/*
 * Chains entries in buckets chosen by a base-17 hash of the key bytes, modulo the bucket count.
 * Insertion goes through insertEntry, which grows the table first when needed; lookup and removal
 * share the two find functions, one for each form of key. Entries belong to the table, and the
 * stored word is handed back as it was given. Iteration state lives in a separate heap object,
 * which nextEntry frees at the end and endIteration frees on an early stop.
 */
#include "foundation/StringHash.h"

#include "foundation/ByteString.h"
#include "foundation/Memory.h"

StringHash::StringHash(bool ownsKeys) : ownsKeys_(ownsKeys), size_(7), count_(0) {
  buckets_ = static_cast<StringHashEntry**>(memAllocN(size_, sizeof(StringHashEntry*)));
  for (int i = 0; i < size_; ++i) buckets_[i] = nullptr;
}

StringHash::~StringHash() {
  for (int i = 0; i < size_; ++i) {
    StringHashEntry* e = buckets_[i];
    while (e) {
      StringHashEntry* next = e->next;
      // The next pointer was read before this, because the entry is gone after the delete.
      if (ownsKeys_) delete e->key;
      delete e;
      e = next;
    }
  }
  memFree(buckets_);
}

uint32_t StringHash::hashBytes(const char* bytes, int length) {
  uint32_t h = 0;
  // The cast makes bytes above 127 count as 128 to 255 whether or not char is signed. For "ab" the
  // hash is 97 * 17 + 98 = 1747, which lands in bucket 4 of 7.
  for (int i = 0; i < length; ++i) h = h * 17 + static_cast<unsigned char>(bytes[i]);
  return h;
}

// Must give the same result as hashBytes for the same bytes; otherwise a lookup by C string would
// search a different bucket from the one the key was inserted in.
uint32_t StringHash::hashCString(const char* text) {
  uint32_t h = 0;
  for (const char* p = text; *p; ++p) h = h * 17 + static_cast<unsigned char>(*p);
  return h;
}

void StringHash::grow() {
  int oldSize = size_;
  StringHashEntry** old = buckets_;
  // The sizes run 7, 15, 31 and so on, staying odd.
  size_ = 2 * size_ + 1;
  buckets_ = static_cast<StringHashEntry**>(memAllocN(size_, sizeof(StringHashEntry*)));
  for (int i = 0; i < size_; ++i) buckets_[i] = nullptr;
  for (int i = 0; i < oldSize; ++i) {
    while (old[i]) {
      // Moves the existing entries instead of copying them, so entry pointers stay valid across
      // growth. Pushing each at the head of its new chain can change the order an iteration sees.
      StringHashEntry* e = old[i];
      old[i] = e->next;
      uint32_t h = hashBytes(e->key->text(), e->key->length()) % static_cast<uint32_t>(size_);
      e->next = buckets_[h];
      buckets_[h] = e;
    }
  }
  memFree(old);
}

StringHashEntry* StringHash::insertEntry(ByteString* key) {
  // Growth comes before the bucket is computed, since the bucket depends on size_. The eighth
  // insertion finds count_ at 7 and enlarges the table to 15. No search for an equal key is made.
  if (count_ >= size_) grow();
  StringHashEntry* e = new StringHashEntry;
  e->key = key;
  e->value.p = nullptr;
  uint32_t h = hashBytes(key->text(), key->length()) % static_cast<uint32_t>(size_);
  e->next = buckets_[h];
  buckets_[h] = e;
  ++count_;
  return e;
}

void StringHash::insert(ByteString* key, void* value) { insertEntry(key)->value.p = value; }
void StringHash::insertInt(ByteString* key, intptr_t value) { insertEntry(key)->value.i = value; }

StringHashEntry* StringHash::findEntry(const ByteString* key, int* bucket) const {
  uint32_t h = hashBytes(key->text(), key->length()) % static_cast<uint32_t>(size_);
  // The bucket is reported even when the key is absent; take passes it on to removeEntry only for
  // a found entry.
  if (bucket) *bucket = static_cast<int>(h);
  for (StringHashEntry* e = buckets_[h]; e; e = e->next)
    if (e->key->compareTo(key) == 0) return e;
  return nullptr;
}

StringHashEntry* StringHash::findEntryByCString(const char* key, int* bucket) const {
  uint32_t h = hashCString(key) % static_cast<uint32_t>(size_);
  if (bucket) *bucket = static_cast<int>(h);
  for (StringHashEntry* e = buckets_[h]; e; e = e->next)
    if (e->key->compareToCString(key) == 0) return e;
  return nullptr;
}

void* StringHash::valueFor(const ByteString* key) const {
  StringHashEntry* e = findEntry(key, nullptr);
  return e ? e->value.p : nullptr;
}

void* StringHash::valueForCString(const char* key) const {
  StringHashEntry* e = findEntryByCString(key, nullptr);
  return e ? e->value.p : nullptr;
}

intptr_t StringHash::intValueFor(const ByteString* key) const {
  StringHashEntry* e = findEntry(key, nullptr);
  return e ? e->value.i : 0;
}

intptr_t StringHash::intValueForCString(const char* key) const {
  StringHashEntry* e = findEntryByCString(key, nullptr);
  return e ? e->value.i : 0;
}

// The entry must be in the given bucket, because the walk to the link that points at it has no end
// test. The value is read out before the entry is deleted.
void* StringHash::removeEntry(StringHashEntry* e, int bucket) {
  StringHashEntry** link = &buckets_[bucket];
  while (*link != e) link = &(*link)->next;
  *link = e->next;
  if (ownsKeys_) delete e->key;
  void* value = e->value.p;
  delete e;
  --count_;
  return value;
}

void* StringHash::take(const ByteString* key) {
  int bucket;
  StringHashEntry* e = findEntry(key, &bucket);
  return e ? removeEntry(e, bucket) : nullptr;
}

void* StringHash::takeByCString(const char* key) {
  int bucket;
  StringHashEntry* e = findEntryByCString(key, &bucket);
  return e ? removeEntry(e, bucket) : nullptr;
}

void StringHash::beginIteration(StringHashIterator** iter) const {
  *iter = new StringHashIterator;
  (*iter)->bucket = -1;
  (*iter)->entry = nullptr;
}

bool StringHash::nextEntry(StringHashIterator** iter, ByteString** key, void** value) const {
  if (!*iter) return false;
  StringHashIterator* it = *iter;
  // A fresh iterator has a null entry and bucket -1, so the loop below starts at bucket 0. Later
  // calls move along the chain first and look for the next non-empty bucket only when it ends.
  if (it->entry) it->entry = it->entry->next;
  while (!it->entry) {
    if (++it->bucket >= size_) {
      // Clearing the caller's pointer makes a further nextEntry return false and a later
      // endIteration harmless.
      delete it;
      *iter = nullptr;
      return false;
    }
    it->entry = buckets_[it->bucket];
  }
  *key = it->entry->key;
  *value = it->entry->value.p;
  return true;
}

bool StringHash::nextEntryInt(StringHashIterator** iter, ByteString** key, intptr_t* value) const {
  void* p = nullptr;
  if (!nextEntry(iter, key, &p)) return false;
  *value = reinterpret_cast<intptr_t>(p);
  return true;
}

void StringHash::endIteration(StringHashIterator** iter) const {
  delete *iter;
  *iter = nullptr;
}
