#include "raster/SplashFont.h"

#include <cstring>

#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "raster/SplashFontFile.h"

namespace {
constexpr uint32_t kValid = 0x80000000u;
constexpr uint32_t kAgeMask = 0x7FFFFFFFu;
}  // namespace

SplashFont::SplashFont(SplashFontFile* file, const double* glyphMatrix, const double* textMatrix,
                       bool antialiased)
    : file_(file), antialiased_(antialiased) {
  std::memcpy(glyphMatrix_, glyphMatrix, sizeof(glyphMatrix_));
  std::memcpy(textMatrix_, textMatrix, sizeof(textMatrix_));
  file_->retain();
}

SplashFont::~SplashFont() {
  memFree(cache_);
  memFree(tags_);
  file_->release();
}

void SplashFont::box(int* xMin, int* yMin, int* xMax, int* yMax) const {
  *xMin = xMin_;
  *yMin = yMin_;
  *xMax = xMax_;
  *yMax = yMax_;
}

bool SplashFont::matches(const SplashFontFile* file, const double* glyphMatrix,
                         const double* textMatrix) const {
  if (file != file_) return false;
  for (int i = 0; i < 4; ++i) {
    if (glyphMatrix[i] != glyphMatrix_[i] || textMatrix[i] != textMatrix_[i]) return false;
  }
  return true;
}

void SplashFont::initCache() {
  int64_t width = int64_t(xMax_) - xMin_ + 3;
  int64_t height = int64_t(yMax_) - yMin_ + 3;
  int64_t size = antialiased_ ? width * height : ((width + 7) >> 3) * height;
  // A cell that no longer fits the cache budget (an enormous glyph matrix) leaves the font
  // uncached: its glyphs are rendered each time and handed out to be freed.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX ||
      size * kWays > limits::kMaxGlyphCacheBytes) {
    sets_ = 0;
    cellWidth_ = cellHeight_ = cellSize_ = 0;
    return;
  }
  cellWidth_ = static_cast<int32_t>(width);
  cellHeight_ = static_cast<int32_t>(height);
  cellSize_ = static_cast<int32_t>(size);
  // As many sets as the cell budget holds, a power of two: a page of body text in one font
  // uses some 50 to 100 codes at up to four phases each, which a few sets of eight ways
  // cannot hold, and re-rendering each glyph through FreeType costs far more than its cell.
  sets_ = 1;
  while (sets_ < kMaxSets && int64_t(sets_) * 2 * kWays * size <= kCellBudget) sets_ *= 2;
  cache_ = static_cast<uint8_t*>(memAllocN(sets_ * kWays, cellSize_));
  tags_ = static_cast<SplashGlyphCacheTag*>(memAllocN(sets_ * kWays, sizeof(SplashGlyphCacheTag)));
  for (int i = 0; i < sets_ * kWays; ++i) {
    tags_[i] = SplashGlyphCacheTag{0, 0, 0, static_cast<uint32_t>(i & 7), 0, 0, 0, 0};
  }
}

bool SplashFont::lookupGlyph(int code, int xFraction, int yFraction, SplashGlyphImage* image) {
  if (!antialiased_ || cellHeight_ > 50) xFraction = yFraction = 0;
  if (sets_ == 0) return renderGlyph(code, xFraction, yFraction, image);

  int set = code & (sets_ - 1);
  SplashGlyphCacheTag* ways = tags_ + set * kWays;
  uint8_t* cells = cache_ + static_cast<int64_t>(set) * kWays * cellSize_;
  for (int j = 0; j < kWays; ++j) {
    SplashGlyphCacheTag& t = ways[j];
    if ((t.state & kValid) && t.code == code && t.xFraction == xFraction &&
        t.yFraction == yFraction) {
      image->x = t.x;
      image->y = t.y;
      image->width = t.width;
      image->height = t.height;
      image->antialiased = antialiased_;
      image->data = cells + static_cast<int64_t>(j) * cellSize_;
      image->freeData = false;
      uint32_t age = t.state & kAgeMask;
      for (int k = 0; k < kWays; ++k) {
        if (k != j && (ways[k].state & kAgeMask) < age) ++ways[k].state;
      }
      t.state = kValid;
      return true;
    }
  }

  SplashGlyphImage rendered;
  if (!renderGlyph(code, xFraction, yFraction, &rendered)) return false;
  if (rendered.width > cellWidth_ || rendered.height > cellHeight_) {
    *image = rendered;
    return true;
  }
  for (int j = 0; j < kWays; ++j) {
    SplashGlyphCacheTag& t = ways[j];
    if ((t.state & kAgeMask) != kWays - 1) {
      ++t.state;
      continue;
    }
    t = SplashGlyphCacheTag{code, static_cast<int16_t>(xFraction), static_cast<int16_t>(yFraction),
                            kValid, rendered.x, rendered.y, rendered.width, rendered.height};
    uint8_t* cell = cells + static_cast<int64_t>(j) * cellSize_;
    int64_t rowBytes = antialiased_ ? rendered.width : (rendered.width + 7) >> 3;
    if (rendered.data) std::memcpy(cell, rendered.data, rowBytes * rendered.height);
    *image = rendered;
    image->data = cell;
    image->freeData = false;
  }
  if (rendered.freeData) memFree(rendered.data);
  return true;
}
