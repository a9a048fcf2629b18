// HandleTable: an ordered map from handle to entry, with the counter that hands out the
// handles, behind a lock of its own: every look-up, insertion, removal and counter step
// holds it, so that hosts may open and close handles on several threads at once. Entries
// are shared: a look-up hands the caller a reference that keeps the entry alive for its
// call, so an erase on another thread frees the entry only when that call has ended.
// Handles are never handed out twice; 0 is never a handle.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "platform/CriticalSection.h"

template <class Entry>
class HandleTable {
 public:
  explicit HandleTable(uint32_t firstHandle) : next_(firstHandle) { plat::InitializeCriticalSection(&lock_); }
  ~HandleTable() {
    entries_.clear();
    plat::DeleteCriticalSection(&lock_);
  }
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // The entry of a handle, or null. Values above 32 bits are never handles.
  std::shared_ptr<Entry> find(unsigned long handle) {
    if (handle == 0 || handle > UINT32_MAX) return nullptr;
    plat::CriticalSectionGuard hold(&lock_);
    auto it = entries_.find(static_cast<uint32_t>(handle));
    return it == entries_.end() ? nullptr : it->second;
  }

  // Stores the entry under the next handle and returns it; 0 (nothing stored) once the
  // counter has run out.
  uint32_t insert(std::shared_ptr<Entry> entry) {
    plat::CriticalSectionGuard hold(&lock_);
    if (next_ == 0) return 0;
    const uint32_t handle = next_;
    entries_.emplace(handle, std::move(entry));
    ++next_;
    return handle;
  }

  // Takes the entry of a handle out of the table (null when there is none).
  std::shared_ptr<Entry> erase(unsigned long handle) {
    if (handle == 0 || handle > UINT32_MAX) return nullptr;
    plat::CriticalSectionGuard hold(&lock_);
    auto it = entries_.find(static_cast<uint32_t>(handle));
    if (it == entries_.end()) return nullptr;
    std::shared_ptr<Entry> entry = std::move(it->second);
    entries_.erase(it);
    return entry;
  }

  // The smallest handle in the table, or 0 when it is empty.
  uint32_t smallest() {
    plat::CriticalSectionGuard hold(&lock_);
    return entries_.empty() ? 0 : entries_.begin()->first;
  }

  size_t size() {
    plat::CriticalSectionGuard hold(&lock_);
    return entries_.size();
  }

  // The handle the next insertion gets.
  uint32_t nextHandle() {
    plat::CriticalSectionGuard hold(&lock_);
    return next_;
  }

 private:
  plat::CRITICAL_SECTION lock_;
  std::map<uint32_t, std::shared_ptr<Entry>> entries_;
  uint32_t next_;
};
