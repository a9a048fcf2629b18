// Turns a sorted edge list into per-row crossings and answers what painting and clipping ask:
// the bounding box, whether a pixel or a span is inside, the runs of inside pixels of a row,
// and the coverage bits of the four sub-rows of an anti-aliased row. Units are pixels, or
// quarter pixels over an edge list scaled for anti-aliasing.
//
// Crossings are computed once for the whole row range when they fit a memory budget, which
// is the usual case; a path whose crossings would not fit is scanned in bands of rows that
// are rebuilt as the queried row moves, so memory stays bounded for any path.
#pragma once
#include <cstdint>
#include <vector>

#include "raster/SplashEdgeList.h"

class SplashPixmap;

struct SplashCrossing {
  int32_t y;        // row
  int32_t x0, x1;   // columns, x0 <= x1
  int32_t winding;  // +1, -1 or 0
};

class SplashSpanScanner {
 public:
  // The edge list must be sorted (and scaled for anti-aliasing) and outlive the scanner. Rows
  // outside lowRow..highRow are never inside.
  SplashSpanScanner(const SplashEdgeList* edges, bool evenOdd, int lowRow, int highRow);
  SplashSpanScanner(const SplashSpanScanner&) = delete;
  SplashSpanScanner& operator=(const SplashSpanScanner&) = delete;

  // The box divided by 4, rounding toward zero.
  void boundsAntialiased(int* x0, int* y0, int* x1, int* y1) const;
  bool containsPoint(int x, int y);
  bool containsSpan(int x0, int x1, int y);
  // The next merged span of row y; the iterator keeps its place for the following call.
  bool nextSpan(int y, int* x0, int* x1);
  // Every merged span of row y, left to right, appended to out as first and last column;
  // the iterator of nextSpan is left alone. A column is inside (containsPoint) exactly when
  // it lies in one of them. Spans that start past xLimit are left out (not read).
  void rowSpans(int y, std::vector<int>* out, int64_t xLimit = INT64_MAX);
  // Clears the four-row buffer where this path can reach and sets the bits of the spans of
  // scanner rows 4y to 4y + 3; x0..x1 is the pixel range of the spans (x0 > x1 when none).
  void renderAntialiasRow(SplashPixmap* buffer, int* x0, int* x1, int y);
  // Clears the bits of columns 4 x0 to 4 x1 + 3 that lie outside this path.
  void clipAntialiasRow(SplashPixmap* buffer, int x0, int x1, int y);

  bool evenOdd() const { return evenOdd_; }

  // The box in scanner units ((1, 1, 0, 0) for an empty list).
  int xMin, yMin, xMax, yMax;

 private:
  bool inside(int sum) const { return evenOdd_ ? (sum & 1) != 0 : sum != 0; }
  // Makes row y (within yMin..yMax) available and gives its crossings.
  void rowCrossings(int y, const SplashCrossing** begin, const SplashCrossing** end);
  void loadBand(int y);
  // One merged span starting at *p; false at the end of the row.
  bool mergeSpan(const SplashCrossing** p, const SplashCrossing* end, int* sum, int* x0, int* x1) const;

  const SplashEdgeList* list_;
  bool evenOdd_;
  std::vector<int32_t> edgeTop_, edgeBottom_;  // floor of each edge's y extent
  int64_t totalCrossings_;
  int bandRows_;
  // The loaded band: rows bandStart_ .. bandEnd_ - 1.
  int bandStart_, bandEnd_;
  std::vector<SplashCrossing> crossings_;
  std::vector<int32_t> rowIndex_;  // bandEnd_ - bandStart_ + 1 entries
  std::vector<int32_t> fill_;      // next free crossing of each row while a band is built
  std::vector<int32_t> active_;    // edges that may reach the band
  int nextEdge_;                   // first edge not yet made active
  // Span iterator of nextSpan.
  int iterRow_, iterPos_, iterSum_;
};
