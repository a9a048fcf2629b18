// Small helpers shared by the rasteriser tests: paths from point lists, pixmaps cleared to a
// value, pixel reads.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

#include "raster/SplashRasterizer.h"

namespace raster_test {

// Entries run {a, b, c, d, e, f}: x' = a*x + c*y + e and y' = b*x + d*y + f.
inline const double kIdentity[6] = {1, 0, 0, 1, 0, 0};

// An open polyline.
inline std::unique_ptr<SplashVectorPath> polyline(std::initializer_list<std::pair<double, double>> pts) {
  auto p = std::make_unique<SplashVectorPath>();
  // The path's own length marks the first point, which has to open the subpath. An empty list
  // gives an empty path.
  for (auto& xy : pts) {
    if (p->length == 0)
      p->moveTo(xy.first, xy.second);
    else
      p->lineTo(xy.first, xy.second);
  }
  return p;
}

// A closed polygon.
inline std::unique_ptr<SplashVectorPath> polygon(std::initializer_list<std::pair<double, double>> pts) {
  auto p = polyline(pts);
  p->closeSubpath(false);
  return p;
}

inline std::unique_ptr<SplashVectorPath> rect(double x0, double y0, double x1, double y1) {
  return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// A pixmap with every byte (and alpha byte) set.
inline std::unique_ptr<SplashPixmap> pixmap(int w, int h, SplashPixelFormat f, bool alpha = true, uint8_t fill = 255,
                                            uint8_t alphaFill = 0) {
  auto pm = std::make_unique<SplashPixmap>(w, h, 1, f, alpha, true);
  // The padding at the end of each row is filled too, so a memcmp over whole buffers is well
  // defined.
  std::memset(pm->bufferStart(), fill, static_cast<size_t>(pm->paddedRowBytes()) * h);
  if (pm->alpha) std::memset(pm->alpha, alphaFill, static_cast<size_t>(w) * h);
  return pm;
}

// Returns the first component alone, so it is a full reading just for one-component formats.
inline int grey(const SplashPixmap& pm, int x, int y) {
  SplashColorBytes c = {0, 0, 0, 0};
  pm.readPixel(x, y, c);
  return c[0];
}

// Needs a pixmap made with alpha. Alpha rows have no padding, hence the plain width stride.
inline int alphaAt(const SplashPixmap& pm, int x, int y) { return pm.alpha[y * pm.width + x]; }

inline void setColor(SplashRasterizer& r, uint8_t c0, uint8_t c1 = 0, uint8_t c2 = 0, uint8_t c3 = 0) {
  uint8_t c[4] = {c0, c1, c2, c3};
  // Fill and stroke get separate objects, so the two pattern pointers are never shared.
  r.replaceFillPattern(new SplashSolidColor(c));
  r.replaceStrokePattern(new SplashSolidColor(c));
}

}  // namespace raster_test
