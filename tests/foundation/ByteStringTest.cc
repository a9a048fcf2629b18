/*
 * Checks ByteString's growth, in-place editing, comparison and placeholder formatting against
 * exact expected texts. The formatting tests call fmt, which formats into a fresh ByteString and
 * returns it through str. str copies by length, so a NUL inside a result takes part in the
 * comparison. The tests share no state.
 */
#include "foundation/ByteString.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string str(const ByteString& s) { return std::string(s.text(), s.length()); }

template <typename... Args>
std::string fmt(const char* pattern, Args... args) {
  ByteString s;
  s.appendFormat(pattern, args...);
  return str(s);
}

// The capacity has to hold the text and its NUL: 7 fits in 8, but 8 needs 16. Small sizes are
// powers of two; 3145727 gives 3145728, which is three times 1048576 and no power of two.
TEST(ByteString, CapacitiesFollowTheSizeClasses) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 8}, {7, 8}, {8, 16}, {9, 16}, {15, 16}, {100, 128}, {128, 256},
      {1048576, 2097152}, {3145727, 3145728},
  };
  for (auto [len, cap] : cases) EXPECT_EQ(ByteString::capacityFor(len), cap) << len;
}

TEST(ByteString, EditingKeepsTheTerminatingNul) {
  ByteString s("hello");
  s.appendChar('\0')->appendCString("x");
  EXPECT_EQ(s.length(), 7);
  EXPECT_EQ(s.text()[7], '\0');
  s.insertChar(0, '>');
  EXPECT_EQ(str(s), std::string(">hello\0x", 8));
  s.eraseRange(1, 100);  // past the end: the tail only
  EXPECT_EQ(str(s), ">");
  s.eraseRange(0, 0);
  s.eraseRange(0, -3);
  EXPECT_EQ(str(s), ">");
  // Source and destination are one object here, so only the byte present before the call may be
  // copied.
  s.appendString(&s);  // appending to itself
  EXPECT_EQ(str(s), ">>");
  ByteString t("MiXeD 123");
  EXPECT_EQ(str(*t.toUpper()), "MIXED 123");
  EXPECT_EQ(str(*t.toLower()), "mixed 123");
}

TEST(ByteString, GrowingByteByByteKeepsContent) {
  ByteString s;
  std::string ref;
  for (int i = 0; i < 5000; ++i) {
    // The cast wraps every 256 steps, so the text also holds NULs and bytes above 127.
    s.appendChar(static_cast<char>(i));
    ref.push_back(static_cast<char>(i));
  }
  EXPECT_EQ(str(s), ref);
  ByteString sub(s, 10, 20);
  EXPECT_EQ(str(sub), ref.substr(10, 20));
}

TEST(ByteString, Comparisons) {
  ByteString ab("ab"), abc("abc"), high("\x80"), letterA("A");
  EXPECT_LT(ab.compareTo(&abc), 0);
  EXPECT_EQ(abc.compareToCString("ab"), 1);
  EXPECT_EQ(abc.compareToCString("abcd"), -1);
  EXPECT_EQ(abc.compareToCString("abc"), 0);
  // Bytes compare as signed values: 0x80 counts as -128 and sorts before 'A', which is 65.
  EXPECT_LT(high.compareTo(&letterA), 0);
}

TEST(ByteString, FormattingTable) {
  EXPECT_EQ(fmt("{0:d}", -42), "-42");
  EXPECT_EQ(fmt("{0:5d}", -42), "  -42");
  // For numbers a minus in the width aligns left; for strings, further down, it aligns right.
  EXPECT_EQ(fmt("{0:-5d}", -42), "-42  ");
  EXPECT_EQ(fmt("{0:05d}", -42), "-0042");
  EXPECT_EQ(fmt("{0:d}", INT_MIN), "-2147483648");
  EXPECT_EQ(fmt("{0:x}", 255), "ff");
  EXPECT_EQ(fmt("{0:x}", -1), "-1");
  EXPECT_EQ(fmt("{0:ux}", -1), "ffffffff");
  EXPECT_EQ(fmt("{0:08b}", 5), "00000101");
  EXPECT_EQ(fmt("{0:03o}", 8), "010");
  EXPECT_EQ(fmt("{0:02x}", 10), "0a");
  EXPECT_EQ(fmt("{0:ud}", -1), "4294967295");
  EXPECT_EQ(fmt("{0:ld} {0:uld}", 7), "7 7");
  EXPECT_EQ(fmt("{0:.2f}", 3.14159), "3.14");
  EXPECT_EQ(fmt("{0:.2f}", 2.5), "2.50");
  EXPECT_EQ(fmt("{0:.4g}", 2.5), "2.5");
  EXPECT_EQ(fmt("{0:.4g}", 2.0), "2");
  EXPECT_EQ(fmt("{0:.4g}", 100.0), "100");
  // The g precision counts digits after the point, not significant ones: 12.375 stays whole under
  // .4g, and trailing zeros are dropped.
  EXPECT_EQ(fmt("{0:.4g}", 12.375), "12.375");
  EXPECT_EQ(fmt("{0:.2g}", 0.125), "0.13");
  EXPECT_EQ(fmt("{0:.0g}", 2.5), "3");
  EXPECT_EQ(fmt("{0:.0f}", 3.0), "3.");
  EXPECT_EQ(fmt("{0:.2f}", -0.001), "-0.00");
  EXPECT_EQ(fmt("{0:.2g}", -0.001), "-0");
  EXPECT_EQ(fmt("{0:5s}", "ab"), "ab   ");
  EXPECT_EQ(fmt("{0:-5s}", "ab"), "   ab");
  EXPECT_EQ(fmt("{0:c}{1:c}", 'x', 'y'), "xy");
  EXPECT_EQ(fmt("{0:w}|", 3), "   |");
  EXPECT_EQ(fmt("a{{b}}c}"), "a{b}c}");
  EXPECT_EQ(fmt("{0:.2f} {0:.2f} {1:.2f} {2:.2f} re s\n", 1.0, 2.0, 3.0), "1.00 1.00 2.00 3.00 re s\n");
}

TEST(ByteString, FormattingStopsSilentlyOnBadPlaceholders) {
  // Two arguments are given, yet {1} stops the output: an index must first appear in order, 0
  // before 1. Text already written stays.
  EXPECT_EQ(fmt("x{1:d}y", 1, 2), "x");
  EXPECT_EQ(fmt("a{0:q}b", 1), "a");
  EXPECT_EQ(fmt("a{0d}b", 1), "a");
  EXPECT_EQ(fmt("a{x}b"), "a");
  EXPECT_EQ(fmt("a{0:d", 1), "a");
}

TEST(ByteString, FormattingTextWithNulAndManyArguments) {
  ByteString nul("a\0b", 3);
  EXPECT_EQ(fmt("[{0:t}]", &nul), std::string("[a\0b]", 5));
  EXPECT_EQ(fmt("{0:d}{1:d}{2:d}{3:d}{4:d}{5:d}{6:d}{7:d}{8:d}{9:d}", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9),
            "0123456789");
  // The caller owns the returned string.
  ByteString* s = ByteString::newFormatted("{0:s}-{1:d}", "n", 5);
  EXPECT_EQ(str(*s), "n-5");
  delete s;
}

TEST(ByteString, NonFiniteRealsFormatAsZero) {
  EXPECT_EQ(fmt("{0:.2f}", std::numeric_limits<double>::quiet_NaN()), "0.00");
  EXPECT_EQ(fmt("{0:.2g}", std::numeric_limits<double>::infinity()), "0");
}

}  // namespace
