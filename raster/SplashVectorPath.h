// The rasteriser's input path in user or glyph space: points with flag bytes, plus the
// stroke-adjust hints of stroke outlines. Built by the raster output device from the
// interpreter's path, by the glyph engine from font outlines, and by the rasteriser itself for
// flattened paths, dashes and stroke outlines.
#pragma once
#include <cstdint>

#include "raster/SplashTypes.h"

// Flag bits of a path point.
enum SplashPathFlag : uint8_t {
  kPathFirst = 1,   // first point of a subpath
  kPathLast = 2,    // last point of a subpath
  kPathClosed = 4,  // point of a closed subpath (set on its first and last point)
  kPathCurve = 8,   // control point of a curve (two of them, then the curve's end point)
};

struct SplashPathPoint {
  double x, y;
};

// A stroke-adjust hint: two control segments (each from the indexed point to the next one)
// that give the coordinates to snap, and the range of points to adjust.
struct SplashSnapHint {
  int32_t ctrl0, ctrl1;
  int32_t first, last;
};

class SplashVectorPath {
 public:
  SplashVectorPath();
  ~SplashVectorPath();
  SplashVectorPath(const SplashVectorPath&) = delete;
  SplashVectorPath& operator=(const SplashVectorPath&) = delete;

  // Room for n more points. False (and nothing grows) when the path would exceed
  // limits::kMaxRasterPathPoints; the path is then marked truncated.
  bool reserve(int n);

  // BogusPath right after another moveTo, else Ok.
  SplashStatus moveTo(double x, double y);
  // NoCurrentPoint without an open subpath.
  SplashStatus lineTo(double x, double y);
  SplashStatus curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  // Closes the open subpath, adding a line back to its first point unless (without force) the
  // subpath already ends there.
  SplashStatus closeSubpath(bool force);
  void addSnapHint(int ctrl0, int ctrl1, int first, int last);
  // Empties the path, keeping its storage for the next one.
  void clear();
  // Appends all of other's points (not its hints).
  void appendPath(const SplashVectorPath& other);
  void translate(double dx, double dy);
  // The last point, when a subpath is open.
  bool currentPoint(double* x, double* y) const;

  bool subpathOpen() const { return subpathStart != length; }
  // Set when points were dropped at limits::kMaxRasterPathPoints.
  bool truncated() const { return truncated_; }

  SplashPathPoint* points;
  uint8_t* flags;
  int32_t length;
  int32_t capacity;
  // Index of the first point of the open subpath; equal to length when none is open.
  int32_t subpathStart;
  SplashSnapHint* hints;
  int32_t hintCount;
  int32_t hintCapacity;

 private:
  bool truncated_;
};
