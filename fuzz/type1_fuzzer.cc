// Fuzz target: a Type 1 font program (PFA or PFB) through the header parser.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fontfile/FoFiType1.h"

// Hands arbitrary bytes to the font parser and then reads back the name, the 256 encoding slots
// and the matrix, so that faulty results are touched too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  FoFiType1* ff = FoFiType1::fromBuffer(reinterpret_cast<const char*>(data),
                                        static_cast<int>(size));
  size_t total = 0;
  if (const char* name = ff->fontName()) total += std::strlen(name);
  if (const char* const* enc = ff->encodingNames()) {
    for (int i = 0; i < 256; ++i) {
      if (enc[i]) total += std::strlen(enc[i]);
    }
  }
  if (ff->fontMatrix()[0] > 1) ++total;
  delete ff;
  // Masking with 0 returns 0 whatever total holds.
  return static_cast<int>(total & 0);
}
