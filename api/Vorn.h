// The exported interface of the Vorn library: plain functions of the namespace QVBVorn.
// A host loads the shared library (whose load hook starts the library), opens documents by
// handle from a file or from its own memory, asks about the document and its pages, renders
// pages into bitmaps and onto device contexts, saves bitmaps as BMP and JPEG files, and
// finds text on a page with its box.
//
// Conventions:
// - Document handles are non-zero; 0 is every opening function's failure result. A handle
//   stays valid until ClosePDF; an unknown or closed handle makes each function fail (false,
//   0 or null) and change nothing. No exception leaves a function.
// - Handles may be opened and closed on several threads at once; one handle is used by one
//   thread at a time. A ClosePDF from another thread frees the document once the call in
//   progress on it has ended.
// - Pages are numbered from 1; positions and sizes are in points (1/72 inch), from the top
//   left corner of the page as drawn for text boxes. Strings are 8-bit: file names as the
//   system takes them, search text byte by byte as the code points 0 to 255.
// - Data goes into buffers the host supplies; a null buffer asks for the size needed.
#pragma once

#include "platform/PlatformTypes.h"

namespace QVBVorn {

using plat::BITMAPINFO;
using plat::DIBColorMode;
using plat::dibBgr8;
using plat::dibGray8;
using plat::dibMono1;
using plat::dibRgb8;
using plat::HDC;
using plat::SIZE;
using plat::HBITMAP;

// Called by the print road before each page and once after the last; setting *abort stops
// printing.
typedef void (*PrintStatusCallback)(void* user, int page, int first, int last, bool* abort);
// Polled while a page is printed; non-zero stops drawing the page.
typedef int (*PrintAbortCallback)(void* user);
// Called after each printed page on the GDI and bitmap print roads.
typedef void (*GdiOverlayCallback)(void* user, HDC dc, int page, int widthPt, int heightPt, int dpiX, int dpiY);

// ---- Start-up and documents -------------------------------------------------------------

// Builds the engine settings from a configuration file (null: "vornrc" in the home folder,
// else beside the host executable) and makes them the library's settings; engine messages
// are silenced and the display fonts of the 14 standard fonts assigned. The load hook calls
// it with null; a host may call it again with its own file (earlier settings stay alive for
// the documents that use them).
void InitLib(const char* configFile);

// Opens a PDF file read-only with a sharing mode of the run-time library's shared open
// (0x10 deny reading and writing, 0x20 deny writing, 0x30 deny reading, 0x40 deny nothing).
// Null or empty passwords are none. A new handle, or 0 when the file cannot be opened, is
// damaged beyond repair, or the password does not open it.
unsigned long OpenPDF(const char* fileName, const char* ownerPassword, const char* userPassword, int shareMode);
// Opens a PDF document over the host's buffer, read in place: the buffer must stay alive
// and unchanged until ClosePDF of the handle.
unsigned long OpenPDFMem(const char* data, unsigned long length, const char* ownerPassword,
                         const char* userPassword);
// Closes a document; an unknown handle is ignored.
void ClosePDF(unsigned long handle);

// The library's PostScript switches (stored for the print road): PostScript allowed,
// PostScript written to a file, and the folder of such files, the folder part of a path
// (drive and folder with its trailing separator; "D:\spool\out.ps" gives "D:\spool\"). A
// null or empty path, or one whose folder part is longer than 259 characters, leaves the
// folder as it was. getPostScriptFilePath returns the library's own text.
void setAllowPostScriptDistiller(bool allow);
bool getAllowPostScriptDistiller();
void setWritePostScriptToFile(bool toFile);
bool getWritePostScriptToFile();
void setPostScriptFilePath(const char* path);
char* getPostScriptFilePath();

// ---- Document questions -----------------------------------------------------------------

// True when the document's first object is a linearisation dictionary with a positive
// Linearized number.
bool isLinearized(unsigned long handle);
// True when the document's cross-reference data came from a cross-reference stream.
bool isXRefStream(unsigned long handle);
// The file name of a file document (the library's text, valid until ClosePDF); null for a
// memory document.
char* GetFileName(unsigned long handle);
// The document's bytes from its "%PDF-" header on. length must not be null. With a null
// buffer, *length receives the byte count. With a buffer, *length on entry is its capacity:
// at most that many bytes are copied, *length receives the count copied, and the result is
// false when bytes remained.
bool GetPDFBuffer(unsigned long handle, unsigned char* buffer, unsigned long* length);
bool GetPageCount(unsigned long handle, int* count);
// The crop box's width and height, each rounded up to whole points, as the page is shown:
// swapped for a Rotate of 90 or 270. False for a page outside the document or when both
// pointers are null.
bool GetPageSize(unsigned long handle, int page, long* width, long* height);
// The page's Rotate value, 0 to 359.
bool GetPageRotation(unsigned long handle, int page, int* rotation);
// The pixel size of the page rendered at dpi: cx = trunc(width x dpi / 72),
// cy = trunc(dpi x height / 72) of GetPageSize's values (which can be a pixel off the
// raster's own rounding).
bool GetPageBitmapSize(unsigned long handle, int page, double dpi, SIZE* size);
// The document information string of key (with or without a leading "/"): with a null out,
// its length; else min(size, length) bytes copied as a counted copy (a zero byte ends the
// text, the rest filled with zero bytes; no terminator added), that count returned. 0 when
// there is no such string, or size <= 0 with a buffer.
unsigned long GetInfoString(unsigned long handle, const char* key, int size, char* out);
// A catalog value by key: a stream's decoded bytes, "true" or "false" for a boolean, a
// string's bytes, with the sizes of GetInfoString; 0 for any other kind of value.
unsigned long GetCatalogValue(unsigned long handle, const char* key, int size, void* out);
// The Contents of the page's last Text annotation that has a string Contents (size receives
// its length, or the count copied into out, at most size on entry); the result is the Open
// flag of the last Text annotation that has one. False and size 0 for a page without Text
// annotations.
bool GetAnnotation(unsigned long handle, int page, int& size, char* out);

// ---- Callbacks --------------------------------------------------------------------------

// Store a callback and its user pointer with the document (null clears it).
void setPrintStatusCbk(unsigned long handle, PrintStatusCallback callback, void* user);
void setPrintAbortCbk(unsigned long handle, PrintAbortCallback callback, void* user);
void setGDIOverlayCbk(unsigned long handle, GdiOverlayCallback callback, void* user);
// Kept for the export table: they do nothing.
void getPrintStatusCbk(unsigned long handle, PrintStatusCallback callback, void* user);
void getPrintAbortCbk(unsigned long handle, PrintAbortCallback callback, void* user);
void getGDIOverlayCbk(unsigned long handle, GdiOverlayCallback callback, void* user);

// ---- Rendering --------------------------------------------------------------------------

// Renders a page at dpi (both ways) into a new bottom-up DIB in a colour mode: dibMono1 (1
// bit, palette black then white, biWidth the page's width rounded up to 8), dibGray8 (256
// grey palette entries), dibRgb8 (24 bits, red first as rendered) or dibBgr8 (24 bits, blue
// first as a DIB reader expects); rows padded to 4 bytes with zeros. info needs room for
// the header and 256 palette entries; *bits receives the pixels, which the host frees with
// FreeDIBBits. The page is drawn as printed (its crop box, annotations that print), with
// vector anti-aliasing when antialias is set, and with coloured ink dropped (black and greys
// kept) when dropColor is set. The document keeps one raster device with its font and glyph
// caches between calls (rebuilt when mode, dropColor or antialias change), not the page's
// raster. False for a page outside the document, a mode outside 0 to 3, a dpi that is not
// positive, or a page whose raster would exceed the page budget or the memory available
// (nothing is handed out then).
bool ConvertPageToBitmap(unsigned long handle, int page, double dpi, DIBColorMode mode, BITMAPINFO* info,
                         unsigned char** bits, bool dropColor, bool antialias);
// Frees the pixels of ConvertPageToBitmap (null is allowed).
void FreeDIBBits(void* bits);
// Renders as ConvertPageToBitmap and copies the bitmap one to one onto dc, its top left
// corner x, y points from dc's origin (at dc's own resolution, LOGPIXELSX and LOGPIXELSY);
// dc's state, mapping mode and origins are as before afterwards. A red-first bitmap is
// copied blue first. False (and dc untouched) when the page is not rendered.
bool DIBRenderPageToDC(unsigned long handle, int page, HDC dc, double x, double y, double dpi, DIBColorMode mode,
                       bool dropColor, bool antialias);

// A GDI device for a document and a device context: pages drawn through it arrive as GDI
// paths and TrueType text where they can and as copies of a raster without anti-aliasing
// elsewhere (singleRect: one copy of everything drawn, no GDI drawing). mode is the
// raster's colour mode, dropColor drops coloured ink. The device installs the document's
// TrueType fonts for the process while it lives. Device handles count from 20479; 0 for an
// unknown document or a null dc.
unsigned long CreateGDIDevice(unsigned long handle, HDC dc, DIBColorMode mode, bool singleRect, bool dropColor);
// Frees the device, its fonts and their files; an unknown handle is ignored.
void DestroyGDIDevice(unsigned long deviceHandle);
// The device's context (null for an unknown handle) and its document handle (0).
HDC GetGDIDeviceDC(unsigned long deviceHandle);
unsigned long GetGDIDevicePdfHandle(unsigned long deviceHandle);
// Draws a page through the device onto its context, the page's top left corner x, y points
// from the context's origin, as printed, at dpi; the context's state is as before
// afterwards. False when the device's document is closed, the page is outside it, or its
// raster would exceed the page budget (then nothing is drawn).
bool GDIRenderPageToDC(unsigned long deviceHandle, int page, double x, double y, double dpi);

// ---- Image files ------------------------------------------------------------------------

// Writes a DIB (1, 8 or 24 bits, either row order) as a BMP file: the file header, info's
// header (biSize 40), its colour table (biClrUsed entries, else 2^bits up to 8 bits) and
// biSizeImage pixel bytes (|biHeight| rows of 4-byte padded width when it is 0), from bits,
// or from the memory after the colour table when bits is null (a packed DIB). The file is
// written beside path, flushed and moved over it, so path holds the old file or the whole
// new one. The result is the byte count written: the whole file on success, 0 when the file
// cannot be made or put in place, fewer bytes when a write failed (no file is left then).
unsigned long SaveDIBToFile(const char* path, const BITMAPINFO& info, unsigned char* bits);
// Writes a DIB (as SaveDIBToFile takes it) as a baseline JPEG file at the encoder's default
// quality, beside path and then moved over it. False when the imaging library or the
// encoder fails or the file cannot be written (path is left as it was).
bool SaveDIBToJpeg(const char* path, const BITMAPINFO& info, unsigned char* bits);

// ---- Search -----------------------------------------------------------------------------

// Finds text on a page (drawn at 72 dpi, coordinates from its top left corner, y down): the
// first match in reading order whose top left corner lies after (*xMin, *yMin), or after
// (0, 0) when the corners given do not differ in both x and y. On success the four values
// receive the match's box; feeding it back finds the next match. A match lies within one
// line of text (spaces between its words included). Without caseSensitive, both sides are
// compared after Unicode simple case folding. False for empty text, a page outside the
// document, or no match (the values are left as they were).
bool FindTextPDF(unsigned long handle, char* text, bool caseSensitive, int page, double* xMin, double* yMin,
                 double* xMax, double* yMax);

// ---- Form masks -------------------------------------------------------------------------

// Converts a regular expression of fixed-length input into an edit mask. With both a
// buffer and a length: the buffer's size is *length; the mask and a zero byte are copied
// when they fit, *length becomes the mask's length and the result is 0; -1 when the
// expression does not convert or the buffer is too small (nothing written). With either
// missing: the mask's length, or -1. A null or empty expression gives -1.
int RegExToMaskWrapper(const char* regex, int* length, char* buffer);

// ---- Overlays and printing --------------------------------------------------------------

// Overlays are drawn on every page the print road prints, under the page content (over
// false) or over it, in the order they were added; positions are PDF points from the
// page's bottom left corner. Colours are COLORREFs (red in the low byte).
// A line of text in the standard font that fontName names with bold and italic ("Arial"
// bold italic is Helvetica-BoldOblique, "Courier New" bold Courier-Bold); y is the bottom
// of the text's descent. False, adding nothing, for null or empty text or a name that maps
// to no standard font. Each byte advances by its standard width.
bool AddTextOverlay(unsigned long handle, char* text, char* fontName, int size, bool bold, bool italic,
                    unsigned long colour, double x, double y, int rotation, bool over);
// The same with the advance of each byte in thousandths of a point (widths[0 .. count-1];
// bytes past them advance by their standard width, extra advances are not used).
bool AddWidthsTextOverlay(unsigned long handle, char* text, char* fontName, int size, bool bold, bool italic,
                          unsigned long colour, double x, double y, int rotation, int* widths, int count, bool over);
// A stroked rectangle between two corners; a line width below 0 is 1, 0 the thinnest line.
bool AddFieldRectOverlay(unsigned long handle, double x1, double y1, double x2, double y2, unsigned long colour,
                         double lineWidth, bool over);
// A bitmap at (x, y) (its bottom left corner), pixels x 72 / dpi points large, its pixels
// read now; false when they cannot be read whole or dpi is not above 0.
bool AddDDBImageOverlay(unsigned long handle, HBITMAP bitmap, double x, double y, double dpi, bool over);
// Removes every overlay of the document (of all kinds); true for a known handle.
bool ClearTextOverlays(unsigned long handle);

// Prints pages first to last onto a printer context on which the host has started a job
// (StartDocA; the host ends it with EndDoc). The road: PostScript pass-through when
// PostScript is allowed (setAllowPostScriptDistiller) and the printer takes it (written to
// a file instead, and nothing sent to the printer, with setWritePostScriptToFile), else GDI
// drawing at the printer's resolution, or with bitmapMode 300-dpi grey rasters stretched
// onto the page. copies, collate and blankBetweenOddPasses (a blank sheet between passes of
// an odd number of pages) apply to the GDI and bitmap roads. Offsets are in points.
// The status callback comes before each page and once after the last; setting its flag
// stops printing. Results: 0 done (or stopped by the status callback), -1 unknown handle,
// 6 no road (no PostScript and no stretched DIBs), 7 the device could not be made ready,
// StartPage or EndPage failed, a page lies outside the document, or a page is too large for
// a raster at the resolution. reserved is not used.
int printToDC(unsigned long handle, char* printerName, HDC dc, double offsetX, double offsetY, int first, int last,
              int copies, bool collate, bool blankBetweenOddPasses, bool bitmapMode, bool reserved, bool dropColor);
// Whether the printer takes PostScript pass-through; *knownDriver tells whether its driver
// is one that expects "showpage" between pages (false whenever the answer is false).
bool IsPostScriptPrinter(char* printerName, HDC dc, bool* knownDriver);

// ---- Form export ------------------------------------------------------------------------

// Writes a copy of the document to outFile (an existing file is replaced; never the
// document's own file) with the filled form of templateXml written into its pages as new
// content: the field values after the calculation script has run, the barcodes, and the
// watermark text along each page's diagonal (over or under the page's content). dropColour
// first turns the existing content's chromatic colours white; embedFonts rewrites the
// finished file with the standard fonts' TrueType files embedded. progress (may be null)
// is called after each page and may set *cancel. True when the file was produced
// completely; on a failure the reason is reported and the output is deleted, or left
// where the template, the script or the calculations failed, the document has no pages,
// or the viewer preferences or the font embedding failed.
bool ExportToPDF(unsigned long handle, const char* outFile, const char* templateXml, const char* script,
                 const char* watermark, bool watermarkOver, bool dropColour, bool embedFonts,
                 void (*progress)(void* user, bool* cancel), void* user);
// Writes a proof of the form template: a copy of the document with each field's box drawn
// and its name written inside, coloured by its kind and justification; fields the script
// calculates and the user cannot override filled green (or left out with skipCalculated).
// The script is read, not run.
bool ExportPDFBoxingTemplate(unsigned long handle, const char* outFile, const char* templateXml, const char* script,
                             bool skipNonText, bool skipReadOnly, bool skipCalculated,
                             void (*progress)(void* user, bool* cancel), void* user);
// ---- Editing ----------------------------------------------------------------------------

// In-place edits of a file document: the document is closed, its file edited (one
// incremental update, or rewritten whole and moved over it) and the document opened again
// under the same handle with its passwords and sharing mode; overlays and callbacks stay.
// Each is false, with the file unchanged, for a memory document, an encrypted file, a
// document that is not open properly, or an edit the file refuses; it is also false when
// the edited file does not open again. The keys, values and lengths go to the editors as
// they are: SetInfoString sets (or, with no value, removes) an entry of the information
// dictionary, SetCatalogValue a catalog entry, SetAnnotation the page's note, and
// DuplicatePagePDF appends a copy of a page (reserved is not read). CompactPDF rewrites the
// file through the editable model, Compact through the engine (only the objects in use,
// streams compressed), EmbedBase14Fonts the same with TrueType programs embedded for the
// non-embedded standard fonts.
bool SetInfoString(unsigned long handle, const char* key, int length, const char* value);
bool SetCatalogValue(unsigned long handle, const char* key, int length, const void* value);
bool SetAnnotation(unsigned long handle, long page, int length, const char* text, bool open);
bool DuplicatePagePDF(unsigned long handle, long page, long reserved);
bool CompactPDF(unsigned long handle);
bool Compact(unsigned long handle);
bool EmbedBase14Fonts(unsigned long handle);
// Copies the document's bytes (a file document's whole file) to path: written beside it
// and moved there once complete, so no partial file is ever left. With failIfExists an
// existing path is left alone (false); the document's own file is refused.
bool CopyPDF(unsigned long handle, const char* path, bool failIfExists);

}  // namespace QVBVorn
