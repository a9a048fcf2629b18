// Fuzzes the JPXDecode filter: the input is a JP2/JPX file or a bare codestream, decoded
// through a JPXStream over memory, queried for its image parameters and read.
#include <cstdint>

#include "codecs/JPXStream.h"
#include "foundation/ErrorReport.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"

namespace {
void quietHook(void*, int64_t, const char*) {}
// The output is read up to this many bytes: headers can declare large images that have no
// coded tiles and deliver their middle value quickly, but without end for a fuzzer.
constexpr int64_t kReadLimit = 16 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setErrorHook(quietHook, nullptr);
  PdfValue none;
  none.makeNull();
  JPXStream stream(new MemStream(reinterpret_cast<const char*>(data), 0, static_cast<uint32_t>(size), none));
  int bpc = 0;
  StreamColourMode mode = streamCSNone;
  stream.queryImageParams(&bpc, &mode);
  stream.rewind();
  unsigned char buf[4096];
  int64_t total = 0;
  stream.peekByte();
  for (int n; total < kReadLimit && (n = stream.readBlock(buf, sizeof buf)) > 0;) total += n;
  stream.finish();
  stream.readByte();
  setErrorHook(nullptr, nullptr);
  return 0;
}
