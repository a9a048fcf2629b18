/*
 * Judges colour by the space's converted RGB or CMYK values, but writes the replacement straight
 * into the state's own components.
 */
#include "devices/ColorDropRule.h"

#include "interp/ColorComponents.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsState.h"

void dropColorIfColoured(GraphicsState* state, bool fill) {
  GfxColorSpace* space = fill ? state->fillColorSpace : state->strokeColorSpace;
  ColorComponents* color = fill ? &state->fillColor : &state->strokeColor;
  if (!space) return;
  const ColorSpaceKind kind = space->kind();
  if (kind == csDeviceRGB) {
    RgbComponents rgb;
    space->toRgb(*color, &rgb);
    if (rgb.r != rgb.g || rgb.g != rgb.b) {
      for (int i = 0; i < 3; ++i) color->c[i] = kFixedOne;
    }
  } else if (kind == csDeviceCMYK || kind == csSeparation) {
    CmykComponents cmyk;
    space->toCmyk(*color, &cmyk);
    // Black alone does not count as colour. Clearing four components serves both kinds, since a
    // Separation's tint of 0 is no ink.
    if (cmyk.c != 0 || cmyk.m != 0 || cmyk.y != 0) {
      for (int i = 0; i < 4; ++i) color->c[i] = 0;
    }
  }
}
