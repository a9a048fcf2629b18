// Type3GlyphCache: the glyphs of one Type 3 font rendered for one CTM (its linear part),
// each into a small bitmap of a common size, kept in a set-associative cache (8 ways, 1 to 8
// sets by bitmap size). The raster output device keeps up to eight such caches and draws
// cached glyphs as glyph images instead of running their procedures again.
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

struct Type3GlyphTag {
  uint16_t code;
  uint16_t age;  // bit 15: the slot holds a glyph; low bits: age in its set, 0 most recently stored
};

class Type3GlyphCache {
 public:
  static constexpr int kWays = 8;

  // The box of every glyph comes from the font's bounding box mapped by the CTM (m and its
  // translation xt, yt), or, when that box is all zeros, a box around the origin. A box
  // whose bitmaps would exceed the cache's byte limit makes a cache that holds nothing.
  Type3GlyphCache(ObjRef font, const double* m, double xt, double yt, const double* fontBBox, bool antialias);
  ~Type3GlyphCache();
  Type3GlyphCache(const Type3GlyphCache&) = delete;
  Type3GlyphCache& operator=(const Type3GlyphCache&) = delete;

  // Both reference parts and the four matrix entries equal (exactly).
  bool isFor(ObjRef font, const double* m) const;
  bool usable() const { return data_ != nullptr; }
  // The bitmap of a code's glyph, or null when it is not cached.
  const uint8_t* find(int code) const;
  // Keeps a glyph bitmap (glyphSize bytes) in the oldest slot of its set (ages count stores: a hit does not renew a slot).
  void store(int code, const uint8_t* bitmap);
  // Whether a glyph box (device space, relative to the origin) fits the cache's box.
  bool fits(double xMin, double yMin, double xMax, double yMax) const;

  ObjRef font;
  double matrix[4];
  bool validBBox;
  bool antialias;
  int32_t glyphX, glyphY;  // the bitmap's corner relative to the origin, in pixels
  int32_t glyphW, glyphH;
  int32_t glyphSize;        // bytes of one bitmap
  int32_t sets;
  // Open glyphs that draw into this cache: it is never freed while they are open.
  int32_t openGlyphs = 0;

 private:
  uint8_t* data_ = nullptr;
  Type3GlyphTag* tags_ = nullptr;
};
