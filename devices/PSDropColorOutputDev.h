// PSDropColorOutputDev: the PostScript output device that drops coloured ink
// (devices/ColorDropRule.h) from fill and stroke colours before it writes them; everything
// else is the PostScript device's.
#pragma once

#include "devices/PSOutputDev.h"

class PSDropColorOutputDev : public PSOutputDev {
 public:
  PSDropColorOutputDev(PSOutputSink sink, void* sinkData, XrefResolver* xref, DocumentCatalog* catalog,
                       int firstPage, int lastPage, int imageableLLX, int imageableLLY, int imageableURX,
                       int imageableURY, bool manualControl)
      : PSOutputDev(sink, sinkData, xref, catalog, firstPage, lastPage, imageableLLX, imageableLLY, imageableURX,
                    imageableURY, manualControl) {}

  void applyFillColor(GraphicsState* state) override;
  void applyStrokeColor(GraphicsState* state) override;
  // Bands of transparency pages are drawn by the raster device that drops colour too.
  SplashOutputDev* makeBandRasterDevice(int pixelFormat, const uint8_t* paper) override;
};
