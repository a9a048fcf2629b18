// LockedRefCount: the reference count of an object shared between threads (CMaps,
// code-to-Unicode tables, output encodings), guarded by a critical section of its own. It
// starts at 1, for the object's maker.
//
//   void Map::addRef() { refs_.addRef(); }
//   void Map::release() { if (refs_.releaseIsLast()) delete this; }
#pragma once
#include <cstdint>

#include "platform/CriticalSection.h"

class LockedRefCount {
 public:
  LockedRefCount() { plat::InitializeCriticalSection(&lock_); }
  ~LockedRefCount() { plat::DeleteCriticalSection(&lock_); }
  LockedRefCount(const LockedRefCount&) = delete;
  LockedRefCount& operator=(const LockedRefCount&) = delete;

  void addRef() {
    plat::CriticalSectionGuard g(&lock_);
    ++count_;
  }
  // Drops one reference; true when it was the last, and the caller frees the object.
  bool releaseIsLast() {
    plat::CriticalSectionGuard g(&lock_);
    return --count_ == 0;
  }
  // Whether more than one reference is held.
  bool isShared() {
    plat::CriticalSectionGuard g(&lock_);
    return count_ > 1;
  }

 private:
  int32_t count_ = 1;
  plat::CRITICAL_SECTION lock_;
};
