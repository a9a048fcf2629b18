// Random raster work decoded from the fuzz bytes: paths (lines and curves, with coordinates
// that include huge, tiny and non-finite values), fills with both rules, strokes with widths,
// caps, joins, dashes and stroke adjustment, clip rectangles and paths, state saves, blend
// modes, soft masks, glyph images, image masks and images through arbitrary matrices, in
// every pixel format with and without anti-aliasing.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raster/SplashRasterizer.h"

namespace {

// Turns the input into a short program for one rasterizer: the opening bytes pick the canvas and
// its settings, then each round reads an operation number and its operands through the shared
// cursor. State set by one round (matrix, clip, dash, blending, soft mask) stays in force for
// later ones, so the order of the rounds matters. Reading past the end yields zero bytes instead
// of failing, so an operation cut short still runs to its end.
struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int u16() { return u8() | (u8() << 8); }
  bool empty() const { return n == 0; }
  // Mostly coordinates on and around a small pixmap, sometimes the values that break naive code.
  double num() {
    // The low four bits choose the kind, so 10 of 16 values give an ordinary coordinate from -128
    // to just under 128; a raw 384 becomes 1.5. Once the input is used up, the zero byte selects
    // NaN.
    uint8_t k = u8();
    switch (k & 15) {
      case 0: return NAN;
      case 1: return (k & 16) ? INFINITY : -INFINITY;
      case 2: return (k & 16) ? 1e300 : -1e300;
      case 3: return (k & 16) ? 3e8 : -3e8;
      case 4: return 1e-300;
      case 5: return static_cast<int16_t>(u16()) * 100.0;
      default: return (static_cast<int16_t>(u16())) / 256.0;
    }
  }
};


struct Source {
  int w;
  int n;
  uint8_t seed;
};

SplashRowResult maskRows(void* d, uint8_t* row) {
  Source* s = static_cast<Source*>(d);
  for (int i = 0; i < s->w; ++i) row[i] = ((i * 7 + s->seed++) & 3) == 0;
  return SplashRowResult::Row;
}

// The row holds w * n bytes, and alpha may be null. The seed moves once per row: with seed 5 a row
// starts 5, 36, and the next starts 6, 37.
SplashRowResult imageRows(void* d, uint8_t* row, uint8_t* alpha) {
  Source* s = static_cast<Source*>(d);
  for (int i = 0; i < s->w * s->n; ++i) row[i] = static_cast<uint8_t>(i * 31 + s->seed);
  if (alpha)
    for (int i = 0; i < s->w; ++i) alpha[i] = static_cast<uint8_t>(i * 17 + s->seed);
  ++s->seed;
  return SplashRowResult::Row;
}

// Builds at most 23 segments and may return an empty path, or one that starts with a line or a
// close. The caller must delete the result.
SplashVectorPath* makePath(Bytes& b) {
  SplashVectorPath* p = new SplashVectorPath();
  int count = b.u8() % 24;
  for (int i = 0; i < count && !b.empty(); ++i) {
    switch (b.u8() % 5) {
      case 0: p->moveTo(b.num(), b.num()); break;
      case 1: {
        double x1 = b.num(), y1 = b.num(), x2 = b.num(), y2 = b.num(), x3 = b.num(), y3 = b.num();
        p->curveTo(x1, y1, x2, y2, x3, y3);
        break;
      }
      case 2: p->closeSubpath(b.u8() & 1); break;
      default: p->lineTo(b.num(), b.num()); break;
    }
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes b{data, size};
  const SplashPixelFormat formats[] = {SplashPixelFormat::Mono1, SplashPixelFormat::Gray8, SplashPixelFormat::Rgb8,
                                       SplashPixelFormat::Bgr8, SplashPixelFormat::Cmyk8};
  SplashPixelFormat f = formats[b.u8() % 5];
  // Adding 1 after the modulo keeps both sides between 1 and 48, so the canvas is never empty.
  int w = 1 + b.u8() % 48, h = 1 + b.u8() % 48;
  bool aa = b.u8() & 1;
  bool bottomUp = b.u8() & 1;
  SplashPixmap pm(w, h, 4, f, f != SplashPixelFormat::Mono1, !bottomUp);
  SplashHalftoneParams ht = {b.u8() % 3, b.u8() % 20, b.u8() % 5, 1.0, 0.0, 1.0};
  // The rasterizer draws on pm through a pointer, so pm is declared first and outlives it.
  SplashRasterizer r(&pm, aa, &ht);
  uint8_t paper[4] = {255, 255, 255, 0};
  r.clearTo(paper, 0);
  int ops = 0;
  // Each round uses up at least one byte; the cap of 64 bounds the time a long input can take.
  while (!b.empty() && ops++ < 64) {
    switch (b.u8() % 16) {
      case 0: {
        SplashVectorPath* p = makePath(b);
        r.fill(*p, b.u8() & 1);
        delete p;
        break;
      }
      case 1: {
        SplashVectorPath* p = makePath(b);
        // A quarter of the selector bytes force a width of exactly 0, which num() seldom gives;
        // other widths may be negative or not finite.
        r.setStrokeWidth(b.u8() % 4 == 0 ? 0 : b.num());
        r.setCapStyle(b.u8() % 3);
        r.setJoinStyle(b.u8() % 3);
        r.setMiterRatio(b.num());
        r.setStrokeAdjustment(b.u8() & 1);
        r.stroke(*p);
        delete p;
        break;
      }
      case 2: {
        double dash[4];
        // The count runs from 0 to 4, so it fits the array and includes the empty pattern.
        int n = b.u8() % 5;
        for (int i = 0; i < n; ++i) dash[i] = b.num();
        r.setDashPattern(dash, n, b.num());
        break;
      }
      case 3: {
        double x0 = b.num(), y0 = b.num(), x1 = b.num(), y1 = b.num();
        r.intersectClipRect(x0, y0, x1, y1);
        break;
      }
      case 4: {
        SplashVectorPath* p = makePath(b);
        r.intersectClipPath(*p, b.u8() & 1);
        delete p;
        break;
      }
      // Saves and restores are not paired: a restore may come with nothing saved, and saves may
      // still be open at the end.
      case 5:
        if (b.u8() & 1)
          r.pushState();
        else
          r.popState();
        break;
      case 6: {
        double m[6];
        for (double& v : m) v = b.num();
        r.setCurrentMatrix(m);
        break;
      }
      case 7: {
        uint8_t c[4] = {b.u8(), b.u8(), b.u8(), b.u8()};
        r.replaceFillPattern(new SplashSolidColor(c));
        r.replaceStrokePattern(new SplashSolidColor(c));
        r.setFillOpacity(b.u8() / 255.0);
        r.setStrokeOpacity(b.u8() / 255.0);
        break;
      }
      case 8:
        r.setBlendFunction(blendFunctionTable[b.u8() % 16]);
        break;
      case 9: {
        if (b.u8() & 1) {
          // The mask has the canvas's size and rows without padding, so w * h bytes fill it.
          // Unlike the paths, it is not deleted here.
          SplashPixmap* mask = new SplashPixmap(w, h, 1, SplashPixelFormat::Gray8, false, true);
          std::memset(mask->data, b.u8(), static_cast<size_t>(w) * h);
          r.attachSoftMask(mask);
        } else {
          r.attachSoftMask(nullptr);
        }
        break;
      }
      case 10: {
        // Each side is at most 8, so 64 bytes are enough even at one byte per pixel.
        uint8_t glyph[64];
        for (uint8_t& g : glyph) g = b.u8();
        SplashGlyphImage img = {static_cast<int8_t>(b.u8()), static_cast<int8_t>(b.u8()), 1 + b.u8() % 8,
                                1 + b.u8() % 8, static_cast<bool>(b.u8() & 1), glyph, false};
        r.paintGlyphAt(b.num(), b.num(), img);
        break;
      }
      case 11:
      case 12: {
        double m[6];
        for (double& v : m) v = b.num();
        Source s = {1 + b.u8() % 16, splashComponents(f), b.u8()};
        int sh = 1 + b.u8() % 16;
        // A Mono1 canvas is given a Gray8 image, because imageRows writes a whole byte per
        // component.
        if ((b.u8() & 1) == 0)
          r.fillImageMask(maskRows, &s, s.w, sh, m, b.u8() & 1);
        else
          r.drawImage(imageRows, &s, f == SplashPixelFormat::Mono1 ? SplashPixelFormat::Gray8 : f, b.u8() & 1, s.w,
                      sh, m);
        break;
      }
      case 13: {
        SplashPixmap group(1 + b.u8() % 32, 1 + b.u8() % 32, 1, f, b.u8() & 1, true);
        std::memset(group.bufferStart(), b.u8(), static_cast<size_t>(group.paddedRowBytes()) * group.height);
        if (group.alpha) std::memset(group.alpha, b.u8(), static_cast<size_t>(group.width) * group.height);
        // The rectangles may start at negative positions and run past both bitmaps: a source x of
        // 31 with a width of 39 ends at 70, while the group is at most 32 wide.
        int xs = b.u8() % 40 - 8, ys = b.u8() % 40 - 8, xd = b.u8() % 60 - 10, yd = b.u8() % 60 - 10;
        if (b.u8() & 1)
          r.compositeFrom(&group, xs, ys, xd, yd, b.u8() % 40, b.u8() % 40, b.u8() & 1, b.u8() & 1);
        else
          r.copyRegionFrom(&group, xs, ys, xd, yd, b.u8() % 40, b.u8() % 40);
        break;
      }
      case 14:
        r.setVectorAntialias(b.u8() & 1);
        break;
      default: {
        SplashVectorPath* p = makePath(b);
        r.setStrokeWidth(b.num());
        // The outline is a separate path, so both it and its source are deleted here.
        SplashVectorPath* o = r.strokeOutline(*p, true);
        r.intersectClipPath(*o, false);
        delete o;
        delete p;
        break;
      }
    }
  }
  r.compositeOverBackground(paper);
  return 0;
}
