// SplashOutputDev: shadings filled by the device itself, pixel by pixel, in place of the
// interpreter's decomposition into pieces of constant colour. Axial, radial and function
// shadings fill the clip with a pattern that computes each pixel's colour from its position
// (the pixels outside the shading's extent are left as they are); mesh shadings fill each
// triangle, and each patch cut into triangles small enough to be flat, with colours
// interpolated across the triangle. Colours that come from functions of a parameter go
// through a table of the parameter's range, made once per shading.
//
// The device answers canShadeNatively; a shading it cannot take (a degenerate axis, a
// singular matrix) is refused and the interpreter decomposes it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/SplashOutputDev.h"
#include "foundation/Limits.h"
#include "interp/AffineMatrix.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxShading.h"
#include "interp/GraphicsState.h"
#include "interp/MeshShading.h"
#include "raster/SplashPattern.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterizer.h"
#include "raster/SplashVectorPath.h"

namespace {

// Entries of a parameter's colour table: about two per device pixel along the parameter,
// within these bounds.
constexpr int kMinTableEntries = 256;
constexpr int kMaxTableEntries = 8192;
// Patches are cut until a piece spans at most this many device pixels, or until its colours
// are close and its sides straight within kFlatness pixels.
constexpr double kPatchPieceSize = 3;
constexpr double kFlatness = 0.25;
constexpr int kMaxPatchDepth = 10;
// Colours closer than this (1/256 in 16.16, as colorsWithinTolerance) are interpolated
// linearly across a piece.
constexpr int32_t kColorTolerance = 256;

// One pixel's colour bytes: fixed-size copies for the usual byte counts, so that a row does
// not call the library for every pixel.
inline void copyColor(uint8_t* out, const uint8_t* in, int components) {
  switch (components) {
    case 1:
      out[0] = in[0];
      break;
    case 3:
      std::memcpy(out, in, 3);
      break;
    case 4:
      std::memcpy(out, in, 4);
      break;
    default:
      std::memcpy(out, in, components);
  }
}

// Two doubles in one register: element-wise arithmetic, each lane rounded as a lone double.
typedef double DoublePair __attribute__((vector_size(16)));
typedef int32_t IntPair __attribute__((vector_size(8)));

// v < lo ? lo : (v > hi ? hi : v) in each lane (NaN stays NaN, as with doubles).
inline DoublePair clampPair(DoublePair v, double lo, double hi) {
  const DoublePair l = {lo, lo}, h = {hi, hi};
  const DoublePair r = v > h ? h : v;
  return v < l ? l : r;
}

// The plane values of a mesh triangle's row for V values per pixel, four pixels at a time
// with AVX: out[k] of pixel i is the byte of clamp(base[k] + b[k] * px, lo[k], hi[k]) + 0.5,
// each lane computed as the single-pixel code computes it. Returns how many pixels (a
// multiple of four) it wrote.
typedef double DoubleQuad __attribute__((vector_size(32)));
typedef int32_t IntQuad __attribute__((vector_size(16)));

template <int V>
__attribute__((target("avx2"))) int planeQuads(const double* base, const double* b, const double* lo,
                                               const double* hi, int x, int n, int components, uint8_t* out) {
  int i = 0;
  for (; i + 4 <= n; i += 4, out += 4 * components) {
    const DoubleQuad px = {x + i + 0.5, x + i + 1 + 0.5, x + i + 2 + 0.5, x + i + 3 + 0.5};
    for (int k = 0; k < V; ++k) {
      const DoubleQuad l = {lo[k], lo[k], lo[k], lo[k]}, h = {hi[k], hi[k], hi[k], hi[k]};
      const DoubleQuad v = base[k] + b[k] * px;
      DoubleQuad r = v > h ? h : v;
      r = v < l ? l : r;
      const IntQuad q = __builtin_convertvector(r + 0.5, IntQuad);
      out[k] = static_cast<uint8_t>(q[0]);
      out[components + k] = static_cast<uint8_t>(q[1]);
      out[2 * components + k] = static_cast<uint8_t>(q[2]);
      out[3 * components + k] = static_cast<uint8_t>(q[3]);
    }
  }
  return i;
}

// A colour table over a parameter range [lo, hi]: bytes of `components` each.
struct ColorTable {
  int entries = 0;
  int components = 0;
  double lo = 0, scale = 0;
  std::vector<uint8_t> bytes;
  const uint8_t* at(double t) const {
    double v = (t - lo) * scale + 0.5;
    int i = v > 0 ? (v < entries - 1 ? static_cast<int>(v) : entries - 1) : 0;
    return &bytes[static_cast<size_t>(i) * components];
  }
};

// The pattern of an axial, radial or function shading: the colour of a pixel's centre from
// a per-pixel computation over the inverse of the device matrix.
class ShadingPattern : public SplashPattern {
 public:
  explicit ShadingPattern(const double* toShading) { std::memcpy(m_, toShading, sizeof m_); }
  void colorAt(int x, int y, uint8_t* out) const override {
    uint8_t painted = 1;
    uint8_t c[4] = {0, 0, 0, 0};
    colorRow(x, y, 1, 4, c, &painted);
    std::memcpy(out, c, 4);
  }
  bool isConstant() const override { return false; }

 protected:
  // Device to shading space.
  double m_[6];
};

class AxialPattern : public ShadingPattern {
 public:
  AxialPattern(const double* toShading, const GfxAxialShading* s, const ColorTable* table)
      : ShadingPattern(toShading), table_(table), extendStart_(s->extendStart), extendEnd_(s->extendEnd) {
    const double dx = s->x1 - s->x0, dy = s->y1 - s->y0, mul = 1 / (dx * dx + dy * dy);
    // t = ((u - x0) dx + (v - y0) dy) mul, with (u, v) the point in shading space.
    ta_ = (m_[4] - s->x0) * dx * mul + (m_[5] - s->y0) * dy * mul;
    tx_ = (m_[0] * dx + m_[1] * dy) * mul;
    ty_ = (m_[2] * dx + m_[3] * dy) * mul;
    // A pixel that the end of the axis crosses is painted, as filled shapes paint every
    // pixel they touch: t may pass an end by the change of t over half a pixel.
    slack_ = 0.5 * (std::fabs(tx_) + std::fabs(ty_));
  }
  SplashPattern* clone() const override { return new AxialPattern(*this); }
  bool colorRow(int x, int y, int n, int components, uint8_t* out, uint8_t* painted) const override {
    bool partial = false;
    const double row = ta_ + ty_ * (y + 0.5);
    for (int i = 0; i < n; ++i, out += components) {
      double t = row + tx_ * (x + i + 0.5);
      painted[i] = 1;
      if (t < 0) {
        if (!extendStart_ && t < -slack_) {
          painted[i] = 0;
          partial = true;
          continue;
        }
        t = 0;
      } else if (t > 1) {
        if (!extendEnd_ && t > 1 + slack_) {
          painted[i] = 0;
          partial = true;
          continue;
        }
        t = 1;
      }
      copyColor(out, table_->at(t), components);
    }
    return partial;
  }

 private:
  const ColorTable* table_;
  bool extendStart_, extendEnd_;
  double ta_, tx_, ty_, slack_;
};

class RadialPattern : public ShadingPattern {
 public:
  RadialPattern(const double* toShading, const GfxRadialShading* s, const ColorTable* table)
      : ShadingPattern(toShading), s_(s), table_(table) {
    cdx_ = s->x1 - s->x0;
    cdy_ = s->y1 - s->y0;
    dr_ = s->r1 - s->r0;
    a_ = cdx_ * cdx_ + cdy_ * cdy_ - dr_ * dr_;
  }
  SplashPattern* clone() const override { return new RadialPattern(*this); }

  // The parameter of the circle through (u, v) that is drawn last (the largest s whose
  // radius is not negative, within the extended range); false when no circle passes there.
  bool parameterAt(double u, double v, double* out) const {
    const double pdx = u - s_->x0, pdy = v - s_->y0;
    const double b = pdx * cdx_ + pdy * cdy_ + s_->r0 * dr_;
    const double c = pdx * pdx + pdy * pdy - s_->r0 * s_->r0;
    double roots[2];
    int count = 0;
    if (std::fabs(a_) < 1e-12) {
      if (b == 0) return false;
      roots[count++] = c / (2 * b);
    } else {
      const double disc = b * b - a_ * c;
      if (disc < 0) return false;
      const double sq = std::sqrt(disc);
      const double s1 = (b + sq) / a_, s2 = (b - sq) / a_;
      roots[count++] = std::max(s1, s2);
      roots[count++] = std::min(s1, s2);
    }
    for (int k = 0; k < count; ++k) {
      const double s = roots[k];
      if (s_->r0 + s * dr_ < 0) continue;
      if (s < 0 && !s_->extendStart) continue;
      if (s > 1 && !s_->extendEnd) continue;
      *out = s < 0 ? 0 : (s > 1 ? 1 : s);
      return true;
    }
    return false;
  }

  bool colorRow(int x, int y, int n, int components, uint8_t* out, uint8_t* painted) const override {
    bool partial = false;
    const double py = y + 0.5;
    for (int i = 0; i < n; ++i, out += components) {
      const double px = x + i + 0.5;
      const double u = m_[0] * px + m_[2] * py + m_[4], v = m_[1] * px + m_[3] * py + m_[5];
      double s;
      if (!parameterAt(u, v, &s)) {
        painted[i] = 0;
        partial = true;
        continue;
      }
      painted[i] = 1;
      copyColor(out, table_->at(s), components);
    }
    return partial;
  }

 private:
  const GfxRadialShading* s_;
  const ColorTable* table_;
  double cdx_, cdy_, dr_, a_;
};

// The colour of a function shading at each pixel inside its domain (through the functions
// and the colour space, pixel by pixel).
class FunctionPattern : public ShadingPattern {
 public:
  typedef void (*ConvertFunc)(const void* device, const GfxColorSpace* space, const ColorComponents& color,
                              uint8_t* out);
  FunctionPattern(const double* toShading, const GfxFunctionShading* s, const void* device, ConvertFunc convert)
      : ShadingPattern(toShading), s_(s), device_(device), convert_(convert) {}
  SplashPattern* clone() const override { return new FunctionPattern(*this); }
  bool colorRow(int x, int y, int n, int components, uint8_t* out, uint8_t* painted) const override {
    bool partial = false;
    const double py = y + 0.5;
    const double xLo = std::min(s_->x0, s_->x1), xHi = std::max(s_->x0, s_->x1);
    const double yLo = std::min(s_->y0, s_->y1), yHi = std::max(s_->y0, s_->y1);
    for (int i = 0; i < n; ++i, out += components) {
      const double px = x + i + 0.5;
      const double u = m_[0] * px + m_[2] * py + m_[4], v = m_[1] * px + m_[3] * py + m_[5];
      if (!(u >= xLo && u <= xHi && v >= yLo && v <= yHi)) {
        painted[i] = 0;
        partial = true;
        continue;
      }
      painted[i] = 1;
      ColorComponents color;
      s_->colorAt(u, v, &color);
      uint8_t c[4] = {0, 0, 0, 0};
      convert_(device_, s_->colorSpace, color, c);
      copyColor(out, c, components);
    }
    return partial;
  }

 private:
  const GfxFunctionShading* s_;
  const void* device_;
  ConvertFunc convert_;
};

// A triangle's colours: each output value a plane over the device pixel centres, limited
// to the values at the corners; with a table, the one value is the table's parameter.
class TrianglePattern : public SplashPattern {
 public:
  SplashPattern* clone() const override { return new TrianglePattern(*this); }
  void colorAt(int x, int y, uint8_t* out) const override {
    uint8_t c[4] = {0, 0, 0, 0};
    colorRow(x, y, 1, 4, c, nullptr);
    std::memcpy(out, c, 4);
  }
  bool isConstant() const override { return false; }
  bool colorRow(int x, int y, int n, int components, uint8_t* out, uint8_t*) const override {
    const double py = y + 0.5;
    double base[4];
    for (int k = 0; k < values; ++k) base[k] = a[k] + c[k] * py;
    if (table) {
      // Two pixels at a time: the same operations on each lane as on one pixel below.
      int i = 0;
      const double e1 = table->entries - 1;
      for (; i + 2 <= n; i += 2, out += 2 * components) {
        const DoublePair px = {x + i + 0.5, x + i + 1 + 0.5};
        const DoublePair t = clampPair(base[0] + b[0] * px, lo[0], hi[0]);
        const DoublePair v = (t - table->lo) * table->scale + 0.5;
        const DoublePair z = {0, 0}, top = {e1, e1};
        DoublePair r = v < top ? v : top;
        r = v > z ? r : z;
        const IntPair index = __builtin_convertvector(r, IntPair);
        const uint8_t* bytes = table->bytes.data();
        copyColor(out, bytes + static_cast<size_t>(index[0]) * components, components);
        copyColor(out + components, bytes + static_cast<size_t>(index[1]) * components, components);
      }
      for (; i < n; ++i, out += components) {
        const double px = x + i + 0.5;
        double t = base[0] + b[0] * px;
        t = t < lo[0] ? lo[0] : (t > hi[0] ? hi[0] : t);
        copyColor(out, table->at(t), components);
      }
      return false;
    }
    // The byte count of the common formats fixed, so that the per-value loop unrolls.
    if (values == 3 && components == 3) {
      planeRow<3>(base, x, n, 3, out);
    } else if (values == 1 && components == 1) {
      planeRow<1>(base, x, n, 1, out);
    } else if (values == 4 && components == 4) {
      planeRow<4>(base, x, n, 4, out);
    } else {
      for (int i = 0; i < n; ++i, out += components) {
        const double px = x + i + 0.5;
        for (int k = 0; k < values; ++k) {
          double v = base[k] + b[k] * px;
          v = v < lo[k] ? lo[k] : (v > hi[k] ? hi[k] : v);
          out[k] = static_cast<uint8_t>(v + 0.5);
        }
      }
    }
    return false;
  }

  // The planes through three corners (device x, y) with values v[corner][k]; false when
  // the corners are in one line.
  bool set(const double* xs, const double* ys, const double (*v)[4], int count) {
    const double det = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (!(std::fabs(det) > 1e-9)) return false;
    values = count;
    for (int k = 0; k < count; ++k) {
      const double d1 = v[1][k] - v[0][k], d2 = v[2][k] - v[0][k];
      b[k] = (d1 * (ys[2] - ys[0]) - d2 * (ys[1] - ys[0])) / det;
      c[k] = (d2 * (xs[1] - xs[0]) - d1 * (xs[2] - xs[0])) / det;
      a[k] = v[0][k] - b[k] * xs[0] - c[k] * ys[0];
      lo[k] = std::min({v[0][k], v[1][k], v[2][k]});
      hi[k] = std::max({v[0][k], v[1][k], v[2][k]});
    }
    return true;
  }

  const ColorTable* table = nullptr;
  int values = 0;
  // The first `values` entries, written by set (a pattern is painted only after it).
  double a[4], b[4], c[4], lo[4], hi[4];

 private:
  // n pixels of V values each from the planes, the row's part of them in base.
  template <int V>
  void planeRow(const double* base, int x, int n, int components, uint8_t* out) const {
    static const bool quads = __builtin_cpu_supports("avx2");
    int i = 0;
    if (quads && n >= 8) {
      i = planeQuads<V>(base, b, lo, hi, x, n, components, out);
      out += static_cast<int64_t>(i) * components;
    }
    for (; i + 2 <= n; i += 2, out += 2 * components) {
      const DoublePair px = {x + i + 0.5, x + i + 1 + 0.5};
      for (int k = 0; k < V; ++k) {
        const DoublePair v = clampPair(base[k] + b[k] * px, lo[k], hi[k]) + 0.5;
        const IntPair q = __builtin_convertvector(v, IntPair);
        out[k] = static_cast<uint8_t>(q[0]);
        out[components + k] = static_cast<uint8_t>(q[1]);
      }
    }
    for (; i < n; ++i, out += components) {
      const double px = x + i + 0.5;
      for (int k = 0; k < V; ++k) {
        double v = base[k] + b[k] * px;
        v = v < lo[k] ? lo[k] : (v > hi[k] ? hi[k] : v);
        out[k] = static_cast<uint8_t>(v + 0.5);
      }
    }
  }
};

// Spaces whose device colours are linear in their components (for this format), so that
// colours may be interpolated as device bytes across any triangle.
bool linearOnDevice(const GfxColorSpace* space, SplashPixelFormat format) {
  while (space && space->kind() == csICCBased) space = static_cast<const GfxICCBasedColorSpace*>(space)->alternate;
  if (!space) return false;
  switch (space->kind()) {
    case csDeviceGray:
    case csCalGray:
      return true;
    case csDeviceRGB:
    case csCalRGB:
      return format != SplashPixelFormat::Cmyk8;
    case csDeviceCMYK:
      return format == SplashPixelFormat::Cmyk8;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- helpers

void SplashOutputDev::colorBytesOf(const GfxColorSpace* space, const ColorComponents& color, uint8_t* out) const {
  solidColorBytes(space, color, out);
}

namespace {

// Fills a parameter table of the colours of `colorAt(t)` for t in [lo, hi].
template <class ColorAt>
void fillTable(ColorTable* table, int entries, int components, double lo, double hi, ColorAt colorAt) {
  table->entries = entries;
  table->components = components;
  table->lo = lo;
  table->scale = hi > lo ? (entries - 1) / (hi - lo) : 0;
  table->bytes.assign(static_cast<size_t>(entries) * components, 0);
  for (int i = 0; i < entries; ++i) {
    const double t = entries > 1 ? lo + (hi - lo) * i / (entries - 1) : lo;
    uint8_t c[4] = {0, 0, 0, 0};
    colorAt(t, c);
    std::memcpy(&table->bytes[static_cast<size_t>(i) * components], c, components);
  }
}

int tableEntriesFor(double devicePixels) {
  const double e = 2 * devicePixels;
  if (!(e >= kMinTableEntries)) return kMinTableEntries;
  return e > kMaxTableEntries ? kMaxTableEntries : static_cast<int>(e);
}

}  // namespace

// The clip's box as a device-space rectangle, filled with a pattern through the rasteriser
// without the CTM.
bool SplashOutputDev::fillClipWithPattern(SplashPattern* pattern) {
  // A pixel more than the clip's pixels on each side: the clip decides which are painted.
  SplashClipRegion* clip = rasterizer_->clip();
  const double x0 = std::max(-1, clip->xMinI - 1), y0 = std::max(-1, clip->yMinI - 1);
  const double x1 = std::min(pixmap_->width + 1, clip->xMaxI + 2), y1 = std::min(pixmap_->height + 1, clip->yMaxI + 2);
  if (!(x1 > x0) || !(y1 > y0)) {
    delete pattern;
    return true;
  }
  SplashVectorPath box;
  box.moveTo(x0, y0);
  box.lineTo(x1, y0);
  box.lineTo(x1, y1);
  box.lineTo(x0, y1);
  box.closeSubpath(false);
  double saved[6];
  std::memcpy(saved, rasterizer_->currentMatrix(), sizeof saved);
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  rasterizer_->setCurrentMatrix(identity);
  rasterizer_->paintShape(box, false, pattern, rasterizer_->state()->fillAlpha);
  rasterizer_->setCurrentMatrix(saved);
  delete pattern;
  return true;
}

// ---------------------------------------------------------------- axial, radial, function

bool SplashOutputDev::fillAxialShading(GraphicsState* state, GfxAxialShading* shading) {
  const double dx = shading->x1 - shading->x0, dy = shading->y1 - shading->y0;
  double toShading[6];
  if (std::fabs(dx) < 0.01 && std::fabs(dy) < 0.01) return false;
  if (!invertAffine(state->ctm, toShading)) return false;
  const double* c = state->ctm;
  const double length = std::hypot(c[0] * dx + c[2] * dy, c[1] * dx + c[3] * dy);
  const int components = splashComponents(format_);
  auto table = std::make_unique<ColorTable>();
  fillTable(table.get(), tableEntriesFor(length), components, 0, 1, [&](double t, uint8_t* out) {
    ColorComponents color;
    shading->colorAtParameter(t, &color);
    colorBytesOf(shading->colorSpace, color, out);
  });
  const bool done = fillClipWithPattern(new AxialPattern(toShading, shading, table.get()));
  return done;
}

bool SplashOutputDev::fillRadialShading(GraphicsState* state, GfxRadialShading* shading) {
  double toShading[6];
  if (!invertAffine(state->ctm, toShading)) return false;
  if (!(shading->r0 >= 0) || !(shading->r1 >= 0)) return false;
  const double* c = state->ctm;
  const double scale = std::max(std::hypot(c[0], c[1]), std::hypot(c[2], c[3]));
  const double extent = scale * (std::max(shading->r0, shading->r1) +
                                 std::hypot(shading->x1 - shading->x0, shading->y1 - shading->y0));
  const int components = splashComponents(format_);
  auto table = std::make_unique<ColorTable>();
  fillTable(table.get(), tableEntriesFor(extent), components, 0, 1, [&](double s, uint8_t* out) {
    ColorComponents color;
    shading->colorAtParameter(s, &color);
    colorBytesOf(shading->colorSpace, color, out);
  });
  return fillClipWithPattern(new RadialPattern(toShading, shading, table.get()));
}

bool SplashOutputDev::fillFunctionShading(GraphicsState* state, GfxFunctionShading* shading) {
  // Device space to shading space: the inverse of the shading matrix times the CTM.
  double toUser[6], toShading[6], matrixInverse[6];
  if (!invertAffine(state->ctm, toUser) || !invertAffine(shading->matrix, matrixInverse)) return false;
  concatAffine(toUser, matrixInverse, toShading);
  auto convert = [](const void* device, const GfxColorSpace* space, const ColorComponents& color, uint8_t* out) {
    static_cast<const SplashOutputDev*>(device)->colorBytesOf(space, color, out);
  };
  return fillClipWithPattern(new FunctionPattern(toShading, shading, this, convert));
}

// ---------------------------------------------------------------- meshes

namespace {

// A patch while it is cut: its control points in user space and the first components of
// its corner colours (the parameter alone when colours come from functions); the others are
// never read and stay unset.
struct PatchPiece {
  double x[4][4], y[4][4];
  int32_t color[2][2][kMaxColorComponents];
};

// What the pieces of one mesh shading share.
struct MeshFill {
  SplashRasterizer* rasterizer;
  const double* ctm;
  const GfxColorSpace* space;
  int spaceComponents;
  int components;  // device colour bytes
  bool parametric;  // colours are functions of a parameter (component 0), through table
  bool linear;      // device colours linear in the components: no cutting for colour
  ColorTable table;
  const SplashOutputDev* device;
  int64_t piecesLeft;
  SplashVectorPath path;  // the triangle being painted, its storage kept from one to the next
  ColorComponents cornerColor;  // the colour cornerValues converts

  void toDevice(double x, double y, double* dx, double* dy) const {
    *dx = ctm[0] * x + ctm[2] * y + ctm[4];
    *dy = ctm[1] * x + ctm[3] * y + ctm[5];
  }

  // The values a corner gives a triangle's planes: the parameter, or the device colour
  // bytes of the first spaceComponents components c.
  void cornerValues(const int32_t* c, double* v) {
    if (parametric) {
      v[0] = fixedToReal(c[0]);
      v[1] = v[2] = v[3] = 0;
      return;
    }
    // cornerColor's components past the space's stay 0: only the first ones are written.
    const int n = std::min(spaceComponents, kMaxColorComponents);
    for (int j = 0; j < n; ++j) cornerColor.c[j] = c[j];
    uint8_t bytes[4] = {0, 0, 0, 0};
    device->colorBytesOf(space, cornerColor, bytes);
    for (int k = 0; k < components; ++k) v[k] = bytes[k];
    for (int k = components; k < 4; ++k) v[k] = 0;
  }

  // One triangle in device space, each corner with its values (cornerValues).
  void triangle(const double* xs, const double* ys, const double* v0, const double* v1, const double* v2) {
    const double values[3][4] = {{v0[0], v0[1], v0[2], v0[3]}, {v1[0], v1[1], v1[2], v1[3]}, {v2[0], v2[1], v2[2], v2[3]}};
    TrianglePattern pattern;
    pattern.table = parametric ? &table : nullptr;
    if (!pattern.set(xs, ys, values, parametric ? 1 : components)) return;
    path.clear();
    path.moveTo(xs[0], ys[0]);
    path.lineTo(xs[1], ys[1]);
    path.lineTo(xs[2], ys[2]);
    path.closeSubpath(false);
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    rasterizer->setCurrentMatrix(identity);
    rasterizer->paintPolygon(path, false, &pattern, rasterizer->state()->fillAlpha);
    if (piecesLeft > 0) --piecesLeft;
  }

  // A triangle of the mesh in user space; colours that a non-linear conversion maps are
  // cut until its corners are close.
  void gouraud(const double* ux, const double* uy, const ColorComponents* c, int depth) {
    double xs[3], ys[3];
    for (int i = 0; i < 3; ++i) toDevice(ux[i], uy[i], &xs[i], &ys[i]);
    const double size = std::max(std::max(xs[0], std::max(xs[1], xs[2])) - std::min(xs[0], std::min(xs[1], xs[2])),
                                 std::max(ys[0], std::max(ys[1], ys[2])) - std::min(ys[0], std::min(ys[1], ys[2])));
    const bool close = parametric || linear ||
                       (colorsWithinTolerance(c[0], c[1], spaceComponents) && colorsWithinTolerance(c[1], c[2], spaceComponents));
    if (close || depth >= 6 || size < 1 || piecesLeft <= 0) {
      double v[3][4] = {};
      for (int i = 0; i < 3; ++i) cornerValues(c[i].c, v[i]);
      triangle(xs, ys, v[0], v[1], v[2]);
      return;
    }
    auto mid = [&](const ColorComponents& p, const ColorComponents& q) { return averageColor(p, q, spaceComponents); };
    const double mx[3] = {(ux[0] + ux[1]) / 2, (ux[1] + ux[2]) / 2, (ux[2] + ux[0]) / 2};
    const double my[3] = {(uy[0] + uy[1]) / 2, (uy[1] + uy[2]) / 2, (uy[2] + uy[0]) / 2};
    const ColorComponents mc[3] = {mid(c[0], c[1]), mid(c[1], c[2]), mid(c[2], c[0])};
    {
      const double x[3] = {ux[0], mx[0], mx[2]}, y[3] = {uy[0], my[0], my[2]};
      const ColorComponents cc[3] = {c[0], mc[0], mc[2]};
      gouraud(x, y, cc, depth + 1);
    }
    {
      const double x[3] = {mx[0], ux[1], mx[1]}, y[3] = {my[0], uy[1], my[1]};
      const ColorComponents cc[3] = {mc[0], c[1], mc[1]};
      gouraud(x, y, cc, depth + 1);
    }
    {
      const double x[3] = {mx[0], mx[1], mx[2]}, y[3] = {my[0], my[1], my[2]};
      gouraud(x, y, mc, depth + 1);
    }
    {
      const double x[3] = {mx[2], mx[1], ux[2]}, y[3] = {my[2], my[1], uy[2]};
      const ColorComponents cc[3] = {mc[2], mc[1], c[2]};
      gouraud(x, y, cc, depth + 1);
    }
  }

  // A patch in user space: cut in four until a piece is small, or flat with close colours,
  // then drawn as two triangles.
  void patch(const PatchPiece& p, int depth) {
    double dx[4][4], dy[4][4];
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        toDevice(p.x[i][j], p.y[i][j], &dx[i][j], &dy[i][j]);
        if ((i == 0 && j == 0) || dx[i][j] < xMin) xMin = dx[i][j];
        if ((i == 0 && j == 0) || dx[i][j] > xMax) xMax = dx[i][j];
        if ((i == 0 && j == 0) || dy[i][j] < yMin) yMin = dy[i][j];
        if ((i == 0 && j == 0) || dy[i][j] > yMax) yMax = dy[i][j];
      }
    }
    if (!std::isfinite(xMin) || !std::isfinite(xMax) || !std::isfinite(yMin) || !std::isfinite(yMax)) return;
    bool stop = depth >= kMaxPatchDepth || piecesLeft <= 0 || std::max(xMax - xMin, yMax - yMin) <= kPatchPieceSize;
    if (!stop) {
      // Two triangles show a piece whose corners are within kFlatness of its control points'
      // bilinear surface, with colours that two planes follow: a small twist where colours
      // (or the parameter) are linear on the device, close corners where they are not.
      const int n = parametric ? 1 : spaceComponents;
      bool colours = true;
      for (int k = 0; colours && k < n; ++k) {
        const int64_t c00 = p.color[0][0][k], c01 = p.color[0][1][k];
        const int64_t c10 = p.color[1][0][k], c11 = p.color[1][1][k];
        if (parametric || linear) {
          colours = std::llabs(c00 - c01 - c10 + c11) <= kColorTolerance;
        } else {
          colours = std::llabs(c00 - c01) <= kColorTolerance && std::llabs(c01 - c11) <= kColorTolerance &&
                    std::llabs(c11 - c10) <= kColorTolerance && std::llabs(c10 - c00) <= kColorTolerance;
        }
      }
      bool flat = colours;
      for (int i = 0; flat && i < 4; ++i) {
        for (int j = 0; flat && j < 4; ++j) {
          const double u = i / 3.0, v = j / 3.0;
          const double bx = (1 - u) * ((1 - v) * dx[0][0] + v * dx[0][3]) + u * ((1 - v) * dx[3][0] + v * dx[3][3]);
          const double by = (1 - u) * ((1 - v) * dy[0][0] + v * dy[0][3]) + u * ((1 - v) * dy[3][0] + v * dy[3][3]);
          flat = std::fabs(bx - dx[i][j]) <= kFlatness && std::fabs(by - dy[i][j]) <= kFlatness;
        }
      }
      stop = flat;
    }
    if (stop) {
      // The corners' values once for both triangles.
      double v00[4], v01[4], v10[4], v11[4];
      cornerValues(p.color[0][0], v00);
      cornerValues(p.color[0][1], v01);
      cornerValues(p.color[1][0], v10);
      cornerValues(p.color[1][1], v11);
      const double ax[3] = {dx[0][0], dx[0][3], dx[3][3]}, ay[3] = {dy[0][0], dy[0][3], dy[3][3]};
      triangle(ax, ay, v00, v01, v11);
      const double bx[3] = {dx[0][0], dx[3][3], dx[3][0]}, by[3] = {dy[0][0], dy[3][3], dy[3][0]};
      triangle(bx, by, v00, v11, v10);
      return;
    }
    // De Casteljau at 1/2: each row of four points into seven, then each of the seven columns.
    double gx[7][7], gy[7][7];
    auto split = [](const double* in, int inStride, double* out, int outStride) {
      const double a = in[0], b = in[inStride], c = in[2 * inStride], d = in[3 * inStride];
      const double ab = (a + b) * 0.5, bc = (b + c) * 0.5, cd = (c + d) * 0.5;
      const double abc = (ab + bc) * 0.5, bcd = (bc + cd) * 0.5, mid = (abc + bcd) * 0.5;
      const double r[7] = {a, ab, abc, mid, bcd, cd, d};
      for (int k = 0; k < 7; ++k) out[k * outStride] = r[k];
    };
    double rowsX[4][7], rowsY[4][7];
    for (int i = 0; i < 4; ++i) {
      split(&p.x[i][0], 1, rowsX[i], 1);
      split(&p.y[i][0], 1, rowsY[i], 1);
    }
    for (int j = 0; j < 7; ++j) {
      split(&rowsX[0][j], 7, &gx[0][j], 7);
      split(&rowsY[0][j], 7, &gy[0][j], 7);
    }
    const int n = parametric ? 1 : spaceComponents;
    // The means of the first n components, truncated toward zero (as averageColor).
    auto average = [n](const int32_t* a, const int32_t* b, int32_t* out) {
      for (int j = 0; j < n; ++j) out[j] = static_cast<int32_t>((static_cast<int64_t>(a[j]) + b[j]) / 2);
    };
    const int32_t *c00 = p.color[0][0], *c01 = p.color[0][1], *c10 = p.color[1][0], *c11 = p.color[1][1];
    int32_t top[kMaxColorComponents], left[kMaxColorComponents], right[kMaxColorComponents];
    int32_t bottom[kMaxColorComponents], centre[kMaxColorComponents];
    average(c00, c01, top);
    average(c00, c10, left);
    average(c01, c11, right);
    average(c10, c11, bottom);
    average(left, right, centre);
    auto sub = [&](int r0, int k0, const int32_t* a, const int32_t* b, const int32_t* c, const int32_t* d) {
      PatchPiece q;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          q.x[i][j] = gx[r0 + i][k0 + j];
          q.y[i][j] = gy[r0 + i][k0 + j];
        }
      }
      // A loop, not a library call: n is 1 to 4 in practice.
      for (int j = 0; j < n; ++j) {
        q.color[0][0][j] = a[j];
        q.color[0][1][j] = b[j];
        q.color[1][0][j] = c[j];
        q.color[1][1][j] = d[j];
      }
      patch(q, depth + 1);
    };
    sub(0, 0, c00, top, left, centre);
    sub(3, 0, left, centre, c10, bottom);
    sub(0, 3, top, c01, centre, right);
    sub(3, 3, centre, right, bottom, c11);
  }
};

// The fill of a mesh shading on a device; the parameter's table spans tLow .. tHigh.
void prepareMeshFill(MeshFill* fill, const SplashOutputDev* device, SplashRasterizer* rasterizer,
                     SplashPixelFormat format, const GraphicsState* state, const GfxShading* shading,
                     const ShadingFunctions& funcs, double tLow, double tHigh) {
  fill->rasterizer = rasterizer;
  fill->ctm = state->ctm;
  fill->space = shading->colorSpace;
  fill->spaceComponents = shading->colorSpace->componentCount();
  fill->components = splashComponents(format);
  fill->parametric = funcs.count > 0;
  fill->linear = linearOnDevice(shading->colorSpace, format);
  fill->device = device;
  fill->piecesLeft = limits::kMaxShadingPieces;
  if (fill->parametric) {
    if (!(tHigh >= tLow)) tLow = tHigh = 0;
    fillTable(&fill->table, kMaxTableEntries / 2, fill->components, tLow, tHigh, [&](double t, uint8_t* out) {
      double in[kMaxColorComponents] = {};
      in[0] = t;
      ColorComponents color;
      GfxShading::evaluateFunctions(funcs.functions, funcs.count, in, &color);
      device->colorBytesOf(shading->colorSpace, color, out);
    });
  }
}

}  // namespace

bool SplashOutputDev::fillGouraudTriangleShading(GraphicsState* state, GfxGouraudTriangleShading* shading) {
  MeshFill fill;
  double tLow = 0, tHigh = 0;
  for (int i = 0; i < shading->vertexCount; ++i) {
    const double t = fixedToReal(shading->vertices[i].color.c[0]);
    if (i == 0 || t < tLow) tLow = t;
    if (i == 0 || t > tHigh) tHigh = t;
  }
  prepareMeshFill(&fill, this, rasterizer_, format_, state, shading, shading->funcs, tLow, tHigh);
  double saved[6];
  std::memcpy(saved, rasterizer_->currentMatrix(), sizeof saved);
  for (int i = 0; i < shading->triangleCount; ++i) {
    const int32_t* t = shading->triangles[i];
    double x[3], y[3];
    ColorComponents c[3];
    for (int k = 0; k < 3; ++k) {
      const GouraudVertex& v = shading->vertices[t[k]];
      x[k] = v.x;
      y[k] = v.y;
      c[k] = v.color;
    }
    fill.gouraud(x, y, c, 0);
  }
  rasterizer_->setCurrentMatrix(saved);
  return true;
}

bool SplashOutputDev::fillPatchMeshShading(GraphicsState* state, GfxPatchMeshShading* shading) {
  MeshFill fill;
  double tLow = 0, tHigh = 0;
  bool first = true;
  for (int i = 0; i < shading->patchCount; ++i) {
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        const double t = fixedToReal(shading->patches[i].color[a][b].c[0]);
        if (first || t < tLow) tLow = t;
        if (first || t > tHigh) tHigh = t;
        first = false;
      }
    }
  }
  prepareMeshFill(&fill, this, rasterizer_, format_, state, shading, shading->funcs, tLow, tHigh);
  double saved[6];
  std::memcpy(saved, rasterizer_->currentMatrix(), sizeof saved);
  const int n = fill.parametric ? 1 : std::min(fill.spaceComponents, kMaxColorComponents);
  for (int i = 0; i < shading->patchCount; ++i) {
    const GfxPatch& g = shading->patches[i];
    PatchPiece p;
    std::memcpy(p.x, g.x, sizeof p.x);
    std::memcpy(p.y, g.y, sizeof p.y);
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) std::memcpy(p.color[a][b], g.color[a][b].c, sizeof(int32_t) * n);
    }
    fill.patch(p, 0);
  }
  rasterizer_->setCurrentMatrix(saved);
  return true;
}
