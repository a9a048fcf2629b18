// The pixel pipe of one painting operation: source colour, shape and opacity, soft mask,
// blend function, group correction, and the store in the pixmap's format (through the
// halftone for Mono1). A rasteriser prepares one per operation; the pixels themselves are
// written by run kernels that are chosen once per run (by pixel format and by whether the
// simple compositing case applies), never per pixel.
#pragma once
#include <cstdint>

#include "raster/SplashTypes.h"

class SplashPattern;
class SplashPixmap;
class SplashHalftone;
struct SplashPixelPipe;

// Writes n pixels of row y from column x. Per pixel inputs, each optional:
//  - index: bytes that select the source alpha from the pipe's tables (aTable without a soft
//    mask, shapeTable with one); with skipZero set, index 0 leaves the pixel untouched;
//  - shapes: the shape of each pixel (a negative shape leaves the pixel untouched);
//  - colors: source colours in the storage order of the image format (a grey byte for Mono1
//    targets); without them the pipe's constant srcColor (SplashColorBytes order) is used.
// Without index and shapes the pipe's own shape (when it uses one) serves every pixel.
// *first and *last receive the first and last column written (first > last when none).
typedef void (*SplashPipeRun)(const SplashPixelPipe& pipe, int x, int y, int n, const uint8_t* index,
                              const double* shapes, const uint8_t* colors, int* first, int* last);

struct SplashPixelPipe {
  int x, y;                  // the pixel the next single write goes to
  SplashPattern* pattern;    // set only when the colour varies with the position
  double inputAlpha;         // x 255 when the shape is used and there is no soft mask
  bool usesShape;
  uint8_t fixedSrcAlpha;     // floor(alpha x 255 + 0.5), without shape and soft mask
  const uint8_t* srcColor;   // the caller's colour or srcColorValue
  SplashColorBytes srcColorValue;
  double shape;              // shape of the next single write
  bool opaque;               // alpha 1, no soft mask, no shape, not in a non-isolated group
  int rule;                  // compositing rule 0 to 8
  int groupComponents;       // components corrected against a group backdrop (0 = none)

  // The target and the state, fixed when the pipe is prepared.
  SplashPixelFormat format;
  uint8_t* data;
  int rowStride;
  int width;
  int height;
  uint8_t* alpha;
  const SplashHalftone* halftone;
  const SplashPixmap* softMask;
  const uint8_t* backdropAlpha;  // null unless in a non-isolated group with a backdrop alpha
  int backdropWidth, backdropHeight, backdropX, backdropY;
  int blendMode;  // 0 for none
  const uint8_t* aTable;
  const double* shapeTable;
  bool skipZero;

  SplashPipeRun simpleRun[2][2];  // [has index][has colours], for the simple case
  SplashPipeRun generalRun;
  // Stores the constant colour with alpha 255: what the simple kernel does for pixels whose
  // source alpha is 255.
  SplashPipeRun solidRun;
  bool simple;  // no blend, soft mask, backdrop or group correction

  // The kernel for a run with these inputs.
  SplashPipeRun kernelFor(bool hasIndex, bool hasShapes, bool hasColors) const {
    // A pipe that uses a shape but writes with shape 1 composes like one without (the fixed
    // source alpha is the same rounding of alpha x 255).
    if (simple && !hasShapes && (hasIndex || !usesShape || shape == 1.0)) return simpleRun[hasIndex][hasColors];
    return generalRun;
  }
  // True when a run of fully covered pixels may be written with solidRun: the simple case
  // with a constant colour whose source alpha for full coverage (fullAlpha) is 255.
  bool solidFor(int fullAlpha) const { return simple && !pattern && fullAlpha == 255; }
};

// Fills the kernel fields of a pipe for its format.
void selectPipeKernels(SplashPixelPipe* pipe);
