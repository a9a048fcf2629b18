// Midpoint subdivision of a cubic with a fixed budget of 1024 pieces, shared by the edge
// lists (flatness in device space) and stroke flattening (flatness tested through a matrix).
// Pieces live in a table of 1025 entries: each has its start point, its two control points
// and the index of the next piece; the whole curve is piece 0 and its end point is the start
// of index 1024. A piece is split at t = 1/2 into two pieces at indices that halve the
// remaining range, so no allocation is needed and the budget cannot be exceeded.
#pragma once

struct SplashCurvePiece {
  double sx, sy, c1x, c1y, c2x, c2y;
  int next;
};

constexpr int kSplashMaxCurvePieces = 1024;

// done(piece, endX, endY) decides that a piece needs no further split; emit(piece, p, q,
// endX, endY) receives each final piece, from index p to q, in order.
template <class Done, class Emit>
void splashSubdivideCubic(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                          Done done, Emit emit) {
  SplashCurvePiece piece[kSplashMaxCurvePieces + 1];
  piece[0] = {x0, y0, x1, y1, x2, y2, kSplashMaxCurvePieces};
  piece[kSplashMaxCurvePieces].sx = x3;
  piece[kSplashMaxCurvePieces].sy = y3;
  int p = 0;
  while (p < kSplashMaxCurvePieces) {
    SplashCurvePiece& a = piece[p];
    int q = a.next;
    const SplashCurvePiece& b = piece[q];
    if (q - p == 1 || done(a, b.sx, b.sy)) {
      emit(a, p, q, b.sx, b.sy);
      p = q;
      continue;
    }
    double l1x = (a.sx + a.c1x) * 0.5, l1y = (a.sy + a.c1y) * 0.5;
    double hx = (a.c1x + a.c2x) * 0.5, hy = (a.c1y + a.c2y) * 0.5;
    double r2x = (a.c2x + b.sx) * 0.5, r2y = (a.c2y + b.sy) * 0.5;
    double l2x = (l1x + hx) * 0.5, l2y = (l1y + hy) * 0.5;
    double r1x = (hx + r2x) * 0.5, r1y = (hy + r2y) * 0.5;
    double midx = (l2x + r1x) * 0.5, midy = (l2y + r1y) * 0.5;
    int r = (p + q) / 2;
    piece[r] = {midx, midy, r1x, r1y, r2x, r2y, q};
    a.c1x = l1x;
    a.c1y = l1y;
    a.c2x = l2x;
    a.c2y = l2y;
    a.next = r;
  }
}
