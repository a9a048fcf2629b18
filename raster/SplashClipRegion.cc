/*
 * Holds a clip as a rectangle, in exact coordinates and in inclusive pixel bounds, together with a
 * list of path scanners; a point is inside when the rectangle and every path hold it. Intersecting
 * only narrows: a rectangle moves the bounds, another path adds a scanner limited to the rows of
 * that moment. The queries try the cheap rectangle first and then the paths. With antialias the
 * scanners count in quarter pixels, so pixel coordinates are multiplied by 4 on the way in and
 * divided on the way out.
 */
#include "raster/SplashClipRegion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Checked.h"
#include "raster/SplashBitRows.h"
#include "raster/SplashPixmap.h"

// One clipping path, shared by the copies of the clip that hold it.
struct SplashClipRegion::ClipPath {
  SplashEdgeList* edges = nullptr;
  SplashSpanScanner* scanner = nullptr;
  // Starts at 1 for the region that creates the path; each copy of the region adds one.
  int refs = 1;
  ~ClipPath() {
    // The scanner was built on the edge list, so it goes first.
    delete scanner;
    delete edges;
  }
};

namespace {

// Clears sub-pixel columns s (inclusive) to e (exclusive) in all four sub-rows. The 64-bit
// arguments let callers pass 4 * x without overflow.
void clearColumns(SplashPixmap* buffer, int64_t s, int64_t e) {
  s = std::max<int64_t>(s, 0);
  e = std::min<int64_t>(e, buffer->width);
  for (int i = 0; i < 4; ++i)
    splashClearBits(buffer->data + i * buffer->rowStride, static_cast<int>(s), static_cast<int>(e));
}

// Lets NaN through so that intersectRect can recognise it and leave that axis alone.
double clampKeepingNaN(double v) { return std::isnan(v) ? v : clampDeviceCoord(v); }

// The four edges of an axis-aligned rectangle, in either of the two layouts that a
// rectangle path gives. The corners are the first and the third edge's start points.
bool isRectangle(const SplashEdgeList& list) {
  if (list.count != 4) return false;
  const SplashEdge* e = list.edges;
  // First edge vertical, as in (0,0) (0,5) (9,5) (9,0): a = 0, b = 9. The comparisons are exact,
  // so a slightly turned rectangle stays a path.
  if (e[0].x0 == e[0].x1) {
    double a = e[0].x0, b = e[1].x1;
    return e[1].y0 == e[0].y1 && e[1].y1 == e[0].y1 && e[1].x0 == a && e[2].x0 == b && e[2].x1 == b &&
           e[2].y0 == e[0].y1 && e[2].y1 == e[0].y0 && e[3].y0 == e[0].y0 && e[3].y1 == e[0].y0 && e[3].x0 == b &&
           e[3].x1 == a;
  }
  if (e[0].y0 == e[0].y1) {
    double c = e[0].y0, d = e[1].y1;
    return e[1].x0 == e[0].x1 && e[1].x1 == e[0].x1 && e[1].y0 == c && e[2].y0 == d && e[2].y1 == d &&
           e[2].x0 == e[0].x1 && e[2].x1 == e[0].x0 && e[3].x0 == e[0].x0 && e[3].x1 == e[0].x0 && e[3].y0 == d &&
           e[3].y1 == c;
  }
  return false;
}

}  // namespace

SplashClipRegion::SplashClipRegion(double x0, double y0, double x1, double y1, bool antialias)
    : antialias_(antialias) {
  x0 = clampDeviceCoord(x0);
  y0 = clampDeviceCoord(y0);
  x1 = clampDeviceCoord(x1);
  y1 = clampDeviceCoord(y1);
  xMin = std::min(x0, x1);
  xMax = std::max(x0, x1);
  yMin = std::min(y0, y1);
  yMax = std::max(y0, y1);
  xMinI = splashFloor(xMin);
  yMinI = splashFloor(yMin);
  // The last pixel touched, inclusive: xMax = 10 gives 9, xMax = 10.5 gives 10.
  xMaxI = splashCeil(xMax) - 1;
  yMaxI = splashCeil(yMax) - 1;
}

SplashClipRegion::SplashClipRegion(const SplashClipRegion& other)
    : xMin(other.xMin),
      yMin(other.yMin),
      xMax(other.xMax),
      yMax(other.yMax),
      xMinI(other.xMinI),
      yMinI(other.yMinI),
      xMaxI(other.xMaxI),
      yMaxI(other.yMaxI),
      antialias_(other.antialias_),
      paths_(other.paths_) {
  for (ClipPath* p : paths_) ++p->refs;
}

SplashClipRegion::~SplashClipRegion() {
  for (ClipPath* p : paths_) {
    if (--p->refs == 0) delete p;
  }
}

SplashStatus SplashClipRegion::intersectRect(double x0, double y0, double x1, double y1) {
  x0 = clampKeepingNaN(x0);
  y0 = clampKeepingNaN(y0);
  x1 = clampKeepingNaN(x1);
  y1 = clampKeepingNaN(y1);
  double a = std::min(x0, x1), b = std::max(x0, x1);
  // std::min and std::max with a NaN depend on argument order. Making both NaN fails both
  // comparisons below, so the axis keeps its bounds.
  if (std::isnan(x0) || std::isnan(x1)) a = b = NAN;
  if (a > xMin) {
    xMin = a;
    xMinI = splashFloor(a);
  }
  if (b < xMax) {
    xMax = b;
    xMaxI = splashCeil(b) - 1;
  }
  a = std::min(y0, y1);
  b = std::max(y0, y1);
  if (std::isnan(y0) || std::isnan(y1)) a = b = NAN;
  if (a > yMin) {
    yMin = a;
    yMinI = splashFloor(a);
  }
  if (b < yMax) {
    yMax = b;
    yMaxI = splashCeil(b) - 1;
  }
  return SplashStatus::Ok;
}

SplashStatus SplashClipRegion::intersectPath(const SplashVectorPath& path, const double* matrix, double flatness,
                                             bool evenOdd) {
  ClipPath* cp = new ClipPath();
  double cull[4];
  cp->edges = new SplashEdgeList(path, matrix, flatness, true, cullBox(cull));
  SplashEdgeList& list = *cp->edges;
  if (list.count == 0) {
    delete cp;
    // A path without edges encloses nothing. Crossed bounds mark the clip empty: xMin = 20.5 gives
    // xMaxI = 19 below xMinI = 20.
    xMax = xMin - 1;
    yMax = yMin - 1;
    xMaxI = splashCeil(xMax) - 1;
    yMaxI = splashCeil(yMax) - 1;
    return SplashStatus::Ok;
  }
  // Has to run before scaling and sorting: the test relies on drawing order, and intersectRect
  // takes pixel coordinates.
  if (isRectangle(list)) {
    // Copied out first, because list lives inside cp.
    double cx0 = list.edges[0].x0, cy0 = list.edges[0].y0, cx1 = list.edges[2].x0, cy1 = list.edges[2].y0;
    delete cp;
    return intersectRect(cx0, cy0, cx1, cy1);
  }
  if (antialias_) list.scaleForAntialias();
  list.sortEdges();
  int lo = yMinI, hi = yMaxI;
  if (antialias_) {
    // Pixel rows 2..5 become sub-rows 8..23.
    lo = clampToInt(4 * static_cast<int64_t>(yMinI));
    hi = clampToInt(4 * static_cast<int64_t>(yMaxI) + 3);
  }
  cp->scanner = new SplashSpanScanner(&list, evenOdd, lo, hi);
  paths_.push_back(cp);
  return SplashStatus::Ok;
}

bool SplashClipRegion::containsPoint(int x, int y) {
  if (x < xMinI || x > xMaxI || y < yMinI || y > yMaxI) return false;
  for (ClipPath* p : paths_) {
    // A pixel is judged by its first sub-column and sub-row, as in insideRuns.
    bool in = antialias_ ? p->scanner->containsPoint(4 * x, 4 * y) : p->scanner->containsPoint(x, y);
    if (!in) return false;
  }
  return true;
}

// Fills runs with inclusive start and end pairs, sorted and disjoint, beginning with the
// rectangle's one run and cutting it by each path in turn.
void SplashClipRegion::insideRuns(int x0, int x1, int y, std::vector<int>* runs) {
  runs->clear();
  if (y < yMinI || y > yMaxI) return;
  x0 = std::max(x0, xMinI);
  x1 = std::min(x1, xMaxI);
  if (x0 > x1) return;
  runs->push_back(x0);
  runs->push_back(x1);
  for (ClipPath* p : paths_) {
    spans_.clear();
    if (antialias_) {
      // Pixel x is inside when its first sub-column 4x is: ceil(s / 4) <= x <= floor(e / 4).
      p->scanner->rowSpans(4 * y, &spans_, 4 * static_cast<int64_t>(x1));
      size_t keep = 0;
      for (size_t k = 0; k < spans_.size(); k += 2) {
        // Sub-columns 5..14 give pixels 2..3; 5..7 hold no first sub-column, give 2..1 and are
        // dropped.
        const int s = static_cast<int>((static_cast<int64_t>(spans_[k]) + 3) >> 2);
        const int e = static_cast<int>(static_cast<int64_t>(spans_[k + 1]) >> 2);
        if (s > e) continue;
        spans_[keep++] = s;
        spans_[keep++] = e;
      }
      spans_.resize(keep);
    } else {
      p->scanner->rowSpans(y, &spans_, x1);
    }
    // The runs so far intersected with this path's spans (both sorted and disjoint).
    merged_.clear();
    size_t i = 0, j = 0;
    while (i < runs->size() && j < spans_.size()) {
      const int lo = std::max((*runs)[i], spans_[j]), hi = std::min((*runs)[i + 1], spans_[j + 1]);
      if (lo <= hi) {
        if (!merged_.empty() && merged_.back() + 1 == lo) {
          merged_.back() = hi;  // touching runs are one run
        } else {
          merged_.push_back(lo);
          merged_.push_back(hi);
        }
      }
      // Whichever ends first is used up; the other may still meet the next one.
      if ((*runs)[i + 1] < spans_[j + 1]) {
        i += 2;
      } else {
        j += 2;
      }
    }
    runs->swap(merged_);
    if (runs->empty()) return;
  }
}

void SplashClipRegion::pixelBounds(int* x0, int* y0, int* x1, int* y1) const {
  *x0 = xMinI;
  *y0 = yMinI;
  *x1 = xMaxI;
  *y1 = yMaxI;
  // Scanner units are quarter pixels with antialias: the pixel of a unit u is floor(u / 4).
  const int shift = antialias_ ? 2 : 0;
  // The shift also floors negatives: unit -1 is pixel -1, where division would give 0.
  for (const ClipPath* p : paths_) {
    const SplashSpanScanner* s = p->scanner;
    *x0 = std::max(*x0, s->xMin >> shift);
    *y0 = std::max(*y0, s->yMin >> shift);
    *x1 = std::min(*x1, s->xMax >> shift);
    *y1 = std::min(*y1, s->yMax >> shift);
  }
}

// Pixel x covers x to x + 1, hence the added 1, in double so that it cannot overflow. Paths are
// not examined: their mere presence turns AllInside into PartlyClipped.
SplashClipVerdict SplashClipRegion::classifyRect(int x0, int y0, int x1, int y1) const {
  double dx0 = x0, dy0 = y0, dx1 = static_cast<double>(x1) + 1, dy1 = static_cast<double>(y1) + 1;
  if (dx1 <= xMin || dx0 >= xMax || dy1 <= yMin || dy0 >= yMax) return SplashClipVerdict::AllOutside;
  if (xMin <= dx0 && dx1 <= xMax && yMin <= dy0 && dy1 <= yMax && paths_.empty())
    return SplashClipVerdict::AllInside;
  return SplashClipVerdict::PartlyClipped;
}

SplashClipVerdict SplashClipRegion::classifySpan(int x0, int x1, int y) {
  double dx0 = x0, dx1 = static_cast<double>(x1) + 1, dy0 = y, dy1 = static_cast<double>(y) + 1;
  if (dx1 <= xMin || dx0 >= xMax || dy1 <= yMin || dy0 >= yMax) return SplashClipVerdict::AllOutside;
  if (!(xMin <= dx0 && dx1 <= xMax && yMin <= dy0 && dy1 <= yMax)) return SplashClipVerdict::PartlyClipped;
  for (ClipPath* p : paths_) {
    // Pixels 2..5 ask for sub-columns 8..23, on the first sub-row.
    bool in = antialias_ ? p->scanner->containsSpan(4 * x0, 4 * x1 + 3, 4 * y) : p->scanner->containsSpan(x0, x1, y);
    if (!in) return SplashClipVerdict::PartlyClipped;
  }
  return SplashClipVerdict::AllInside;
}

// Sub-columns that the rectangle only partly covers stay: xMin = 2.6 clears those before 10, and
// xMax = 5.3 clears from 22 on.
void SplashClipRegion::clipAntialiasRow(SplashPixmap* buffer, int* x0, int* x1, int y) {
  int64_t e = std::min<int64_t>(static_cast<int64_t>(std::floor(4 * xMin)), buffer->width);
  if (4 * static_cast<int64_t>(*x0) < e) {
    clearColumns(buffer, 4 * static_cast<int64_t>(*x0), e);
    *x0 = std::max(*x0, xMinI);
  }
  int64_t s = std::max<int64_t>(static_cast<int64_t>(std::floor(4 * xMax)) + 1, 0);
  if (s < 4 * static_cast<int64_t>(*x1) + 4) {
    // The bound is floor(xMax), not xMaxI: xMax = 5 keeps sub-column 20, which belongs to pixel 5.
    clearColumns(buffer, s, 4 * static_cast<int64_t>(*x1) + 4);
    *x1 = std::min(*x1, splashFloor(xMax));
  }
  for (ClipPath* p : paths_) p->scanner->clipAntialiasRow(buffer, *x0, *x1, y);
}
