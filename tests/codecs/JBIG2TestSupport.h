// Helpers of the JBIG2 tests: decoding a stream (with globals) through JBIG2Stream, reading
// PBM pages, and writing segments by hand for the damaged-data cases.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace jbig2_test {

// A bilevel page as rows of packed bytes, 1 = black, the bits after the width cleared.
struct Page {
  int w = -1;
  int h = -1;
  std::vector<std::string> rows;
  bool operator==(const Page& o) const { return w == o.w && h == o.h && rows == o.rows; }
  std::string describe() const;
};

// Reads a P4 file; a page of w = -1 when it is missing or unreadable.
Page readPbm(const std::string& path);
// Differing rows of two pages, as text for a failure message.
std::string diffPages(const Page& got, const Page& want);

struct Decoded {
  Page page;         // from the delivered bytes (w = -1 when nothing is delivered)
  int64_t bytes = 0;  // bytes delivered
};
// Rewinds a JBIG2Stream over data (globals empty: none) and reads it to the end.
Decoded decode(const std::string& data, const std::string& globals = "");

// Segments written by hand (T.88 7.2): 1-byte page association, short-form references.
std::string be16(uint32_t v);
std::string be32(uint32_t v);
std::string segment(uint32_t num, int type, const std::string& data, const std::vector<uint32_t>& refs = {});
std::string pageInfo(uint32_t w, uint32_t h, int flags = 0, uint32_t striping = 0);
std::string regionInfo(uint32_t w, uint32_t h, uint32_t x, uint32_t y, int op = 0);

}  // namespace jbig2_test
