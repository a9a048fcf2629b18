#include "codecs/JBIG2Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/Memory.h"

JBIG2Bitmap::JBIG2Bitmap(JBIG2MemoryBudget* budget, uint32_t segNum, int w, int h)
    : JBIG2Segment(segNum), budget_(budget), w_(w), h_(h), line_((w + 7) >> 3) {}

int64_t JBIG2Bitmap::charged() const {
  return static_cast<int64_t>(sizeof(JBIG2Bitmap)) + (data_ ? static_cast<int64_t>(h_) * line_ + 1 : 0);
}

int64_t JBIG2Bitmap::chargeFor(JBIG2MemoryBudget* budget, int64_t w, int64_t h, int64_t maxPixels) {
  if (w < 0 || h < 0 || w > maxPixels || (h > 0 && w > 0 && h > maxPixels / w) || h > maxPixels) return -1;
  const int64_t line = (w + 7) >> 3;
  const int64_t bytes = static_cast<int64_t>(sizeof(JBIG2Bitmap)) + ((w > 0 && h > 0) ? h * line + 1 : 0);
  return budget->charge(bytes) ? bytes : -1;
}

JBIG2Bitmap* JBIG2Bitmap::create(JBIG2MemoryBudget* budget, uint32_t segNum, int64_t w, int64_t h, int64_t maxPixels) {
  if (w < 0 || h < 0 || w > maxPixels || (h > 0 && w > 0 && h > maxPixels / w) || h > maxPixels) return nullptr;
  int64_t line = (w + 7) >> 3;
  int64_t bytes = (w > 0 && h > 0) ? h * line + 1 : 0;
  if (!budget->charge(static_cast<int64_t>(sizeof(JBIG2Bitmap)) + bytes)) return nullptr;
  uint8_t* data = nullptr;
  if (bytes > 0) {
    data = static_cast<uint8_t*>(tryMemAllocZeroed(bytes + kWordSlack, 1));
    if (!data) {
      budget->credit(static_cast<int64_t>(sizeof(JBIG2Bitmap)) + bytes);
      return nullptr;
    }
  }
  JBIG2Bitmap* bm = new (std::nothrow) JBIG2Bitmap(budget, segNum, static_cast<int>(w), static_cast<int>(h));
  if (!bm) {
    memFree(data);
    budget->credit(static_cast<int64_t>(sizeof(JBIG2Bitmap)) + bytes);
    return nullptr;
  }
  bm->data_ = data;
  return bm;
}

JBIG2Bitmap::~JBIG2Bitmap() {
  budget_->credit(charged());
  memFree(data_);
}

void JBIG2Bitmap::clearPadding(int fromRow) {
  if (!data_ || (w_ & 7) == 0) return;
  uint8_t mask = static_cast<uint8_t>(0xFF00 >> (w_ & 7));
  for (int y = fromRow; y < h_; ++y) row(y)[line_ - 1] &= mask;
}

void JBIG2Bitmap::fill(int pixelValue) {
  if (!data_) return;
  std::memset(data_, pixelValue ? 0xFF : 0x00, static_cast<size_t>(h_) * line_);
  if (pixelValue) clearPadding(0);
}

JBIG2Bitmap* JBIG2Bitmap::slice(int64_t x, int64_t y, int64_t w, int64_t h, int64_t maxPixels) const {
  JBIG2Bitmap* s = create(budget_, 0, w, h, maxPixels);
  if (!s) return nullptr;
  if (s->data_ && data_) s->combine(this, -x, -y, jbig2CombReplace);
  return s;
}

JBIG2Bitmap* JBIG2Bitmap::copy() const {
  JBIG2Bitmap* c = create(budget_, 0, w_, h_, static_cast<int64_t>(w_) * (h_ > 0 ? h_ : 1));
  if (c && data_) std::memcpy(c->data_, data_, static_cast<size_t>(h_) * line_ + 1);
  return c;
}

bool JBIG2Bitmap::grow(int64_t newHeight, int fillPixel, int64_t maxPixels) {
  if (newHeight <= h_ || line_ <= 0) return true;
  if (newHeight > maxPixels / (w_ > 0 ? w_ : 1)) return false;
  int64_t oldBytes = data_ ? static_cast<int64_t>(h_) * line_ + 1 : 0;
  int64_t newBytes = newHeight * line_ + 1;
  if (!budget_->charge(newBytes - oldBytes)) return false;
  uint8_t* d = static_cast<uint8_t*>(tryMemRealloc(data_, newBytes + kWordSlack));
  if (!d) {
    budget_->credit(newBytes - oldBytes);
    return false;
  }
  data_ = d;
  int oldH = h_;
  std::memset(data_ + static_cast<int64_t>(oldH) * line_, fillPixel ? 0xFF : 0x00, (newHeight - oldH) * line_);
  std::memset(data_ + newBytes - 1, 0, 1 + kWordSlack);
  h_ = static_cast<int>(newHeight);
  if (fillPixel) clearPadding(oldH);
  return true;
}

namespace {

// Eight source pixels starting at column sx (which may lie outside the row), packed as a
// byte, most significant first.
inline uint32_t sourceByte(const uint8_t* row, int line, int64_t sx) {
  int64_t b = sx >> 3;  // floor division for negative columns
  int sh = static_cast<int>(sx & 7);
  uint32_t hi = (b >= 0 && b < line) ? row[b] : 0;
  if (sh == 0) return hi;
  uint32_t lo = (b + 1 >= 0 && b + 1 < line) ? row[b + 1] : 0;
  return ((hi << sh) | (lo >> (8 - sh))) & 0xFF;
}

// d OP s on the bits of mask m.
template <int Op>
inline void applyOp(uint8_t* d, uint32_t s, uint32_t m) {
  uint32_t v = *d;
  if constexpr (Op == jbig2CombOr) v |= s & m;
  else if constexpr (Op == jbig2CombAnd) v &= s | ~m;
  else if constexpr (Op == jbig2CombXor) v ^= s & m;
  else if constexpr (Op == jbig2CombXnor) v ^= ~s & m;
  else v = (v & ~m) | (s & m);
  *d = static_cast<uint8_t>(v);
}

// The rows of a combination, for one operator: destination bytes b0 to b1 of rows y0 to
// y1, the source laid at column x (sx = column of the source under destination byte b0).
template <int Op>
void combineRows(const uint8_t* src, int sline, uint8_t* dst, int dline, int64_t rows, int64_t b0, int64_t b1,
                 int64_t sx0, uint32_t firstMask, uint32_t lastMask) {
  const int sh = static_cast<int>(sx0 & 7);
  for (int64_t r = 0; r < rows; ++r, src += sline, dst += dline) {
    int64_t sx = sx0;
    if (b0 == b1) {
      applyOp<Op>(dst + b0, sourceByte(src, sline, sx), firstMask & lastMask);
      continue;
    }
    applyOp<Op>(dst + b0, sourceByte(src, sline, sx), firstMask);
    sx += 8;
    // The inner destination bytes lie wholly over the source: source bytes sb and sb + 1
    // (the latter inside the row but for the last inner byte at the right end).
    int64_t sb = sx >> 3;
    uint8_t* d = dst + b0 + 1;
    const int64_t n = b1 - b0 - 1;
    if (sh == 0) {
      const uint8_t* s = src + sb;
      for (int64_t i = 0; i < n; ++i) {
        if constexpr (Op == jbig2CombOr) d[i] |= s[i];
        else if constexpr (Op == jbig2CombAnd) d[i] &= s[i];
        else if constexpr (Op == jbig2CombXor) d[i] ^= s[i];
        else if constexpr (Op == jbig2CombXnor) d[i] = static_cast<uint8_t>(~(d[i] ^ s[i]));
        else d[i] = s[i];
      }
    } else {
      for (int64_t i = 0; i < n; ++i, ++sb) {
        uint32_t s = ((static_cast<uint32_t>(src[sb]) << sh) | (sb + 1 < sline ? src[sb + 1] >> (8 - sh) : 0)) & 0xFF;
        applyOp<Op>(d + i, s, 0xFF);
      }
    }
    applyOp<Op>(dst + b1, sourceByte(src, sline, sx + n * 8), lastMask);
  }
}

// The rows of a narrow combination (the source at most 7 bytes wide, starting inside the
// destination, which it covers over at most 8 bytes): each source row is gathered into one
// 64-bit word, shifted into place and applied under one mask.
template <int Op>
inline uint64_t applyWordOp(uint64_t v, uint64_t s, uint64_t mask) {
  if constexpr (Op == jbig2CombOr) v |= s & mask;
  else if constexpr (Op == jbig2CombAnd) v &= s | ~mask;
  else if constexpr (Op == jbig2CombXor) v ^= s & mask;
  else if constexpr (Op == jbig2CombXnor) v ^= ~s & mask;
  else v = (v & ~mask) | (s & mask);
  return v;
}

// Eight bytes as a word, the first byte most significant.
inline uint64_t loadWord(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) v = __builtin_bswap64(v);
  return v;
}
inline void storeWord(uint8_t* p, uint64_t v) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Rows whose eight bytes from p on (p advancing by line a row) end by end.
inline int64_t rowsWithWord(const uint8_t* p, int64_t line, const uint8_t* end, int64_t rows) {
  const int64_t room = end - p - 8;
  if (room < 0) return 0;
  return std::min(rows, line > 0 ? room / line + 1 : rows);
}

// srcEnd and dstEnd: the ends of the two bitmaps' memory. Where whole words fit, a row is
// one word of each: the source bytes past the row and the destination bytes past the covered
// ones lie outside the mask (the source's columns end where the mask does), so the store
// gives those destination bytes back unchanged.
template <int Op>
void combineNarrowRows(const uint8_t* src, int sline, const uint8_t* srcEnd, uint8_t* dst, int dline,
                       const uint8_t* dstEnd, int64_t rows, int64_t b0, int64_t b1, int shift, uint64_t mask) {
  const int n = static_cast<int>(b1 - b0) + 1;
  const int64_t wordRows = std::min(rowsWithWord(src, sline, srcEnd, rows), rowsWithWord(dst + b0, dline, dstEnd, rows));
  int64_t r = 0;
  for (; r < wordRows; ++r, src += sline, dst += dline)
    storeWord(dst + b0, applyWordOp<Op>(loadWord(dst + b0), loadWord(src) >> shift, mask));
  for (; r < rows; ++r, src += sline, dst += dline) {
    uint64_t s = 0;
    for (int k = 0; k < sline; ++k) s |= static_cast<uint64_t>(src[k]) << (56 - 8 * k);
    s >>= shift;
    uint8_t* d = dst + b0;
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v |= static_cast<uint64_t>(d[k]) << (56 - 8 * k);
    v = applyWordOp<Op>(v, s, mask);
    for (int k = 0; k < n; ++k) d[k] = static_cast<uint8_t>(v >> (56 - 8 * k));
  }
}

}  // namespace

void JBIG2Bitmap::combine(const JBIG2Bitmap* src, int64_t x, int64_t y, int op) {
  if (op < 0 || op > 4 || !data_ || !src || !src->data_) return;
  // The covered destination rectangle [x0, x1) x [y0, y1).
  int64_t x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
  int64_t x1 = x + src->w_, y1 = y + src->h_;
  if (x1 > w_) x1 = w_;
  if (y1 > h_) y1 = h_;
  if (x0 >= x1 || y0 >= y1) return;
  const int64_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
  const uint32_t firstMask = 0xFFu >> (x0 & 7);
  const uint32_t lastMask = (0xFF00u >> (((x1 - 1) & 7) + 1)) & 0xFF;
  const uint8_t* s = src->row(static_cast<int>(y0 - y));
  uint8_t* d = row(static_cast<int>(y0));
  const int64_t rows = y1 - y0, sx = b0 * 8 - x;
  if (x >= 0 && src->line_ <= 7 && b1 - b0 < 8) {
    // Symbols and patterns: the covered columns [x0, x1) as bits of a word from byte b0.
    const int shift = static_cast<int>(x & 7);
    const int64_t from = x0 - b0 * 8, to = x1 - b0 * 8;  // 0 <= from < to <= 64
    const uint64_t mask = (~uint64_t(0) >> from) & (to >= 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> to));
    const uint8_t* srcEnd = src->data_ + static_cast<int64_t>(src->h_) * src->line_ + 1 + kWordSlack;
    const uint8_t* dstEnd = data_ + static_cast<int64_t>(h_) * line_ + 1 + kWordSlack;
    switch (op) {
      case jbig2CombOr: combineNarrowRows<jbig2CombOr>(s, src->line_, srcEnd, d, line_, dstEnd, rows, b0, b1, shift, mask); break;
      case jbig2CombAnd: combineNarrowRows<jbig2CombAnd>(s, src->line_, srcEnd, d, line_, dstEnd, rows, b0, b1, shift, mask); break;
      case jbig2CombXor: combineNarrowRows<jbig2CombXor>(s, src->line_, srcEnd, d, line_, dstEnd, rows, b0, b1, shift, mask); break;
      case jbig2CombXnor: combineNarrowRows<jbig2CombXnor>(s, src->line_, srcEnd, d, line_, dstEnd, rows, b0, b1, shift, mask); break;
      default: combineNarrowRows<jbig2CombReplace>(s, src->line_, srcEnd, d, line_, dstEnd, rows, b0, b1, shift, mask); break;
    }
    return;
  }
  switch (op) {
    case jbig2CombOr: combineRows<jbig2CombOr>(s, src->line_, d, line_, rows, b0, b1, sx, firstMask, lastMask); break;
    case jbig2CombAnd: combineRows<jbig2CombAnd>(s, src->line_, d, line_, rows, b0, b1, sx, firstMask, lastMask); break;
    case jbig2CombXor: combineRows<jbig2CombXor>(s, src->line_, d, line_, rows, b0, b1, sx, firstMask, lastMask); break;
    case jbig2CombXnor: combineRows<jbig2CombXnor>(s, src->line_, d, line_, rows, b0, b1, sx, firstMask, lastMask); break;
    default: combineRows<jbig2CombReplace>(s, src->line_, d, line_, rows, b0, b1, sx, firstMask, lastMask); break;
  }
}
