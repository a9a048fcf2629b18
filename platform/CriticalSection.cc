/*
 * Backs a critical section with a heap-allocated recursive mutex behind a void pointer: initialise
 * it once before entering, leave as often as entered, and delete it last.
 */
#include "platform/CriticalSection.h"

#include <mutex>

namespace plat {

void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->impl = new std::recursive_mutex(); }

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

}  // namespace plat
