// Handles on several threads at once: workers open documents (from files and from memory),
// ask about them, search them and close them in a loop, leaving some open; another thread
// closes the handles left idle and now and then one still in use (whose call then ends on an
// entry it holds). No handle may be handed out twice, and the tables end empty. scripts/test
// also runs this test built with ThreadSanitizer (VORN_TSAN).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"

namespace {

using api_test::fixture;

TEST(Threads, OpenQuerySearchAndCloseOnManyThreads) {
  const std::string path = fixture("queries.pdf");
  const std::string bytes = vorn_test::readFile(path);
  ASSERT_FALSE(bytes.empty());
  const size_t before = documentTable->size();

  std::mutex lock;
  std::condition_variable wake;
  std::set<unsigned long> handedOut;
  std::vector<unsigned long> inUse;
  std::deque<unsigned long> idle;
  std::atomic<int> duplicates{0}, workersLeft{0}, failedQueries{0};
  bool done = false;

  const int kWorkers = 4, kRounds = 40;
  workersLeft = kWorkers;
  auto worker = [&](int index) {
    for (int round = 0; round < kRounds; ++round) {
      const bool memory = (round + index) % 2 == 0;
      const unsigned long h = memory ? QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr)
                                     : QVBVorn::OpenPDF(path.c_str(), nullptr, nullptr, 0x40);
      if (!h) {
        ++failedQueries;
        continue;
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        if (!handedOut.insert(h).second) ++duplicates;
        inUse.push_back(h);
      }
      // The other thread may close the handle meanwhile: then the calls fail, nothing more.
      int count = 0;
      const bool open = QVBVorn::GetPageCount(h, &count);
      if (open && count != 4) ++failedQueries;
      for (int page = 1; page <= 4; ++page) {
        long w = 0, hh = 0;
        if (QVBVorn::GetPageSize(h, page, &w, &hh) && (w <= 0 || hh <= 0)) ++failedQueries;
        double box[4] = {0, 0, 0, 0};
        char needle[] = "find me";
        QVBVorn::FindTextPDF(h, needle, false, page, &box[0], &box[1], &box[2], &box[3]);
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        inUse.erase(std::find(inUse.begin(), inUse.end(), h));
        if (round % 3 == 0) {
          idle.push_back(h);  // left for the other thread
          wake.notify_one();
          continue;
        }
      }
      QVBVorn::ClosePDF(h);
    }
    if (--workersLeft == 0) {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
      wake.notify_one();
    }
  };
  auto closer = [&]() {
    int closedInUse = 0;
    for (;;) {
      unsigned long h = 0;
      {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return done || !idle.empty(); });
        if (idle.empty() && done) break;
        h = idle.front();
        idle.pop_front();
        // Now and then a handle a worker is still using.
        if (closedInUse < 10 && !inUse.empty() && h % 2 == 0) {
          QVBVorn::ClosePDF(inUse.front());
          ++closedInUse;
        }
      }
      QVBVorn::ClosePDF(h);
    }
  };

  std::thread closing(closer);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back(worker, i);
  for (std::thread& t : workers) t.join();
  closing.join();

  EXPECT_EQ(duplicates.load(), 0);
  EXPECT_EQ(failedQueries.load(), 0);
  EXPECT_EQ(handedOut.size(), static_cast<size_t>(kWorkers * kRounds));
  EXPECT_EQ(documentTable->size(), before);
}

}  // namespace
