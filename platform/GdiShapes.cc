/*
 * Paints a box as one closed figure for the polygon filler and a second, inset one for the
 * stroker. The call is recorded with the corners as given before they are mapped to device pixels.
 * The fill goes first so that the outline lies over it, and the log line gathers what was used.
 */
#include "platform/GdiShapes.h"

#include <algorithm>
#include <string>

#include "platform/DeviceContext.h"
#include "platform/GdiInternal.h"

namespace plat {

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  gdi::record(c, EMR_RECTANGLE, {left, top, right, bottom});
  int64_t x0 = gdi::deviceX(c, left), x1 = gdi::deviceX(c, right);
  int64_t y0 = gdi::deviceY(c, top), y1 = gdi::deviceY(c, bottom);
  // The caller or the mapping may reverse the corners, and the inset needs the smaller value
  // first.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  std::string line = "Rectangle " + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) +
                     "," + std::to_string(y1);
  const gdi::Surface s = gdi::surfaceOf(c);
  gdi::GdiObject* brush = gdi::object(c->state.brush);
  gdi::GdiObject* pen = gdi::object(c->state.pen);
  if (brush && !brush->null) {
    gdi::Figure box;
    box.closed = true;
    box.points = {{double(x0), double(y0)}, {double(x1), double(y0)}, {double(x1), double(y1)}, {double(x0), double(y1)}};
    gdi::fillPolygons(s, {box}, false, brush->color);
    line += " " + gdi::colorText(brush->color);
  } else {
    line += " no brush";
  }
  if (pen && !pen->null && x1 > x0 && y1 > y0) {
    // The outline's centre line runs half a pen inside the box, so that the pen covers its
    // first and last pixel rows and columns.
    const double hw = (pen->penWidth < 1 ? 1 : pen->penWidth) / 2.0;
    gdi::Figure outline;
    outline.closed = true;
    outline.points = {{x0 + hw, y0 + hw}, {x1 - hw, y0 + hw}, {x1 - hw, y1 - hw}, {x0 + hw, y1 - hw}};
    // The pen's own join is replaced, so a round or bevel pen still gives square corners.
    gdi::strokeFigures(s, {outline}, (pen->penStyle & ~PS_JOIN_MASK) | PS_JOIN_MITER, pen->penWidth, pen->color);
    line += " pen " + gdi::colorText(pen->color);
  } else {
    line += " no pen";
  }
  gdi::logLine(c, line + " -> 1");
  return TRUE;
}

}  // namespace plat
