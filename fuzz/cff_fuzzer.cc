// Fuzz target: a CFF font program through the parser and the three PostScript converters.
#include <cstddef>
#include <cstdint>

#include "fontfile/FoFiType1C.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"

namespace {
// Output callback that drops the bytes and adds their length to the int64_t behind the stream
// pointer.
void discard(void* stream, const char*, int length) { *static_cast<int64_t*>(stream) += length; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The 1 MiB cap also keeps the cast of size to int exact.
  if (size > (1 << 20)) return 0;
  setErrorQuiet(true);
  FoFiType1C* ff = FoFiType1C::fromBuffer(reinterpret_cast<const char*>(data),
                                          static_cast<int>(size));
  if (!ff) return 0;
  ff->fontName();
  if (const char* const* enc = ff->encodingNames()) {
    for (int i = 0; i < 256; ++i) (void)enc[i];
  }
  int n;
  // The map is the caller's to free.
  memFree(ff->cidToGidMap(&n));
  int64_t written = 0;
  // The converters run one after another on the same parsed font, so state left by one is visible
  // to the next. Type 1 output is requested with both values of the flag.
  ff->writeType1(nullptr, nullptr, true, discard, &written);
  ff->writeType1("Fuzz", nullptr, false, discard, &written);
  ff->writeCidType0("Fuzz", discard, &written);
  ff->writeType0("Fuzz", discard, &written);
  delete ff;
  return 0;
}
