/*
 * Coloured ink is dropped from the graphics state before the base device writes the colour, and
 * transparency bands go through a raster device made with the same purpose, so both output paths
 * match.
 */
#include "devices/PSDropColorOutputDev.h"

#include "devices/SplashDropColorOutputDev.h"

#include "devices/ColorDropRule.h"

void PSDropColorOutputDev::applyFillColor(GraphicsState* state) {
  dropColorIfColoured(state, true);
  PSOutputDev::applyFillColor(state);
}

void PSDropColorOutputDev::applyStrokeColor(GraphicsState* state) {
  dropColorIfColoured(state, false);
  PSOutputDev::applyStrokeColor(state);
}

SplashOutputDev* PSDropColorOutputDev::makeBandRasterDevice(int pixelFormat, const uint8_t* paper) {
  return new SplashDropColorOutputDev(static_cast<SplashPixelFormat>(pixelFormat), 1, false, paper, false, false);
}
