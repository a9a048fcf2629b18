// Fonts installed for the process and text drawn with them. AddFontResourceA opens a font
// file with FreeType and lists it by path with its family (name ID 1 of its name table)
// and an install count; RemoveFontResourceA counts it down and drops it at 0. CreateFontA
// never fails: the face is matched when the font is used, first among the process fonts,
// then among the installed Windows fonts (platform/InstalledFonts.h); an unknown face
// draws in DejaVu Sans and the context's log gets a "FontFallback" line.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD OUT_TT_ONLY_PRECIS = 7;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_EMBEDDED = 128;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD DEFAULT_PITCH = 0;
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
constexpr UINT ETO_GLYPH_INDEX = 0x0010;
constexpr DWORD GGI_MARK_NONEXISTING_GLYPHS = 0x0001;

// The number of fonts added (1), 0 when the file is not a font FreeType opens.
int AddFontResourceA(LPCSTR path);
// FALSE when the path is not installed.
BOOL RemoveFontResourceA(LPCSTR path);

// height < 0: a character (em) height of -height pixels; > 0: a cell height; 0: 16 pixels.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR face);

// Glyph indices of the selected font's codes through its (3,1) cmap, else its (3,0) one
// (codes also tried at 0xF000 + code); a missing glyph gives 0xFFFF with
// GGI_MARK_NONEXISTING_GLYPHS, else 0. Returns count, GDI_ERROR (0xFFFFFFFF) on failure.
DWORD GetGlyphIndicesW(HDC dc, LPCWSTR text, int count, LPWORD indices, DWORD flags);

// Draws count glyphs (with ETO_GLYPH_INDEX glyph indices, else codes through the cmap) in
// the text colour as one-bit glyphs of the font's pixel height, the first at (x, y) on the
// baseline (TA_BASELINE) or with the ascent below y (TA_TOP, TA_BOTTOM: the descent above);
// each next glyph dx[i] pixels to the right of the one before (the glyph's own advance when
// dx is null). The background is left as it was (the rectangle and ETO_OPAQUE are not
// drawn).
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int* dx);

}  // namespace plat
