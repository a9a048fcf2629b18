// Fuzzes the JBIG2 decoder: the input is a page stream, or (when its first byte is odd) a
// globals stream and a page stream, split after a 2-byte big-endian globals length. The
// whole page is decoded and read out. A small memory budget (which also bounds the work)
// keeps each input fast, so that the fuzzer explores the segment logic rather than large
// bitmaps; the full-size limits are the tests' concern.
#include <cstdint>
#include <cstring>

#include "codecs/JBIG2Stream.h"
#include "foundation/ErrorReport.h"
#include "reader/MemStream.h"

namespace {
void quietHook(void*, int64_t, const char*) {}

PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setErrorHook(quietHook, nullptr);
  if (size < 1 || size > (1u << 24)) return 0;
  const char* p = reinterpret_cast<const char*>(data);
  size_t pos = 1;
  PdfValue globals;
  globals.makeNull();
  if ((data[0] & 1) && size >= 3) {
    size_t glen = static_cast<size_t>(data[1]) << 8 | data[2];
    pos = 3;
    if (glen > size - pos) glen = size - pos;
    globals.makeStream(new MemStream(p, static_cast<uint32_t>(pos), static_cast<uint32_t>(glen), nullValue()));
    pos += glen;
  }
  JBIG2Stream s(new MemStream(p, static_cast<uint32_t>(pos), static_cast<uint32_t>(size - pos), nullValue()), globals,
                int64_t(256) << 10);
  globals.release();
  for (int pass = 0; pass < 2; ++pass) {
    s.rewind();
    unsigned char buf[4096];
    while (s.readBlock(buf, sizeof buf) > 0) {
    }
  }
  s.finish();
  return s.readByte() == -1 ? 0 : 1;
}
