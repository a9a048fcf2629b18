#include "raster/SplashPolygonScanner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Checked.h"
#include "raster/SplashBitRows.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashTypes.h"

// Every step below repeats SplashEdgeList's construction and SplashSpanScanner's crossings
// expression for expression (the same floating-point operations in the same order), so that
// the rows come out identical; tests/raster compares the two on seeded shapes.

namespace {

inline int floorToInt(double v) {
  int i = static_cast<int>(v);
  return i - (static_cast<double>(i) > v);
}

inline double clampToSpan(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// The ceiling of a device coordinate in scanner units (finite, well inside +-2^31), as
// static_cast<int64_t>(std::ceil(v)) gives it, without the library call.
inline int64_t ceilOf(double v) {
  const double f = std::floor(v);
  return static_cast<int64_t>(f) + (f != v ? 1 : 0);
}

}  // namespace

bool SplashPolygonScanner::init(const SplashVectorPath& path, const double* m, bool evenOdd, bool antialias,
                                int lowRow, int highRow) {
  count_ = 0;
  full_ = false;
  evenOdd_ = evenOdd;
  antialias_ = antialias;
  spanCount_ = iterPos_ = 0;
  const int n = path.length;
  if (n <= 0 || path.hintCount > 0) return false;
  const uint8_t* f = path.flags;
  // The end points of each edge and its slope and flags, as SplashEdgeList::addEdge sets
  // them (the inverse slope, which scanning does not use, is left out).
  SplashEdge raw[kMaxEdges];
  auto add = [&](double x0, double y0, double x1, double y1) {
    if (count_ == kMaxEdges) {
      full_ = true;
      return;
    }
    SplashEdge& e = raw[count_++];
    e.x0 = x0;
    e.y0 = y0;
    e.x1 = x1;
    e.y1 = y1;
    e.dxdy = 0;
    e.flags = 0;
    if (y0 == y1) {
      e.flags = kEdgeHorizontal;
    } else if (x0 == x1) {
      e.flags = kEdgeVertical;
    } else {
      e.dxdy = (x1 - x0) / (y1 - y0);
    }
    if (y0 > y1) e.flags |= kEdgeUpward;
  };
  double curX = 0, curY = 0, subX = 0, subY = 0;
  for (int i = 0; i < n; ++i) {
    const double ux = path.points[i].x, uy = path.points[i].y;
    const double x = clampDeviceCoord(ux * m[0] + uy * m[2] + m[4]);
    const double y = clampDeviceCoord(ux * m[1] + uy * m[3] + m[5]);
    if ((f[i] & kPathFirst) || i == 0) {
      curX = subX = x;
      curY = subY = y;
      continue;
    }
    if (f[i] & kPathCurve) return false;
    add(curX, curY, x, y);
    curX = x;
    curY = y;
    if ((f[i] & kPathLast) && (curX != subX || curY != subY)) add(curX, curY, subX, subY);
    if (full_) return false;
  }
  if (count_ == 0) {
    xMin = yMin = 1;
    xMax = yMax = 0;
    iterRow_ = yMin - 1;
    return true;
  }
  double minX = 0, maxX = 0, maxY = -1e300;
  int32_t top = 0;
  for (int k = 0; k < count_; ++k) {
    const SplashEdge& e = raw[k];
    Edge& d = edges_[k];
    double x0 = e.x0, y0 = e.y0, x1 = e.x1, y1 = e.y1;
    if (antialias) {
      x0 *= 4;
      y0 *= 4;
      x1 *= 4;
      y1 *= 4;
    }
    if (k == 0) minX = maxX = x0;
    minX = std::min(minX, std::min(x0, x1));
    maxX = std::max(maxX, std::max(x0, x1));
    const double t = std::min(y0, y1), b = std::max(y0, y1);
    maxY = std::max(maxY, b);
    d.x0 = x0;
    d.y0 = y0;
    d.dxdy = e.dxdy;  // of the unscaled end points, as the edge list keeps it
    d.kind = (e.flags & kEdgeHorizontal) ? 1 : ((e.flags & kEdgeVertical) ? 2 : 0);
    d.wind = evenOdd ? 1 : ((e.flags & kEdgeUpward) ? 1 : -1);
    d.lo = std::min(x0, x1);
    d.hi = std::max(x0, x1);
    d.top = saturateFloor(t);
    d.bottom = saturateFloor(b);
    if (k == 0 || d.top < top) top = d.top;
    d.windFrom = ceilOf(t);
    d.windTo = ceilOf(b) - 1;
    d.lineRow = d.top - 1;  // no line crossed yet (a row never asked of this edge)
    d.lineColumn = 0;
  }
  xMin = saturateFloor(minX);
  xMax = saturateFloor(maxX);
  yMin = top;
  yMax = saturateFloor(maxY);
  if (yMin < lowRow) yMin = lowRow;
  if (yMax > highRow) yMax = highRow;
  iterRow_ = yMin - 1;
  return true;
}

int SplashPolygonScanner::rowSpans(int r, int32_t* spans) {
  Crossing c[kMaxEdges];
  int n = 0;
  for (int k = 0; k < count_; ++k) {
    Edge& d = edges_[k];
    if (r < d.top || r > d.bottom) continue;
    const int32_t w = (r >= d.windFrom && r <= d.windTo) ? d.wind : 0;
    Crossing x;
    if (d.kind == 1) {
      if (r != d.top) continue;
      x = {floorToInt(d.lo), floorToInt(d.hi), 0};
    } else if (d.kind == 2) {
      const int v = floorToInt(d.x0);
      x = {v, v, w};
    } else {
      // Where the edge crosses the row's top line is where it crossed the last row's bottom
      // line (the same expression of the same row number): rows asked in order reuse it.
      const int a = d.lineRow == r ? d.lineColumn : floorToInt(clampToSpan(d.x0 + (r - d.y0) * d.dxdy, d.lo, d.hi));
      const int b = floorToInt(clampToSpan(d.x0 + (r + 1 - d.y0) * d.dxdy, d.lo, d.hi));
      d.lineRow = r + 1;
      d.lineColumn = b;
      x = {std::min(a, b), std::max(a, b), w};
    }
    // Insertion by x0, stable as the scanner's row sort.
    int j = n++;
    while (j > 0 && c[j - 1].x0 > x.x0) {
      c[j] = c[j - 1];
      --j;
    }
    c[j] = x;
  }
  // Merged as SplashSpanScanner::mergeSpan merges them.
  int count = 0, sum = 0;
  for (int p = 0; p < n;) {
    int sx0 = c[p].x0, sx1 = c[p].x1;
    sum += c[p].winding;
    ++p;
    while (p < n && (c[p].x0 <= sx1 || (evenOdd_ ? (sum & 1) != 0 : sum != 0))) {
      if (c[p].x1 > sx1) sx1 = c[p].x1;
      sum += c[p].winding;
      ++p;
    }
    spans[2 * count] = sx0;
    spans[2 * count + 1] = sx1;
    ++count;
  }
  return count;
}

void SplashPolygonScanner::boundsAntialiased(int* x0, int* y0, int* x1, int* y1) const {
  *x0 = xMin / 4;
  *y0 = yMin / 4;
  *x1 = xMax / 4;
  *y1 = yMax / 4;
}

bool SplashPolygonScanner::nextSpan(int y, int* x0, int* x1) {
  if (y < yMin || y > yMax) return false;
  if (y != iterRow_) {
    iterRow_ = y;
    iterPos_ = 0;
    spanCount_ = rowSpans(y, spans_);
  }
  if (iterPos_ >= spanCount_) return false;
  *x0 = spans_[2 * iterPos_];
  *x1 = spans_[2 * iterPos_ + 1];
  ++iterPos_;
  return true;
}

void SplashPolygonScanner::renderAntialiasRow(SplashPixmap* buffer, int* x0, int* x1, int y) {
  int bufW = buffer->width;
  int stride = buffer->rowStride;
  uint8_t* rows = buffer->data;
  int minStart = bufW, maxEnd = -1;
  splashClearAntialiasRows(rows, stride, bufW, xMin, xMax);
  int32_t spans[2 * kMaxEdges];
  for (int i = 0; i < 4; ++i) {
    int64_t r64 = 4 * static_cast<int64_t>(y) + i;
    if (r64 < yMin || r64 > yMax) continue;
    const int count = rowSpans(static_cast<int>(r64), spans);
    uint8_t* row = rows + i * stride;
    for (int k = 0; k < count; ++k) splashMarkSpan(row, spans[2 * k], spans[2 * k + 1], bufW, &minStart, &maxEnd);
  }
  iterRow_ = yMin - 1;
  splashMarkedColumns(minStart, maxEnd, x0, x1);
}
