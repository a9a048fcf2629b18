// What a host linked with the library's layers (the vorn tool, the tests) reaches beyond
// the exports: the engine document behind a handle, for what no export gives, and the
// reason the last open failed. Not exported from the shared library.
#pragma once
#include <cstdint>

#include "platform/PlatformTypes.h"

class EngineDocument;
class TextOutputDev;

// The engine document of a handle (valid until the handle is closed), or null.
EngineDocument* engineDocumentOf(unsigned long handle);
// Closes the handle but keeps its engine document, which the caller now owns; null for an
// unknown handle.
EngineDocument* releaseEngineDocument(unsigned long handle);
// The text device of a handle, holding the page the last search drew, or null.
TextOutputDev* textDeviceOf(unsigned long handle);
// How many pages the searches on a handle have drawn (-1 for an unknown handle).
int64_t textPagesDrawn(unsigned long handle);
// The engine's error code (DocOpenError) of the last OpenPDF or OpenPDFMem of this thread
// that failed.
int lastOpenErrorCode();
// ConvertPageToBitmap with the choice it makes fixed (it draws the page as printed): with
// printing false the page is drawn as displayed (annotations without the print flag
// shown), through the same kept raster device. vorn render's bitmap road draws so.
// pixelWidth, when given, gets the page's width in pixels (a one-bit DIB is wider: its
// width is rounded up to 8).
bool renderPageToDib(unsigned long handle, int page, double dpi, plat::DIBColorMode mode, plat::BITMAPINFO* info,
                     unsigned char** bits, bool dropColor, bool antialias, bool printing, int* pixelWidth = nullptr);
// renderPageToDib without the copy where it can: the page's DIB is the kept raster device's
// own pixmap (a top-down DIB, biHeight negative, rows padded to 4 bytes whose padding is
// not defined), valid until the next drawing or the close of the handle, and the raster is
// kept for the next page; *owned false. Where the pixmap is not laid out as a DIB (mode 0)
// the bits are a new DIB as renderPageToDib gives (*owned true: FreeDIBBits frees it).
bool renderPageView(unsigned long handle, int page, double dpi, plat::DIBColorMode mode, plat::BITMAPINFO* info,
                    const unsigned char** bits, bool* owned, bool dropColor, bool antialias, bool printing,
                    int* pixelWidth = nullptr);
// For a host that writes the page out itself, a row at a time (vorn render's PNM files):
// draws the page as renderPageView does and fills info with its DIB header (top-down,
// biHeight negative), without making the pixels of a DIB. The pixels are then read with
// readPageRows, from the top row down, before the next drawing on the handle. Mode 0 is
// not taken (false).
bool renderPageRows(unsigned long handle, int page, double dpi, plat::DIBColorMode mode, plat::BITMAPINFO* info,
                    bool dropColor, bool antialias, bool printing, int* pixelWidth = nullptr);
// Rows [y, y + n) of the page renderPageRows drew, unpadded (biWidth pixels of biBitCount
// bits each) and one after another in out; false when y is not the next row to read or the
// rows are not in the page. The page is composited over its paper as it is read, and the
// kept raster is cleared behind it for the next page.
bool readPageRows(unsigned long handle, int y, int n, unsigned char* out);
