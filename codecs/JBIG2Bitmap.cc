#include "codecs/JBIG2Bitmap.h"

#include <cstring>
#include <new>

#include "foundation/Memory.h"

JBIG2Bitmap::JBIG2Bitmap(JBIG2MemoryBudget* budget, uint32_t segNum, int w, int h)
    : JBIG2Segment(segNum), budget_(budget), w_(w), h_(h), line_((w + 7) >> 3) {}

int64_t JBIG2Bitmap::charged() const {
  return static_cast<int64_t>(sizeof(JBIG2Bitmap)) + (data_ ? static_cast<int64_t>(h_) * line_ + 1 : 0);
}

JBIG2Bitmap* JBIG2Bitmap::create(JBIG2MemoryBudget* budget, uint32_t segNum, int64_t w, int64_t h, int64_t maxPixels) {
  if (w < 0 || h < 0 || w > maxPixels || (h > 0 && w > 0 && h > maxPixels / w) || h > maxPixels) return nullptr;
  int64_t line = (w + 7) >> 3;
  int64_t bytes = (w > 0 && h > 0) ? h * line + 1 : 0;
  if (!budget->charge(static_cast<int64_t>(sizeof(JBIG2Bitmap)) + bytes)) return nullptr;
  uint8_t* data = nullptr;
  if (bytes > 0) {
    data = static_cast<uint8_t*>(tryMemAllocZeroed(bytes, 1));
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
  uint8_t* d = static_cast<uint8_t*>(tryMemRealloc(data_, newBytes));
  if (!d) {
    budget_->credit(newBytes - oldBytes);
    return false;
  }
  data_ = d;
  int oldH = h_;
  std::memset(data_ + static_cast<int64_t>(oldH) * line_, fillPixel ? 0xFF : 0x00, (newHeight - oldH) * line_);
  data_[newBytes - 1] = 0;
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

inline void applyOp(uint8_t* d, uint32_t s, uint32_t m, int op) {
  uint32_t v = *d;
  switch (op) {
    case jbig2CombOr: v |= s & m; break;
    case jbig2CombAnd: v &= s | ~m; break;
    case jbig2CombXor: v ^= s & m; break;
    case jbig2CombXnor: v ^= ~s & m; break;
    default: v = (v & ~m) | (s & m); break;
  }
  *d = static_cast<uint8_t>(v);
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
  int64_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
  uint32_t firstMask = 0xFFu >> (x0 & 7);
  uint32_t lastMask = (0xFF00u >> (((x1 - 1) & 7) + 1)) & 0xFF;
  for (int64_t dy = y0; dy < y1; ++dy) {
    const uint8_t* srow = src->row(static_cast<int>(dy - y));
    uint8_t* drow = row(static_cast<int>(dy));
    int64_t sx = b0 * 8 - x;
    if (b0 == b1) {
      applyOp(drow + b0, sourceByte(srow, src->line_, sx), firstMask & lastMask, op);
      continue;
    }
    applyOp(drow + b0, sourceByte(srow, src->line_, sx), firstMask, op);
    sx += 8;
    int64_t b = b0 + 1;
    if ((sx & 7) == 0 && sx >= 0) {
      // Byte-aligned source: the inner bytes need no shifting.
      const uint8_t* s = srow + (sx >> 3);
      uint8_t* d = drow + b;
      int64_t n = b1 - b;
      switch (op) {
        case jbig2CombOr: for (int64_t i = 0; i < n; ++i) d[i] |= s[i]; break;
        case jbig2CombAnd: for (int64_t i = 0; i < n; ++i) d[i] &= s[i]; break;
        case jbig2CombXor: for (int64_t i = 0; i < n; ++i) d[i] ^= s[i]; break;
        case jbig2CombXnor: for (int64_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(~(d[i] ^ s[i])); break;
        default: std::memcpy(d, s, static_cast<size_t>(n)); break;
      }
      sx += n * 8;
      b = b1;
    } else {
      int sh = static_cast<int>(sx & 7);
      int64_t sb = sx >> 3;
      for (; b < b1; ++b, ++sb, sx += 8) {
        // Inner destination bytes take whole source bytes sb and sb + 1, both inside the
        // source row except at its right end, which the last byte handles.
        uint32_t s = ((static_cast<uint32_t>(srow[sb]) << sh) | (sb + 1 < src->line_ ? srow[sb + 1] >> (8 - sh) : 0)) & 0xFF;
        applyOp(drow + b, s, 0xFF, op);
      }
    }
    applyOp(drow + b1, sourceByte(srow, src->line_, sx), lastMask, op);
  }
}
