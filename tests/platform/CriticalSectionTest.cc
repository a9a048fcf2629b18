// Critical sections: a thread enters its own section again, and another thread waits until
// every entry has been left.
#include "platform/CriticalSection.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(CriticalSection, RecursiveEntryHoldsOutOtherThreads) {
  plat::CRITICAL_SECTION cs;
  plat::InitializeCriticalSection(&cs);
  plat::EnterCriticalSection(&cs);
  plat::EnterCriticalSection(&cs);  // a second entry by the owner does not wait
  std::atomic<bool> entered{false};
  std::thread other([&] {
    plat::CriticalSectionGuard guard(&cs);
    entered = true;
  });
  plat::LeaveCriticalSection(&cs);
  // One entry is still held: the other thread stays out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  plat::LeaveCriticalSection(&cs);
  other.join();
  EXPECT_TRUE(entered);
  plat::DeleteCriticalSection(&cs);
  EXPECT_EQ(cs.impl, nullptr);
}

TEST(CriticalSection, NestedGuardsExcludeEachOther) {
  plat::CRITICAL_SECTION cs;
  plat::InitializeCriticalSection(&cs);
  long counter = 0;  // a plain variable: only the section keeps the increments whole
  constexpr int kThreads = 4, kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        plat::CriticalSectionGuard outer(&cs);
        plat::CriticalSectionGuard inner(&cs);
        long v = counter;
        std::this_thread::yield();
        counter = v + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  plat::DeleteCriticalSection(&cs);
}

}  // namespace
