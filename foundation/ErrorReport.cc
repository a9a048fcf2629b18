/*
 * Formats a report, checks it against the thread's innermost repeat filter, then gives it to the
 * hook or prints it to standard error. The hook and its data are shared by all threads and change
 * together under a mutex. The filter chain and the report count are kept per thread, so they need
 * no lock.
 */
#include "foundation/ErrorReport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

#include "foundation/Limits.h"

namespace {
std::atomic<bool> gQuiet{false};
std::mutex gHookMutex;
ErrorHook gHook = nullptr;
void* gHookData = nullptr;
thread_local ErrorRepeatFilter* tFilter = nullptr;
thread_local uint64_t tReported = 0;

// FNV-1a of a message text.
uint64_t textHash(const char* s) {
  uint64_t h = 1469598103934665603ull;
  for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ull;
  return h;
}
}  // namespace

struct ErrorRepeatFilter::Seen {
  std::unordered_set<uint64_t> hashes;
};

// Becomes the thread's innermost filter; the destructor puts outer_ back, so filters must end in
// reverse order, on the thread that made them.
ErrorRepeatFilter::ErrorRepeatFilter() : seen_(new Seen()), outer_(tFilter) { tFilter = this; }

ErrorRepeatFilter::~ErrorRepeatFilter() {
  tFilter = outer_;
  delete seen_;
}

bool ErrorRepeatFilter::admit(const char* message) {
  if (full_) return false;
  if (static_cast<int64_t>(seen_->hashes.size()) >= limits::kMaxDistinctMessages) {
    full_ = true;
    return false;
  }
  return seen_->hashes.insert(textHash(message)).second;
}

void setErrorQuiet(bool quiet) { gQuiet = quiet; }
bool errorQuiet() { return gQuiet; }

void setErrorHook(ErrorHook hook, void* data, ErrorHook* previous, void** previousData) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  if (previous) *previous = gHook;
  if (previousData) *previousData = gHookData;
  gHook = hook;
  gHookData = data;
}

uint64_t errorsReportedOnThread() { return tReported; }

void reportError(int64_t pos, const char* format, ...) {
  ++tReported;
  ErrorHook hook;
  void* data;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gHook;
    data = gHookData;
  }
  // The report is already counted, but the filter has not noted it, so the same text can still be
  // shown later.
  if (!hook && gQuiet) return;
  char small[512];
  std::string message;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    message = format;
  } else if (static_cast<size_t>(n) < sizeof small) {
    message.assign(small, n);
  } else {
    // The extra byte is for the NUL vsnprintf writes: a 600-character message needs 601 bytes,
    // then is cut back to 600.
    message.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&message[0], message.size(), format, copy);
    message.resize(static_cast<size_t>(n));
  }
  va_end(copy);
  if (ErrorRepeatFilter* filter = tFilter) {
    const bool wasFull = filter->full();
    if (!filter->admit(message.c_str())) {
      // Only the refusal that has just filled the filter goes on, to send the closing notice
      // instead of its own message.
      if (wasFull || !filter->full()) return;
      pos = -1;
      message = "Too many different problems (limit " + std::to_string(limits::kMaxDistinctMessages) +
                " messages); the rest are not reported";
    }
  }
  if (hook) {
    // The mutex is released by now, so a hook may itself call reportError or setErrorHook.
    hook(data, pos, message.c_str());
    return;
  }
  if (pos >= 0) {
    std::fprintf(stderr, "Error (%lld): %s\n", static_cast<long long>(pos), message.c_str());
  } else {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
  }
  std::fflush(stderr);
}
