// The export font registry: keys and resource names, standard rows with the widths of the
// WinAnsi names, measured fonts in thousandths of the em (a fake measurer, then FreeType on
// installed files), the OCR face only from an installed "OCR A Extended", and the printer
// resolution choice.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formexport/ExportFonts.h"
#include "formexport/InstalledFontMeasurer.h"
#include "support/TestSupport.h"
#include "tests/formexport/ExportTestSupport.h"

using namespace QVBVorn;
using export_test::FakeMeasurer;
using export_test::ScopedFontsFolder;

namespace {

std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

TEST(ExportFontRegistry, StyledNamesAndKeys) {
  EXPECT_EQ(buildStyledFontName("Times New Roman", true, true), "TimesNewRoman,BoldItalic");
  EXPECT_EQ(buildStyledFontName("Arial", true, false), "Arial,Bold");
  EXPECT_EQ(buildStyledFontName("Arial", false, true), "Arial,Italic");
  EXPECT_EQ(buildStyledFontName("", true, false), "");
  EXPECT_EQ(buildStyledFontName(nullptr, false, false), "");
  EXPECT_EQ(exportFaceKey("OCR A", true, false), "OCRAExtended");
  EXPECT_EQ(exportFaceKey("OCR B", false, true), "OCRAExtended");
  EXPECT_EQ(exportFaceKey("ocr a", false, false), "ocra");
  EXPECT_EQ(exportFaceKey("OCR", false, false), "OCR");
  // An empty font name is the default face, never an empty key (no "/" font, no missing Tf).
  EXPECT_EQ(exportFaceKey("", true, false), "Arial,Bold");
}

TEST(ExportFontRegistry, RecordsAndNumbering) {
  auto fake = std::make_unique<FakeMeasurer>();
  auto calls = fake->calls;
  ExportFonts registry(std::move(fake));
  EXPECT_TRUE(registry.add("Arial", 12, false, false));
  EXPECT_TRUE(registry.add("Arial", 9, false, false));
  EXPECT_EQ(registry.records().size(), 1u) << "the first size registered decides";
  EXPECT_TRUE(registry.add("Arial", 12, true, false));
  EXPECT_TRUE(registry.add("OCR A", 12, true, false));
  EXPECT_TRUE(registry.add("OCR B", 10, false, false));
  EXPECT_TRUE(registry.add("ocr a", 10, false, false));
  EXPECT_TRUE(registry.add("", 10, false, false)) << "the default face, already there";

  struct Row {
    const char* key;
    const char* resource;
  };
  const Row rows[] = {{"Arial", "/QVB_F1"}, {"Arial,Bold", "/QVB_F2"}, {"OCRAExtended", "/QVB_F3"}, {"ocra", "/QVB_F4"}};
  ASSERT_EQ(registry.records().size(), 4u);
  for (const Row& r : rows) {
    const ExportFontRecord* rec = registry.find(r.key);
    ASSERT_NE(rec, nullptr) << r.key;
    EXPECT_EQ(rec->resourceName, r.resource) << r.key;
    EXPECT_EQ(rec->baseFontName, r.key);
    EXPECT_EQ(rec->fontObjectNumber, 0);
  }
  // Arial resolves to a standard row and is never measured; both OCR faces are measured once,
  // as the exact face "OCR A Extended" with its program; "ocr a" is an ordinary face.
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[0].face, "OCR A Extended");
  EXPECT_TRUE((*calls)[0].exactFace);
  EXPECT_TRUE((*calls)[0].wantFontFile);
  EXPECT_TRUE((*calls)[0].bold);
  EXPECT_EQ((*calls)[1].face, "ocr a");
  EXPECT_FALSE((*calls)[1].exactFace);
  EXPECT_FALSE((*calls)[1].wantFontFile);
  EXPECT_EQ(bytesOf(registry.find("OCRAExtended")->fontFile), "font program of OCR A Extended");
  EXPECT_TRUE(registry.find("ocra")->fontFile.empty());
}

TEST(ExportFontRegistry, StandardRowsTakeTheWinAnsiNames) {
  auto registry = export_test::standardRegistry();
  ASSERT_TRUE(registry->add("Arial", 12, false, false));
  const ExportFontRecord& h = *registry->find("Arial");
  // The font is declared WinAnsi: code 39 is quotesingle, 96 grave, 0x80 the Euro, 0xE4
  // and 0xE9 the accented letters (StandardEncoding would give quoteright, quoteleft, 0,
  // 0 and Oslash).
  struct Width {
    int code, width;
  } widths[] = {{39, 191}, {96, 333}, {0x80, 556}, {0xE4, 556}, {0xE9, 556}, {'A', 667}, {' ', 278},
                {0xA0, 278}, {0xAD, 333}, {0, 0}, {31, 0}};
  for (const Width& w : widths) EXPECT_EQ(h.widths[w.code], w.width) << "code " << w.code;
  EXPECT_EQ(h.fontBBox[0], -166);
  EXPECT_EQ(h.fontBBox[1], -225);
  EXPECT_EQ(h.fontBBox[2], 1000);
  EXPECT_EQ(h.fontBBox[3], 931);
  EXPECT_EQ(h.ascent, 718);
  EXPECT_EQ(h.descent, -207);
  EXPECT_EQ(h.italicAngle, 0);
  EXPECT_TRUE(h.fontFile.empty());

  // The styles and the other families: the row of the styled name.
  ASSERT_TRUE(registry->add("Times New Roman", 10, true, true));
  EXPECT_EQ(registry->find("TimesNewRoman,BoldItalic")->fontBBox[0], -200);
  ASSERT_TRUE(registry->add("Courier New", 10, false, true));
  EXPECT_EQ(registry->find("CourierNew,Italic")->widths['i'], 600);
  EXPECT_EQ(registry->find("CourierNew,Italic")->fontBBox[2], 849);
  ASSERT_TRUE(registry->add("Helvetica", 10, true, false));
  EXPECT_EQ(registry->find("Helvetica,Bold")->fontBBox[3], 962);
  // Symbol keeps its own encoding.
  ASSERT_TRUE(registry->add("Symbol", 10, false, false));
  EXPECT_EQ(registry->find("Symbol")->widths[0x61], 631);  // alpha
  EXPECT_EQ(registry->find("Symbol")->widths[' '], 250);
}

TEST(ExportFontRegistry, MeasuredUnitsBecomeThousandthsOfTheEm) {
  auto fake = std::make_unique<FakeMeasurer>();
  FontMeasurement& m = fake->answer;
  m.advances['a'] = 55;  // at size 10 the em is 100 units
  m.advances['b'] = 29;  // 290: exact, where 0.29 x 1000 in floating point is 289.99...
  m.advances['c'] = -55;
  m.advances['d'] = 1;
  m.advances['e'] = 100000;  // past 16 bits: kept at the largest width
  m.box[0] = -13;
  m.box[1] = -21;
  m.box[2] = 120;
  m.box[3] = 95;
  m.ascent = 90;
  m.descent = -21;
  m.italicAngleTenths = -125;
  ExportFonts registry(std::move(fake));
  ASSERT_TRUE(registry.add("Not Standard", 10, false, true));
  const ExportFontRecord& r = *registry.find("NotStandard,Italic");
  EXPECT_EQ(r.widths['a'], 550);
  EXPECT_EQ(r.widths['b'], 290);
  EXPECT_EQ(r.widths['c'], -550);
  EXPECT_EQ(r.widths['d'], 10);
  EXPECT_EQ(r.widths['e'], 32767);
  EXPECT_EQ(r.fontBBox[0], -130);
  EXPECT_EQ(r.fontBBox[1], -210);
  EXPECT_EQ(r.fontBBox[2], 1200);
  EXPECT_EQ(r.fontBBox[3], 950);
  EXPECT_EQ(r.ascent, 900);
  EXPECT_EQ(r.descent, -210);
  EXPECT_EQ(r.italicAngle, -12) << "tenths of a degree, truncated";
}

TEST(ExportFontRegistry, OcrFaceOnlyWhenInstalled) {
  auto fake = std::make_unique<FakeMeasurer>();
  fake->missing = {"OCR A Extended"};
  ExportFonts registry(std::move(fake));
  vorn_test::ErrorCapture errors;
  EXPECT_FALSE(registry.add("OCR A", 12, false, false));
  EXPECT_EQ(registry.find("OCRAExtended"), nullptr) << "no substitute stands in for the OCR face";
  EXPECT_TRUE(errors.contains("OCR A Extended")) << errors.joined();
  EXPECT_TRUE(registry.add("Unknown Face", 12, false, false)) << "other faces take a substitute";
}

TEST(ExportFontRegistry, FreeTypeMeasuresInstalledFiles) {
  if (access(export_test::kLiberationSans, R_OK) != 0) GTEST_SKIP() << "Liberation Sans missing";
  ScopedFontsFolder fonts("measured", {std::string("Vorn Test Sans\t400\t0\t") + export_test::kLiberationSans,
                                       std::string("Vorn Test Sans\t400\t1\t") + export_test::kLiberationSansItalic,
                                       std::string("Arial\t400\t0\t") + export_test::kLiberationSansItalic});
  ExportFonts registry;
  ASSERT_TRUE(registry.add("vorn test sans", 12, false, false)) << "faces compare without case";
  const ExportFontRecord& r = *registry.find("vorntestsans");
  // A 1366, space 569, zero 1139 of 2048 units; the Euro and é through Windows-1252; a code
  // the font lacks measures as its default glyph (1536).
  EXPECT_EQ(r.widths['A'], 666);
  EXPECT_EQ(r.widths[' '], 277);
  EXPECT_EQ(r.widths['0'], 556);
  EXPECT_EQ(r.widths[0x80], 556);
  EXPECT_EQ(r.widths[0xE9], 556);
  EXPECT_EQ(r.widths[39], 190);
  EXPECT_EQ(r.widths[1], 750);
  EXPECT_EQ(r.fontBBox[0], -543);
  EXPECT_EQ(r.fontBBox[1], -303);
  EXPECT_EQ(r.fontBBox[2], 1301);
  EXPECT_EQ(r.fontBBox[3], 979);
  EXPECT_EQ(r.ascent, 728);
  EXPECT_EQ(r.descent, -210);
  EXPECT_EQ(r.italicAngle, 0);
  EXPECT_TRUE(r.fontFile.empty());

  ASSERT_TRUE(registry.add("Vorn Test Sans", 12, false, true));
  EXPECT_EQ(registry.find("VornTestSans,Italic")->italicAngle, -12) << "the installed italic style";
  EXPECT_EQ(registry.find("VornTestSans,Italic")->descent, -207);

  // A face that is not installed is measured from the folder's Arial (here the italic file).
  ASSERT_TRUE(registry.add("Nowhere Grotesk", 12, false, false));
  EXPECT_EQ(registry.find("NowhereGrotesk")->italicAngle, -12);
  EXPECT_EQ(registry.find("NowhereGrotesk")->widths['A'], 666);
}

TEST(ExportFontRegistry, NoFontsAtAllFallsBackToTheSansRow) {
  ScopedFontsFolder fonts("nofonts", {});
  ExportFonts registry;
  ASSERT_TRUE(registry.add("Nowhere Grotesk", 12, true, false));
  const ExportFontRecord& r = *registry.find("NowhereGrotesk,Bold");
  EXPECT_EQ(r.fontBBox[3], 962) << "Helvetica-Bold";
  EXPECT_EQ(r.widths['A'], 722);
}

TEST(ExportFontRegistry, OcrRecordHoldsTheFontFile) {
  if (access(export_test::kOcrA, R_OK) != 0) GTEST_SKIP() << "OCR-A missing";
  {
    ScopedFontsFolder fonts("ocr", {std::string("OCR A Extended\t400\t0\t") + export_test::kOcrA,
                                    std::string("Arial\t400\t0\t") + export_test::kLiberationSans});
    ExportFonts registry;
    ASSERT_TRUE(registry.add("OCR A", 10, false, false));
    const ExportFontRecord& r = *registry.find("OCRAExtended");
    EXPECT_EQ(bytesOf(r.fontFile), vorn_test::readFile(export_test::kOcrA));
    EXPECT_EQ(r.widths['A'], 715);
    EXPECT_EQ(r.widths[0xE9], 715) << "missing letters measure as the default glyph";
    EXPECT_EQ(r.ascent, 800);
    EXPECT_EQ(r.descent, -200);
    EXPECT_EQ(r.fontBBox[3], 1048);
  }
  {
    // Only Arial installed: no OCR record, and the export must fail.
    ScopedFontsFolder fonts("noocr", {std::string("Arial\t400\t0\t") + export_test::kLiberationSans});
    ExportFonts registry;
    vorn_test::ErrorCapture errors;
    EXPECT_FALSE(registry.add("OCR B", 10, false, false));
    EXPECT_TRUE(registry.records().empty());
  }
}

TEST(ExportFontRegistry, Cp1252) {
  EXPECT_EQ(cp1252ToUnicode(0x80), 0x20ACu);
  EXPECT_EQ(cp1252ToUnicode(0x92), 0x2019u);
  EXPECT_EQ(cp1252ToUnicode(0x81), 0x81u);
  EXPECT_EQ(cp1252ToUnicode(0xE9), 0xE9u);
  EXPECT_EQ(cp1252ToUnicode('A'), 0x41u);
}

TEST(ExportFontRegistry, PrinterResolutionChoice) {
  struct Case {
    int quality, yResolution;
    std::vector<PrinterResolution> list;
    bool changed;
    int newQuality, newY;
  };
  const Case cases[] = {
      {1200, 1200, {{300, 300}, {600, 600}, {1200, 1200}}, true, 600, 600},
      {2400, 1200, {{1200, 600}, {2400, 1200}}, true, 1200, 600},
      {600, 600, {{300, 300}, {600, 600}}, false, 600, 600},
      {1200, 1200, {}, false, 1200, 1200},                    // no list: left alone
      {1200, 1200, {{1200, 1200}, {2400, 2400}}, false, 1200, 1200},  // nothing lower
  };
  for (const Case& c : cases) {
    PrinterDevModeResolution dm;
    dm.fields = DM_PRINTQUALITY | DM_YRESOLUTION;
    dm.printQuality = static_cast<int16_t>(c.quality);
    dm.yResolution = static_cast<int16_t>(c.yResolution);
    EXPECT_EQ(applyPrinterDevMode(&dm, c.list.data(), static_cast<int>(c.list.size()), 600, 600), c.changed)
        << c.quality;
    EXPECT_EQ(dm.printQuality, c.newQuality) << c.quality;
    EXPECT_EQ(dm.yResolution, c.newY) << c.quality;
  }
  // A quality whose flag is not set counts as 0; a Y resolution above the wanted one acts.
  PrinterDevModeResolution dm;
  dm.fields = DM_YRESOLUTION;
  dm.printQuality = 1200;
  dm.yResolution = 1200;
  const PrinterResolution list[] = {{600, 600}};
  EXPECT_TRUE(applyPrinterDevMode(&dm, list, 1, 600, 600));
  EXPECT_EQ(dm.fields, DM_PRINTQUALITY | DM_YRESOLUTION);
  EXPECT_EQ(dm.printQuality, 600);
}
