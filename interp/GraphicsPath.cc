/*
 * Stores a path as growing arrays of points, split into subpaths that the path owns. beginAt only
 * records a start; the next line, curve or close opens the subpath there. Lines and curves pass
 * through prepareAppend, which opens a subpath when needed and keeps the point total within the
 * limit; appends beyond it are dropped silently. The subpath's three arrays run in parallel and
 * grow together.
 */
#include "interp/GraphicsPath.h"

#include <cstring>

#include "foundation/Limits.h"
#include "foundation/Memory.h"

namespace {
// From this start, sizes run 16, 32, 48, 72: at 48 the half, 24, first exceeds the step.
constexpr int32_t kGrowStep = 16;

// Steps of 16 entries while a path is small; half the size beyond that, so that paths of
// millions of points are built in linear time.
int32_t grownSize(int32_t size) { return size + (size / 2 > kGrowStep ? size / 2 : kGrowStep); }
}  // namespace

GraphicsSubpath::GraphicsSubpath(double x0, double y0) : x(nullptr), y(nullptr), curve(nullptr), count(1), size(0), closed(false) {
  grow(kGrowStep);
  x[0] = x0;
  y[0] = y0;
  curve[0] = 0;
}

GraphicsSubpath::~GraphicsSubpath() {
  memFree(x);
  memFree(y);
  memFree(curve);
}

void GraphicsSubpath::grow(int32_t newSize) {
  x = static_cast<double*>(memReallocN(x, newSize, sizeof(double)));
  y = static_cast<double*>(memReallocN(y, newSize, sizeof(double)));
  curve = static_cast<unsigned char*>(memReallocN(curve, newSize, 1));
  size = newSize;
}

GraphicsSubpath* GraphicsSubpath::clone() const {
  GraphicsSubpath* s = new GraphicsSubpath();
  // grow() reallocates, so null pointers make it allocate fresh blocks for the clone.
  s->x = nullptr;
  s->y = nullptr;
  s->curve = nullptr;
  s->grow(size);
  s->count = count;
  s->closed = closed;
  std::memcpy(s->x, x, sizeof(double) * count);
  std::memcpy(s->y, y, sizeof(double) * count);
  std::memcpy(s->curve, curve, count);
  return s;
}

void GraphicsSubpath::appendPoint(double px, double py) {
  if (count >= size) grow(grownSize(size));
  x[count] = px;
  y[count] = py;
  curve[count] = 0;
  ++count;
}

void GraphicsSubpath::appendCurve(double x1, double y1, double x2, double y2, double x3, double y3) {
  // Growth adds at least 16 entries, so one call makes room for all three points.
  if (size - count < 3) grow(grownSize(size));
  x[count] = x1;
  y[count] = y1;
  // A curve flag of 1 marks a control point; the end point has 0, like a line's point.
  curve[count] = 1;
  x[count + 1] = x2;
  y[count + 1] = y2;
  curve[count + 1] = 1;
  x[count + 2] = x3;
  y[count + 2] = y3;
  curve[count + 2] = 0;
  count += 3;
}

void GraphicsSubpath::close() {
  // The start point is repeated only if the last point differs, so a one-point subpath closes
  // without growing.
  if (x[count - 1] != x[0] || y[count - 1] != y[0]) appendPoint(x[0], y[0]);
  closed = true;
}

// ---------------------------------------------------------------------------------------

GraphicsPath::GraphicsPath() : justMoved(false), firstX(0), firstY(0), count(0), size(kGrowStep) {
  subpaths = static_cast<GraphicsSubpath**>(memAllocN(size, sizeof(GraphicsSubpath*)));
}

GraphicsPath::~GraphicsPath() {
  for (int i = 0; i < count; ++i) delete subpaths[i];
  memFree(subpaths);
}

GraphicsPath* GraphicsPath::clone() const {
  GraphicsPath* p = new GraphicsPath();
  p->justMoved = justMoved;
  p->firstX = firstX;
  p->firstY = firstY;
  p->subpaths = static_cast<GraphicsSubpath**>(memReallocN(p->subpaths, size, sizeof(GraphicsSubpath*)));
  p->size = size;
  for (int i = 0; i < count; ++i) p->subpaths[i] = subpaths[i]->clone();
  p->count = count;
  p->totalPoints_ = totalPoints_;
  return p;
}

void GraphicsPath::beginAt(double x, double y) {
  // A second move before any drawing overwrites the first, which leaves no subpath behind.
  justMoved = true;
  firstX = x;
  firstY = y;
}

void GraphicsPath::openSubpath(double x, double y) {
  if (count >= size) {
    size = grownSize(size);
    subpaths = static_cast<GraphicsSubpath**>(memReallocN(subpaths, size, sizeof(GraphicsSubpath*)));
  }
  subpaths[count++] = new GraphicsSubpath(x, y);
  ++totalPoints_;
}

bool GraphicsPath::prepareAppend(int points) {
  // One more point for a subpath that may have to be opened.
  if (totalPoints_ > limits::kMaxPathPoints - points - 1) return false;
  if (justMoved) {
    openSubpath(firstX, firstY);
  } else if (count > 0 && subpaths[count - 1]->closed) {
    // Drawing on after a close starts a new subpath at the closed one's last point, which is its
    // start.
    GraphicsSubpath* last = subpaths[count - 1];
    openSubpath(last->lastX(), last->lastY());
  }
  justMoved = false;
  // With neither a move nor a subpath there is no current point, so the segment is dropped.
  if (count == 0) return false;
  totalPoints_ += points;
  return true;
}

void GraphicsPath::appendLine(double x, double y) {
  if (prepareAppend(1)) subpaths[count - 1]->appendPoint(x, y);
}

void GraphicsPath::appendCurve(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (prepareAppend(3)) subpaths[count - 1]->appendCurve(x1, y1, x2, y2, x3, y3);
}

void GraphicsPath::closeCurrent() {
  if (totalPoints_ > limits::kMaxPathPoints - 2) return;
  if (justMoved) {
    openSubpath(firstX, firstY);
    justMoved = false;
  }
  if (count == 0) return;
  GraphicsSubpath* last = subpaths[count - 1];
  // close() may or may not add a point, so the total grows by the difference.
  int before = last->count;
  last->close();
  totalPoints_ += last->count - before;
}
