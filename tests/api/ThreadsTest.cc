// Handles on several threads at once: workers open documents (from files and from memory),
// ask about them, search them and close them in a loop, leaving some open; another thread
// closes the handles left idle and now and then one still in use (whose call then ends on an
// entry it holds). No handle may be handed out twice, and the tables end empty. scripts/test
// also runs this test built with ThreadSanitizer (VORN_TSAN). Eight threads also render
// their own documents into bitmaps at once.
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

// Eight threads each render their own document through ConvertPageToBitmap, page after page
// in two modes, while one more thread opens and closes other documents: every bitmap equals
// the one the same page gives on one thread.
TEST(Threads, EightThreadsRenderTheirOwnDocuments) {
  const std::string path = vorn_test::fixturePath("rasterdev/vector.pdf");
  struct Dib {
    QVBVorn::BITMAPINFO info;
    plat::RGBQUAD more[255];
  };
  auto render = [&](unsigned long h, int page, QVBVorn::DIBColorMode mode) {
    Dib dib;
    unsigned char* bits = nullptr;
    std::string pixels;
    if (QVBVorn::ConvertPageToBitmap(h, page, 30, mode, &dib.info, &bits, false, true)) {
      pixels.assign(reinterpret_cast<char*>(bits), dib.info.bmiHeader.biSizeImage);
      QVBVorn::FreeDIBBits(bits);
    }
    return pixels;
  };
  const QVBVorn::DIBColorMode modes[] = {QVBVorn::dibBgr8, QVBVorn::dibGray8};
  std::vector<std::string> expected;
  {
    api_test::Handle doc = api_test::Handle::open(path);
    ASSERT_TRUE(doc);
    for (int page = 1; page <= 2; ++page) {
      for (QVBVorn::DIBColorMode mode : modes) expected.push_back(render(doc.get(), page, mode));
    }
  }
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      const unsigned long h = QVBVorn::OpenPDF(path.c_str(), nullptr, nullptr, 0x40);
      int count = 0;
      QVBVorn::GetPageCount(h, &count);
      QVBVorn::ClosePDF(h);
    }
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&, i] {
      api_test::Handle doc = api_test::Handle::open(path);
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 4; ++k) {
          const int n = (k + i + round) % 4;
          if (render(doc.get(), 1 + n / 2, modes[n % 2]) != expected[n]) ++wrong;
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  stop = true;
  churn.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
