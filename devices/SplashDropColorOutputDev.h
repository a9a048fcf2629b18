// SplashDropColorOutputDev: the raster output device that drops coloured ink
// (devices/ColorDropRule.h) from fill and stroke colours before it paints them; everything
// else is the raster device's. Bitmaps asked for with colour dropping, and the raster bands
// of colour-dropping PostScript output, are drawn through it.
#pragma once

#include "devices/SplashOutputDev.h"

class SplashDropColorOutputDev : public SplashOutputDev {
 public:
  using SplashOutputDev::SplashOutputDev;

  void applyFillColor(GraphicsState* state) override;
  void applyStrokeColor(GraphicsState* state) override;
};
