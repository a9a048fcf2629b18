// Generated form-field appearances: the content written for text, comb, multi-line, choice
// and button fields, byte for byte; the DA messages; the stream that replaces the stored
// appearance; and pages of a document with NeedAppearances drawing their fields.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ByteString.h"
#include "foundation/Limits.h"
#include "interp/ContentTestUtil.h"
#include "interp/FieldAppearanceBuilder.h"
#include "interp/TraceOutputDev.h"
#include "reader/PageAnnotation.h"
#include "reader/StandardFontData.h"
#include "support/TestSupport.h"
#include "tests/reader/ReaderTestUtil.h"

namespace {

// The form's default resources: Helvetica, Courier (every width 0.6) and ZapfDingbats under
// a tag of its own.
const char* const kForm =
    "<< /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
    "/Cour << /Type /Font /Subtype /Type1 /BaseFont /Courier >> "
    "/ZaDi << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >> >> >> >>";

PdfValue parseValue(const std::string& text) {
  PdfValue v;
  reader_test::parserOver(text)->readValue(&v);
  return v;
}

// A merged field and widget of the form, its appearance generated.
struct Field {
  explicit Field(const std::string& entries, const char* form = kForm)
      : widget(parseValue("<< /Type /Annot /Subtype /Widget " + entries + " >>")),
        acroForm(parseValue(form)),
        annot(nullptr, widget.dictValue(), ObjRef{7, 0}) {
    initStandardFontWidths();
    FieldAppearanceBuilder(&annot).build(widget.dictValue(), widget.dictValue(), acroForm.dictValue());
  }
  ~Field() {
    widget.release();
    acroForm.release();
  }
  std::string content() const {
    return annot.appearanceBuffer ? std::string(annot.appearanceBuffer->text(), annot.appearanceBuffer->length())
                                  : "<none>";
  }
  PdfValue widget, acroForm;
  PageAnnotation annot;
};

std::string circle(const char* numbers, const char* end) {
  return std::string(numbers) + end;
}

TEST(FieldAppearance, ContentByteForByte) {
  // Circles of radius 4.5 (stroked) and 2 (filled) about 10 5.
  const std::string ring = circle(
      "14.50 5.00 m\n14.50 7.49 12.49 9.50 10.00 9.50 c\n7.51 9.50 5.50 7.49 5.50 5.00 c\n"
      "5.50 2.51 7.51 0.50 10.00 0.50 c\n12.49 0.50 14.50 2.51 14.50 5.00 c\n",
      "s\n");
  const std::string dot = circle(
      "12.00 5.00 m\n12.00 6.10 11.10 7.00 10.00 7.00 c\n8.90 7.00 8.00 6.10 8.00 5.00 c\n"
      "8.00 3.90 8.90 3.00 10.00 3.00 c\n11.10 3.00 12.00 3.90 12.00 5.00 c\n",
      "f\n");
  struct Case {
    const char* what;
    std::string entries;
    std::string content;
  } cases[] = {
      // Automatic size: Hello is 2.278 wide in Helvetica, so the height (20 - 2) decides.
      {"text", "/FT /Tx /Rect [0 0 200 20] /DA (/Helv 0 Tf 0 g) /V (Hello)",
       "/Tx BMC\nq\nBT\n/Helv 18.00 Tf 0 g 1 0 0 1 3.00 2.80 Tm\n(Hello) Tj\nET\nQ\nEMC\n"},
      {"right-aligned", "/FT /Tx /Rect [0 0 200 20] /DA (/Helv 0 Tf 0 g) /V (Hello) /Q 2",
       "/Tx BMC\nq\nBT\n/Helv 18.00 Tf 0 g 1 0 0 1 156.00 2.80 Tm\n(Hello) Tj\nET\nQ\nEMC\n"},
      // A given size stays as written; UTF-16 becomes bytes, ? above 255.
      {"utf-16", "/FT /Tx /Rect [0 0 200 20] /DA (/Helv 12 Tf 0 g) /V <FEFF004101000042>",
       "/Tx BMC\nq\nBT\n/Helv 12 Tf 0 g 1 0 0 1 3.00 5.20 Tm\n(A?B) Tj\nET\nQ\nEMC\n"},
      {"escapes", "/FT /Tx /Rect [0 0 200 20] /DA (/Helv 12 Tf 0 g) /V (a\\(b\\nc\\\\\\351)",
       "/Tx BMC\nq\nBT\n/Helv 12 Tf 0 g 1 0 0 1 3.00 5.20 Tm\n(a\\(b\\012c\\\\\\351) Tj\nET\nQ\nEMC\n"},
      // The text matrix of the DA takes the position.
      {"matrix", "/FT /Tx /Rect [0 0 100 20] /Border [0 0 0] /DA (/Cour 10 Tf 0 g 1 0 0 1 0 0 Tm) /V (ab)",
       "/Tx BMC\nq\nBT\n/Cour 10 Tf 0 g 1 0 0 1 2.00 6.00 Tm (ab) Tj\nET\nQ\nEMC\n"},
      {"rotated", "/FT /Tx /Rect [0 0 20 100] /Border [0 0 0] /MK << /R 90 >> /DA (/Cour 10 Tf 0 g) /V (ab)",
       "/Tx BMC\nq\n0 1 -1 0 20.00 0 cm\nBT\n/Cour 10 Tf 0 g 1 0 0 1 2.00 6.00 Tm\n(ab) Tj\nET\nQ\nEMC\n"},
      // Comb: five cells of 20; the size is the cell.
      {"comb", "/FT /Tx /Ff 16777216 /MaxLen 5 /Rect [0 0 100 20] /Border [0 0 0] /DA (/Helv 0 Tf 0 g) /V (1\\))",
       "/Tx BMC\nq\nBT\n/Helv 20.00 Tf 0 g 1 0 0 1 2.00 2.00 Tm\n(1) Tj\n20.00 0 Td\n(\\)) Tj\nET\nQ\nEMC\n"},
      {"comb centred", "/FT /Tx /Ff 16777216 /MaxLen 5 /Q 1 /Rect [0 0 100 20] /Border [0 0 0] /DA (/Helv 0 Tf 0 g) /V (12)",
       "/Tx BMC\nq\nBT\n/Helv 20.00 Tf 0 g 1 0 0 1 32.00 2.00 Tm\n(1) Tj\n20.00 0 Td\n(2) Tj\nET\nQ\nEMC\n"},
      // Multi-line: four lines from 20 down to 18, two lines that leave too little below
      // them at 17 and 16; 15 fits.
      {"multiline", "/FT /Tx /Ff 4096 /Rect [0 0 100 40] /DA (/Cour 0 Tf 0 g) /V (aaaa bbbb cccc dddd)",
       "/Tx BMC\nq\nBT\n/Cour 15.00 Tf 0 g 1 0 0 1 0 37.00 Tm\n3.00 -15.00 Td\n(aaaa bbbb) Tj\n0.00 -15.00 Td\n"
       "(cccc dddd) Tj\nET\nQ\nEMC\n"},
      {"multiline centred", "/FT /Tx /Ff 4096 /Q 1 /Rect [0 0 100 40] /DA (/Cour 15 Tf 0 g) /V (aaaa bbbb\\r\\ncc)",
       "/Tx BMC\nq\nBT\n/Cour 15 Tf 0 g 1 0 0 1 0 37.00 Tm\n9.50 -15.00 Td\n(aaaa bbbb) Tj\n31.50 -15.00 Td\n"
       "(cc) Tj\nET\nQ\nEMC\n"},
      // Narrower than a character: a line break first gives an empty line, then each line
      // holds one character (the blank between them is dropped).
      {"multiline narrow", "/FT /Tx /Ff 4096 /Rect [0 0 5 40] /DA (/Cour 10 Tf 0 g) /V (\\na b)",
       "/Tx BMC\nq\nBT\n/Cour 10 Tf 0 g 1 0 0 1 0 37.00 Tm\n3.00 -10.00 Td\n() Tj\n0.00 -10.00 Td\n(a) Tj\n"
       "0.00 -10.00 Td\n(b) Tj\nET\nQ\nEMC\n"},
      {"combo", "/FT /Ch /Ff 131072 /Rect [0 0 100 20] /Border [0 0 0] /DA (/Cour 10 Tf 0 g) /V (two) /Opt [(one) (two)]",
       "/Tx BMC\nq\nBT\n/Cour 10 Tf 0 g 1 0 0 1 2.00 6.00 Tm\n(two) Tj\nET\nQ\nEMC\n"},
      // List box from the top index 1: the selected option on a black band in white.
      {"list box", "/FT /Ch /Rect [0 0 100 40] /Border [0 0 0] /DA (/Cour 10 Tf 0 g) /TI 1 /V (two) "
                   "/Opt [(one) [(2) (two)] (three) (four)]",
       "q\n0 g f\n0.00 27.00 100.00 11.00 re f\nBT\n/Cour 10 Tf 0 g 1 0 0 1 2.00 29.00 Tm\n1 g\n(two) Tj\nET\nQ\n"
       "q\nBT\n/Cour 10 Tf 0 g 1 0 0 1 2.00 18.00 Tm\n(three) Tj\nET\nQ\n"
       "q\nBT\n/Cour 10 Tf 0 g 1 0 0 1 2.00 7.00 Tm\n(four) Tj\nET\nQ\n"},
      // Check box: character 3 (a19, 0.755 wide) in ZapfDingbats, the font name replaced.
      {"check box", "/FT /Btn /Rect [0 0 20 20] /MK << >> /DA (/Helv 0 Tf 0 g) /V /Yes",
       "q\nBT\n/ZaDb 18.00 Tf 0 g 1 0 0 1 3.21 2.80 Tm\n(3) Tj\nET\nQ\n"},
      {"check box off", "/FT /Btn /Rect [0 0 20 20] /MK << >> /DA (/Helv 0 Tf 0 g) /V /Off", ""},
      // A ZapfDingbats font the DA names is kept; the caption is its character (l, 0.791).
      {"radio caption", "/FT /Btn /Ff 32768 /Rect [0 0 20 20] /Border [0 0 0] /MK << /CA (l) >> "
                        "/DA (/ZaDi 0 Tf 0 g) /AS /On /V /On",
       "q\nBT\n/ZaDi 20.00 Tf 0 g 1 0 0 1 2.09 2.00 Tm\n(l) Tj\nET\nQ\n"},
      {"radio", "/FT /Btn /Ff 32768 /Rect [0 0 20 10] /MK << /BC [1 0 0] >> /AS /On /V /On",
       "1.00 w\n1.00 0.00 0.00 RG\n" + ring + "1.00 0.00 0.00 rg\n" + dot},
      {"radio off", "/FT /Btn /Ff 32768 /Rect [0 0 20 10] /MK << /BC [1 0 0] >> /AS /On /V /Off",
       "1.00 w\n1.00 0.00 0.00 RG\n" + ring},
      {"push button", "/FT /Btn /Ff 65536 /Rect [0 0 100 20] /Border [0 0 0] /MK << /CA (OK) >> /DA (/Cour 10 Tf 0 g)",
       "q\nBT\n/Cour 10 Tf 0 g 1 0 0 1 44.00 6.00 Tm\n(OK) Tj\nET\nQ\n"},
      // Background and borders; no value draws nothing more.
      {"background, dashed", "/FT /Tx /Rect [0 0 50 20] /BS << /S /D /D [3 2] >> /MK << /BG [1] >>",
       "1.00 g\n0 0 50.00 20.00 re f\n[ 3.00 2.00] 0 d\n1.00 w\n1.00 G\n0.50 0.50 49.00 19.00 re s\n"
       "1.00 1.00 48.00 18.00 re W n\n"},
      {"underline", "/FT /Tx /Rect [0 0 50 20] /BS << /S /U /W 2 >> /MK << /BC [0 0 1] >>",
       "2.00 w\n0.00 0.00 1.00 RG\n0 0 m 50.00 0 l s\n2.00 2.00 46.00 16.00 re W n\n"},
      // CMYK bevel: lightening halves the components, darkening moves them towards 1.
      {"bevel cmyk", "/FT /Tx /Rect [0 0 50 20] /BS << /S /B /W 2 >> /MK << /BC [0 0 0 1] >>",
       "0.00 0.00 0.00 0.50 k\n0 0 m\n0 20.00 l\n50.00 20.00 l\n48.00 18.00 l\n2.00 18.00 l\n2.00 2.00 l\nf\n"
       "0.50 0.50 0.50 1.00 k\n0 0 m\n50.00 0 l\n50.00 20.00 l\n48.00 18.00 l\n48.00 2.00 l\n2.00 2.00 l\nf\n"
       "2.00 2.00 46.00 16.00 re W n\n"},
      {"inset rgb", "/FT /Tx /Rect [0 0 50 20] /BS << /S /I /W 2 >> /MK << /BC [0 0 1] >>",
       "0.00 0.00 0.50 rg\n0 0 m\n0 20.00 l\n50.00 20.00 l\n48.00 18.00 l\n2.00 18.00 l\n2.00 2.00 l\nf\n"
       "0.50 0.50 1.00 rg\n0 0 m\n50.00 0 l\n50.00 20.00 l\n48.00 18.00 l\n48.00 2.00 l\n2.00 2.00 l\nf\n"
       "2.00 2.00 46.00 16.00 re W n\n"},
      // Beveled radio: half-width ring, then the light upper-left and dark lower-right arcs.
      {"radio beveled", "/FT /Btn /Ff 32768 /Rect [0 0 20 10] /BS << /S /B /W 2 >> /MK << /BC [0] >> /AS /On",
       "1.00 w\n0.00 G\n14.50 5.00 m\n14.50 7.49 12.49 9.50 10.00 9.50 c\n7.51 9.50 5.50 7.49 5.50 5.00 c\n"
       "5.50 2.51 7.51 0.50 10.00 0.50 c\n12.49 0.50 14.50 2.51 14.50 5.00 c\ns\n"
       "0.50 G\n12.47 7.47 m\n11.11 8.84 8.89 8.84 7.53 7.47 c\n6.16 6.11 6.16 3.89 7.53 2.53 c\nS\n"
       "0.00 G\n7.53 2.53 m\n8.89 1.16 11.11 1.16 12.47 2.53 c\n13.84 3.89 13.84 6.11 12.47 7.47 c\nS\n"},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    Field f(c.entries);
    EXPECT_EQ(f.content(), c.content) << c.what;
    EXPECT_TRUE(errors.messages().empty()) << c.what << ": " << errors.messages()[0];
  }
}

TEST(FieldAppearance, DefaultAppearanceProblems) {
  struct Case {
    const char* entries;
    const char* form;
    const char* message;
    std::string content;
  } cases[] = {
      // Without a font the text is laid out at widths of half the size (1 byte: 0.5).
      {"/FT /Tx /Rect [0 0 200 20] /V (x)", "<< >>", "Missing 'Tf' operator in field's DA string",
       "/Tx BMC\nq\nBT\n1 0 0 1 3.00 2.80 Tm\n(x) Tj\nET\nQ\nEMC\n"},
      {"/FT /Tx /Rect [0 0 200 20] /V (x) /DA (Helv 0 Tf)", kForm,
       "Invalid font name in 'Tf' operator in field's DA string",
       "/Tx BMC\nq\nBT\nHelv 18.00 Tf 1 0 0 1 3.00 2.80 Tm\n(x) Tj\nET\nQ\nEMC\n"},
      {"/FT /Tx /Rect [0 0 200 20] /V (x) /DA (/None 0 Tf)", kForm, "Unknown font in field's DA string",
       "/Tx BMC\nq\nBT\n/None 18.00 Tf 1 0 0 1 3.00 2.80 Tm\n(x) Tj\nET\nQ\nEMC\n"},
      // Fields of no known type keep their background and border (in BG without a BC).
      {"/FT /Xx /Rect [0 0 10 10] /MK << /BG [0 1 0] >>", kForm, "Unknown field type",
       "0.00 1.00 0.00 rg\n0 0 10.00 10.00 re f\n1.00 w\n0.00 1.00 0.00 RG\n0.50 0.50 9.00 9.00 re s\n"
       "1.00 1.00 8.00 8.00 re W n\n"},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    Field f(c.entries, c.form);
    EXPECT_EQ(errors.messages(), std::vector<std::string>{c.message}) << c.entries;
    EXPECT_EQ(f.content(), c.content) << c.entries;
  }
}

TEST(FieldAppearance, InstalledAsAFormOverTheBuffer) {
  Field f("/FT /Tx /Rect [10 10 110 30] /DA (/Helv 0 Tf 0 g) /V (Hi)");
  ASSERT_TRUE(f.annot.appearance.isStream());
  PdfDict* dict = f.annot.appearance.streamDict();
  ScopedValue bbox, length, resources;
  ASSERT_TRUE(dict->lookupValue("BBox", bbox.ptr())->isArray());
  std::vector<double> box(4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(bbox->arrayValue()->numberAt(i, &box[i]));
  EXPECT_EQ(box, std::vector<double>({0, 0, 100, 20}));
  ASSERT_TRUE(dict->lookupValue("Length", length.ptr())->isInt());
  EXPECT_EQ(length->intValue(), f.annot.appearanceBuffer->length());
  ASSERT_TRUE(dict->lookupValue("Resources", resources.ptr())->isDict());
  EXPECT_TRUE(resources->dictValue()->hasKey("Font"));

  // Signatures keep their own appearance.
  Field sig("/FT /Sig /Rect [0 0 10 10] /AP << /N 12 0 R >>");
  EXPECT_TRUE(sig.annot.appearance.isRef());
  EXPECT_EQ(sig.annot.appearanceBuffer, nullptr);

  // A check mark needs ZapfDingbats: resources without ZaDb get it, the others kept.
  Field check("/FT /Btn /Rect [0 0 20 20] /DA (/Helv 0 Tf 0 g) /V /Yes");
  ScopedValue fonts;
  ASSERT_TRUE(check.annot.appearance.streamDict()->lookupValue("Resources", resources.reset())->isDict());
  ASSERT_TRUE(resources->dictValue()->lookupValue("Font", fonts.ptr())->isDict());
  for (const char* tag : {"Helv", "Cour", "ZaDi", "ZaDb"}) EXPECT_TRUE(fonts->dictValue()->hasKey(tag)) << tag;
}

TEST(FieldAppearance, OversizedValuesAreCut) {
  // A megabyte of text in a tiny multi-line field: one byte a line, past the content limit.
  std::string value(2 << 20, 'x');
  vorn_test::ErrorCapture errors;
  Field f("/FT /Tx /Ff 4096 /Rect [0 0 5 5] /DA (/Cour 0 Tf 0 g) /V (" + value + ")");
  EXPECT_LE(f.annot.appearanceBuffer->length(), limits::kMaxFieldAppearanceBytes + 64);
  EXPECT_EQ(errors.messages(), std::vector<std::string>({"Field text too long; the rest is left out",
                                                         "Field appearance too large; the rest is left out"}));
}

// The strings a page shows and the marker strokes of its stored appearances, in order.
std::vector<std::string> shownAndStored(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& line : interp_test::select(trace, {"openString", "strokePath"})) {
    out.push_back(line.compare(0, 11, "openString ") == 0 ? line.substr(11) : line);
  }
  return out;
}

std::string tracePage(const std::string& path, int page) {
  auto doc = reader_test::openFile(path);
  EXPECT_TRUE(doc->ok) << path;
  TraceOutputDev dev;
  doc->renderPage(&dev, page, 72, 72, 0, false, true, false, nullptr, nullptr);
  return dev.text();
}

TEST(FieldAppearance, NeedAppearancesRedrawsTheWidgetsOfThePage) {
  initStandardFontWidths();
  vorn_test::ErrorCapture errors;
  const std::string need = vorn_test::fixturePath("annots/need-appearances.pdf");
  const std::string stored = vorn_test::fixturePath("annots/stored-appearances.pdf");
  // Hello through the widget's Parent, Kid from the node above a widget without Parent,
  // the check mark; page 2 has its own field.
  EXPECT_EQ(shownAndStored(tracePage(need, 1)), std::vector<std::string>({"<48656c6c6f>", "<4b6964>", "<33>"}));
  EXPECT_EQ(shownAndStored(tracePage(need, 2)), std::vector<std::string>({"<4f74686572>"}));
  EXPECT_EQ(shownAndStored(tracePage(stored, 1)),
            std::vector<std::string>({"strokePath m 0 0 l 1 1", "strokePath m 0 0 l 3 3", "strokePath m 0 0 l 4 4"}));
  EXPECT_EQ(shownAndStored(tracePage(stored, 2)), std::vector<std::string>({"strokePath m 0 0 l 2 2"}));
  // A widget written into a page's Annots is not the widget written into a field's Kids:
  // it keeps its stored appearance.
  EXPECT_EQ(shownAndStored(tracePage(need, 3)), std::vector<std::string>({"strokePath m 0 0 l 5 5"}));
  // The generated text is fitted into its rectangle: Hello at the field's automatic size.
  EXPECT_NE(tracePage(need, 1).find("applyFont font 18"), std::string::npos);
  EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
}

// The corpus forms that ask for new appearances: their pages draw (at most the first 20 of
// a long file) without a sanitizer report, and through vorn trace the field values of a form
// with every field type come out in order (radio dot and check mark in its ZapfDingbats
// font, a UTF-16 value with codes above 255, list options).
TEST(FieldAppearance, CorpusFormsWithNeedAppearances) {
  VORN_REQUIRE_CORPUS();
  initStandardFontWidths();
  vorn_test::ErrorCapture errors;  // content errors of real files are expected
  int files = 0;
  for (const vorn_test::CorpusFile& f : vorn_test::corpusFiles("form:need-appearances")) {
    const std::string bytes = vorn_test::readFile(f.path);
    auto doc = vorn_test::openCorpusDocument(f, bytes);
    ASSERT_TRUE(doc->ok) << f.relative;
    ++files;
    for (int p = 1; p <= doc->pageCount() && p <= 20; ++p) {
      TraceOutputDev dev;
      vorn_test::PageDeadline deadline(std::chrono::seconds(30));
      doc->renderPage(&dev, p, 72, 72, 0, false, true, false, vorn_test::PageDeadline::check, &deadline);
      EXPECT_EQ(interp_test::count(dev.text(), "finishPage"), 1) << f.relative << " page " << p;
    }
    if (f.relative.find("qpdf__field-types.pdf") == std::string::npos) continue;
    auto r = vorn_test::runVorn({"trace", f.path, "-p", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> strings;
    for (const std::string& line : interp_test::select(r.out, {"openString"})) strings.push_back(line.substr(11));
    const std::vector<std::string> expected = {"<6c>", "<38>", "<6c>", "<73616c6164203f3f>", "<>",
                                               "<66697665>", "<736978>", "<736576656e>", "<6569676874>"};
    EXPECT_NE(std::search(strings.begin(), strings.end(), expected.begin(), expected.end()), strings.end())
        << r.out;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
