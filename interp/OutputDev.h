// OutputDev: the drawing interface between the content interpreter and the devices that
// produce output (raster, GDI, PostScript, text extraction, pre-scan). The interpreter never
// draws: it keeps the current GraphicsState up to date and, after every change and for every
// painting operation, calls one operation here, handing it the state. Devices override what
// they need; everything else keeps the base behaviour defined in OutputDev.cc.
//
// The order of the operations below is the order of the table of operations, and is part
// of the contract with the devices. The GraphicsState passed to every call belongs to the
// interpreter and is valid only for the call; streams, dictionaries, decoders, functions and
// colour spaces passed by pointer stay the caller's (a device that needs them later copies
// them).
#pragma once
#include <cstdint>

#include "interp/ColorComponents.h"
#include "reader/PageNode.h"  // PageNode, AbortCheckFunc
#include "reader/PdfValue.h"

class ByteString;
class ContentInterpreter;
class DocumentCatalog;
class Function;
class GfxAxialShading;
class GfxColorSpace;
class GfxFontCache;
class GfxFunctionShading;
class GfxGouraudTriangleShading;
class GfxPatchMeshShading;
class GfxRadialShading;
class GraphicsState;
class ImageColorDecoder;
class PageLink;
class Stream;

class OutputDev {
 public:
  OutputDev();
  virtual ~OutputDev();
  OutputDev(const OutputDev&) = delete;
  OutputDev& operator=(const OutputDev&) = delete;

  // ---- Queries, page frame and coordinate conversions --------------------------------

  // True when the device's y axis points down.
  virtual bool isTopDown() = 0;
  // True: text arrives glyph by glyph (paintGlyph between openString and closeString);
  // false: one paintString per string.
  virtual bool wantsGlyphCalls() = 0;
  // True: the device repeats a tiling-pattern cell itself (fillTilingPattern).
  virtual bool canFillTiles() { return false; }
  // True: function, axial, radial and mesh shadings are offered to the device first.
  virtual bool canShadeNatively() { return false; }
  // True: a form XObject given by reference is handed over through paintForm.
  virtual bool canDrawForms() { return false; }
  // True: the interpreter runs Type 3 glyph procedures for this device.
  virtual bool runsType3Glyphs() = 0;
  // False: image XObjects and pattern fills are skipped.
  virtual bool wantsNonText() { return true; }
  // The fonts a device keeps across the pages of one document (owned by the device), which
  // the interpreter builds its fonts into in place of a cache of its own; null: each
  // interpreter keeps its fonts for its own content only.
  virtual GfxFontCache* keptFontCache() { return nullptr; }
  // Stores the page's default matrix and its inverse; called once per page, right after
  // beginPage.
  virtual void storeDefaultMatrix(const double* ctm);
  // Asked before anything else of a page or slice; false skips it.
  virtual bool acceptPageSlice(PageNode* page, double hDPI, double vDPI, int rotation, bool useMediaBox, bool crop,
                               int sliceX, int sliceY, int sliceW, int sliceH, bool printing, DocumentCatalog* catalog,
                               AbortCheckFunc abortCheck, void* abortData);
  virtual void beginPage(int pageNumber, GraphicsState* state);
  virtual void finishPage();
  virtual void flushOutput();
  virtual void deviceToUser(double dx, double dy, double* ux, double* uy);
  // The default matrix applied, 0.5 added to each coordinate, truncated toward zero.
  virtual void userToDevice(double ux, double uy, int* dx, int* dy);

  // ---- State changes: the device reads the changed field from the state -------------

  virtual void pushState(GraphicsState* state);
  virtual void popState(GraphicsState* state);
  // Calls the state operations below in a fixed order (see OutputDev.cc).
  virtual void applyAll(GraphicsState* state);
  // The CTM changed; m is the matrix that was concatenated (the identity where the CTM was
  // replaced outright).
  virtual void applyMatrix(GraphicsState* state, double m11, double m12, double m21, double m22, double m31,
                           double m32);
  virtual void applyLineDash(GraphicsState* state);
  virtual void applyFlatness(GraphicsState* state);
  virtual void applyLineJoin(GraphicsState* state);
  virtual void applyLineCap(GraphicsState* state);
  virtual void applyMiterLimit(GraphicsState* state);
  virtual void applyLineWidth(GraphicsState* state);
  virtual void applyStrokeAdjust(GraphicsState* state);
  virtual void applyFillColorSpace(GraphicsState* state);
  virtual void applyStrokeColorSpace(GraphicsState* state);
  virtual void applyFillColor(GraphicsState* state);
  virtual void applyStrokeColor(GraphicsState* state);
  virtual void applyBlendMode(GraphicsState* state);
  virtual void applyFillOpacity(GraphicsState* state);
  virtual void applyStrokeOpacity(GraphicsState* state);
  virtual void applyFillOverprint(GraphicsState* state);
  virtual void applyStrokeOverprint(GraphicsState* state);
  virtual void applyTransfer(GraphicsState* state);
  virtual void applyFont(GraphicsState* state);
  virtual void applyTextMatrix(GraphicsState* state);
  virtual void applyCharSpacing(GraphicsState* state);
  virtual void applyRenderMode(GraphicsState* state);
  virtual void applyTextRise(GraphicsState* state);
  virtual void applyWordSpacing(GraphicsState* state);
  virtual void applyHorizScaling(GraphicsState* state);
  virtual void applyTextPosition(GraphicsState* state);
  // The raw number of a TJ element, after the interpreter moved the text position by it.
  virtual void applyTextShift(GraphicsState* state, double shift);

  // ---- Painting and clipping ----------------------------------------------------------

  virtual void strokePath(GraphicsState* state);
  virtual void fillPath(GraphicsState* state);
  virtual void fillPathEvenOdd(GraphicsState* state);
  // Only when canFillTiles: the cell at column i, row j is drawn with the matrix translated
  // by (i x xStep, j x yStep) in pattern space, for x0 <= i < x1 and y0 <= j < y1.
  virtual void fillTilingPattern(GraphicsState* state, ContentInterpreter* interpreter, const PdfValue& content,
                                 int paintType, PdfDict* resources, const double* matrix, const double* bbox, int x0,
                                 int y0, int x1, int y1, double xStep, double yStep);
  // Only when canShadeNatively; true means the shading is done.
  virtual bool fillFunctionShading(GraphicsState* state, GfxFunctionShading* shading);
  virtual bool fillAxialShading(GraphicsState* state, GfxAxialShading* shading);
  virtual bool fillRadialShading(GraphicsState* state, GfxRadialShading* shading);
  // The same for the mesh shadings: Gouraud triangles (types 4, 5) and patches (6, 7).
  virtual bool fillGouraudTriangleShading(GraphicsState* state, GfxGouraudTriangleShading* shading);
  virtual bool fillPatchMeshShading(GraphicsState* state, GfxPatchMeshShading* shading);
  virtual void clipWithPath(GraphicsState* state);
  virtual void clipWithPathEvenOdd(GraphicsState* state);
  virtual void clipWithStrokeOutline(GraphicsState* state);
  virtual void openTextOperator(GraphicsState* state);
  virtual void closeTextOperator(GraphicsState* state);
  virtual void openString(GraphicsState* state, ByteString* text);
  virtual void closeString(GraphicsState* state);
  // x, y: the text position plus rise; advance and origin offsets in user space.
  virtual void paintGlyph(GraphicsState* state, double x, double y, double dx, double dy, double originX,
                          double originY, uint32_t code, int codeBytes, const uint32_t* unicode, int unicodeCount);
  virtual void paintString(GraphicsState* state, ByteString* text);
  // True means the device drew the glyph (from its cache) and the glyph procedure is skipped.
  virtual bool openType3Glyph(GraphicsState* state, double x, double y, double dx, double dy, uint32_t code,
                              const uint32_t* unicode, int unicodeCount);
  virtual void closeType3Glyph(GraphicsState* state);
  // Glyphs shown in a clipping render mode (4 to 7) collect into a text clip that this
  // call applies and empties: at ET, and at the end of each string filled with a pattern,
  // which the interpreter shows in render mode 7 inside a state saved for it (the pattern
  // is then painted through the clip and the state restored). Glyphs collected before a
  // pushState wait for their own ET: a device keeps the collection per saved state, and
  // glyphs collected inside a state that is restored before its ET join the enclosing one.
  virtual void finishTextObject(GraphicsState* state);
  // ref is the image as stored in the resources (a reference), or null for inline images.
  // The base reads and discards the data of an inline image, so that the content that
  // follows it is read correctly by a device that does not draw images.
  virtual void paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                                bool invert, bool inlineImage);
  // A stencil mask painted while the fill colour space is a Pattern (the state holds the
  // pattern, the device wants non-text): the mask's samples select where the pattern
  // paints, as they select where a colour paints in paintStencilMask (same arguments and
  // image matrix). A device that fills patterns itself first reads the whole mask (an
  // inline image to the end of its data), then, with the mask in force as a clip or soft
  // mask of coverage in a state of its own, calls
  // interpreter->fillImageBoxWithPattern() once, which paints the pattern over the
  // image's unit square through ordinary device calls (saved and restored states, clips,
  // fills, tiling cells); the device then puts its state back. A soft mask used for this
  // must apply together with a soft mask already in force, never in its place.
  // Devices: the raster device rasterises the mask's coverage into a soft mask (combined
  // with the one in force) and calls back; the PostScript device can write the mask with
  // imagemask and the pattern set as the fill colour, without the call back; the GDI and
  // pre-scan devices keep the base, which paints the mask with paintStencilMask (the
  // Pattern colour space still in the state).
  virtual void fillStencilMaskWithPattern(GraphicsState* state, ContentInterpreter* interpreter, const PdfValue& ref,
                                          Stream* stream, int width, int height, bool invert, bool inlineImage);
  // maskColors: two entries (minimum, maximum) per colour component, or null.
  virtual void paintImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                          ImageColorDecoder* decoder, const int* maskColors, bool inlineImage);
  // The base ignores the mask and paints the plain image.
  virtual void paintMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                                ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                                bool maskInvert);
  virtual void paintSoftMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                                    ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                                    ImageColorDecoder* maskDecoder);
  virtual void openOpiProxy(GraphicsState* state, PdfDict* opi);
  virtual void closeOpiProxy(GraphicsState* state, PdfDict* opi);
  virtual void setType3Advance(GraphicsState* state, double wx, double wy);
  virtual void setType3AdvanceAndBounds(GraphicsState* state, double wx, double wy, double llx, double lly,
                                        double urx, double ury);
  // Only when canDrawForms, for forms given by reference.
  virtual void paintForm(ObjRef form);
  virtual void passPostScriptXObject(Stream* postScript, Stream* level1);
  virtual void openTransparencyGroup(GraphicsState* state, const double* bbox, GfxColorSpace* blendingSpace,
                                     bool isolated, bool knockout, bool forSoftMask);
  virtual void closeTransparencyGroup(GraphicsState* state);
  virtual void compositeTransparencyGroup(GraphicsState* state, const double* bbox);
  // alpha false: luminosity mask. transfer may be null.
  virtual void installSoftMask(GraphicsState* state, const double* bbox, bool alpha, Function* transfer,
                               const ColorComponents& backdrop);
  virtual void removeSoftMask(GraphicsState* state);
  // A link whose rectangle in user space comes first; no engine code calls it.
  virtual void handleLink(PageLink* link, void* data);
  virtual bool queryVectorAntialias();
  virtual void switchVectorAntialias(bool on);

  const double* defaultMatrix() const { return defaultMatrix_; }
  const double* defaultInverse() const { return defaultInverse_; }

 private:
  double defaultMatrix_[6];
  double defaultInverse_[6];
};
