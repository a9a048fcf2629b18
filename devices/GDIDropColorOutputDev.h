// GDIDropColorOutputDev: the GDI output device the host interface builds. With its drop
// flag set it drops coloured ink (devices/ColorDropRule.h) from fill and stroke colours
// before the GDI device applies them, so the raster and the recorded GDI operations both
// see the replaced colours; with the flag off it is the GDI device unchanged.
#pragma once

#include "devices/GDIOutputDev.h"

class GDIDropColorOutputDev : public GDIOutputDev {
 public:
  GDIDropColorOutputDev(plat::HDC dc, plat::DIBColorMode mode, bool singleRect, XrefResolver* xref, bool dropColor)
      : GDIOutputDev(dc, mode, singleRect, xref), dropColor_(dropColor) {}

  void applyFillColor(GraphicsState* state) override;
  void applyStrokeColor(GraphicsState* state) override;

 private:
  bool dropColor_;
};
