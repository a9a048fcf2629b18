// The rows of a path of a few straight edges (a mesh triangle, a small polygon), scanned
// without a table of crossings: each row's crossings are computed when the row is asked
// for, in a fixed array. It answers what the fill asks of a SplashSpanScanner (the box, the
// merged spans of a row, the bits of an anti-aliased row) with exactly the same results, so
// that such a path paints the same pixels by either road; it only saves the edge list, the
// sort, the crossing table and their allocations, which dominate the fill of a tiny shape.
#pragma once
#include <cstdint>

#include "raster/SplashEdgeList.h"
#include "raster/SplashVectorPath.h"

class SplashPixmap;

class SplashPolygonScanner {
 public:
  static constexpr int kMaxEdges = 8;

  // The path through matrix as SplashEdgeList would make it (subpaths closed), in quarter
  // pixels with antialias, rows limited to lowRow..highRow. False (and nothing usable) for a
  // path this scanner does not take: curves, stroke-adjustment hints, more than kMaxEdges
  // edges.
  bool init(const SplashVectorPath& path, const double* matrix, bool evenOdd, bool antialias, int lowRow,
            int highRow);

  // The box divided by 4, rounding toward zero (as SplashSpanScanner::boundsAntialiased).
  void boundsAntialiased(int* x0, int* y0, int* x1, int* y1) const;
  // The next merged span of row y (rows asked in any order; a new row starts again).
  bool nextSpan(int y, int* x0, int* x1);
  // As SplashSpanScanner::renderAntialiasRow.
  void renderAntialiasRow(SplashPixmap* buffer, int* x0, int* x1, int y);

  // The box in scanner units ((1, 1, 0, 0) for a path without edges).
  int xMin, yMin, xMax, yMax;

 private:
  struct Edge {
    double x0, y0, dxdy, lo, hi;  // lo, hi: the edge's x range
    int32_t top, bottom;          // floor of its y extent
    int64_t windFrom, windTo;     // the rows that carry its winding
    int32_t wind;
    int32_t kind;                 // 0 sloped, 1 horizontal, 2 vertical
    int32_t lineRow, lineColumn;  // the column where it crosses the top line of row lineRow
  };
  struct Crossing {
    int32_t x0, x1, winding;
  };
  // The merged spans of row y (first and last column each); their count.
  int rowSpans(int y, int32_t* spans);

  Edge edges_[kMaxEdges];
  int count_ = 0;
  bool evenOdd_ = false;
  bool antialias_ = false;
  bool full_ = false;  // more edges than kMaxEdges
  // The spans of row iterRow_ for nextSpan.
  int32_t spans_[2 * kMaxEdges];
  int spanCount_ = 0, iterRow_ = 0, iterPos_ = 0;
};
