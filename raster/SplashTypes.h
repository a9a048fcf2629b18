// Basic types of the rasteriser: pixel formats, colours, result codes and clip verdicts, and
// the small arithmetic helpers that every raster file shares.
#pragma once
#include <cmath>
#include <cstdint>

#include "foundation/Limits.h"

// Pixel formats of a SplashPixmap. The values of the host's DIB colour modes 0 to 3 pass
// through unchanged.
enum class SplashPixelFormat : int32_t {
  Mono1 = 0,  // one bit per pixel, most significant bit first, set bit = white
  Gray8 = 1,  // grey byte, 0 black
  Rgb8 = 2,   // bytes R, G, B
  Bgr8 = 3,   // bytes B, G, R
  Cmyk8 = 4,  // bytes C, M, Y, K, 0 = no ink
};

// A colour as four bytes in component order: grey in byte 0 for Mono1 and Gray8; R, G, B for
// both RGB formats (only the store into a Bgr8 pixmap reverses them); C, M, Y, K for Cmyk8.
typedef uint8_t SplashColorBytes[4];

// Result codes of the rasteriser and of path operations. 5 is not used.
enum class SplashStatus : int32_t {
  Ok = 0,
  NoCurrentPoint = 1,
  EmptyPath = 2,
  BogusPath = 3,
  NothingSaved = 4,
  NoGlyph = 6,
  FormatMismatch = 7,
  SingularMatrix = 8,
};

// How the clip treats a rectangle or span.
enum class SplashClipVerdict : int32_t {
  AllInside = 0,
  AllOutside = 1,
  PartlyClipped = 2,
};

// Colour components of a format as the pipe and the blend functions see them.
inline int splashComponents(SplashPixelFormat f) {
  switch (f) {
    case SplashPixelFormat::Rgb8:
    case SplashPixelFormat::Bgr8:
      return 3;
    case SplashPixelFormat::Cmyk8:
      return 4;
    default:
      return 1;
  }
}

// Bytes per pixel of a byte format (Mono1 counts as 1: its images are grey bytes).
inline int splashPixelBytes(SplashPixelFormat f) { return splashComponents(f); }

// Integer approximation of v / 255 with div255(x * 255) = x for every byte x.
inline int div255(int v) { return (v + (v >> 8) + 128) >> 8; }

// A device coordinate made safe for integer conversion: NaN becomes 0 and values are clamped
// to +-2^28, far outside any pixmap.
inline double clampDeviceCoord(double v) {
  if (v != v) return 0;
  if (v > limits::kMaxDeviceCoordinate) return limits::kMaxDeviceCoordinate;
  if (v < -limits::kMaxDeviceCoordinate) return -limits::kMaxDeviceCoordinate;
  return v;
}

// floor and ceil of a device coordinate as an int, after clamping.
inline int splashFloor(double v) { return static_cast<int>(std::floor(clampDeviceCoord(v))); }
inline int splashCeil(double v) { return static_cast<int>(std::ceil(clampDeviceCoord(v))); }
