#include "raster/SplashPattern.h"

SplashSolidColor::SplashSolidColor(const uint8_t* color) {
  for (int i = 0; i < 4; ++i) color_[i] = color[i];
}

SplashPattern* SplashSolidColor::clone() const { return new SplashSolidColor(color_); }

void SplashSolidColor::colorAt(int, int, uint8_t* out) const {
  for (int i = 0; i < 4; ++i) out[i] = color_[i];
}
