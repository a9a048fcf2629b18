#include "devices/PSDropColorOutputDev.h"

#include "devices/ColorDropRule.h"

void PSDropColorOutputDev::applyFillColor(GraphicsState* state) {
  dropColorIfColoured(state, true);
  PSOutputDev::applyFillColor(state);
}

void PSDropColorOutputDev::applyStrokeColor(GraphicsState* state) {
  dropColorIfColoured(state, false);
  PSOutputDev::applyStrokeColor(state);
}
