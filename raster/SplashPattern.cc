/*
 * Answers row colour requests pixel by pixel through colorAt, which a solid colour fills
 * identically everywhere.
 */
#include "raster/SplashPattern.h"

bool SplashPattern::colorRow(int x, int y, int n, int components, uint8_t* out, uint8_t*) const {
  SplashColorBytes c;
  for (int i = 0; i < n; ++i, out += components) {
    colorAt(x + i, y, c);
    for (int k = 0; k < components; ++k) out[k] = c[k];
  }
  return false;
}

SplashSolidColor::SplashSolidColor(const uint8_t* color) {
  // Four bytes are read whatever the format, so even a grey colour needs a four-byte array.
  for (int i = 0; i < 4; ++i) color_[i] = color[i];
}

SplashPattern* SplashSolidColor::clone() const { return new SplashSolidColor(color_); }

void SplashSolidColor::colorAt(int, int, uint8_t* out) const {
  for (int i = 0; i < 4; ++i) out[i] = color_[i];
}
