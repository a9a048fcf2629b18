// vorn trace: a page's device calls, one per line, and the command's errors.
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using vorn_test::runVorn;

TEST(TraceCommand, PrintsTheDeviceCallsOfAPage) {
  const std::string file = vorn_test::fixturePath("interp/pages.pdf");
  auto r = runVorn({"trace", file, "-p", "3", "-r", "144"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so this tests a prefix. At 144 dpi a point
  // is 2 pixels: the matrix maps y = 0 to 200 and y = 100 to 0, which turns the page upright on a
  // 200 pixel high device.
  EXPECT_EQ(r.out.rfind("acceptPageSlice dpi=144 144 rotate=0 mediaBox=0 crop=1 slice=-1 -1 -1 -1 printing=0\n"
                        "beginPage 3 200 200\nstoreDefaultMatrix 2 0 0 -2 0 200\napplyAll\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\nstrokePath m 0 0 l 5 5\n"), std::string::npos) << r.out;
  // The three closing lines are 12 + 9 + 11 = 32 bytes; the 32 must follow any change to them.
  EXPECT_EQ(r.out.substr(r.out.size() - 32), "flushOutput\npopState\nfinishPage\n");
}

TEST(TraceCommand, BadPagesAndArguments) {
  const std::string file = vorn_test::fixturePath("interp/pages.pdf");
  auto r = runVorn({"trace", file, "-p", "9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vorn trace: no page 9 (the document has 3)\n");
  // An option without its value, a resolution of zero, an unknown option and no file: all are
  // usage errors, status 2, unlike the absent page above.
  for (auto args : {std::vector<std::string>{"trace", file, "-p"}, {"trace", file, "-r", "0"},
                    {"trace", file, "--bogus"}, {"trace"}}) {
    r = runVorn(args);
    EXPECT_EQ(r.status, 2) << args.size();
  }
}

}  // namespace
