// A path transformed into device space, snapped for stroke adjustment and flattened into
// straight edges. For anti-aliasing its coordinates are multiplied by 4 (quarter pixels).
// Every user sorts the list before building a SplashSpanScanner over it.
#pragma once
#include <cstdint>

#include "raster/SplashVectorPath.h"

enum SplashEdgeFlag : int32_t {
  kEdgeFirst = 1,       // first edge of a subpath (or of a flattened curve that starts one)
  kEdgeLast = 2,        // last edge of a subpath
  kEdgeOpenStart = 4,   // first edge of a subpath that is not closed
  kEdgeOpenEnd = 8,     // last edge of a subpath that is not closed
  kEdgeHorizontal = 16, // y0 = y1
  kEdgeVertical = 32,   // x0 = x1 (also set on a horizontal edge of zero length)
  kEdgeUpward = 64,     // y0 > y1
};

struct SplashEdge {
  double x0, y0, x1, y1;  // end points in the order the path runs
  double dxdy;            // (x1 - x0) / (y1 - y0); 0 for horizontal and vertical edges
  double dydx;            // 1 / dxdy; 0 for horizontal and vertical edges
  int32_t flags;
};

class SplashEdgeList {
 public:
  // An empty list.
  SplashEdgeList();
  // The path transformed by matrix (x' = x m0 + y m2 + m4, y' = x m1 + y m3 + m5), snapped
  // by its hints, with curves flattened to the flatness and, when closeSubpaths is set, an
  // edge back to the start of every subpath that does not end there. Not sorted.
  // With a cull box (x0, y0, x1, y1 in device space), a piece of a curve that lies wholly on
  // the far side of one of its sides is not subdivided further: its chord has the same end
  // points, so it crosses every row inside the box the same way, and nothing of it can be
  // painted there.
  SplashEdgeList(const SplashVectorPath& path, const double* matrix, double flatness, bool closeSubpaths,
                 const double* cullBox = nullptr);
  ~SplashEdgeList();
  SplashEdgeList(const SplashEdgeList&) = delete;
  SplashEdgeList& operator=(const SplashEdgeList&) = delete;

  void copy(const SplashEdgeList& other);
  void addEdge(double x0, double y0, double x1, double y1, bool first, bool last, bool openStart, bool openEnd);
  // Subdivides a cubic (at most 1024 pieces) until each piece's control points lie within the
  // flatness of its chord's midpoint.
  void addFlattenedCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                         double flatness, bool first, bool last, bool openStart, bool openEnd,
                         const double* cullBox = nullptr);
  void scaleForAntialias();
  // By the y of each edge's upper end point, then by its x.
  void sortEdges();

  // Set when edges were dropped at limits::kMaxRasterEdges.
  bool truncated() const { return truncated_; }

  SplashEdge* edges;
  int32_t count;
  int32_t capacity;

 private:
  void snapToHints(const SplashVectorPath& path, SplashPathPoint* pts);
  bool truncated_;
};
