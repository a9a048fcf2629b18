// The path that the path operators build: subpaths of points in user space, with the two
// control points of each Bezier curve stored beside line points and flagged. Arrays grow in
// steps of 16 entries while small, then by half their size.
#pragma once
#include <cstdint>

class GraphicsSubpath {
 public:
  // A subpath of one point, capacity 16, not closed.
  GraphicsSubpath(double x, double y);
  ~GraphicsSubpath();
  GraphicsSubpath(const GraphicsSubpath&) = delete;
  GraphicsSubpath& operator=(const GraphicsSubpath&) = delete;

  GraphicsSubpath* clone() const;
  void appendPoint(double x, double y);
  void appendCurve(double x1, double y1, double x2, double y2, double x3, double y3);
  void close();

  double lastX() const { return x[count - 1]; }
  double lastY() const { return y[count - 1]; }

  double* x;
  double* y;
  unsigned char* curve;  // 1 for the two control points of a curve
  int32_t count;
  int32_t size;
  bool closed;

 private:
  GraphicsSubpath() = default;
  void grow(int32_t newSize);
};

class GraphicsPath {
 public:
  GraphicsPath();
  ~GraphicsPath();
  GraphicsPath(const GraphicsPath&) = delete;
  GraphicsPath& operator=(const GraphicsPath&) = delete;

  GraphicsPath* clone() const;
  // Sets the start point; opens no subpath.
  void beginAt(double x, double y);
  // Line and curve open a subpath first when the path was just moved or its last subpath
  // is closed. Callers check hasCurrentPoint first.
  void appendLine(double x, double y);
  void appendCurve(double x1, double y1, double x2, double y2, double x3, double y3);
  void closeCurrent();

  bool hasCurrentPoint() const { return count > 0 || justMoved; }
  bool isNonEmpty() const { return count > 0; }
  int32_t pointCount() const { return totalPoints_; }

  bool justMoved;
  double firstX, firstY;
  GraphicsSubpath** subpaths;
  int32_t count;
  int32_t size;

 private:
  // Opens a subpath when needed; false when the path holds as many points as it may.
  bool prepareAppend(int points);
  void openSubpath(double x, double y);

  // Points of all subpaths: a path stops growing at limits::kMaxPathPoints.
  int32_t totalPoints_ = 0;
};
