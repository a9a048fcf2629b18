// The library's start-up before the tests of this binary and its shutdown after them.
#include <gtest/gtest.h>

#include "api/DocEntry.h"

namespace {

class ApiEnvironment : public testing::Environment {
 public:
  void SetUp() override { vornAttach(); }
  void TearDown() override { vornDetach(); }
};

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ApiEnvironment);

}  // namespace
