// Strokes: flattening for stroking, dashing, the one-pixel hairline of a zero line width, and
// the outline of a wide stroke (segment rectangles, caps, joins, stroke-adjust hints), which
// is then filled like any other shape.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/ErrorReport.h"
#include "raster/SplashCurve.h"
#include "raster/SplashEdgeList.h"
#include "raster/SplashRasterizer.h"

namespace {

constexpr double kCurveConstant = 0.55228475;  // control distance of a unit quarter circle
// Half of the value above, because the round join multiplies it by the full line width instead of
// the radius.
constexpr double kJoinCurveConstant = 0.276142375;
// The subpath from index i: its last point (the next point flagged last, or the path's end).
int subpathEnd(const SplashVectorPath& path, int i) {
  int j = i;
  while (j < path.length - 1 && !(path.flags[j] & kPathLast)) ++j;
  return j;
}

}  // namespace

// Runs flattening, dashing and painting in that order, since dashPath measures only straight
// segments. Each stage returns a new path owned by this function, which deletes it once the next
// stage has read it.
SplashStatus SplashRasterizer::stroke(const SplashVectorPath& path) {
  SplashRasterState* st = state_;
  if (debugTrace) {
    std::printf("stroke [dash:%d] [width:%.2f]:\n", st->dashCount, st->lineWidth);
    printPath(path);
  }
  // Set before the early return, so an empty path leaves a defined verdict and not the one from
  // the previous shape.
  lastClipVerdict = SplashClipVerdict::AllOutside;
  if (path.length == 0) return SplashStatus::EmptyPath;
  reportTruncated(path);
  SplashVectorPath* path2 = linearizePath(path, st->matrix, st->flatness);
  if (st->dashCount > 0) {
    SplashVectorPath* dashed = dashPath(*path2);
    delete path2;
    path2 = dashed;
  }
  if (st->lineWidth != 0) {
    // False because path2 is already flattened and dashed. Passing true would cut the dashes a
    // second time.
    SplashVectorPath* outline = strokeOutline(*path2, false);
    paintShape(*outline, false, st->strokePattern, st->strokeAlpha);
    delete outline;
  } else {
    strokeHairline(*path2);
  }
  delete path2;
  return SplashStatus::Ok;
}

// Replaces curves by chords while keeping the points in the path's own coordinates; the matrix
// serves only to measure the error. The caller owns the result.
SplashVectorPath* SplashRasterizer::linearizePath(const SplashVectorPath& path, const double* matrix,
                                                  double flatness) {
  SplashVectorPath* out = new SplashVectorPath();
  double flat2 = flatness * flatness;
  const SplashPathPoint* p = path.points;
  const uint8_t* f = path.flags;
  int i = 0;
  while (i < path.length) {
    // A subpath start skips the closed test at the bottom of the loop. That matters because closed
    // subpaths carry the flag on their first point too, which is where strokeOutline reads it.
    if ((f[i] & kPathFirst) || i == 0) {
      out->moveTo(p[i].x, p[i].y);
      ++i;
      continue;
    }
    // The flag sits on the first control point, so p[i - 1] is the curve's start and p[i + 2] its
    // end. A curve cut short by the end of the path is dropped.
    if (f[i] & kPathCurve) {
      if (i + 2 >= path.length) break;
      subdivideCurve(p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y, matrix,
                     flat2, out);
      i += 3;
    } else {
      out->lineTo(p[i].x, p[i].y);
      ++i;
    }
    if (f[i - 1] & kPathClosed) out->closeSubpath(false);
  }
  return out;
}

void SplashRasterizer::subdivideCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                      double y3, const double* m, double flatness2, SplashVectorPath* out) {
  // A piece is accepted when both control points lie within the flatness of the chord's midpoint,
  // compared as squares to avoid roots. Under an identity matrix, controls at x = 1 and 2 on a
  // chord from 0 to 3 are each 0.5 from the midpoint, so d1 and d2 are 0.25 and a flatness of 0.5
  // accepts them.
  splashSubdivideCubic(
      x0, y0, x1, y1, x2, y2, x3, y3,
      [&](const SplashCurvePiece& a, double ex, double ey) {
        // The flatness is a device-space distance: the chord's midpoint and the control
        // points are compared through the matrix.
        double mx = (a.sx + ex) * 0.5, my = (a.sy + ey) * 0.5;
        double tmx = m[0] * mx + m[2] * my + m[4], tmy = m[1] * mx + m[3] * my + m[5];
        double t1x = m[0] * a.c1x + m[2] * a.c1y + m[4], t1y = m[1] * a.c1x + m[3] * a.c1y + m[5];
        double t2x = m[0] * a.c2x + m[2] * a.c2y + m[4], t2y = m[1] * a.c2x + m[3] * a.c2y + m[5];
        double d1 = (t1x - tmx) * (t1x - tmx) + (t1y - tmy) * (t1y - tmy);
        double d2 = (t2x - tmx) * (t2x - tmx) + (t2y - tmy) * (t2y - tmy);
        return d1 <= flatness2 && d2 <= flatness2;
      },
      [&](const SplashCurvePiece&, int, int, double ex, double ey) { out->lineTo(ex, ey); });
}

// Cuts a flattened path into one open subpath per dash. The pattern runs on across the corners of
// a subpath but restarts at the phase for each new subpath. Closed flags are not carried over, so
// strokeOutline caps every dash. The caller owns the result, even when it is just a copy of the
// input.
SplashVectorPath* SplashRasterizer::dashPath(const SplashVectorPath& path) {
  const SplashRasterState* st = state_;
  const double* dash = st->dashArray;
  int count = st->dashCount;
  double total = 0;
  bool usable = dash && count > 0;
  for (int k = 0; usable && k < count; ++k) {
    if (!std::isfinite(dash[k]) || dash[k] < 0) usable = false;
    total += dash[k];
  }
  // The length to dash, to refuse a dash so fine that walking it would not end in time.
  double length = 0;
  for (int k = 0; usable && k + 1 < path.length; ++k) {
    // The step from a last point to the next subpath's first point is a move, not a line, so it
    // adds no length.
    if (path.flags[k] & kPathLast) continue;
    length += std::hypot(path.points[k + 1].x - path.points[k].x, path.points[k + 1].y - path.points[k].y);
  }
  // Written as !(total > 0) so that a NaN total is refused along with an all-zero pattern, which
  // would never advance along the line.
  if (usable && (!(total > 0) || !std::isfinite(total) || !std::isfinite(length))) usable = false;
  // Pattern repeats times entries per repeat estimates the pieces: a length of 1000 with dashes 3
  // and 2 gives 1000 / 5 * 2 = 400.
  if (usable && length / total * count > static_cast<double>(limits::kMaxDashSegments)) {
    reportError(-1, "Dash pattern too fine for its path (over %lld pieces); the line is stroked undashed",
                static_cast<long long>(limits::kMaxDashSegments));
    usable = false;
  }
  SplashVectorPath* out = new SplashVectorPath();
  if (!usable) {
    // A dash that cannot be walked strokes the line undashed.
    out->appendPath(path);
    return out;
  }

  double phase = st->dashPhase;
  if (!std::isfinite(phase)) phase = 0;
  // Brings the phase into the range from 0 up to total, negative values included. With a total of
  // 5, a phase of 12 becomes 2 and a phase of -3 also becomes 2.
  phase -= std::floor(phase / total) * total;
  // Rounding in the reduction can still leave the phase on or outside the range, and huge values
  // can lose all precision; both start at 0.
  if (!(phase >= 0 && phase < total)) phase = 0;
  bool startOn = true;
  int startIndex = 0;
  // Finds the entry the phase falls in and leaves the distance already used inside it. For dashes
  // 3 and 2 with phase 4, the first entry is used up, so the line starts in the gap with phase 1
  // and 2 - 1 = 1 unit remaining.
  for (int guard = 0; phase > 0 && phase >= dash[startIndex] && guard < count; ++guard) {
    startOn = !startOn;
    phase -= dash[startIndex];
    startIndex = (startIndex + 1) % count;
  }

  // Each round of the loop either uses up a segment or a dash entry; the bound only guards
  // against lengths that rounding keeps from shrinking.
  int64_t budget = 4 * limits::kMaxDashSegments + 4 * static_cast<int64_t>(path.length) + 4 * count;
  int i = 0;
  while (i < path.length && budget > 0) {
    int end = subpathEnd(path, i);
    bool on = startOn;
    int index = startIndex;
    double remaining = dash[index] - phase;
    bool newSubpath = true;
    // The on state, index and remaining length live outside this loop, so a dash reaching a corner
    // continues into the next segment as the same subpath and gets a join there.
    for (int k = i; k < end && budget > 0; ++k) {
      double x0 = path.points[k].x, y0 = path.points[k].y;
      double x1 = path.points[k + 1].x, y1 = path.points[k + 1].y;
      double len = std::hypot(x1 - x0, y1 - y0);
      while (len > 0 && budget-- > 0) {
        // The entry covers the rest of this segment. When the two are exactly equal, remaining
        // drops to 0 and the switch below happens at the corner itself.
        if (remaining >= len) {
          if (on) {
            if (newSubpath) {
              out->moveTo(x0, y0);
              newSubpath = false;
            }
            out->lineTo(x1, y1);
          }
          remaining -= len;
          len = 0;
        } else {
          // The entry ends inside the segment. On a segment of length 10 with dashes 3 and 2, this
          // gives pieces 0 to 3 and 5 to 8, with gaps between and after. A zero-length entry that
          // is on emits a piece whose two points coincide.
          double xa = x0 + (remaining / len) * (x1 - x0), ya = y0 + (remaining / len) * (y1 - y0);
          if (on) {
            if (newSubpath) {
              out->moveTo(x0, y0);
              newSubpath = false;
            }
            out->lineTo(xa, ya);
          }
          x0 = xa;
          y0 = ya;
          len -= remaining;
          remaining = 0;
        }
        if (remaining <= 0) {
          on = !on;
          index = (index + 1) % count;
          remaining = dash[index];
          // The next piece that is on must begin with its own moveTo, or it would be connected
          // across the gap.
          newSubpath = true;
        }
      }
    }
    i = end + 1;
  }
  return out;
}

// Paints each edge directly as pixels, without building an outline. Every edge is classified
// against the clip on its own, and the results are merged into lastClipVerdict at the end.
void SplashRasterizer::strokeHairline(const SplashVectorPath& path) {
  SplashRasterState* st = state_;
  SplashClipRegion* clip = st->clip;
  double cull[4];
  SplashEdgeList list(path, st->matrix, st->flatness, false, clip->cullBox(cull));
  SplashPixelPipe pipe;
  preparePipe(&pipe, 0, 0, st->strokePattern, nullptr, st->strokeAlpha, false, false);
  bool anyInside = false, anyOutside = false, anyPartly = false;
  for (int k = 0; k < list.count; ++k) {
    const SplashEdge& e = list.edges[k];
    int xa = splashFloor(e.x0), ya = splashFloor(e.y0), xb = splashFloor(e.x1), yb = splashFloor(e.y1);
    SplashClipVerdict v;
    // An edge within one pixel row is a single span, which avoids using a slope that may be
    // infinite.
    if (ya == yb) {
      if (xa > xb) std::swap(xa, xb);
      v = clip->classifySpan(xa, xb, ya);
      if (v != SplashClipVerdict::AllOutside) paintSpan(&pipe, xa, xb, ya, v == SplashClipVerdict::AllInside);
    } else {
      double ex0 = e.x0, ey0 = e.y0;
      if (ya > yb) {
        // The columns swap with the rows so that xa stays the column of the top row ya. The line
        // equation keeps using the original endpoint, as any point on the line serves.
        std::swap(xa, xb);
        std::swap(ya, yb);
      }
      v = clip->classifyRect(std::min(xa, xb), ya, std::max(xa, xb), yb);
      if (v != SplashClipVerdict::AllOutside) {
        bool noClip = v == SplashClipVerdict::AllInside;
        // Rows outside the clip paint nothing; every row is computed on its own, so the walk
        // can start and end at the clip's rows.
        int yFirst = std::max(ya, clip->yMinI), yLast = std::min(yb, clip->yMaxI);
        double dxdy = e.dxdy;
        // A shallow line covers several columns per row, so each row needs a span; a steeper one
        // needs one pixel per row.
        if (std::fabs(dxdy) > 1) {
          bool right = e.x1 - e.x0 > 0;
          // The direction must be the one seen walking down the rows, so it flips when the edge
          // was stored bottom to top.
          if (splashFloor(e.y0) > splashFloor(e.y1)) right = !right;
          // The column where the line leaves row y, at y + 1. Each row takes the columns between
          // two such crossings, so neighbouring spans meet without sharing columns. From (0.5,
          // 0.5) to (6.5, 2.5) the slope is 3, X(0) is 2 and X(1) is 5, giving columns 0 to 1, 2
          // to 4 and 5 to 6.
          auto X = [&](int y) { return splashFloor(ex0 + (y + 1 - ey0) * dxdy); };
          for (int y = yFirst; y <= yLast; ++y) {
            int s0, s1;
            if (right) {
              if (y == ya) {
                s0 = xa;
                // If the line leaves the first row in its starting column, X(ya) - 1 falls before
                // xa; the max keeps one pixel there.
                s1 = std::max(X(ya) - 1, xa);
              } else if (y == yb) {
                s0 = X(yb - 1);
                s1 = std::max(xb, s0);
              } else {
                s0 = X(y - 1);
                s1 = X(y) - 1;
              }
            } else {
              // The mirror image: from (6.5, 0.5) to (0.5, 2.5), X(0) is 5 and X(1) is 2, so the
              // rows get columns 6, then 3 to 5, then 0 to 2.
              if (y == ya) {
                s0 = std::min(X(ya) + 1, xa);
                s1 = xa;
              } else if (y == yb) {
                s0 = xb;
                s1 = std::max(X(yb - 1), xb);
              } else {
                s0 = X(y) + 1;
                s1 = X(y - 1);
              }
            }
            paintSpan(&pipe, s0, s1, y, noClip);
          }
        } else {
          for (int y = yFirst; y <= yLast; ++y) {
            // The end rows use the endpoints' own columns, because the line's position at y can
            // lie before the segment begins.
            int x = y == ya ? xa : (y == yb ? xb : splashFloor(ex0 + (y - ey0) * dxdy));
            paintPixel(&pipe, x, y, noClip);
          }
        }
      }
    }
    if (v == SplashClipVerdict::AllInside)
      anyInside = true;
    else if (v == SplashClipVerdict::AllOutside)
      anyOutside = true;
    else
      anyPartly = true;
  }
  // Edges wholly inside mixed with edges wholly outside also count as partly clipped. With no
  // edges at all, the verdict is AllOutside.
  if (anyPartly || (anyInside && anyOutside))
    lastClipVerdict = SplashClipVerdict::PartlyClipped;
  else if (anyInside)
    lastClipVerdict = SplashClipVerdict::AllInside;
  else
    lastClipVerdict = SplashClipVerdict::AllOutside;
}

// Emits a closed rectangle for each segment and a separate closed shape for each join, while caps
// are built into the rectangle's ends. The pieces overlap but all wind the same way, so a nonzero
// fill merges them. With flatten set, the input is first flattened and dashed here. The caller
// owns the result.
SplashVectorPath* SplashRasterizer::strokeOutline(const SplashVectorPath& input, bool flatten) {
  const SplashRasterState* st = state_;
  const SplashVectorPath* path = &input;
  SplashVectorPath* flat = nullptr;
  if (flatten) {
    flat = linearizePath(input, st->matrix, st->flatness);
    if (st->dashCount > 0) {
      SplashVectorPath* dashed = dashPath(*flat);
      delete flat;
      flat = dashed;
    }
    path = flat;
  }
  SplashVectorPath* out = new SplashVectorPath();
  const double w = st->lineWidth, c = kCurveConstant;
  const SplashPathPoint* pts = path->points;
  const uint8_t* f = path->flags;
  const int n = path->length;
  const bool adjust = st->strokeAdjust;
  int s = 0, firstPt = 0;
  bool closed = false;
  int left0 = 0, left1 = 0, left2 = 0, right0 = 0, right1 = 0, right2 = 0, join0 = 0, join1 = 0, join2 = 0;
  int leftFirst = 0, rightFirst = 0;
  auto direction = [](const SplashPathPoint& a, const SplashPathPoint& b, double* dx, double* dy) {
    double d = std::hypot(b.x - a.x, b.y - a.y);
    // Coincident points have no direction; a fixed unit vector avoids dividing by zero and still
    // gives a zero-length dash a width and caps.
    if (d == 0) {
      *dx = 0;
      *dy = 1;
    } else {
      *dx = (b.x - a.x) / d;
      *dy = (b.y - a.y) / d;
    }
  };
  for (int k = 0; k + 1 < n; ++k) {
    if (f[k] & kPathLast) continue;
    if (f[k] & kPathFirst) {
      s = k;
      closed = (f[k] & kPathClosed) != 0;
    }
    const SplashPathPoint& P = pts[k];
    const SplashPathPoint& Q = pts[k + 1];
    bool qLast = (f[k + 1] & kPathLast) != 0;
    double dx, dy, dxN, dyN;
    direction(P, Q, &dx, &dy);
    double wdx = dx * w / 2, wdy = dy * w / 2;
    // After the last segment the next point is the subpath's second one, so a closed path's final
    // join meets its first segment.
    int nIndex = qLast ? s + 1 : k + 2;
    if (nIndex >= n) nIndex = k + 1;
    direction(Q, pts[nIndex], &dxN, &dyN);
    double wdxN = dxN * w / 2, wdyN = dyN * w / 2;

    // The offset (-wdy, wdx) is half the width, perpendicular to the segment. From (0, 0) to (10,
    // 0) with width 2, the corners run (0, 1), (0, -1), (10, -1), (10, 1).
    out->moveTo(P.x - wdy, P.y + wdx);
    if (k == s) firstPt = out->length - 1;
    if ((f[k] & kPathFirst) && !closed) {
      double x = P.x, y = P.y;
      switch (st->lineCap) {
        case 1:
          // Two quarter circles through the tip half a width behind P; in the example above, from
          // (0, 1) through (-1, 0) to (0, -1).
          out->curveTo(x - wdy - c * wdx, y + wdx - c * wdy, x - wdx - c * wdy, y - wdy + c * wdx, x - wdx, y - wdy);
          out->curveTo(x - wdx + c * wdy, y - wdy - c * wdx, x + wdy - c * wdx, y - wdx - c * wdy, x + wdy, y - wdx);
          break;
        case 2:
          out->lineTo(x - wdx - wdy, y + wdx - wdy);
          out->lineTo(x - wdx + wdy, y - wdx - wdy);
          out->lineTo(x + wdy, y - wdx);
          break;
        default:
          out->lineTo(x + wdy, y - wdx);
          break;
      }
    } else {
      out->lineTo(P.x + wdy, P.y - wdx);
    }
    // left2 and right2 are the indexes where the segment's two long edges start. The snap hints
    // refer to points by index, so adding or reordering points here shifts what they cover.
    left2 = out->length - 1;
    out->lineTo(Q.x + wdy, Q.y - wdx);
    if (qLast && !closed) {
      double x = Q.x, y = Q.y;
      switch (st->lineCap) {
        case 1:
          out->curveTo(x + wdy + c * wdx, y - wdx + c * wdy, x + wdx + c * wdy, y + wdy - c * wdx, x + wdx, y + wdy);
          out->curveTo(x + wdx - c * wdy, y + wdy + c * wdx, x - wdy + c * wdx, y + wdx + c * wdy, x - wdy, y + wdx);
          break;
        case 2:
          out->lineTo(x + wdy + wdx, y - wdx + wdy);
          out->lineTo(x - wdy + wdx, y + wdx + wdy);
          out->lineTo(x - wdy, y + wdx);
          break;
        default:
          out->lineTo(x - wdy, y + wdx);
          break;
      }
    } else {
      out->lineTo(Q.x - wdy, Q.y + wdx);
    }
    right2 = out->length - 1;
    out->closeSubpath(adjust);
    // Taken after closing, so a closing point counts as part of the rectangle and join2 is where
    // the join begins.
    join2 = out->length;

    if (!qLast || closed) {
      double x = Q.x, y = Q.y;
      // dot is the cosine of the angle between the two segments at Q, and the sign of cross tells
      // which way the path turns.
      double cross = dx * dyN - dy * dxN, dot = -(dx * dxN + dy * dyN);
      double miter, m;
      // The path doubles back on itself, where 1 - dot nears zero. A squared ratio above the limit
      // makes the miter test fail and leaves a bevel.
      if (dot > 0.99999) {
        miter = (st->miterLimit + 1) * (st->miterLimit + 1);
        m = 0;
      } else {
        // The square of miter length over line width; m is how far the tip lies along the segment,
        // in half widths. A right angle has dot 0, so miter is 2, the ratio about 1.41 and m is 1.
        miter = 2 / (1 - dot);
        // Rounding on a straight continuation can push this just below 1, and the root below would
        // then be NaN.
        if (miter < 1) miter = 1;
        m = std::sqrt(miter - 1);
      }
      if (st->lineJoin == 1) {
        double r = w / 2, kk = kJoinCurveConstant * w;
        // A full circle around Q covers the gap whichever way the path turns.
        out->moveTo(x + r, y);
        out->curveTo(x + r, y + kk, x + kk, y + r, x, y + r);
        out->curveTo(x - kk, y + r, x - r, y + kk, x - r, y);
        out->curveTo(x - r, y - kk, x - kk, y - r, x, y - r);
        out->curveTo(x + kk, y - r, x + r, y - kk, x + r, y);
      } else {
        bool miterJoin = st->lineJoin == 0 && std::sqrt(miter) <= st->miterLimit;
        out->moveTo(x, y);
        // The wedge goes on the outer side of the turn, and the point order differs per side to
        // keep the winding equal to the rectangles'. Turning from (1, 0) to (0, 1) at (10, 0) with
        // width 2 gives (10, -1), miter tip (11, -1) and (11, 0).
        if (cross < 0) {
          out->lineTo(x - wdyN, y + wdxN);
          if (miterJoin) out->lineTo(x - wdy + wdx * m, y + wdx + wdy * m);
          out->lineTo(x - wdy, y + wdx);
        } else {
          out->lineTo(x + wdy, y - wdx);
          if (miterJoin) out->lineTo(x + wdy + wdx * m, y - wdx + wdy * m);
          out->lineTo(x + wdyN, y - wdxN);
        }
      }
      out->closeSubpath(false);
    }

    if (adjust) {
      // Hints for a segment wait one round, because they also cover the first points of the
      // following rectangle. Suffix 2 is the current segment, 1 the previous and 0 the one before.
      // The tests on k keep indexes left over from an earlier subpath from being used.
      if (k >= s + 1) {
        if (k >= s + 2) {
          out->addSnapHint(left1, right1, left0 + 1, right0);
          out->addSnapHint(left1, right1, join0, left2);
        } else {
          out->addSnapHint(left1, right1, firstPt, left2);
        }
        out->addSnapHint(left1, right1, right2 + 1, right2 + 1);
      }
      left0 = left1;
      left1 = left2;
      right0 = right1;
      right1 = right2;
      join0 = join1;
      join1 = join2;
      if (k == s) {
        leftFirst = left2;
        rightFirst = right2;
      }
      // No later round will handle the final segment, so its hints are added now; after the shift
      // above, suffix 1 refers to it.
      if (qLast) {
        if (k >= s + 2) {
          out->addSnapHint(left1, right1, left0 + 1, right0);
          out->addSnapHint(left1, right1, join0, out->length - 1);
        } else {
          out->addSnapHint(left1, right1, firstPt, out->length - 1);
        }
        // At the seam, the start of the first rectangle snaps with the last segment, and the last
        // segment's end and closing join snap with the first.
        if (closed) {
          out->addSnapHint(left1, right1, firstPt, leftFirst);
          out->addSnapHint(left1, right1, rightFirst + 1, rightFirst + 1);
          out->addSnapHint(leftFirst, rightFirst, left1 + 1, right1);
          out->addSnapHint(leftFirst, rightFirst, join1, out->length - 1);
        }
      }
    }
  }
  // path may point at flat, so this must follow the loop; without flatten it is null and the
  // delete does nothing.
  delete flat;
  return out;
}
