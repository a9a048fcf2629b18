/*
 * Sizes one bitmap box for a whole font, then keeps bitmaps and tags in two parallel blocks where
 * slot set * kWays + j means the same glyph in both. When the constructor returns early, data_
 * stays null, so find misses and store does nothing. The ages in a set are a permutation of 0 to 7
 * at all times, so store finds exactly one slot to replace.
 */
#include "devices/Type3GlyphCache.h"

#include <cmath>
#include <cstring>

#include "foundation/Limits.h"
#include "foundation/Memory.h"

Type3GlyphCache::Type3GlyphCache(ObjRef fontA, const double* m, double xt, double yt, const double* b,
                                 bool antialiasA)
    : font(fontA), validBBox(false), antialias(antialiasA), glyphX(0), glyphY(0), glyphW(0), glyphH(0),
      glyphSize(0), sets(0) {
  for (int i = 0; i < 4; ++i) matrix[i] = m[i];
  double xMin, yMin, xMax, yMax;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) {
    // With xt = 100 the box runs from 95 to 125, which makes w 33; h comes to 48 for a whole yt.
    xMin = xt - 5;
    xMax = xt + 25;
    yMin = yt - 30;
    yMax = yt + 15;
  } else {
    validBBox = true;
    const double xs[2] = {b[0], b[2]}, ys[2] = {b[1], b[3]};
    xMin = yMin = HUGE_VAL;
    xMax = yMax = -HUGE_VAL;
    // All four corners are mapped, since rotation or skew can make any of them the extreme one.
    for (double x : xs) {
      for (double y : ys) {
        const double dx = m[0] * x + m[2] * y + xt, dy = m[1] * x + m[3] * y + yt;
        xMin = std::fmin(xMin, dx);
        xMax = std::fmax(xMax, dx);
        yMin = std::fmin(yMin, dy);
        yMax = std::fmax(yMax, dy);
      }
    }
  }
  // Boxes too large (or not finite) for a bitmap cache leave the cache empty: their glyphs
  // are drawn directly.
  const double w = std::ceil(xMax) - std::floor(xMin) + 3, h = std::ceil(yMax) - std::floor(yMin) + 3;
  const double maxSide = 1 << 15;
  // Written as a negated test so that NaN is refused too; past it, the casts to int32_t are in
  // range.
  if (!(w > 0 && w < maxSide && h > 0 && h < maxSide && std::fabs(xMin - xt) < maxSide &&
        std::fabs(yMin - yt) < maxSide)) {
    return;
  }
  glyphX = static_cast<int32_t>(std::floor(xMin - xt));
  glyphY = static_cast<int32_t>(std::floor(yMin - yt));
  glyphW = static_cast<int32_t>(w);
  glyphH = static_cast<int32_t>(h);
  // One byte per pixel, or one bit with rows padded to whole bytes: 33 by 48 pixels take 1584 or
  // 240 bytes.
  const int64_t size = antialias ? int64_t(glyphW) * glyphH : int64_t(glyphH) * ((glyphW + 7) >> 3);
  if (size * kWays > limits::kMaxType3CacheBytes) return;
  glyphSize = static_cast<int32_t>(size);
  // A power of two in each case, because find and store mask the code with sets - 1.
  sets = glyphSize <= 256 ? 8 : glyphSize <= 512 ? 4 : glyphSize <= 1024 ? 2 : 1;
  data_ = static_cast<uint8_t*>(tryMemAlloc(int64_t(sets) * kWays * glyphSize));
  tags_ = static_cast<Type3GlyphTag*>(tryMemAllocZeroed(int64_t(sets) * kWays, sizeof(Type3GlyphTag)));
  if (!data_ || !tags_) {
    memFree(data_);
    memFree(tags_);
    data_ = nullptr;
    tags_ = nullptr;
    return;
  }
  for (int i = 0; i < sets * kWays; ++i) tags_[i].age = static_cast<uint16_t>(i % kWays);
}

Type3GlyphCache::~Type3GlyphCache() {
  memFree(data_);
  memFree(tags_);
}

bool Type3GlyphCache::isFor(ObjRef f, const double* m) const {
  return f.num == font.num && f.gen == font.gen && m[0] == matrix[0] && m[1] == matrix[1] && m[2] == matrix[2] &&
         m[3] == matrix[3];
}

bool Type3GlyphCache::fits(double xMin, double yMin, double xMax, double yMax) const {
  return glyphX <= xMin && glyphY <= yMin && xMax <= glyphX + glyphW && yMax <= glyphY + glyphH;
}

const uint8_t* Type3GlyphCache::find(int code) const {
  if (!data_) return nullptr;
  const int set = code & (sets - 1);
  for (int j = 0; j < kWays; ++j) {
    const Type3GlyphTag& t = tags_[set * kWays + j];
    // Bit 15 is needed because a zeroed tag would otherwise match code 0.
    if ((t.age & 0x8000) && t.code == static_cast<uint16_t>(code)) {
      return data_ + static_cast<int64_t>(set * kWays + j) * glyphSize;
    }
  }
  return nullptr;
}

void Type3GlyphCache::store(int code, const uint8_t* bitmap) {
  if (!data_) return;
  const int set = code & (sets - 1);
  for (int j = 0; j < kWays; ++j) {
    Type3GlyphTag& t = tags_[set * kWays + j];
    // The loop runs on after the replacement: the other seven slots must each grow one older to
    // keep the ages distinct.
    if ((t.age & 0x7FFF) == kWays - 1) {
      t.code = static_cast<uint16_t>(code);
      t.age = 0x8000;
      std::memcpy(data_ + static_cast<int64_t>(set * kWays + j) * glyphSize, bitmap, glyphSize);
    } else {
      t.age = static_cast<uint16_t>((t.age & 0x8000) | ((t.age & 0x7FFF) + 1));
    }
  }
}
