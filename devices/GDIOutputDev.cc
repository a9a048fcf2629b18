/*
 * Draws a page into an inner raster device and, beside that, records plain fills, strokes and text
 * runs as GDI operations, each with the box of raster pixels it changed. Pixels drawn by anything
 * unrecorded go into the dirty list instead. At page end finishPage drops the operations that
 * touch dirty areas, copies those areas to the device context and replays the rest over them in
 * painting order. The inner device's modified region ties this together: it must be emptied into
 * the dirty list before a recordable operation draws, and taken as that operation's box
 * afterwards.
 */
#include "devices/GDIOutputDev.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/SplashOutputDev.h"
#include "foundation/ByteString.h"
#include "foundation/Memory.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxFont.h"
#include "interp/GraphicsPath.h"
#include "interp/GraphicsState.h"
#include "platform/DeviceContext.h"
#include "platform/GdiBlits.h"
#include "platform/GdiObjects.h"
#include "platform/GdiPaths.h"
#include "platform/ProcessFonts.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterState.h"
#include "raster/SplashRasterizer.h"

namespace {

// PDF line joins and caps as GDI pen style bits.
plat::DWORD penJoinOf(int pdfJoin) {
  // Join 0 and unknown numbers both give a miter, so a bad value in the page still makes a usable
  // pen.
  switch (pdfJoin) {
    case 1:
      return plat::PS_JOIN_ROUND;
    case 2:
      return plat::PS_JOIN_BEVEL;
    default:
      return plat::PS_JOIN_MITER;
  }
}

plat::DWORD penCapOf(int pdfCap) {
  switch (pdfCap) {
    case 1:
      return plat::PS_ENDCAP_ROUND;
    case 2:
      return plat::PS_ENDCAP_SQUARE;
    default:
      return plat::PS_ENDCAP_FLAT;
  }
}

// A device coordinate rounded as the recorded operations round it, kept inside int range.
int32_t roundDevice(double v) { return static_cast<int32_t>(clampDeviceCoord(v) + 0.5); }

// True when both axes scale alike and the page is upright or turned by a quarter, mirrored or not.
// A recorded pen has one width, so an uneven scale could not be replayed. [2 0 0 -2] and [0 2 -2
// 0] pass; [2 0 0 3] fails, and so does a 45-degree turn although its scale is even.
bool uniformMatrix(const double* m) {
  const double a = std::fabs(m[0]), b = std::fabs(m[1]), c = std::fabs(m[2]), d = std::fabs(m[3]);
  const bool upright = std::fabs(a - d) < 0.0001 && b < 0.0001 && c < 0.0001;
  const bool turned = std::fabs(b - c) < 0.0001 && a < 0.0001 && d < 0.0001;
  return upright || turned;
}

plat::HPEN makePen(plat::COLORREF color, int width, plat::DWORD join, plat::DWORD cap) {
  // A negative width is raised to 0 before the cast, which would otherwise turn -1 into about four
  // billion. The caller owns the pen and deletes it once it is no longer selected.
  plat::LOGBRUSH brush{plat::BS_SOLID, color, 0};
  return plat::ExtCreatePen(plat::PS_GEOMETRIC | cap | join, static_cast<plat::DWORD>(width < 0 ? 0 : width), &brush,
                            0, nullptr);
}

}  // namespace

// ---- Recorded operations -----------------------------------------------------------------

void emitGdiPath(plat::HDC dc, const std::vector<GDIPathPoint>& points) {
  // The finished path stays in the context for the FillPath or StrokePath that the caller issues
  // next.
  plat::BeginPath(dc);
  const size_t n = points.size();
  size_t i = 0;
  while (i < n) {
    const GDIPathPoint& p = points[i];
    size_t last = i;
    if (p.kind == gdiMoveTo) {
      plat::MoveToEx(dc, p.x, p.y, nullptr);
      ++i;
    } else if (p.kind == gdiCurveTo && i + 2 < n) {
      // Takes two control points and the end point at once; only the first one's kind is examined.
      // With fewer than three points left, the curve falls through to LineTo, which keeps the
      // reads inside the vector.
      const plat::POINT curve[3] = {{points[i].x, points[i].y},
                                    {points[i + 1].x, points[i + 1].y},
                                    {points[i + 2].x, points[i + 2].y}};
      plat::PolyBezierTo(dc, curve, 3);
      last = i + 2;
      i += 3;
    } else {
      plat::LineTo(dc, p.x, p.y);
      ++i;
    }
    // The index i has already moved on, so last names the point just drawn; for a curve, the close
    // flag is read from its end point.
    if (points[last].close & 1) plat::CloseFigure(dc);
  }
  plat::EndPath(dc);
}

void GDIFillOp::execute(GDIState* state) {
  // Fills of one colour in a row share a brush. The cached colour changes only after a successful
  // select, so it keeps describing the brush that is in the context.
  if (!state->brush || color != state->brushColor) {
    plat::HBRUSH brush = plat::CreateSolidBrush(color);
    if (brush && plat::SelectObject(state->dc, brush)) {
      // The old brush is deleted only now that the new one has replaced it, since GDI cannot
      // delete a selected object.
      if (state->brush) plat::DeleteObject(state->brush);
      state->brush = brush;
      state->brushColor = color;
    } else if (brush) {
      plat::DeleteObject(brush);
    }
  }
  const int rule = evenOdd ? plat::ALTERNATE : plat::WINDING;
  if (rule != state->fillRule) {
    plat::SetPolyFillMode(state->dc, rule);
    state->fillRule = rule;
  }
  emitGdiPath(state->dc, points);
  // FillPath also discards the path, which is why each operation emits its own.
  plat::FillPath(state->dc);
}

void GDIStrokeOp::execute(GDIState* state) {
  // A GDI pen cannot be altered once made, so a change in any of these four attributes needs a new
  // one. The swap follows the same order as the brush in GDIFillOp.
  if (!state->pen || color != state->penColor || width != state->penWidth || join != state->penJoin ||
      cap != state->penCap) {
    plat::HPEN pen = makePen(color, width, join, cap);
    if (pen && plat::SelectObject(state->dc, pen)) {
      if (state->pen) plat::DeleteObject(state->pen);
      state->pen = pen;
      state->penColor = color;
      state->penWidth = width;
      state->penJoin = join;
      state->penCap = cap;
    } else if (pen) {
      plat::DeleteObject(pen);
    }
  }
  emitGdiPath(state->dc, points);
  plat::StrokePath(state->dc);
}

void GDITextOp::execute(GDIState* state) {
  if (color != state->textColor) {
    plat::SetTextColor(state->dc, color);
    state->textColor = color;
  }
  if (font != state->font) {
    plat::HGDIOBJ old = plat::SelectObject(state->dc, font);
    if (!old) return;
    // Keeps the context's own font, the first one displaced, for finishPage to put back. Later
    // displaced fonts are not deleted here, because the operation does not own its font handle.
    if (!state->foundFont) state->foundFont = old;
    state->font = font;
  }
  // The lookup goes through the selected font, so it must come after the select above. Codes,
  // glyph indices and advances run in parallel, one entry per glyph.
  std::vector<plat::WCHAR> text(codes.begin(), codes.end());
  std::vector<plat::WORD> glyphs(codes.size());
  if (plat::GetGlyphIndicesW(state->dc, text.data(), static_cast<int>(text.size()), glyphs.data(),
                             plat::GGI_MARK_NONEXISTING_GLYPHS) == plat::GDI_ERROR) {
    return;
  }
  std::vector<plat::WCHAR> indices(glyphs.begin(), glyphs.end());
  // The recorded advances replace the font's own widths, so each glyph lands where the page placed
  // it even if the GDI font measures differently.
  plat::ExtTextOutW(state->dc, x, y, plat::ETO_GLYPH_INDEX, nullptr, indices.data(),
                    static_cast<plat::UINT>(indices.size()), advances.data());
}

// ---- The device ----------------------------------------------------------------------------

GDIOutputDev::GDIOutputDev(plat::HDC dc, plat::DIBColorMode mode, bool singleRect, XrefResolver* xref)
    : dc_(dc),
      xref_(xref),
      mode_(mode >= plat::dibMono1 && mode <= plat::dibBgr8 ? mode : plat::dibBgr8),
      singleRect_(singleRect),
      dirty_(singleRect) {
  const uint8_t white[4] = {255, 255, 255, 0};
  // The cast relies on colour modes and raster formats sharing their numeric values, so the two
  // enumerations must change together. An out-of-range mode has already become dibBgr8 in the
  // initialiser.
  inner_ = new SplashOutputDev(static_cast<SplashPixelFormat>(mode_), 4, false, white, false, false);
}

GDIOutputDev::~GDIOutputDev() {
  // Operations carry font handles, so they go before the handles, and the handles go before the
  // installed fonts.
  freeOps();
  freeGlyphRun();
  freeFontHandles();
  removeInstalledFonts();
  delete inner_;
}

void GDIOutputDev::startDocument(XrefResolver* xref) {
  xref_ = xref;
  // Font handles and installed fonts belong to the previous document and must not be matched
  // against the fonts of the new one.
  freeFontHandles();
  if (!installedFonts_.empty()) removeInstalledFonts();
  inner_->startDocument(xref);
}

void GDIOutputDev::setPageHooks(GDIPageHook start, void* startData, GDIPageHook end, void* endData) {
  startHook_ = start;
  startHookData_ = startData;
  endHook_ = end;
  endHookData_ = endData;
}

void GDIOutputDev::switchVectorAntialias(bool on) { inner_->switchVectorAntialias(on); }

void GDIOutputDev::storeDefaultMatrix(const double* ctm) {
  OutputDev::storeDefaultMatrix(ctm);
  inner_->storeDefaultMatrix(ctm);
}

void GDIOutputDev::beginPage(int pageNumber, GraphicsState* state) {
  // Drops what an earlier page left behind if it never reached finishPage.
  freeOps();
  freeGlyphRun();
  inner_->beginPage(pageNumber, state);
  pageOk_ = inner_->pageRasterOk();
  // Whatever page set-up marked is not drawing: without this clear, a blank page could have a
  // dirty area to copy.
  inner_->clearModifiedRegion();
  // The depths must be 0 before the start hook's drawing is collected, because markRasterDirty
  // does nothing while either is above 0.
  groupDepth_ = 0;
  type3Depth_ = 0;
  dirty_.clear();
  if (startHook_) {
    startHook_(startHookData_);
    markRasterDirty();
  }
}

void GDIOutputDev::finishPage() {
  if (endHook_) {
    // The hook's pixels are not recorded, so they are collected as dirty before the drop loop
    // below decides which operations survive.
    endHook_(endHookData_);
    markRasterDirty();
  }
  inner_->finishPage();
  if (!pageOk_) {
    // The raster is a stand-in: nothing of the page reaches the context.
    freeOps();
    freeFontHandles();
    dirty_.clear();
    return;
  }

  // Drop every operation that overlaps the raster's own drawing; its box then joins the
  // dirty area, which may drop others, until a pass drops nothing.
  for (bool dropped = true; dropped;) {
    // Raster areas are copied first and operations play on top, so an operation sharing pixels
    // with raster drawing could cover something painted after it.
    dropped = false;
    size_t keep = 0;
    // Example: with a dirty area of (0,0)-(9,9), an operation at (5,5)-(20,20) is dropped and its
    // box added. One at (15,15)-(30,30) misses the first area but meets the enlarged one: it goes
    // in this pass if it comes later in the list, in the next pass if earlier.
    for (GDIOp* op : ops_) {
      bool overlaps = false;
      for (const DirtyRect& r : dirty_.rects()) {
        if (r.overlaps(op->box)) {
          overlaps = true;
          break;
        }
      }
      if (overlaps) {
        // Adding can reshape the rectangle list, so it happens only after the loop over that list
        // has ended.
        dirty_.add(op->box.xMin, op->box.yMin, op->box.xMax, op->box.yMax);
        delete op;
        dropped = true;
      } else {
        // Survivors slide down in place and keep their painting order, which matters because they
        // may overlap one another.
        ops_[keep++] = op;
      }
    }
    ops_.resize(keep);
  }

  if (!dirty_.empty()) {
    plat::SetStretchBltMode(dc_, plat::COLORONCOLOR);
    for (const DirtyRect& r : dirty_.rects()) blitRasterRect(r);
  }

  if (!ops_.empty()) {
    // The context is set to known values that st mirrors, so operations can skip calls for a value
    // already in force. A mirror that disagreed with the context would leave a wrong colour or
    // rule in use.
    GDIState st;
    st.dc = dc_;
    st.brush = plat::CreateSolidBrush(0);
    st.brushColor = 0;
    if (st.brush) st.foundBrush = plat::SelectObject(dc_, st.brush);
    if (!st.foundBrush && st.brush) {
      plat::DeleteObject(st.brush);
      // A null brush makes the first fill create its own, even when its colour is the 0 stored
      // above.
      st.brush = nullptr;
    }
    plat::SetPolyFillMode(dc_, plat::WINDING);
    st.fillRule = plat::WINDING;
    st.pen = makePen(0, 1, plat::PS_JOIN_MITER, plat::PS_ENDCAP_FLAT);
    st.penColor = 0;
    st.penWidth = 1;
    st.penJoin = plat::PS_JOIN_MITER;
    st.penCap = plat::PS_ENDCAP_FLAT;
    if (st.pen) st.foundPen = plat::SelectObject(dc_, st.pen);
    if (!st.foundPen && st.pen) {
      plat::DeleteObject(st.pen);
      // As with the brush, a null pen forces the first stroke to make one.
      st.pen = nullptr;
    }
    plat::SetBkMode(dc_, plat::TRANSPARENT);
    plat::SetTextAlign(dc_, plat::TA_BASELINE | plat::TA_LEFT);
    plat::SetTextColor(dc_, 0);
    st.textColor = 0;
    // Selecting a cached font now saves the context's own in foundFont; otherwise the first text
    // operation saves it.
    if (!fontCache_.empty()) {
      st.foundFont = plat::SelectObject(dc_, fontCache_[0].handle);
      if (st.foundFont) st.font = fontCache_[0].handle;
    }
    for (GDIOp* op : ops_) op->execute(&st);
    // Hand the context back its own pen, brush and font, then delete what the device made
    // (a selected object cannot be deleted).
    if (st.foundPen) plat::SelectObject(dc_, st.foundPen);
    if (st.foundBrush) plat::SelectObject(dc_, st.foundBrush);
    if (st.foundFont) plat::SelectObject(dc_, st.foundFont);
    if (st.pen) plat::DeleteObject(st.pen);
    if (st.brush) plat::DeleteObject(st.brush);
  }
  freeOps();
  freeFontHandles();
  dirty_.clear();
}

// ---- State: the raster device's ----------------------------------------------------------

void GDIOutputDev::pushState(GraphicsState* state) { inner_->pushState(state); }
void GDIOutputDev::popState(GraphicsState* state) { inner_->popState(state); }
// State changes go to the inner device alone: recorded operations take matrix, colours and widths
// from the graphics state at the moment of painting.
void GDIOutputDev::applyAll(GraphicsState* state) { inner_->applyAll(state); }
void GDIOutputDev::applyMatrix(GraphicsState* state, double m11, double m12, double m21, double m22, double m31,
                               double m32) {
  inner_->applyMatrix(state, m11, m12, m21, m22, m31, m32);
}
void GDIOutputDev::applyLineDash(GraphicsState* state) { inner_->applyLineDash(state); }
void GDIOutputDev::applyFlatness(GraphicsState* state) { inner_->applyFlatness(state); }
void GDIOutputDev::applyLineJoin(GraphicsState* state) { inner_->applyLineJoin(state); }
void GDIOutputDev::applyLineCap(GraphicsState* state) { inner_->applyLineCap(state); }
void GDIOutputDev::applyMiterLimit(GraphicsState* state) { inner_->applyMiterLimit(state); }
void GDIOutputDev::applyLineWidth(GraphicsState* state) { inner_->applyLineWidth(state); }
void GDIOutputDev::applyFillColor(GraphicsState* state) { inner_->applyFillColor(state); }
void GDIOutputDev::applyStrokeColor(GraphicsState* state) { inner_->applyStrokeColor(state); }
void GDIOutputDev::applyBlendMode(GraphicsState* state) { inner_->applyBlendMode(state); }
void GDIOutputDev::applyFillOpacity(GraphicsState* state) { inner_->applyFillOpacity(state); }
void GDIOutputDev::applyStrokeOpacity(GraphicsState* state) { inner_->applyStrokeOpacity(state); }
void GDIOutputDev::applyFont(GraphicsState* state) { inner_->applyFont(state); }
void GDIOutputDev::clipWithPath(GraphicsState* state) { inner_->clipWithPath(state); }
void GDIOutputDev::clipWithPathEvenOdd(GraphicsState* state) { inner_->clipWithPathEvenOdd(state); }
void GDIOutputDev::clipWithStrokeOutline(GraphicsState* state) { inner_->clipWithStrokeOutline(state); }
void GDIOutputDev::finishTextObject(GraphicsState* state) {
  inner_->finishTextObject(state);
  // Anything drawn on closing the text object is unrecorded, and is collected here so that it
  // cannot slip into the next operation's box.
  markRasterDirty();
}
void GDIOutputDev::setType3Advance(GraphicsState* state, double wx, double wy) {
  inner_->setType3Advance(state, wx, wy);
}
void GDIOutputDev::setType3AdvanceAndBounds(GraphicsState* state, double wx, double wy, double llx, double lly,
                                            double urx, double ury) {
  inner_->setType3AdvanceAndBounds(state, wx, wy, llx, lly, urx, ury);
}

// ---- Raster bookkeeping --------------------------------------------------------------------

bool GDIOutputDev::recordingAllowed() const {
  // Replay draws straight onto the context, so it cannot reproduce group compositing or a soft
  // mask. In single-rectangle mode the raster supplies the whole picture. The mask is read from
  // the current raster state at each call, so pushing and popping state needs no bookkeeping here.
  return pageOk_ && !singleRect_ && groupDepth_ == 0 && type3Depth_ == 0 && !inner_->rasterizer()->state()->softMask;
}

void GDIOutputDev::takeModifiedRegion(DirtyRect* box) {
  // Reading and clearing go together, so a change is charged either to one operation's box or to
  // the dirty list, not to both.
  inner_->getModifiedRegion(&box->xMin, &box->yMin, &box->xMax, &box->yMax);
  inner_->clearModifiedRegion();
}

void GDIOutputDev::markRasterDirty() {
  // Inside a group or a Type 3 glyph the rasteriser may be one of a group or glyph bitmap,
  // in its own coordinates: the page's share is taken when the group or glyph closes.
  if (groupDepth_ > 0 || type3Depth_ > 0) return;
  DirtyRect r;
  takeModifiedRegion(&r);
  if (r.xMax >= r.xMin && r.yMax >= r.yMin) dirty_.add(r.xMin, r.yMin, r.xMax, r.yMax);
}

plat::COLORREF GDIOutputDev::colorOf(GfxColorSpace* space, const ColorComponents& color) const {
  // Both 24-bit modes give the same COLORREF; their byte order matters only for the raster. The
  // other modes go through grey so that replayed colours follow the raster. The space must not be
  // null, which fillOrStroke and openTextOperator check first.
  if (mode_ == plat::dibRgb8 || mode_ == plat::dibBgr8) {
    RgbComponents rgb;
    space->toRgb(color, &rgb);
    return plat::RGB(splashFixedToByte(rgb.r), splashFixedToByte(rgb.g), splashFixedToByte(rgb.b));
  }
  int32_t gray = 0;
  space->toGray(color, &gray);
  const uint8_t g = splashFixedToByte(gray);
  return plat::RGB(g, g, g);
}

void GDIOutputDev::transformPoint(GraphicsState* state, double x, double y, int32_t* dx, int32_t* dy) const {
  // The offset is in raster pixels, so it is added before scaling. With x 10.3, m[0] 2, m[2] 0,
  // m[4] 5, offset 3 and scale 2, the sum 28.6 doubles to 57.2 and rounds to 57. blitRasterRect
  // applies the same offset and scale; if the two differed, replayed shapes would drift from
  // copied pixels.
  const double* m = state->ctm;
  *dx = roundDevice((x * m[0] + y * m[2] + m[4] + offsetX_) * scale_);
  *dy = roundDevice((x * m[1] + y * m[3] + m[5] + offsetY_) * scale_);
}

void GDIOutputDev::freeOps() {
  for (GDIOp* op : ops_) delete op;
  ops_.clear();
}

void GDIOutputDev::freeGlyphRun() {
  // With the flag off, later glyphs of the operator are not recorded and closeTextOperator sends
  // its pixels to the dirty list.
  recordingRun_ = false;
  runCodes_.clear();
  runAdvances_.clear();
}

void GDIOutputDev::blitRasterRect(const DirtyRect& rect) {
  const SplashPixmap* pixmap = inner_->pagePixmap();
  if (!pixmap) return;
  // Cut to the pixmap, since the row copies below would otherwise read outside it.
  DirtyRect r = rect;
  if (r.xMin < 0) r.xMin = 0;
  if (r.yMin < 0) r.yMin = 0;
  if (r.xMax >= pixmap->width) r.xMax = pixmap->width - 1;
  if (r.yMax >= pixmap->height) r.yMax = pixmap->height - 1;
  if (r.xMax < r.xMin || r.yMax < r.yMin) return;
  const int w = r.xMax - r.xMin + 1, h = r.yMax - r.yMin + 1;
  int64_t rowBytes, firstByte = 0;
  int bits, dibWidth = w;
  switch (mode_) {
    case plat::dibMono1:
      // One-bit rows are copied from a byte boundary, and the blit's source x skips the spare
      // leading bits. For xMin 10 and xMax 20, firstByte is 1, rowBytes 2, dibWidth 16 and the
      // source x 2.
      firstByte = r.xMin >> 3;
      rowBytes = (r.xMax >> 3) - firstByte + 1;
      bits = 1;
      dibWidth = static_cast<int>(8 * rowBytes);
      break;
    case plat::dibGray8:
      rowBytes = w;
      firstByte = r.xMin;
      bits = 8;
      break;
    default:
      rowBytes = 3 * int64_t(w);
      firstByte = 3 * int64_t(r.xMin);
      bits = 24;
      break;
  }
  // DIB rows start on 4-byte boundaries: three 24-bit pixels take 9 bytes and a stride of 12.
  const int64_t stride = (rowBytes + 3) & ~int64_t(3);
  auto* dib = static_cast<uint8_t*>(tryMemAlloc(stride * h));
  // Without memory this rectangle is left out and the page goes on.
  if (!dib) return;
  for (int k = 0; k < h; ++k) {
    uint8_t* out = dib + int64_t(k) * stride;
    // The DIB is bottom-up, so its first row comes from yMax.
    std::memcpy(out, pixmap->row(r.yMax - k) + firstByte, static_cast<size_t>(rowBytes));
    std::memset(out + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
    if (mode_ == plat::dibRgb8) {
      // The raster is red first; a DIB is read blue first.
      for (int64_t x = 0; x < rowBytes; x += 3) std::swap(out[x], out[x + 2]);
    }
  }
  struct {
    plat::BITMAPINFOHEADER header;
    plat::RGBQUAD colours[256];
  } info;
  std::memset(&info, 0, sizeof info);
  info.header.biSize = 40;
  info.header.biWidth = dibWidth;
  info.header.biHeight = h;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<plat::WORD>(bits);
  info.header.biCompression = plat::BI_RGB;
  info.header.biSizeImage = static_cast<plat::DWORD>(stride * h);
  if (bits == 1) {
    // Entry 0 is already black from the memset, so only the colour of set bits is written.
    info.colours[1] = plat::RGBQUAD{255, 255, 255, 0};
  } else if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<plat::BYTE>(i);
      info.colours[i] = plat::RGBQUAD{v, v, v, 0};
    }
  }
  plat::StretchDIBits(dc_, scale_ * (r.xMin + offsetX_), scale_ * (r.yMin + offsetY_), scale_ * w, scale_ * h,
                      mode_ == plat::dibMono1 ? (r.xMin & 7) : 0, 0, w, h, dib,
                      reinterpret_cast<const plat::BITMAPINFO*>(&info), plat::DIB_RGB_COLORS, plat::SRCCOPY);
  memFree(dib);
}

// ---- Paths ---------------------------------------------------------------------------------

namespace {

// Whether the device points of a fill span no whole pixel across or down.
bool thinnerThanAPixel(const std::vector<GDIPathPoint>& points) {
  // Measured on rounded points: edges at 100.1 and 100.4 both become 100 and count as thin, while
  // 100.4 and 100.6 become 100 and 101 and do not. A path without points counts as thin, so no
  // empty fill is recorded.
  if (points.empty()) return true;
  int32_t xMin = points[0].x, xMax = xMin, yMin = points[0].y, yMax = yMin;
  for (const GDIPathPoint& p : points) {
    xMin = std::min(xMin, p.x);
    xMax = std::max(xMax, p.x);
    yMin = std::min(yMin, p.y);
    yMax = std::max(yMax, p.y);
  }
  return xMax == xMin || yMax == yMin;
}

}  // namespace

void GDIOutputDev::fillOrStroke(GraphicsState* state, bool stroke, bool evenOdd) {
  GfxColorSpace* space = stroke ? state->strokeColorSpace : state->fillColorSpace;
  if (space && space->paintsNothing()) return;
  // Moves earlier unrecorded pixels to the dirty list, so that the region measured after the paint
  // belongs to this path alone.
  markRasterDirty();
  if (stroke) {
    inner_->strokePath(state);
  } else if (evenOdd) {
    inner_->fillPathEvenOdd(state);
  } else {
    inner_->fillPath(state);
  }
  const double opacity = stroke ? state->strokeOpacity : state->fillOpacity;
  // The recorded pens and brushes are solid and opaque, so patterns, transparency and blending
  // stay in the raster.
  bool record = recordingAllowed() && space && space->kind() != csPattern && opacity == 1 &&
                state->blendMode == blendNormal && state->path && state->path->isNonEmpty();
  // The recorded pen has neither dashes nor a direction-dependent width.
  if (record && stroke) record = state->lineDashLength == 0 && uniformMatrix(state->ctm);
  // The verdict belongs to the paint call just made, so it is read before anything else draws.
  // Replay sets no clip, so a path that the clip touches must come from the raster.
  if (record) record = inner_->rasterizer()->lastClipVerdict == SplashClipVerdict::AllInside;
  if (!record) {
    markRasterDirty();
    return;
  }
  const ColorComponents& color = stroke ? state->strokeColor : state->fillColor;
  std::vector<GDIPathPoint> points;
  const GraphicsPath* path = state->path;
  for (int s = 0; s < path->count; ++s) {
    const GraphicsSubpath* sub = path->subpaths[s];
    for (int i = 0; i < sub->count; ++i) {
      GDIPathPoint p;
      p.kind = i == 0 ? gdiMoveTo : sub->curve[i] ? gdiCurveTo : gdiLineTo;
      // Filling closes a subpath implicitly, so the last point gets the flag. A stroke gets it
      // only if the page closed the subpath, or an open line would gain an extra edge.
      p.close = (i == sub->count - 1 && (!stroke || sub->closed)) ? 1 : 0;
      transformPoint(state, sub->x[i], sub->y[i], &p.x, &p.y);
      points.push_back(p);
    }
  }
  if (!stroke && thinnerThanAPixel(points)) {
    // GDI fills the pixels whose centres lie inside: a rule narrower than a pixel (a table
    // line drawn as a thin rectangle) would vanish. The raster's copy of it stays.
    markRasterDirty();
    return;
  }
  GDIOp* op;
  if (stroke) {
    auto* s = new GDIStrokeOp();
    s->color = colorOf(space, color);
    s->width = roundDevice(state->widthToDevice(state->lineWidth) * scale_);
    s->join = penJoinOf(state->lineJoin);
    s->cap = penCapOf(state->lineCap);
    s->points = std::move(points);
    op = s;
  } else {
    auto* f = new GDIFillOp();
    f->color = colorOf(space, color);
    f->evenOdd = evenOdd;
    f->points = std::move(points);
    op = f;
  }
  // The box comes from the pixels the inner device changed, not from the points, which are already
  // offset and scaled. Dirty areas use the same raster pixels, so finishPage can compare them
  // directly.
  takeModifiedRegion(&op->box);
  ops_.push_back(op);
}

void GDIOutputDev::strokePath(GraphicsState* state) { fillOrStroke(state, true, false); }
void GDIOutputDev::fillPath(GraphicsState* state) { fillOrStroke(state, false, false); }
void GDIOutputDev::fillPathEvenOdd(GraphicsState* state) { fillOrStroke(state, false, true); }

// ---- Text ----------------------------------------------------------------------------------

void GDIOutputDev::openTextOperator(GraphicsState* state) {
  // Clears the way for the run's box, as fillOrStroke does for a path.
  markRasterDirty();
  inner_->openTextOperator(state);
  freeGlyphRun();
  GfxColorSpace* space = state->fillColorSpace;
  // A run is one solid colour in a font requested by height alone, so horizontal stretching, other
  // render modes and composite fonts are left to the raster.
  if (!recordingAllowed() || state->renderMode != 0 || !space || space->kind() == csPattern ||
      space->paintsNothing() || state->fillOpacity != 1 || state->blendMode != blendNormal || !state->font ||
      state->font->isComposite() || std::fabs(state->horizScaling - 1) >= 0.001) {
    return;
  }
  double m11, m12, m21, m22;
  state->fontToDeviceMatrix(&m11, &m12, &m21, &m22);
  // The ratio is near 0 when m22 is about -m11, which means upright text of even scale: 12 and -12
  // pass, while 12 and 12 give 2 and fail. The first test also guards the division, and the
  // negated form rejects NaN.
  if (!(m11 > 0) || !(std::fabs((m11 + m22) / m11) < 0.001) || !(std::fabs(m12) < 0.01) ||
      !(std::fabs(m21) < 0.01)) {
    return;
  }
  // A height that rounds to 0 would ask GDI for its default height: such glyphs stay in the
  // raster.
  const double height = std::trunc(scale_ * m11 + 0.5);
  // The upper bound keeps the cast to int below in range; NaN fails the first test.
  if (!(height >= 1) || height > 1e6) return;
  if (!loadGdiFont(state->font, static_cast<int>(height))) return;
  recordingRun_ = true;
  runFont_ = currentFont_;
  runColor_ = colorOf(space, state->fillColor);
  runCodes_.reserve(64);
  runAdvances_.reserve(64);
}

void GDIOutputDev::paintGlyph(GraphicsState* state, double x, double y, double dx, double dy, double originX,
                              double originY, uint32_t code, int codeBytes, const uint32_t* unicode,
                              int unicodeCount) {
  // The glyph is always drawn in the raster first, and the clip verdict tested below is the one
  // from this call.
  inner_->paintGlyph(state, x, y, dx, dy, originX, originY, code, codeBytes, unicode, unicodeCount);
  if (!recordingRun_) return;
  int32_t gx, gy;
  transformPoint(state, x, y, &gx, &gy);
  // A run holds 16-bit codes on a single baseline and is replayed unclipped. One glyph that breaks
  // this abandons the whole run, because the pixels of all its glyphs share one modified region.
  if (code < 32 || code > 0xFFFF || inner_->rasterizer()->lastClipVerdict != SplashClipVerdict::AllInside ||
      (!runCodes_.empty() && gy != runY_)) {
    freeGlyphRun();
    return;
  }
  if (runCodes_.empty()) {
    runX_ = gx;
    runY_ = gy;
  } else {
    // An advance is known only when the next glyph arrives, so each starts at 0. Glyphs at 100,
    // 112 and 121 give 12, 9 and 0. Differences between rounded positions keep rounding errors
    // from adding up along the line.
    runAdvances_.back() = gx - lastX_;
  }
  runCodes_.push_back(static_cast<uint16_t>(code));
  runAdvances_.push_back(0);
  lastX_ = gx;
}

void GDIOutputDev::closeTextOperator(GraphicsState* state) {
  inner_->closeTextOperator(state);
  if (!recordingRun_) {
    // Covers both a run that never started and one abandoned midway: the text then comes from the
    // raster.
    markRasterDirty();
    return;
  }
  if (!runCodes_.empty()) {
    auto* op = new GDITextOp();
    op->color = runColor_;
    op->font = runFont_;
    op->x = runX_;
    op->y = runY_;
    op->codes = std::move(runCodes_);
    op->advances = std::move(runAdvances_);
    takeModifiedRegion(&op->box);
    ops_.push_back(op);
  }
  // The vectors were moved from above; clearing them makes them ready for the next run.
  freeGlyphRun();
}

bool GDIOutputDev::openType3Glyph(GraphicsState* state, double x, double y, double dx, double dy, uint32_t code,
                                  const uint32_t* unicode, int unicodeCount) {
  const bool cached = inner_->openType3Glyph(state, x, y, dx, dy, code, unicode, unicodeCount);
  if (cached) {
    // A cached glyph is already painted and gets no closing call, so its pixels are collected at
    // once.
    markRasterDirty();
  } else {
    ++type3Depth_;  // the glyph procedure runs; closeType3Glyph follows
  }
  return cached;
}

void GDIOutputDev::closeType3Glyph(GraphicsState* state) {
  inner_->closeType3Glyph(state);
  // Lowered first, since markRasterDirty waits until the outermost glyph closes. The test keeps an
  // unmatched close from making the depth negative.
  if (type3Depth_ > 0) --type3Depth_;
  markRasterDirty();
}

// ---- Images, groups and soft masks: raster only ---------------------------------------------

void GDIOutputDev::paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                                    bool invert, bool inlineImage) {
  // Image pixels end up in the dirty list, so earlier unrecorded pixels may join them and no
  // collection is needed beforehand.
  inner_->paintStencilMask(state, ref, stream, width, height, invert, inlineImage);
  markRasterDirty();
}

void GDIOutputDev::paintImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                              ImageColorDecoder* decoder, const int* maskColors, bool inlineImage) {
  inner_->paintImage(state, ref, stream, width, height, decoder, maskColors, inlineImage);
  markRasterDirty();
}

void GDIOutputDev::paintMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                                    ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                                    bool maskInvert) {
  inner_->paintMaskedImage(state, ref, stream, width, height, decoder, maskStream, maskWidth, maskHeight, maskInvert);
  markRasterDirty();
}

void GDIOutputDev::paintSoftMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width,
                                        int height, ImageColorDecoder* decoder, Stream* maskStream, int maskWidth,
                                        int maskHeight, ImageColorDecoder* maskDecoder) {
  inner_->paintSoftMaskedImage(state, ref, stream, width, height, decoder, maskStream, maskWidth, maskHeight,
                               maskDecoder);
  markRasterDirty();
}

void GDIOutputDev::openTransparencyGroup(GraphicsState* state, const double* bbox, GfxColorSpace* blendingSpace,
                                         bool isolated, bool knockout, bool forSoftMask) {
  // Must come before the group opens, while the modified region is still that of the surrounding
  // raster.
  markRasterDirty();
  inner_->openTransparencyGroup(state, bbox, blendingSpace, isolated, knockout, forSoftMask);
  ++groupDepth_;
}

// The depth stays raised: the group's result is not on the page until compositeTransparencyGroup
// or installSoftMask uses it.
void GDIOutputDev::closeTransparencyGroup(GraphicsState* state) { inner_->closeTransparencyGroup(state); }

void GDIOutputDev::compositeTransparencyGroup(GraphicsState* state, const double* bbox) {
  inner_->compositeTransparencyGroup(state, bbox);
  // Lowered before collecting, so that the composited pixels of an outermost group reach the dirty
  // list; an inner group's wait for the outer one.
  if (groupDepth_ > 0) --groupDepth_;
  markRasterDirty();
}

void GDIOutputDev::installSoftMask(GraphicsState* state, const double* bbox, bool alpha, Function* transfer,
                                   const ColorComponents& backdrop) {
  inner_->installSoftMask(state, bbox, alpha, transfer, backdrop);
  // A group drawn for a soft mask ends here rather than in compositeTransparencyGroup, so its
  // level is given back here.
  if (groupDepth_ > 0) --groupDepth_;
  markRasterDirty();
}

// No flag needs resetting: recordingAllowed sees the mask gone from the raster state the next time
// it is asked.
void GDIOutputDev::removeSoftMask(GraphicsState* state) { inner_->removeSoftMask(state); }
