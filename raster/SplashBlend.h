// The sixteen PDF blend modes in 8-bit integer arithmetic. Normal is represented by no
// function at all. The separable modes work on the stored bytes (Cmyk8 inks included); the
// non-separable ones go through a hue, saturation and value decomposition.
#pragma once
#include <cstdint>

#include "raster/SplashTypes.h"

// (source, backdrop, out blended, pixel format), colours in SplashColorBytes order.
typedef void (*SplashBlendFunction)(const uint8_t* src, const uint8_t* dest, uint8_t* blend, SplashPixelFormat format);

// Indexed by the graphics state's blend mode 0 (Normal, null) to 15 (Luminosity).
extern const SplashBlendFunction blendFunctionTable[16];

// The mode of a function of the table (1 to 15), or 0 for null or an unknown function.
int blendModeOf(SplashBlendFunction f);

// Blends n pixels of canonical four-byte colours: src advances by srcStep bytes a pixel
// (0 for one colour), dest and out by 4. The mode is chosen once for the whole run.
void blendRun(int mode, const uint8_t* src, int srcStep, const uint8_t* dest, uint8_t* out, int n,
              SplashPixelFormat format);

// h in degrees 0..359, sat and v 0..255.
void rgbToHsv(int r, int g, int b, int* h, int* s, int* v);
// Writes nothing for h >= 360.
void hsvToRgb(int h, int s, int v, int* r, int* g, int* b);
