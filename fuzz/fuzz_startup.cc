// The start-up every fuzz target shares: what a host does before it opens a document. The
// replay program calls it before the first input; libFuzzer calls it once by this name.
#include <cstddef>

#include "codecs/CodecFilters.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  registerCodecFilters();
  return 0;
}
