// Overlays: text in one of the standard fonts, bitmaps and stroked rectangles that the host
// asks to be drawn on every printed page, under the page content (at page start) or over it
// (at page end). A document's overlays live in a PtrList the host interface owns; the
// functions here add to it, empty it, and draw it:
// - on the PostScript road through the PostScript device's page hooks
//   (drawOverlaysUnderPostScript, drawOverlaysOverPostScript, data = the overlay list);
// - on the GDI and bitmap roads into the raster device that draws the page
//   (paintOverlaysIntoRaster; the GDI device's page hooks drawTextOverlaysUnder and
//   drawTextOverlaysOver, data = an OverlayPaintContext). All three kinds are painted there:
//   text as the standard width x size / 1000 advances it, images at pixels x 72 / dpi
//   points, rectangles stroked.
// Positions are PDF points on the page, origin at the bottom left.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/PlatformTypes.h"

class ByteString;
class PSOutputDev;
class PtrList;
class SplashOutputDev;

namespace QVBVorn {

enum OverlayKind : int32_t { overlayText = 0, overlayImage = 1, overlayFieldRect = 2 };

class WinPDFPrinterOverlay {
 public:
  explicit WinPDFPrinterOverlay(OverlayKind k) : kind(k) {}
  virtual ~WinPDFPrinterOverlay();
  WinPDFPrinterOverlay(const WinPDFPrinterOverlay&) = delete;
  WinPDFPrinterOverlay& operator=(const WinPDFPrinterOverlay&) = delete;
  OverlayKind kind;
  double x = 0;
  double y = 0;
  bool under = false;  // drawn before the page content
};

class TextOverlay : public WinPDFPrinterOverlay {
 public:
  TextOverlay() : WinPDFPrinterOverlay(overlayText) {}
  ~TextOverlay() override;
  bool hasWidths = false;
  ByteString* text = nullptr;      // owned
  int weight = 400;                // 700 when bold was asked
  bool italic = false;
  ByteString* fontName = nullptr;  // owned: the standard font's name
  int size = 0;                    // points
  uint32_t colour = 0;             // COLORREF: red in the low byte
  int rotation = 0;                // degrees counter-clockwise
};

// A text overlay with the host's advances, thousandths of a point per text byte.
class TextWidthsOverlay : public TextOverlay {
 public:
  TextWidthsOverlay() { hasWidths = true; }
  std::vector<int> widths;
};

class ImageOverlay : public WinPDFPrinterOverlay {
 public:
  ImageOverlay() : WinPDFPrinterOverlay(overlayImage) {}
  int width = 0;   // pixels
  int height = 0;
  double dpi = 72;
  // height rows of width pixels, blue, green, red, bottom row first, no padding.
  std::vector<uint8_t> pixels;
};

class FieldRectOverlay : public WinPDFPrinterOverlay {
 public:
  FieldRectOverlay() : WinPDFPrinterOverlay(overlayFieldRect) {}
  double x2 = 0;
  double y2 = 0;
  uint32_t colour = 0;
  double lineWidth = 1;
};

// Appends a text overlay (with widths: a TextWidthsOverlay holding widths[0 .. count - 1],
// none for a null list or a count of 0 or less). False, adding nothing, for null or empty
// text or a face name resolveStandardFont does not map. y is raised by the font's descent
// so that the stored y is the baseline.
bool addTextOverlay(PtrList* list, const char* text, const char* fontName, int size, bool bold, bool italic,
                    uint32_t colour, double x, double y, int rotation, bool withWidths, const int* widths,
                    int count, bool over);
// Appends a rectangle overlay; a line width below 0 (or not a number) becomes 1.
bool addFieldRectOverlay(PtrList* list, double x1, double y1, double x2, double y2, uint32_t colour,
                         double lineWidth, bool over);
// Appends an image overlay with the bitmap's pixels read now; false, adding nothing, when
// they cannot be read or the dpi is not a positive number.
bool addImageOverlay(PtrList* list, plat::HBITMAP bitmap, double x, double y, double dpi, bool over);
// Reads the bitmap's pixels into the overlay (GetObjectA, then GetDIBits on the screen's
// context); false when the bitmap cannot be read whole.
bool loadImageOverlayBits(ImageOverlay* overlay, plat::HBITMAP bitmap);
// Frees every overlay of the list and empties it.
void clearOverlays(PtrList* list);

// The advance of each text byte in points: the overlay's own width where it has one, else
// the standard width x size / 1000 (0 for a byte the font has no width for).
std::vector<double> overlayAdvances(const TextOverlay& overlay);

// ---- PostScript road ----
void writeOverlayPostScript(PSOutputDev* device, const WinPDFPrinterOverlay* overlay);
// PSPageHooks; data is the overlay list (a const PtrList*).
void drawOverlaysUnderPostScript(PSOutputDev* device, void* data);
void drawOverlaysOverPostScript(PSOutputDev* device, void* data);

// ---- Raster roads ----
// What the raster hooks need: the overlays, the raster device drawing the page, and the
// page's matrix (points to raster pixels), taken at page start.
struct OverlayPaintContext {
  const PtrList* overlays = nullptr;
  SplashOutputDev* raster = nullptr;
  double pageMatrix[6] = {1, 0, 0, 1, 0, 0};
};
// Paints the overlays whose under flag equals under into the raster, in list order, through
// the given page matrix. Overlays that cannot be drawn (no substitute font, sizes outside
// what a raster can take) are left out.
void paintOverlaysIntoRaster(SplashOutputDev* raster, const PtrList* overlays, bool under, const double* matrix);
// GDIPageHooks; data is an OverlayPaintContext. The start hook takes the page matrix from
// the raster's rasteriser first.
void drawTextOverlaysUnder(void* data);
void drawTextOverlaysOver(void* data);

}  // namespace QVBVorn
