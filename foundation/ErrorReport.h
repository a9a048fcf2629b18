// reportError: the engine's one error reporter. Every problem found in a file, a stream or
// page content goes through it with its byte position (or -1), and work goes on.
#pragma once
#include <cstdint>

// Writes "Error (pos): " (pos >= 0) or "Error: ", the printf-formatted message and a
// newline to standard error, unless the quiet flag is set. When a hook is installed the
// message goes to the hook instead (whatever the quiet flag), which is how tests see it.
void reportError(int64_t pos, const char* format, ...) __attribute__((format(printf, 2, 3)));

// How many reports this thread has made (quiet, hooked or filtered alike): a caller that
// keeps what it read can tell whether reading it reported a problem.
uint64_t errorsReportedOnThread();

// The quiet flag (the engine settings' errQuiet).
void setErrorQuiet(bool quiet);
bool errorQuiet();

typedef void (*ErrorHook)(void* data, int64_t pos, const char* message);
// Installs a hook (null removes it); returns the previous one through the out arguments.
void setErrorHook(ErrorHook hook, void* data, ErrorHook* previous = nullptr, void** previousData = nullptr);

// While a filter lives on a thread, a message that thread already reported (the same text,
// whatever its position) is not reported again, so that content run over and over (forms
// drawn thousands of times, a bad operator in each) reports each problem once. Past
// limits::kMaxDistinctMessages different messages one line says so and the rest are left
// out. Filters nest: the innermost one decides. The page interpreter keeps one per page.
class ErrorRepeatFilter {
 public:
  ErrorRepeatFilter();
  ~ErrorRepeatFilter();
  ErrorRepeatFilter(const ErrorRepeatFilter&) = delete;
  ErrorRepeatFilter& operator=(const ErrorRepeatFilter&) = delete;

  // Whether a message of this text is to be reported (and notes it).
  bool admit(const char* message);
  // Whether the limit of different messages was reached.
  bool full() const { return full_; }

 private:
  struct Seen;
  Seen* seen_;
  ErrorRepeatFilter* outer_;
  bool full_ = false;
};
