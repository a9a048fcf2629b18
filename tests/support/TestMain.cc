// The main of every test binary: the start-up a host makes (the image codecs' filters
// registered), then the tests.
#include <gtest/gtest.h>

#include "codecs/CodecFilters.h"

int main(int argc, char** argv) {
  registerCodecFilters();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
