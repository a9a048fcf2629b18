/*
 * Guards one process-wide critical section with an atomic flag that is set after the section is
 * created and cleared before it is deleted.
 */
#include "foundation/LibraryLock.h"

#include <atomic>

#include "platform/CriticalSection.h"

namespace {
plat::CRITICAL_SECTION librarySection;
std::atomic<bool> libraryLockReady{false};
}  // namespace

void LibraryLock::initialize() {
  if (libraryLockReady.load()) return;
  plat::InitializeCriticalSection(&librarySection);
  libraryLockReady.store(true);
}

void LibraryLock::destroy() {
  // The exchange lets only one call go on to delete; repeated calls return here.
  if (!libraryLockReady.exchange(false)) return;
  plat::DeleteCriticalSection(&librarySection);
}

void LibraryLock::enter() {
  if (libraryLockReady.load()) plat::EnterCriticalSection(&librarySection);
}

void LibraryLock::leave() {
  if (libraryLockReady.load()) plat::LeaveCriticalSection(&librarySection);
}
