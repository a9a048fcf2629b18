/*
 * Fills paths, draws hairlines and paints transformed masks one pixel at a time with plain loops.
 * Scanner turns an edge list into sorted crossings per row, and from those into spans, point tests
 * or 4 x 4 sub-pixel bits. Clip intersects a rectangle with one Scanner per clip path, Pipe
 * composites each pixel that survives, and the Region passed in is marked at the same moment. A
 * Clip has to take its rectangle before its paths, since each path is scanned just over the
 * rectangle's rows. The drawing functions return a clip verdict, and AllOutside means nothing was
 * written.
 */
#include "RefRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ref {

Scanner::Scanner(const SplashEdgeList& list, bool eo, int lo, int hi) : eo_(eo) {
  if (list.count == 0) {
    // An inverted box: every y is below 1 or above 0, so the row queries answer empty without
    // touching the row index.
    xMin = yMin = 1;
    xMax = yMax = 0;
    return;
  }
  double mnx = 1e300, mxx = -1e300, mxy = -1e300;
  for (int i = 0; i < list.count; ++i) {
    const SplashEdge& e = list.edges[i];
    mnx = std::min({mnx, e.x0, e.x1});
    mxx = std::max({mxx, e.x0, e.x1});
    mxy = std::max({mxy, e.y0, e.y1});
  }
  xMin = static_cast<int>(std::floor(mnx));
  xMax = static_cast<int>(std::floor(mxx));
  // Reads the top from the first edge alone, so the list has to be sorted before it gets here.
  yMin = static_cast<int>(std::floor(std::min(list.edges[0].y0, list.edges[0].y1)));
  yMax = static_cast<int>(std::floor(mxy));
  yMin = std::max(yMin, lo);
  yMax = std::min(yMax, hi);
  // No row is left between lo and hi. The row index stays empty, which is fine because each query
  // checks the row range first.
  if (yMax < yMin) return;
  for (int i = 0; i < list.count; ++i) {
    const SplashEdge& e = list.edges[i];
    double top = std::min(e.y0, e.y1), bottom = std::max(e.y0, e.y1);
    auto add = [&](int r, int a, int b) {
      int w = 0;
      // Winding counts only where the edge crosses the row's top line, with the lower end
      // excluded, so two edges meeting at a corner are not both counted. An edge from y 0.5 to 2.5
      // touches rows 0, 1 and 2 but carries winding in rows 1 and 2. Otherwise the crossing still
      // covers its pixels, with weight 0.
      if (!(e.flags & kEdgeHorizontal) && top <= r && r < bottom) w = eo ? 1 : ((e.flags & kEdgeUpward) ? 1 : -1);
      crossings_.push_back({r, std::min(a, b), std::max(a, b), w});
    };
    if (e.flags & kEdgeHorizontal) {
      int r = static_cast<int>(std::floor(e.y0));
      if (r >= yMin && r <= yMax) add(r, static_cast<int>(std::floor(e.x0)), static_cast<int>(std::floor(e.x1)));
      continue;
    }
    int r0 = std::max(static_cast<int>(std::floor(top)), yMin), r1 = std::min(static_cast<int>(std::floor(bottom)), yMax);
    for (int r = r0; r <= r1; ++r) {
      if (e.flags & kEdgeVertical) {
        int x = static_cast<int>(std::floor(e.x0));
        add(r, x, x);
      } else {
        double lox = std::min(e.x0, e.x1), hix = std::max(e.x0, e.x1);
        // The edge's x at the row's top and bottom lines, held within its end points. From (0.5,
        // 0.5) to (4.5, 2.5) the slope is 2: row 0 gives -0.5, clamped to 0.5, and 1.5, so pixels
        // 0 to 1; row 1 gives pixels 1 to 3; row 2 gives 3 to 4, its far end clamped from 5.5 to
        // 4.5.
        double xa = std::clamp(e.x0 + (r - e.y0) * e.dxdy, lox, hix);
        double xb = std::clamp(e.x0 + (r + 1 - e.y0) * e.dxdy, lox, hix);
        add(r, static_cast<int>(std::floor(xa)), static_cast<int>(std::floor(xb)));
      }
    }
  }
  std::stable_sort(crossings_.begin(), crossings_.end(), [](const SplashCrossing& a, const SplashCrossing& b) {
    return a.y != b.y ? a.y < b.y : a.x0 < b.x0;
  });
  // Entry r - yMin is the first crossing at or below row r. The one entry past the last row lets
  // each row read its end from the next entry.
  rowIndex_.assign(yMax - yMin + 2, 0);
  size_t k = 0;
  for (int r = yMin; r <= yMax + 1; ++r) {
    while (k < crossings_.size() && crossings_[k].y < r) ++k;
    rowIndex_[r - yMin] = static_cast<int>(k);
  }
}

std::vector<std::pair<int, int>> Scanner::spans(int y) const {
  std::vector<std::pair<int, int>> out;
  if (y < yMin || y > yMax) return out;
  int k = rowIndex_[y - yMin], end = rowIndex_[y - yMin + 1], sum = 0;
  while (k < end) {
    int x0 = crossings_[k].x0, x1 = crossings_[k].x1;
    sum += crossings_[k].winding;
    ++k;
    // A span grows while the next crossing overlaps it or the winding says the gap is inside.
    // Crossings 2..3 with +1 and 8..9 with -1 give one span, 2..9. Outside the shape, crossings
    // that merely sit side by side stay separate spans.
    while (k < end && (crossings_[k].x0 <= x1 || inside(sum))) {
      x1 = std::max(x1, crossings_[k].x1);
      sum += crossings_[k].winding;
      ++k;
    }
    out.push_back({x0, x1});
  }
  return out;
}

bool Scanner::containsPoint(int x, int y) const {
  if (y < yMin || y > yMax) return false;
  int sum = 0;
  // Pixels an edge touches count as inside whatever the winding. Otherwise the answer is the
  // winding summed over the crossings wholly to the left of x; the sort by x0 allows the early
  // stop.
  for (int k = rowIndex_[y - yMin]; k < rowIndex_[y - yMin + 1] && x >= crossings_[k].x0; ++k) {
    if (x <= crossings_[k].x1) return true;
    sum += crossings_[k].winding;
  }
  return inside(sum);
}

bool Scanner::containsSpan(int x0, int x1, int y) const {
  for (int x = x0; x <= x1; ++x)
    if (!containsPoint(x, y)) return false;
  return true;
}

namespace {
void setBit(SplashPixmap* b, int row, int col, bool on) {
  // The leftmost pixel is the high bit: column 10 is byte 1, mask 0x20.
  uint8_t* p = b->data + row * b->rowStride + (col >> 3);
  if (on)
    *p |= 0x80 >> (col & 7);
  else
    *p &= ~(0x80 >> (col & 7));
}
}  // namespace

void Scanner::renderAntialiasRow(SplashPixmap* buf, int* x0, int* x1, int y) const {
  std::memset(buf->data, 0, buf->rowStride * 4);
  // mn is inclusive and mx exclusive, both in sub-pixels. A lone span 5..9 gives mn 5 and mx 10,
  // so pixels 1 to 2. With no span at all, *x1 ends one below *x0 and the caller's loop does not
  // run.
  int mn = buf->width, mx = -1;
  for (int i = 0; i < 4; ++i) {
    for (auto& s : spans(4 * y + i)) {
      int a = std::max(s.first, 0), e = std::min(s.second + 1, buf->width);
      if (a >= e) continue;
      for (int c = a; c < e; ++c) setBit(buf, i, c, true);
      mn = std::min(mn, a);
      mx = std::max(mx, e);
    }
  }
  *x0 = mn / 4;
  *x1 = mx < 0 ? *x0 - 1 : (mx - 1) / 4;
}

void Scanner::clipAntialiasRow(SplashPixmap* buf, int x0, int x1, int y) const {
  // Bits are only ever cleared here, so several clip paths applied in turn leave their
  // intersection.
  for (int i = 0; i < 4; ++i)
    for (int c = std::max(0, 4 * x0); c < std::min(4 * x1 + 4, buf->width); ++c)
      if (!containsPoint(c, 4 * y + i)) setBit(buf, i, c, false);
}

void Clip::takeRect(const SplashClipRegion& c) {
  xMin = c.xMin, yMin = c.yMin, xMax = c.xMax, yMax = c.yMax;
  xMinI = c.xMinI, yMinI = c.yMinI, xMaxI = c.xMaxI, yMaxI = c.yMaxI;
  aa = c.antialias();
}

void Clip::addPath(const SplashVectorPath& path, const double* m, bool eo) {
  auto list = std::make_unique<SplashEdgeList>(path, m, 1, true);
  if (aa) list->scaleForAntialias();
  list->sortEdges();
  // Whole pixel rows in sub-pixel terms: rows 2 to 5 become sub-rows 8 to 23. The aa flag and the
  // integer rows come from takeRect, which must have run first.
  int lo = aa ? 4 * yMinI : yMinI, hi = aa ? 4 * yMaxI + 3 : yMaxI;
  scanners.push_back(std::make_unique<Scanner>(*list, eo, lo, hi));
  lists.push_back(std::move(list));
}

bool Clip::containsPoint(int x, int y) const {
  if (x < xMinI || x > xMaxI || y < yMinI || y > yMaxI) return false;
  // A point must lie in every clip path. Under anti-aliasing the pixel's top-left sub-pixel stands
  // for the whole pixel.
  for (auto& s : scanners)
    if (!(aa ? s->containsPoint(4 * x, 4 * y) : s->containsPoint(x, y))) return false;
  return true;
}

SplashClipVerdict Clip::classifyRect(int x0, int y0, int x1, int y1) const {
  // Pixel x1 reaches to x1 + 1, so the comparisons use that far side. With xMax 10.5, a box ending
  // at pixel 9 is inside and one ending at 10 is partly clipped. Any clip path rules out
  // AllInside, because the paths are not examined here.
  if (x1 + 1 <= xMin || x0 >= xMax || y1 + 1 <= yMin || y0 >= yMax) return SplashClipVerdict::AllOutside;
  if (xMin <= x0 && x1 + 1 <= xMax && yMin <= y0 && y1 + 1 <= yMax && scanners.empty())
    return SplashClipVerdict::AllInside;
  return SplashClipVerdict::PartlyClipped;
}

SplashClipVerdict Clip::classifySpan(int x0, int x1, int y) const {
  if (x1 + 1 <= xMin || x0 >= xMax || y + 1 <= yMin || y >= yMax) return SplashClipVerdict::AllOutside;
  if (!(xMin <= x0 && x1 + 1 <= xMax && yMin <= y && y + 1 <= yMax)) return SplashClipVerdict::PartlyClipped;
  // Unlike classifyRect this consults the paths, but they can only lower the verdict to
  // PartlyClipped; AllOutside comes from the rectangle alone.
  for (auto& s : scanners)
    if (!(aa ? s->containsSpan(4 * x0, 4 * x1 + 3, 4 * y) : s->containsSpan(x0, x1, y)))
      return SplashClipVerdict::PartlyClipped;
  return SplashClipVerdict::AllInside;
}

void Clip::clipAntialiasRow(SplashPixmap* buf, int* x0, int* x1, int y) const {
  // First sub-column kept on the left. With xMin 3.3 it is 13, so pixel 3 loses sub-column 12 and
  // *x0 becomes 3.
  int e = std::min(static_cast<int>(std::floor(4 * xMin)), buf->width);
  if (4 * *x0 < e) {
    for (int i = 0; i < 4; ++i)
      for (int c = 4 * *x0; c < e; ++c) setBit(buf, i, c, false);
    *x0 = static_cast<int>(std::floor(xMin));
  }
  // First sub-column dropped on the right. With xMax 50.3 it is 202, so pixel 50 keeps sub-columns
  // 200 and 201.
  int s = std::max(static_cast<int>(std::floor(4 * xMax)) + 1, 0);
  if (s < 4 * *x1 + 4) {
    for (int i = 0; i < 4; ++i)
      for (int c = s; c < std::min(4 * *x1 + 4, buf->width); ++c) setBit(buf, i, c, false);
    *x1 = static_cast<int>(std::floor(xMax));
  }
  // Runs last, so the paths are tested only over the range already narrowed by the rectangle.
  for (auto& sc : scanners) sc->clipAntialiasRow(buf, *x0, *x1, y);
}

namespace {
// Divides a product of two bytes by 255 with shifts: 200 * 100 = 20000 gives 78, and 255 * 255
// gives exactly 255.
int d255(int v) { return (v + (v >> 8) + 128) >> 8; }
}  // namespace

void Pipe::write(int x, int y, double shape) const {
  int n = splashComponents(pm->format);
  uint8_t* p = pm->row(y);
  SplashColorBytes dest = {0, 0, 0, 0}, blended = {0, 0, 0, 0};
  pm->readPixel(x, y, dest);
  int aDest = pm->alpha ? pm->alpha[y * pm->width + x] : 255;
  bool opaque = alpha == 1 && !softMask && !usesShape && !backdrop;
  // Components arrive in RGB order and are reversed only here for Bgr8. Mono1 keeps one bit,
  // decided by the halftone at this pixel.
  auto store = [&](const int* c, int a) {
    switch (pm->format) {
      case SplashPixelFormat::Mono1:
        if (halftone->passes(x, y, static_cast<uint8_t>(c[0])))
          p[x >> 3] |= 0x80 >> (x & 7);
        else
          p[x >> 3] &= ~(0x80 >> (x & 7));
        break;
      case SplashPixelFormat::Bgr8:
        p[3 * x] = c[2], p[3 * x + 1] = c[1], p[3 * x + 2] = c[0];
        break;
      default:
        for (int k = 0; k < n; ++k) p[n * x + k] = static_cast<uint8_t>(c[k]);
    }
    if (pm->alpha) pm->alpha[y * pm->width + x] = static_cast<uint8_t>(a);
  };
  int s[4] = {src[0], src[1], src[2], src[3]};
  // Nothing of the destination can show through, so the source is stored as it is with full alpha.
  if (opaque && !blend) {
    store(s, 255);
    return;
  }
  if (blend) blend(src, dest, blended, pm->format);
  int aSrc;
  if (softMask) {
    int m = softMask->row(y)[x];
    aSrc = static_cast<int>(std::floor((usesShape ? m * alpha * shape : m * alpha) + 0.5)) & 255;
  } else {
    // Rounds to nearest: opacity 0.5 with no shape gives 127.5 + 0.5, so 128. Shape enters only
    // when usesShape is set.
    aSrc = static_cast<int>(std::floor((usesShape ? alpha * 255 * shape : alpha * 255) + 0.5)) & 255;
  }
  int aResult, a2;
  if (opaque) {
    aResult = a2 = 255;
  } else {
    // Union of the two alphas, a + b - ab. The divisor a2 also takes in the backdrop's alpha when
    // there is one, while aResult, the value stored, does not.
    aResult = aSrc + aDest - d255(aSrc * aDest);
    a2 = aResult;
    if (backdrop) {
      int b = backdrop->alpha[(y + by) * backdrop->width + x + bx];
      a2 = aResult + b - d255(aResult * b);
    }
  }
  int c[4] = {0, 0, 0, 0};
  for (int k = 0; k < n; ++k) {
    if (opaque)
      c[k] = d255((255 - aDest) * s[k] + aDest * blended[k]);
    else if (a2 == 0)
      c[k] = 0;
    else if (!blend)
      c[k] = (aSrc * s[k] + (a2 - aSrc) * dest[k]) / a2;
    else
      c[k] = ((((255 - aDest) * s[k] + aDest * blended[k]) * aSrc) / 255 + (a2 - aSrc) * dest[k]) / a2;
  }
  // Takes the destination's share back out of the first groupComponents components. The term
  // vanishes when aResult is 255, and aResult 0 is skipped because it divides.
  if (aResult != 0)
    for (int k = 0; k < groupComponents; ++k)
      c[k] = std::clamp(c[k] + ((c[k] - dest[k]) * aDest * (255 - aResult)) / (255 * aResult), 0, 255);
  store(c, aResult);
}

SplashClipVerdict fill(const SplashVectorPath& path, bool eo, const double* m, bool aa, const Clip& clip,
                       const Pipe& pipe, Region* region) {
  SplashEdgeList list(path, m, 1, true);
  if (aa) list.scaleForAntialias();
  list.sortEdges();
  int lo = aa ? 4 * clip.yMinI : clip.yMinI, hi = aa ? 4 * clip.yMaxI + 3 : clip.yMaxI;
  Scanner sc(list, eo, lo, hi);
  int bx0 = sc.xMin, by0 = sc.yMin, bx1 = sc.xMax, by1 = sc.yMax;
  // From sub-pixels to pixels: a box from 5 to 18 becomes pixels 1 to 4.
  if (aa) bx0 /= 4, by0 /= 4, bx1 /= 4, by1 /= 4;
  SplashClipVerdict v = clip.classifyRect(bx0, by0, bx1, by1);
  if (v == SplashClipVerdict::AllOutside) return v;
  SplashPixmap buf(4 * pipe.pm->width, 4, 1, SplashPixelFormat::Mono1, false, true);
  for (int y = by0; y <= by1; ++y) {
    if (aa) {
      int x0, x1;
      sc.renderAntialiasRow(&buf, &x0, &x1, y);
      if (v != SplashClipVerdict::AllInside) clip.clipAntialiasRow(&buf, &x0, &x1, y);
      for (int x = x0; x <= x1; ++x) {
        int t = 0;
        for (int i = 0; i < 4; ++i)
          for (int c = 4 * x; c < 4 * x + 4; ++c) t += (buf.data[i * buf.rowStride + (c >> 3)] >> (7 - (c & 7))) & 1;
        if (t == 0) continue;
        // Of 16 sub-pixels, t are set and the share is raised to the power 1.5, so 4 set give
        // 0.125 and all 16 give 1. Pixels with none set are neither written nor marked.
        pipe.write(x, y, std::pow(t * 0.0625, 1.5));
        region->mark(x, y);
      }
    } else {
      for (auto& s : sc.spans(y)) {
        int x0 = s.first, x1 = s.second;
        bool noClip = v == SplashClipVerdict::AllInside;
        if (!noClip) {
          // Trimming to the clip's integer columns first lets classifySpan judge only what can be
          // drawn, and an AllInside answer saves the test at each pixel.
          x0 = std::max(x0, clip.xMinI);
          x1 = std::min(x1, clip.xMaxI);
          if (x0 > x1) continue;
          noClip = clip.classifySpan(x0, x1, y) == SplashClipVerdict::AllInside;
        }
        for (int x = x0; x <= x1; ++x) {
          if (!noClip && !clip.containsPoint(x, y)) continue;
          pipe.write(x, y, 1);
          region->mark(x, y);
        }
      }
    }
  }
  return v;
}

SplashClipVerdict hairline(const SplashVectorPath& path, const double* m, const Clip& clip, const Pipe& pipe,
                           Region* region) {
  SplashEdgeList list(path, m, 1, false);
  bool in = false, out = false, part = false;
  auto pixel = [&](int x, int y, bool noClip) {
    // The rectangle is checked even when noClip is set; noClip skips only the clip paths.
    if (x < clip.xMinI || x > clip.xMaxI || y < clip.yMinI || y > clip.yMaxI) return;
    if (!noClip && !clip.containsPoint(x, y)) return;
    pipe.write(x, y, 1);
    region->mark(x, y);
  };
  auto span = [&](int x0, int x1, int y, bool noClip) {
    for (int x = x0; x <= x1; ++x) pixel(x, y, noClip);
  };
  for (int k = 0; k < list.count; ++k) {
    const SplashEdge& e = list.edges[k];
    int xa = static_cast<int>(std::floor(e.x0)), ya = static_cast<int>(std::floor(e.y0));
    int xb = static_cast<int>(std::floor(e.x1)), yb = static_cast<int>(std::floor(e.y1));
    SplashClipVerdict v;
    if (ya == yb) {
      if (xa > xb) std::swap(xa, xb);
      v = clip.classifySpan(xa, xb, ya);
      // Shallow edges, moving more than one column per row, are drawn as one run per row.
      if (v != SplashClipVerdict::AllOutside) span(xa, xb, ya, v == SplashClipVerdict::AllInside);
    } else if (std::fabs(e.dxdy) > 1) {
      double dx = e.x1 - e.x0;
      if (ya > yb) {
        std::swap(xa, xb);
        std::swap(ya, yb);
        // Only the sign is needed after the swap. The line equation in X still uses the edge's own
        // first point and holds in either direction.
        dx = -dx;
      }
      v = clip.classifyRect(std::min(xa, xb), ya, std::max(xa, xb), yb);
      if (v != SplashClipVerdict::AllOutside) {
        bool nc = v == SplashClipVerdict::AllInside;
        // Column where the line crosses the bottom of row y. Each run stops one column short of
        // the next, so no column is painted twice: from (0.5, 0.5) to (6.5, 2.5), X is 2 then 5,
        // and the rows get 0..1, 2..4 and 5..6. The max and min in the end rows keep at least one
        // pixel there.
        auto X = [&](int y) { return static_cast<int>(std::floor(e.x0 + (y + 1 - e.y0) * e.dxdy)); };
        if (dx > 0) {
          span(xa, std::max(X(ya) - 1, xa), ya, nc);
          for (int y = ya + 1; y < yb; ++y) span(X(y - 1), X(y) - 1, y, nc);
          span(X(yb - 1), std::max(xb, X(yb - 1)), yb, nc);
        } else {
          span(std::min(X(ya) + 1, xa), xa, ya, nc);
          for (int y = ya + 1; y < yb; ++y) span(X(y) + 1, X(y - 1), y, nc);
          span(xb, std::max(X(yb - 1), xb), yb, nc);
        }
      }
    } else {
      if (ya > yb) {
        std::swap(xa, xb);
        std::swap(ya, yb);
      }
      v = clip.classifyRect(std::min(xa, xb), ya, std::max(xa, xb), yb);
      if (v != SplashClipVerdict::AllOutside) {
        bool nc = v == SplashClipVerdict::AllInside;
        pixel(xa, ya, nc);
        // Steep edges get one pixel per row, taken where the line meets the row's top; the two
        // ends use their own pixels.
        for (int y = ya + 1; y < yb; ++y) pixel(static_cast<int>(std::floor(e.x0 + (y - e.y0) * e.dxdy)), y, nc);
        pixel(xb, yb, nc);
      }
    }
    (v == SplashClipVerdict::AllInside ? in : v == SplashClipVerdict::AllOutside ? out : part) = true;
  }
  // Edges that disagree make the whole path PartlyClipped. A path with no edges comes out
  // AllOutside.
  if (part || (in && out)) return SplashClipVerdict::PartlyClipped;
  return in ? SplashClipVerdict::AllInside : SplashClipVerdict::AllOutside;
}

SplashClipVerdict maskTransformed(const std::vector<uint8_t>& samples, int w, int h, const double* m, bool glyphMode,
                                  const Clip& clip, const Pipe& pipe, Region* region) {
  auto lo = [&](double v) { return imageLowSnapped(v, glyphMode); };
  auto hi = [&](double v) { return imageHighSnapped(v, glyphMode); };
  double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  // Corners of the unit square after the matrix, in order around the outline, so index + 1 and
  // index + 3 are a corner's neighbours.
  double X[4] = {e, c + e, a + c + e, a + e}, Y[4] = {f, d + f, b + d + f, b + f};
  int xMin = lo(X[0]), yMin = lo(Y[0]), xMax = hi(X[0]), yMax = hi(Y[0]);
  for (int k = 1; k < 4; ++k) {
    xMin = std::min(xMin, lo(X[k]));
    yMin = std::min(yMin, lo(Y[k]));
    xMax = std::max(xMax, hi(X[k]));
    yMax = std::max(yMax, hi(Y[k]));
  }
  SplashClipVerdict verdict = clip.classifyRect(xMin, yMin, xMax - 1, yMax - 1);
  if (verdict == SplashClipVerdict::AllOutside) return verdict;
  auto ext = [&](double v, double o) { return v >= 0 ? hi(v + o) - lo(o) : hi(o) - lo(v + o); };
  // The mask is first resampled to the device size of each image axis, using the larger of its
  // horizontal and vertical extents and at least 1.
  int sw = std::max(1, std::max(ext(a, e), ext(b, f))), sh = std::max(1, std::max(ext(c, e), ext(d, f)));
  double r00 = a / sw, r01 = b / sw, r10 = c / sh, r11 = d / sh, det = r00 * r11 - r01 * r10;
  // A nearly flat image has no usable inverse, so nothing is drawn, though the verdict still
  // reports the clip test.
  if (std::fabs(det) < 0.000001) return verdict;
  double ir00 = r11 / det, ir01 = -r01 / det, ir10 = -r10 / det, ir11 = r00 / det;
  std::vector<uint8_t> cov = resample(samples, w, h, 1, 255, sw, sh);
  struct Ed {
    double sx, sy, slope;
  };
  struct Sec {
    int y0, y1;
    Ed l, r;
  };
  auto edge = [&](int p, int q) {
    p &= 3, q &= 3;
    double s = (X[q] - X[p]) / (Y[q] - Y[p]);
    // A horizontal edge divides by zero; its infinite or NaN slope is replaced by 0.
    return Ed{X[p], Y[p], std::isfinite(s) ? s : 0};
  };
  // Picks the topmost corner. Ties are settled so that with a flat top, i and i + 1 are its two
  // ends; this is why a tie between corners 0 and 3 stays at 3, whose successor wraps to 0.
  int i = Y[2] <= Y[3] ? 2 : 3;
  if (Y[1] <= Y[i]) i = 1;
  if (Y[0] < Y[i] || (i != 3 && Y[0] == Y[i])) i = 0;
  int i1 = (i + 1) & 3, i2 = (i + 2) & 3, i3 = (i + 3) & 3;
  std::vector<Sec> sec;
  if (Y[i] == Y[i1]) {
    bool left = X[i] < X[i1];
    sec.push_back({lo(Y[i]), hi(Y[i2]) - 1, left ? edge(i, i3) : edge(i1, i2), left ? edge(i1, i2) : edge(i, i3)});
    if (sec[0].y0 == sec[0].y1) ++sec[0].y1, verdict = SplashClipVerdict::PartlyClipped;
  } else {
    bool l1 = X[i1] < X[i3];
    Sec s0{lo(Y[i]), 0, edge(i, l1 ? i1 : i3), edge(i, l1 ? i3 : i1)};
    Sec s2{0, hi(Y[i2]) - 1, edge(l1 ? i1 : i3, i2), edge(l1 ? i3 : i1, i2)};
    Sec s1;
    if (Y[i1] < Y[i3]) {
      s1 = {lo(Y[i1]), 0, l1 ? edge(i1, i2) : edge(i, i3), l1 ? edge(i, i3) : edge(i1, i2)};
      s2.y0 = hi(Y[i3]);
    } else {
      s1 = {lo(Y[i3]), 0, l1 ? edge(i, i1) : edge(i3, i2), l1 ? edge(i3, i2) : edge(i, i1)};
      s2.y0 = hi(Y[i1]);
    }
    // Each section ends on the row above the next one, so a row is not composited twice.
    s0.y1 = s1.y0 - 1;
    s1.y1 = s2.y0 - 1;
    if (s0.y0 == s2.y1) ++s1.y1, verdict = SplashClipVerdict::PartlyClipped;
    sec = {s0, s1, s2};
  }
  for (const Sec& q : sec)
    for (int y = q.y0; y <= q.y1; ++y) {
      int xa = lo(q.l.sx + (y + 0.5 - q.l.sy) * q.l.slope), xb = hi(q.r.sx + (y + 0.5 - q.r.sy) * q.r.slope);
      // A row too narrow to cover a pixel still paints one.
      if (xa == xb) ++xb;
      SplashClipVerdict rv = verdict == SplashClipVerdict::AllInside ? verdict : clip.classifySpan(xa, xb - 1, y);
      for (int x = xa; x < xb; ++x) {
        // The mended rule: only pixels inside the image's box and the clip's rectangle.
        if (x < xMin || x >= xMax || y < yMin || y >= yMax) continue;
        if (x < clip.xMinI || x > clip.xMaxI || y < clip.yMinI || y > clip.yMaxI) continue;
        if (rv != SplashClipVerdict::AllInside && !clip.containsPoint(x, y)) continue;
        // Maps the pixel's centre back into the resampled mask. Centres of border pixels can fall
        // just outside it, hence the clamps.
        int xx = std::clamp(static_cast<int>(std::floor((x + 0.5 - e) * ir00 + (y + 0.5 - f) * ir10)), 0, sw - 1);
        int yy = std::clamp(static_cast<int>(std::floor((x + 0.5 - e) * ir01 + (y + 0.5 - f) * ir11)), 0, sh - 1);
        pipe.write(x, y, cov[yy * sw + xx] / 255.0);
        region->mark(x, y);
      }
    }
  return verdict;
}

std::vector<uint8_t> resample(const std::vector<uint8_t>& src, int w, int h, int C, uint32_t factor, int sw, int sh) {
  // Run lengths of the Bresenham walks, then plain box sums.
  auto runs = [](int big, int small) {
    std::vector<int> r;
    int p = big / small, q = big % small, t = 0;
    for (int i = 0; i < small; ++i) {
      t += q;
      if (t >= small) {
        t -= small;
        r.push_back(p + 1);
      } else {
        r.push_back(p);
      }
    }
    return r;
  };
  std::vector<int> rowStart(sh), rowCount(sh), colStart(sw), colCount(sw);
  if (sh < h) {
    int y = 0, i = 0;
    for (int r : runs(h, sh)) rowStart[i] = y, rowCount[i++] = r, y += r;
  } else {
    int ty = 0, sy = 0;
    // When enlarging, the runs say how often each source row repeats, so every target row reads a
    // single source row.
    for (int r : runs(sh, h)) {
      for (int k = 0; k < r; ++k) rowStart[ty] = sy, rowCount[ty++] = 1;
      ++sy;
    }
  }
  if (sw < w) {
    int x = 0, i = 0;
    for (int r : runs(w, sw)) colStart[i] = x, colCount[i++] = r, x += r;
  } else {
    int tx = 0, sx = 0;
    for (int r : runs(sw, w)) {
      for (int k = 0; k < r; ++k) colStart[tx] = sx, colCount[tx++] = 1;
      ++sx;
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(sw) * sh * C);
  for (int ty = 0; ty < sh; ++ty)
    for (int tx = 0; tx < sw; ++tx)
      for (int c = 0; c < C; ++c) {
        uint64_t sum = 0;
        for (int y = rowStart[ty]; y < rowStart[ty] + rowCount[ty]; ++y)
          for (int x = colStart[tx]; x < colStart[tx] + colCount[tx]; ++x) sum += src[(y * w + x) * C + c];
        uint64_t count = static_cast<uint64_t>(rowCount[ty]) * colCount[tx];
        // Fixed-point factor / count with 23 fraction bits, rounded down. With factor 255, a box
        // of 6 samples summing to 3 gives 127. A box of 7 ones gives 254, since the reciprocal
        // itself is cut short.
        uint64_t d = (static_cast<uint64_t>(factor) << 23) / count;
        out[(ty * sw + tx) * C + c] = static_cast<uint8_t>((sum * d) >> 23);
      }
  return out;
}

}  // namespace ref
