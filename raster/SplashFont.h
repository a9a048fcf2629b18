// SplashFont: a font file scaled to one glyph matrix, with a set-associative cache of the
// glyph images it has rendered (8 ways, 1 to 256 sets: as many as its cell budget holds).
// Fractional x positions (and y positions where the subclass allows them) are cached
// separately, in quarter pixels; glyphs larger than a cell are handed out uncached. A cached
// glyph keeps the image it was rendered into (its own size, not the cell's), so a font holds
// only what it has drawn; the cell size bounds each image and fixes the number of sets.
#pragma once
#include <cstdint>

#include "raster/SplashGlyphImage.h"

class SplashFontFile;
class SplashVectorPath;

struct SplashGlyphCacheTag {
  int32_t code;
  int16_t xFraction;
  int16_t yFraction;
  uint32_t state;  // bit 31: the way holds a glyph; bits 0 to 30: age, 0 most recent
  int32_t x, y, width, height;
  uint8_t* data;  // the glyph's image (owned), or null
};

class SplashFont {
 public:
  virtual ~SplashFont();
  SplashFont(const SplashFont&) = delete;
  SplashFont& operator=(const SplashFont&) = delete;

  // True for the same file object and exactly the same eight matrix entries.
  bool matches(const SplashFontFile* file, const double* glyphMatrix,
               const double* textMatrix) const;

  // The glyph image of a code at a quarter-pixel phase (0 to 3); false when the font has no
  // such glyph. An image with freeData set belongs to the caller.
  virtual bool lookupGlyph(int code, int xFraction, int yFraction, SplashGlyphImage* image);
  // Renders a glyph into a new buffer (freeData set); false when there is no glyph.
  virtual bool renderGlyph(int code, int xFraction, int yFraction, SplashGlyphImage* image) = 0;
  // The glyph's outline in text space (y up), or null.
  virtual SplashVectorPath* glyphOutline(int code) = 0;

  SplashFontFile* fontFile() const { return file_; }
  const double* glyphMatrix() const { return glyphMatrix_; }
  const double* textMatrix() const { return textMatrix_; }
  bool antialiased() const { return antialiased_; }
  void box(int* xMin, int* yMin, int* xMax, int* yMax) const;
  int cacheSets() const { return sets_; }

 protected:
  // Retains the file.
  SplashFont(SplashFontFile* file, const double* glyphMatrix, const double* textMatrix,
             bool antialiased);
  // Sizes and allocates the cache from the box; called once the subclass has set the box.
  void initCache();

  SplashFontFile* file_;
  double glyphMatrix_[4];
  double textMatrix_[4];
  bool antialiased_;
  int32_t xMin_ = 0, yMin_ = 0, xMax_ = 0, yMax_ = 0;

 private:
  static constexpr int kWays = 8;
  // Bytes of cells a scaled font may take for its glyph images, and its most sets.
  static constexpr int64_t kCellBudget = int64_t(512) << 10;
  static constexpr int kMaxSets = 256;

  // A set's ways, set up at its first use.
  SplashGlyphCacheTag* setTags(int set);

  SplashGlyphCacheTag* tags_ = nullptr;
  uint32_t setsReady_[kMaxSets / 32] = {};
  int32_t cellWidth_ = 0, cellHeight_ = 0, cellSize_ = 0;
  int32_t sets_ = 0;  // 0: nothing is cached (cells too large)
};
