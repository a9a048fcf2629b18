// PSOutputDev: the output device that writes a document's pages as one PostScript job
// following the Document Structuring Conventions 3.0, at one of six language levels. Page
// content becomes calls of the procedures of the "vorn" prolog (devices/PSProlog.h), which
// mirror the PDF operators; fonts are defined once, before the first page.
//
// The implementation is split by concern:
//   PSOutputDev.cc       construction, document structure, page set-up, trailer
//   PSOutputDevWriter.cc the writer (sink or Type 3 glyph buffer) and text encodings
//   PSOutputDevState.cc  graphics state, paths, clips and text
//   PSOutputDevColor.cc  colour spaces, colours, functions and transfer
//   PSOutputDevFonts.cc  font resources
//   PSOutputDevImage.cc  images, masks and preloaded image data (devices/DeviceNRecoder.h)
//   PSOutputDevShading.cc shadings, tiling patterns, forms, PostScript XObjects and OPI
//   PSOutputDevBands.cc  pages with transparency, rasterised in bands (devices/PreScanOutputDev.h)
#pragma once
#include <cstdint>

#include "foundation/ByteString.h"
#include "interp/OutputDev.h"
#include "reader/PdfValue.h"

class DocumentCatalog;
class Function;
class GfxColorSpace;
class GfxFont;
class GfxSeparationColorSpace;
class GraphicsPath;
class PdfDict;
class SplashOutputDev;
class XrefResolver;

// Where the device's bytes go: (data, bytes, length). writeBytesToFile has this shape.
typedef void (*PSOutputSink)(void* data, const char* bytes, int length);

class PSOutputDev;
// A caller's hook at page set-up (underlay) or page end (overlay).
typedef void (*PSPageHook)(PSOutputDev* device, void* data);

enum PSLevel : int32_t {
  psLevel1 = 0,
  psLevel1Sep = 1,
  psLevel2 = 2,
  psLevel2Sep = 3,
  psLevel3 = 4,
  psLevel3Sep = 5,
};

class PSOutputDev : public OutputDev {
 public:
  // Writes into a file the device creates ("wb"). A name beginning with "|" is refused.
  // Imageable box: all four 0 take the psImageableArea setting.
  PSOutputDev(const char* fileName, XrefResolver* xref, DocumentCatalog* catalog, int firstPage, int lastPage,
              int imageableLLX, int imageableLLY, int imageableURX, int imageableURY, bool manualControl);
  // Writes into a caller's sink, which the device never closes.
  PSOutputDev(PSOutputSink sink, void* sinkData, XrefResolver* xref, DocumentCatalog* catalog, int firstPage,
              int lastPage, int imageableLLX, int imageableLLY, int imageableURX, int imageableURY,
              bool manualControl);
  // Writes the trailer (when ready) and closes an owned file.
  ~PSOutputDev() override;

  bool isReady() const { return ready_; }
  PSLevel level() const { return level_; }

  // The prolog resource and the document set-up; public for a caller with manualControl
  // that writes them into its own stream.
  void emitProcset();
  void emitDocumentSetup(DocumentCatalog* catalog, int firstPage, int lastPage);

  // Page adjustments, set after construction and before the first page.
  void setPrintOffset(double x, double y) {
    printOffsetX_ = x;
    printOffsetY_ = y;
  }
  // Both are used only when both are above 0.
  void setPrintScale(double x, double y) {
    if (x > 0 && y > 0) {
      printScaleX_ = x;
      printScaleY_ = y;
    }
  }
  // Degrees 0..359; -1 chooses by the page's rotation and shape.
  void setPrintRotation(int degrees) { printRotation_ = degrees; }
  void setPrintClipBox(double llx, double lly, double urx, double ury);
  void setUnderlayHook(PSPageHook hook, void* data) {
    underlayHook_ = hook;
    underlayData_ = data;
  }
  void setOverlayHook(PSPageHook hook, void* data) {
    overlayHook_ = hook;
    overlayData_ = data;
  }

  // ---- OutputDev ----
  bool isTopDown() override { return false; }
  bool wantsGlyphCalls() override { return false; }
  bool canFillTiles() override { return true; }
  bool canShadeNatively() override { return level_ >= psLevel2; }
  bool canDrawForms() override { return preload_; }
  bool runsType3Glyphs() override { return false; }

  // Runs the pre-scan; a page with transparency is written here as bands of raster images
  // (and false answered), any other page is left to the interpreter (true).
  bool acceptPageSlice(PageNode* page, double hDPI, double vDPI, int rotation, bool useMediaBox, bool crop,
                       int sliceX, int sliceY, int sliceW, int sliceH, bool printing, DocumentCatalog* catalog,
                       AbortCheckFunc abortCheck, void* abortData) override;

  void beginPage(int pageNumber, GraphicsState* state) override;
  void finishPage() override;

  void pushState(GraphicsState* state) override;
  void popState(GraphicsState* state) override;
  void applyMatrix(GraphicsState* state, double m11, double m12, double m21, double m22, double m31,
                   double m32) override;
  void applyLineDash(GraphicsState* state) override;
  void applyFlatness(GraphicsState* state) override;
  void applyLineJoin(GraphicsState* state) override;
  void applyLineCap(GraphicsState* state) override;
  void applyMiterLimit(GraphicsState* state) override;
  void applyLineWidth(GraphicsState* state) override;
  void applyFillColorSpace(GraphicsState* state) override;
  void applyStrokeColorSpace(GraphicsState* state) override;
  void applyFillColor(GraphicsState* state) override;
  void applyStrokeColor(GraphicsState* state) override;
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
  void clipWithPath(GraphicsState* state) override;
  void clipWithPathEvenOdd(GraphicsState* state) override;
  void clipWithStrokeOutline(GraphicsState* state) override;
  void paintString(GraphicsState* state, ByteString* text) override;
  void finishTextObject(GraphicsState* state) override;
  void paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                        bool invert, bool inlineImage) override;
  void paintImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                  ImageColorDecoder* decoder, const int* maskColors, bool inlineImage) override;
  void paintMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                        ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                        bool maskInvert) override;
  void fillTilingPattern(GraphicsState* state, ContentInterpreter* interpreter, const PdfValue& content,
                         int paintType, PdfDict* resources, const double* matrix, const double* bbox, int x0,
                         int y0, int x1, int y1, double xStep, double yStep) override;
  bool fillFunctionShading(GraphicsState* state, GfxFunctionShading* shading) override;
  bool fillAxialShading(GraphicsState* state, GfxAxialShading* shading) override;
  bool fillRadialShading(GraphicsState* state, GfxRadialShading* shading) override;
  void paintForm(ObjRef form) override;
  void passPostScriptXObject(Stream* postScript, Stream* level1) override;
  void openOpiProxy(GraphicsState* state, PdfDict* opi) override;
  void closeOpiProxy(GraphicsState* state, PdfDict* opi) override;
  void setType3Advance(GraphicsState* state, double wx, double wy) override;
  void setType3AdvanceAndBounds(GraphicsState* state, double wx, double wy, double llx, double lly, double urx,
                                double ury) override;

  // ---- Writer (PSOutputDevWriter.cc): every byte of the job passes through these ----
  void writeChar(char c);
  void writeText(const char* text);
  void writeBytes(const char* bytes, int length);
  void writeFormatted(const char* format, ...);
  // A PostScript literal string, with a continuation after every 63 or so columns.
  void writeStringLiteral(const ByteString& s);
  // The same escapes without continuations, cut at 200 characters: for comment lines.
  void writeCommentLiteral(const ByteString& s);
  // The characters of a PostScript name (without the "/").
  void writeEscapedName(const char* name);
  // A new string usable as a font resource name (the caller owns it).
  static ByteString* makeResourceName(const ByteString& name);
  // The text of a DSC comment (UTF-16BE reduced to its low bytes, cut at 200), then "\n".
  void writeCommentText(const ByteString& text);
  // Copies a font program's text so that none of its lines reaches the job as a DSC
  // comment ("%%" at a line start is written "% %").
  void writeProgramText(const char* bytes, int length);
  // The sink shape of writeProgramText, for the font-file converters (data is the device).
  static void programSink(void* data, const char* bytes, int length);

  // ---- Colours (PSOutputDevColor.cc) ----
  void writeColorSpace(GfxColorSpace* space, bool transform, bool noteColors, bool mapToUnit);
  void writeFunction(const Function* function);
  void noteProcessColors(double c, double m, double y, double k);
  void noteCustomColor(GfxSeparationColorSpace* space);

  // ---- Fonts (PSOutputDevFonts.cc) ----
  void defineFonts(PdfDict* resources);
  void defineFont(GfxFont* font, PdfDict* parentResources);
  // Resources of the printed pages, forms and patterns: fonts, preloaded images and forms.
  void scanResources(PdfDict* resources);
  // Calls use with each XObject of the resources whose Subtype is subtype and that is
  // referenced; a direct one is reported.
  void forEachXObject(PdfDict* resources, const char* subtype,
                      void (PSOutputDev::*use)(int num, int gen, const PdfValue& xobject));

  // ---- Images (PSOutputDevImage.cc) ----
  void preloadImages(PdfDict* resources);
  void preloadImage(int num, int gen, const PdfValue& image);

  // ---- Forms (PSOutputDevShading.cc) ----
  void defineForms(PdfDict* resources);
  void defineForm(int num, int gen, const PdfValue& form);

  // ---- Bands (PSOutputDevBands.cc) ----
  // The number of bands and the rows of each for a raster of width x height pixels, at most
  // maxPixels each (sizes in 64 bits: a page box from a file may be anything).
  static void bandLayout(int64_t width, int64_t height, int64_t maxPixels, int64_t* bands, int64_t* bandRows);
  // The raster device the bands are drawn with; the colour-dropping device makes its own.
  virtual SplashOutputDev* makeBandRasterDevice(int pixelFormat, const uint8_t* paper);

 private:
  struct FontRecord;
  struct CustomColor;
  struct GlyphMap;
  struct FontEncoding;

  void prepare(PSOutputSink sink, void* sinkData, bool ownsFile, XrefResolver* xref, DocumentCatalog* catalog,
               int firstPage, int lastPage, int llx, int lly, int urx, int ury, bool manualControl);
  void emitDscHeader(DocumentCatalog* catalog, int firstPage, int lastPage);
  void emitTrailerComments();
  void writePath(const GraphicsPath* path);
  void writeColorComponents(GraphicsState* state, bool fill);
  void writeSampledFunction(const Function* function);
  void writeStitchingFunction(const Function* function);
  void writeCalculatorFunction(const Function* function);
  void writeClampLine(double lo, double hi);

  // Images.
  void writeImageLevel1(const PdfValue& ref, ImageColorDecoder* colorMap, bool invert, bool inlineImage,
                        Stream* stream, int width, int height, int64_t length);
  void writeImageLevel1Sep(ImageColorDecoder* colorMap, Stream* stream, int width, int height);
  void writeImageLevel2(const PdfValue& ref, ImageColorDecoder* colorMap, bool invert, bool inlineImage,
                        Stream* stream, int width, int height, int64_t length, const int* maskColors,
                        Stream* maskStream, int maskWidth, int maskHeight, bool maskInvert);
  void writeImageLevel3(const PdfValue& ref, ImageColorDecoder* colorMap, bool invert, bool inlineImage,
                        Stream* stream, int width, int height, int64_t length, const int* maskColors,
                        Stream* maskStream, int maskWidth, int maskHeight, bool maskInvert);
  // Where image data comes from: the current file (0), the preloaded array (1) or an array
  // written in place before the image (2).
  int imageSource(const PdfValue& ref, bool inlineImage);
  // imageSource with DeviceN images, which are sent recoded, never taken from the preload.
  int imageDataSource(const PdfValue& ref, ImageColorDecoder* colorMap, bool inlineImage);
  // Writes the array (source 2, DeviceN data recoded; *length becomes its size) or names the
  // preloaded one (source 1) that the image dictionary's DataSource reads.
  void writeImageArray(int source, const PdfValue& ref, ImageColorDecoder* colorMap, Stream* stream, int width,
                       int height, int64_t* length, bool hex);
  bool isPreloaded(const PdfValue& ref) const;
  bool isPreloadedRef(ObjRef ref) const;
  void writeInlineArray(Stream* stream, int64_t length, bool runLength, bool hex);
  void writeImageDecode(ImageColorDecoder* colorMap, bool invert);
  // The level-2 image operator: pdfIm, pdfImM for a mask, pdfImSep for a separation.
  void writeImageOperator(ImageColorDecoder* colorMap);
  void writeClipRects(ImageColorDecoder* colorMap, const int* maskColors, Stream* stream, int width, int height,
                      Stream* maskStream, int maskWidth, int maskHeight, bool maskInvert);
  void copyStream(Stream* chain);

  // Forms.
  bool isDefinedForm(ObjRef ref) const;
  // q, the form's matrix, its content clipped to its box, Q; false (nothing written) for a
  // form without a usable bounding box.
  bool writeFormBody(const PdfValue& form);

  // OPI.
  void openOpi13(GraphicsState* state, PdfDict* dict);
  void openOpi20(GraphicsState* state, PdfDict* dict);
  void toPageSpace(GraphicsState* state, double x, double y, double* outX, double* outY);
  void writeRadialCircleColor(GfxRadialShading* shading, double t);
  void writeShadingFunction(Function* const* functions, int count, bool functionShading);

  // Fonts.
  void freeFontTables();
  FontRecord* findFontRecord(ObjRef id) const;
  FontRecord* addFontRecord(ObjRef id);
  bool programWritten(ObjRef ref);
  bool fileWritten(const ByteString& path);
  void beginFontResource(const ByteString& name);
  void endFontResource();
  void substituteName(GfxFont* font, ByteString** psName, double* xScale);
  bool embedType1Program(ObjRef ref, const ByteString& name);
  bool embedType1File(const ByteString& path, const ByteString& name);
  void embedCompactType1(GfxFont* font, ObjRef ref, const ByteString& name, bool openType);
  void embedTrueType(GfxFont* font, ObjRef ref, const ByteString* path, ByteString** name);
  void embedCidCompactProgram(GfxFont* font, ObjRef ref, const ByteString& name);
  void embedCidTrueTypeProgram(GfxFont* font, ObjRef ref, ByteString** name, bool verticalMetrics);
  void embedOpenTypeCidProgram(GfxFont* font, ObjRef ref, const ByteString& name);
  void defineType3Font(GfxFont* font, const ByteString& name, PdfDict* parentResources);
  void writeType1Body(const char* clearText, int clearLength, const unsigned char* encrypted, int encryptedLength);
  const uint16_t* glyphMapFor(ObjRef id) const;
  const ByteString* encodingFor(ObjRef id) const;
  // Definitions met where the output cannot hold them (a Type 3 font being written) wait
  // here for the end of that resource.
  void flushDeferredDefinitions();

  // Output.
  PSOutputSink sink_ = nullptr;
  void* sinkData_ = nullptr;
  void* file_ = nullptr;  // FILE* the device opened, or null
  // Where output goes instead of the sink: a Type 3 glyph procedure being recorded, or the
  // definitions that wait for the end of a resource (null: the sink).
  ByteString* diversion_ = nullptr;
  // Definitions met while a resource was being written (see flushDeferredDefinitions).
  ByteString* deferred_ = nullptr;
  // Resources being written inside each other, and Type 3 fonts among them.
  int32_t resourceDepth_ = 0;
  int32_t type3Definitions_ = 0;
  // The Type 3 fonts whose glyphs are being recorded, innermost last: a glyph that shows
  // text in one of them would recurse for ever in the printer, so that text is left out.
  ObjRef type3Defining_[8];
  // Glyph procedures the job may still record (a bound on the work hostile fonts cause).
  int32_t type3GlyphsLeft_ = 65536;
  bool suppressText_ = false;
  // Whether font program text written through writeProgramText stands at a line start.
  bool programAtLineStart_ = true;

  PSLevel level_ = psLevel2;
  int32_t paperWidth_ = 612, paperHeight_ = 792;
  int32_t imageableLLX_ = 0, imageableLLY_ = 0, imageableURX_ = 612, imageableURY_ = 792;
  bool preload_ = false;
  bool manualControl_ = false;
  int32_t seqPage_ = 1;
  PSPageHook underlayHook_ = nullptr;
  void* underlayData_ = nullptr;
  PSPageHook overlayHook_ = nullptr;
  void* overlayData_ = nullptr;
  XrefResolver* xref_ = nullptr;

  // Font tables.
  FontRecord* fonts_ = nullptr;
  int32_t fontCount_ = 0, fontCapacity_ = 0;
  ObjRef* programs_ = nullptr;
  int32_t programCount_ = 0, programCapacity_ = 0;
  ByteString** fontFiles_ = nullptr;
  int32_t fontFileCount_ = 0, fontFileCapacity_ = 0;
  int32_t duplicateProgramCount_ = 0;
  GlyphMap* glyphMaps_ = nullptr;
  int32_t glyphMapCount_ = 0, glyphMapCapacity_ = 0;
  FontEncoding* encodings_ = nullptr;
  int32_t encodingCount_ = 0, encodingCapacity_ = 0;
  // References of the XObjects and patterns being scanned.
  ObjRef* scanStack_ = nullptr;
  int32_t scanDepth_ = 0, scanCapacity_ = 0;
  int32_t functionCount_ = 0;

  double printOffsetX_ = 0, printOffsetY_ = 0;
  double printScaleX_ = 0, printScaleY_ = 0;
  int32_t printRotation_ = -1;
  double clipLLX_ = 0, clipLLY_ = 0, clipURX_ = -1, clipURY_ = -1;
  double pageTx_ = 0, pageTy_ = 0, pageScaleX_ = 1, pageScaleY_ = 1;
  int32_t pageRotation_ = 0;

  ByteString* suppliedResources_ = nullptr;
  int32_t processColors_ = 0;
  CustomColor* customColors_ = nullptr;
  bool textClipPending_ = false;
  bool inType3_ = false;
  // The Type 3 glyph procedure being recorded: its metrics, and what d0 or d1 said.
  bool inGlyphProc_ = false;
  int32_t glyphMetricsKind_ = 0;  // 0 none yet, 1 d0, 2 d1
  double t3WX_ = 0, t3WY_ = 0, t3LLX_ = 0, t3LLY_ = 0, t3URX_ = 0, t3URY_ = 0;
  bool t3Cacheable_ = false;
  // Saved states: level 1 holds 64 state dictionaries, one of which the page takes.
  int32_t stateDepth_ = 0;
  int32_t droppedSaves_ = 0;
  bool reportedDroppedSaves_ = false;
  bool ready_ = false;

  // Images preloaded as arrays of strings, and forms defined as procedures.
  ObjRef* preloadedImages_ = nullptr;
  int32_t preloadedCount_ = 0, preloadedCapacity_ = 0;
  ObjRef* definedForms_ = nullptr;
  int32_t formCount_ = 0, formCapacity_ = 0;
  // Tiling patterns drawn inside each other, and open OPI proxies.
  int32_t tilingDepth_ = 0;
  // Uncoloured tiling cells being written: colour operators are not allowed there (the
  // glyph is cached as a mask).
  int32_t uncolouredCells_ = 0;
  int32_t opi13Depth_ = 0, opi20Depth_ = 0;
  // Arrays written in place for images inside glyphs and cells.
  int32_t inlineArrayCount_ = 0;
};
