/*
 * Stores a path as parallel arrays of points and flag bytes, plus a separate array of hints.
 * moveTo opens a subpath, lineTo and curveTo extend it, and closeSubpath ends it; subpathStart
 * differs from length just while one is open. Points are written after reserve has made room. A
 * refused reservation drops the segment but still returns Ok, so callers learn of the loss from
 * truncated().
 */
#include "raster/SplashVectorPath.h"

#include <cstring>

#include "foundation/Memory.h"

SplashVectorPath::SplashVectorPath()
    : points(nullptr),
      flags(nullptr),
      length(0),
      capacity(0),
      subpathStart(0),
      hints(nullptr),
      hintCount(0),
      hintCapacity(0),
      truncated_(false) {}

SplashVectorPath::~SplashVectorPath() {
  memFree(points);
  memFree(flags);
  memFree(hints);
}

void SplashVectorPath::clear() {
  length = 0;
  subpathStart = 0;
  hintCount = 0;
  truncated_ = false;
}

bool SplashVectorPath::reserve(int n) {
  if (n <= 0) return true;
  if (truncated_) return false;
  // The sum is taken in 64 bits so that a large n can't wrap. The mark stays until clear, so a
  // later, smaller request fails too and nothing is appended after a gap.
  if (static_cast<int64_t>(length) + n > limits::kMaxRasterPathPoints) {
    truncated_ = true;
    return false;
  }
  if (capacity < length + n) {
    // Doubles from 32: 30 points and n = 3 take the capacity from 32 to 64. Capping at the limit
    // still leaves room, since length + n was checked against it above.
    int64_t c = capacity == 0 ? 32 : capacity;
    while (c < length + n) c *= 2;
    if (c > limits::kMaxRasterPathPoints) c = limits::kMaxRasterPathPoints;
    points = static_cast<SplashPathPoint*>(memReallocN(points, static_cast<int>(c), sizeof(SplashPathPoint)));
    flags = static_cast<uint8_t*>(memReallocN(flags, static_cast<int>(c), 1));
    capacity = static_cast<int>(c);
  }
  return true;
}

SplashStatus SplashVectorPath::moveTo(double x, double y) {
  // True when the last point is a lone moveTo. On an empty path this compares 0 with -1, so the
  // first moveTo passes.
  if (subpathStart == length - 1) return SplashStatus::BogusPath;
  if (!reserve(1)) return SplashStatus::Ok;
  points[length] = {x, y};
  flags[length] = kPathFirst | kPathLast;
  subpathStart = length++;
  return SplashStatus::Ok;
}

SplashStatus SplashVectorPath::lineTo(double x, double y) {
  if (!subpathOpen()) return SplashStatus::NoCurrentPoint;
  if (!reserve(1)) return SplashStatus::Ok;
  flags[length - 1] &= ~kPathLast;
  points[length] = {x, y};
  flags[length] = kPathLast;
  ++length;
  return SplashStatus::Ok;
}

SplashStatus SplashVectorPath::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!subpathOpen()) return SplashStatus::NoCurrentPoint;
  if (!reserve(3)) return SplashStatus::Ok;
  flags[length - 1] &= ~kPathLast;
  points[length] = {x1, y1};
  flags[length] = kPathCurve;
  points[length + 1] = {x2, y2};
  flags[length + 1] = kPathCurve;
  points[length + 2] = {x3, y3};
  flags[length + 2] = kPathLast;
  length += 3;
  return SplashStatus::Ok;
}

SplashStatus SplashVectorPath::closeSubpath(bool force) {
  if (!subpathOpen()) return SplashStatus::NoCurrentPoint;
  const SplashPathPoint& first = points[subpathStart];
  const SplashPathPoint& last = points[length - 1];
  // A lone point doesn't count as ending at its start, so a line to itself is requested for it.
  bool endsAtStart = length - 1 > subpathStart && last.x == first.x && last.y == first.y;
  // lineTo may move the points array, so first and last must not be used after this call.
  if (force || !endsAtStart) lineTo(first.x, first.y);
  flags[subpathStart] |= kPathClosed;
  flags[length - 1] |= kPathClosed;
  subpathStart = length;
  return SplashStatus::Ok;
}

void SplashVectorPath::addSnapHint(int ctrl0, int ctrl1, int first, int last) {
  if (hintCount == hintCapacity) {
    if (hintCapacity >= limits::kMaxRasterPathPoints) return;
    hintCapacity = hintCapacity == 0 ? 8 : 2 * hintCapacity;
    hints = static_cast<SplashSnapHint*>(memReallocN(hints, hintCapacity, sizeof(SplashSnapHint)));
  }
  hints[hintCount++] = {ctrl0, ctrl1, first, last};
}

void SplashVectorPath::appendPath(const SplashVectorPath& other) {
  if (other.length == 0) return;
  if (!reserve(other.length)) return;
  // Must come before length grows. If other has no open subpath, the sum equals the new length and
  // none is open here either.
  subpathStart = other.subpathStart + length;
  std::memcpy(points + length, other.points, sizeof(SplashPathPoint) * other.length);
  std::memcpy(flags + length, other.flags, other.length);
  length += other.length;
}

void SplashVectorPath::translate(double dx, double dy) {
  for (int i = 0; i < length; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
}

bool SplashVectorPath::currentPoint(double* x, double* y) const {
  if (!subpathOpen()) return false;
  *x = points[length - 1].x;
  *y = points[length - 1].y;
  return true;
}
