// Fuzz target: a TrueType or OpenType font program through the parser, every lookup and
// every writer.
#include <cstddef>
#include <cstdint>

#include "fontfile/FoFiTrueType.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"

namespace {
// Parses the input as a font, and if that gives an object, runs the lookups and then the writers
// on it. The writers send their output to a callback that only adds up lengths in one shared
// counter.
void discard(void* stream, const char*, int length) { *static_cast<int64_t*>(stream) += length; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  setErrorQuiet(true);
  FoFiTrueType* ff = FoFiTrueType::fromBuffer(reinterpret_cast<const char*>(data),
                                              static_cast<int>(size));
  if (!ff) return 0;
  for (int i = 0; i < ff->cmapCount() && i < 8; ++i) {
    // Steps of 97 keep the loop short, yet still go past 65535, up to 69937.
    for (int c = 0; c < 70000; c += 97) ff->glyphIdForCode(i, c);
  }
  ff->glyphIdForName("A");
  int n;
  memFree(ff->cffCidToGidMap(&n));
  uint16_t map[300];
  // Glyph numbers reach 299 * 7 = 2093, beyond the glyph count of a small font.
  for (int i = 0; i < 300; ++i) map[i] = static_cast<uint16_t>(i * 7);
  int64_t written = 0;
  ff->writeRepairedTrueType(discard, &written, nullptr, nullptr);
  ff->writeRepairedTrueType(discard, &written, "Fuzz", map);
  ff->writeType42("Fuzz", nullptr, map, discard, &written);
  ff->writeCidType2("Fuzz", map, 300, true, discard, &written);
  ff->writeCidType2("Fuzz", nullptr, 0, false, discard, &written);
  ff->writeType0("Fuzz", map, 300, true, discard, &written);
  // These run for every parsed font, whether or not it holds CFF data.
  ff->writeCffAsType1("Fuzz", nullptr, true, discard, &written);
  ff->writeCffAsCidType0("Fuzz", discard, &written);
  ff->writeCffAsType0("Fuzz", discard, &written);
  delete ff;
  return 0;
}
