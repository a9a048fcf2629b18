// GDIOutputDev: draws pages onto a device context so that simple vector graphics and upright
// TrueType text arrive as GDI paths and text at the context's resolution, and everything
// else as copies of a raster. Every drawing call goes to an inner SplashOutputDev, which
// renders the whole page; solid opaque fills and strokes and upright runs of TrueType glyphs
// that lie wholly inside the clip are also recorded as GDI operations (GDIOp). At the end of
// the page, recorded operations that overlap anything drawn only into the raster are
// dropped (repeatedly, until none overlaps), the raster is copied onto the context over the
// dirty rectangles (DirtyRectList), and the remaining operations are replayed with GDI.
// The fonts the text needs are written into a private folder and installed for the process
// (GDIOutputDevFonts.cc). GDIDropColorOutputDev is the class the host interface builds.
//
// Coordinates: the page's top-left raster pixel is the context's logical (0, 0); the host
// places the page with the context's origins. The device deletes only the GDI objects it
// made, and hands the context back with the pen, brush and font it found selected.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "devices/DirtyRectList.h"
#include "interp/OutputDev.h"
#include "platform/PlatformTypes.h"

class ByteString;
class GfxFont;
class SplashOutputDev;
class XrefResolver;

// One point of a recorded path, in device pixels.
struct GDIPathPoint {
  uint16_t kind;  // 1 move to, 3 curve point, anything else line to
  uint8_t close;  // bit 0: close the figure after this point
  int32_t x, y;
};
enum : uint16_t { gdiMoveTo = 1, gdiLineTo = 2, gdiCurveTo = 3 };

// The attributes selected into the context during replay, so that pens, brushes, fonts and
// the text colour change only when an operation needs another one; and what the context
// had selected before, to hand it back.
struct GDIState {
  plat::HDC dc = nullptr;
  plat::HBRUSH brush = nullptr;  // made by the device
  plat::COLORREF brushColor = 0;
  int fillRule = 0;  // ALTERNATE or WINDING
  plat::HPEN pen = nullptr;  // made by the device
  plat::COLORREF penColor = 0;
  int penWidth = 1;
  plat::DWORD penJoin = 0;
  plat::DWORD penCap = 0;
  plat::COLORREF textColor = 0;
  plat::HFONT font = nullptr;
  plat::HGDIOBJ foundBrush = nullptr;
  plat::HGDIOBJ foundPen = nullptr;
  plat::HGDIOBJ foundFont = nullptr;
};

class GDIOp {
 public:
  virtual ~GDIOp() = default;
  virtual void execute(GDIState* state) = 0;
  // The raster pixels the operation drew into the inner raster.
  DirtyRect box{0, 0, -1, -1};
};

class GDIFillOp : public GDIOp {
 public:
  void execute(GDIState* state) override;
  plat::COLORREF color = 0;
  bool evenOdd = false;
  std::vector<GDIPathPoint> points;
};

class GDIStrokeOp : public GDIOp {
 public:
  void execute(GDIState* state) override;
  plat::COLORREF color = 0;
  int width = 1;
  plat::DWORD join = 0;
  plat::DWORD cap = 0;
  std::vector<GDIPathPoint> points;
};

class GDITextOp : public GDIOp {
 public:
  void execute(GDIState* state) override;
  plat::COLORREF color = 0;
  plat::HFONT font = nullptr;  // owned by the device's font handle cache
  int32_t x = 0, y = 0;        // the first glyph's origin on the baseline
  std::vector<uint16_t> codes;
  std::vector<int> advances;  // between consecutive glyph origins, the last 0
};

// BeginPath, the points as MoveToEx, PolyBezierTo and LineTo with CloseFigure, EndPath.
void emitGdiPath(plat::HDC dc, const std::vector<GDIPathPoint>& points);

typedef void (*GDIPageHook)(void* data);

// A PDF font met by the device: installed (with its face name and file) or not installable.
struct InstalledGdiFont {
  ObjRef id;
  bool installed;
  ByteString* faceName;
  ByteString* path;
};
struct GdiFontCacheEntry {
  InstalledGdiFont* font;
  int height;
  plat::HFONT handle;
};

class GDIOutputDev : public OutputDev {
 public:
  GDIOutputDev(plat::HDC dc, plat::DIBColorMode mode, bool singleRect, XrefResolver* xref);
  ~GDIOutputDev() override;

  // Frees the font handles, removes the fonts installed for the last document, and starts
  // the inner raster device's document.
  void startDocument(XrefResolver* xref);

  // False when the last page's raster could not be made (over the raster budget or refused
  // by the heap): nothing of that page reached the context.
  bool pageRasterOk() const { return pageOk_; }
  SplashOutputDev* innerDevice() const { return inner_; }
  plat::HDC deviceContext() const { return dc_; }
  // Called at the start and the end of each page, to paint into the raster (overlays).
  void setPageHooks(GDIPageHook start, void* startData, GDIPageHook end, void* endData);

  // ---- OutputDev ----
  bool isTopDown() override { return true; }
  bool wantsGlyphCalls() override { return true; }
  bool canFillTiles() override { return false; }
  bool canShadeNatively() override { return false; }
  bool canDrawForms() override { return false; }
  bool runsType3Glyphs() override { return true; }
  bool wantsNonText() override { return true; }
  bool queryVectorAntialias() override { return false; }
  void switchVectorAntialias(bool on) override;
  void storeDefaultMatrix(const double* ctm) override;
  void beginPage(int pageNumber, GraphicsState* state) override;
  void finishPage() override;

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
  void applyFillColor(GraphicsState* state) override;
  void applyStrokeColor(GraphicsState* state) override;
  void applyBlendMode(GraphicsState* state) override;
  void applyFillOpacity(GraphicsState* state) override;
  void applyStrokeOpacity(GraphicsState* state) override;
  void applyFont(GraphicsState* state) override;

  void strokePath(GraphicsState* state) override;
  void fillPath(GraphicsState* state) override;
  void fillPathEvenOdd(GraphicsState* state) override;
  void clipWithPath(GraphicsState* state) override;
  void clipWithPathEvenOdd(GraphicsState* state) override;
  void clipWithStrokeOutline(GraphicsState* state) override;

  void openTextOperator(GraphicsState* state) override;
  void closeTextOperator(GraphicsState* state) override;
  void paintGlyph(GraphicsState* state, double x, double y, double dx, double dy, double originX, double originY,
                  uint32_t code, int codeBytes, const uint32_t* unicode, int unicodeCount) override;
  bool openType3Glyph(GraphicsState* state, double x, double y, double dx, double dy, uint32_t code,
                      const uint32_t* unicode, int unicodeCount) override;
  void closeType3Glyph(GraphicsState* state) override;
  void finishTextObject(GraphicsState* state) override;
  void setType3Advance(GraphicsState* state, double wx, double wy) override;
  void setType3AdvanceAndBounds(GraphicsState* state, double wx, double wy, double llx, double lly, double urx,
                                double ury) override;

  void paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height, bool invert,
                        bool inlineImage) override;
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
  void closeTransparencyGroup(GraphicsState* state) override;
  void compositeTransparencyGroup(GraphicsState* state, const double* bbox) override;
  void installSoftMask(GraphicsState* state, const double* bbox, bool alpha, Function* transfer,
                       const ColorComponents& backdrop) override;
  void removeSoftMask(GraphicsState* state) override;

 protected:
  // ---- Fonts (GDIOutputDevFonts.cc) ----
  // Makes the font current at a pixel height; false when it cannot be drawn through GDI.
  bool loadGdiFont(GfxFont* font, int height);
  // Makes the folder when needed and creates the next font file (open for writing).
  bool createGdiFontFile(ByteString** faceName, ByteString** path, FILE** file, const char* extension);
  // Uninstalls and deletes every installed font and removes the folder.
  void removeInstalledFonts();
  // Deletes the font handles of the current page (none may be selected).
  void freeFontHandles();

 private:
  void markRasterDirty();
  void blitRasterRect(const DirtyRect& r);
  void fillOrStroke(GraphicsState* state, bool stroke, bool evenOdd);
  // Whether drawing now may be recorded at all (not inside groups, Type 3 glyphs or a soft
  // mask, and the page raster is real).
  bool recordingAllowed() const;
  plat::COLORREF colorOf(GfxColorSpace* space, const ColorComponents& color) const;
  void transformPoint(GraphicsState* state, double x, double y, int32_t* dx, int32_t* dy) const;
  void takeModifiedRegion(DirtyRect* box);
  void freeOps();
  void freeGlyphRun();

  plat::HDC dc_;
  XrefResolver* xref_;
  plat::DIBColorMode mode_;
  bool singleRect_;
  int scale_ = 1;
  int offsetX_ = 0, offsetY_ = 0;
  SplashOutputDev* inner_;
  DirtyRectList dirty_;
  std::vector<GDIOp*> ops_;
  int groupDepth_ = 0;
  int type3Depth_ = 0;
  bool pageOk_ = true;

  // Fonts.
  ByteString* fontFolder_ = nullptr;
  int folderNumber_ = 0;
  int fontFileCounter_ = 0;
  std::vector<InstalledGdiFont*> installedFonts_;  // newest first
  std::vector<GdiFontCacheEntry> fontCache_;
  plat::HFONT currentFont_ = nullptr;

  // The glyph run being recorded.
  bool recordingRun_ = false;
  plat::COLORREF runColor_ = 0;
  plat::HFONT runFont_ = nullptr;
  std::vector<uint16_t> runCodes_;
  std::vector<int> runAdvances_;
  int32_t runX_ = 0, runY_ = 0, lastX_ = 0;

  GDIPageHook startHook_ = nullptr;
  void* startHookData_ = nullptr;
  GDIPageHook endHook_ = nullptr;
  void* endHookData_ = nullptr;
};
