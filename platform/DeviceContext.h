// Device contexts: a memory context draws into the 24-bit DIB section selected into it,
// whose pixels the host reads through the section's bits as on Windows; the screen's
// context (GetDC with no window) keeps state and a log but has no pixels. A context holds
// its drawing state (mapping mode, window and viewport origins, text alignment and colour,
// background, fill and stretch modes, the selected objects, the current position), a
// stack of saved states, and a log of the calls it received (one line a call: the
// function, its arguments after mapping to device pixels, and its result), which
// platform/GdiTestControls.h reads. Only MM_TEXT is drawn: other mapping modes are kept
// and logged, and drawing maps as MM_TEXT (device = logical - window origin + viewport
// origin); LPtoDP also applies the window and viewport extents of MM_ANISOTROPIC.
//
// An enhanced-metafile context (CreateEnhMetaFileA, in memory only) has no pixels: it
// records its state calls and rectangles as metafile records, which EnumEnhMetaFile hands
// to a callback one by one (never played) and logs on the enumerating context.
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
constexpr int DT_METAFILE = 5;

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

// Window and viewport extents (1 x 1 until set; a zero extent is refused). They count in
// MM_ANISOTROPIC: device = (logical - window origin) x viewport extent / window extent +
// viewport origin, rounded to the nearest pixel.
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* old);
BOOL GetWindowExtEx(HDC dc, SIZE* size);
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* old);
BOOL GetViewportExtEx(HDC dc, SIZE* size);
// Maps count points from logical to device units in place.
BOOL LPtoDP(HDC dc, POINT* points, int count);

// ---- Enhanced metafiles ----
struct EnhMetaFile;
typedef EnhMetaFile* HENHMETAFILE;

struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct EMR {
  DWORD iType;
  DWORD nSize;  // bytes of the whole record
};
struct ENHMETARECORD {
  DWORD iType;
  DWORD nSize;
  DWORD dParm[1];
};
// A Rectangle call: its box in the logical units it was given.
struct EMRRECTANGLE {
  EMR emr;
  RECTL rclBox;
};
struct HANDLETABLE {
  HGDIOBJ objectHandle[1];
};
// Called once per record; a zero result stops the enumeration.
typedef int (*ENHMFENUMPROC)(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data);

// Record types: the header and end, the state calls and the rectangle.
constexpr DWORD EMR_HEADER = 1;
constexpr DWORD EMR_SETWINDOWEXTEX = 9;
constexpr DWORD EMR_SETWINDOWORGEX = 10;
constexpr DWORD EMR_SETVIEWPORTEXTEX = 11;
constexpr DWORD EMR_SETVIEWPORTORGEX = 12;
constexpr DWORD EMR_EOF = 14;
constexpr DWORD EMR_SETMAPMODE = 17;
constexpr DWORD EMR_SAVEDC = 33;
constexpr DWORD EMR_RESTOREDC = 34;
constexpr DWORD EMR_SELECTOBJECT = 37;
constexpr DWORD EMR_RECTANGLE = 43;

// A metafile context over a live reference context (null: the screen); its LOGPIXELSX and
// LOGPIXELSY are 600. Only memory metafiles: a file name gives null, as does a bad
// reference. bounds and description are not used.
HDC CreateEnhMetaFileA(HDC reference, LPCSTR fileName, const RECT* bounds, LPCSTR description);
// Ends the recording and deletes the metafile context; null for a context that is none.
HENHMETAFILE CloseEnhMetaFile(HDC dc);
// Calls proc for every record in order with data; FALSE for a bad metafile or when proc
// returned 0. Each record is logged on dc when it is a live context.
BOOL EnumEnhMetaFile(HDC dc, HENHMETAFILE metafile, ENHMFENUMPROC proc, void* data, const RECT* bounds);
BOOL DeleteEnhMetaFile(HENHMETAFILE metafile);

}  // namespace plat
