// Helpers of the interp tests: values built from text, kept alive for a test's scope.
#pragma once
#include <string>

#include "support/ValueText.h"

namespace vorn_test {

struct ParsedValue {
  explicit ParsedValue(const std::string& text) : v(vt.parse(text)) {}
  ~ParsedValue() { v.release(); }
  ParsedValue(const ParsedValue&) = delete;
  ParsedValue& operator=(const ParsedValue&) = delete;
  ValueText vt;
  PdfValue v;
};

}  // namespace vorn_test
