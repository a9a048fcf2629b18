#include "RefRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ref {

Scanner::Scanner(const SplashEdgeList& list, bool eo, int lo, int hi) : eo_(eo) {
  if (list.count == 0) {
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
  yMin = static_cast<int>(std::floor(std::min(list.edges[0].y0, list.edges[0].y1)));
  yMax = static_cast<int>(std::floor(mxy));
  yMin = std::max(yMin, lo);
  yMax = std::min(yMax, hi);
  if (yMax < yMin) return;
  for (int i = 0; i < list.count; ++i) {
    const SplashEdge& e = list.edges[i];
    double top = std::min(e.y0, e.y1), bottom = std::max(e.y0, e.y1);
    auto add = [&](int r, int a, int b) {
      int w = 0;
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
        double xa = std::clamp(e.x0 + (r - e.y0) * e.dxdy, lox, hix);
        double xb = std::clamp(e.x0 + (r + 1 - e.y0) * e.dxdy, lox, hix);
        add(r, static_cast<int>(std::floor(xa)), static_cast<int>(std::floor(xb)));
      }
    }
  }
  std::stable_sort(crossings_.begin(), crossings_.end(), [](const SplashCrossing& a, const SplashCrossing& b) {
    return a.y != b.y ? a.y < b.y : a.x0 < b.x0;
  });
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
  uint8_t* p = b->data + row * b->rowStride + (col >> 3);
  if (on)
    *p |= 0x80 >> (col & 7);
  else
    *p &= ~(0x80 >> (col & 7));
}
}  // namespace

void Scanner::renderAntialiasRow(SplashPixmap* buf, int* x0, int* x1, int y) const {
  std::memset(buf->data, 0, buf->rowStride * 4);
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
  int lo = aa ? 4 * yMinI : yMinI, hi = aa ? 4 * yMaxI + 3 : yMaxI;
  scanners.push_back(std::make_unique<Scanner>(*list, eo, lo, hi));
  lists.push_back(std::move(list));
}

bool Clip::containsPoint(int x, int y) const {
  if (x < xMinI || x > xMaxI || y < yMinI || y > yMaxI) return false;
  for (auto& s : scanners)
    if (!(aa ? s->containsPoint(4 * x, 4 * y) : s->containsPoint(x, y))) return false;
  return true;
}

SplashClipVerdict Clip::classifyRect(int x0, int y0, int x1, int y1) const {
  if (x1 + 1 <= xMin || x0 >= xMax || y1 + 1 <= yMin || y0 >= yMax) return SplashClipVerdict::AllOutside;
  if (xMin <= x0 && x1 + 1 <= xMax && yMin <= y0 && y1 + 1 <= yMax && scanners.empty())
    return SplashClipVerdict::AllInside;
  return SplashClipVerdict::PartlyClipped;
}

SplashClipVerdict Clip::classifySpan(int x0, int x1, int y) const {
  if (x1 + 1 <= xMin || x0 >= xMax || y + 1 <= yMin || y >= yMax) return SplashClipVerdict::AllOutside;
  if (!(xMin <= x0 && x1 + 1 <= xMax && yMin <= y && y + 1 <= yMax)) return SplashClipVerdict::PartlyClipped;
  for (auto& s : scanners)
    if (!(aa ? s->containsSpan(4 * x0, 4 * x1 + 3, 4 * y) : s->containsSpan(x0, x1, y)))
      return SplashClipVerdict::PartlyClipped;
  return SplashClipVerdict::AllInside;
}

void Clip::clipAntialiasRow(SplashPixmap* buf, int* x0, int* x1, int y) const {
  int e = std::min(static_cast<int>(std::floor(4 * xMin)), buf->width);
  if (4 * *x0 < e) {
    for (int i = 0; i < 4; ++i)
      for (int c = 4 * *x0; c < e; ++c) setBit(buf, i, c, false);
    *x0 = static_cast<int>(std::floor(xMin));
  }
  int s = std::max(static_cast<int>(std::floor(4 * xMax)) + 1, 0);
  if (s < 4 * *x1 + 4) {
    for (int i = 0; i < 4; ++i)
      for (int c = s; c < std::min(4 * *x1 + 4, buf->width); ++c) setBit(buf, i, c, false);
    *x1 = static_cast<int>(std::floor(xMax));
  }
  for (auto& sc : scanners) sc->clipAntialiasRow(buf, *x0, *x1, y);
}

namespace {
int d255(int v) { return (v + (v >> 8) + 128) >> 8; }
}  // namespace

void Pipe::write(int x, int y, double shape) const {
  int n = splashComponents(pm->format);
  uint8_t* p = pm->row(y);
  SplashColorBytes dest = {0, 0, 0, 0}, blended = {0, 0, 0, 0};
  pm->readPixel(x, y, dest);
  int aDest = pm->alpha ? pm->alpha[y * pm->width + x] : 255;
  bool opaque = alpha == 1 && !softMask && !usesShape && !backdrop;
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
    aSrc = static_cast<int>(std::floor((usesShape ? alpha * 255 * shape : alpha * 255) + 0.5)) & 255;
  }
  int aResult, a2;
  if (opaque) {
    aResult = a2 = 255;
  } else {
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
        pipe.write(x, y, std::pow(t * 0.0625, 1.5));
        region->mark(x, y);
      }
    } else {
      for (auto& s : sc.spans(y)) {
        int x0 = s.first, x1 = s.second;
        bool noClip = v == SplashClipVerdict::AllInside;
        if (!noClip) {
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
        uint64_t d = (static_cast<uint64_t>(factor) << 23) / count;
        out[(ty * sw + tx) * C + c] = static_cast<uint8_t>((sum * d) >> 23);
      }
  return out;
}

}  // namespace ref
