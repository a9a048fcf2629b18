// StringHash: a hash table from ByteString keys to one word of value (a pointer or an
// integer). Keys are taken over (and deleted when ownsKeys); values are never freed.
#pragma once
#include <cstdint>

class ByteString;

struct StringHashEntry {
  ByteString* key;
  union {
    void* p;
    intptr_t i;
  } value;
  StringHashEntry* next;
};

struct StringHashIterator {
  int bucket;
  StringHashEntry* entry;
};

class StringHash {
 public:
  explicit StringHash(bool ownsKeys = false);
  ~StringHash();
  StringHash(const StringHash&) = delete;
  StringHash& operator=(const StringHash&) = delete;

  int count() const { return count_; }
  int bucketCount() const { return size_; }

  // Adds an entry at the head of the key's bucket (the key is taken over). Callers insert a
  // key once.
  void insert(ByteString* key, void* value);
  void insertInt(ByteString* key, intptr_t value);
  // The value for a key, or null (0).
  void* valueFor(const ByteString* key) const;
  void* valueForCString(const char* key) const;
  intptr_t intValueFor(const ByteString* key) const;
  intptr_t intValueForCString(const char* key) const;
  // Unlinks the entry and returns its value; null when absent.
  void* take(const ByteString* key);
  void* takeByCString(const char* key);

  StringHashEntry* findEntry(const ByteString* key, int* bucket) const;
  StringHashEntry* findEntryByCString(const char* key, int* bucket) const;

  // Iteration over buckets in index order, each chain from its head. The table must not be
  // changed during an iteration. nextEntry deletes the iterator at the end.
  void beginIteration(StringHashIterator** iter) const;
  bool nextEntry(StringHashIterator** iter, ByteString** key, void** value) const;
  bool nextEntryInt(StringHashIterator** iter, ByteString** key, intptr_t* value) const;
  void endIteration(StringHashIterator** iter) const;

  static uint32_t hashBytes(const char* bytes, int length);
  static uint32_t hashCString(const char* text);

 private:
  void grow();
  StringHashEntry* insertEntry(ByteString* key);
  void* removeEntry(StringHashEntry* e, int bucket);

  bool ownsKeys_;
  int size_;
  int count_;
  StringHashEntry** buckets_;
};
