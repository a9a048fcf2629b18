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
  for (int set = 0; set < sets_; ++set) {
    if (!(setsReady_[set >> 5] & (1u << (set & 31)))) continue;
    for (int j = 0; j < kWays; ++j) memFree(tags_[set * kWays + j].data);
  }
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
  tags_ = static_cast<SplashGlyphCacheTag*>(memAllocN(sets_ * kWays, sizeof(SplashGlyphCacheTag)));
}

SplashGlyphCacheTag* SplashFont::setTags(int set) {
  SplashGlyphCacheTag* ways = tags_ + set * kWays;
  uint32_t& ready = setsReady_[set >> 5];
  const uint32_t bit = 1u << (set & 31);
  if (!(ready & bit)) {
    for (int j = 0; j < kWays; ++j) {
      ways[j] = SplashGlyphCacheTag{0, 0, 0, static_cast<uint32_t>(j), 0, 0, 0, 0, nullptr};
    }
    ready |= bit;
  }
  return ways;
}

bool SplashFont::lookupGlyph(int code, int xFraction, int yFraction, SplashGlyphImage* image) {
  if (!antialiased_ || cellHeight_ > 50) xFraction = yFraction = 0;
  if (sets_ == 0) return renderGlyph(code, xFraction, yFraction, image);

  int set = code & (sets_ - 1);
  SplashGlyphCacheTag* ways = setTags(set);
  for (int j = 0; j < kWays; ++j) {
    SplashGlyphCacheTag& t = ways[j];
    if ((t.state & kValid) && t.code == code && t.xFraction == xFraction &&
        t.yFraction == yFraction) {
      image->x = t.x;
      image->y = t.y;
      image->width = t.width;
      image->height = t.height;
      image->antialiased = antialiased_;
      image->data = t.data;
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
  // The least recently used way (age 7: the ages are a permutation of the ways) takes the
  // glyph; the others age by one.
  int victim = 0;
  for (int j = 0; j < kWays; ++j) {
    if ((ways[j].state & kAgeMask) == kWays - 1) {
      victim = j;
    } else {
      ++ways[j].state;
    }
  }
  SplashGlyphCacheTag& t = ways[victim];
  // The way keeps the rendered image itself (a copy when it is not the caller's to keep).
  memFree(t.data);
  uint8_t* data = rendered.data;
  if (data && !rendered.freeData) {
    const int64_t rowBytes = antialiased_ ? rendered.width : (rendered.width + 7) >> 3;
    data = static_cast<uint8_t*>(memAllocN(rowBytes, rendered.height));
    std::memcpy(data, rendered.data, rowBytes * rendered.height);
  }
  t = SplashGlyphCacheTag{code,       static_cast<int16_t>(xFraction), static_cast<int16_t>(yFraction),
                          kValid,     rendered.x, rendered.y, rendered.width, rendered.height,
                          data};
  *image = rendered;
  image->data = data;
  image->freeData = false;
  return true;
}
