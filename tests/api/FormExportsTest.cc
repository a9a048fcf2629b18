// The export RegExToMaskWrapper: its buffer contract and the conversion rules it applies.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "api/Vorn.h"

using QVBVorn::RegExToMaskWrapper;

// Runs the export through a fixed sequence of calls, with one buffer and one length variable
// shared by them. Length carries the capacity in and the mask length out, so it is set again
// wherever an earlier call could have changed what the next one needs.
TEST(FormExports, RegExToMaskWrapperBufferContract) {
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  int length = 4;
  EXPECT_EQ(RegExToMaskWrapper("[0-9]{3}", &length, buffer), 0);
  EXPECT_EQ(std::string(buffer, 4), std::string("###\0", 4));
  EXPECT_EQ(length, 3);
  std::memset(buffer, 'z', sizeof buffer);
  // Three mask characters would fit but their terminator would not, so the call fails and leaves
  // both length and buffer as they were.
  length = 3;
  EXPECT_EQ(RegExToMaskWrapper("[0-9]{3}", &length, buffer), -1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(RegExToMaskWrapper("[0-9]{3}", nullptr, buffer), 3);
  EXPECT_EQ(RegExToMaskWrapper("[0-9]{3}", &length, nullptr), 3);
  length = 8;
  EXPECT_EQ(RegExToMaskWrapper("x+", &length, buffer), -1);
  EXPECT_EQ(RegExToMaskWrapper("x+", nullptr, nullptr), -1);
  EXPECT_EQ(RegExToMaskWrapper("", &length, buffer), -1);
  EXPECT_EQ(RegExToMaskWrapper(nullptr, &length, buffer), -1);
  EXPECT_EQ(RegExToMaskWrapper("^$", nullptr, nullptr), 0);
  length = -5;
  EXPECT_EQ(RegExToMaskWrapper("x", &length, buffer), -1);
  // The wrapper returns the converter's escapes unchanged, and applies the count rules.
  length = 8;
  // The group's own parentheses vanish, the escaped ones become plain, and the literal # gains a
  // backslash because a bare # stands for a digit.
  EXPECT_EQ(RegExToMaskWrapper("(\\(#\\))", &length, buffer), 0);
  EXPECT_STREQ(buffer, "(\\#)");
  EXPECT_EQ(RegExToMaskWrapper("x{0}", nullptr, nullptr), 0);
  EXPECT_EQ(RegExToMaskWrapper("x{0,}", nullptr, nullptr), -1);
  EXPECT_EQ(RegExToMaskWrapper(std::string(100000, 'a').c_str(), nullptr, nullptr), -1);
}
