// Construction, the state stack and its setters, clipping, transparency set-up, the modified
// region, the pixel pipe and its painting primitives, fills, and the whole-pixmap operations.
#include "raster/SplashRasterizer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "raster/SplashEdgeList.h"
#include "raster/SplashPolygonScanner.h"
#include "raster/SplashSpanScanner.h"

namespace {

// Set bits of the high and the low nibble of a byte, packed as (high << 8) | low, so that four
// lookups summed give the counts of two pixels at once.
struct NibbleCounts {
  // Four entries summed reach at most 16 in each byte, so the low count never carries into the
  // high one. For example 0xF3 gives 0x0402: four samples for the even pixel, two for the odd one.
  uint16_t v[256];
  NibbleCounts() {
    for (int b = 0; b < 256; ++b) v[b] = static_cast<uint16_t>((__builtin_popcount(b >> 4) << 8) | __builtin_popcount(b & 15));
  }
};
const NibbleCounts kNibbleCounts;

// Whether the eight bytes at p are all 0xFF.
inline bool allSet8(const uint8_t* p) {
  uint64_t v;
  // Copying through memcpy lets p have any alignment; the caller must still have eight readable
  // bytes there.
  std::memcpy(&v, p, sizeof v);
  return v == ~uint64_t(0);
}

inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Rounds to nearest, so 127.5 becomes 128. The mask wraps instead of clamping: 256 would come out
// as 0, so callers must keep v within 0 to 255.
inline uint8_t roundAlpha(double v) { return static_cast<uint8_t>(static_cast<int>(std::floor(v + 0.5)) & 0xFF); }

// The negated comparison also catches NaN, which becomes full opacity, while negative values
// become 0. The result is thus within 0 to 1, which roundAlpha and the alpha tables count on.
double sanitizeOpacity(double a) {
  if (!(a >= 0)) return std::isnan(a) ? 1 : 0;
  return a > 1 ? 1 : a;
}

}  // namespace

// ---------------------------------------------------------------- construction

namespace {

// Quarter-pixel columns must stay inside the int range.
bool antialiasFits(const SplashPixmap* pixmap, bool vectorAntialias) {
  // The sample buffer has four columns per pixel. A wider pixmap is painted without antialiasing,
  // and no error is raised.
  return vectorAntialias && pixmap->width <= INT32_MAX / 4;
}

}  // namespace

// The flag is settled before the state is built, so that the state and the sample buffer made in
// init agree on whether antialiasing is on.
SplashRasterizer::SplashRasterizer(SplashPixmap* pixmap, bool vectorAntialias, const SplashHalftoneParams* params) {
  vectorAntialias = antialiasFits(pixmap, vectorAntialias);
  state_ = new SplashRasterState(pixmap->width, pixmap->height, vectorAntialias, params);
  init(pixmap, vectorAntialias);
}

SplashRasterizer::SplashRasterizer(SplashPixmap* pixmap, bool vectorAntialias, const SplashHalftone& halftone) {
  vectorAntialias = antialiasFits(pixmap, vectorAntialias);
  state_ = new SplashRasterState(pixmap->width, pixmap->height, vectorAntialias, halftone);
  init(pixmap, vectorAntialias);
}

// Runs after state_ exists. It sets up the tables and the sample buffer and leaves both regions
// empty. The pixmap is borrowed: the destructor does not delete it.
void SplashRasterizer::init(SplashPixmap* pixmap, bool vectorAntialias) {
  pixmap_ = pixmap;
  vectorAntialias_ = vectorAntialias;
  aaBuffer_ = nullptr;
  // bufferRow_ names the row whose clip coverage the sample buffer holds; -1 means that it holds
  // none.
  bufferRow_ = -1;
  groupBackdrop_ = nullptr;
  backdropX_ = backdropY_ = 0;
  // The 1.5 power makes partial coverage lighter than linear: 8 samples of 16 give 0.5^1.5, about
  // 0.354, while 0 and 16 still map to exactly 0 and 1.
  for (int i = 0; i <= 16; ++i) coverage_[i] = vectorAntialias ? std::pow(i * 0.0625, 1.5) : 0;
  // One pixel row is held as four sample rows of four bits per pixel. A byte therefore covers two
  // pixels, the even one in its high nibble, which is the layout the nibble table expects.
  if (vectorAntialias) aaBuffer_ = new SplashPixmap(4 * pixmap->width, 4, 1, SplashPixelFormat::Mono1, false, true);
  for (int v = 0; v < 256; ++v) byteShape_[v] = v / 255.0;
  // The alpha tables are filled on demand and keyed by the alpha they were made for. No sanitized
  // opacity is negative, so -1 forces the first fill.
  countAlphaFor_ = byteAlphaFor_ = -1;
  lastClipVerdict = SplashClipVerdict::AllInside;
  debugTrace = false;
  resetModifiedRegion();
  resetDrawnRegion();
}

SplashRasterizer::~SplashRasterizer() {
  // Frees every level still on the stack, so saves need not be balanced before destruction. The
  // group backdrop is borrowed and stays with its owner.
  while (state_) {
    SplashRasterState* next = state_->next;
    delete state_;
    state_ = next;
  }
  delete aaBuffer_;
}

bool SplashRasterizer::setVectorAntialias(bool on) {
  // The sample buffer and the coverage table are made only at construction, so antialiasing can be
  // switched off and on again but not added later.
  if (on && !aaBuffer_) return false;
  vectorAntialias_ = on;
  return true;
}

// ---------------------------------------------------------------- state

SplashRasterState* SplashRasterizer::pushState() {
  // The copy owns its own patterns, halftone and clip, so changes made after a save leave the
  // saved level as it was. The mask is shared, which is why attachSoftMask checks ownership before
  // it deletes.
  SplashRasterState* s = new SplashRasterState(*state_);
  s->next = state_;
  state_ = s;
  return s;
}

SplashStatus SplashRasterizer::popState() {
  // The bottom level cannot be popped, so state_ stays non-null for the life of the rasteriser and
  // the other methods use it without a test.
  if (!state_->next) return SplashStatus::NothingSaved;
  SplashRasterState* old = state_;
  state_ = old->next;
  delete old;
  return SplashStatus::Ok;
}

void SplashRasterizer::setCurrentMatrix(const double* m) { std::memcpy(state_->matrix, m, 6 * sizeof(double)); }

void SplashRasterizer::replaceStrokePattern(SplashPattern* pattern) {
  // The state takes ownership of the new pattern. The old one is deleted first, so the argument
  // must be a different object from the one held now.
  delete state_->strokePattern;
  state_->strokePattern = pattern;
}

void SplashRasterizer::replaceFillPattern(SplashPattern* pattern) {
  delete state_->fillPattern;
  state_->fillPattern = pattern;
}

void SplashRasterizer::setStrokeOpacity(double a) { state_->strokeAlpha = sanitizeOpacity(a); }
void SplashRasterizer::setFillOpacity(double a) { state_->fillAlpha = sanitizeOpacity(a); }

// Tolerances below 1 are raised to 1. NaN fails the comparison and becomes 1 as well.
void SplashRasterizer::setFlatnessTolerance(double flatness) { state_->flatness = flatness >= 1 ? flatness : 1; }

SplashStatus SplashRasterizer::intersectClipRect(double x0, double y0, double x1, double y1) {
  return state_->clip->intersectRect(x0, y0, x1, y1);
}

SplashStatus SplashRasterizer::intersectClipPath(const SplashVectorPath& path, bool evenOdd) {
  // An overlong path is reported here too, since the clip is then cut from the kept points alone.
  reportTruncated(path);
  return state_->clip->intersectPath(path, state_->matrix, state_->flatness, evenOdd);
}

void SplashRasterizer::attachSoftMask(SplashPixmap* mask) {
  // Takes ownership of mask, and null removes the current one. A mask inherited through pushState
  // belongs to an outer level, so it is replaced here without being deleted.
  if (state_->ownsSoftMask) delete state_->softMask;
  if (mask && mask->format != SplashPixelFormat::Gray8) {
    // Mask values are one byte per pixel; any other pixmap cannot serve as one.
    delete mask;
    mask = nullptr;
  }
  state_->softMask = mask;
  state_->ownsSoftMask = mask != nullptr;
}

SplashPixmap* SplashRasterizer::detachSoftMask() {
  // Only the level that owns the mask can hand it over. At a level that merely shares it, null is
  // returned and the mask stays in force.
  if (!state_->ownsSoftMask) return nullptr;
  SplashPixmap* mask = state_->softMask;
  state_->softMask = nullptr;
  state_->ownsSoftMask = false;
  return mask;
}

void SplashRasterizer::enterNonIsolatedGroup(SplashPixmap* backdrop, int x, int y) {
  // The backdrop and its offset belong to the rasteriser, the flag to the current level. A pop
  // therefore brings back the outer flag while the backdrop pointer remains, and preparePipe looks
  // at the pointer only while the flag is set.
  groupBackdrop_ = backdrop;
  backdropX_ = x;
  backdropY_ = y;
  state_->inNonIsolatedGroup = true;
}

void SplashRasterizer::resetModifiedRegion() {
  // An empty region is stored with its bounds inverted, minimum at the size and maximum at -1, so
  // that no column or row lies in it until one is marked.
  modXMin = pixmap_->width;
  modYMin = pixmap_->height;
  modXMax = modYMax = -1;
}

void SplashRasterizer::resetDrawnRegion() {
  drawnXMin_ = pixmap_->width;
  drawnYMin_ = pixmap_->height;
  drawnXMax_ = drawnYMax_ = -1;
}

bool SplashRasterizer::drawnRegion(int* xMin, int* yMin, int* xMax, int* yMax) const {
  *xMin = std::max(drawnXMin_, 0);
  *yMin = std::max(drawnYMin_, 0);
  *xMax = std::min(drawnXMax_, pixmap_->width - 1);
  *yMax = std::min(drawnYMax_, pixmap_->height - 1);
  // The outputs are written even when the result is false. An untouched region gives xMin = width
  // and xMax = -1, so it fails the test.
  return *xMin <= *xMax && *yMin <= *yMax;
}

void SplashRasterizer::reportTruncated(const SplashVectorPath& path) {
  if (path.truncated())
    reportError(-1, "Path exceeds %d points (the raster path limit); the rest is not drawn",
                limits::kMaxRasterPathPoints);
}

uint8_t* SplashRasterizer::scratch(Scratch which, int64_t bytes) {
  std::vector<uint8_t>& v = scratch_[which];
  // Buffers grow and never shrink, and they keep old contents. A pointer stays valid until a
  // larger request for the same slot. Slots are separate because paintAntialiasRow still holds its
  // counts while runPipe fetches pattern colours.
  if (static_cast<int64_t>(v.size()) < bytes) v.resize(static_cast<size_t>(bytes));
  return v.data();
}

// ---------------------------------------------------------------- pixel pipe

void SplashRasterizer::preparePipe(SplashPixelPipe* p, int x, int y, SplashPattern* pattern, const uint8_t* color,
                                   double alpha, bool usesShape, bool groupCorrection) {
  // Gathers what the kernels need from the current state and the pixmap. The pipe borrows these
  // pointers, so it must not be used after the state, its halftone or its mask is replaced.
  SplashRasterState* st = state_;
  p->pattern = nullptr;
  p->srcColorValue[0] = p->srcColorValue[1] = p->srcColorValue[2] = p->srcColorValue[3] = 0;
  if (pattern) {
    // A constant pattern is sampled once, here. Any other is kept in the pipe, and runPipe asks it
    // for colours run by run.
    if (pattern->isConstant())
      pattern->colorAt(x, y, p->srcColorValue);
    else
      p->pattern = pattern;
    // This points into the pipe itself, so a copied pipe would go on reading the colour of the one
    // it was copied from.
    p->srcColor = p->srcColorValue;
  } else {
    p->srcColor = color ? color : p->srcColorValue;
  }
  bool hasMask = st->softMask != nullptr;
  p->inputAlpha = alpha;
  p->fixedSrcAlpha = roundAlpha(alpha * 255);
  // With a shape and no soft mask the factor 255 is folded in now, so that a shape of 0 to 1 times
  // inputAlpha is already a byte alpha. Otherwise inputAlpha stays within 0 to 1, which the table
  // builders allow for.
  if (!hasMask && usesShape) p->inputAlpha *= 255;
  p->usesShape = usesShape;
  p->shape = 1;
  // The shortcut needs alpha to be exactly 1 and nothing that varies by pixel: a mask, a shape or
  // a group backdrop rules it out.
  p->opaque = alpha == 1 && !hasMask && !usesShape && !st->inNonIsolatedGroup;
  SplashPixelFormat f = pixmap_->format;
  // The index picks a column in the three rule tables. An Rgb8 pixmap has index 1, which gives
  // rule 1 when opaque, 4 when plain and 7 with a blend function.
  int fi = f == SplashPixelFormat::Cmyk8 ? 2 : (f == SplashPixelFormat::Rgb8 || f == SplashPixelFormat::Bgr8 ? 1 : 0);
  static const int kOpaqueRule[3] = {2, 1, 0}, kPlainRule[3] = {3, 4, 5}, kBlendRule[3] = {6, 7, 8};
  p->rule = p->opaque ? kOpaqueRule[fi] : (st->blendFunction ? kBlendRule[fi] : kPlainRule[fi]);
  p->groupComponents = groupCorrection ? splashComponents(f) : 0;
  p->format = f;
  p->data = pixmap_->data;
  p->rowStride = pixmap_->rowStride;
  p->width = pixmap_->width;
  p->height = pixmap_->height;
  p->alpha = pixmap_->alpha;
  p->halftone = st->halftone;
  p->softMask = st->softMask;
  p->backdropAlpha = nullptr;
  p->backdropWidth = p->backdropHeight = p->backdropX = p->backdropY = 0;
  // Without an alpha plane on the backdrop the fields stay null and zero, even inside a
  // non-isolated group.
  if (st->inNonIsolatedGroup && groupBackdrop_ && groupBackdrop_->alpha) {
    p->backdropAlpha = groupBackdrop_->alpha;
    p->backdropWidth = groupBackdrop_->width;
    p->backdropHeight = groupBackdrop_->height;
    p->backdropX = backdropX_;
    p->backdropY = backdropY_;
  }
  p->blendMode = blendModeOf(st->blendFunction);
  p->aTable = nullptr;
  p->shapeTable = nullptr;
  p->skipZero = true;
  // The selection is handed nothing but the pipe, so the fields it may depend on have to be filled
  // in before this call.
  selectPipeKernels(p);
  pipeMoveTo(p, x, y);
}

void SplashRasterizer::useCountTables(SplashPixelPipe* p) {
  // Brings alpha to the scale of the table: preparePipe has already multiplied by 255 when there
  // is a shape and no mask, and with a mask the value is left unscaled. At opacity 0.5 with a
  // shape, a is 127.5, so 8 samples give 45 and 16 give 128.
  double a = p->usesShape || p->softMask ? p->inputAlpha : p->inputAlpha * 255;
  if (a != countAlphaFor_) {
    for (int t = 0; t <= 16; ++t) countAlpha_[t] = roundAlpha(a * coverage_[t]);
    countAlphaFor_ = a;
  }
  // The table belongs to the rasteriser and is shared by its pipes. A pipe with another alpha
  // overwrites it, so this has to be called again before going back to the first pipe.
  p->aTable = countAlpha_;
  p->shapeTable = coverage_;
}

void SplashRasterizer::useByteTables(SplashPixelPipe* p) {
  double a = p->usesShape || p->softMask ? p->inputAlpha : p->inputAlpha * 255;
  if (a != byteAlphaFor_) {
    // Byte shapes are linear, unlike sample counts: with a at 127.5 a shape of 128 gives 64. The
    // table is rebuilt only when the alpha changes.
    for (int v = 0; v < 256; ++v) byteAlpha_[v] = roundAlpha(a * byteShape_[v]);
    byteAlphaFor_ = a;
  }
  p->aTable = byteAlpha_;
  p->shapeTable = byteShape_;
}

void SplashRasterizer::pipeMoveTo(SplashPixelPipe* p, int x, int y) {
  p->x = x;
  p->y = y;
}

void SplashRasterizer::pipeWrite(SplashPixelPipe* p) {
  // Tests the pixmap bounds only, neither applying the clip nor marking the modified region. The
  // position moves on even when the pixel falls outside, so a caller walking along a row stays in
  // step.
  if (p->x >= 0 && p->x < p->width && p->y >= 0 && p->y < p->height) runPipe(p, p->x, p->y, 1, nullptr, nullptr, nullptr, false);
  ++p->x;
}

void SplashRasterizer::runPipe(SplashPixelPipe* p, int x, int y, int n, const uint8_t* index, const double* shapes,
                               const uint8_t* colors, bool mark) {
  // Per pixel, index selects an entry of the alpha and shape tables, shapes gives a shape
  // directly, and colors holds component bytes in the pixmap's own order. Each may be null, in
  // which case the pipe's fixed values serve.
  if (n <= 0) return;
  const uint8_t* painted = nullptr;
  if (p->pattern && !colors) {
    const int nc = splashComponents(p->format);
    uint8_t* buf = scratch(kPatternColors, static_cast<int64_t>(n) * nc);
    uint8_t* flags = scratch(kPatternPainted, n);
    // The flags count only when colorRow returns true; otherwise the run is painted whole.
    if (p->pattern->colorRow(x, y, n, nc, buf, flags)) painted = flags;
    // Patterns deliver red first, so their row is swapped for a Bgr8 pixmap. Colours passed in by
    // a caller are not touched.
    if (p->format == SplashPixelFormat::Bgr8) {
      for (int i = 0; i < n; ++i) std::swap(buf[3 * i], buf[3 * i + 2]);
    }
    colors = buf;
  }
  const SplashPipeRun kernel = p->kernelFor(index != nullptr, shapes != nullptr, colors != nullptr);
  const int nc = colors ? splashComponents(p->format) : 0;
  // A pattern that leaves pixels unpainted: each run of painted pixels goes on its own.
  for (int i = 0; i < n;) {
    int end = n;
    // With flags 1 1 0 1 the kernel is called twice, for pixels 0 to 1 and for pixel 3. The index,
    // shape and colour pointers advance by the same offset, so they stay aligned with the columns.
    if (painted) {
      while (i < n && !painted[i]) ++i;
      if (i == n) break;
      end = i + 1;
      while (end < n && painted[end]) ++end;
    }
    int first, last;
    kernel(*p, x + i, y, end - i, index ? index + i : nullptr, shapes ? shapes + i : nullptr,
           colors ? colors + static_cast<int64_t>(i) * nc : nullptr, &first, &last);
    // The kernel reports the first and last column it touched; first > last means none, and then
    // the modified region must not grow.
    if (mark && first <= last) {
      markModifiedX(first);
      markModifiedX(last);
      markModifiedY(y);
    }
    i = end;
  }
}

void SplashRasterizer::paintPixel(SplashPixelPipe* p, int x, int y, bool noClip) {
  SplashClipRegion* clip = state_->clip;
  if (noClip) {
    // Callers classified the pixel inside the clip; the rectangle test keeps rounding from
    // ever reaching past the pixmap.
    if (x < clip->xMinI || x > clip->xMaxI || y < clip->yMinI || y > clip->yMaxI) return;
  } else if (!clip->containsPoint(x, y)) {
    return;
  }
  pipeMoveTo(p, x, y);
  runPipe(p, x, y, 1, nullptr, nullptr, nullptr, true);
  ++p->x;
}

void SplashRasterizer::paintSpan(SplashPixelPipe* p, int x0, int x1, int y, bool noClip) {
  SplashClipRegion* clip = state_->clip;
  // The span is cut to the clip rectangle even with noClip, which only promises that the clip's
  // paths need no test.
  int a = std::max(x0, clip->xMinI), b = std::min(x1, clip->xMaxI);
  // The position ends just past the requested span, even when nothing of it is visible.
  pipeMoveTo(p, x1 + 1, y);
  if (a > b || y < clip->yMinI || y > clip->yMaxI) return;
  // With no shape, one alpha holds for the whole span. If the pipe can treat that alpha as solid,
  // the run skips the general kernel and any pattern lookup in runPipe.
  if (noClip && !p->usesShape && p->solidFor(p->fixedSrcAlpha)) {
    int first, last;
    p->solidRun(*p, a, y, b - a + 1, nullptr, nullptr, nullptr, &first, &last);
    markModifiedX(first);
    markModifiedX(last);
    markModifiedY(y);
  } else if (noClip) {
    runPipe(p, a, y, b - a + 1, nullptr, nullptr, nullptr, true);
  } else {
    paintRowClipped(p, a, y, b - a + 1, nullptr, nullptr);
  }
}

void SplashRasterizer::paintRowClipped(SplashPixelPipe* p, int x, int y, int n, const uint8_t* index,
                                       const uint8_t* colors) {
  SplashClipRegion* clip = state_->clip;
  if (y < clip->yMinI || y > clip->yMaxI) return;
  int a = std::max(x, clip->xMinI), b = std::min(x + n - 1, clip->xMaxI);
  int nc = splashComponents(p->format);
  if (a > b) return;
  // Within the rectangle a clip without paths holds every pixel, and a span the paths hold
  // whole goes in one run.
  if (clip->pathCount() == 0 || clip->classifySpan(a, b, y) == SplashClipVerdict::AllInside) {
    // index and colors start at column x, so both must skip the columns cut off on the left. With
    // x = 10 and a clip starting at 14, off is 4, which is 12 colour bytes for three components.
    const int off = a - x;
    runPipe(p, a, y, b - a + 1, index ? index + off : nullptr, nullptr, colors ? colors + off * nc : nullptr, true);
    return;
  }
  // The runs come as pairs of inclusive columns: 3 5 9 9 paints columns 3 to 5 and then column 9.
  // The added 1 turns the end into an exclusive bound.
  clip->insideRuns(a, b, y, &clipRuns_);
  for (size_t k = 0; k < clipRuns_.size(); k += 2) {
    const int i = clipRuns_[k], j = clipRuns_[k + 1] + 1;
    const int off = i - x;
    runPipe(p, i, y, j - i, index ? index + off : nullptr, nullptr, colors ? colors + off * nc : nullptr, true);
  }
}

void SplashRasterizer::paintAntialiasRow(SplashPixelPipe* p, int x0, int x1, int y) {
  // The sample buffer must already hold row y, with the clip applied where needed, because
  // coverage is read from it as it stands.
  x0 = std::max(x0, 0);
  x1 = std::min(x1, pixmap_->width - 1);
  pipeMoveTo(p, x1 + 1, y);
  if (x0 > x1) return;
  // Done for each row, since another pipe may have refilled the shared table in between.
  useCountTables(p);
  p->skipZero = true;
  uint8_t* counts = scratch(kCountRow, x1 - x0 + 2);
  const uint8_t* r0 = aaBuffer_->data;
  int stride = aaBuffer_->rowStride;
  const uint8_t *r1 = r0 + stride, *r2 = r1 + stride, *r3 = r2 + stride;
  const uint16_t* nc = kNibbleCounts.v;
  // Pairs of fully covered pixels (all four buffer bytes 0xFF) go out as solid runs when the
  // pipe allows; the rest is counted and composited.
  const bool solid = p->solidFor(p->aTable[16]);
  // A byte holds two pixels, so a pair can be judged only from an even column and only if its
  // second pixel is still within x1. An odd start or a lone last pixel goes through the counting
  // loop.
  auto fullPair = [&](int x) { return (x & 1) == 0 && x < x1 && (r0[x >> 1] & r1[x >> 1] & r2[x >> 1] & r3[x >> 1]) == 0xFF; };
  // Pairs with no coverage at all (the inside of a stroked outline, the gaps between the
  // pieces of a path) leave the pixels as they are: they are stepped over, sixteen pixels at
  // a time where the four rows allow, instead of being counted and sent through the pipe.
  auto emptyPair = [&](int x) { return (x & 1) == 0 && x < x1 && (r0[x >> 1] | r1[x >> 1] | r2[x >> 1] | r3[x >> 1]) == 0; };
  int x = x0;
  while (x <= x1) {
    if (emptyPair(x)) {
      // x is even here, so eight bytes from x / 2 cover exactly sixteen pixels. The bound keeps
      // both the load and the step within x1; what remains is stepped over in pairs.
      while (x + 16 <= x1 + 1) {
        const int k = x >> 1;
        if ((load8(r0 + k) | load8(r1 + k) | load8(r2 + k) | load8(r3 + k)) != 0) break;
        x += 16;
      }
      while (emptyPair(x)) x += 2;
      continue;
    }
    if (solid && fullPair(x)) {
      int xs = x;
      // Sixteen covered pixels at a time inside a large fill, as the empty ones above.
      while (x + 16 <= x1 + 1) {
        const int k = x >> 1;
        if ((load8(r0 + k) & load8(r1 + k) & load8(r2 + k) & load8(r3 + k)) != ~uint64_t(0)) break;
        x += 16;
      }
      while (fullPair(x)) x += 2;
      int first, last;
      p->solidRun(*p, xs, y, x - xs, nullptr, nullptr, nullptr, &first, &last);
      markModifiedX(first);
      markModifiedX(last);
      markModifiedY(y);
      continue;
    }
    int xs = x;
    // The body runs at least once, so an odd or single column always makes progress. The run ends
    // where a solid or an empty pair begins, and the outer loop takes that up by its faster route.
    do {
      int k = x >> 1;
      int both = nc[r0[k]] + nc[r1[k]] + nc[r2[k]] + nc[r3[k]];
      // The even pixel is in the high byte of the sum and the odd one in the low byte. Counts are
      // stored from the start of this run, as runPipe expects.
      counts[x - xs] = static_cast<uint8_t>((x & 1) ? both & 0xFF : both >> 8);
      ++x;
    } while (x <= x1 && !(solid && fullPair(x)) && !emptyPair(x));
    runPipe(p, xs, y, x - xs, counts, nullptr, nullptr, true);
  }
}

void SplashRasterizer::paintPixelWithClipCoverage(SplashPixelPipe* p, int x, int y) {
  // With no shape bytes the pixel's own shape is p->shape, so the caller sets that before the
  // call.
  paintRowWithClipCoverage(p, x, y, 1, nullptr, nullptr);
}

void SplashRasterizer::paintRowWithClipCoverage(SplashPixelPipe* p, int x, int y, int n, const uint8_t* colors,
                                                const uint8_t* shapeBytes) {
  SplashClipRegion* clip = state_->clip;
  if (!aaBuffer_ || y < clip->yMinI || y > clip->yMaxI) return;
  int a = std::max(x, 0), b = std::min(x + n - 1, pixmap_->width - 1);
  if (a > b) return;
  // The row starts with every sample set and the clip then removes some, so the counts show the
  // clip's coverage alone. It is kept for later calls on the same row, which spares single-pixel
  // callers a new clip rendering for each pixel.
  if (y != bufferRow_) {
    std::memset(aaBuffer_->data, 0xFF, static_cast<size_t>(aaBuffer_->rowStride) * 4);
    int cx0 = 0, cx1 = pixmap_->width - 1;
    clip->clipAntialiasRow(aaBuffer_, &cx0, &cx1, y);
    bufferRow_ = y;
  }
  int m = b - a + 1;
  if (static_cast<int>(shapes_.size()) < m) shapes_.resize(m);
  double* shapes = shapes_.data();
  const uint8_t* r0 = aaBuffer_->data;
  int stride = aaBuffer_->rowStride;
  int nc = splashComponents(p->format);
  bool skipZero = p->skipZero;
  // Switched off for this row and restored at the end, because the caller's pipe goes on being
  // used afterwards.
  p->skipZero = false;
  // Pixels the clip covers fully keep their own shape and take the plain road; the clip's
  // partial coverage multiplies into the shape of the others.
  int i = 0;
  while (i < m) {
    int start = i;
    bool full = false;
    for (; i < m; ++i) {
      int px = a + i, k = px >> 1;
      // The skip starts only on an even column, since on an odd one the byte's high nibble belongs
      // to the pixel before. Skipped pixels get no entry in shapes, which is harmless because a
      // full run does not pass that array on.
      if (full && i > start && !(px & 1)) {
        // Inside a fully covered run, whole pairs whose four clip bytes are all set stay
        // full: skip them eight bytes (sixteen pixels) at a time, then a pair at a time.
        while (i + 16 <= m && allSet8(r0 + k) && allSet8(r0 + k + stride) && allSet8(r0 + k + 2 * stride) &&
               allSet8(r0 + k + 3 * stride)) {
          i += 16;
          k += 8;
        }
        while (i + 2 <= m && (r0[k] & r0[k + stride] & r0[k + 2 * stride] & r0[k + 3 * stride]) == 0xFF) {
          i += 2;
          k += 1;
        }
        if (i >= m) break;
        px = a + i;
      }
      int both = kNibbleCounts.v[r0[k]] + kNibbleCounts.v[r0[k + stride]] + kNibbleCounts.v[r0[k + 2 * stride]] +
                 kNibbleCounts.v[r0[k + 3 * stride]];
      int t = (px & 1) ? (both & 0xFF) : (both >> 8);
      // The first pixel decides the kind of the run, and the run ends where the kind changes.
      // Counts 16 16 9 0 16 make three runs: two full pixels, two partial ones, one full.
      if (i == start) full = t == 16;
      if ((t == 16) != full) break;
      double base = shapeBytes ? byteShape_[shapeBytes[px - x]] : p->shape;
      // A pixel with no clip coverage gets -1, which keeps it distinct from one inside the clip
      // whose own shape is 0. With shape byte 255 and 8 samples the value is about 0.354.
      shapes[i] = t == 0 ? -1 : base * coverage_[t];
    }
    const uint8_t* cols = colors ? colors + (a + start - x) * nc : nullptr;
    if (full) {
      // Only here do the shape bytes act as table indices; partial runs have already folded them
      // into shapes.
      if (shapeBytes) useByteTables(p);
      runPipe(p, a + start, y, i - start, shapeBytes ? shapeBytes + (a + start - x) : nullptr, nullptr, cols, true);
    } else {
      runPipe(p, a + start, y, i - start, nullptr, shapes + start, cols, true);
    }
  }
  p->skipZero = skipZero;
}

// ---------------------------------------------------------------- fills

SplashStatus SplashRasterizer::fill(const SplashVectorPath& path, bool evenOdd) {
  if (debugTrace) {
    std::printf("fill [eo:%d]:\n", evenOdd ? 1 : 0);
    printPath(path);
  }
  return paintShape(path, evenOdd, state_->fillPattern, state_->fillAlpha);
}

SplashStatus SplashRasterizer::paintShape(const SplashVectorPath& path, bool evenOdd, SplashPattern* pattern,
                                          double alpha) {
  // Returns before anything is painted, so lastClipVerdict keeps the value of the previous shape.
  if (path.length == 0) return SplashStatus::EmptyPath;
  reportTruncated(path);
  SplashClipRegion* clip = state_->clip;
  bool aa = vectorAntialias_;
  double cull[4];
  // Flattening and the matrix are applied while the list is built, and the clip's cull box is
  // passed along so that edges that cannot matter may be left out.
  SplashEdgeList list(path, state_->matrix, state_->flatness, true, clip->cullBox(cull));
  if (list.truncated())
    reportError(-1, "Path exceeds %d edges (the raster edge limit); the rest is not drawn", limits::kMaxRasterEdges);
  // Scaling comes before sorting, because the scanner then walks quarter rows and scannerRows
  // gives its limits in that same unit.
  if (aa) list.scaleForAntialias();
  list.sortEdges();
  int lo, hi;
  scannerRows(&lo, &hi);
  SplashSpanScanner scanner(&list, evenOdd, lo, hi);
  paintScanned(scanner, pattern, alpha);
  return SplashStatus::Ok;
}

SplashStatus SplashRasterizer::paintPolygon(const SplashVectorPath& path, bool evenOdd, SplashPattern* pattern,
                                            double alpha) {
  if (path.length == 0) return SplashStatus::EmptyPath;
  int lo, hi;
  scannerRows(&lo, &hi);
  SplashPolygonScanner scanner;
  // When the polygon scanner declines the path, the general edge list takes over. That route
  // reports truncation itself, so the report below is made only once init has succeeded.
  if (!scanner.init(path, state_->matrix, evenOdd, vectorAntialias_, lo, hi))
    return paintShape(path, evenOdd, pattern, alpha);
  reportTruncated(path);
  paintScanned(scanner, pattern, alpha);
  return SplashStatus::Ok;
}

void SplashRasterizer::scannerRows(int* lo, int* hi) const {
  const SplashClipRegion* clip = state_->clip;
  *lo = clip->yMinI;
  *hi = clip->yMaxI;
  // Each pixel row has four sample rows and the last one counts: clip rows 2 to 5 become 8 to 23.
  // The product is formed in 64 bits and clamped, so extreme clip bounds cannot overflow.
  if (vectorAntialias_) {
    *lo = clampToInt(4 * static_cast<int64_t>(clip->yMinI));
    *hi = clampToInt(4 * static_cast<int64_t>(clip->yMaxI) + 3);
  }
}

template <class Scanner>
void SplashRasterizer::paintScanned(Scanner& scanner, SplashPattern* pattern, double alpha) {
  // Shared by both scanners, which must offer the same bounds, row rendering and span calls. It
  // classifies the whole box once and then takes each row through the sample buffer or span by
  // span.
  SplashClipRegion* clip = state_->clip;
  const bool aa = vectorAntialias_;
  int bx0, by0, bx1, by1;
  if (aa) {
    scanner.boundsAntialiased(&bx0, &by0, &bx1, &by1);
  } else {
    bx0 = scanner.xMin;
    by0 = scanner.yMin;
    bx1 = scanner.xMax;
    by1 = scanner.yMax;
  }
  // The verdict on the full bounding box decides how much clip work the rows need: outside paints
  // nothing, inside skips the path tests, and anything between tests each row or span.
  SplashClipVerdict verdict = clip->classifyRect(bx0, by0, bx1, by1);
  if (verdict != SplashClipVerdict::AllOutside) {
    SplashPixelPipe pipe;
    preparePipe(&pipe, 0, by0, pattern, nullptr, alpha, aa, false);
    // Cut only after the classification, which has to see the shape's true extent.
    by0 = std::max(by0, clip->yMinI);
    by1 = std::min(by1, clip->yMaxI);
    for (int y = by0; y <= by1; ++y) {
      if (aa) {
        int x0, x1;
        scanner.renderAntialiasRow(aaBuffer_, &x0, &x1, y);
        if (x0 > x1) continue;
        // Clipping clears samples and may narrow x0 and x1 until nothing is left, hence the second
        // test before painting.
        if (verdict != SplashClipVerdict::AllInside) clip->clipAntialiasRow(aaBuffer_, &x0, &x1, y);
        if (x0 <= x1) paintAntialiasRow(&pipe, x0, x1, y);
      } else {
        int x0, x1;
        while (scanner.nextSpan(y, &x0, &x1)) {
          if (verdict == SplashClipVerdict::AllInside) {
            paintSpan(&pipe, x0, x1, y, true);
          } else {
            x0 = std::max(x0, clip->xMinI);
            x1 = std::min(x1, clip->xMaxI);
            if (x0 > x1) continue;
            // In a partly clipped shape many spans can still lie wholly inside. Classifying each
            // one lets those take the direct route in paintSpan.
            SplashClipVerdict v = clip->classifySpan(x0, x1, y);
            paintSpan(&pipe, x0, x1, y, v == SplashClipVerdict::AllInside);
          }
        }
      }
    }
    // Rendering has overwritten the sample buffer, so paintRowWithClipCoverage must build its clip
    // row again, even for a row number it had before.
    bufferRow_ = -1;
  }
  lastClipVerdict = verdict;
}

void SplashRasterizer::printPath(const SplashVectorPath& path) {
  for (int i = 0; i < path.length; ++i) {
    uint8_t f = path.flags[i];
    std::printf("  %3d: x=%8.2f y=%8.2f%s%s%s%s\n", i, path.points[i].x, path.points[i].y,
                (f & kPathFirst) ? " first" : "", (f & kPathLast) ? " last" : "", (f & kPathClosed) ? " closed" : "",
                (f & kPathCurve) ? " curve" : "");
  }
}

// ---------------------------------------------------------------- whole pixmaps

void SplashRasterizer::clearTo(const uint8_t* color, uint8_t alpha) {
  SplashPixmap* pm = pixmap_;
  // The padded size times the height, from bufferStart, covers the row padding too, so a colour
  // with equal bytes needs a single memset.
  int64_t rowBytes = pm->paddedRowBytes();
  uint8_t* start = pm->bufferStart();
  int64_t total = rowBytes * pm->height;
  switch (pm->format) {
    case SplashPixelFormat::Mono1:
      // One bit per pixel leaves black or white: 127 clears the bits, 128 sets them.
      std::memset(start, color[0] >= 128 ? 0xFF : 0x00, total);
      break;
    case SplashPixelFormat::Gray8:
      std::memset(start, color[0], total);
      break;
    case SplashPixelFormat::Rgb8:
    case SplashPixelFormat::Bgr8: {
      if (color[0] == color[1] && color[1] == color[2]) {
        std::memset(start, color[0], total);
        break;
      }
      uint8_t px[3] = {color[0], color[1], color[2]};
      // color comes red first, so the outer two bytes change places for Bgr8.
      if (pm->format == SplashPixelFormat::Bgr8) std::swap(px[0], px[2]);
      for (int y = 0; y < pm->height; ++y) {
        uint8_t* p = pm->row(y);
        for (int x = 0; x < pm->width; ++x, p += 3) {
          p[0] = px[0];
          p[1] = px[1];
          p[2] = px[2];
        }
      }
      break;
    }
    case SplashPixelFormat::Cmyk8: {
      if (color[0] == color[1] && color[1] == color[2] && color[2] == color[3]) {
        std::memset(start, color[0], total);
        break;
      }
      for (int y = 0; y < pm->height; ++y) {
        uint8_t* p = pm->row(y);
        for (int x = 0; x < pm->width; ++x, p += 4) std::memcpy(p, color, 4);
      }
      break;
    }
  }
  // The alpha plane has no row padding; its size is width times height.
  if (pm->alpha) std::memset(pm->alpha, alpha, static_cast<size_t>(pm->width) * pm->height);
  // Marking two opposite corners makes the modified region the whole pixmap.
  markModifiedX(0);
  markModifiedY(0);
  markModifiedX(pm->width - 1);
  markModifiedY(pm->height - 1);
}

namespace {

// One row composited over the background bg for N bytes per pixel: colour row p with
// alpha a into out (InPlace: out is p). Opaque pixels keep their colour, transparent ones
// become the background (a copy from bgRow, a row of it), the others are blended. Alpha is
// looked at eight bytes at a time, so that the long opaque and transparent runs of a page
// cost a comparison per eight pixels.
template <int N, bool InPlace = false>
void compositeRowTo(const uint8_t* p, const uint8_t* a, int w, const uint8_t* bg, const uint8_t* bgRow,
                    uint8_t* out) {
  int x = 0;
  while (x < w) {
    if (x + 8 <= w) {
      uint64_t v;
      std::memcpy(&v, a + x, 8);
      // Only a word that is all opaque or all transparent starts a run, and the run grows while
      // the next word is the same. At the end it is copied in one go.
      if (v == ~uint64_t(0) || v == 0) {
        int end = x + 8;
        uint64_t next;
        while (end + 8 <= w) {
          std::memcpy(&next, a + end, 8);
          if (next != v) break;
          end += 8;
        }
        const size_t bytes = static_cast<size_t>(end - x) * N;
        // Every pixel of bgRow is alike, so the copy can start at its beginning whatever x is. It
        // must be at least as long as the run.
        if (v == 0)
          std::memcpy(out + static_cast<int64_t>(x) * N, bgRow, bytes);
        else if (!InPlace)
          std::memcpy(out + static_cast<int64_t>(x) * N, p + static_cast<int64_t>(x) * N, bytes);
        x = end;
        continue;
      }
    }
    // Eight pixels of mixed coverage (the edges of anti-aliased ink) without a branch per
    // pixel: the blend is exact at alpha 0 and 255 too (div255(v * 255) = v).
    if (x + 8 <= w) {
      const uint8_t* q = p + static_cast<int64_t>(x) * N;
      uint8_t* o = out + static_cast<int64_t>(x) * N;
      if (N == 3) {
        // The three components of a pixel in 16-bit lanes of one word: c * a + bg * (255 - a)
        // stays below 65536 in each lane, and div255 is done lane by lane.
        constexpr uint64_t kLow = 0x000000FF00FF00FFull, kHalf = 0x0000008000800080ull;
        // This branch is compiled for the other pixel sizes too; 2 % N keeps the index within the
        // pixel there and is simply 2 when N is 3.
        const uint64_t bgLanes = bg[0] | (uint64_t(bg[1]) << 16) | (uint64_t(bg[2 % N]) << 32);
        for (int i = 0; i < 8; ++i, q += N, o += N) {
          const uint64_t av = a[x + i];
          const uint64_t c = q[0] | (uint64_t(q[1]) << 16) | (uint64_t(q[2 % N]) << 32);
          uint64_t v = c * av + bgLanes * (255 - av);
          // For c = 200, a = 128 and bg = 255 a lane holds 25600 + 32385 = 57985. Adding its high
          // byte 226 and 128 gives 58339, and the shift leaves 227. The masks keep bits of one
          // lane out of its neighbour.
          v = ((v + ((v >> 8) & kLow) + kHalf) >> 8) & kLow;
          o[0] = static_cast<uint8_t>(v);
          o[1] = static_cast<uint8_t>(v >> 16);
          o[2 % N] = static_cast<uint8_t>(v >> 32);
        }
      } else if (N == 1) {
        // Eight grey pixels in the 16-bit lanes of one vector: c * a + bg * (255 - a) and
        // div255's sum stay below 65536 in each lane.
        typedef uint16_t Lanes __attribute__((vector_size(16)));
        Lanes c, av;
        for (int i = 0; i < 8; ++i) {
          c[i] = q[i];
          av[i] = a[x + i];
        }
        Lanes v = c * av + static_cast<uint16_t>(bg[0]) * (255 - av);
        v = (v + (v >> 8) + 128) >> 8;
        for (int i = 0; i < 8; ++i) o[i] = static_cast<uint8_t>(v[i]);
      } else {
        for (int i = 0; i < 8; ++i) {
          const int av = a[x + i], bv = 255 - av;
          for (int k = 0; k < N; ++k) o[i * N + k] = static_cast<uint8_t>(div255(q[i * N + k] * av + bg[k] * bv));
        }
      }
      x += 8;
      continue;
    }
    // Reached with fewer than eight pixels left, so this loop finishes the row.
    for (; x < w; ++x) {
      const int av = a[x];
      const uint8_t* q = p + static_cast<int64_t>(x) * N;
      uint8_t* o = out + static_cast<int64_t>(x) * N;
      for (int k = 0; k < N; ++k) o[k] = static_cast<uint8_t>(div255(q[k] * av + bg[k] * (255 - av)));
    }
  }
}

}  // namespace

void SplashRasterizer::compositeRowsInto(int y0, int y1, const uint8_t* color, uint8_t* out, bool clearAfter,
                                         const int* box) {
  SplashPixmap* pm = pixmap_;
  // y1 is exclusive. out receives the first row left after clamping at its very start, and rows
  // follow without padding, so it needs (y1 - y0) times rowBytes after clamping.
  y0 = std::max(y0, 0);
  y1 = std::min(y1, pm->height);
  const int w = pm->width;
  const size_t rowBytes = static_cast<size_t>(SplashPixmap::unpaddedRowBytes(w, pm->format));
  const int n = splashComponents(pm->format);
  // With no alpha to blend by, or with one-bit pixels, the rows are copied as they are; color,
  // clearAfter and box have no effect.
  if (!pm->alpha || pm->format == SplashPixelFormat::Mono1 || (n != 1 && n != 3 && n != 4)) {
    for (int y = y0; y < y1; ++y, out += rowBytes) {
      std::memcpy(out, pm->row(y), rowBytes);
    }
    return;
  }
  const bool bgr = pm->format == SplashPixelFormat::Bgr8;
  uint8_t bg[4];
  // The background is put into the pixmap's component order, which is also the order written to
  // out.
  for (int k = 0; k < n; ++k) bg[k] = color[bgr ? 2 - k : k];
  std::vector<uint8_t> bgRow(static_cast<size_t>(w) * n);
  for (int x = 0; x < w; ++x) std::memcpy(&bgRow[static_cast<size_t>(x) * n], bg, n);
  // The columns and rows that are read: all, or the box's.
  int bx0 = 0, by0 = 0, bx1 = w - 1, by1 = pm->height - 1;
  // The box gives left, top, right and bottom, all inclusive. What lies outside is written as
  // background unread, so the caller must be sure that nothing is painted there.
  if (box) {
    bx0 = std::max(box[0], 0);
    by0 = std::max(box[1], 0);
    bx1 = std::min(box[2], w - 1);
    by1 = std::min(box[3], pm->height - 1);
  }
  for (int y = y0; y < y1; ++y, out += rowBytes) {
    if (y < by0 || y > by1 || bx1 < bx0) {
      std::memcpy(out, bgRow.data(), rowBytes);
      continue;
    }
    const int64_t at = static_cast<int64_t>(bx0) * n;
    const int bw = bx1 - bx0 + 1;
    // The margins beside the box are filled from the background row. With 100 columns of three
    // bytes and a box of 10 to 19, that is 30 bytes on the left and 240 on the right, around 30
    // composited bytes.
    std::memcpy(out, bgRow.data(), static_cast<size_t>(at));
    std::memcpy(out + at + static_cast<int64_t>(bw) * n, bgRow.data(), rowBytes - static_cast<size_t>(at + int64_t(bw) * n));
    uint8_t* p = pm->row(y) + at;
    uint8_t* a = pm->alpha + static_cast<int64_t>(y) * w + bx0;
    switch (n) {
      case 1:
        compositeRowTo<1>(p, a, bw, bg, bgRow.data(), out + at);
        break;
      case 3:
        compositeRowTo<3>(p, a, bw, bg, bgRow.data(), out + at);
        break;
      default:
        compositeRowTo<4>(p, a, bw, bg, bgRow.data(), out + at);
        break;
    }
    // Happens after the row has been read. Only the box's columns are cleared, and rows outside
    // the box are skipped above, so their contents stay.
    if (clearAfter) {
      // A whole row goes with its padding, as a fresh raster's.
      if (bw == w)
        std::memset(pm->row(y), 0, static_cast<size_t>(pm->paddedRowBytes()));
      else
        std::memset(p, 0, static_cast<size_t>(bw) * n);
      std::memset(a, 0, static_cast<size_t>(bw));
    }
  }
}

void SplashRasterizer::compositeOverBackground(const uint8_t* color, bool keepAlpha) {
  SplashPixmap* pm = pixmap_;
  if (!pm->alpha) return;  // without an alpha plane every pixel is opaque
  const int w = pm->width;
  if (pm->format == SplashPixelFormat::Mono1) {
    for (int y = 0; y < pm->height; ++y) {
      uint8_t* p = pm->row(y);
      const uint8_t* a = pm->alpha + static_cast<int64_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        int bit = 0x80 >> (x & 7);
        int src = (p[x >> 3] & bit) ? 255 : 0;
        // The blend is thresholded back to one bit. A clear bit with alpha 100 over background 255
        // gives 155, so it is set; with alpha 200 it gives 55 and stays clear.
        int v = div255(src * a[x] + color[0] * (255 - a[x]));
        if (v >= 128)
          p[x >> 3] |= bit;
        else
          p[x >> 3] &= ~bit;
      }
    }
  } else {
    const int n = splashComponents(pm->format);
    const bool bgr = pm->format == SplashPixelFormat::Bgr8;
    uint8_t bg[4];
    for (int k = 0; k < n; ++k) bg[k] = color[bgr ? 2 - k : k];
    std::vector<uint8_t> bgRow(static_cast<size_t>(w) * n);
    for (int x = 0; x < w; ++x) std::memcpy(&bgRow[static_cast<size_t>(x) * n], bg, n);
    for (int y = 0; y < pm->height; ++y) {
      uint8_t* p = pm->row(y);
      const uint8_t* a = pm->alpha + static_cast<int64_t>(y) * w;
      switch (n) {
        case 1:
          // Source and destination are the same row, so the in-place form leaves opaque runs alone
          // and memcpy is never given overlapping ranges.
          compositeRowTo<1, true>(p, a, w, bg, bgRow.data(), p);
          break;
        case 3:
          compositeRowTo<3, true>(p, a, w, bg, bgRow.data(), p);
          break;
        default:
          compositeRowTo<4, true>(p, a, w, bg, bgRow.data(), p);
          break;
      }
    }
  }
  // Either way the pixmap is opaque from here on: the plane is filled with 255 or removed, so a
  // later call cannot blend the background in twice.
  if (keepAlpha)
    std::memset(pm->alpha, 255, static_cast<size_t>(w) * pm->height);
  else
    pm->dropAlpha();
}

namespace {

// Narrows a w x h copy between two pixmaps to what lies inside both.
bool clipRegion(const SplashPixmap* src, const SplashPixmap* dst, int* xSrc, int* ySrc, int* xDest, int* yDest, int* w,
                int* h) {
  // The offset skips whatever is negative in either pixmap. With xSrc = -3, xDest = 2, w = 10 and
  // widths 20 and 8, dx0 is 3 and w1 is 6, so three columns go from source 0 to target 5. The sums
  // are in 64 bits so that extreme arguments cannot overflow.
  int64_t dx0 = std::max<int64_t>({0, -static_cast<int64_t>(*xSrc), -static_cast<int64_t>(*xDest)});
  int64_t dy0 = std::max<int64_t>({0, -static_cast<int64_t>(*ySrc), -static_cast<int64_t>(*yDest)});
  int64_t w1 = std::min<int64_t>({*w, static_cast<int64_t>(src->width) - *xSrc, static_cast<int64_t>(dst->width) - *xDest});
  int64_t h1 = std::min<int64_t>({*h, static_cast<int64_t>(src->height) - *ySrc, static_cast<int64_t>(dst->height) - *yDest});
  // Nothing in common, or a size of zero or less: the arguments are left unchanged.
  if (w1 - dx0 <= 0 || h1 - dy0 <= 0) return false;
  *xSrc += static_cast<int>(dx0);
  *xDest += static_cast<int>(dx0);
  *ySrc += static_cast<int>(dy0);
  *yDest += static_cast<int>(dy0);
  *w = static_cast<int>(w1 - dx0);
  *h = static_cast<int>(h1 - dy0);
  return true;
}

}  // namespace

SplashStatus SplashRasterizer::copyRegionFrom(SplashPixmap* source, int xSrc, int ySrc, int xDest, int yDest, int w,
                                              int h) {
  if (source->format != pixmap_->format) return SplashStatus::FormatMismatch;
  // An empty overlap is success with nothing copied. The clip, opacity and blend function play no
  // part in this copy.
  if (!clipRegion(source, pixmap_, &xSrc, &ySrc, &xDest, &yDest, &w, &h)) return SplashStatus::Ok;
  SplashPixmap* pm = pixmap_;
  for (int r = 0; r < h; ++r) {
    if (pm->format == SplashPixelFormat::Mono1) {
      const uint8_t* s = source->row(ySrc + r);
      uint8_t* d = pm->row(yDest + r);
      for (int k = 0; k < w; ++k) {
        // Source and target bits can sit at different places in their bytes, so one-bit rows are
        // moved pixel by pixel.
        int sx = xSrc + k, dx = xDest + k;
        if (s[sx >> 3] & (0x80 >> (sx & 7)))
          d[dx >> 3] |= 0x80 >> (dx & 7);
        else
          d[dx >> 3] &= ~(0x80 >> (dx & 7));
      }
    } else {
      int n = splashPixelBytes(pm->format);
      std::memcpy(pm->row(yDest + r) + static_cast<int64_t>(xDest) * n, source->row(ySrc + r) + static_cast<int64_t>(xSrc) * n,
                  static_cast<size_t>(w) * n);
    }
    // The colours arrive with alpha 0: they are there as values, but the pixels count as
    // transparent until something is painted on them.
    if (pm->alpha) std::memset(pm->alpha + static_cast<int64_t>(yDest + r) * pm->width + xDest, 0, w);
  }
  return SplashStatus::Ok;
}

SplashStatus SplashRasterizer::compositeFrom(SplashPixmap* source, int xSrc, int ySrc, int xDest, int yDest, int w,
                                             int h, bool noClip, bool nonIsolated) {
  if (source->format != pixmap_->format) return SplashStatus::FormatMismatch;
  if (!clipRegion(source, pixmap_, &xSrc, &ySrc, &xDest, &yDest, &w, &h)) return SplashStatus::Ok;
  SplashPixelPipe pipe;
  bool hasAlpha = source->alpha != nullptr;
  // No pattern or colour is given, because every run brings its own colours. The source's alpha
  // plane, if there is one, becomes the shape, and the fill opacity applies on top.
  preparePipe(&pipe, xDest, yDest, nullptr, nullptr, state_->fillAlpha, hasAlpha, nonIsolated);
  if (hasAlpha) useByteTables(&pipe);
  // Pixels with a source alpha of 0 are sent through the kernel as well.
  pipe.skipZero = false;
  bool mono = source->format == SplashPixelFormat::Mono1;
  int n = splashPixelBytes(source->format);
  uint8_t* grey = mono ? scratch(kByteRow, w) : nullptr;
  for (int r = 0; r < h; ++r) {
    const uint8_t* colors = source->row(ySrc + r) + static_cast<int64_t>(xSrc) * n;
    if (mono) {
      const uint8_t* s = source->row(ySrc + r);
      // The kernels take one byte per component, so the bits are widened to 0 or 255, starting at
      // column xSrc.
      for (int k = 0; k < w; ++k) grey[k] = (s[(xSrc + k) >> 3] & (0x80 >> ((xSrc + k) & 7))) ? 255 : 0;
      colors = grey;
    }
    const uint8_t* index = hasAlpha ? source->alpha + static_cast<int64_t>(ySrc + r) * source->width + xSrc : nullptr;
    // noClip bypasses even the clip rectangle; the narrowing to both pixmaps above is what keeps
    // the run in bounds.
    if (noClip)
      runPipe(&pipe, xDest, yDest + r, w, index, nullptr, colors, false);
    else
      paintRowClipped(&pipe, xDest, yDest + r, w, index, colors);
  }
  // The unclipped runs did not mark anything, so the whole target rectangle is marked once here.
  // Clipped rows were marked by runPipe with the columns actually touched.
  if (noClip) {
    markModifiedX(xDest);
    markModifiedX(xDest + w - 1);
    markModifiedY(yDest);
    markModifiedY(yDest + h - 1);
  }
  return SplashStatus::Ok;
}
