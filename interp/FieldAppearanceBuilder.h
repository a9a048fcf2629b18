// FieldAppearanceBuilder: form-field appearance generation. When the interactive form asks
// for new appearances (NeedAppearances), a widget's appearance is written afresh from its MK
// entries (background, border, caption, rotation), the field's value and the font, size and
// colour of its default appearance (DA) string, and installed as the annotation's appearance
// in place of the stored one (a stream over a buffer the annotation owns). The builder works
// on the fields of one PageAnnotation; it lives above the reader because it measures text
// with the font model.
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class AnnotationBorder;
class ByteString;
class FontResourceTable;
class GfxFont;
class PageAnnotation;
class PageAnnotationList;
class XrefResolver;

class FieldAppearanceBuilder {
 public:
  explicit FieldAppearanceBuilder(PageAnnotation* annot);
  FieldAppearanceBuilder(const FieldAppearanceBuilder&) = delete;
  FieldAppearanceBuilder& operator=(const FieldAppearanceBuilder&) = delete;

  // Generates the appearance of a form-field widget and installs it as the annotation's
  // appearance. field is the field dictionary (the widget itself for a merged field and
  // widget), widget the annotation dictionary, acroForm the interactive form or null.
  void build(PdfDict* field, PdfDict* widget, PdfDict* acroForm);

  // Rebuilds the appearances of the form fields that have widgets in the list.
  static void regenerateFieldAppearances(PageAnnotationList* list, PdfDict* acroForm);

  // Pieces of a generated appearance, each appended to the appearance buffer.
  //
  // One field value as text in the font, size and colour of the DA string: one line, lines
  // wrapped at blanks (multiline), or one character per comb cell (comb > 0). quadding is
  // 0 left, 1 centred, 2 right; rotation (0, 90, 180, 270) turns the text area.
  void drawFieldText(const ByteString* text, const ByteString* da, FontResourceTable* fonts, bool multiline,
                     int comb, int quadding, bool textField, bool zapfDingbats, int rotation);
  // The options of a list box from topIndex on, the selected ones highlighted.
  void drawListBoxText(ByteString* const* options, const bool* selected, int count, int topIndex,
                       const ByteString* da, FontResourceTable* fonts, int quadding);
  // One line of word-wrapped text from start: its end (exclusive), its width at the size,
  // and where the next line starts. A line holds at least one byte unless it is empty
  // because a line break or the end of the text comes first, so a caller always advances.
  static void layoutTextLine(const ByteString* text, int start, GfxFont* font, double size, double limit,
                             int* end, double* width, int* next);
  // A colour operator for the numbers of the array (gray, RGB or CMYK by its length);
  // adjust +1 lightens, -1 darkens.
  void writeColour(PdfArray* colour, bool fill, int adjust);
  void drawCircle(double cx, double cy, double r, bool fill);
  void drawUpperLeftArc(double cx, double cy, double r);
  void drawLowerRightArc(double cx, double cy, double r);

 private:
  // The annotation's fields that the generator reads and writes.
  XrefResolver*& xref;
  ByteString*& subtype;
  ByteString*& appearanceState;
  PdfValue& appearance;
  ByteString*& appearanceBuffer;
  double &x1, &y1, &x2, &y2;
  AnnotationBorder*& border;
};
