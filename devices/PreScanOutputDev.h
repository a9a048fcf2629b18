// PreScanOutputDev: a device that draws nothing and only finds out whether a page uses
// transparency (a constant opacity below 1, a blend mode other than Normal, a soft mask or
// a transparency group). The PostScript device runs each page through it first: PostScript
// has no transparency, so such pages are rasterised.
#pragma once
#include "interp/OutputDev.h"

class PreScanOutputDev : public OutputDev {
 public:
  PreScanOutputDev() = default;

  bool usesTransparency() const { return transparency_; }
  // Sets the verdict when the opacity is not exactly 1 or the blend mode is not Normal.
  void noteColorUse(double opacity, int blendMode);

  bool isTopDown() override { return true; }
  bool wantsGlyphCalls() override { return true; }
  bool canFillTiles() override { return true; }
  bool canShadeNatively() override { return true; }
  bool canDrawForms() override { return false; }
  bool runsType3Glyphs() override { return true; }
  bool wantsNonText() override { return true; }

  void strokePath(GraphicsState* state) override;
  void fillPath(GraphicsState* state) override;
  void fillPathEvenOdd(GraphicsState* state) override;
  void fillTilingPattern(GraphicsState* state, ContentInterpreter* interpreter, const PdfValue& content,
                         int paintType, PdfDict* resources, const double* matrix, const double* bbox, int x0,
                         int y0, int x1, int y1, double xStep, double yStep) override;
  bool fillFunctionShading(GraphicsState* state, GfxFunctionShading* shading) override;
  bool fillAxialShading(GraphicsState* state, GfxAxialShading* shading) override;
  bool fillRadialShading(GraphicsState* state, GfxRadialShading* shading) override;
  void openTextOperator(GraphicsState* state) override;
  void paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                        bool invert, bool inlineImage) override;
  void paintImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                  ImageColorDecoder* decoder, const int* maskColors, bool inlineImage) override;
  void paintMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                        ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                        bool maskInvert) override;
  void paintSoftMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                            ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                            ImageColorDecoder* maskDecoder) override;
  void openTransparencyGroup(GraphicsState* state, const double* bbox, GfxColorSpace* blendingSpace, bool isolated,
                             bool knockout, bool forSoftMask) override;

 private:
  bool transparency_ = false;
};
