// Device contexts: a memory context draws into the 24-bit DIB section selected into it,
// whose pixels the host reads through the section's bits as on Windows; the screen's
// context (GetDC with no window) keeps state and a log but has no pixels. A context holds
// its drawing state (mapping mode, window and viewport origins, text alignment and colour,
// background, fill and stretch modes, the selected objects, the current position), a
// stack of saved states, and a log of the calls it received (one line a call: the
// function, its arguments after mapping to device pixels, and its result), which
// platform/GdiTestControls.h reads. Only MM_TEXT is drawn: other mapping modes are kept
// and logged, and drawing maps as MM_TEXT (device = logical - window origin + viewport
// origin).
#pragma once
#include "platform/GdiObjects.h"
#include "platform/PlatformTypes.h"

namespace plat {

// GetDeviceCaps indexes.
constexpr int TECHNOLOGY = 2;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int DT_RASDISPLAY = 1;

// Mapping modes.
constexpr int MM_TEXT = 1;
constexpr int MM_LOMETRIC = 2;
constexpr int MM_HIMETRIC = 3;
constexpr int MM_LOENGLISH = 4;
constexpr int MM_HIENGLISH = 5;
constexpr int MM_TWIPS = 6;
constexpr int MM_ISOTROPIC = 7;
constexpr int MM_ANISOTROPIC = 8;

// Text alignment bits.
constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
constexpr UINT GDI_ERROR = 0xFFFFFFFF;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Background modes, fill modes and stretch modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// A memory context compatible with dc (null: the screen); it starts with a 1 x 1 stock
// bitmap selected. Deleted with DeleteDC.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// The screen's context (window null; a window gives null); released with ReleaseDC.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// LOGPIXELSX and LOGPIXELSY are 96 unless a test sets them; HORZRES and VERTRES are the
// selected bitmap's size (the screen's: 1920 x 1080).
int GetDeviceCaps(HDC dc, int index);

// The level of the saved state (1 for the first), 0 on failure.
int SaveDC(HDC dc);
// A positive level restores that state and drops those above it; a negative one counts back
// from the last (-1: the last). FALSE when there is no such state.
BOOL RestoreDC(HDC dc, int savedDC);

int SetMapMode(HDC dc, int mode);  // the old mode, 0 on failure
int GetMapMode(HDC dc);
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* old);
BOOL GetWindowOrgEx(HDC dc, POINT* point);
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old);
BOOL GetViewportOrgEx(HDC dc, POINT* point);
UINT SetTextAlign(HDC dc, UINT align);  // the old alignment, GDI_ERROR on failure
UINT GetTextAlign(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);  // the old colour, CLR_INVALID on failure
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);  // the old mode, 0 on failure
int GetBkMode(HDC dc);
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);

}  // namespace plat
