/*
 * Runs the colour drop on the graphics state before the base call, because the base device reads
 * the colour there.
 */
#include "devices/GDIDropColorOutputDev.h"

#include "devices/ColorDropRule.h"

void GDIDropColorOutputDev::applyFillColor(GraphicsState* state) {
  if (dropColor_) dropColorIfColoured(state, true);
  GDIOutputDev::applyFillColor(state);
}

void GDIDropColorOutputDev::applyStrokeColor(GraphicsState* state) {
  if (dropColor_) dropColorIfColoured(state, false);
  GDIOutputDev::applyStrokeColor(state);
}
