// SplashOutputDev: tiling patterns, transparency groups and soft masks. A tiling cell, a
// group and the group of a soft mask are painted into a pixmap of their own by a rasteriser
// of their own (the device's pixmap and rasteriser are swapped while they are drawn), then
// composited back or turned into mask bytes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "interp/ContentInterpreter.h"
#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsState.h"
#include "raster/SplashClipRegion.h"
#include "raster/SplashPattern.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterizer.h"

// One open or closed transparency group: where its pixmap lies on the enclosing pixmap, and
// while it is open the pixmap and rasteriser that drawing goes back to.
struct TransparencyGroupFrame {
  int32_t x, y;
  SplashPixmap* pixmap;
  GfxColorSpace* blendingSpace;  // not owned
  bool isolated;
  bool knockout;
  SplashPixmap* savedPixmap;          // null once closed
  SplashRasterizer* savedRasterizer;  // null once closed
  TransparencyGroupFrame* next;
  // A non-isolated group's backdrop: the colours and alpha its content is composited over,
  // with the group's origin at (backdropX, backdropY). The enclosing pixmap itself, unless
  // that is another non-isolated group, whose alpha leaves out its own backdrop: then a
  // pixmap of the group's size, owned, with that backdrop's alpha united in. Directly inside
  // a knockout group it is that group's own backdrop (none for an isolated one, and the
  // group is drawn as isolated), since a knockout group's elements do not see each other.
  SplashPixmap* backdrop;
  bool ownsBackdrop;
  int32_t backdropX, backdropY;
  // What the group's content drew, in the group's pixels (set when it closes); nothing
  // else of the group is composited, since its alpha is 0 elsewhere.
  bool drawn;
  int32_t drawnX0, drawnY0, drawnX1, drawnY1;
};

namespace {

// Pixels one tiling fill may composite, per pixel of the pixmap (overlapping tiles of a step
// smaller than their cell count each time).
constexpr int64_t kTilePixelsPerPagePixel = 16;

// Device bounds of a box mapped through the pattern matrix (or none) and the CTM; false
// when a corner is not finite.
bool deviceBounds(const GraphicsState* state, const double* matrix, const double* box, double* xMin, double* yMin,
                  double* xMax, double* yMax) {
  const double xs[4] = {box[0], box[0], box[2], box[2]}, ys[4] = {box[1], box[3], box[1], box[3]};
  for (int i = 0; i < 4; ++i) {
    double x = xs[i], y = ys[i];
    if (matrix) {
      const double u = matrix[0] * x + matrix[2] * y + matrix[4];
      y = matrix[1] * x + matrix[3] * y + matrix[5];
      x = u;
    }
    double dx, dy;
    state->transformPoint(x, y, &dx, &dy);
    if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
    if (i == 0 || dx < *xMin) *xMin = dx;
    if (i == 0 || dy < *yMin) *yMin = dy;
    if (i == 0 || dx > *xMax) *xMax = dx;
    if (i == 0 || dy > *yMax) *yMax = dy;
  }
  return true;
}

// v limited to lo..hi; NaN gives lo.
int clampToInt(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v > hi) return hi;
  return static_cast<int>(v);
}

int stateDepth(const SplashRasterizer* r) {
  int depth = 0;
  for (const SplashRasterState* s = r->state(); s->next; s = s->next) ++depth;
  return depth;
}

// A function result as a mask level: limited to 0..1, NaN gives 0.
double maskLevel(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// Luminosity of a pixel of the group, 0..1.
double luminosity(SplashPixelFormat format, const uint8_t* c) {
  switch (format) {
    case SplashPixelFormat::Rgb8:
    case SplashPixelFormat::Bgr8:
      return (0.3 / 255) * c[0] + (0.59 / 255) * c[1] + (0.11 / 255) * c[2];
    case SplashPixelFormat::Cmyk8: {
      const double l = 1 - c[3] / 255.0 - (0.3 / 255) * c[0] - (0.59 / 255) * c[1] - (0.11 / 255) * c[2];
      return l < 0 ? 0 : l;
    }
    default:
      return c[0] / 255.0;
  }
}

// A non-isolated group's pixels hold the group composited over its backdrop; before the
// group is composited in turn the backdrop's share comes out again:
// C = Cn + (Cn - C0) (a0 / ag - a0), with the backdrop's colour C0 and alpha a0 and the
// group's alpha ag, so that the backdrop is not counted twice where the group is partly
// transparent.
// Only the group's pixels gx0..gx1, gy0..gy1 are looked at (where its content drew).
void removeBackdrop(SplashPixmap* group, const SplashPixmap* backdrop, int x0, int y0, int gx0, int gy0, int gx1,
                    int gy1) {
  if (group->format == SplashPixelFormat::Mono1 || !group->alpha) return;
  const int n = splashComponents(group->format);
  const int w = std::min(std::min(group->width, backdrop->width - x0), gx1 + 1);
  const int h = std::min(std::min(group->height, backdrop->height - y0), gy1 + 1);
  for (int r = std::max(gy0, 0); r < h; ++r) {
    const int k0 = std::max(gx0, 0);
    uint8_t* c = group->row(r) + static_cast<int64_t>(k0) * n;
    const uint8_t* ag = group->alpha + static_cast<int64_t>(r) * group->width;
    const uint8_t* c0 = backdrop->row(y0 + r) + static_cast<int64_t>(x0 + k0) * n;
    const uint8_t* a0 = backdrop->alpha ? backdrop->alpha + static_cast<int64_t>(y0 + r) * backdrop->width + x0 : nullptr;
    for (int k = k0; k < w; ++k, c += n, c0 += n) {
      const int g = ag[k], b = a0 ? a0[k] : 255;
      if (g == 0 || g == 255 || b == 0) continue;
      for (int i = 0; i < n; ++i) {
        const int v = c[i] + (c[i] - c0[i]) * b * (255 - g) / (255 * g);
        c[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
}

// The open group whose pixmap is drawn into now, or null (the page or a tiling cell).
const TransparencyGroupFrame* openGroupOf(const TransparencyGroupFrame* frames, const SplashPixmap* pixmap) {
  for (const TransparencyGroupFrame* f = frames; f; f = f->next)
    if (f->savedRasterizer && f->pixmap == pixmap) return f;
  return nullptr;
}

// The backdrop of a non-isolated group drawn at (x, y) of a non-isolated group's pixmap
// (outer): its colours, and the outer group's alpha united with the alpha of outer's own
// backdrop, since outer's colours are already composited over that backdrop. What lies
// outside outer's pixmap is transparent. Null when no pixmap can be made.
SplashPixmap* nestedBackdrop(const TransparencyGroupFrame* outer, int x, int y, int w, int h, int rowPadding,
                             bool topDown) {
  const SplashPixmap* parent = outer->pixmap;
  SplashPixmap* b = SplashPixmap::create(w, h, rowPadding, parent->format, true, topDown);
  if (!b) return nullptr;
  const SplashPixmap* under = outer->backdrop;
  const int n = splashPixelBytes(parent->format);
  const int cw = std::max(0, std::min(w, parent->width - x)), ch = std::max(0, std::min(h, parent->height - y));
  for (int r = 0; r < h; ++r) {
    std::memset(b->row(r), 0, static_cast<size_t>(w) * n);
    std::memset(b->alpha + static_cast<int64_t>(r) * w, 0, w);
  }
  for (int r = 0; r < ch; ++r) {
    std::memcpy(b->row(r), parent->row(y + r) + static_cast<int64_t>(x) * n, static_cast<size_t>(cw) * n);
    const uint8_t* ag = parent->alpha + static_cast<int64_t>(y + r) * parent->width + x;
    uint8_t* out = b->alpha + static_cast<int64_t>(r) * w;
    const int64_t uy = static_cast<int64_t>(outer->backdropY) + y + r;
    const bool rowInside = under->alpha && uy >= 0 && uy < under->height;
    for (int k = 0; k < cw; ++k) {
      const int64_t ux = static_cast<int64_t>(outer->backdropX) + x + k;
      const int a0 = rowInside && ux >= 0 && ux < under->width ? under->alpha[uy * under->width + ux] : 0;
      out[k] = static_cast<uint8_t>(ag[k] + a0 - div255(ag[k] * a0));
    }
  }
  return b;
}

void deleteFrame(TransparencyGroupFrame* frame) {
  if (frame->ownsBackdrop) delete frame->backdrop;
  delete frame->pixmap;
  delete frame;
}

}  // namespace

SplashRasterizer* SplashOutputDev::nestedRasterizer(SplashPixmap* pixmap, const SplashRasterizer* from) const {
  auto* r = new SplashRasterizer(pixmap, vectorAntialias_, *from->halftone());
  if (from->fillPattern()) r->replaceFillPattern(from->fillPattern()->clone());
  if (from->strokePattern()) r->replaceStrokePattern(from->strokePattern()->clone());
  const SplashRasterState* s = from->state();
  r->setStrokeWidth(s->lineWidth);
  r->setCapStyle(s->lineCap);
  r->setJoinStyle(s->lineJoin);
  r->setMiterRatio(s->miterLimit);
  r->setFlatnessTolerance(s->flatness);
  r->setDashPattern(s->dashArray, s->dashCount, s->dashPhase);
  r->setStrokeAdjustment(s->strokeAdjust);
  return r;
}

// ---------------------------------------------------------------- tiling patterns

void SplashOutputDev::fillTilingPattern(GraphicsState* state, ContentInterpreter* interpreter,
                                        const PdfValue& content, int, PdfDict* resources, const double* matrix,
                                        const double* bbox, int x0Col, int y0Row, int x1Col, int y1Row, double xStep,
                                        double yStep) {
  double xMin, yMin, xMax, yMax;
  if (!deviceBounds(state, matrix, bbox, &xMin, &yMin, &xMax, &yMax)) return;
  // Cells of no area paint nothing; the cell's origin must be an int for the copies.
  const double fx0 = std::floor(xMin), fy0 = std::floor(yMin);
  const double fw = std::ceil(xMax) - fx0, fh = std::ceil(yMax) - fy0;
  if (!(fw >= 1) || !(fh >= 1)) return;
  if (x1Col <= x0Col || y1Row <= y0Row) return;
  const int64_t tiles = (static_cast<int64_t>(x1Col) - x0Col) * (static_cast<int64_t>(y1Row) - y0Row);
  if (tiles > limits::kMaxTilesPerFill)
    reportError(-1, "Tiling pattern of %lld tiles; only the first %lld are drawn", static_cast<long long>(tiles),
                static_cast<long long>(limits::kMaxTilesPerFill));
  int64_t tilesLeft = limits::kMaxTilesPerFill;
  const double* c = state->ctm;

  // A cell of up to kMaxTileCellPixels is drawn once and copied to every tile.
  const bool once = fw * fh <= static_cast<double>(limits::kMaxTileCellPixels) && std::fabs(fx0) < 1e9 &&
                    std::fabs(fy0) < 1e9;
  if (!once) {
    // A large cell is drawn again for each tile, through the cell's own matrix.
    for (int j = y0Row; j < y1Row && tilesLeft > 0; ++j) {
      for (int i = x0Col; i < x1Col && tilesLeft > 0; ++i, --tilesLeft) {
        const double u = i * xStep, v = j * yStep;
        const double cell[6] = {matrix[0], matrix[1], matrix[2], matrix[3],
                                u * matrix[0] + v * matrix[2] + matrix[4], u * matrix[1] + v * matrix[3] + matrix[5]};
        interpreter->runFormStream(content, resources, cell, bbox);
      }
    }
    return;
  }

  const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
  const int w = static_cast<int>(fw), h = static_cast<int>(fh);
  SplashPixmap* cellPixmap = SplashPixmap::create(w, h, rowPadding_, format_, true, topDown_, true);
  if (!cellPixmap) {
    reportError(-1, "Cannot allocate a tiling cell of %d x %d pixels", w, h);
    return;
  }
  SplashPixmap* savedPixmap = pixmap_;
  SplashRasterizer* savedRasterizer = rasterizer_;
  pixmap_ = cellPixmap;
  rasterizer_ = nestedRasterizer(cellPixmap, savedRasterizer);
  state->translateMatrix(-x0, -y0);
  applyMatrix(state, 1, 0, 0, 1, -x0, -y0);
  interpreter->runFormStream(content, resources, matrix, bbox);
  state->translateMatrix(x0, y0);
  // Only what the cell's content drew is copied to the tiles (its alpha is 0 elsewhere).
  int cx0, cy0, cx1, cy1;
  const bool drawn = rasterizer_->drawnRegion(&cx0, &cy0, &cx1, &cy1);
  delete rasterizer_;
  pixmap_ = savedPixmap;
  rasterizer_ = savedRasterizer;
  applyMatrix(state, 1, 0, 0, 1, x0, y0);

  // Each tile is the cell moved by its step through the linear parts of the pattern matrix
  // and the CTM; tiles wholly off the pixmap are skipped. Tiles of a step much smaller than
  // the cell pile up on the same pixels: the pixels composited by one fill are budgeted.
  const int pw = pixmap_->width, ph = pixmap_->height;
  int64_t pixelsLeft = kTilePixelsPerPagePixel * pw * ph + limits::kMaxTileCellPixels;
  if (!drawn) y1Row = y0Row;
  for (int j = y0Row; j < y1Row && tilesLeft > 0 && pixelsLeft > 0; ++j) {
    for (int i = x0Col; i < x1Col && tilesLeft > 0 && pixelsLeft > 0; ++i, --tilesLeft) {
      const double u = i * xStep, v = j * yStep;
      const double px = u * matrix[0] + v * matrix[2], py = u * matrix[1] + v * matrix[3];
      const double tx = x0 + px * c[0] + py * c[2] + 0.5, ty = y0 + px * c[1] + py * c[3] + 0.5;
      if (!(tx > -w && tx < pw + 1.0) || !(ty > -h && ty < ph + 1.0)) continue;
      const int x = static_cast<int>(tx), y = static_cast<int>(ty);
      if (x + w <= 0 || y + h <= 0 || x >= pw || y >= ph) continue;
      pixelsLeft -= static_cast<int64_t>(std::min(x + w, pw) - std::max(x, 0)) * (std::min(y + h, ph) - std::max(y, 0));
      rasterizer_->compositeFrom(cellPixmap, cx0, cy0, x + cx0, y + cy0, cx1 - cx0 + 1, cy1 - cy0 + 1, false, false);
    }
  }
  if (pixelsLeft <= 0) reportError(-1, "Tiling pattern tiles overlap too much; the rest of the fill is not drawn");
  delete cellPixmap;
}

// ---------------------------------------------------------------- transparency groups

void SplashOutputDev::openTransparencyGroup(GraphicsState* state, const double* bbox, GfxColorSpace* blendingSpace,
                                            bool isolated, bool knockout, bool forSoftMask) {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  if (!deviceBounds(state, nullptr, bbox, &xMin, &yMin, &xMax, &yMax)) xMin = yMin = xMax = yMax = 0;
  const int pw = pixmap_->width, ph = pixmap_->height;
  const int x = clampToInt(std::floor(xMin), 0, pw), y = clampToInt(std::floor(yMin), 0, ph);
  int w = clampToInt(std::ceil(xMax) - x + 1, 1, pw - x), h = clampToInt(std::ceil(yMax) - y + 1, 1, ph - y);
  if (w < 1) w = 1;
  if (h < 1) h = 1;

  // The group's pixels that can show: a form's group is composited once the state its box
  // clipped is restored, through the clip of the state below (the one the form was entered
  // with), and only pixels within that clip's bounds are composited. Every drawing step acts
  // on each pixel by itself, so the pixels outside never reach one inside: they need no
  // clearing and no backdrop. A soft mask's group is used later under other clips: all of it.
  int vx0 = 0, vy0 = 0, vx1 = w - 1, vy1 = h - 1;
  if (!forSoftMask && rasterizer_->state()->next) {
    int cx0, cy0, cx1, cy1;
    rasterizer_->state()->next->clip->pixelBounds(&cx0, &cy0, &cx1, &cy1);
    vx0 = std::max(vx0, cx0 - x);
    vy0 = std::max(vy0, cy0 - y);
    vx1 = std::min(vx1, cx1 - x);
    vy1 = std::min(vy1, cy1 - y);
  }
  const bool anyVisible = vx0 <= vx1 && vy0 <= vy1;
  if (!anyVisible) vx0 = vy0 = 0, vx1 = vy1 = -1;

  // Transparent to start with: cleared by the heap (or kept from the last group and
  // cleared here, where it can show), or here for the stand-in.
  bool colorsLeft;
  SplashPixmap* groupPixmap = takeGroupPixmap(w, h, vx0, vy0, vx1, vy1, &colorsLeft);
  bool cleared = groupPixmap != nullptr;
  if (!groupPixmap) {
    reportError(-1, "Cannot allocate a transparency group of %d x %d pixels; its content is not drawn", w, h);
    groupPixmap = new SplashPixmap(1, 1, rowPadding_, format_, true, topDown_);
  }
  auto* frame = new TransparencyGroupFrame{
      x, y, groupPixmap, blendingSpace, isolated, knockout, pixmap_, rasterizer_, groups_, pixmap_, false, x, y,
      false, 0, 0, -1, -1};
  const TransparencyGroupFrame* outer = openGroupOf(groups_, pixmap_);
  if (!isolated && outer && outer->knockout) {
    if (outer->isolated) {
      frame->isolated = true;
    } else {
      frame->backdrop = outer->backdrop;
      frame->backdropX = outer->backdropX + x;
      frame->backdropY = outer->backdropY + y;
    }
  } else if (!isolated && outer && !outer->isolated && format_ != SplashPixelFormat::Mono1) {
    if (SplashPixmap* b = nestedBackdrop(outer, x, y, groupPixmap->width, groupPixmap->height, rowPadding_, topDown_)) {
      frame->backdrop = b;
      frame->ownsBackdrop = true;
      frame->backdropX = frame->backdropY = 0;
    }
  }
  groups_ = frame;
  pixmap_ = groupPixmap;
  rasterizer_ = nestedRasterizer(groupPixmap, frame->savedRasterizer);
  if (!cleared) {
    const SplashColorBytes clear = {0, 0, 0, 0};
    rasterizer_->clearTo(clear, 0);
  }
  if (!frame->isolated) {
    if (!cleared) {
      rasterizer_->copyRegionFrom(frame->backdrop, frame->backdropX, frame->backdropY, 0, 0, w, h);
    } else if (anyVisible) {
      rasterizer_->copyRegionFrom(frame->backdrop, frame->backdropX + vx0, frame->backdropY + vy0, vx0, vy0,
                                  vx1 - vx0 + 1, vy1 - vy0 + 1);
    }
    rasterizer_->enterNonIsolatedGroup(frame->backdrop, frame->backdropX, frame->backdropY);
  } else if (colorsLeft && anyVisible) {
    // The last group's colours go (the backdrop's would overwrite them), in the rows that
    // can show.
    for (int r = vy0; r <= vy1; ++r) std::memset(groupPixmap->row(r), 0, groupPixmap->paddedRowBytes());
  }
  rasterizer_->resetDrawnRegion();
  state->translateMatrix(-x, -y);
  applyMatrix(state, 1, 0, 0, 1, -x, -y);
}

void SplashOutputDev::closeTransparencyGroup(GraphicsState* state) {
  TransparencyGroupFrame* frame = groups_;
  if (!frame || !frame->savedRasterizer) return;
  // States the group's content left saved are restored by the interpreter after this call;
  // they belonged to the group's rasteriser, which goes now.
  strayRestores_ += stateDepth(rasterizer_);
  frame->drawn = rasterizer_->drawnRegion(&frame->drawnX0, &frame->drawnY0, &frame->drawnX1, &frame->drawnY1);
  delete rasterizer_;
  pixmap_ = frame->savedPixmap;
  rasterizer_ = frame->savedRasterizer;
  frame->savedPixmap = nullptr;
  frame->savedRasterizer = nullptr;
  state->translateMatrix(frame->x, frame->y);
  applyMatrix(state, 1, 0, 0, 1, frame->x, frame->y);
}

void SplashOutputDev::compositeTransparencyGroup(GraphicsState*, const double*) {
  TransparencyGroupFrame* frame = groups_;
  if (!frame || frame->savedRasterizer) return;
  SplashPixmap* group = frame->pixmap;
  if (frame->drawn && frame->x < pixmap_->width && frame->y < pixmap_->height) {
    const int gx = frame->drawnX0, gy = frame->drawnY0;
    if (!frame->isolated)
      removeBackdrop(group, frame->backdrop, frame->backdropX, frame->backdropY, gx, gy, frame->drawnX1,
                     frame->drawnY1);
    rasterizer_->compositeFrom(group, gx, gy, frame->x + gx, frame->y + gy, frame->drawnX1 - gx + 1,
                               frame->drawnY1 - gy + 1, false, false);
  }
  groups_ = frame->next;
  keepGroupPixmap(frame);
  deleteFrame(frame);
}

void SplashOutputDev::installSoftMask(GraphicsState*, const double*, bool alpha, Function* transfer,
                                      const ColorComponents& backdrop) {
  TransparencyGroupFrame* frame = groups_;
  if (!frame || frame->savedRasterizer) return;
  groups_ = frame->next;
  SplashPixmap* group = frame->pixmap;
  const SplashPixelFormat format = group->format;

  // A luminosity mask sees the group over its backdrop: the BC colour in the blending space,
  // black without one (so that partly covered pixels are as dark as their coverage).
  SplashColorBytes backdropColor = {0, 0, 0, 0};
  if (!alpha) {
    if (frame->blendingSpace) {
      SplashPattern* color = solidColorOf(frame->blendingSpace, backdrop);
      color->colorAt(0, 0, backdropColor);
      delete color;
    } else if (format == SplashPixelFormat::Cmyk8)
      backdropColor[3] = 255;
    if (format != SplashPixelFormat::Mono1) {
      SplashRasterizer over(group, vectorAntialias_, *rasterizer_->halftone());
      over.compositeOverBackground(backdropColor);
    }
  }

  SplashPixmap* mask = SplashPixmap::create(pixmap_->width, pixmap_->height, 1, SplashPixelFormat::Gray8, false, true);
  if (!mask) {
    reportError(-1, "Cannot allocate a soft mask of %d x %d pixels", pixmap_->width, pixmap_->height);
  } else {
    // Mask bytes of each level 0..255 through the transfer function, evaluated once per level.
    uint8_t levels[256];
    for (int v = 0; v < 256; ++v) {
      double l = v / 255.0;
      if (transfer) {
        double out = 0;
        transfer->evaluate(&l, &out);
        l = maskLevel(out);
      }
      levels[v] = static_cast<uint8_t>(l * 255 + 0.5);
    }
    // Outside the group the mask is what the backdrop gives: its luminosity, or no alpha.
    const uint8_t outside = levels[alpha ? 0 : static_cast<int>(luminosity(format, backdropColor) * 255 + 0.5)];
    for (int r = 0; r < mask->height; ++r) std::fill_n(mask->row(r), mask->width, outside);
    if (frame->x < mask->width && frame->y < mask->height) {
      const int w = std::min(group->width, mask->width - frame->x);
      const int h = std::min(group->height, mask->height - frame->y);
      for (int r = 0; r < h; ++r) {
        uint8_t* out = mask->row(frame->y + r) + frame->x;
        if (alpha) {
          const uint8_t* a = group->alpha + static_cast<int64_t>(r) * group->width;
          for (int k = 0; k < w; ++k) out[k] = levels[a[k]];
          continue;
        }
        for (int k = 0; k < w; ++k) {
          SplashColorBytes px = {0, 0, 0, 0};
          group->readPixel(k, r, px);
          const double l = maskLevel(luminosity(format, px));
          out[k] = transfer ? levels[static_cast<int>(l * 255 + 0.5)] : static_cast<uint8_t>(l * 255 + 0.5);
        }
      }
    }
    rasterizer_->attachSoftMask(mask);
  }
  keepGroupPixmap(frame);
  deleteFrame(frame);
}

void SplashOutputDev::removeSoftMask(GraphicsState*) { rasterizer_->attachSoftMask(nullptr); }

// Pages of many page-sized groups would otherwise allocate (and fault in) a page of memory
// for each: the last group's pixmap is kept and serves the next group of its size.
SplashPixmap* SplashOutputDev::takeGroupPixmap(int w, int h, int x0, int y0, int x1, int y1, bool* colorsLeft) {
  SplashPixmap* p = spareGroupPixmap_;
  *colorsLeft = false;
  if (p && p->width == w && p->height == h && p->format == format_ && p->alpha) {
    spareGroupPixmap_ = nullptr;
    for (int r = y0; r <= y1; ++r) std::memset(p->alpha + static_cast<int64_t>(r) * w + x0, 0, x1 - x0 + 1);
    *colorsLeft = true;
    return p;
  }
  return SplashPixmap::create(w, h, rowPadding_, format_, true, topDown_, true);
}

void SplashOutputDev::keepGroupPixmap(TransparencyGroupFrame* frame) {
  if (!frame->pixmap || !frame->pixmap->alpha) return;
  delete spareGroupPixmap_;
  spareGroupPixmap_ = frame->pixmap;
  frame->pixmap = nullptr;
}

void SplashOutputDev::discardGroups() {
  while (groups_) {
    TransparencyGroupFrame* frame = groups_;
    if (frame->savedRasterizer) {
      delete rasterizer_;
      pixmap_ = frame->savedPixmap;
      rasterizer_ = frame->savedRasterizer;
    }
    groups_ = frame->next;
    deleteFrame(frame);
  }
  strayRestores_ = 0;
}
