// A deliberately plain reference for the optimised raster kernels: a scanner that computes
// every row's crossings at once, a clip that tests pixel by pixel, a pixel pipe that composites
// one pixel at a time exactly as the compositing rules read, and box-filter resamplers that
// produce the whole target. Differential tests run these and the library on seeded random
// input and compare every byte.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/SplashRasterizer.h"

namespace ref {

class Scanner {
 public:
  Scanner(const SplashEdgeList& sorted, bool eo, int lo, int hi);
  bool containsPoint(int x, int y) const;
  bool containsSpan(int x0, int x1, int y) const;
  // All merged spans of a row.
  std::vector<std::pair<int, int>> spans(int y) const;
  void renderAntialiasRow(SplashPixmap* buf, int* x0, int* x1, int y) const;
  void clipAntialiasRow(SplashPixmap* buf, int x0, int x1, int y) const;
  int xMin, yMin, xMax, yMax;

 private:
  bool inside(int s) const { return eo_ ? (s & 1) : s != 0; }
  bool eo_;
  std::vector<SplashCrossing> crossings_;
  std::vector<int> rowIndex_;
};

// The clip: a rectangle (taken from the library's clip, whose rectangle logic is tested on
// its own) and reference scanners for the paths.
struct Clip {
  double xMin, yMin, xMax, yMax;
  int xMinI, yMinI, xMaxI, yMaxI;
  bool aa;
  std::vector<std::unique_ptr<SplashEdgeList>> lists;
  std::vector<std::unique_ptr<Scanner>> scanners;
  void takeRect(const SplashClipRegion& c);
  void addPath(const SplashVectorPath& path, const double* m, bool eo);
  bool containsPoint(int x, int y) const;
  SplashClipVerdict classifyRect(int x0, int y0, int x1, int y1) const;
  SplashClipVerdict classifySpan(int x0, int x1, int y) const;
  void clipAntialiasRow(SplashPixmap* buf, int* x0, int* x1, int y) const;
};

struct Pipe {
  SplashPixmap* pm;
  const uint8_t* src;  // SplashColorBytes
  double alpha;
  bool usesShape;
  SplashPixmap* softMask;
  SplashBlendFunction blend;
  const SplashPixmap* backdrop;  // alpha read at (x + bx, y + by) when set
  int bx, by;
  int groupComponents;
  const SplashHalftone* halftone;
  // Writes pixel (x, y) with the given shape.
  void write(int x, int y, double shape) const;
};

struct Region {
  int xMin, yMin, xMax, yMax;
  void mark(int x, int y) {
    xMin = std::min(xMin, x);
    xMax = std::max(xMax, x);
    yMin = std::min(yMin, y);
    yMax = std::max(yMax, y);
  }
};

// The fill of a path as the rasteriser's paintShape does it, pixel by pixel.
SplashClipVerdict fill(const SplashVectorPath& path, bool eo, const double* m, bool aa, const Clip& clip,
                       const Pipe& pipe, Region* region);

// The one-pixel hairline of a flattened path, as strokeHairline draws it.
SplashClipVerdict hairline(const SplashVectorPath& path, const double* m, const Clip& clip, const Pipe& pipe,
                           Region* region);

// A mask (samples 0/1, w x h, row by row) through a general matrix, without anti-aliasing:
// the whole mask resampled, the parallelogram scanned in sections, and only the pixels inside
// the image's box and the clip's rectangle painted.
SplashClipVerdict maskTransformed(const std::vector<uint8_t>& samples, int w, int h, const double* m, bool glyphMode,
                                  const Clip& clip, const Pipe& pipe, Region* region);

// Whole-target resampling of a mask (samples 0/1 -> coverage) or an image (n channels).
std::vector<uint8_t> resample(const std::vector<uint8_t>& src, int w, int h, int channels, uint32_t factor, int sw,
                              int sh);

}  // namespace ref
