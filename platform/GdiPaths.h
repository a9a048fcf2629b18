// Paths on a device context: BeginPath ... EndPath collects figures (in device pixels, after
// mapping), FillPath fills them with the selected brush under the context's fill mode and
// StrokePath outlines them with the selected pen; both then discard the path. Outside a
// path, MoveToEx moves the current position and LineTo and PolyBezierTo draw with the pen.
//
// The filler and stroker are our own, independent of the engine's rasteriser: a pixel is
// painted when its centre lies inside the shape (a centre on a left or top edge counts, on
// a right or bottom edge not), WINDING by the non-zero rule, ALTERNATE by the even-odd
// rule. Strokes are the union of one quadrilateral per segment, the joins (miter up to a
// miter length of 10 half-widths, else bevel; round; bevel) and the caps (flat, round,
// square); a width below 1 draws 1 pixel wide. Curves are flattened to at most 256 lines.
// Every call works in 64-bit and floating-point coordinates and touches only the surface.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

BOOL BeginPath(HDC dc);
BOOL EndPath(HDC dc);
BOOL AbortPath(HDC dc);
BOOL CloseFigure(HDC dc);
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
BOOL LineTo(HDC dc, int x, int y);
// count must be a multiple of 3: two control points and an end point per curve.
BOOL PolyBezierTo(HDC dc, const POINT* points, DWORD count);
BOOL FillPath(HDC dc);
BOOL StrokePath(HDC dc);

}  // namespace plat
