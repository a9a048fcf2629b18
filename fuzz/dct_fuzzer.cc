// JPEG data; the first byte picks the ColorTransform parameter (-1, 0, 1, 2). Reads the
// samples (up to a cap) by blocks and bytes, twice, to cover rewinding.
#include <cstddef>
#include <cstdint>

#include "codecs/DCTStream.h"
#include "foundation/ErrorReport.h"
#include "reader/MemStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  setErrorQuiet(true);
  PdfValue dict;
  dict.makeNull();
  MemStream* source = new MemStream(reinterpret_cast<const char*>(data), 1, static_cast<uint32_t>(size - 1), dict);
  DCTStream s(source, static_cast<int>(data[0] % 4) - 1);
  for (int pass = 0; pass < 2; ++pass) {
    s.rewind();
    unsigned char buf[4096];
    int64_t total = 0;
    int n;
    while (total < (16 << 20) && (n = s.readBlock(buf, sizeof buf)) > 0) total += n;
    for (int i = 0; i < 64 && s.peekByte() >= 0; ++i) s.readByte();
  }
  s.finish();
  s.readByte();
  return 0;
}
