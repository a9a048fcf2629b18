// One level of the rasteriser's save stack: matrix, paint patterns, halftone, blend function,
// opacities, line style, dash, stroke adjustment, clip and soft mask.
#pragma once
#include <cstdint>

#include "raster/SplashBlend.h"
#include "raster/SplashClipRegion.h"
#include "raster/SplashHalftone.h"
#include "raster/SplashPattern.h"

class SplashPixmap;

class SplashRasterState {
 public:
  // The state of a new rasteriser over a width x height pixmap; the halftone is built from the
  // parameters (the default ones when null).
  SplashRasterState(int width, int height, bool vectorAntialias, const SplashHalftoneParams* params);
  // The same with a copy of the given halftone.
  SplashRasterState(int width, int height, bool vectorAntialias, const SplashHalftone& halftone);
  // A copy for a save: patterns cloned, halftone and clip copied, the soft mask shared without
  // being owned, next null.
  explicit SplashRasterState(const SplashRasterState& other);
  SplashRasterState& operator=(const SplashRasterState&) = delete;
  ~SplashRasterState();

  // Copies count values (none when count <= 0).
  void setDash(const double* array, int count, double phase);

  double matrix[6];
  SplashPattern* strokePattern;
  SplashPattern* fillPattern;
  SplashHalftone* halftone;
  SplashBlendFunction blendFunction;
  double strokeAlpha;
  double fillAlpha;
  double lineWidth;
  int32_t lineCap;   // 0 butt, 1 round, 2 projecting square
  int32_t lineJoin;  // 0 miter, 1 round, 2 bevel
  double miterLimit;
  double flatness;
  double* dashArray;
  int32_t dashCount;
  double dashPhase;
  bool strokeAdjust;
  SplashClipRegion* clip;
  SplashPixmap* softMask;
  bool ownsSoftMask;
  bool inNonIsolatedGroup;
  SplashRasterState* next;

 private:
  void initDefaults(int width, int height, bool vectorAntialias);
};
