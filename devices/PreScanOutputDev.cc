/*
 * Watches what a page paints and raises one flag as soon as an operation needs transparency. Path,
 * shading, text and image callbacks pass the opacity and blend mode in force to noteColorUse,
 * while soft-masked images and transparency groups raise the flag outright. Nothing here lowers
 * the flag again, so the verdict covers everything one object has been shown.
 */
#include "devices/PreScanOutputDev.h"

#include "interp/ContentInterpreter.h"
#include "interp/GraphicsState.h"

// The comparison with 1 is exact, so an opacity of 0.999 already counts. An opaque operation that
// follows leaves a raised flag as it is.
void PreScanOutputDev::noteColorUse(double opacity, int blendMode) {
  if (opacity != 1 || blendMode != blendNormal) transparency_ = true;
}

void PreScanOutputDev::strokePath(GraphicsState* state) { noteColorUse(state->strokeOpacity, state->blendMode); }

void PreScanOutputDev::fillPath(GraphicsState* state) { noteColorUse(state->fillOpacity, state->blendMode); }

void PreScanOutputDev::fillPathEvenOdd(GraphicsState* state) { noteColorUse(state->fillOpacity, state->blendMode); }

void PreScanOutputDev::fillTilingPattern(GraphicsState* state, ContentInterpreter* interpreter,
                                         const PdfValue& content, int paintType, PdfDict* resources,
                                         const double* matrix, const double* bbox, int, int, int, int, double,
                                         double) {
  if (paintType == 1) {
    // A coloured cell's own operations decide; one cell tells as much as all of them.
    interpreter->runFormStream(content, resources, matrix, bbox);
  } else {
    // An uncoloured cell is painted in the current fill colour, so the fill state decides without
    // running the cell.
    noteColorUse(state->fillOpacity, state->blendMode);
  }
}

bool PreScanOutputDev::fillFunctionShading(GraphicsState* state, GfxFunctionShading*) {
  noteColorUse(state->fillOpacity, state->blendMode);
  return true;
}

bool PreScanOutputDev::fillAxialShading(GraphicsState* state, GfxAxialShading*) {
  noteColorUse(state->fillOpacity, state->blendMode);
  return true;
}

bool PreScanOutputDev::fillRadialShading(GraphicsState* state, GfxRadialShading*) {
  noteColorUse(state->fillOpacity, state->blendMode);
  return true;
}

void PreScanOutputDev::openTextOperator(GraphicsState* state) {
  const int mode = state->renderMode;
  // Even modes fill; modes whose low two bits are 1 or 2 stroke. Mode 6 does both (6 & 1 is 0, 6 &
  // 3 is 2); modes 3 and 7 paint nothing and are not counted.
  if ((mode & 1) == 0) noteColorUse(state->fillOpacity, state->blendMode);
  if ((mode & 3) == 1 || (mode & 3) == 2) noteColorUse(state->strokeOpacity, state->blendMode);
}

void PreScanOutputDev::paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width,
                                        int height, bool invert, bool inlineImage) {
  noteColorUse(state->fillOpacity, state->blendMode);
  // The base reads an inline image's data, so that the content after it is read right.
  OutputDev::paintStencilMask(state, ref, stream, width, height, invert, inlineImage);
}

void PreScanOutputDev::paintImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                                  ImageColorDecoder* decoder, const int* maskColors, bool inlineImage) {
  noteColorUse(state->fillOpacity, state->blendMode);
  OutputDev::paintImage(state, ref, stream, width, height, decoder, maskColors, inlineImage);
}

void PreScanOutputDev::paintMaskedImage(GraphicsState* state, const PdfValue&, Stream*, int, int,
                                        ImageColorDecoder*, Stream*, int, int, bool) {
  // This call has no inline-image flag, so there is no image data in the content to read past and
  // the base is not called.
  noteColorUse(state->fillOpacity, state->blendMode);
}

void PreScanOutputDev::paintSoftMaskedImage(GraphicsState*, const PdfValue&, Stream*, int, int, ImageColorDecoder*,
                                            Stream*, int, int, ImageColorDecoder*) {
  // A soft mask gives each pixel its own opacity, so the flag goes up even at opacity 1 and Normal
  // blending.
  transparency_ = true;
}

void PreScanOutputDev::openTransparencyGroup(GraphicsState*, const double*, GfxColorSpace*, bool, bool, bool) {
  transparency_ = true;
}
