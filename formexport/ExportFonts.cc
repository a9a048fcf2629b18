/*
 * Turns a face, style and size into a registry record whose metrics are in thousandths of the em,
 * whatever the source of the numbers. Adding a font derives its key first and stops there if the
 * registry holds that key; otherwise the metrics come from an exact measurement for OCR faces,
 * from a standard row where the name resolves to one, or from an installed font, with a Helvetica
 * row as the last resort. The record gets its resource name only after it is inserted, because the
 * number comes from the registry's size. Printer resolution selection at the end is independent of
 * the registry.
 */
#include "formexport/ExportFonts.h"

#include <cstdint>
#include <cstring>

#include "formexport/InstalledFontMeasurer.h"
#include "foundation/ErrorReport.h"
#include "reader/StandardFontAliases.h"
#include "reader/StandardFontData.h"

namespace QVBVorn {

namespace {

const char kOcrKey[] = "OCRAExtended";
const char kOcrFace[] = "OCR A Extended";

// The blank is part of the test, so "OCR" alone or "OCRB" is not matched; a name shorter than four
// bytes simply compares unequal.
bool isOcrFace(const std::string& face) { return face.compare(0, 4, "OCR ") == 0; }

int16_t clamp16(int64_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Font units to thousandths of the em, truncated toward zero (exactly, in integers).
int16_t perMille(int32_t units, int32_t em) { return clamp16(static_cast<int64_t>(units) * 1000 / em); }

void fillFromMeasurement(const FontMeasurement& m, ExportFontRecord* r) {
  // The em divides here, so callers must have checked that it is above zero. An advance of 1229
  // units in an em of 2048 becomes 1229000 / 2048 = 600.
  for (int code = 0; code < 256; ++code) r->widths[code] = perMille(m.advances[code], m.em);
  for (int i = 0; i < 4; ++i) r->fontBBox[i] = perMille(m.box[i], m.em);
  r->ascent = perMille(m.ascent, m.em);
  r->descent = perMille(m.descent, m.em);
  // Tenths become whole degrees truncated toward zero: -125 gives -12.
  r->italicAngle = clamp16(m.italicAngleTenths / 10);
  r->fontFile.assign(m.fontFile.begin(), m.fontFile.end());
}

// A standard row: the widths of the names the font's declared encoding gives each code,
// WinAnsiEncoding for every row but Symbol and ZapfDingbats, which keep their own.
void fillFromStandardRow(const Base14FontMetrics& row, ExportFontRecord* r) {
  initStandardFontWidths();
  const char* const* names = winAnsiEncoding;
  if (std::strcmp(row.name, "Symbol") == 0) names = symbolEncoding;
  if (std::strcmp(row.name, "ZapfDingbats") == 0) names = zapfDingbatsEncoding;
  for (int code = 0; code < 256; ++code) {
    int width = 0;
    // A code without a name, a row without a width table and a name missing from the table all
    // give width 0, which exportTextWidth later counts as the width of "X".
    if (!names[code] || !row.widths || !row.widths->widthOf(names[code], &width)) width = 0;
    r->widths[code] = clamp16(width);
  }
  for (int i = 0; i < 4; ++i) r->fontBBox[i] = row.bbox[i];
  r->ascent = row.ascent;
  r->descent = row.descent;
  r->italicAngle = 0;
  r->fontFile.clear();
  r->symbolic = names != winAnsiEncoding;
}

}  // namespace

// The second style joins the first without a comma: "Times New Roman", bold and italic, gives
// "TimesNewRoman,BoldItalic".
std::string buildStyledFontName(const char* face, bool bold, bool italic) {
  if (!face || !*face) return std::string();
  std::string name = face;
  if (bold) name += ",Bold";
  if (italic) name += bold ? "Italic" : ",Italic";
  std::string compact;
  for (char c : name) {
    if (c != ' ') compact += c;
  }
  return compact;
}

std::string exportFaceName(const std::string& fontName) { return fontName.empty() ? "Arial" : fontName; }

std::string exportFaceKey(const std::string& face, bool bold, bool italic) {
  // Style is left out of the OCR key, so all OCR faces and styles share the record that was added
  // first.
  if (isOcrFace(face)) return kOcrKey;
  return buildStyledFontName(exportFaceName(face).c_str(), bold, italic);
}

ExportFonts::ExportFonts(std::unique_ptr<FontMeasurer> measurer) : measurer_(std::move(measurer)) {}

ExportFonts::~ExportFonts() = default;

FontMeasurer* ExportFonts::measurer() {
  if (!measurer_) measurer_ = std::make_unique<InstalledFontMeasurer>();
  return measurer_.get();
}

bool ExportFonts::add(const char* faceName, int size, bool bold, bool italic) {
  const std::string face = exportFaceName(faceName ? faceName : "");
  const std::string key = exportFaceKey(face, bold, italic);
  if (registry_.find(key)) return true;
  ExportFontRecord record;
  record.baseFontName = key;
  if (isOcrFace(face)) {
    // Scanners read the OCR line only in the real face: no substitute may stand in for it.
    FontMeasurement m;
    if (!measurer()->measure(kOcrFace, size, bold, italic, true, true, &m) || m.em <= 0) {
      reportError(-1, "The font \"%s\" needs the OCR face \"%s\", which is not installed", face.c_str(), kOcrFace);
      return false;
    }
    fillFromMeasurement(m, &record);
  } else if (const Base14FontMetrics* row = resolveStandardFont(face.c_str(), bold, italic)) {
    fillFromStandardRow(*row, &record);
  } else {
    FontMeasurement m;
    // The em test protects the division in perMille; a measurement without a usable em counts as
    // no measurement.
    if (measurer()->measure(face, size, bold, italic, false, false, &m) && m.em > 0) {
      fillFromMeasurement(m, &record);
    } else {
      // No font installed at all: the sans-serif standard row of the style stands in.
      static const char* const kSans[4] = {"Helvetica", "Helvetica-Oblique", "Helvetica-Bold",
                                           "Helvetica-BoldOblique"};
      initStandardFontWidths();
      // Bold adds 2 and italic 1 to the index, so bold italic picks entry 3. The result is
      // dereferenced directly: these four names must stay in the standard table.
      fillFromStandardRow(*findBase14FontMetrics(kSans[(bold ? 2 : 0) + (italic ? 1 : 0)]), &record);
    }
  }
  ExportFontRecord* added = registry_.insert(key, std::move(record));
  // The size already includes the new record, so with base 0 the first one is number 1.
  added->resourceName = "/QVB_F" + std::to_string(static_cast<int64_t>(resourceBase_) + registry_.size());
  return true;
}

bool applyPrinterDevMode(PrinterDevModeResolution* devMode, const PrinterResolution* resolutions, int count,
                         int wantedX, int wantedY) {
  // An unflagged field counts as 0, and so does a negative quality, which in a DEVMODE is a
  // predefined level and not dots per inch.
  const int q = (devMode->fields & DM_PRINTQUALITY) && devMode->printQuality > 0 ? devMode->printQuality : 0;
  const int v = (devMode->fields & DM_YRESOLUTION) ? devMode->yResolution : 0;
  if (!(q > wantedX || v > wantedY)) return false;
  PrinterResolution best{q, v};
  for (int i = 0; resolutions && i < count; ++i) {
    const PrinterResolution& r = resolutions[i];
    if (r.x == wantedX) {
      best = r;
      break;
    }
    // Starting from the current quality, each hit narrows the range: with 1200 set, 300 wanted and
    // 600 and 400 listed, best goes to 600 and then 400. An exact match ends the search.
    if (r.x > wantedX && r.x < best.x) best = r;
  }
  if (best.x == q) return false;
  devMode->fields |= DM_PRINTQUALITY | DM_YRESOLUTION;
  devMode->printQuality = static_cast<int16_t>(best.x);
  devMode->yResolution = static_cast<int16_t>(best.y);
  return true;
}

}  // namespace QVBVorn
