// Bitmaps and colour patterns, raster paths, edge lists and the span scanner.
#include <gtest/gtest.h>

#include <cmath>

#include "RasterTestUtil.h"
#include "raster/SplashEdgeList.h"
#include "raster/SplashSpanScanner.h"

using namespace raster_test;

// Checks the stages that lead from stored pixels and paths to filled spans, with small inputs
// whose results can be worked out by hand. A path is transformed, flattened and optionally closed
// into an edge list, which is scaled by 4 for anti-aliasing when needed, sorted, and then read by
// a scanner. The scanner answers span and containment queries or fills a bit buffer with four
// sample rows per pixel row. The scanner works on the edge list it is given, so that list must be
// complete and sorted first and must outlive it.
TEST(SplashPixmapTest, RowSizesFollowFormatAndPadding) {
  // A stride is the row's byte count rounded up to a multiple of pad. Nine Mono1 pixels need 2
  // bytes, which pad 4 raises to 4; five Rgb8 pixels need 15, which becomes 16.
  struct Case {
    int w;
    int pad;
    SplashPixelFormat f;
    int stride;
  } cases[] = {
      {9, 4, SplashPixelFormat::Mono1, 4}, {9, 1, SplashPixelFormat::Mono1, 2}, {5, 4, SplashPixelFormat::Rgb8, 16},
      {3, 4, SplashPixelFormat::Cmyk8, 12}, {7, 1, SplashPixelFormat::Gray8, 7}, {2, 8, SplashPixelFormat::Bgr8, 8},
  };
  for (const Case& c : cases) {
    SplashPixmap pm(c.w, 2, c.pad, c.f, false, true);
    EXPECT_EQ(pm.rowStride, c.stride) << c.w << " " << c.pad;
    EXPECT_EQ(pm.alpha, nullptr);
  }
}

TEST(SplashPixmapTest, BottomUpRowsAndTopDownAlpha) {
  SplashPixmap pm(2, 3, 4, SplashPixelFormat::Gray8, true, false);
  // Two grey bytes are padded to 4, and the sign makes row + 1 lie lower in memory.
  EXPECT_EQ(pm.rowStride, -4);
  uint8_t* start = pm.bufferStart();
  // The buffer holds 3 * 4 = 12 bytes, so row 0 starts at offset 8 and row 2 at offset 0. The
  // lowest address therefore has to come from bufferStart, not from data.
  EXPECT_EQ(pm.data, start + 8);  // row 0 is the last row in memory
  EXPECT_EQ(pm.row(2), start);
  pm.row(0)[1] = 77;
  EXPECT_EQ(grey(pm, 1, 0), 77);
  EXPECT_EQ(start[9], 77);
  pm.alpha[1] = 9;  // alpha of row 0 is the first width bytes
  EXPECT_EQ(alphaAt(pm, 1, 0), 9);
}

TEST(SplashPixmapTest, ReadPixelPerFormatAndOutside) {
  SplashPixmap bgr(2, 1, 1, SplashPixelFormat::Bgr8, false, true);
  bgr.data[0] = 10, bgr.data[1] = 20, bgr.data[2] = 30;
  SplashColorBytes c = {1, 2, 3, 4};
  // Colours come back as red, green, blue whatever the storage order, so the first and third bytes
  // trade places.
  bgr.readPixel(0, 0, c);
  EXPECT_EQ(c[0], 30);
  EXPECT_EQ(c[1], 20);
  EXPECT_EQ(c[2], 10);
  SplashColorBytes untouched = {1, 2, 3, 4};
  // Reading outside the pixmap leaves the output as it was, so a caller must initialize the colour
  // beforehand.
  bgr.readPixel(2, 0, untouched);
  bgr.readPixel(0, -1, untouched);
  EXPECT_EQ(untouched[0], 1);
  SplashPixmap mono(10, 1, 1, SplashPixelFormat::Mono1, false, true);
  // The highest bit is the leftmost pixel: 0x40 sets pixel 1 only. Pixel 9 is in the second byte.
  mono.data[0] = 0x40;
  mono.data[1] = 0x00;
  EXPECT_EQ(grey(mono, 1, 0), 255);
  EXPECT_EQ(grey(mono, 0, 0), 0);
  EXPECT_EQ(grey(mono, 9, 0), 0);
}

TEST(SplashPixmapTest, FallibleCreationRefusesAbsurdSizes) {
  EXPECT_EQ(SplashPixmap::create(0, 5, 1, SplashPixelFormat::Gray8, false, true), nullptr);
  // A row alone would need 3 * 2^30 bytes, more than a 32-bit int can hold. Creation must detect
  // this before allocating, and reports it with null.
  EXPECT_EQ(SplashPixmap::create(1 << 30, 1 << 30, 4, SplashPixelFormat::Rgb8, true, true), nullptr);
  EXPECT_EQ(SplashPixmap::create(INT32_MAX, 1, 4, SplashPixelFormat::Cmyk8, false, true), nullptr);
  // Unlike create, the constructor cannot report failure and raises sizes below 1 to 1, so the
  // object always has a usable buffer.
  SplashPixmap empty(0, -3, 4, SplashPixelFormat::Gray8, true, true);
  EXPECT_EQ(empty.width, 1);
  EXPECT_EQ(empty.height, 1);
  EXPECT_NE(empty.data, nullptr);
  std::unique_ptr<SplashPixmap> ok(SplashPixmap::create(3, 2, 4, SplashPixelFormat::Rgb8, true, false));
  ASSERT_NE(ok, nullptr);
  // 3 * 3 = 9 bytes are padded to 12, negative because the rows run bottom up.
  EXPECT_EQ(ok->rowStride, -12);
}

TEST(SplashSolidColorTest, CloneKeepsAllFourBytes) {
  uint8_t c[4] = {1, 2, 3, 4};
  SplashSolidColor solid(c);
  std::unique_ptr<SplashPattern> copy(solid.clone());
  SplashColorBytes out = {0, 0, 0, 0};
  // A solid colour ignores the position, so even a negative coordinate gives the same bytes.
  copy->colorAt(100, -3, out);
  EXPECT_EQ(std::memcmp(out, c, 4), 0);
  EXPECT_TRUE(copy->isConstant());
}

TEST(SplashVectorPathTest, SubpathRules) {
  SplashVectorPath p;
  EXPECT_EQ(p.lineTo(1, 1), SplashStatus::NoCurrentPoint);
  EXPECT_EQ(p.closeSubpath(false), SplashStatus::NoCurrentPoint);
  EXPECT_EQ(p.moveTo(0, 0), SplashStatus::Ok);
  // A second move with no segment in between is refused and leaves the path as it was, so the
  // following lines still start from (0, 0).
  EXPECT_EQ(p.moveTo(1, 0), SplashStatus::BogusPath);
  EXPECT_EQ(p.lineTo(4, 0), SplashStatus::Ok);
  EXPECT_EQ(p.lineTo(4, 3), SplashStatus::Ok);
  EXPECT_EQ(p.lineTo(0, 0), SplashStatus::Ok);
  EXPECT_EQ(p.closeSubpath(false), SplashStatus::Ok);
  EXPECT_EQ(p.length, 4);  // already ends at its start: nothing added
  EXPECT_EQ(p.flags[0], kPathFirst | kPathClosed);
  EXPECT_EQ(p.flags[3], kPathLast | kPathClosed);
  double x, y;
  // Closing ends the current point, so a new subpath needs another moveTo.
  EXPECT_FALSE(p.currentPoint(&x, &y));

  SplashVectorPath forced;
  forced.moveTo(0, 0);
  forced.lineTo(4, 0);
  forced.lineTo(0, 0);
  // Forcing adds a closing point even though the last point already equals the first, giving 3 + 1
  // = 4 points.
  forced.closeSubpath(true);
  EXPECT_EQ(forced.length, 4);

  SplashVectorPath single;
  single.moveTo(2, 3);
  // A lone point gets a second one at the same place, so that the subpath contains a segment, of
  // zero length.
  single.closeSubpath(false);
  ASSERT_EQ(single.length, 2);
  EXPECT_EQ(single.points[1].x, 2);
  EXPECT_EQ(single.flags[1] & kPathClosed, kPathClosed);

  SplashVectorPath c;
  c.moveTo(0, 0);
  c.curveTo(1, 1, 2, 1, 3, 0);
  EXPECT_EQ(c.flags[0], kPathFirst);
  // The curve flag marks the first control point; the flag for the end of the subpath sits on the
  // curve's end point.
  EXPECT_EQ(c.flags[1], kPathCurve);
  EXPECT_EQ(c.flags[3], kPathLast);
  EXPECT_TRUE(c.currentPoint(&x, &y));
  EXPECT_EQ(x, 3);

  SplashVectorPath joined;
  joined.moveTo(9, 9);
  joined.appendPath(c);
  EXPECT_EQ(joined.length, 5);
  // The appended subpath start is shifted by the points already present: 0 + 1 = 1.
  EXPECT_EQ(joined.subpathStart, 1);
  joined.translate(1, 2);
  EXPECT_EQ(joined.points[4].y, 2);
}

TEST(SplashEdgeListTest, EdgeFlagsAndSlopes) {
  SplashEdgeList list;
  // The edge goes from y = 5 to y = 1, hence the upward flag, and its constant x makes it
  // vertical.
  list.addEdge(0, 5, 0, 1, true, false, false, false);
  // An edge with equal end points counts as both horizontal and vertical.
  list.addEdge(2, 3, 2, 3, false, true, false, true);
  list.addEdge(0, 0, 4, 2, false, false, true, false);
  EXPECT_EQ(list.edges[0].flags, kEdgeFirst | kEdgeVertical | kEdgeUpward);
  EXPECT_EQ(list.edges[1].flags, kEdgeLast | kEdgeOpenEnd | kEdgeHorizontal | kEdgeVertical);
  EXPECT_EQ(list.edges[2].dxdy, 2.0);
  EXPECT_EQ(list.edges[2].dydx, 0.5);
  // All coordinates are multiplied by 4, so the slopes, being ratios, stay valid without
  // recomputation.
  list.scaleForAntialias();
  EXPECT_EQ(list.edges[2].x1, 16);
  EXPECT_EQ(list.edges[2].dxdy, 2.0);
  list.sortEdges();
  // The scaled edges begin at y = 4, 12 and 0, so the one that was added last must now come first.
  EXPECT_EQ(list.edges[0].y0 < 1 || list.edges[0].y1 < 1, true);
}

TEST(SplashEdgeListTest, CurvesFlattenWithinTheirBudget) {
  SplashEdgeList flat;
  flat.addFlattenedCurve(0, 0, 1, 0, 2, 0, 3, 0, 1, true, true, false, false);
  EXPECT_EQ(flat.count, 1);  // control points on the chord
  SplashEdgeList fine;
  // No reasonable number of pieces meets this tolerance, so the subdivision stops at its limit of
  // 1024 edges. The last one must still end exactly on the curve's end point, or the outline would
  // have a gap.
  fine.addFlattenedCurve(0, 0, 1e6, 1e6, -1e6, 1e6, 1, 0, 1e-9, true, true, false, false);
  EXPECT_EQ(fine.count, 1024);
  EXPECT_EQ(fine.edges[0].flags & kEdgeFirst, kEdgeFirst);
  EXPECT_EQ(fine.edges[1023].flags & kEdgeLast, kEdgeLast);
  EXPECT_EQ(fine.edges[1023].x1, 1);
}

TEST(SplashEdgeListTest, ClosingEdgesAndOpenFlags) {
  auto open = polyline({{0, 0}, {10, 0}, {10, 10}});
  SplashEdgeList closed(*open, kIdentity, 1, true);
  ASSERT_EQ(closed.count, 3);
  // The added edge from (10, 10) back to (0, 0) takes over the last flag.
  EXPECT_EQ(closed.edges[2].flags & (kEdgeLast | kEdgeFirst), kEdgeLast);
  EXPECT_EQ(closed.edges[2].x1, 0);
  SplashEdgeList unclosed(*open, kIdentity, 1, false);
  ASSERT_EQ(unclosed.count, 2);
  EXPECT_EQ(unclosed.edges[0].flags & kEdgeOpenStart, kEdgeOpenStart);
  EXPECT_EQ(unclosed.edges[1].flags & kEdgeOpenEnd, kEdgeOpenEnd);
  const double m[6] = {2, 0, 0, 3, 1, 1};
  SplashEdgeList scaled(*open, m, 1, false);
  // The end point (10, 10) maps to x = 2 * 10 + 1 = 21 and y = 3 * 10 + 1 = 31.
  EXPECT_EQ(scaled.edges[1].x1, 21);
  EXPECT_EQ(scaled.edges[1].y1, 31);
}

TEST(SplashEdgeListTest, StrokeAdjustSnapsHintedCoordinates) {
  // A vertical hint pair at x = 10.3 and x = 12.6.
  SplashVectorPath p;
  p.moveTo(10.3, 0);
  p.lineTo(10.3, 5);
  p.lineTo(12.6, 5);
  p.lineTo(12.6, 0);
  p.lineTo(11.45, 0);
  p.lineTo(11.2, 0);
  // Pairs segment 0, at x = 10.3, with segment 2, at x = 12.6, for points 0 to 5.
  p.addSnapHint(0, 2, 0, 5);
  SplashEdgeList list(p, kIdentity, 1, false);
  ASSERT_EQ(list.count, 5);
  EXPECT_DOUBLE_EQ(list.edges[0].x0, 10);
  EXPECT_DOUBLE_EQ(list.edges[2].x1, 11.99);
  // The point at 11.45 is the middle of the pair, so it moves to the middle of the snapped edges:
  // (10 + 11.99) / 2 = 10.995.
  EXPECT_DOUBLE_EQ(list.edges[3].x1, 10.995);
  EXPECT_DOUBLE_EQ(list.edges[4].x1, 11.2);  // in no window: unchanged
  // A hint whose segments are not axis-aligned abandons the adjustment.
  SplashVectorPath q;
  q.moveTo(10.3, 0);
  q.lineTo(10.4, 5);
  q.lineTo(12.6, 5);
  // Segment 0 runs from x = 10.3 to 10.4, so it is neither vertical nor horizontal.
  q.addSnapHint(0, 1, 0, 2);
  SplashEdgeList unadjusted(q, kIdentity, 1, false);
  EXPECT_DOUBLE_EQ(unadjusted.edges[0].x0, 10.3);
}

TEST(SplashEdgeListTest, CoordinatesAreClampedBeforeConversion) {
  // The products with the matrix overflow to infinity, and one coordinate is not a number. Both
  // must become finite values within the limit before any conversion to int, which is undefined
  // for values out of range.
  auto p = polygon({{0, 0}, {1e300, 0}, {NAN, 1e300}});
  const double m[6] = {1e10, 0, 0, -1e10, 0, 0};
  SplashEdgeList list(*p, m, 1, true);
  for (int i = 0; i < list.count; ++i) {
    EXPECT_LE(std::fabs(list.edges[i].x0), limits::kMaxDeviceCoordinate);
    EXPECT_LE(std::fabs(list.edges[i].y1), limits::kMaxDeviceCoordinate);
    EXPECT_FALSE(std::isnan(list.edges[i].x1));
  }
}

namespace {

// Members are destroyed in reverse order, so the scanner goes before the list it points to.
// Holding the list by pointer also keeps its address fixed when this struct is returned or moved.
struct Scanned {
  std::unique_ptr<SplashEdgeList> list;
  std::unique_ptr<SplashSpanScanner> scanner;
};

Scanned scan(const SplashVectorPath& path, bool eo, bool aa = false, int lo = -1000, int hi = 1000) {
  Scanned s;
  s.list = std::make_unique<SplashEdgeList>(path, kIdentity, 1, true);
  if (aa) s.list->scaleForAntialias();
  // Scaling and sorting have to precede the scanner, which expects edges in their final
  // coordinates and order.
  s.list->sortEdges();
  s.scanner = std::make_unique<SplashSpanScanner>(s.list.get(), eo, lo, hi);
  return s;
}

}  // namespace

TEST(SplashSpanScannerTest, SquareSpansAndTouchedBoundary) {
  auto sq = rect(2, 2, 6, 6);
  Scanned s = scan(*sq, false);
  EXPECT_EQ(s.scanner->xMin, 2);
  EXPECT_EQ(s.scanner->xMax, 6);
  EXPECT_EQ(s.scanner->yMin, 2);
  EXPECT_EQ(s.scanner->yMax, 6);
  int x0, x1;
  ASSERT_TRUE(s.scanner->nextSpan(3, &x0, &x1));
  EXPECT_EQ(x0, 2);
  EXPECT_EQ(x1, 6);
  // Each call to nextSpan consumes a span of the row, so the second call on a row with one span
  // fails.
  EXPECT_FALSE(s.scanner->nextSpan(3, &x0, &x1));
  // The bottom row is touched (a horizontal edge) although no winding starts there.
  ASSERT_TRUE(s.scanner->nextSpan(6, &x0, &x1));
  EXPECT_EQ(x1, 6);
  EXPECT_TRUE(s.scanner->containsPoint(4, 4));
  // The right and bottom boundaries belong to the shape, so a square from 2 to 6 covers five
  // columns.
  EXPECT_TRUE(s.scanner->containsPoint(6, 6));
  EXPECT_FALSE(s.scanner->containsPoint(7, 4));
  EXPECT_TRUE(s.scanner->containsSpan(2, 6, 4));
  // The whole span has to be inside; column 1 alone makes the answer false.
  EXPECT_FALSE(s.scanner->containsSpan(1, 6, 4));
  EXPECT_FALSE(s.scanner->containsPoint(4, 7));
}

TEST(SplashSpanScannerTest, WindingRulesOnOverlappingSquares) {
  // Two squares drawn the same way overlap in [4, 6]: inside for non-zero, a hole for even-odd.
  SplashVectorPath p;
  for (double x0 : {0.0, 4.0}) {
    p.moveTo(x0, 0);
    p.lineTo(x0 + 6, 0);
    p.lineTo(x0 + 6, 8);
    p.lineTo(x0, 8);
    p.closeSubpath(false);
  }
  Scanned nz = scan(p, false), eo = scan(p, true);
  EXPECT_TRUE(nz.scanner->containsPoint(5, 4) && nz.scanner->containsPoint(8, 4));
  int x0, x1;
  // At y = 4 the squares cover 0 to 6 and 4 to 10. Even-odd leaves out the overlap, and successive
  // calls return the two remaining spans from left to right.
  ASSERT_TRUE(eo.scanner->nextSpan(4, &x0, &x1));
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 4);
  ASSERT_TRUE(eo.scanner->nextSpan(4, &x0, &x1));
  EXPECT_EQ(x0, 6);
  EXPECT_EQ(x1, 10);
  EXPECT_FALSE(eo.scanner->containsPoint(5, 4));
  EXPECT_TRUE(eo.scanner->containsPoint(4, 4));  // on a crossing
}

TEST(SplashSpanScannerTest, EmptyListAndAntialiasBounds) {
  SplashEdgeList empty;
  SplashSpanScanner s(&empty, false, -10, 10);
  // An empty list has an inverted box, minimum above maximum, so every query fails without looking
  // for edges.
  EXPECT_EQ(s.xMin, 1);
  EXPECT_EQ(s.xMax, 0);
  int x0, x1;
  EXPECT_FALSE(s.containsPoint(0, 0));
  EXPECT_FALSE(s.containsSpan(0, 0, 1));
  EXPECT_FALSE(s.nextSpan(0, &x0, &x1));
  auto p = polygon({{-1.25, 0}, {3.25, 0}, {3.25, 2.25}});
  Scanned a = scan(*p, false, true);
  EXPECT_EQ(a.scanner->xMin, -5);
  EXPECT_EQ(a.scanner->xMax, 13);
  int bx0, by0, bx1, by1;
  // The bounds are in quarter pixels, and dividing by 4 drops the fraction: -5 gives -1, 13 gives
  // 3 and the lowest y, 9, gives 2.
  a.scanner->boundsAntialiased(&bx0, &by0, &bx1, &by1);
  EXPECT_EQ(bx0, -1);
  EXPECT_EQ(by0, 0);
  EXPECT_EQ(bx1, 3);
  EXPECT_EQ(by1, 2);
}

TEST(SplashSpanScannerTest, AntialiasRowBitsAndClipping) {
  // A half-pixel-wide bar from x = 1 to 1.5 over two pixel rows, in quarter pixels.
  auto bar = rect(1, 0, 1.5, 2);
  Scanned s = scan(*bar, false, true);
  SplashPixmap buf(16, 4, 1, SplashPixelFormat::Mono1, false, true);
  // The buffer starts with stray bits to show that rendering clears the row before it sets the
  // covered samples.
  std::memset(buf.data, 0xAA, 8);
  int x0, x1;
  s.scanner->renderAntialiasRow(&buf, &x0, &x1, 0);
  EXPECT_EQ(x0, 1);
  EXPECT_EQ(x1, 1);
  // The bar covers quarter columns 4 to 6 inclusive, the bits 00001110 counted from the left.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(buf.data[r * buf.rowStride], 0x0E) << r;  // columns 4..6
  // Clipping to a path covering quarter columns 0..4 keeps only column 4.
  auto clipPath = rect(0, 0, 1.2, 2);
  Scanned c = scan(*clipPath, false, true);
  // This removes samples from what the buffer already holds, so the row must be rendered first.
  // The edge at 1.2 * 4 = 4.8 falls in quarter column 4, which leaves the single bit 0x08.
  c.scanner->clipAntialiasRow(&buf, 1, 1, 0);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(buf.data[r * buf.rowStride], 0x08) << r;
}

TEST(SplashSpanScannerTest, BandedScanningMatchesWholeScanning) {
  // A path with more crossings than the scanner keeps at once: thousands of tall thin
  // rectangles. Queries in any order give the same answers as a small path's would.
  SplashVectorPath p;
  const int n = 3000;
  // Rectangle i covers pixels 3i and 3i + 1 and leaves 3i + 2 empty. With 3000 of them, each row
  // has 6000 side crossings.
  for (int i = 0; i < n; ++i) {
    double x = i * 3.0;
    p.moveTo(x, 0);
    p.lineTo(x + 1.5, 0);
    p.lineTo(x + 1.5, 2000);
    p.lineTo(x, 2000);
    p.closeSubpath(false);
  }
  Scanned s = scan(p, false, false, 0, 1999);
  // The rows jump up and down the page, so the scanner has to go back to rows it has already left.
  for (int y : {5, 1500, 3, 1999, 800, 0}) {
    for (int i : {0, 7, 2999}) {
      EXPECT_TRUE(s.scanner->containsPoint(i * 3 + 1, y)) << y;
      EXPECT_FALSE(s.scanner->containsPoint(i * 3 + 2, y)) << y;
    }
    int x0, x1, count = 0;
    while (s.scanner->nextSpan(y, &x0, &x1)) ++count;
    // The containment queries on the same row must not move the span cursor, otherwise fewer than
    // n spans would be counted here.
    EXPECT_EQ(count, n) << y;
  }
}
