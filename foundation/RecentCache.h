// RecentCache: the most recently used reference-counted objects of one kind (CMaps,
// code-to-Unicode tables, output encodings), most recent first. Each slot holds one
// reference (T::addRef, T::release). The cache takes no lock: its owner holds the lock that
// guards it.
#pragma once

template <class T, int Slots>
class RecentCache {
 public:
  RecentCache() {
    for (T*& t : slots_) t = nullptr;
  }
  ~RecentCache() {
    for (T* t : slots_) {
      if (t) t->release();
    }
  }
  RecentCache(const RecentCache&) = delete;
  RecentCache& operator=(const RecentCache&) = delete;

  // The first object for which matches(object) is true, moved to the front, with one more
  // reference for the caller; null when none matches.
  template <class Match>
  T* find(Match matches) {
    for (int i = 0; i < Slots; ++i) {
      T* t = slots_[i];
      if (t && matches(t)) {
        for (int j = i; j > 0; --j) slots_[j] = slots_[j - 1];
        slots_[0] = t;
        t->addRef();
        return t;
      }
    }
    return nullptr;
  }

  // Puts the object in front, with a reference of the cache's own; the least recently used
  // one drops out.
  void insert(T* t) {
    if (slots_[Slots - 1]) slots_[Slots - 1]->release();
    for (int j = Slots - 1; j > 0; --j) slots_[j] = slots_[j - 1];
    slots_[0] = t;
    t->addRef();
  }

 private:
  T* slots_[Slots];
};
