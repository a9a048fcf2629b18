// SplashOutputDev: the output device that paints pages into a SplashPixmap through a
// SplashRasterizer. The content interpreter drives it with the current GraphicsState; this
// file covers set-up, documents and pages, the translation of graphics-state changes into
// rasteriser state, solid colours, paths, fills, strokes and clips, and the operations the
// host interface and the other devices call directly (pixmap, rasteriser, modified region,
// overlay fill colour).
//
// Fonts, glyphs, text clips and the Type 3 glyph cache are in SplashOutputDevText.cc.
// Images, image masks and masked images are in SplashOutputDevImage.cc; tiling patterns,
// transparency groups and soft masks in SplashOutputDevGroup.cc.
//
// A page whose raster would exceed the page budget (limits::kMaxPagePixels,
// limits::kMaxPageSide) or that the heap refuses is reported and drawn into a 1 x 1 pixmap;
// pageRasterOk() then answers false until the next page starts.
#pragma once
#include <cstdint>

#include "interp/ColorComponents.h"
#include "interp/OutputDev.h"
#include "raster/SplashHalftone.h"
#include "raster/SplashTypes.h"

class GfxColorSpace;
class GraphicsPath;
class PtrList;
class SplashFont;
class SplashFontCache;
class SplashPattern;
class SplashPixmap;
class SplashRasterizer;
class SplashVectorPath;
class Type3GlyphCache;
struct Type3GlyphFrame;
class XrefResolver;
struct TransparencyGroupFrame;

// A 16.16 colour component (limited to 0..1) as one of the device's colour bytes.
inline uint8_t splashFixedToByte(int32_t v) {
  return static_cast<uint8_t>((static_cast<int64_t>(clampFixed(v)) * 255 + 0x8000) >> 16);
}

class SplashOutputDev : public OutputDev {
 public:
  // paperColor: four bytes in SplashColorBytes order. Vector anti-aliasing is used when the
  // creator allows it, the settings ask for it and the format is not Mono1.
  SplashOutputDev(SplashPixelFormat format, int rowPadding, bool reverseVideo, const uint8_t* paperColor,
                  bool topDown, bool allowAntialias);
  ~SplashOutputDev() override;

  // Called before the first page of each document: keeps the resolver and makes a new font
  // cache.
  void startDocument(XrefResolver* xref);

  // ---- OutputDev queries and page frame ----
  bool isTopDown() override { return topDown_; }
  bool wantsGlyphCalls() override { return true; }
  bool runsType3Glyphs() override { return true; }
  bool canFillTiles() override { return true; }
  bool canShadeNatively() override { return true; }
  void beginPage(int pageNumber, GraphicsState* state) override;
  void finishPage() override;

  // ---- State ----
  void pushState(GraphicsState* state) override;
  void popState(GraphicsState* state) override;
  void applyAll(GraphicsState* state) override;
  void applyMatrix(GraphicsState* state, double m11, double m12, double m21, double m22, double m31,
                   double m32) override;
  void applyLineDash(GraphicsState* state) override;
  void applyLineJoin(GraphicsState* state) override;
  void applyLineCap(GraphicsState* state) override;
  void applyMiterLimit(GraphicsState* state) override;
  void applyLineWidth(GraphicsState* state) override;
  void applyFillColor(GraphicsState* state) override;
  void applyStrokeColor(GraphicsState* state) override;
  void applyBlendMode(GraphicsState* state) override;
  void applyFillOpacity(GraphicsState* state) override;
  void applyStrokeOpacity(GraphicsState* state) override;
  void applyFont(GraphicsState* state) override;

  // ---- Painting and clipping ----
  void strokePath(GraphicsState* state) override;
  void fillPath(GraphicsState* state) override;
  void fillPathEvenOdd(GraphicsState* state) override;
  void clipWithPath(GraphicsState* state) override;
  void clipWithPathEvenOdd(GraphicsState* state) override;
  void clipWithStrokeOutline(GraphicsState* state) override;

  bool queryVectorAntialias() override;
  void switchVectorAntialias(bool on) override;

  // ---- Images (SplashOutputDevImage.cc) ----
  void paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height, bool invert,
                        bool inlineImage) override;
  // The mask's coverage becomes a soft mask (with the one in force) for the pattern fill.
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

  // ---- Tiling patterns, transparency groups, soft masks (SplashOutputDevGroup.cc) ----
  void fillTilingPattern(GraphicsState* state, ContentInterpreter* interpreter, const PdfValue& content, int paintType,
                         PdfDict* resources, const double* matrix, const double* bbox, int x0, int y0, int x1,
                         int y1, double xStep, double yStep) override;
  void openTransparencyGroup(GraphicsState* state, const double* bbox, GfxColorSpace* blendingSpace, bool isolated,
                             bool knockout, bool forSoftMask) override;
  void closeTransparencyGroup(GraphicsState* state) override;
  void compositeTransparencyGroup(GraphicsState* state, const double* bbox) override;
  void installSoftMask(GraphicsState* state, const double* bbox, bool alpha, Function* transfer,
                       const ColorComponents& backdrop) override;
  void removeSoftMask(GraphicsState* state) override;

  // ---- Shadings (SplashOutputDevShading.cc) ----
  bool fillFunctionShading(GraphicsState* state, GfxFunctionShading* shading) override;
  bool fillAxialShading(GraphicsState* state, GfxAxialShading* shading) override;
  bool fillRadialShading(GraphicsState* state, GfxRadialShading* shading) override;
  bool fillGouraudTriangleShading(GraphicsState* state, GfxGouraudTriangleShading* shading) override;
  bool fillPatchMeshShading(GraphicsState* state, GfxPatchMeshShading* shading) override;

  // ---- Text (SplashOutputDevText.cc) ----
  void paintGlyph(GraphicsState* state, double x, double y, double dx, double dy, double originX, double originY,
                  uint32_t code, int codeBytes, const uint32_t* unicode, int unicodeCount) override;
  void finishTextObject(GraphicsState* state) override;
  bool openType3Glyph(GraphicsState* state, double x, double y, double dx, double dy, uint32_t code,
                      const uint32_t* unicode, int unicodeCount) override;
  void closeType3Glyph(GraphicsState* state) override;
  void setType3AdvanceAndBounds(GraphicsState* state, double wx, double wy, double llx, double lly, double urx,
                                double ury) override;
  // A scaled font of the display font of a standard font name (the substitute fonts), for
  // the overlay painters; null when there is none. The current font is looked up again
  // before the next glyph, since the font cache may have let it go.
  SplashFont* getSubstituteFont(const char* name, const double* textMatrix);

  // ---- Operations of the host interface and the devices ----
  // The page raster and its rasteriser; the device keeps ownership.
  SplashPixmap* pagePixmap() const { return pixmap_; }
  SplashRasterizer* rasterizer() const { return rasterizer_; }
  // False when the current page's raster could not be made (reported by beginPage).
  bool pageRasterOk() const { return pageRasterOk_; }
  // Frees the page's raster (the 1 x 1 stand-in takes its place) and keeps the document's
  // font and glyph caches, for a device that waits between pages.
  void releasePageRaster();
  // With keepFonts the document's fonts are built once for all its pages: the interpreter
  // builds them into the device's cache (keptFontCache), which a new document starts again.
  // trimKeptFonts drops them when they are more than max; it is called between pages only,
  // when no interpreter holds a font.
  void setKeepFonts(bool on) { keepFonts_ = on; }
  GfxFontCache* keptFontCache() override;
  void trimKeptFonts(size_t max);
  // For a host that writes the finished page out itself: with hostComposite set, finishPage
  // leaves the page on its transparent paper and the host reads it composited over the
  // paper through readFinishedRows, from the top, which clears the rows behind it. A page
  // read to its end leaves the raster as a fresh one, so that the next page of the same size
  // is not cleared again. The bytes read are those the composite in place would leave.
  void setHostComposite(bool on) { hostComposite_ = on; }
  // Whether the finished page waits for readFinishedRows (it has an alpha plane and the
  // rows are not all read yet).
  bool finishedRowsPending() const;
  // Rows [y, y + n) of the finished page over the paper, unpadded, into out; false unless
  // y is the next row not read.
  bool readFinishedRows(int y, int n, uint8_t* out);
  // The pixel bounds written since the last reset; xMax < xMin when nothing was written.
  void getModifiedRegion(int* xMin, int* yMin, int* xMax, int* yMax) const;
  void clearModifiedRegion();
  // The overlay painters' fill colour, bytes 0..255.
  void setFillRgb(int r, int g, int b);

  // A solid colour for this device's format from 16.16 values (0x10000 = 1.0); owned by the
  // caller.
  SplashPattern* makeSolidColor(int32_t gray, const RgbComponents& rgb, const CmykComponents& cmyk) const;
  // The colour bytes (SplashColorBytes order) of a colour of a colour space for this format.
  void colorBytesOf(const GfxColorSpace* space, const ColorComponents& color, uint8_t* out) const;
  // The halftone parameters for a resolution from the settings; used by the next rasteriser.
  void setupHalftoneScreen(double hDPI, double vDPI);
  // The interpreter's path as a rasteriser path (user space): appended to out, which is
  // emptied first.
  static void toSplashPath(const GraphicsPath* path, SplashVectorPath* out);

 private:
  // A page pixmap of this device's format, or null when it cannot be made; 0 x 0 asks for
  // the 1 x 1 stand-in, which is always made.
  SplashPixmap* newPagePixmap(int width, int height) const;
  // The colour of a colour space and value for this format.
  SplashPattern* solidColorOf(const GfxColorSpace* space, const ColorComponents& color) const;
  // The four colour bytes (SplashColorBytes) of solidColorOf and makeSolidColor, without a pattern.
  void solidColorBytes(const GfxColorSpace* space, const ColorComponents& color, uint8_t* out) const;
  void colorBytesFrom(int32_t gray, const RgbComponents& rgb, const CmykComponents& cmyk, uint8_t* out) const;
  void fillWithRule(GraphicsState* state, bool evenOdd);
  void clipWithRule(GraphicsState* state, bool evenOdd);
  // The state's path in path_.
  const SplashVectorPath& convertPath(GraphicsState* state);

  // Images (SplashOutputDevImage.cc): the image of a soft mask drawn into a Gray8 pixmap of
  // the current pixmap's size (null when it cannot be made).
  SplashPixmap* rasterizeSoftMaskImage(GraphicsState* state, Stream* maskStream, int maskWidth, int maskHeight,
                                       ImageColorDecoder* maskDecoder);
  // Whether a Type 3 glyph is being drawn (image masks then snap to pixel edges).
  bool inType3Glyph() const;

  // Groups (SplashOutputDevGroup.cc): a rasteriser for a pixmap of a group or tiling cell,
  // with the halftone, colours and line style of the given one.
  SplashRasterizer* nestedRasterizer(SplashPixmap* pixmap, const SplashRasterizer* from) const;
  // Drops every group still open or waiting (a page that ended inside one), putting the
  // page's raster back.
  void discardGroups();
  // A group pixmap of this size with its alpha cleared (the last group's when it fits: then
  // *colorsLeft is set and its colours are still the last group's), or null; and the pixmap
  // of a frame that is done, kept for the next group.
  // A group pixmap of w x h, transparent in x0..x1, y0..y1 (a kept one is cleared there only).
  SplashPixmap* takeGroupPixmap(int w, int h, int x0, int y0, int x1, int y1, bool* colorsLeft);
  void keepGroupPixmap(TransparencyGroupFrame* frame);

  // Shadings: fills the clip with a pattern (taken over) in device space.
  bool fillClipWithPattern(SplashPattern* pattern);

  // Text (SplashOutputDevText.cc).
  void loadCurrentFont(GraphicsState* state);
  // The text clip is collected per saved state: a save puts the glyphs collected so far
  // aside, a restore adds what was collected inside (and not clipped yet) to them, so that
  // a text end inside a saved state clips to the glyphs shown there alone.
  void saveTextClip();
  void restoreTextClip();
  void dropTextClips();
  void blitCachedType3Glyph(const Type3GlyphCache* cache, const uint8_t* bitmap);
  // Whether the innermost open Type 3 glyph draws into a glyph bitmap of its cache.
  bool drawingType3GlyphBitmap() const;
  // Ends every open Type 3 glyph, putting the page's raster back (a page that ended inside
  // a glyph), and frees the Type 3 caches when freeCaches is set.
  void resetType3Glyphs(bool freeCaches);

  SplashPixelFormat format_;
  int32_t rowPadding_;
  bool topDown_;
  bool allowAntialias_;
  bool vectorAntialias_;
  bool reverseVideo_;
  SplashColorBytes paperColor_;
  SplashHalftoneParams halftoneParams_;
  XrefResolver* xref_;
  SplashPixmap* pixmap_;
  SplashRasterizer* rasterizer_;
  bool pageRasterOk_;
  // The path of the current fill, stroke or clip, kept so that its storage is reused.
  SplashVectorPath* path_;

  // Text: the glyph engine of the current document, the font of the current glyphs (owned
  // by the cache) and whether it must be looked up again before the next glyph; the
  // outlines of glyphs shown in a clipping mode, which clip at the end of the text object.
  SplashFontCache* fontCache_;
  SplashFont* currentFont_;
  bool fontChanged_;
  SplashVectorPath* textClipPath_;
  // The text clips of the enclosing saved states, innermost last (null entries for none).
  PtrList* savedTextClips_;
  // Type 3 glyphs: the caches, most recently used first, and the open glyphs, innermost
  // first.
  static constexpr int kType3Caches = 8;
  Type3GlyphCache* type3Caches_[kType3Caches];
  int type3CacheCount_;
  Type3GlyphFrame* type3Frames_;

  // Transparency groups, innermost first; state restores still owed to the rasteriser of
  // a group that closed with states left saved (the interpreter restores them afterwards,
  // on the enclosing rasteriser, where they must not pop its own states).
  TransparencyGroupFrame* groups_;
  int strayRestores_;
  SplashPixmap* spareGroupPixmap_ = nullptr;
  // readFinishedRows: the host composites (finishPage leaves the alpha plane), the next
  // row to read (-1: none waits), and whether the page raster is known to be all 0.
  bool hostComposite_ = false;
  int nextFinishedRow_ = -1;
  bool rasterClear_ = false;
  // What the finished page drew on its raster (x0, y0, x1, y1; every other pixel is still 0
  // when finishedBoxKnown_), for readFinishedRows.
  int finishedBox_[4] = {0, 0, -1, -1};
  bool finishedBoxKnown_ = false;
  // The last image soft mask, kept for the next one of its size, and the pixels its image
  // wrote (x0, y0, x1, y1, inclusive): the rest of it is still 0.
  SplashPixmap* spareSoftMask_ = nullptr;
  bool keepFonts_ = false;
  GfxFontCache* keptFonts_ = nullptr;
  int spareSoftMaskBox_[4] = {0, 0, -1, -1};
};
