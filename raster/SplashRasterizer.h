// The engine that paints into one SplashPixmap: a stack of raster states, fills through scan
// conversion, strokes, glyph images, image masks, sampled images, and compositing of pixmaps
// into one another. Every pixel goes through the pixel pipe (SplashPixelPipe.h).
//
// The raster output device makes one rasteriser per pixmap it draws into. The GDI output
// device reads the modified region and the last clip verdict directly and uses the state
// stack, the clip and fillChar.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/Memory.h"
#include "raster/SplashGlyphImage.h"
#include "raster/SplashPixelPipe.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterState.h"
#include "raster/SplashVectorPath.h"

// What a row source gave: a row, or a row that every later row of the source repeats (its
// data have ended; it is not asked again, so that work follows the data that are there, not
// the rows an image declares), or no row.
enum class SplashRowResult { None, Row, RowRepeatsToEnd };
// Writes the next row of a mask, one byte per sample, 0 (not painted) or 1 (painted).
typedef SplashRowResult (*SplashMaskRowSource)(void* data, uint8_t* row);
// Writes the next row of an image: w pixels of n bytes in SplashColorBytes order, and, when
// the image has alpha, w alpha bytes (0 transparent).
typedef SplashRowResult (*SplashImageRowSource)(void* data, uint8_t* colorRow, uint8_t* alphaRow);

// Pixel bounds of image edges: an image covers every pixel it touches; a mask in glyph mode
// rounds both edges to the nearest pixel boundary (a boundary exactly halfway rounds down).
int imageLow(double x);
int imageHigh(double x);
int imageLowSnapped(double x, bool glyphMode);
int imageHighSnapped(double x, bool glyphMode);

// A mask or an image being placed through a matrix (shared by fillImageMask and drawImage).
struct SplashPlacedSource;

class SplashRasterizer {
 public:
  SplashRasterizer(SplashPixmap* pixmap, bool vectorAntialias, const SplashHalftoneParams* params);
  // The same with a copy of an existing halftone (rasterisers of groups, masks, cells, glyphs).
  SplashRasterizer(SplashPixmap* pixmap, bool vectorAntialias, const SplashHalftone& halftone);
  ~SplashRasterizer();
  SplashRasterizer(const SplashRasterizer&) = delete;
  SplashRasterizer& operator=(const SplashRasterizer&) = delete;

  // --- State stack ---
  SplashRasterState* pushState();
  // NothingSaved on the bottom state.
  SplashStatus popState();
  SplashRasterState* state() const { return state_; }

  void setCurrentMatrix(const double* m);
  const double* currentMatrix() const { return state_->matrix; }
  // Ownership of the pattern passes to the state.
  void replaceStrokePattern(SplashPattern* pattern);
  void replaceFillPattern(SplashPattern* pattern);
  SplashPattern* strokePattern() const { return state_->strokePattern; }
  SplashPattern* fillPattern() const { return state_->fillPattern; }
  SplashHalftone* halftone() const { return state_->halftone; }
  void setBlendFunction(SplashBlendFunction f) { state_->blendFunction = f; }
  // Opacities are kept within 0..1 (NaN counts as 1).
  void setStrokeOpacity(double a);
  void setFillOpacity(double a);
  void setStrokeWidth(double w) { state_->lineWidth = w; }
  void setCapStyle(int cap) { state_->lineCap = cap; }
  void setJoinStyle(int join) { state_->lineJoin = join; }
  void setMiterRatio(double limit) { state_->miterLimit = limit; }
  // At least 1.
  void setFlatnessTolerance(double flatness);
  void setDashPattern(const double* array, int count, double phase) { state_->setDash(array, count, phase); }
  void setStrokeAdjustment(bool on) { state_->strokeAdjust = on; }

  // --- Clipping (in the current state, so a pop undoes it) ---
  SplashStatus intersectClipRect(double x0, double y0, double x1, double y1);
  SplashStatus intersectClipPath(const SplashVectorPath& path, bool evenOdd);
  SplashClipRegion* clip() const { return state_->clip; }

  // --- Transparency ---
  // A Gray8 pixmap of the target's size (or null to remove the mask); the state owns it.
  void attachSoftMask(SplashPixmap* mask);
  // Takes back the mask the current state owns (null when it owns none); the state is then
  // without a soft mask.
  SplashPixmap* detachSoftMask();
  void enterNonIsolatedGroup(SplashPixmap* backdrop, int x, int y);

  // --- Modified region ---
  // The modified region is the callers' (they reset it as they take it); the drawn region
  // gathers the same marks until resetDrawnRegion, for the raster device's own use.
  void resetModifiedRegion();
  void markModifiedX(int x) {
    if (x < modXMin) modXMin = x;
    if (x > modXMax) modXMax = x;
    if (x < drawnXMin_) drawnXMin_ = x;
    if (x > drawnXMax_) drawnXMax_ = x;
  }
  void markModifiedY(int y) {
    if (y < modYMin) modYMin = y;
    if (y > modYMax) modYMax = y;
    if (y < drawnYMin_) drawnYMin_ = y;
    if (y > drawnYMax_) drawnYMax_ = y;
  }
  void resetDrawnRegion();
  // The pixels written since resetDrawnRegion (clipped to the pixmap); false when none.
  bool drawnRegion(int* xMin, int* yMin, int* xMax, int* yMax) const;

  // --- Anti-aliasing ---
  bool vectorAntialias() const { return vectorAntialias_; }
  // Switching on is refused (false) for a rasteriser made without the anti-aliasing buffer.
  bool setVectorAntialias(bool on);

  // --- Fills and strokes ---
  SplashStatus fill(const SplashVectorPath& path, bool evenOdd);
  SplashStatus paintShape(const SplashVectorPath& path, bool evenOdd, SplashPattern* pattern, double alpha);
  // paintShape with the same pixels for a path of a few straight edges (a mesh triangle),
  // scanned without an edge list or a crossing table; other paths go through paintShape.
  SplashStatus paintPolygon(const SplashVectorPath& path, bool evenOdd, SplashPattern* pattern, double alpha);
  SplashStatus stroke(const SplashVectorPath& path);
  // New paths owned by the caller.
  SplashVectorPath* linearizePath(const SplashVectorPath& path, const double* matrix, double flatness);
  void subdivideCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                      const double* matrix, double flatness2, SplashVectorPath* out);
  // The dashes of a flattened path; a dash that cannot be walked (entries that are negative,
  // not finite or sum to 0, or far too fine for the path) gives an undashed copy.
  SplashVectorPath* dashPath(const SplashVectorPath& path);
  void strokeHairline(const SplashVectorPath& path);
  // The outline whose non-zero filling is the stroke; with flatten the path is flattened and
  // dashed first.
  SplashVectorPath* strokeOutline(const SplashVectorPath& path, bool flatten);
  void printPath(const SplashVectorPath& path);

  // --- Glyphs and image masks ---
  // Font is the glyph engine's scaled font: anything with
  // bool lookupGlyph(int code, int xFraction, int yFraction, SplashGlyphImage* out).
  template <class Font>
  SplashStatus fillChar(double x, double y, int code, Font* font);
  SplashStatus paintGlyphAt(double x, double y, const SplashGlyphImage& glyph);
  SplashStatus paintGlyphImage(int x0, int y0, const SplashGlyphImage& glyph);
  // The device pixel of a glyph origin in user space and its quarter-pixel phase (0 to 3).
  void glyphOrigin(double x, double y, int* x0, int* xFraction, int* y0, int* yFraction) const;
  SplashStatus fillImageMask(SplashMaskRowSource source, void* data, int w, int h, const double* matrix,
                             bool glyphMode);
  // The mask resampled to sw x sh coverage bytes (a Gray8 pixmap owned by the caller); null
  // when it cannot be allocated (the source is then not read).
  SplashPixmap* resampleMask(SplashMaskRowSource source, void* data, int w, int h, int sw, int sh);
  void flipRows(SplashPixmap* pixmap, int width, int height, int components);
  // rows: the mask's first rows only (all of them when negative).
  void paintCoverageMask(SplashPixmap* coverage, int x0, int y0, SplashClipVerdict verdict, int rows = -1);
  void paintMaskTransformed(SplashMaskRowSource source, void* data, int w, int h, const double* matrix,
                            bool glyphMode);

  // --- Sampled images ---
  SplashStatus drawImage(SplashImageRowSource source, void* data, SplashPixelFormat format, bool hasAlpha, int w,
                         int h, const double* matrix);
  SplashPixmap* resampleImage(SplashImageRowSource source, void* data, SplashPixelFormat format, int n,
                              bool hasAlpha, int w, int h, int sw, int sh);
  // rows: the image's first rows only (all of them when negative).
  void paintScaledImage(SplashPixmap* image, bool hasAlpha, int x0, int y0, SplashClipVerdict verdict,
                        int rows = -1);
  void paintImageTransformed(SplashImageRowSource source, void* data, SplashPixelFormat format, int n,
                             bool hasAlpha, int w, int h, const double* matrix);

  // --- Pixel pipe ---
  void preparePipe(SplashPixelPipe* pipe, int x, int y, SplashPattern* pattern, const uint8_t* color, double alpha,
                   bool usesShape, bool groupCorrection);
  void pipeMoveTo(SplashPixelPipe* pipe, int x, int y);
  void pipeWrite(SplashPixelPipe* pipe);
  void pipeSkip(SplashPixelPipe* pipe) { ++pipe->x; }
  void paintPixel(SplashPixelPipe* pipe, int x, int y, bool noClip);
  void paintSpan(SplashPixelPipe* pipe, int x0, int x1, int y, bool noClip);
  void paintAntialiasRow(SplashPixelPipe* pipe, int x0, int x1, int y);
  void paintPixelWithClipCoverage(SplashPixelPipe* pipe, int x, int y);

  // --- Whole pixmaps ---
  void clearTo(const uint8_t* color, uint8_t alpha);
  // Every pixel composited over an opaque colour: afterwards the alpha plane is all 255, or
  // freed when keepAlpha is false (the pixmap is then opaque without one).
  void compositeOverBackground(const uint8_t* color, bool keepAlpha = true);
  // Rows [y0, y1) composited over an opaque colour as compositeOverBackground would leave
  // them, written unpadded into out (rows of unpaddedRowBytes) and not in place. With
  // clearAfter the rows' colours (padding included) and alpha are then 0, as a fresh page's.
  // A pixmap without an alpha plane (or Mono1) is copied as it is and never cleared.
  // box (x0, y0, x1, y1, inclusive), when given, holds every pixel that is not 0 in colour
  // and alpha (as a page's drawn region does when it starts all 0): the pixels outside it
  // are the colour itself, neither read nor cleared.
  void compositeRowsInto(int y0, int y1, const uint8_t* color, uint8_t* out, bool clearAfter,
                         const int* box = nullptr);
  // Marks the whole pixmap as written.
  void markAllModified() {
    markModifiedX(0);
    markModifiedY(0);
    markModifiedX(pixmap_->width - 1);
    markModifiedY(pixmap_->height - 1);
  }
  SplashStatus copyRegionFrom(SplashPixmap* source, int xSrc, int ySrc, int xDest, int yDest, int w, int h);
  SplashStatus compositeFrom(SplashPixmap* source, int xSrc, int ySrc, int xDest, int yDest, int w, int h,
                             bool noClip, bool nonIsolated);

  SplashPixmap* pixmap() const { return pixmap_; }

  // The smallest rectangle of pixels written since the last reset; empty when modXMax < modXMin.
  int modXMin, modYMin, modXMax, modYMax;
  // How the clip treated the last fill, stroke, glyph, image mask or image (AllInside before
  // the first one).
  SplashClipVerdict lastClipVerdict;
  // Write traces of the drawing operations to standard output.
  bool debugTrace;
  // Images and masks turned by a multiple of 90 degrees or mirrored take a road of their own
  // (on by default); off, they take the general one, which paints the same bytes.
  bool quarterTurnRoad = true;

 private:
  void init(SplashPixmap* pixmap, bool vectorAntialias);
  // Runs a pipe kernel over n pixels, filling the colours of a varying pattern first, and
  // marks what it wrote when mark is set.
  void runPipe(SplashPixelPipe* pipe, int x, int y, int n, const uint8_t* index, const double* shapes,
               const uint8_t* colors, bool mark);
  // Source-alpha tables for the pipe's index inputs: anti-aliasing counts (0..16) or coverage
  // bytes (0..255).
  void useCountTables(SplashPixelPipe* pipe);
  void useByteTables(SplashPixelPipe* pipe);
  // Writes pixels x..x+n-1 of row y with shapes baseShape[i] (or 1 without) times the clip's
  // own 4 x 4 coverage of each pixel.
  void paintRowWithClipCoverage(SplashPixelPipe* pipe, int x, int y, int n, const uint8_t* colors,
                                const uint8_t* shapeBytes);
  // Writes the pixels of x..x+n-1 of row y that the clip contains.
  void paintRowClipped(SplashPixelPipe* pipe, int x, int y, int n, const uint8_t* index, const uint8_t* colors);
  void reportTruncated(const SplashVectorPath& path);
  // The scanner rows the clip allows (quarter-pixel rows with anti-aliasing).
  void scannerRows(int* lo, int* hi) const;
  // The rows of a scanned shape through the clip and the pipe (SplashSpanScanner or
  // SplashPolygonScanner); sets lastClipVerdict.
  template <class Scanner>
  void paintScanned(Scanner& scanner, SplashPattern* pattern, double alpha);
  // The window (wx, wy, ww, wh) of the source resampled to sw x sh; null when it cannot be
  // allocated. With an empty window the source is only read.
  SplashPixmap* resampleWindow(SplashPlacedSource& src, int sw, int sh, int wx, int wy, int ww, int wh);
  // The resampling into a target made by the caller (taken over: freed on failure).
  SplashPixmap* resampleWindowInto(SplashPlacedSource& src, SplashPixmap* target, int sw, int sh, int wx, int wy,
                                   int ww, int wh);
  void placeAxisAligned(SplashPlacedSource& src, const double* m);
  void placeInBands(SplashPlacedSource& src, int sw, int sh, int wx, int wy, int ww, int wh, int ax, int ay, bool flip,
                    SplashClipVerdict verdict);
  void placeTransformed(SplashPlacedSource& src, const double* m);
  // Row buffers reused across operations, one per purpose so that they never overlap.
  enum Scratch { kCountRow, kByteRow, kPatternColors, kPatternPainted, kImageColors, kScratchCount };
  uint8_t* scratch(Scratch which, int64_t bytes);

  SplashPixmap* pixmap_;
  int drawnXMin_, drawnYMin_, drawnXMax_, drawnYMax_;
  SplashRasterState* state_;
  SplashPixmap* aaBuffer_;
  int bufferRow_;
  SplashPixmap* groupBackdrop_;
  int backdropX_, backdropY_;
  double coverage_[17];
  bool vectorAntialias_;

  // Source-alpha tables, cached for the last alpha they were built for.
  uint8_t countAlpha_[17];
  double countAlphaFor_;
  uint8_t byteAlpha_[256];
  double byteAlphaFor_;
  double byteShape_[256];
  std::vector<uint8_t> scratch_[kScratchCount];
  std::vector<double> shapes_;
  std::vector<int> clipRuns_;  // the clip's runs of the row paintRowClipped paints
};

template <class Font>
SplashStatus SplashRasterizer::fillChar(double x, double y, int code, Font* font) {
  if (debugTrace) std::printf("fillChar: x=%.2f y=%.2f c=%3d=0x%02x='%c'\n", x, y, code, code, code);
  int x0, xFraction, y0, yFraction;
  glyphOrigin(x, y, &x0, &xFraction, &y0, &yFraction);
  SplashGlyphImage glyph;
  if (!font->lookupGlyph(code, xFraction, yFraction, &glyph)) return SplashStatus::NoGlyph;
  SplashStatus status = paintGlyphImage(x0, y0, glyph);
  if (glyph.freeData) memFree(glyph.data);
  return status;
}
