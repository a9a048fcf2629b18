/*
 * Turns a list of path edges into sorted crossings per scan row and answers coverage questions
 * from them. The constructor finds the bounds and how many rows to hold at once; the row queries
 * then go through rowCrossings, which calls loadBand when the wanted row is outside the loaded
 * band. A crossing is the column range an edge touches in a row plus its winding, and mergeSpan
 * joins crossings into filled spans. The antialiasing methods work at four scanner rows and
 * columns to a pixel. Queries are not const because they may replace the band.
 */
#include "raster/SplashSpanScanner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Checked.h"
#include "raster/SplashBitRows.h"
#include "raster/SplashPixmap.h"

namespace {

// Crossings held at once; a path with more is scanned in bands.
constexpr int64_t kCrossingBudget = int64_t(1) << 22;

// floor of a scanner coordinate, which is always well inside the int range.
inline int floorToInt(double v) {
  // The cast truncates toward zero, so only negative fractions need the correction: -1.5 becomes
  // -1, which is greater than -1.5, giving -2.
  int i = static_cast<int>(v);
  return i - (static_cast<double>(i) > v);
}

// v limited to [lo, hi]; NaN (0 x infinite slope of a nearly flat edge) gives lo.
inline double clampToSpan(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// Orders a row by left column alone. Ties may land in either order, since mergeSpan joins
// crossings that start at the same column anyway. Short rows use insertion sort, those above 16
// std::sort.
void sortRow(SplashCrossing* b, SplashCrossing* e) {
  if (e - b < 2) return;  // also an empty row, whose pointers may be null
  if (e - b > 16) {
    std::sort(b, e, [](const SplashCrossing& p, const SplashCrossing& q) { return p.x0 < q.x0; });
    return;
  }
  for (SplashCrossing* i = b + 1; i < e; ++i) {
    SplashCrossing c = *i;
    SplashCrossing* j = i;
    while (j > b && j[-1].x0 > c.x0) {
      *j = j[-1];
      --j;
    }
    *j = c;
  }
}

}  // namespace

// Keeps the pointer, so the edge list must outlive the scanner unchanged. Edges must come in
// ascending order of top row: yMin is taken from the first one, and loadBand stops collecting at
// the first edge that starts below its band.
SplashSpanScanner::SplashSpanScanner(const SplashEdgeList* edges, bool evenOdd, int lowRow, int highRow)
    : list_(edges),
      evenOdd_(evenOdd),
      totalCrossings_(0),
      bandRows_(1),
      bandStart_(0),
      bandEnd_(0),
      nextEdge_(0),
      iterRow_(0),
      iterPos_(0),
      iterSum_(0) {
  int n = edges->count;
  if (n == 0) {
    // Inverted bounds make every query's range check fail, so an empty path never reaches
    // loadBand.
    xMin = yMin = 1;
    xMax = yMax = 0;
    iterRow_ = yMin - 1;
    return;
  }
  const SplashEdge* e = edges->edges;
  double minX = e[0].x0, maxX = e[0].x0, maxY = -1e300;
  edgeTop_.resize(n);
  edgeBottom_.resize(n);
  for (int i = 0; i < n; ++i) {
    minX = std::min(minX, std::min(e[i].x0, e[i].x1));
    maxX = std::max(maxX, std::max(e[i].x0, e[i].x1));
    double top = std::min(e[i].y0, e[i].y1), bottom = std::max(e[i].y0, e[i].y1);
    maxY = std::max(maxY, bottom);
    edgeTop_[i] = saturateFloor(top);
    edgeBottom_[i] = saturateFloor(bottom);
  }
  xMin = saturateFloor(minX);
  xMax = saturateFloor(maxX);
  yMin = edgeTop_[0];
  yMax = saturateFloor(maxY);
  if (yMin < lowRow) yMin = lowRow;
  if (yMax > highRow) yMax = highRow;
  iterRow_ = yMin - 1;
  if (yMax < yMin) return;
  for (int i = 0; i < n; ++i) {
    int64_t r0 = std::max(edgeTop_[i], yMin), r1 = std::min(edgeBottom_[i], yMax);
    // An edge costs one crossing for each row it touches within the limited range, so this total
    // predicts the memory needed.
    if (r1 >= r0) totalCrossings_ += r1 - r0 + 1;
  }
  int64_t rows = static_cast<int64_t>(yMax) - yMin + 1;
  if (totalCrossings_ <= kCrossingBudget) {
    bandRows_ = static_cast<int>(std::min<int64_t>(rows, INT32_MAX));
  } else {
    // Rows that would fill the budget at average density, halved to leave room for denser
    // stretches. With 10000 rows and 2^23 crossings: 2^22 * 10000 / 2^23 = 5000, halved to 2500
    // rows.
    int64_t b = kCrossingBudget * rows / totalCrossings_ / 2;
    bandRows_ = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(b, rows)));
  }
}

void SplashSpanScanner::loadBand(int y) {
  // Edges are collected in one downward pass, so going back above the band, or loading the first
  // one, restarts from the first edge. Moving down keeps the active edges and continues from
  // nextEdge_.
  if (y < bandStart_ || bandEnd_ == bandStart_) {
    nextEdge_ = 0;
    active_.clear();
  }
  // A path whose crossings fit the budget is loaded whole, from its first row.
  int bs = bandRows_ > static_cast<int64_t>(yMax) - yMin ? yMin : y;
  int be = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(yMax) + 1, static_cast<int64_t>(bs) + bandRows_));
  const SplashEdge* e = list_->edges;
  int n = list_->count;
  while (nextEdge_ < n && edgeTop_[nextEdge_] < be) active_.push_back(nextEdge_++);
  // Drops, in place, edges that end above the band. Those left overlap it, so r0 <= r1 holds
  // below.
  size_t keep = 0;
  for (size_t k = 0; k < active_.size(); ++k) {
    if (edgeBottom_[active_[k]] >= bs) active_[keep++] = active_[k];
  }
  active_.resize(keep);

  int rows = be - bs;
  // Crossings per row from a difference array (+1 at an edge's first row, -1 after its last),
  // then the first crossing of each row.
  fill_.assign(rows + 1, 0);
  for (int idx : active_) {
    int r0 = std::max(edgeTop_[idx], bs), r1 = std::min(edgeBottom_[idx], be - 1);
    // In a band of 4 rows, an edge on rows 1 to 2 adds 1 at index 1 and subtracts 1 at index 3.
    // The running counts are 0, 1, 1, 0 and rowIndex_ becomes 0, 0, 1, 2, 2. The extra entry takes
    // the subtraction for edges reaching the last row.
    ++fill_[r0 - bs];
    --fill_[r1 - bs + 1];
  }
  rowIndex_.resize(rows + 1);
  rowIndex_[0] = 0;
  for (int r = 0, count = 0; r < rows; ++r) {
    count += fill_[r];
    rowIndex_[r + 1] = rowIndex_[r] + count;
  }
  crossings_.resize(rowIndex_[rows]);
  // fill_ now serves as the write position of each row, starting at the row's first slot.
  fill_.assign(rowIndex_.begin(), rowIndex_.end() - 1);
  int32_t* fill = fill_.data();
  SplashCrossing* out = crossings_.data();
  for (int idx : active_) {
    const SplashEdge& ed = e[idx];
    double top = std::min(ed.y0, ed.y1), bottom = std::max(ed.y0, ed.y1);
    int wind = evenOdd_ ? 1 : ((ed.flags & kEdgeUpward) ? 1 : -1);
    // A horizontal edge covers its columns but has winding 0, so it never changes what lies to its
    // right.
    if (ed.flags & kEdgeHorizontal) {
      int r = edgeTop_[idx];
      if (r < bs || r >= be) continue;
      int a = floorToInt(ed.x0), b = floorToInt(ed.x1);
      out[fill[r - bs]++] = {r, std::min(a, b), std::max(a, b), 0};
      continue;
    }
    int r0 = std::max(edgeTop_[idx], bs), r1 = std::min(edgeBottom_[idx], be - 1);
    // Rows whose top line lies within top <= r < bottom carry the winding.
    int64_t w0 = static_cast<int64_t>(std::ceil(top)), w1 = static_cast<int64_t>(std::ceil(bottom)) - 1;
    if (ed.flags & kEdgeVertical) {
      int x = floorToInt(ed.x0);
      // An edge from y 1.5 to 3.5 touches rows 1 to 3, but w0 is 2 and w1 is 3, so row 1 is
      // covered without counting. The half-open rule keeps two edges that meet at a vertex from
      // both counting in one row.
      for (int r = r0; r <= r1; ++r) out[fill[r - bs]++] = {r, x, x, (r >= w0 && r <= w1) ? wind : 0};
      continue;
    }
    // The first and last rows reach past the edge's ends, so x is limited to its extent. From (2,
    // 0.5) to (6, 1.5) with slope 4, row 0 would start at 0 and row 1 end at 8; limited, they
    // cover 2 to 4 and 4 to 6.
    double lo = std::min(ed.x0, ed.x1), hi = std::max(ed.x0, ed.x1);
    const double x0 = ed.x0, y0 = ed.y0, dxdy = ed.dxdy;
    // The x where the edge leaves row r is the x where it enters row r + 1.
    double xa = clampToSpan(x0 + (r0 - y0) * dxdy, lo, hi);
    int a = floorToInt(xa);
    for (int r = r0; r <= r1; ++r) {
      double xb = clampToSpan(x0 + (r + 1 - y0) * dxdy, lo, hi);
      int b = floorToInt(xb);
      out[fill[r - bs]++] = {r, std::min(a, b), std::max(a, b), (r >= w0 && r <= w1) ? wind : 0};
      a = b;
    }
  }
  for (int r = 0; r < rows; ++r) sortRow(crossings_.data() + rowIndex_[r], crossings_.data() + rowIndex_[r + 1]);
  bandStart_ = bs;
  bandEnd_ = be;
}

// Needs y within yMin to yMax. The pointers hold only until another band is loaded.
void SplashSpanScanner::rowCrossings(int y, const SplashCrossing** begin, const SplashCrossing** end) {
  if (y < bandStart_ || y >= bandEnd_) loadBand(y);
  *begin = crossings_.data() + rowIndex_[y - bandStart_];
  *end = crossings_.data() + rowIndex_[y - bandStart_ + 1];
}

// Takes the next span from *pp and advances it, carrying the winding in *sum. Crossings join while
// they overlap or the sum is inside: 2 to 3 with winding 1, then 8 to 9 with -1, give 2 to 9. One
// starting at 10 would begin a new span.
bool SplashSpanScanner::mergeSpan(const SplashCrossing** pp, const SplashCrossing* end, int* sum, int* x0,
                                  int* x1) const {
  const SplashCrossing* p = *pp;
  if (p == end) return false;
  int sx0 = p->x0, sx1 = p->x1;
  int s = *sum + p->winding;
  ++p;
  while (p < end && (p->x0 <= sx1 || inside(s))) {
    // Sorting is by left column only, so a later crossing may end before an earlier one.
    if (p->x1 > sx1) sx1 = p->x1;
    s += p->winding;
    ++p;
  }
  *pp = p;
  *sum = s;
  *x0 = sx0;
  *x1 = sx1;
  return true;
}

void SplashSpanScanner::boundsAntialiased(int* x0, int* y0, int* x1, int* y1) const {
  *x0 = xMin / 4;
  *y0 = yMin / 4;
  *x1 = xMax / 4;
  *y1 = yMax / 4;
}

// A column touched by an edge counts as contained whatever the winding; elsewhere the sum of the
// crossings to its left decides.
bool SplashSpanScanner::containsPoint(int x, int y) {
  if (y < yMin || y > yMax) return false;
  const SplashCrossing *p, *end;
  rowCrossings(y, &p, &end);
  int sum = 0;
  for (; p < end && x >= p->x0; ++p) {
    if (x <= p->x1) return true;
    sum += p->winding;
  }
  return inside(sum);
}

bool SplashSpanScanner::containsSpan(int x0, int x1, int y) {
  if (y < yMin || y > yMax) return false;
  const SplashCrossing *p, *end;
  rowCrossings(y, &p, &end);
  int sum = 0;
  for (; p < end && p->x1 < x0; ++p) sum += p->winding;
  // c is the last column known to be covered. With x0 = 5 it starts at 4, and a crossing at 8
  // leaves columns 5 to 7 to be covered by the winding. An empty span on a valid row gives true.
  int64_t c = static_cast<int64_t>(x0) - 1;
  while (c < x1) {
    if (p == end) return false;
    if (p->x0 > c + 1 && !inside(sum)) return false;
    if (p->x1 > c) c = p->x1;
    sum += p->winding;
    ++p;
  }
  return true;
}

// Repeated calls with one y return successive spans, then false; another y starts that row afresh.
bool SplashSpanScanner::nextSpan(int y, int* x0, int* x1) {
  if (y < yMin || y > yMax) return false;
  const SplashCrossing *b, *end;
  rowCrossings(y, &b, &end);
  if (y != iterRow_) {
    iterRow_ = y;
    iterPos_ = 0;
    iterSum_ = 0;
  }
  const SplashCrossing* p = b + iterPos_;
  if (!mergeSpan(&p, end, &iterSum_, x0, x1)) return false;
  // Stored as an index because a band load may move the crossings between calls.
  iterPos_ = static_cast<int>(p - b);
  return true;
}

// Appends inclusive pairs without clearing out. xLimit tests only where a span starts, so the last
// one may run past it.
void SplashSpanScanner::rowSpans(int y, std::vector<int>* out, int64_t xLimit) {
  if (y < yMin || y > yMax) return;
  const SplashCrossing *p, *end;
  rowCrossings(y, &p, &end);
  int sum = 0, x0, x1;
  while (p < end && p->x0 <= xLimit && mergeSpan(&p, end, &sum, &x0, &x1)) {
    out->push_back(x0);
    out->push_back(x1);
  }
}

void SplashSpanScanner::renderAntialiasRow(SplashPixmap* buffer, int* x0, int* x1, int y) {
  int bufW = buffer->width;
  int stride = buffer->rowStride;
  uint8_t* rows = buffer->data;
  // These start as an empty range, which the marked spans then widen.
  int minStart = bufW, maxEnd = -1;
  splashClearAntialiasRows(rows, stride, bufW, xMin, xMax);
  for (int i = 0; i < 4; ++i) {
    int64_t r64 = 4 * static_cast<int64_t>(y) + i;
    if (r64 < yMin || r64 > yMax) continue;
    int r = static_cast<int>(r64);
    const SplashCrossing *p, *end;
    rowCrossings(r, &p, &end);
    int sum = 0, sx0, sx1;
    uint8_t* row = rows + i * stride;
    while (mergeSpan(&p, end, &sum, &sx0, &sx1)) splashMarkSpan(row, sx0, sx1, bufW, &minStart, &maxEnd);
  }
  // A row outside the valid range makes the next nextSpan call start its row from the beginning.
  iterRow_ = yMin - 1;
  splashMarkedColumns(minStart, maxEnd, x0, x1);
}

// Clears the bits of pixels x0 to x1 that lie outside the path. For pixels 1 to 2 the columns are
// 4 to 11; a span of 6 to 8 clears 4 to 5, moves c to 9, and the final step clears 9 to 11. Rows
// beyond the path are cleared over the whole range.
void SplashSpanScanner::clipAntialiasRow(SplashPixmap* buffer, int x0, int x1, int y) {
  int bufW = buffer->width;
  int64_t limit = std::min<int64_t>(4 * static_cast<int64_t>(x1) + 4, bufW);
  for (int i = 0; i < 4; ++i) {
    uint8_t* row = buffer->data + i * buffer->rowStride;
    int64_t c = std::max<int64_t>(4 * static_cast<int64_t>(x0), 0);
    int64_t r64 = 4 * static_cast<int64_t>(y) + i;
    if (r64 >= yMin && r64 <= yMax) {
      const SplashCrossing *p, *end;
      rowCrossings(static_cast<int>(r64), &p, &end);
      int sum = 0, sx0, sx1;
      while (c < limit && mergeSpan(&p, end, &sum, &sx0, &sx1)) {
        int64_t s = std::min<int64_t>(sx0, limit);
        if (s > c) splashClearBits(row, static_cast<int>(c), static_cast<int>(s));
        if (static_cast<int64_t>(sx1) + 1 > c) c = static_cast<int64_t>(sx1) + 1;
      }
    }
    if (c < limit) splashClearBits(row, static_cast<int>(c), static_cast<int>(limit));
  }
  iterRow_ = yMin - 1;
}
