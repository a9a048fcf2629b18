/*
 * Turns a path into straight device-space edges. The constructor transforms and clamps the points,
 * snaps them when the path has hints, then walks the subpaths and appends edges through addEdge,
 * directly for lines and by way of the shared cubic subdivision for curves. addEdge derives slopes
 * and flags from the end points, and scaleForAntialias and sortEdges later work on the array in
 * place, relying on those values instead of recomputing them. The list owns its edge array.
 */
#include "raster/SplashEdgeList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Memory.h"
#include "raster/SplashCurve.h"

namespace {

// Working record of stroke adjustment: the windows around the two hinted coordinates and
// their middle, and the values the points inside them snap to.
struct SplashSnapRange {
  // Point indices the hint covers, both inclusive, kept as the hint gives them; snapToHints clips
  // them to the path before use.
  int32_t first, last;
  bool vertical;
  double lowStart, lowEnd, midStart, midEnd, highStart, highEnd;
  double low, high, mid;
};

// The windows are open intervals tried in the order low, middle, high, so a coordinate lying in
// two of them takes the first. One outside all three keeps its value.
void snapPoint(const SplashSnapRange& r, double* v) {
  if (r.lowStart < *v && *v < r.lowEnd) {
    *v = r.low;
  } else if (r.midStart < *v && *v < r.midEnd) {
    *v = r.mid;
  } else if (r.highStart < *v && *v < r.highEnd) {
    *v = r.high;
  }
}

}  // namespace

SplashEdgeList::SplashEdgeList() : edges(nullptr), count(0), capacity(0), truncated_(false) {}

SplashEdgeList::~SplashEdgeList() { memFree(edges); }

void SplashEdgeList::copy(const SplashEdgeList& other) {
  // The old edges are freed before other's are read, so other must be a different list.
  memFree(edges);
  count = other.count;
  capacity = other.capacity;
  truncated_ = other.truncated_;
  // Takes over other's capacity and not just its count, so addEdge has the same room left before
  // it must grow the array.
  edges = capacity > 0 ? static_cast<SplashEdge*>(memAllocN(capacity, sizeof(SplashEdge))) : nullptr;
  if (count > 0) std::memcpy(edges, other.edges, sizeof(SplashEdge) * count);
}

SplashEdgeList::SplashEdgeList(const SplashVectorPath& path, const double* m, double flatness, bool closeSubpaths,
                               const double* cullBox)
    : SplashEdgeList() {
  int n = path.length;
  if (n <= 0) return;
  SplashPathPoint* pts = static_cast<SplashPathPoint*>(memAllocN(n, sizeof(SplashPathPoint)));
  for (int i = 0; i < n; ++i) {
    double x = path.points[i].x, y = path.points[i].y;
    pts[i].x = clampDeviceCoord(x * m[0] + y * m[2] + m[4]);
    pts[i].y = clampDeviceCoord(x * m[1] + y * m[3] + m[5]);
  }
  // Snapping comes before flattening, so control points inside a window move with the end points,
  // and the closing test below compares snapped coordinates.
  if (path.hintCount > 0) snapToHints(path, pts);

  const uint8_t* f = path.flags;
  double curX = 0, curY = 0;
  int sub = 0;
  int i = 0;
  while (i < n) {
    // A starting point gives no edge. Testing i == 0 as well opens a subpath even when the first
    // point lacks its flag, so f[i - 1] below is never read before the array.
    if ((f[i] & kPathFirst) || i == 0) {
      curX = pts[i].x;
      curY = pts[i].y;
      sub = i;
      ++i;
      continue;
    }
    // The point this segment starts from: its flags tell whether the edge is the subpath's first
    // and whether that start is open.
    uint8_t prev = f[i - 1];
    int consumed;
    if (f[i] & kPathCurve) {
      if (i + 2 >= n) break;  // a curve cut short: nothing more to draw
      uint8_t endFlags = f[i + 2];
      addFlattenedCurve(curX, curY, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y,
                        flatness, prev & kPathFirst, endFlags & kPathLast,
                        !closeSubpaths && (prev & kPathFirst) && !(prev & kPathClosed),
                        !closeSubpaths && (endFlags & kPathLast) && !(endFlags & kPathClosed), cullBox);
      consumed = i + 2;
      i += 3;
    } else {
      addEdge(curX, curY, pts[i].x, pts[i].y, prev & kPathFirst, f[i] & kPathLast,
              !closeSubpaths && (prev & kPathFirst) && !(prev & kPathClosed),
              !closeSubpaths && (f[i] & kPathLast) && !(f[i] & kPathClosed));
      consumed = i;
      ++i;
    }
    curX = pts[consumed].x;
    curY = pts[consumed].y;
    // Both coordinates come from pts, so exact comparison is enough to see that a subpath already
    // ends at its start. Points (0,0), (4,0), (0,3) get a third edge from (0,3) back to (0,0).
    if (closeSubpaths && (f[consumed] & kPathLast) && (curX != pts[sub].x || curY != pts[sub].y)) {
      addEdge(curX, curY, pts[sub].x, pts[sub].y, false, true, false, false);
    }
  }
  memFree(pts);
}

// Works in two passes: every window is measured from unmoved points before any point moves, so one
// hint cannot shift the coordinates another is measured from. A hint that is out of range or not
// axis-aligned therefore drops all hints, never just some.
void SplashEdgeList::snapToHints(const SplashVectorPath& path, SplashPathPoint* pts) {
  int n = path.length;
  int hc = path.hintCount;
  SplashSnapRange* ranges = static_cast<SplashSnapRange*>(memAllocN(hc, sizeof(SplashSnapRange)));
  for (int h = 0; h < hc; ++h) {
    const SplashSnapHint& hint = path.hints[h];
    if (hint.ctrl0 < 0 || hint.ctrl0 + 1 >= n || hint.ctrl1 < 0 || hint.ctrl1 + 1 >= n) {
      memFree(ranges);
      return;
    }
    const SplashPathPoint& a = pts[hint.ctrl0];
    const SplashPathPoint& b = pts[hint.ctrl0 + 1];
    const SplashPathPoint& c = pts[hint.ctrl1];
    const SplashPathPoint& d = pts[hint.ctrl1 + 1];
    double v0, v1;
    bool vertical;
    if (a.x == b.x && c.x == d.x) {
      vertical = true;
      v0 = a.x;
      v1 = c.x;
    } else if (a.y == b.y && c.y == d.y) {
      vertical = false;
      v0 = a.y;
      v1 = c.y;
    } else {
      memFree(ranges);  // not axis-aligned: no point moves
      return;
    }
    double lo = std::min(v0, v1), hi = std::max(v0, v1);
    SplashSnapRange& r = ranges[h];
    r.first = hint.first;
    r.last = hint.last;
    r.vertical = vertical;
    r.lowStart = lo - 0.01;
    r.lowEnd = lo + 0.01;
    r.midStart = (lo + hi) / 2 - 0.01;
    r.midEnd = (lo + hi) / 2 + 0.01;
    r.highStart = hi - 0.01;
    r.highEnd = hi + 0.01;
    // The lower side goes to the nearest pixel boundary and the width is rounded to at least one
    // pixel. Taking off 0.01 keeps the upper side inside the last covered pixel: lo = 10.3 and hi
    // = 10.6 give low 10, width 0 raised to 1, high 10.99, so both fall in pixel 10.
    r.low = std::floor(lo + 0.5);
    double w = std::floor(hi - lo + 0.5);
    if (w == 0) w = 1;
    r.high = r.low + w - 0.01;
    r.mid = (r.low + r.high) / 2;
  }
  for (int h = 0; h < hc; ++h) {
    const SplashSnapRange& r = ranges[h];
    int first = std::max(r.first, 0), last = std::min(r.last, n - 1);
    for (int j = first; j <= last; ++j) snapPoint(r, r.vertical ? &pts[j].x : &pts[j].y);
  }
  memFree(ranges);
}

void SplashEdgeList::addEdge(double x0, double y0, double x1, double y1, bool first, bool last, bool openStart,
                             bool openEnd) {
  if (count == capacity) {
    // At the limit the edge is dropped and only truncated() tells of it; the edges already stored
    // stay valid.
    if (capacity >= limits::kMaxRasterEdges) {
      truncated_ = true;
      return;
    }
    // Doubled in 64 bits so the product cannot overflow before it is cut to the limit: 32, 64, 128
    // and so on.
    int64_t c = capacity == 0 ? 32 : 2 * static_cast<int64_t>(capacity);
    if (c > limits::kMaxRasterEdges) c = limits::kMaxRasterEdges;
    edges = static_cast<SplashEdge*>(memReallocN(edges, static_cast<int>(c), sizeof(SplashEdge)));
    capacity = static_cast<int>(c);
  }
  SplashEdge& e = edges[count++];
  e.x0 = x0;
  e.y0 = y0;
  e.x1 = x1;
  e.y1 = y1;
  e.flags = (first ? kEdgeFirst : 0) | (last ? kEdgeLast : 0) | (openStart ? kEdgeOpenStart : 0) |
            (openEnd ? kEdgeOpenEnd : 0);
  // Horizontal and vertical edges are split off first because either would make one of the two
  // divisions below divide by zero. An edge from (0,0) to (4,2) gets dxdy 2 and dydx 0.5.
  if (y0 == y1) {
    e.dxdy = e.dydx = 0;
    e.flags |= kEdgeHorizontal;
    if (x0 == x1) e.flags |= kEdgeVertical;
  } else if (x0 == x1) {
    e.dxdy = e.dydx = 0;
    e.flags |= kEdgeVertical;
  } else {
    e.dxdy = (x1 - x0) / (y1 - y0);
    e.dydx = 1 / e.dxdy;
  }
  if (y0 > y1) e.flags |= kEdgeUpward;
}

void SplashEdgeList::addFlattenedCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                       double y3, double flatness, bool first, bool last, bool openStart,
                                       bool openEnd, const double* cullBox) {
  double flat2 = flatness * flatness;
  const double* cull = cullBox;
  splashSubdivideCubic(
      x0, y0, x1, y1, x2, y2, x3, y3,
      [&](const SplashCurvePiece& a, double ex, double ey) {
        // Distances are taken to the chord's midpoint, not to its line, so even a straight cubic
        // is split while it is long. With control points at the thirds of a chord of length 3,
        // each is 0.5 from the middle, which passes for a flatness of 0.5.
        double mx = (a.sx + ex) * 0.5, my = (a.sy + ey) * 0.5;
        double d1x = a.c1x - mx, d1y = a.c1y - my, d2x = a.c2x - mx, d2y = a.c2y - my;
        // A cubic stays within the hull of its four points, so when all four lie beyond one side
        // of the box the whole piece does.
        bool away = cull && ((a.sx < cull[0] && a.c1x < cull[0] && a.c2x < cull[0] && ex < cull[0]) ||
                             (a.sx > cull[2] && a.c1x > cull[2] && a.c2x > cull[2] && ex > cull[2]) ||
                             (a.sy < cull[1] && a.c1y < cull[1] && a.c2y < cull[1] && ey < cull[1]) ||
                             (a.sy > cull[3] && a.c1y > cull[3] && a.c2y > cull[3] && ey > cull[3]));
        return away || (d1x * d1x + d1y * d1y <= flat2 && d2x * d2x + d2y * d2y <= flat2);
      },
      [&](const SplashCurvePiece& a, int p, int q, double ex, double ey) {
        // Piece 0 always starts the curve and index kSplashMaxCurvePieces always ends it, so only
        // the outermost pieces inherit the subpath's flags.
        addEdge(a.sx, a.sy, ex, ey, p == 0 && first, q == kSplashMaxCurvePieces && last, p == 0 && openStart,
                q == kSplashMaxCurvePieces && openEnd);
      });
}

// The slopes need no update, because both differences grow by the same factor: (4,2) becomes
// (16,8) and dxdy stays 2.
void SplashEdgeList::scaleForAntialias() {
  for (int i = 0; i < count; ++i) {
    edges[i].x0 *= 4;
    edges[i].y0 *= 4;
    edges[i].x1 *= 4;
    edges[i].y1 *= 4;
  }
}

void SplashEdgeList::sortEdges() {
  std::sort(edges, edges + count, [](const SplashEdge& a, const SplashEdge& b) {
    double ay = (a.flags & kEdgeUpward) ? a.y1 : a.y0, ax = (a.flags & kEdgeUpward) ? a.x1 : a.x0;
    double by = (b.flags & kEdgeUpward) ? b.y1 : b.y0, bx = (b.flags & kEdgeUpward) ? b.x1 : b.x0;
    if (ay != by) return ay < by;
    return ax < bx;
  });
}
