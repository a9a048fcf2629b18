// Fax data with decoding parameters taken from the first four bytes: K and the flags,
// Columns (16 bits, minus 2), Rows. Reads the decoded rows (up to a cap) by blocks and bytes.
#include <cstddef>
#include <cstdint>

#include "codecs/CCITTFaxStream.h"
#include "foundation/ErrorReport.h"
#include "reader/MemStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  setErrorQuiet(true);
  int k = static_cast<int>(data[0] % 4) - 1;  // -1, 0, 1, 2
  bool endOfLine = data[0] & 4, align = data[0] & 8, endOfBlock = data[0] & 16, blackIs1 = data[0] & 32;
  int columns = (data[1] << 8 | data[2]) - 2;  // -2 .. 65533
  int rows = data[3];
  PdfValue dict;
  dict.makeNull();
  MemStream* source = new MemStream(reinterpret_cast<const char*>(data), 4, static_cast<uint32_t>(size - 4), dict);
  CCITTFaxStream s(source, k, endOfLine, align, columns, rows, endOfBlock, blackIs1);
  for (int pass = 0; pass < 2; ++pass) {
    s.rewind();
    unsigned char buf[4096];
    int64_t total = 0;
    int n;
    while (total < (8 << 20) && (n = s.readBlock(buf, sizeof buf)) > 0) total += n;
    for (int i = 0; i < 64 && s.peekByte() >= 0; ++i) s.readByte();
    s.finish();
  }
  return 0;
}
