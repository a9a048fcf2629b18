// TraceOutputDev: an output device that draws nothing and writes one line per call it
// receives, for tests and for `vorn trace`. A line is the operation's name followed by its
// arguments separated by blanks; numbers are written with %g (negative zero as 0). Calls
// with many arguments of different meaning write them as key=value.
//
// Formats (state fields are read from the state handed to the call):
//   beginPage N WIDTH HEIGHT            page size in device pixels
//   storeDefaultMatrix A B C D E F
//   applyMatrix A B C D E F ctm A B C D E F
//   applyLineDash [D1 D2 ...] PHASE
//   applyFillColorSpace KIND N          KIND as DeviceGray, ICCBased, Pattern...; N components
//   applyFillColor C1 ... CN            components as reals (a Pattern space: its underlying)
//   applyBlendMode NAME
//   applyTransfer K1 K2 K3 K4           function kinds, '-' for none
//   fillPath m X Y l X Y c X1 Y1 X2 Y2 X3 Y3 h ...   the path in user space
//   paintImage ref=NUM.GEN|inline w=W h=H cs=KIND bpc=B comps=N colorKey=[..]|- data=BYTES:HASH
//   fillStencilMaskWithPattern ref=NUM.GEN|inline w=W h=H invert=0|1 inline=0|1
//       pattern=tiling paint=P|shading type=T data=BYTES:HASH
//                                       the device only records it (no pattern is painted)
//   fillTilingPattern paint=P matrix=[..] bbox=[..] cols=X0..X1 rows=Y0..Y1 step=[XS YS]
//   installSoftMask bbox=[..] alpha=0|1 transfer=KIND|- backdrop=[first four components]
// Image data is read the way a drawing device reads it (rows of packed samples) and shown as
// its byte count and FNV-1a hash; inline images are always read whole, as devices must.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "interp/OutputDev.h"

class TraceOutputDev : public OutputDev {
 public:
  struct Options {
    bool topDown = true;
    bool glyphCalls = true;
    bool type3Glyphs = true;
    bool fillTiles = false;
    bool drawForms = false;
    bool nonText = true;
    bool vectorAntialias = false;
    // Read and hash the data of images and masks.
    bool readImageData = true;
  };

  // Lines go to the file, or are kept (text()) when it is null.
  explicit TraceOutputDev(FILE* out = nullptr);
  TraceOutputDev(FILE* out, const Options& options);
  ~TraceOutputDev() override;

  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }
  // Lines written since construction.
  int64_t lineCount() const { return lines_; }

  bool isTopDown() override { return options_.topDown; }
  bool wantsGlyphCalls() override { return options_.glyphCalls; }
  bool canFillTiles() override { return options_.fillTiles; }
  bool canDrawForms() override { return options_.drawForms; }
  bool runsType3Glyphs() override { return options_.type3Glyphs; }
  bool wantsNonText() override { return options_.nonText; }
  void storeDefaultMatrix(const double* ctm) override;
  bool acceptPageSlice(PageNode* page, double hDPI, double vDPI, int rotation, bool useMediaBox, bool crop,
                       int sliceX, int sliceY, int sliceW, int sliceH, bool printing, DocumentCatalog* catalog,
                       AbortCheckFunc abortCheck, void* abortData) override;
  void beginPage(int pageNumber, GraphicsState* state) override;
  void finishPage() override;
  void flushOutput() override;

  void pushState(GraphicsState* state) override;
  void popState(GraphicsState* state) override;
  void applyAll(GraphicsState* state) override;
  void applyMatrix(GraphicsState* state, double m11, double m12, double m21, double m22, double m31,
                   double m32) override;
  void applyLineDash(GraphicsState* state) override;
  void applyFlatness(GraphicsState* state) override;
  void applyLineJoin(GraphicsState* state) override;
  void applyLineCap(GraphicsState* state) override;
  void applyMiterLimit(GraphicsState* state) override;
  void applyLineWidth(GraphicsState* state) override;
  void applyStrokeAdjust(GraphicsState* state) override;
  void applyFillColorSpace(GraphicsState* state) override;
  void applyStrokeColorSpace(GraphicsState* state) override;
  void applyFillColor(GraphicsState* state) override;
  void applyStrokeColor(GraphicsState* state) override;
  void applyBlendMode(GraphicsState* state) override;
  void applyFillOpacity(GraphicsState* state) override;
  void applyStrokeOpacity(GraphicsState* state) override;
  void applyFillOverprint(GraphicsState* state) override;
  void applyStrokeOverprint(GraphicsState* state) override;
  void applyTransfer(GraphicsState* state) override;
  void applyFont(GraphicsState* state) override;
  void applyTextMatrix(GraphicsState* state) override;
  void applyCharSpacing(GraphicsState* state) override;
  void applyRenderMode(GraphicsState* state) override;
  void applyTextRise(GraphicsState* state) override;
  void applyWordSpacing(GraphicsState* state) override;
  void applyHorizScaling(GraphicsState* state) override;
  void applyTextPosition(GraphicsState* state) override;
  void applyTextShift(GraphicsState* state, double shift) override;

  void strokePath(GraphicsState* state) override;
  void fillPath(GraphicsState* state) override;
  void fillPathEvenOdd(GraphicsState* state) override;
  void fillTilingPattern(GraphicsState* state, ContentInterpreter* interpreter, const PdfValue& content,
                         int paintType, PdfDict* resources, const double* matrix, const double* bbox, int x0, int y0,
                         int x1, int y1, double xStep, double yStep) override;
  void clipWithPath(GraphicsState* state) override;
  void clipWithPathEvenOdd(GraphicsState* state) override;
  void clipWithStrokeOutline(GraphicsState* state) override;
  void openTextOperator(GraphicsState* state) override;
  void closeTextOperator(GraphicsState* state) override;
  void openString(GraphicsState* state, ByteString* text) override;
  void closeString(GraphicsState* state) override;
  void paintGlyph(GraphicsState* state, double x, double y, double dx, double dy, double originX, double originY,
                  uint32_t code, int codeBytes, const uint32_t* unicode, int unicodeCount) override;
  void paintString(GraphicsState* state, ByteString* text) override;
  bool openType3Glyph(GraphicsState* state, double x, double y, double dx, double dy, uint32_t code,
                      const uint32_t* unicode, int unicodeCount) override;
  void closeType3Glyph(GraphicsState* state) override;
  void finishTextObject(GraphicsState* state) override;
  void paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                        bool invert, bool inlineImage) override;
  void fillStencilMaskWithPattern(GraphicsState* state, ContentInterpreter* interpreter, const PdfValue& ref,
                                  Stream* stream, int width, int height, bool invert, bool inlineImage) override;
  void paintImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                  ImageColorDecoder* decoder, const int* maskColors, bool inlineImage) override;
  void paintMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                        ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                        bool maskInvert) override;
  void paintSoftMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                            ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                            ImageColorDecoder* maskDecoder) override;
  void openOpiProxy(GraphicsState* state, PdfDict* opi) override;
  void closeOpiProxy(GraphicsState* state, PdfDict* opi) override;
  void setType3Advance(GraphicsState* state, double wx, double wy) override;
  void setType3AdvanceAndBounds(GraphicsState* state, double wx, double wy, double llx, double lly, double urx,
                                double ury) override;
  void paintForm(ObjRef form) override;
  void passPostScriptXObject(Stream* postScript, Stream* level1) override;
  void openTransparencyGroup(GraphicsState* state, const double* bbox, GfxColorSpace* blendingSpace, bool isolated,
                             bool knockout, bool forSoftMask) override;
  void closeTransparencyGroup(GraphicsState* state) override;
  void compositeTransparencyGroup(GraphicsState* state, const double* bbox) override;
  void installSoftMask(GraphicsState* state, const double* bbox, bool alpha, Function* transfer,
                       const ColorComponents& backdrop) override;
  void removeSoftMask(GraphicsState* state) override;
  bool queryVectorAntialias() override;
  void switchVectorAntialias(bool on) override;

 private:
  class Line;
  void emit(const Line& line);
  // "data=BYTES:HASH" of rows of rowBits bits each (nothing when reading is off and the
  // image is not inline).
  std::string imageData(Stream* stream, int64_t rowBits, int height, bool inlineImage);

  FILE* out_;
  Options options_;
  std::string text_;
  int64_t lines_ = 0;
};
