/*
 * The drop rule acts on the graphics state first, because the base method then builds its pattern
 * from that state.
 */
#include "devices/SplashDropColorOutputDev.h"

#include "devices/ColorDropRule.h"

void SplashDropColorOutputDev::applyFillColor(GraphicsState* state) {
  dropColorIfColoured(state, true);
  SplashOutputDev::applyFillColor(state);
}

void SplashDropColorOutputDev::applyStrokeColor(GraphicsState* state) {
  dropColorIfColoured(state, false);
  SplashOutputDev::applyStrokeColor(state);
}
