/*
 * Records paths as figures in device pixels and rasterises figures row by row. BeginPath starts
 * recording, the move, line, curve and close calls extend the figures, EndPath marks them ready,
 * and FillPath or StrokePath draws the path and discards it, so one path serves one drawing call.
 * Outside a path, LineTo and PolyBezierTo stroke at once with the selected pen. Filling pairs up
 * edge crossings on each row, while stroking cuts figures into overlapping convex pieces and
 * paints the union of their spans. Points are converted when recorded, so a later change of origin
 * does not move them.
 */
#include "platform/GdiPaths.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/DeviceContext.h"
#include "platform/GdiInternal.h"

namespace plat {
namespace gdi {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxCurveLines = 256;
// Ratio of miter length to pen width; addJoin bevels corners that exceed it.
constexpr double kMiterLimit = 10.0;

// The first and past-the-last pixel whose centre lies in [a, b), clamped to -1 .. width.
void centreSpan(double a, double b, int width, int64_t* first, int64_t* end) {
  // Pixel p has its centre at p + 0.5, so the first one at or after v is ceil(v - 0.5): the range
  // 1.5 to 3.5 gives 1 and 3, pixels 1 and 2. The half-open range keeps shapes that share an edge
  // from both painting a pixel on it.
  auto clampPixel = [width](double v) -> int64_t {
    const double c = std::ceil(v - 0.5);
    // Written negated so that NaN also yields -1; clamping before the cast keeps huge values out
    // of the integer conversion.
    if (!(c > -1)) return -1;
    if (c > width) return width;
    return static_cast<int64_t>(c);
  };
  *first = clampPixel(a);
  *end = clampPixel(b);
}

// Rows whose centres lie in [top, bottom), clamped to the surface.
bool rowRange(double top, double bottom, int height, int64_t* first, int64_t* last) {
  int64_t f, e;
  centreSpan(top, bottom, height, &f, &e);
  if (f < 0) f = 0;
  if (e > height) e = height;
  *first = f;
  *last = e - 1;
  return f <= *last;
}

// A non-horizontal polygon side, stored top down whichever way the figure runs; dir remembers that
// direction, 1 for growing y and -1 otherwise.
struct Edge {
  double top, bottom;  // y range, top < bottom
  double xTop;         // x at top
  double slope;        // dx / dy
  int dir;
};

struct Crossing {
  double x;
  int dir;
  bool operator<(const Crossing& o) const { return x < o.x; }
};

// A convex polygon of a stroke; its rows are painted as the union with the other pieces.
struct Piece {
  std::vector<DevPoint> points;
  double top, bottom;
};

void addPiece(std::vector<Piece>* pieces, std::vector<DevPoint> pts) {
  if (pts.size() < 3) return;
  Piece p;
  p.top = p.bottom = pts[0].y;
  for (const DevPoint& q : pts) {
    // One non-finite point discards the whole piece, so sorting and scanning see ordinary numbers.
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return;
    p.top = std::min(p.top, q.y);
    p.bottom = std::max(p.bottom, q.y);
  }
  p.points = std::move(pts);
  pieces->push_back(std::move(p));
}

void addCircle(std::vector<Piece>* pieces, DevPoint c, double r) {
  // About one side per two pixels of circumference, held between 8 and 256: radius 5 gives 15.7,
  // so 16 sides.
  int n = static_cast<int>(std::ceil(2 * kPi * r / 2));
  n = std::max(8, std::min(n, 256));
  std::vector<DevPoint> pts(n);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    pts[i] = DevPoint{c.x + r * std::cos(a), c.y + r * std::sin(a)};
  }
  addPiece(pieces, std::move(pts));
}

struct Unit {
  double x, y;
};

void addJoin(std::vector<Piece>* pieces, DevPoint p, Unit u0, Unit u1, double hw, DWORD join) {
  // Sine and cosine of the turn, as both directions have length 1.
  const double cross = u0.x * u1.y - u0.y * u1.x;
  const double dot = u0.x * u1.x + u0.y * u1.y;
  // The sign of dot matters: a full reversal also has a zero cross product but still gets its
  // join.
  if (std::fabs(cross) < 1e-12 && dot > 0) return;  // straight on
  if (join == PS_JOIN_ROUND) {
    addCircle(pieces, p, hw);
    return;
  }
  const Unit n0{-u0.y * hw, u0.x * hw}, n1{-u1.y * hw, u1.x * hw};
  // The outer side: where the next segment's offset lies ahead of the incoming direction.
  const double s = (n1.x * u0.x + n1.y * u0.y) > 0 ? 1 : -1;
  // The outer corners of the two segments. Going right then towards larger y, u0 = (1, 0), u1 =
  // (0, 1) and hw = 2 give s = -1, a = p + (0, -2) and b = p + (2, 0).
  const DevPoint a{p.x + s * n0.x, p.y + s * n0.y}, b{p.x + s * n1.x, p.y + s * n1.y};
  // At a full reversal 1 + dot is zero, so that case goes straight to the bevel below.
  if (join == PS_JOIN_MITER && dot > -1 + 1e-9) {
    const double ratio = std::sqrt(2 / (1 + dot));
    if (ratio <= kMiterLimit) {
      // Puts m where the two outer sides meet; in the example above k is -1 and m is p + (2, -2).
      const double k = s / (1 + dot);
      const DevPoint m{p.x + k * (n0.x + n1.x), p.y + k * (n0.y + n1.y)};
      addPiece(pieces, {p, a, m, b});
      return;
    }
  }
  addPiece(pieces, {p, a, b});
}

void strokeFigure(std::vector<Piece>* pieces, const Figure& f, DWORD style, double hw) {
  std::vector<DevPoint> pts;
  for (const DevPoint& q : f.points) {
    // Repeated points are dropped because a zero-length segment would divide by zero when its
    // direction is computed.
    if (pts.empty() || q.x != pts.back().x || q.y != pts.back().y) pts.push_back(q);
  }
  bool closed = f.closed;
  // A closed figure that already returns to its start would repeat that point, as the segment loop
  // wraps around by itself.
  if (closed && pts.size() > 1 && pts.front().x == pts.back().x && pts.front().y == pts.back().y) pts.pop_back();
  const DWORD cap = style & PS_ENDCAP_MASK, join = style & PS_JOIN_MASK;
  if (pts.empty()) return;
  // A single point has no direction: round caps make a disc, square caps an upright square, and
  // flat caps nothing.
  if (pts.size() == 1) {
    if (cap == PS_ENDCAP_ROUND) {
      addCircle(pieces, pts[0], hw);
    } else if (cap == PS_ENDCAP_SQUARE) {
      const DevPoint c = pts[0];
      addPiece(pieces, {{c.x - hw, c.y - hw}, {c.x + hw, c.y - hw}, {c.x + hw, c.y + hw}, {c.x - hw, c.y + hw}});
    }
    return;
  }
  // Two points closed would only retrace the same line, so it is drawn open and gets caps.
  if (pts.size() == 2) closed = false;
  const size_t n = pts.size();
  const size_t segments = closed ? n : n - 1;
  std::vector<Unit> dirs(segments);
  for (size_t i = 0; i < segments; ++i) {
    const DevPoint a = pts[i], b = pts[(i + 1) % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    dirs[i] = Unit{(b.x - a.x) / len, (b.y - a.y) / len};
  }
  for (size_t i = 0; i < segments; ++i) {
    DevPoint a = pts[i], b = pts[(i + 1) % n];
    const Unit u = dirs[i];
    if (!closed && cap == PS_ENDCAP_SQUARE) {
      if (i == 0) a = DevPoint{a.x - u.x * hw, a.y - u.y * hw};
      if (i == segments - 1) b = DevPoint{b.x + u.x * hw, b.y + u.y * hw};
    }
    const Unit nn{-u.y * hw, u.x * hw};
    addPiece(pieces, {{a.x + nn.x, a.y + nn.y}, {b.x + nn.x, b.y + nn.y}, {b.x - nn.x, b.y - nn.y},
                      {a.x - nn.x, a.y - nn.y}});
  }
  if (!closed && cap == PS_ENDCAP_ROUND) {
    addCircle(pieces, pts.front(), hw);
    addCircle(pieces, pts.back(), hw);
  }
  // A closed figure has a join at each point, an open one only at its inner points; the modulo
  // pairs point 0 of a closed figure with its last segment.
  for (size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
    const Unit u0 = dirs[(i + segments - 1) % segments], u1 = dirs[i % segments];
    addJoin(pieces, pts[i], u0, u1, hw, join);
  }
}

}  // namespace

void fillPolygons(const Surface& s, const std::vector<Figure>& figures, bool winding, COLORREF color) {
  if (!s.bits) return;
  std::vector<Edge> edges;
  for (const Figure& f : figures) {
    const size_t n = f.points.size();
    // The wrap from the last point to the first closes the figure whether or not its closed flag
    // is set.
    for (size_t i = 0; i < n && n > 1; ++i) {
      const DevPoint a = f.points[i], b = f.points[(i + 1) % n];
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
      // Horizontal sides add no crossing, and their slope would divide by zero.
      if (a.y == b.y) continue;
      Edge e;
      const bool down = b.y > a.y;
      const DevPoint t = down ? a : b, u = down ? b : a;
      e.top = t.y;
      e.bottom = u.y;
      e.xTop = t.x;
      e.slope = (u.x - t.x) / (u.y - t.y);
      e.dir = down ? 1 : -1;
      edges.push_back(e);
    }
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.top < b.top; });
  double top = edges[0].top, bottom = edges[0].bottom;
  for (const Edge& e : edges) bottom = std::max(bottom, e.bottom);
  int64_t y0, y1;
  if (!rowRange(top, bottom, s.height, &y0, &y1)) return;
  std::vector<const Edge*> active;
  std::vector<Crossing> xs;
  size_t next = 0;
  for (int64_t y = y0; y <= y1; ++y) {
    const double yc = y + 0.5;
    while (next < edges.size() && edges[next].top <= yc) active.push_back(&edges[next++]);
    xs.clear();
    size_t keep = 0;
    for (const Edge* e : active) {
      // An edge covers its top but not its bottom, so a vertex between two edges that both run
      // downwards counts once.
      if (e->bottom <= yc) continue;
      active[keep++] = e;
      xs.push_back(Crossing{e->xTop + (yc - e->top) * e->slope, e->dir});
    }
    active.resize(keep);
    if (xs.empty()) {
      // No crossings and no edges left means the rest is blank; otherwise this row lies in a gap
      // between figures.
      if (next >= edges.size()) break;
      continue;
    }
    std::sort(xs.begin(), xs.end());
    int w = 0;
    double start = 0;
    for (const Crossing& c : xs) {
      // w is the sum of directions passed. For two nested squares drawn the same way it runs 1, 2,
      // 1, 0: the non-zero rule paints one span across, the even-odd rule leaves the inner square
      // empty.
      const bool wasInside = winding ? w != 0 : (w & 1) != 0;
      w += c.dir;
      const bool inside = winding ? w != 0 : (w & 1) != 0;
      if (!wasInside && inside) {
        start = c.x;
      } else if (wasInside && !inside) {
        int64_t first, end;
        centreSpan(start, c.x, s.width, &first, &end);
        s.fillSpan(first, end - 1, y, color);
      }
    }
  }
}

void strokeFigures(const Surface& s, const std::vector<Figure>& figures, DWORD penStyle, double width,
                   COLORREF color) {
  if (!s.bits) return;
  const double hw = (width < 1 ? 1 : width) / 2;
  std::vector<Piece> pieces;
  for (const Figure& f : figures) strokeFigure(&pieces, f, penStyle, hw);
  if (pieces.empty()) return;
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.top < b.top; });
  double top = pieces[0].top, bottom = pieces[0].bottom;
  for (const Piece& p : pieces) bottom = std::max(bottom, p.bottom);
  int64_t y0, y1;
  if (!rowRange(top, bottom, s.height, &y0, &y1)) return;
  std::vector<const Piece*> active;
  std::vector<std::pair<double, double>> spans;
  size_t next = 0;
  for (int64_t y = y0; y <= y1; ++y) {
    const double yc = y + 0.5;
    while (next < pieces.size() && pieces[next].top <= yc) active.push_back(&pieces[next++]);
    spans.clear();
    size_t keep = 0;
    for (const Piece* p : active) {
      if (p->bottom <= yc) continue;
      active[keep++] = p;
      // A convex piece meets a row in one interval, so the smallest and largest crossings describe
      // it.
      double lo = 0, hi = 0;
      bool any = false;
      const size_t n = p->points.size();
      for (size_t i = 0; i < n; ++i) {
        const DevPoint a = p->points[i], b = p->points[(i + 1) % n];
        // True for sides that cross the row centre in either direction; horizontal ones fail it,
        // so the division below has a non-zero divisor.
        if (!((a.y <= yc && yc < b.y) || (b.y <= yc && yc < a.y))) continue;
        const double x = a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y);
        if (!any) {
          lo = hi = x;
          any = true;
        } else {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      }
      if (any && hi > lo) spans.emplace_back(lo, hi);
    }
    active.resize(keep);
    if (spans.empty()) continue;
    std::sort(spans.begin(), spans.end());
    // Merges the sorted spans: 1 to 4, 3 to 6 and 8 to 9 are painted as 1 to 6 and 8 to 9.
    double a = spans[0].first, b = spans[0].second;
    auto paint = [&](double from, double to) {
      int64_t first, end;
      centreSpan(from, to, s.width, &first, &end);
      s.fillSpan(first, end - 1, y, color);
    };
    for (size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].first <= b) {
        b = std::max(b, spans[i].second);
      } else {
        paint(a, b);
        a = spans[i].first;
        b = spans[i].second;
      }
    }
    paint(a, b);
  }
}

}  // namespace gdi

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

std::string devText(int64_t x, int64_t y) { return std::to_string(x) + "," + std::to_string(y); }

gdi::DevPoint devicePoint(const DeviceContext* c, POINT p) {
  return gdi::DevPoint{static_cast<double>(gdi::deviceX(c, p.x)), static_cast<double>(gdi::deviceY(c, p.y))};
}

// The figure that a line or curve from the current position extends.
gdi::Figure& openFigure(DeviceContext* c) {
  // Happens after BeginPath without a move and after CloseFigure; the new figure starts at the
  // current position.
  if (c->figures.empty() || c->figures.back().closed) {
    c->figures.emplace_back();
    c->figures.back().points.push_back(devicePoint(c, c->state.current));
  }
  return c->figures.back();
}

void flattenCurve(gdi::DevPoint p0, gdi::DevPoint p1, gdi::DevPoint p2, gdi::DevPoint p3,
                  std::vector<gdi::DevPoint>* out) {
  const double len = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                     std::hypot(p3.x - p2.x, p3.y - p2.y);
  // The line count grows with the square root of the control polygon's length: 50 pixels give 10
  // lines.
  int n = std::isfinite(len) ? static_cast<int>(std::ceil(std::sqrt(len * 2))) : 1;
  n = std::max(1, std::min(n, gdi::kMaxCurveLines));
  // Starts at 1 because the caller's figure already ends in p0; the last step has t = 1 and lands
  // on p3.
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out->push_back(gdi::DevPoint{a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
  }
}

const char* capName(DWORD style) {
  switch (style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_FLAT:
      return "flat";
    case PS_ENDCAP_SQUARE:
      return "square";
    default:
      return "round";
  }
}

const char* joinName(DWORD style) {
  switch (style & PS_JOIN_MASK) {
    case PS_JOIN_MITER:
      return "miter";
    case PS_JOIN_BEVEL:
      return "bevel";
    default:
      return "round";
  }
}

size_t pointCount(const DeviceContext* c) {
  size_t n = 0;
  for (const gdi::Figure& f : c->figures) n += f.points.size();
  return n;
}

}  // namespace

BOOL BeginPath(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  c->figures.clear();
  c->inPath = true;
  c->pathReady = false;
  gdi::logLine(c, "BeginPath -> 1");
  return TRUE;
}

BOOL EndPath(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  const bool ok = c->inPath;
  c->inPath = false;
  c->pathReady = ok;
  gdi::logLine(c, std::string("EndPath -> ") + (ok ? "1" : "0"));
  return ok ? TRUE : FALSE;
}

BOOL AbortPath(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  c->inPath = c->pathReady = false;
  c->figures.clear();
  gdi::logLine(c, "AbortPath -> 1");
  return TRUE;
}

BOOL CloseFigure(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  const bool ok = c->inPath && !c->figures.empty() && !c->figures.back().closed;
  // Adds no point and leaves the current position alone; the stroke and fill code supplies the
  // closing side by wrapping around.
  if (ok) c->figures.back().closed = true;
  gdi::logLine(c, std::string("CloseFigure -> ") + (ok ? "1" : "0"));
  return ok ? TRUE : FALSE;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* old) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  if (old) *old = c->state.current;
  c->state.current = POINT{x, y};
  const gdi::DevPoint p = devicePoint(c, c->state.current);
  if (c->inPath) {
    // Keeps abandoned moves from leaving one-point figures, which StrokePath would draw as dots
    // with round or square caps.
    if (!c->figures.empty() && c->figures.back().points.size() == 1 && !c->figures.back().closed) {
      c->figures.back().points[0] = p;  // a move after a move replaces it
    } else {
      c->figures.emplace_back();
      c->figures.back().points.push_back(p);
    }
  }
  gdi::logLine(c, "MoveToEx " + devText(gdi::deviceX(c, x), gdi::deviceY(c, y)) + " -> 1");
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  const POINT to{x, y};
  if (c->inPath) {
    openFigure(c).points.push_back(devicePoint(c, to));
  } else if (gdi::GdiObject* pen = gdi::object(c->state.pen)) {
    if (!pen->null) {
      gdi::Figure f;
      f.points = {devicePoint(c, c->state.current), devicePoint(c, to)};
      gdi::strokeFigures(gdi::surfaceOf(c), {f}, pen->penStyle, pen->penWidth, pen->color);
    }
  }
  c->state.current = to;
  gdi::logLine(c, "LineTo " + devText(gdi::deviceX(c, x), gdi::deviceY(c, y)) + " -> 1");
  return TRUE;
}

BOOL PolyBezierTo(HDC dc, const POINT* points, DWORD count) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  std::string line = "PolyBezierTo";
  if (!points || count % 3 != 0) {
    gdi::logLine(c, line + " -> 0");
    return FALSE;
  }
  gdi::Figure loose;
  // Inside a path the curve extends the recorded figure, which already holds its start point;
  // outside, a temporary one needs it added.
  gdi::Figure& f = c->inPath ? openFigure(c) : loose;
  if (!c->inPath) f.points.push_back(devicePoint(c, c->state.current));
  for (DWORD i = 0; i < count; i += 3) {
    // A copy, because flattenCurve appends to this same vector and may reallocate it.
    const gdi::DevPoint p0 = f.points.back();
    flattenCurve(p0, devicePoint(c, points[i]), devicePoint(c, points[i + 1]), devicePoint(c, points[i + 2]),
                 &f.points);
    c->state.current = points[i + 2];
  }
  for (DWORD i = 0; i < count; ++i) line += " " + devText(gdi::deviceX(c, points[i].x), gdi::deviceY(c, points[i].y));
  // Stroked once after the loop, so consecutive curves are joined rather than capped separately.
  if (!c->inPath) {
    if (gdi::GdiObject* pen = gdi::object(c->state.pen)) {
      if (!pen->null) gdi::strokeFigures(gdi::surfaceOf(c), {f}, pen->penStyle, pen->penWidth, pen->color);
    }
  }
  gdi::logLine(c, line + " -> 1");
  return TRUE;
}

BOOL FillPath(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  if (!c->pathReady) {
    gdi::logLine(c, "FillPath -> 0");
    return FALSE;
  }
  gdi::GdiObject* brush = gdi::object(c->state.brush);
  const bool winding = c->state.polyFillMode == WINDING;
  std::string line = "FillPath " + std::to_string(c->figures.size()) + " figures " +
                     std::to_string(pointCount(c)) + " points " + (winding ? "winding" : "alternate");
  // Without a usable brush the path is still consumed and the call returns TRUE.
  if (brush && !brush->null) {
    gdi::fillPolygons(gdi::surfaceOf(c), c->figures, winding, brush->color);
    line += " " + gdi::colorText(brush->color);
  } else {
    line += " no brush";
  }
  c->figures.clear();
  c->pathReady = false;
  gdi::logLine(c, line + " -> 1");
  return TRUE;
}

BOOL StrokePath(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  if (!c->pathReady) {
    gdi::logLine(c, "StrokePath -> 0");
    return FALSE;
  }
  gdi::GdiObject* pen = gdi::object(c->state.pen);
  std::string line = "StrokePath " + std::to_string(c->figures.size()) + " figures " +
                     std::to_string(pointCount(c)) + " points";
  if (pen && !pen->null) {
    gdi::strokeFigures(gdi::surfaceOf(c), c->figures, pen->penStyle, pen->penWidth, pen->color);
    line += " " + gdi::colorText(pen->color) + " width " + std::to_string(pen->penWidth) + " cap " +
            capName(pen->penStyle) + " join " + joinName(pen->penStyle);
  } else {
    line += " no pen";
  }
  // Stroking uses up the path as FillPath does, so doing both means recording it twice.
  c->figures.clear();
  c->pathReady = false;
  gdi::logLine(c, line + " -> 1");
  return TRUE;
}

}  // namespace plat
