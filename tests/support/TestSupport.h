// Helpers shared by the test binaries: capture of reported errors, fixture and corpus paths,
// and running the command-line host.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class EngineDocument;

namespace vorn_test {

struct ReportedError {
  int64_t pos;
  std::string message;
  // "Error (pos): message" or "Error: message", as the engine would print it.
  std::string text() const;
};

// Captures every reportError call made while it lives.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  const std::vector<ReportedError>& errors() const { return errors_; }
  std::vector<std::string> messages() const;
  // All captured texts, one per line (for readable assertion output).
  std::string joined() const;
  bool contains(const std::string& fragment) const;
  void clear() { errors_.clear(); }

 private:
  static void hook(void* data, int64_t pos, const char* message);
  std::vector<ReportedError> errors_;
  void* prevData_;
  void (*prevHook_)(void*, int64_t, const char*);
};

std::string sourcePath(const std::string& relative);
std::string fixturePath(const std::string& name);
std::string binaryPath(const std::string& relative);
// The corpus folder (VORN_CORPUS, else ../shared/corpus beside the source tree), or "".
std::string corpusDir();
// Corpus files whose manifest features contain the tag (all files when tag is empty).
struct CorpusFile {
  std::string path;      // absolute
  std::string relative;  // as in the manifest
  int pages = 0;
  std::string password;  // '' none, '-' empty user password
  std::string features;
  std::string note;
};
std::vector<CorpusFile> corpusFiles(const std::string& tag = "");

// A corpus file opened from its bytes (which must outlive it) with the manifest's user
// password; check ok before use.
std::unique_ptr<EngineDocument> openCorpusDocument(const CorpusFile& file, const std::string& bytes);

// The abort callback of page rendering stopping a page once a time cap has passed (pass the
// deadline as the callback's data); hit tells whether it did.
struct PageDeadline {
  explicit PageDeadline(std::chrono::seconds cap) : end(std::chrono::steady_clock::now() + cap) {}
  static int check(void* data);
  std::chrono::steady_clock::time_point end;
  bool hit = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// A fresh empty folder for a test.
std::string makeTempDir(const std::string& name);

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs an argument vector (no shell), feeding input on standard input.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = "");
// Runs the vorn tool.
CommandResult runVorn(const std::vector<std::string>& args, const std::string& input = "");
bool haveProgram(const std::string& name);

}  // namespace vorn_test

#define VORN_REQUIRE_CORPUS()                                                   \
  do {                                                                          \
    if (vorn_test::corpusDir().empty())                                         \
      GTEST_SKIP() << "corpus not found (set VORN_CORPUS or ../shared/corpus)"; \
  } while (0)
