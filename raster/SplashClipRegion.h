// The current clip: an axis-aligned rectangle in device space intersected with any number of
// clipping paths, each kept as a sorted edge list with its scanner. Copies share the paths
// (a clip only ever gains paths, so a path once added never changes), which keeps saving the
// rasteriser state cheap however many paths the clip holds.
#pragma once
#include <cstdint>
#include <vector>

#include "raster/SplashSpanScanner.h"

class SplashPixmap;

class SplashClipRegion {
 public:
  // The rectangle spanned by the two corners in either order, without paths. With antialias
  // the path scanners work in quarter pixels.
  SplashClipRegion(double x0, double y0, double x1, double y1, bool antialias);
  // A copy: the same rectangle, sharing the other's paths.
  SplashClipRegion(const SplashClipRegion& other);
  SplashClipRegion& operator=(const SplashClipRegion&) = delete;
  ~SplashClipRegion();

  SplashStatus intersectRect(double x0, double y0, double x1, double y1);
  // Adds the path (transformed by matrix, flattened to flatness, subpaths closed); a path
  // that is an axis-aligned rectangle narrows the rectangle instead, and an empty path empties
  // the clip.
  SplashStatus intersectPath(const SplashVectorPath& path, const double* matrix, double flatness, bool evenOdd);

  bool containsPoint(int x, int y);
  // The maximal runs of columns x0..x1 of row y that containsPoint holds, left to right, as
  // first and last column in *runs (cleared first): a row's clip in one pass over each
  // path's crossings instead of a look-up per pixel.
  void insideRuns(int x0, int x1, int y, std::vector<int>* runs);
  // Inclusive pixel bounds that hold every pixel of the clip: the rectangle's narrowed by the
  // boxes of the paths (x0 > x1 or y0 > y1 when it holds none).
  void pixelBounds(int* x0, int* y0, int* x1, int* y1) const;
  // Inclusive pixel bounds.
  SplashClipVerdict classifyRect(int x0, int y0, int x1, int y1) const;
  SplashClipVerdict classifySpan(int x0, int x1, int y);
  // Clears the bits of the four-row anti-aliasing buffer outside the clip between pixel
  // columns x0 and x1 of row y, narrowing x0..x1 to the rectangle.
  void clipAntialiasRow(SplashPixmap* buffer, int* x0, int* x1, int y);

  // The rectangle widened by a pixel, as a cull box for edge lists (box[4]); gives box.
  const double* cullBox(double* box) const {
    box[0] = xMin - 1;
    box[1] = yMin - 1;
    box[2] = xMax + 1;
    box[3] = yMax + 1;
    return box;
  }
  int pathCount() const { return static_cast<int>(paths_.size()); }
  bool antialias() const { return antialias_; }

  // The rectangle, and its first and last pixel columns and rows: floor(xMin), floor(yMin),
  // ceil(xMax) - 1, ceil(yMax) - 1.
  double xMin, yMin, xMax, yMax;
  int xMinI, yMinI, xMaxI, yMaxI;

 private:
  struct ClipPath;
  bool antialias_;
  std::vector<ClipPath*> paths_;
  std::vector<int> spans_, merged_;  // scratch of insideRuns
};
