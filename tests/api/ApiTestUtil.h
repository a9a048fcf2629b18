// Helpers of the host-interface tests: fixture paths and a handle that closes itself. The
// test binary attaches the library once before its tests and detaches it after them
// (ApiEnvironment.cc), as the shared library's load and unload hooks do.
#pragma once
#include <string>

#include "api/Vorn.h"
#include "support/TestSupport.h"

namespace api_test {

inline std::string fixture(const std::string& name) { return vorn_test::fixturePath("api/" + name); }
inline std::string textFixture(const std::string& name) { return vorn_test::fixturePath("text/" + name); }

// A document handle for the length of a test.
class Handle {
 public:
  explicit Handle(unsigned long h = 0) : h_(h) {}
  static Handle open(const std::string& path, const char* user = nullptr, const char* owner = nullptr) {
    return Handle(QVBVorn::OpenPDF(path.c_str(), owner, user, 0x40));
  }
  ~Handle() { QVBVorn::ClosePDF(h_); }
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = 0; }
  Handle& operator=(Handle&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  unsigned long get() const { return h_; }
  explicit operator bool() const { return h_ != 0; }

 private:
  unsigned long h_;
};

}  // namespace api_test
