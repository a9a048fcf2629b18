#include "interp/OutputDev.h"

#include "foundation/Checked.h"
#include "interp/AffineMatrix.h"
#include "interp/ImageColorDecoder.h"
#include "reader/Stream.h"

namespace {

// Reads and drops the bytes of an inline image that the device does not draw: height rows
// of rowBytes each, so that the content parser continues right after the data.
void skipInlineData(Stream* stream, int64_t rowBytes, int height) {
  stream->rewind();
  unsigned char buffer[4096];
  for (int64_t left = rowBytes * height; left > 0;) {
    int n = static_cast<int>(left < static_cast<int64_t>(sizeof buffer) ? left : sizeof buffer);
    int got = stream->readBlock(buffer, n);
    if (got < n) break;
    left -= got;
  }
  stream->finish();
}

}  // namespace

OutputDev::OutputDev() {
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  for (int i = 0; i < 6; ++i) defaultMatrix_[i] = defaultInverse_[i] = identity[i];
}

OutputDev::~OutputDev() {}

void OutputDev::storeDefaultMatrix(const double* m) {
  for (int i = 0; i < 6; ++i) defaultMatrix_[i] = m[i];
  // A singular page matrix has no inverse: device points then map to the user origin.
  if (!invertAffine(m, defaultInverse_)) {
    for (double& v : defaultInverse_) v = 0;
  }
}

bool OutputDev::acceptPageSlice(PageNode*, double, double, int, bool, bool, int, int, int, int, bool,
                                DocumentCatalog*, AbortCheckFunc, void*) {
  return true;
}

void OutputDev::beginPage(int, GraphicsState*) {}
void OutputDev::finishPage() {}
void OutputDev::flushOutput() {}

void OutputDev::deviceToUser(double dx, double dy, double* ux, double* uy) {
  applyAffine(defaultInverse_, dx, dy, ux, uy);
}

void OutputDev::userToDevice(double ux, double uy, int* dx, int* dy) {
  const double* m = defaultMatrix_;
  *dx = saturateToInt(m[0] * ux + m[2] * uy + m[4] + 0.5);
  *dy = saturateToInt(m[1] * ux + m[3] * uy + m[5] + 0.5);
}

void OutputDev::pushState(GraphicsState*) {}
void OutputDev::popState(GraphicsState*) {}

void OutputDev::applyAll(GraphicsState* state) {
  // The fill colour comes before the stroke colour space.
  applyLineDash(state);
  applyFlatness(state);
  applyLineJoin(state);
  applyLineCap(state);
  applyMiterLimit(state);
  applyLineWidth(state);
  applyStrokeAdjust(state);
  applyFillColorSpace(state);
  applyFillColor(state);
  applyStrokeColorSpace(state);
  applyStrokeColor(state);
  applyBlendMode(state);
  applyFillOpacity(state);
  applyStrokeOpacity(state);
  applyFillOverprint(state);
  applyStrokeOverprint(state);
  applyTransfer(state);
  applyFont(state);
}

void OutputDev::applyMatrix(GraphicsState*, double, double, double, double, double, double) {}
void OutputDev::applyLineDash(GraphicsState*) {}
void OutputDev::applyFlatness(GraphicsState*) {}
void OutputDev::applyLineJoin(GraphicsState*) {}
void OutputDev::applyLineCap(GraphicsState*) {}
void OutputDev::applyMiterLimit(GraphicsState*) {}
void OutputDev::applyLineWidth(GraphicsState*) {}
void OutputDev::applyStrokeAdjust(GraphicsState*) {}
void OutputDev::applyFillColorSpace(GraphicsState*) {}
void OutputDev::applyStrokeColorSpace(GraphicsState*) {}
void OutputDev::applyFillColor(GraphicsState*) {}
void OutputDev::applyStrokeColor(GraphicsState*) {}
void OutputDev::applyBlendMode(GraphicsState*) {}
void OutputDev::applyFillOpacity(GraphicsState*) {}
void OutputDev::applyStrokeOpacity(GraphicsState*) {}
void OutputDev::applyFillOverprint(GraphicsState*) {}
void OutputDev::applyStrokeOverprint(GraphicsState*) {}
void OutputDev::applyTransfer(GraphicsState*) {}
void OutputDev::applyFont(GraphicsState*) {}
void OutputDev::applyTextMatrix(GraphicsState*) {}
void OutputDev::applyCharSpacing(GraphicsState*) {}
void OutputDev::applyRenderMode(GraphicsState*) {}
void OutputDev::applyTextRise(GraphicsState*) {}
void OutputDev::applyWordSpacing(GraphicsState*) {}
void OutputDev::applyHorizScaling(GraphicsState*) {}
void OutputDev::applyTextPosition(GraphicsState*) {}
void OutputDev::applyTextShift(GraphicsState*, double) {}

void OutputDev::strokePath(GraphicsState*) {}
void OutputDev::fillPath(GraphicsState*) {}
void OutputDev::fillPathEvenOdd(GraphicsState*) {}
void OutputDev::fillTilingPattern(GraphicsState*, ContentInterpreter*, const PdfValue&, int, PdfDict*,
                                  const double*, const double*, int, int, int, int, double, double) {}
bool OutputDev::fillFunctionShading(GraphicsState*, GfxFunctionShading*) { return false; }
bool OutputDev::fillAxialShading(GraphicsState*, GfxAxialShading*) { return false; }
bool OutputDev::fillRadialShading(GraphicsState*, GfxRadialShading*) { return false; }
bool OutputDev::fillGouraudTriangleShading(GraphicsState*, GfxGouraudTriangleShading*) { return false; }
bool OutputDev::fillPatchMeshShading(GraphicsState*, GfxPatchMeshShading*) { return false; }
void OutputDev::clipWithPath(GraphicsState*) {}
void OutputDev::clipWithPathEvenOdd(GraphicsState*) {}
void OutputDev::clipWithStrokeOutline(GraphicsState*) {}
void OutputDev::openTextOperator(GraphicsState*) {}
void OutputDev::closeTextOperator(GraphicsState*) {}
void OutputDev::openString(GraphicsState*, ByteString*) {}
void OutputDev::closeString(GraphicsState*) {}
void OutputDev::paintGlyph(GraphicsState*, double, double, double, double, double, double, uint32_t, int,
                           const uint32_t*, int) {}
void OutputDev::paintString(GraphicsState*, ByteString*) {}
bool OutputDev::openType3Glyph(GraphicsState*, double, double, double, double, uint32_t, const uint32_t*, int) {
  return false;
}
void OutputDev::closeType3Glyph(GraphicsState*) {}
void OutputDev::finishTextObject(GraphicsState*) {}

void OutputDev::paintStencilMask(GraphicsState*, const PdfValue&, Stream* stream, int width, int height, bool,
                                 bool inlineImage) {
  if (inlineImage) skipInlineData(stream, (static_cast<int64_t>(width) + 7) / 8, height);
}

void OutputDev::fillStencilMaskWithPattern(GraphicsState* state, ContentInterpreter*, const PdfValue& ref,
                                           Stream* stream, int width, int height, bool invert, bool inlineImage) {
  paintStencilMask(state, ref, stream, width, height, invert, inlineImage);
}

void OutputDev::paintImage(GraphicsState*, const PdfValue&, Stream* stream, int width, int height,
                           ImageColorDecoder* decoder, const int*, bool inlineImage) {
  if (!inlineImage) return;
  const int64_t bits = static_cast<int64_t>(width) * decoder->componentCount * decoder->bits;
  skipInlineData(stream, (bits + 7) / 8, height);
}

void OutputDev::paintMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                                 ImageColorDecoder* decoder, Stream*, int, int, bool) {
  paintImage(state, ref, stream, width, height, decoder, nullptr, false);
}

void OutputDev::paintSoftMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width,
                                     int height, ImageColorDecoder* decoder, Stream*, int, int,
                                     ImageColorDecoder*) {
  paintImage(state, ref, stream, width, height, decoder, nullptr, false);
}

void OutputDev::openOpiProxy(GraphicsState*, PdfDict*) {}
void OutputDev::closeOpiProxy(GraphicsState*, PdfDict*) {}
void OutputDev::setType3Advance(GraphicsState*, double, double) {}
void OutputDev::setType3AdvanceAndBounds(GraphicsState*, double, double, double, double, double, double) {}
void OutputDev::paintForm(ObjRef) {}
void OutputDev::passPostScriptXObject(Stream*, Stream*) {}
void OutputDev::openTransparencyGroup(GraphicsState*, const double*, GfxColorSpace*, bool, bool, bool) {}
void OutputDev::closeTransparencyGroup(GraphicsState*) {}
void OutputDev::compositeTransparencyGroup(GraphicsState*, const double*) {}
void OutputDev::installSoftMask(GraphicsState*, const double*, bool, Function*, const ColorComponents&) {}
void OutputDev::removeSoftMask(GraphicsState*) {}
void OutputDev::handleLink(PageLink*, void*) {}
bool OutputDev::queryVectorAntialias() { return false; }
void OutputDev::switchVectorAntialias(bool) {}
