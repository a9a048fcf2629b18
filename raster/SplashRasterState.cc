/*
 * Builds, copies and frees one set of painting parameters: matrix, patterns, alphas, line style,
 * clip, halftone and soft mask. Both size-based constructors run initDefaults and then add the
 * halftone, which it leaves unset. A copy gets its own patterns, halftone, dash array and clip, so
 * changing or deleting one state leaves the other's intact, but it shares the blend function and
 * soft mask pointers.
 */
#include "raster/SplashRasterState.h"

#include <cstring>

#include "foundation/Memory.h"
#include "raster/SplashPixmap.h"

void SplashRasterState::initDefaults(int width, int height, bool vectorAntialias) {
  static const uint8_t black[4] = {0, 0, 0, 0};
  matrix[0] = 1;
  matrix[1] = 0;
  matrix[2] = 0;
  matrix[3] = 1;
  matrix[4] = 0;
  matrix[5] = 0;
  // Two separate objects, since the destructor deletes each pattern on its own.
  strokePattern = new SplashSolidColor(black);
  fillPattern = new SplashSolidColor(black);
  blendFunction = nullptr;
  strokeAlpha = 1;
  fillAlpha = 1;
  lineWidth = 0;
  lineCap = 0;
  lineJoin = 0;
  miterLimit = 10;
  flatness = 1;
  dashArray = nullptr;
  dashCount = 0;
  dashPhase = 0;
  strokeAdjust = false;
  clip = new SplashClipRegion(0, 0, width, height, vectorAntialias);
  softMask = nullptr;
  ownsSoftMask = false;
  inNonIsolatedGroup = false;
  next = nullptr;
}

SplashRasterState::SplashRasterState(int width, int height, bool vectorAntialias, const SplashHalftoneParams* params) {
  initDefaults(width, height, vectorAntialias);
  halftone = new SplashHalftone(params);
}

SplashRasterState::SplashRasterState(int width, int height, bool vectorAntialias, const SplashHalftone& ht) {
  initDefaults(width, height, vectorAntialias);
  halftone = new SplashHalftone(ht);
}

SplashRasterState::SplashRasterState(const SplashRasterState& other) {
  std::memcpy(matrix, other.matrix, sizeof(matrix));
  strokePattern = other.strokePattern->clone();
  fillPattern = other.fillPattern->clone();
  halftone = new SplashHalftone(*other.halftone);
  blendFunction = other.blendFunction;
  strokeAlpha = other.strokeAlpha;
  fillAlpha = other.fillAlpha;
  lineWidth = other.lineWidth;
  lineCap = other.lineCap;
  lineJoin = other.lineJoin;
  miterLimit = other.miterLimit;
  flatness = other.flatness;
  dashArray = nullptr;
  dashCount = 0;
  dashPhase = other.dashPhase;
  // A null array or a count of 0 leaves the copy with no dash, whatever the other field held.
  if (other.dashArray && other.dashCount > 0) {
    dashCount = other.dashCount;
    dashArray = static_cast<double*>(memAllocN(dashCount, sizeof(double)));
    std::memcpy(dashArray, other.dashArray, sizeof(double) * dashCount);
  }
  strokeAdjust = other.strokeAdjust;
  clip = new SplashClipRegion(*other.clip);
  softMask = other.softMask;
  // The copy only borrows the mask, so it is deleted once, by its owner, which must outlive the
  // copy's use of it.
  ownsSoftMask = false;
  inNonIsolatedGroup = other.inNonIsolatedGroup;
  next = nullptr;
}

// States linked through next are not deleted here.
SplashRasterState::~SplashRasterState() {
  delete strokePattern;
  delete fillPattern;
  delete halftone;
  memFree(dashArray);
  delete clip;
  if (ownsSoftMask) delete softMask;
}

void SplashRasterState::setDash(const double* array, int count, double phase) {
  // The old array goes first, so the argument must not point into this state's own dashArray.
  memFree(dashArray);
  dashArray = nullptr;
  // A negative count becomes 0, which leaves no array, though the phase is still stored.
  dashCount = count > 0 ? count : 0;
  if (dashCount > 0) {
    dashArray = static_cast<double*>(memAllocN(dashCount, sizeof(double)));
    std::memcpy(dashArray, array, sizeof(double) * dashCount);
  }
  dashPhase = phase;
}
