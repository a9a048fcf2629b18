/*
 * Brings decoded JBIG2 data and PBM files into the same Page form, so that a test can compare them
 * row by row, and builds segment bytes by hand. decode() reads a stream to its end and flips the
 * delivered bytes back to 1 = black, while readPbm() loads the expected page. Both clear the
 * padding bits through maskRow(), without which equal pictures could compare unequal; diffPages()
 * then words the difference.
 */
#include "JBIG2TestSupport.h"

#include <sstream>

#include "codecs/JBIG2Stream.h"
#include "reader/MemStream.h"
#include "support/TestSupport.h"

namespace jbig2_test {

namespace {

PdfValue nullValue() {
  PdfValue v;
  v.makeNull();
  return v;
}

void maskRow(std::string* row, int w) {
  // For w = 10, w & 7 is 2 and 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the top two bits.
  // A width divisible by 8 has no padding to clear.
  if ((w & 7) && !row->empty()) (*row)[row->size() - 1] &= static_cast<char>(0xFF00 >> (w & 7));
}

}  // namespace

std::string Page::describe() const {
  std::ostringstream s;
  s << w << "x" << h;
  return s.str();
}

Page readPbm(const std::string& path) {
  Page p;
  std::string d = vorn_test::readFile(path);
  if (d.compare(0, 3, "P4\n") != 0) return p;
  size_t a = 3, b = d.find('\n', a);
  if (b == std::string::npos) return p;
  std::istringstream dims(d.substr(a, b - a));
  int w, h;
  if (!(dims >> w >> h)) return p;
  size_t line = static_cast<size_t>(w + 7) / 8;
  if (d.size() < b + 1 + line * h) return p;
  p.w = w;
  p.h = h;
  for (int y = 0; y < h; ++y) {
    p.rows.push_back(d.substr(b + 1 + line * y, line));
    maskRow(&p.rows.back(), w);
  }
  return p;
}

std::string diffPages(const Page& got, const Page& want) {
  std::ostringstream s;
  if (got.w != want.w || got.h != want.h) {
    s << "size " << got.describe() << ", want " << want.describe();
    return s.str();
  }
  int n = 0;
  for (int y = 0; y < got.h; ++y)
    if (got.rows[y] != want.rows[y]) {
      // The text lists the first five differing rows, but n goes on counting, so the total is
      // right.
      if (n++ < 5) s << "row " << y << " differs; ";
    }
  s << n << " rows differ";
  return s.str();
}

Decoded decode(const std::string& data, const std::string& globals) {
  Decoded out;
  PdfValue g;
  g.makeNull();
  if (!globals.empty()) g.makeStream(new MemStream(globals.data(), 0, static_cast<uint32_t>(globals.size()), nullValue()));
  JBIG2Stream s(new MemStream(data.data(), 0, static_cast<uint32_t>(data.size()), nullValue()), g);
  g.release();
  s.rewind();
  std::string bytes;
  // An int, so that the end mark -1 stays distinct from a delivered byte 0xFF.
  int c;
  while ((c = s.readByte()) != -1) bytes.push_back(static_cast<char>(c ^ 0xFF));
  out.bytes = static_cast<int64_t>(bytes.size());
  const JBIG2Bitmap* bm = s.pageBitmap();
  if (bm && !bytes.empty()) {
    out.page.w = bm->width();
    out.page.h = bm->height();
    size_t line = static_cast<size_t>(bm->bytesPerRow());
    for (int y = 0; y < bm->height(); ++y) {
      out.page.rows.push_back(bytes.substr(line * y, line));
      maskRow(&out.page.rows.back(), bm->width());
    }
  }
  s.finish();
  return out;
}

std::string be16(uint32_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }

std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::string segment(uint32_t num, int type, const std::string& data, const std::vector<uint32_t>& refs) {
  std::string s = be32(num);
  s.push_back(static_cast<char>(type));
  // The reference count sits in the top three bits: two references give 0x40.
  s.push_back(static_cast<char>(refs.size() << 5));
  for (uint32_t r : refs) {
    // The size of a reference follows from this segment's own number: segment 300 writes a
    // reference to segment 2 as 00 02.
    if (num <= 256)
      s.push_back(static_cast<char>(r));
    else if (num <= 65536)
      s += be16(r);
    else
      s += be32(r);
  }
  s.push_back(1);
  return s + be32(static_cast<uint32_t>(data.size())) + data;
}

std::string pageInfo(uint32_t w, uint32_t h, int flags, uint32_t striping) {
  return be32(w) + be32(h) + be32(0) + be32(0) + std::string(1, static_cast<char>(flags)) + be16(striping);
}

std::string regionInfo(uint32_t w, uint32_t h, uint32_t x, uint32_t y, int op) {
  return be32(w) + be32(h) + be32(x) + be32(y) + std::string(1, static_cast<char>(op));
}

}  // namespace jbig2_test
