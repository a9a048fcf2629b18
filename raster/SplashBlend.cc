/*
 * Mixes a source colour with a backdrop colour and writes the blended bytes; no opacity enters
 * here and no state is kept between calls. Each mode is a template instance, reached through the
 * function table for one pixel or through blendRun for a run, and both ways end in blendPixel.
 * That sends the modes before kHue through blendComponent byte by byte, and the rest through HSV
 * and back.
 */
#include "raster/SplashBlend.h"

#include <algorithm>
#include <cmath>

namespace {

// The values index blendFunctionTable, and the last four have to stay last: blendPixel tells the
// non-separable modes by M >= kHue.
enum Mode {
  kNormal,
  kMultiply,
  kScreen,
  kOverlay,
  kDarken,
  kLighten,
  kColorDodge,
  kColorBurn,
  kHardLight,
  kSoftLight,
  kDifference,
  kExclusion,
  kHue,
  kSaturation,
  kColor,
  kLuminosity
};

template <int M>
inline int blendComponent(int s, int d) {
  switch (M) {
    case kMultiply:
      return (s * d) / 255;
    case kScreen:
      return s + d - (s * d) / 255;
    case kOverlay:
      // The backdrop picks the half: with s = 200, d = 64 multiplies to 100 and d = 128 screens to
      // 201. In kHardLight the source picks.
      return d < 128 ? (2 * s * d) / 255 : 255 - (2 * (255 - s) * (255 - d)) / 255;
    case kDarken:
      return s < d ? s : d;
    case kLighten:
      return s > d ? s : d;
    case kColorDodge: {
      // Full source would divide by zero, so it gives 255 even over a zero backdrop. Otherwise s =
      // 128, d = 64 give 16320 / 127 = 128.
      if (s == 255) return 255;
      int q = (d * 255) / (255 - s);
      return q >= 256 ? 255 : q;
    }
    case kColorBurn: {
      if (s == 0) return 0;
      // With s = 128, d = 200, q is 109 and the result 146; a q of 256 or more would make it
      // negative.
      int q = ((255 - d) * 255) / s;
      return q >= 256 ? 0 : 255 - q;
    }
    case kHardLight:
      return s < 128 ? (2 * s * d) / 255 : 255 - (2 * (255 - s) * (255 - d)) / 255;
    case kSoftLight: {
      if (s < 128) return d - ((255 - 2 * s) * (255 - d) * d) / 65025;
      // x is the lightened backdrop that the result nears as s goes from 128 to 255. The
      // polynomial for dark values meets the root at the seam: d = 63 gives 126, d = 64 gives 127.
      int x = d >= 64 ? static_cast<int>(std::sqrt(d * 255.0)) : (d * ((16 * d - 3060) * d / 255 + 1020)) / 255;
      return d + ((x - d) * (2 * s - 255)) / 255;
    }
    case kDifference:
      return s > d ? s - d : d - s;
    case kExclusion:
      return s + d - (2 * s * d) / 255;
  }
  return d;
}

template <int M>
inline void blendSeparable(const uint8_t* src, const uint8_t* dest, uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(blendComponent<M>(src[i], dest[i]));
}

inline void mixHsv(int mode, int rs, int gs, int bs, int rd, int gd, int bd, int* r, int* g, int* b) {
  int hs, ss, vs, hd, sd, vd;
  rgbToHsv(rs, gs, bs, &hs, &ss, &vs);
  rgbToHsv(rd, gd, bd, &hd, &sd, &vd);
  int h = hd, s = sd, v = vd;
  switch (mode) {
    case kHue:
      h = hs;
      break;
    case kSaturation:
      s = ss;
      break;
    case kColor:
      h = hs;
      s = ss;
      break;
    default:  // Luminosity
      v = vs;
      break;
  }
  hsvToRgb(h, s, v, r, g, b);
}

template <int M>
inline void blendNonSeparable(const uint8_t* src, const uint8_t* dest, uint8_t* out, SplashPixelFormat format) {
  switch (format) {
    case SplashPixelFormat::Rgb8:
    case SplashPixelFormat::Bgr8: {
      int r = out[0], g = out[1], b = out[2];
      mixHsv(M, src[0], src[1], src[2], dest[0], dest[1], dest[2], &r, &g, &b);
      out[0] = static_cast<uint8_t>(r);
      out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(b);
      break;
    }
    case SplashPixelFormat::Cmyk8: {
      // Black is added to each ink before inverting, capped at 255: ink 100 with black 200 gives
      // 0, not -45.
      auto rgb = [](const uint8_t* c, int* r, int* g, int* b) {
        *r = 255 - std::min(255, c[0] + c[3]);
        *g = 255 - std::min(255, c[1] + c[3]);
        *b = 255 - std::min(255, c[2] + c[3]);
      };
      int rs, gs, bs, rd, gd, bd;
      rgb(src, &rs, &gs, &bs);
      rgb(dest, &rd, &gd, &bd);
      int r = 255 - out[0], g = 255 - out[1], b = 255 - out[2];
      mixHsv(M, rs, gs, bs, rd, gd, bd, &r, &g, &b);
      out[0] = static_cast<uint8_t>(255 - r);
      out[1] = static_cast<uint8_t>(255 - g);
      out[2] = static_cast<uint8_t>(255 - b);
      // Black already went into the three inks, so keeping some here would count it twice.
      out[3] = 0;
      break;
    }
    default:
      out[0] = dest[0];
      break;
  }
}

template <int M>
inline void blendPixel(const uint8_t* src, const uint8_t* dest, uint8_t* out, SplashPixelFormat format) {
  if (M >= kHue)
    blendNonSeparable<M>(src, dest, out, format);
  else
    blendSeparable<M>(src, dest, out, splashComponents(format));
}

template <int M>
void blendFunction(const uint8_t* src, const uint8_t* dest, uint8_t* out, SplashPixelFormat format) {
  blendPixel<M>(src, dest, out, format);
}

template <int M>
void blendRunOf(const uint8_t* src, int srcStep, const uint8_t* dest, uint8_t* out, int n, SplashPixelFormat format) {
  for (int i = 0; i < n; ++i, src += srcStep, dest += 4, out += 4) blendPixel<M>(src, dest, out, format);
}

}  // namespace

const SplashBlendFunction blendFunctionTable[16] = {
    nullptr,
    blendFunction<kMultiply>,
    blendFunction<kScreen>,
    blendFunction<kOverlay>,
    blendFunction<kDarken>,
    blendFunction<kLighten>,
    blendFunction<kColorDodge>,
    blendFunction<kColorBurn>,
    blendFunction<kHardLight>,
    blendFunction<kSoftLight>,
    blendFunction<kDifference>,
    blendFunction<kExclusion>,
    blendFunction<kHue>,
    blendFunction<kSaturation>,
    blendFunction<kColor>,
    blendFunction<kLuminosity>,
};

int blendModeOf(SplashBlendFunction f) {
  for (int m = 1; m < 16; ++m)
    if (blendFunctionTable[m] == f) return m;
  return 0;
}

void blendRun(int mode, const uint8_t* src, int srcStep, const uint8_t* dest, uint8_t* out, int n,
              SplashPixelFormat format) {
  switch (mode) {
#define VORN_BLEND_CASE(M)                              \
  case M:                                              \
    blendRunOf<M>(src, srcStep, dest, out, n, format); \
    break;
    VORN_BLEND_CASE(kMultiply)
    VORN_BLEND_CASE(kScreen)
    VORN_BLEND_CASE(kOverlay)
    VORN_BLEND_CASE(kDarken)
    VORN_BLEND_CASE(kLighten)
    VORN_BLEND_CASE(kColorDodge)
    VORN_BLEND_CASE(kColorBurn)
    VORN_BLEND_CASE(kHardLight)
    VORN_BLEND_CASE(kSoftLight)
    VORN_BLEND_CASE(kDifference)
    VORN_BLEND_CASE(kExclusion)
    VORN_BLEND_CASE(kHue)
    VORN_BLEND_CASE(kSaturation)
    VORN_BLEND_CASE(kColor)
    VORN_BLEND_CASE(kLuminosity)
#undef VORN_BLEND_CASE
    default:
      // Mode 0 and unknown numbers leave out untouched, so the caller handles Normal itself.
      break;
  }
}

// The order of the channels gives the sixth of the hue circle, the middle one the place in it.
// (200, 100, 50) is sector 0 with part 50 of 150: h = 20, s = 255 * 150 / 200 = 191, v = 200.
void rgbToHsv(int r, int g, int b, int* h, int* s, int* v) {
  int sector, mx, mid, mn;
  if (r >= g) {
    if (g >= b) {
      sector = 0, mx = r, mid = g, mn = b;
    } else if (b >= r) {
      sector = 4, mx = b, mid = r, mn = g;
    } else {
      sector = 5, mx = r, mid = b, mn = g;
    }
  } else {
    if (r >= b) {
      sector = 1, mx = g, mid = r, mn = b;
    } else if (g >= b) {
      sector = 2, mx = g, mid = b, mn = r;
    } else {
      sector = 3, mx = b, mid = g, mn = r;
    }
  }
  // Greys get hue 0, and the divisions below never see a zero divisor, since mx > mn means mx > 0.
  if (mx == mn) {
    *h = 0;
    *s = 0;
  } else {
    // In odd sectors the middle channel falls as the hue grows, so it is measured from the top.
    int part = (sector & 1) ? mx - mid : mid - mn;
    *h = 60 * sector + part * 60 / (mx - mn);
    *s = (255 * (mx - mn)) / mx;
  }
  *v = mx;
}

void hsvToRgb(int h, int s, int v, int* r, int* g, int* b) {
  if (s == 0) {
    *r = *g = *b = v;
    return;
  }
  int i = h / 60, f = h - 60 * i;
  int p = div255(v * (255 - s));
  int q = 0, t = 0;
  // Odd sectors need the falling channel q, even ones the rising t: h = 20, s = 191, v = 200 give
  // t = 100, p = 50.
  if (i & 1)
    q = div255(v * (255 - (s * f) / 60));
  else
    t = div255(v * (255 - (s * (60 - f)) / 60));
  switch (i) {
    case 0:
      *r = v, *g = t, *b = p;
      break;
    case 1:
      *r = q, *g = v, *b = p;
      break;
    case 2:
      *r = p, *g = v, *b = t;
      break;
    case 3:
      *r = p, *g = q, *b = v;
      break;
    case 4:
      *r = t, *g = p, *b = v;
      break;
    case 5:
      *r = v, *g = p, *b = q;
      break;
    default:
      break;
  }
}
