/*
 * Scales one FreeType face to a glyph matrix and produces glyph bitmaps and outlines from it. The
 * constructor splits each matrix into a size and a remaining 16.16 transform, so both kinds of
 * output share one FT_Size but use different transforms. Active size and transform are state of
 * the face, which other fonts may share, so renderGlyph and glyphOutline set both before each
 * load. usable_ and outlinesUsable_ record how far the constructor got, and the two methods give
 * nothing without them.
 */
#include "raster/SplashFTFont.h"

#include <cmath>
#include <cstring>

#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_SIZES_H

#include "foundation/Checked.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "raster/SplashFTFontFile.h"
#include "raster/SplashFTLibrary.h"
#include "raster/SplashVectorPath.h"

namespace {

// To FreeType's 16.16 fixed point: 1.0 becomes 65536 and 0.5 becomes 32768. Values beyond the
// integer range saturate.
FT_Fixed toFixed(double v) { return saturateToInt(v * 65536.0); }

// Outline decomposition into a path, in text space: FreeType's 26.6 coordinates times the
// text scale.
struct OutlineSink {
  SplashVectorPath* path;
  double scale;
  // Set once a segment has been added since the last move, so a contour consisting of a move alone
  // is not closed.
  bool subpathOpen;
};

// FreeType reports no end of contour, so the previous one is closed when the next begins, and
// glyphOutline closes the last. Returning 0 lets the decomposition go on.
int moveToCb(const FT_Vector* p, void* user) {
  OutlineSink* s = static_cast<OutlineSink*>(user);
  if (s->subpathOpen) {
    s->path->closeSubpath(false);
    s->subpathOpen = false;
  }
  s->path->moveTo(p->x * s->scale, p->y * s->scale);
  return 0;
}

int lineToCb(const FT_Vector* p, void* user) {
  OutlineSink* s = static_cast<OutlineSink*>(user);
  s->path->lineTo(p->x * s->scale, p->y * s->scale);
  s->subpathOpen = true;
  return 0;
}

int conicToCb(const FT_Vector* q, const FT_Vector* p, void* user) {
  OutlineSink* s = static_cast<OutlineSink*>(user);
  double x0, y0;
  if (!s->path->currentPoint(&x0, &y0)) return 0;
  double qx = q->x * s->scale, qy = q->y * s->scale;
  double x3 = p->x * s->scale, y3 = p->y * s->scale;
  // Raises the quadratic to the same curve as a cubic: each control point lies two thirds of the
  // way from its end point to q. From (0,0) with q = (3,3) to (6,0), they are (2,2) and (4,2).
  s->path->curveTo((x0 + 2 * qx) / 3, (y0 + 2 * qy) / 3, (x3 + 2 * qx) / 3, (y3 + 2 * qy) / 3,
                   x3, y3);
  s->subpathOpen = true;
  return 0;
}

int cubicToCb(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* p, void* user) {
  OutlineSink* s = static_cast<OutlineSink*>(user);
  s->path->curveTo(c1->x * s->scale, c1->y * s->scale, c2->x * s->scale, c2->y * s->scale,
                   p->x * s->scale, p->y * s->scale);
  s->subpathOpen = true;
  return 0;
}

}  // namespace

SplashFTFont* SplashFTFont::create(SplashFTFontFile* file, const double* glyphMatrix,
                                   const double* textMatrix) {
  SplashFTFont* font = new SplashFTFont(file, glyphMatrix, textMatrix);
  // Runs after the constructor has settled the glyph box, and also for a font left without glyphs.
  font->initCache();
  return font;
}

SplashFTFont::SplashFTFont(SplashFTFontFile* file, const double* g, const double* t)
    : SplashFont(file, g, t, file->library()->antialias()), ftFile_(file) {
  FT_Face face = file->face();
  // The length of the matrix's second column, which rotation leaves alone: both {12, 0, 0, 12} and
  // {0, 12, -12, 0} give 12.
  double size = std::sqrt(g[2] * g[2] + g[3] * g[3]);
  // A size FreeType cannot take, or a glyph bitmap beyond reason, gives a font without
  // glyphs.
  if (!std::isfinite(size) || size <= 0 || size > limits::kMaxGlyphPixelSize) return;
  if (FT_New_Size(face, &size_)) {
    size_ = nullptr;
    return;
  }
  // On failure size_ stays set and usable_ false, so the destructor still frees the size.
  if (FT_Activate_Size(size_) || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size))) return;
  usable_ = true;

  // Takes pixels at this size to text space: a text matrix of height 1 at size 12 gives 1/12.
  textScale_ = std::sqrt(t[2] * t[2] + t[3] * t[3]) / size;

  // The face box in pixels relative to the origin. Old FreeType versions gave 16.16 boxes
  // for some fonts, recognised by their size.
  double unitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1000;
  double div = face->bbox.xMax > 20000 ? unitsPerEm * 65536 : unitsPerEm;
  const double corners[4][2] = {{double(face->bbox.xMin), double(face->bbox.yMin)},
                                {double(face->bbox.xMin), double(face->bbox.yMax)},
                                {double(face->bbox.xMax), double(face->bbox.yMin)},
                                {double(face->bbox.xMax), double(face->bbox.yMax)}};
  // All four corners are transformed because under rotation or skew any of them can become an
  // extreme of the box.
  for (int i = 0; i < 4; ++i) {
    int x = saturateToInt((g[0] * corners[i][0] + g[2] * corners[i][1]) / div);
    int y = saturateToInt((g[1] * corners[i][0] + g[3] * corners[i][1]) / div);
    if (i == 0) {
      xMin_ = xMax_ = x;
      yMin_ = yMax_ = y;
    } else {
      if (x < xMin_) xMin_ = x;
      if (x > xMax_) xMax_ = x;
      if (y < yMin_) yMin_ = y;
      if (y > yMax_) yMax_ = y;
    }
  }
  // A box that is flat after conversion to integers is replaced by one guessed from the size: at
  // size 10, 0 to 10 across and 0 to 12 up.
  if (xMin_ == xMax_) {
    xMin_ = 0;
    xMax_ = saturateToInt(size);
  }
  if (yMin_ == yMax_) {
    yMin_ = 0;
    yMax_ = saturateToInt(1.2 * size);
  }

  // FreeType already applies the size, so only rotation, skew and stretch remain; an upright
  // matrix of size 12 leaves the identity.
  glyphTransform_.xx = toFixed(g[0] / size);
  glyphTransform_.xy = toFixed(g[2] / size);
  glyphTransform_.yx = toFixed(g[1] / size);
  glyphTransform_.yy = toFixed(g[3] / size);
  // This product is the length of t's second column, so the transform keeps only the shape and
  // textScale_ carries the scale. A zero or non-finite length turns off outlines but not bitmaps.
  double textDiv = size * textScale_;
  if (textDiv > 0 && std::isfinite(textDiv)) {
    textTransform_.xx = toFixed(t[0] / textDiv);
    textTransform_.xy = toFixed(t[2] / textDiv);
    textTransform_.yx = toFixed(t[1] / textDiv);
    textTransform_.yy = toFixed(t[3] / textDiv);
    outlinesUsable_ = true;
  }
}

SplashFTFont::~SplashFTFont() {
  // Before the base releases the file, whose face owns every size.
  if (size_) FT_Done_Size(size_);
}

// The y phase is replaced by 0, so requests differing only in it reach the base class as the same
// request.
bool SplashFTFont::lookupGlyph(int code, int xFraction, int, SplashGlyphImage* image) {
  return SplashFont::lookupGlyph(code, xFraction, 0, image);
}

bool SplashFTFont::renderGlyph(int code, int xFraction, int, SplashGlyphImage* image) {
  if (!usable_) return false;
  FT_Face face = ftFile_->face();
  if (FT_Activate_Size(size_)) return false;
  // Quarter pixels in 26.6 units: a fraction of 3 shifts the outline by 48/64 of a pixel.
  FT_Vector offset = {static_cast<FT_Pos>(xFraction * 0.25 * 64), 0};
  FT_Set_Transform(face, &glyphTransform_, &offset);
  int gid = ftFile_->glyphIndex(code);
  if (gid < 0) return false;
  if (FT_Load_Glyph(face, gid, antialiased_ ? FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT)) return false;
  if (FT_Render_Glyph(face->glyph, antialiased_ ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO)) {
    return false;
  }
  const FT_Bitmap& bm = face->glyph->bitmap;
  // Embedded bitmap strikes may come in another depth than the one asked for: one-bit and
  // 8-bit grey are converted, anything else has no glyph here.
  bool srcGray = bm.pixel_mode == FT_PIXEL_MODE_GRAY;
  if (!srcGray && bm.pixel_mode != FT_PIXEL_MODE_MONO) return false;
  int width = static_cast<int>(bm.width), height = static_cast<int>(bm.rows);
  // One byte per pixel when antialiased, otherwise eight pixels per byte rounded up, so a width of
  // 10 takes 2 bytes.
  int64_t rowBytes = antialiased_ ? width : (width + 7) >> 3;
  uint8_t* data = nullptr;
  if (rowBytes * height > 0 && bm.buffer) {
    // Zeroed because the grey to one-bit conversion below only sets the bits that are on.
    data = static_cast<uint8_t*>(tryMemAllocZeroed(rowBytes * height, 1));
    if (!data) return false;
  } else {
    // A glyph with no pixels (a zero width or height, or no bitmap at all) is an empty image.
    width = height = 0;
  }
  int pitch = bm.pitch;
  const uint8_t* rows = bm.buffer;
  // With a negative pitch the top row is the last in memory. For pitch -4 and 3 rows the start
  // moves 8 bytes on, and adding the pitch then steps back towards the buffer's beginning.
  if (pitch < 0) rows -= static_cast<int64_t>(pitch) * (height - 1);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = rows + static_cast<int64_t>(pitch) * y;
    uint8_t* dst = data + rowBytes * y;
    // Equal depths are copied row by row, leaving out source padding. Otherwise a set bit becomes
    // 255, or grey from 128 up becomes a set bit.
    if (srcGray == antialiased_) {
      std::memcpy(dst, src, rowBytes);
    } else if (antialiased_) {
      for (int x = 0; x < width; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else {
      for (int x = 0; x < width; ++x) {
        if (src[x] >= 128) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  // FreeType gives the bitmap's place relative to the origin; the image stores the origin's place
  // relative to the bitmap's top left corner, hence the sign change in x only.
  image->x = -face->glyph->bitmap_left;
  image->y = face->glyph->bitmap_top;
  image->width = width;
  image->height = height;
  image->antialiased = antialiased_;
  image->data = data;
  // The buffer passes to the image's holder, who must free it.
  image->freeData = true;
  return true;
}

// Gives a new path that the caller owns, or null when there is no outline. The path is unhinted by
// any phase: the transform is set without an offset.
SplashVectorPath* SplashFTFont::glyphOutline(int code) {
  if (!usable_ || !outlinesUsable_) return nullptr;
  FT_Face face = ftFile_->face();
  if (FT_Activate_Size(size_)) return nullptr;
  FT_Set_Transform(face, &textTransform_, nullptr);
  int gid = ftFile_->glyphIndex(code);
  if (gid < 0) return nullptr;
  if (FT_Load_Glyph(face, gid, FT_LOAD_NO_BITMAP)) return nullptr;
  FT_Glyph glyph;
  if (FT_Get_Glyph(face->glyph, &glyph)) return nullptr;
  // Only outline glyphs can be decomposed.
  if (glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    FT_Done_Glyph(glyph);
    return nullptr;
  }
  static const FT_Outline_Funcs kFuncs = {moveToCb, lineToCb, conicToCb, cubicToCb, 0, 0};
  SplashVectorPath* path = new SplashVectorPath();
  // Dividing by 64 turns 26.6 units into pixels: with a text scale of 1/12, a coordinate of 384 is
  // 6 pixels, or 0.5 in text space.
  OutlineSink sink{path, textScale_ / 64.0, false};
  FT_Outline_Decompose(&reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, &kFuncs, &sink);
  if (sink.subpathOpen) path->closeSubpath(false);
  FT_Done_Glyph(glyph);
  return path;
}
