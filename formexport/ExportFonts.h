// The fonts of one form export, measured into the export font registry: for each face and
// style that the export writes, its record (pdfwriter/ExportFontRegistry.h) of advance
// widths, box, ascent, descent and italic angle in thousandths of the em, its resource name
// in the page's fonts, and for the OCR face its font program. Faces that name a standard
// font take the standard metrics (widths of the WinAnsi names, as the font is declared);
// other faces are measured from the installed fonts through a FontMeasurer.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pdfwriter/ExportFontRegistry.h"

namespace QVBVorn {

// What a measurer reads of a font, in the font's own units: em units make the em (a GDI
// context at ten logical units a point has 10 x size; a font file its units per em).
struct FontMeasurement {
  int32_t em = 0;
  int32_t advances[256] = {};  // per code: the sum of its three ABC widths
  int32_t box[4] = {};         // left, bottom, right, top
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t italicAngleTenths = 0;  // tenths of a degree
  std::string fontFile;           // when asked for
};

class FontMeasurer {
 public:
  virtual ~FontMeasurer() = default;
  // Measures the face with the style at size points. exactFace: only a font installed under
  // that face will do; otherwise a substitute stands in for a face not installed. False
  // when no font could be measured.
  virtual bool measure(const std::string& face, int size, bool bold, bool italic, bool exactFace,
                       bool wantFontFile, FontMeasurement* out) = 0;
};

// The face with ",Bold", ",Italic" or ",BoldItalic" appended and every blank removed; empty
// for a null or empty face.
std::string buildStyledFontName(const char* face, bool bold, bool italic);

// The face a field's font name stands for: an empty name is "Arial" (the export's default
// face), any other name stays.
std::string exportFaceName(const std::string& fontName);

// The registry key of a face: "OCRAExtended" for every face beginning with "OCR " (case
// matters), else buildStyledFontName of exportFaceName(face).
std::string exportFaceKey(const std::string& face, bool bold, bool italic);

// Adds the records of the faces an export uses to its registry, measuring each once. The
// registry's base font name of a record is its key ("Arial,Bold", "OCRAExtended"); its
// resource names are numbered in the order the records were added ("/QVB_F1" first).
class ExportFonts {
 public:
  // measurer null: the installed fonts (InstalledFontMeasurer), made when first needed.
  explicit ExportFonts(std::unique_ptr<FontMeasurer> measurer = nullptr);
  ~ExportFonts();
  ExportFonts(const ExportFonts&) = delete;
  ExportFonts& operator=(const ExportFonts&) = delete;

  // Adds the record of a face and style unless its key has one (the first size decides the
  // measurements of a measured face). The OCR faces are measured only from an installed
  // "OCR A Extended", with its font program; without it nothing is added, the failure is
  // reported (reportError) and the result is false. Every other face succeeds: a face that
  // is not installed is measured from the substitute, and with no font installed at all
  // the matching Helvetica row stands in.
  bool add(const char* face, int size, bool bold, bool italic);

  // Resource names of records added from now on are numbered after n ("/QVB_F<n+1>" for
  // the next), past the names a file already uses.
  void numberResourcesAfter(int n) { resourceBase_ = n > 0 ? n : 0; }

  ExportFontRegistry& registry() { return registry_; }
  const ExportFontRegistry& registry() const { return registry_; }
  const ExportFontRecord* find(const std::string& key) const { return registry_.find(key); }
  ExportFontRecord* find(const std::string& key) { return registry_.find(key); }
  const ExportFontRegistry::Records& records() const { return registry_.records(); }

 private:
  FontMeasurer* measurer();

  ExportFontRegistry registry_;
  std::unique_ptr<FontMeasurer> measurer_;
  int resourceBase_ = 0;
};

// The printer resolution that measuring on a printer context asks for: the DEVMODE fields
// it reads and writes, and the resolutions the printer lists (DC_ENUMRESOLUTIONS pairs).
constexpr uint32_t DM_PRINTQUALITY = 0x00000400;
constexpr uint32_t DM_YRESOLUTION = 0x00002000;
struct PrinterDevModeResolution {
  uint32_t fields = 0;  // dmFields
  int16_t printQuality = 0;
  int16_t yResolution = 0;
};
struct PrinterResolution {
  int32_t x;
  int32_t y;
};
// Lowers the DEVMODE's resolution toward the wanted one: the listed resolution whose
// horizontal value is the wanted one, else the lowest one above it below the current
// quality. True when the DEVMODE changed (the printer context is then reset with it).
bool applyPrinterDevMode(PrinterDevModeResolution* devMode, const PrinterResolution* resolutions, int count,
                         int wantedX, int wantedY);

}  // namespace QVBVorn
