/*
 * Draws page content into a pixel raster by turning the interpreter's callbacks into calls on one
 * rasteriser that paints into pixmap_. startDocument makes the font cache, which is null until
 * then. beginPage keeps or replaces the pixmap and makes a new rasteriser on it, and the state and
 * path methods then feed that rasteriser. finishPage either lays the page over its paper at once
 * or leaves this to readFinishedRows, which hands the rows out in order.
 */
#include "devices/SplashOutputDev.h"

#include <cmath>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/PtrList.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxFontCache.h"
#include "interp/GraphicsPath.h"
#include "interp/GraphicsState.h"
#include "raster/SplashBlend.h"
#include "raster/SplashFontCache.h"
#include "raster/SplashPattern.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterizer.h"
#include "raster/SplashVectorPath.h"
#include "reader/EngineSettings.h"

namespace {

// Dash entries passed to the rasteriser.
constexpr int kMaxDashEntries = 20;

// The settings the device reads, with the built-in defaults when no settings object exists
// (tools and tests that never made one).
struct DeviceSettings {
  bool enableFreeType = true, antialias = true, vectorAntialias = true, strokeAdjust = true;
  // A size or dot radius of -1 means unset: setupHalftoneScreen puts in a value that suits the
  // screen type. Screen type 0 leaves the type to the resolution.
  int32_t screenType = 0, screenSize = -1, screenDotRadius = -1;
  double screenGamma = 1, screenBlackThreshold = 0, screenWhiteThreshold = 1;

  DeviceSettings() {
    EngineSettings* s = globalEngineSettings;
    if (!s) return;
    enableFreeType = s->enableFreeType();
    antialias = s->antialias();
    vectorAntialias = s->vectorAntialias();
    strokeAdjust = s->strokeAdjust();
    screenType = s->screenType();
    screenSize = s->screenSize();
    screenDotRadius = s->screenDotRadius();
    screenGamma = s->screenGamma();
    screenBlackThreshold = s->screenBlackThreshold();
    screenWhiteThreshold = s->screenWhiteThreshold();
  }
};

// One side of the page raster: the size in pixels rounded to the nearest integer, at least 1
// (NaN counts as 0). False when it exceeds the longest side a page may have.
bool pageSide(double pixels, int* out) {
  double r = pixels + 0.5;
  // The test is negated because NaN fails every comparison and so ends up here as 1. Rounding
  // comes from the added 0.5 and the truncating cast: 612.4 gives 612 and 612.5 gives 613.
  if (!(r >= 1)) r = 1;
  // Checked before the cast, since converting a double that int cannot hold is undefined. On
  // false, *out is left untouched.
  if (!(r < static_cast<double>(limits::kMaxPageSide) + 1)) return false;
  *out = static_cast<int>(r);
  return true;
}

}  // namespace

SplashOutputDev::SplashOutputDev(SplashPixelFormat format, int rowPadding, bool reverseVideo,
                                 const uint8_t* paperColor, bool topDown, bool allowAntialias)
    : format_(format),
      rowPadding_(rowPadding),
      topDown_(topDown),
      allowAntialias_(allowAntialias),
      reverseVideo_(reverseVideo),
      xref_(nullptr),
      pageRasterOk_(true),
      path_(new SplashVectorPath()),
      fontCache_(nullptr),
      currentFont_(nullptr),
      fontChanged_(false),
      textClipPath_(nullptr),
      savedTextClips_(new PtrList()),
      type3CacheCount_(0),
      type3Frames_(nullptr),
      groups_(nullptr),
      strayRestores_(0) {
  // Mono1 has one bit a pixel and cannot hold partial coverage, so it goes without anti-aliasing
  // whatever the caller and the settings ask for.
  vectorAntialias_ = allowAntialias && DeviceSettings().vectorAntialias && format != SplashPixelFormat::Mono1;
  // 72 dpi is provisional; beginPage sets the screen again from the page's resolution. This has to
  // come before the rasteriser is made, which is given a pointer to halftoneParams_.
  setupHalftoneScreen(72, 72);
  for (int i = 0; i < 4; ++i) paperColor_[i] = paperColor[i];
  pixmap_ = newPagePixmap(0, 0);
  rasterizer_ = new SplashRasterizer(pixmap_, vectorAntialias_, &halftoneParams_);
  rasterizer_->clearTo(paperColor_, 0);
}

SplashOutputDev::~SplashOutputDev() {
  // Type 3 glyphs, text clips and groups are released while the rasteriser and pixmap still exist,
  // and the rasteriser goes before the pixmap it paints into.
  resetType3Glyphs(true);
  dropTextClips();
  delete savedTextClips_;
  discardGroups();
  delete path_;
  delete fontCache_;
  delete rasterizer_;
  delete pixmap_;
  delete spareGroupPixmap_;
  delete spareSoftMask_;
  delete keptFonts_;
}

SplashPixmap* SplashOutputDev::newPagePixmap(int width, int height) const {
  const bool alpha = format_ != SplashPixelFormat::Mono1;
  // The 1 x 1 stand-in is always made, so that the device never lacks a pixmap.
  if (width == 0) return new SplashPixmap(1, 1, rowPadding_, format_, alpha, topDown_);
  return SplashPixmap::createPage(width, height, rowPadding_, format_, alpha, topDown_);
}

void SplashOutputDev::startDocument(XrefResolver* xref) {
  xref_ = xref;
  delete keptFonts_;
  keptFonts_ = nullptr;
  DeviceSettings settings;
  resetType3Glyphs(true);
  // Cleared before the font cache is deleted, so that it does not go on pointing at a font of the
  // last document.
  currentFont_ = nullptr;
  fontChanged_ = true;
  delete fontCache_;
  fontCache_ = new SplashFontCache(settings.enableFreeType,
                                   allowAntialias_ && settings.antialias && format_ != SplashPixelFormat::Mono1);
}

void SplashOutputDev::setupHalftoneScreen(double hDPI, double vDPI) {
  DeviceSettings s;
  SplashHalftoneParams& p = halftoneParams_;
  p.size = s.screenSize;
  p.dotRadius = s.screenDotRadius;
  p.gamma = s.screenGamma;
  p.blackThreshold = s.screenBlackThreshold;
  p.whiteThreshold = s.screenWhiteThreshold;
  int type = s.screenType;
  // Both resolutions must pass the threshold: 300 x 300 dpi selects 3, 300 x 150 selects 1. The
  // limit lies slightly below 300 so that a computed resolution just short of it still counts.
  if (type == 0) type = hDPI > 299.9 && vDPI > 299.9 ? 3 : 1;
  switch (type) {
    case 2:
      // The setting's types 1, 2 and 3 become 0, 1 and 2 in the rasteriser's parameters. Only
      // values still at -1 are filled in, so a configured size or dot radius wins.
      p.type = 1;
      if (p.size == -1) p.size = 10;
      break;
    case 3:
      p.type = 2;
      if (p.size == -1) p.size = 64;
      if (p.dotRadius == -1) p.dotRadius = 2;
      break;
    default:
      p.type = 0;
      if (p.size == -1) p.size = 4;
      break;
  }
}

// Gives null unless fonts are to be kept; otherwise the cache is made at the first request. The
// device keeps ownership.
GfxFontCache* SplashOutputDev::keptFontCache() {
  if (!keepFonts_) return nullptr;
  if (!keptFonts_) keptFonts_ = new GfxFontCache();
  return keptFonts_;
}

// Drops the whole cache, not its oldest entries: with a max of 50, a cache of 50 fonts stays and
// one of 51 goes entirely. A pointer obtained from keptFontCache before this call must be fetched
// again.
void SplashOutputDev::trimKeptFonts(size_t max) {
  if (keptFonts_ && keptFonts_->size() > max) {
    delete keptFonts_;
    keptFonts_ = nullptr;
  }
}

// ---------------------------------------------------------------- pages

void SplashOutputDev::beginPage(int, GraphicsState* state) {
  int width = 1, height = 1;
  pageRasterOk_ = true;
  if (state) {
    setupHalftoneScreen(state->hDPI, state->vDPI);
    bool sidesOk = pageSide(state->pageWidth, &width) && pageSide(state->pageHeight, &height);
    // The product is taken in 64 bits so that two long sides cannot overflow int before the
    // comparison.
    if (!sidesOk || static_cast<int64_t>(width) * height > limits::kMaxPagePixels) {
      reportError(-1, "Page of %.0f x %.0f pixels exceeds the page raster budget (%d pixels a side, %lld in all)",
                  state->pageWidth, state->pageHeight, limits::kMaxPageSide,
                  static_cast<long long>(limits::kMaxPagePixels));
      // An oversized page is not abandoned: it goes on with a 1 x 1 raster, so the drawing calls
      // that follow still have a rasteriser to work on.
      pageRasterOk_ = false;
    }
  }
  resetType3Glyphs(false);
  dropTextClips();
  discardGroups();
  // The old rasteriser goes first, because the pixmap it was built on may be deleted below.
  delete rasterizer_;
  rasterizer_ = nullptr;
  if (!pageRasterOk_) width = height = 1;
  // Transparent paper: colours and alpha 0, composited over the paper colour when the page
  // is finished (a pixmap with an alpha plane), or the paper colour itself (Mono1). A new
  // pixmap comes cleared from the heap; one kept from the last page is cleared here, so
  // that nothing of that page shows through.
  bool cleared = false;
  // The mark is read once and then dropped, so it vouches for the very next page only.
  const bool wasClear = rasterClear_ && pixmap_->alpha;
  rasterClear_ = false;
  nextFinishedRow_ = -1;
  if (wasClear && pixmap_->width == width && pixmap_->height == height) {
    // The last page was read out through readFinishedRows, which cleared it behind.
    cleared = true;
  } else if (pixmap_->width != width || pixmap_->height != height) {
    delete pixmap_;
    pixmap_ = newPagePixmap(width, height);
    // Mono1 is left out because its paper colour has to be painted into the pixels, which clearTo
    // does below.
    cleared = pixmap_ != nullptr && format_ != SplashPixelFormat::Mono1;
    if (!pixmap_) {
      reportError(-1, "Cannot allocate the raster of a page of %d x %d pixels", width, height);
      pageRasterOk_ = false;
      pixmap_ = newPagePixmap(0, 0);
    }
  } else if (format_ != SplashPixelFormat::Mono1) {
    // Zeroes the whole buffer, row padding included; the size is computed as size_t so that a
    // large raster does not overflow int.
    std::memset(pixmap_->bufferStart(), 0, static_cast<size_t>(pixmap_->paddedRowBytes()) * pixmap_->height);
    // Compositing the last page may have removed the alpha plane. If a new one cannot be made,
    // cleared stays false and the page starts through clearTo instead.
    cleared = pixmap_->addClearAlpha();
  }
  rasterizer_ = new SplashRasterizer(pixmap_, vectorAntialias_, &halftoneParams_);
  if (state) rasterizer_->setCurrentMatrix(state->ctm);
  // Black: 0 in every used byte (no ink in Cmyk8).
  const SplashColorBytes black = {0, 0, 0, 0};
  rasterizer_->replaceStrokePattern(new SplashSolidColor(black));
  rasterizer_->replaceFillPattern(new SplashSolidColor(black));
  rasterizer_->setCapStyle(0);
  rasterizer_->setJoinStyle(0);
  rasterizer_->setDashPattern(nullptr, 0, 0);
  rasterizer_->setMiterRatio(10);
  rasterizer_->setFlatnessTolerance(1);
  // The setting is read again for each page, so a change takes effect at the next beginPage.
  rasterizer_->setStrokeAdjustment(DeviceSettings().strokeAdjust);
  if (cleared) {
    rasterizer_->markAllModified();
    // The drawn region then holds every pixel of the page that is not 0.
    rasterizer_->resetDrawnRegion();
  } else {
    rasterizer_->clearTo(paperColor_, 0);
  }
  // Only a page that began as zeros can rely on the drawn region; otherwise finishPage has to take
  // the whole raster as its box.
  finishedBoxKnown_ = cleared;
}

// The page over its paper; the alpha plane goes with the composite (the finished page is
// opaque), and a next page of the same size makes a new one.
void SplashOutputDev::finishPage() {
  if (format_ == SplashPixelFormat::Mono1) return;
  if (hostComposite_ && pixmap_->alpha && pageRasterOk_) {
    // Opens the row reader at row 0 and puts off the compositing; the alpha plane has to stay
    // until the rows are read.
    nextFinishedRow_ = 0;
    if (!finishedBoxKnown_ ||
        !rasterizer_->drawnRegion(&finishedBox_[0], &finishedBox_[1], &finishedBox_[2], &finishedBox_[3])) {
      // Nothing drawn: an empty box; box unknown: the whole raster.
      finishedBox_[0] = finishedBox_[1] = 0;
      // The corners are inclusive, so a maximum of -1 against a minimum of 0 is an empty box. With
      // the box unknown, a 600 x 800 raster gives 0, 0 to 599, 799.
      finishedBox_[2] = finishedBoxKnown_ ? -1 : pixmap_->width - 1;
      finishedBox_[3] = finishedBoxKnown_ ? -1 : pixmap_->height - 1;
    }
    return;
  }
  rasterizer_->compositeOverBackground(paperColor_, false);
}

bool SplashOutputDev::finishedRowsPending() const {
  return nextFinishedRow_ >= 0 && nextFinishedRow_ < pixmap_->height && pixmap_->alpha;
}

bool SplashOutputDev::readFinishedRows(int y, int n, uint8_t* out) {
  // Rows are taken strictly in order, without gaps or repeats, and a request past the end is
  // refused, not shortened. Reading 800 rows in steps of 256 reaches row 768, where n may be 32 at
  // most.
  if (!finishedRowsPending() || y != nextFinishedRow_ || n < 1 || n > pixmap_->height - y) return false;
  rasterizer_->compositeRowsInto(y, y + n, paperColor_, out, true, finishedBox_);
  nextFinishedRow_ = y + n;
  // Only a page read to its last row is marked clear. One left halfway is zeroed or replaced by
  // the next beginPage.
  if (nextFinishedRow_ == pixmap_->height) {
    rasterClear_ = true;
    nextFinishedRow_ = -1;
  }
  return true;
}

// Gives back the page's memory between pages but leaves a 1 x 1 pixmap with a rasteriser, so the
// other methods still have both. The next beginPage sees the different size and allocates anew.
void SplashOutputDev::releasePageRaster() {
  rasterClear_ = false;
  nextFinishedRow_ = -1;
  delete spareSoftMask_;
  spareSoftMask_ = nullptr;
  resetType3Glyphs(false);
  dropTextClips();
  discardGroups();
  delete rasterizer_;
  delete pixmap_;
  pixmap_ = newPagePixmap(0, 0);
  rasterizer_ = new SplashRasterizer(pixmap_, vectorAntialias_, &halftoneParams_);
}

// ---------------------------------------------------------------- state

void SplashOutputDev::pushState(GraphicsState*) {
  saveTextClip();
  rasterizer_->pushState();
}

void SplashOutputDev::popState(GraphicsState*) {
  restoreTextClip();
  // A restore counted here uses up one count and leaves the rasteriser's state stack alone. The
  // text clip has been restored already, which keeps it paired with the save in pushState.
  if (strayRestores_ > 0) {
    --strayRestores_;
    return;
  }
  rasterizer_->popState();
  // The restored state may have another font, so the current one has to be looked at again.
  fontChanged_ = true;
}

// Sends line style, flatness and colours again from the state. The matrix, blend mode and
// opacities are not part of it and go through their own methods.
void SplashOutputDev::applyAll(GraphicsState* state) {
  applyLineDash(state);
  applyLineJoin(state);
  applyLineCap(state);
  applyLineWidth(state);
  applyFlatness(state);
  applyMiterLimit(state);
  applyStrokeAdjust(state);
  applyFillColor(state);
  applyStrokeColor(state);
  fontChanged_ = true;
}

// The six numbers of the change are ignored: the state's ctm already holds the complete matrix, so
// nothing accumulates here.
void SplashOutputDev::applyMatrix(GraphicsState* state, double, double, double, double, double, double) {
  rasterizer_->setCurrentMatrix(state->ctm);
}

void SplashOutputDev::applyLineDash(GraphicsState* state) {
  double dash[kMaxDashEntries];
  int count = state->lineDash ? state->lineDashLength : 0;
  // The array on the stack has a fixed size, so of 25 entries only the first 20 are used. A
  // missing dash array or a negative length gives a count of 0.
  if (count > kMaxDashEntries) count = kMaxDashEntries;
  if (count < 0) count = 0;
  // Negative lengths become 0 and keep their place, so that dashes and gaps still alternate as
  // before: 3, -1, 2 becomes 3, 0, 2.
  for (int i = 0; i < count; ++i) dash[i] = state->lineDash[i] < 0 ? 0 : state->lineDash[i];
  rasterizer_->setDashPattern(dash, count, state->lineDashStart);
}

void SplashOutputDev::applyLineJoin(GraphicsState* state) { rasterizer_->setJoinStyle(state->lineJoin); }
void SplashOutputDev::applyLineCap(GraphicsState* state) { rasterizer_->setCapStyle(state->lineCap); }
void SplashOutputDev::applyMiterLimit(GraphicsState* state) { rasterizer_->setMiterRatio(state->miterLimit); }
void SplashOutputDev::applyLineWidth(GraphicsState* state) { rasterizer_->setStrokeWidth(state->lineWidth); }

// A Type 3 glyph bitmap records coverage only: colours its procedure sets do not apply.
void SplashOutputDev::applyFillColor(GraphicsState* state) {
  if (drawingType3GlyphBitmap()) return;
  rasterizer_->replaceFillPattern(solidColorOf(state->fillColorSpace, state->fillColor));
}

void SplashOutputDev::applyStrokeColor(GraphicsState* state) {
  if (drawingType3GlyphBitmap()) return;
  rasterizer_->replaceStrokePattern(solidColorOf(state->strokeColorSpace, state->strokeColor));
}

void SplashOutputDev::applyBlendMode(GraphicsState* state) {
  int mode = state->blendMode;
  // The range test guards the table index; a mode outside 0 to 15 passes a null function.
  rasterizer_->setBlendFunction(mode >= 0 && mode < 16 ? blendFunctionTable[mode] : nullptr);
}

void SplashOutputDev::applyFillOpacity(GraphicsState* state) { rasterizer_->setFillOpacity(state->fillOpacity); }
void SplashOutputDev::applyStrokeOpacity(GraphicsState* state) { rasterizer_->setStrokeOpacity(state->strokeOpacity); }
// Only sets the flag, so a run of font changes with no text between them costs no font work here.
void SplashOutputDev::applyFont(GraphicsState*) { fontChanged_ = true; }

// ---------------------------------------------------------------- colours

SplashPattern* SplashOutputDev::solidColorOf(const GfxColorSpace* space, const ColorComponents& color) const {
  SplashColorBytes c;
  solidColorBytes(space, color, c);
  return new SplashSolidColor(c);
}

void SplashOutputDev::solidColorBytes(const GfxColorSpace* space, const ColorComponents& color,
                                      uint8_t* out) const {
  // Only the conversion that this format uses is made.
  int32_t gray = 0;
  RgbComponents rgb;
  CmykComponents cmyk;
  // Without a colour space no conversion runs and the components keep their initial values.
  if (space) {
    switch (format_) {
      case SplashPixelFormat::Rgb8:
      case SplashPixelFormat::Bgr8:
        space->toRgb(color, &rgb);
        break;
      case SplashPixelFormat::Cmyk8:
        space->toCmyk(color, &cmyk);
        break;
      default:
        space->toGray(color, &gray);
        break;
    }
  }
  colorBytesFrom(gray, rgb, cmyk, out);
}

SplashPattern* SplashOutputDev::makeSolidColor(int32_t gray, const RgbComponents& rgb,
                                               const CmykComponents& cmyk) const {
  SplashColorBytes c;
  colorBytesFrom(gray, rgb, cmyk, c);
  return new SplashSolidColor(c);
}

void SplashOutputDev::colorBytesFrom(int32_t gray, const RgbComponents& rgb, const CmykComponents& cmyk,
                                     uint8_t* c) const {
  int32_t r = rgb.r, g = rgb.g, b = rgb.b;
  if (reverseVideo_) {
    // Clamped before the subtraction, so that a component outside the range cannot come out
    // negative or above full scale. Reverse video turns gray and RGB round; the CMYK values pass
    // unchanged.
    gray = kFixedOne - clampFixed(gray);
    r = kFixedOne - clampFixed(r);
    g = kFixedOne - clampFixed(g);
    b = kFixedOne - clampFixed(b);
  }
  // Bytes the format does not use stay 0, as c[3] does for Rgb8.
  c[0] = c[1] = c[2] = c[3] = 0;
  switch (format_) {
    case SplashPixelFormat::Rgb8:
    case SplashPixelFormat::Bgr8:
      c[0] = splashFixedToByte(r);
      c[1] = splashFixedToByte(g);
      c[2] = splashFixedToByte(b);
      break;
    case SplashPixelFormat::Cmyk8:
      c[0] = splashFixedToByte(cmyk.c);
      c[1] = splashFixedToByte(cmyk.m);
      c[2] = splashFixedToByte(cmyk.y);
      c[3] = splashFixedToByte(cmyk.k);
      break;
    default:
      c[0] = splashFixedToByte(gray);
      break;
  }
}

void SplashOutputDev::setFillRgb(int r, int g, int b) {
  auto component = [](int byte) {
    int c = byte < 0 ? 0 : (byte > 255 ? 255 : byte);
    // Maps 0 to 255 onto the full fixed-point range with both ends exact: 255 * 257 is 65535, and
    // the shift adds the missing 1 to make 65536. Below 128 the shift adds nothing, so 0 stays 0.
    return static_cast<int32_t>(c * 257 + (c >> 7));
  };
  RgbComponents rgb;
  rgb.r = component(r);
  rgb.g = component(g);
  rgb.b = component(b);
  CmykComponents cmyk;
  cmyk.c = kFixedOne - rgb.r;
  cmyk.m = kFixedOne - rgb.g;
  cmyk.y = kFixedOne - rgb.b;
  // The weights sum to 1 and the 0.5 rounds to nearest: pure red gives 0.299 * 65536 + 0.5, cut to
  // 19595. The cap after it holds white at full scale.
  int32_t gray = static_cast<int32_t>(0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b + 0.5);
  if (gray > kFixedOne) gray = kFixedOne;
  // Gray, RGB and CMYK are all passed on, since colorBytesFrom picks the one the format needs and
  // applies reverse video.
  rasterizer_->replaceFillPattern(makeSolidColor(gray, rgb, cmyk));
}

// ---------------------------------------------------------------- paths

void SplashOutputDev::toSplashPath(const GraphicsPath* path, SplashVectorPath* out) {
  out->clear();
  if (!path) return;
  out->reserve(path->pointCount() + path->count);  // a closing line per subpath at most
  for (int i = 0; i < path->count; ++i) {
    const GraphicsSubpath* sub = path->subpaths[i];
    // An empty subpath has no x[0] or y[0] to move to.
    if (sub->count < 1) continue;
    out->moveTo(sub->x[0], sub->y[0]);
    int j = 1;
    while (j < sub->count) {
      // A curve needs its two control points and its end point; a curve flag without them
      // (the path builder never makes one) is drawn as a line.
      if (sub->curve[j] && j + 2 < sub->count) {
        // Points j and j + 1 are the control points and j + 2 the end. In a subpath of 4 points
        // with a curve at j = 1, index 3 is still inside, the curve takes points 1 to 3, and j
        // becomes 4 and ends the loop.
        out->curveTo(sub->x[j], sub->y[j], sub->x[j + 1], sub->y[j + 1], sub->x[j + 2], sub->y[j + 2]);
        j += 3;
      } else {
        out->lineTo(sub->x[j], sub->y[j]);
        ++j;
      }
    }
    if (sub->closed) out->closeSubpath(false);
  }
}

// The result is the shared path_, which the next conversion overwrites; use it before converting
// another path, and do not delete it.
const SplashVectorPath& SplashOutputDev::convertPath(GraphicsState* state) {
  toSplashPath(state->path, path_);
  return *path_;
}

void SplashOutputDev::strokePath(GraphicsState* state) {
  // Tested before the conversion, so a colour space that leaves no marks costs no path work. A
  // null colour space does not stop the painting.
  if (state->strokeColorSpace && state->strokeColorSpace->paintsNothing()) return;
  rasterizer_->stroke(convertPath(state));
}

void SplashOutputDev::fillWithRule(GraphicsState* state, bool evenOdd) {
  if (state->fillColorSpace && state->fillColorSpace->paintsNothing()) return;
  rasterizer_->fill(convertPath(state), evenOdd);
}

void SplashOutputDev::fillPath(GraphicsState* state) { fillWithRule(state, false); }
void SplashOutputDev::fillPathEvenOdd(GraphicsState* state) { fillWithRule(state, true); }

void SplashOutputDev::clipWithRule(GraphicsState* state, bool evenOdd) {
  // There is no paintsNothing test here: a clip limits later painting even when the current colour
  // leaves no mark.
  rasterizer_->intersectClipPath(convertPath(state), evenOdd);
}

void SplashOutputDev::clipWithPath(GraphicsState* state) { clipWithRule(state, false); }
void SplashOutputDev::clipWithPathEvenOdd(GraphicsState* state) { clipWithRule(state, true); }

void SplashOutputDev::clipWithStrokeOutline(GraphicsState* state) {
  SplashVectorPath* outline = rasterizer_->strokeOutline(convertPath(state), true);
  // The outline of a stroke can overlap itself; the nonzero rule keeps those places inside the
  // clip, where even-odd would cut holes. The outline belongs to this method and is deleted once
  // the clip has been intersected with it.
  rasterizer_->intersectClipPath(*outline, false);
  delete outline;
}

// ---------------------------------------------------------------- anti-aliasing, region

bool SplashOutputDev::queryVectorAntialias() { return rasterizer_->vectorAntialias(); }

// Switching on is refused by a rasteriser made without the anti-aliasing buffer.
void SplashOutputDev::switchVectorAntialias(bool on) { rasterizer_->setVectorAntialias(on); }

void SplashOutputDev::getModifiedRegion(int* xMin, int* yMin, int* xMax, int* yMax) const {
  *xMin = rasterizer_->modXMin;
  *yMin = rasterizer_->modYMin;
  *xMax = rasterizer_->modXMax;
  *yMax = rasterizer_->modYMax;
}

// Starts a new modified box, so a caller that repaints only what changed has to read the old one
// with getModifiedRegion first.
void SplashOutputDev::clearModifiedRegion() { rasterizer_->resetModifiedRegion(); }
