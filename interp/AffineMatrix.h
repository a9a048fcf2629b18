// Six-number affine matrices (a b c d e f: (x, y) maps to (a·x + c·y + e, b·x + d·y + f)),
// as the CTM, pattern and form matrices are stored.
#pragma once
#include <cmath>
#include <cstring>

// out = a then b: a point goes through a first. out may be a or b.
inline void concatAffine(const double* a, const double* b, double* out) {
  double r[6];
  r[0] = a[0] * b[0] + a[1] * b[2];
  r[1] = a[0] * b[1] + a[1] * b[3];
  r[2] = a[2] * b[0] + a[3] * b[2];
  r[3] = a[2] * b[1] + a[3] * b[3];
  r[4] = a[4] * b[0] + a[5] * b[2] + b[4];
  r[5] = a[4] * b[1] + a[5] * b[3] + b[5];
  std::memcpy(out, r, sizeof r);
}

// The point (x, y) through m.
inline void applyAffine(const double* m, double x, double y, double* ox, double* oy) {
  *ox = m[0] * x + m[2] * y + m[4];
  *oy = m[1] * x + m[3] * y + m[5];
}

// The inverse; false (out untouched) when the matrix is singular or the inverse not finite.
inline bool invertAffine(const double* m, double* out) {
  const double det = m[0] * m[3] - m[1] * m[2];
  const double k = 1 / det;
  if (det == 0 || !std::isfinite(k)) return false;
  const double r[6] = {m[3] * k, -m[1] * k, -m[2] * k, m[0] * k, (m[2] * m[5] - m[3] * m[4]) * k,
                       (m[1] * m[4] - m[0] * m[5]) * k};
  for (double v : r) {
    if (!std::isfinite(v)) return false;
  }
  std::memcpy(out, r, sizeof r);
  return true;
}
