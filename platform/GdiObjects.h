// GDI objects: pens, brushes, fonts and bitmaps (DIB sections), with the stock objects, in
// one handle table. SelectObject hands back the object it replaced; DeleteObject refuses a
// stock object and an object selected into a device context, as Windows does. Handles of
// deleted objects are never reused, so a stale handle is refused rather than taken for
// another object. plat::test (platform/GdiTestControls.h) counts the live objects of
// each kind.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

// Pen styles and their masks.
constexpr DWORD PS_SOLID = 0;
constexpr DWORD PS_NULL = 5;
constexpr DWORD PS_STYLE_MASK = 0x0000000F;
constexpr DWORD PS_ENDCAP_ROUND = 0x00000000;
constexpr DWORD PS_ENDCAP_SQUARE = 0x00000100;
constexpr DWORD PS_ENDCAP_FLAT = 0x00000200;
constexpr DWORD PS_ENDCAP_MASK = 0x00000F00;
constexpr DWORD PS_JOIN_ROUND = 0x00000000;
constexpr DWORD PS_JOIN_BEVEL = 0x00001000;
constexpr DWORD PS_JOIN_MITER = 0x00002000;
constexpr DWORD PS_JOIN_MASK = 0x0000F000;
constexpr DWORD PS_COSMETIC = 0x00000000;
constexpr DWORD PS_GEOMETRIC = 0x00010000;
constexpr DWORD PS_TYPE_MASK = 0x000F0000;

// Brush styles.
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// Object types of GetObjectType.
constexpr DWORD OBJ_PEN = 1;
constexpr DWORD OBJ_BRUSH = 2;
constexpr DWORD OBJ_FONT = 6;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_EXTPEN = 11;

// A geometric pen (PS_GEOMETRIC with a solid brush: style, cap and join bits, width in
// device units) or a cosmetic one (one pixel wide). Only solid pens and solid or null
// brushes are drawn; user styles are refused.
HPEN ExtCreatePen(DWORD penStyle, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles);
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ GetStockObject(int object);
// Selects a pen, brush, font or bitmap into the context and returns the one it replaces;
// null for a bad context or object (a bitmap selected into another context included).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// FALSE for a stock object, an object selected into a context, or a bad handle.
BOOL DeleteObject(HGDIOBJ object);
// OBJ_PEN, OBJ_EXTPEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP, or 0 for a bad handle.
DWORD GetObjectType(HGDIOBJ object);
// The object of a kind selected into the context (OBJ_PEN, OBJ_BRUSH, OBJ_FONT,
// OBJ_BITMAP), or null.
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

// A bitmap whose pixels the caller reaches through *bits: only 24-bit uncompressed DIBs
// (bottom-up for a positive height, top-down for a negative one), rows padded to 4 bytes,
// cleared to black. section and offset must be null and 0. Null when the header is not
// such a DIB or the pixels would not fit in memory.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);

}  // namespace plat
