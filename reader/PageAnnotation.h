// PageAnnotation: one entry of a page's Annots array as the page drawing needs it: its
// rectangle, flags, border, appearance state and the normal appearance stream for that
// state. paintAppearance draws it through the page's content interpreter after the page
// content. For form fields whose stored appearances the document asks to be rebuilt
// (NeedAppearances), buildFieldAppearance writes a new appearance stream from the field's
// value, default appearance string and MK entries (PageAnnotationFields.cc).
#pragma once
#include <cstdint>

#include "foundation/PdfValue.h"
#include "reader/AnnotationBorder.h"

class ByteString;
class ContentInterpreter;
class FontResourceTable;
class GfxFont;
class XrefResolver;

class PageAnnotation {
 public:
  // Reads the annotation dictionary; ref is its reference, or -1, -1 when it stands
  // directly in the Annots array. ok tells whether the annotation is usable.
  PageAnnotation(XrefResolver* xref, PdfDict* dict, ObjRef ref);
  ~PageAnnotation();
  PageAnnotation(const PageAnnotation&) = delete;
  PageAnnotation& operator=(const PageAnnotation&) = delete;

  // Draws the appearance (and a Link's border) unless the flags hide the annotation in
  // this mode: Hidden always, NoView on screen, and anything without Print when printing.
  void paintAppearance(ContentInterpreter* interpreter, bool printing);

  // Generates the appearance of a form-field widget and installs it as the annotation's
  // appearance. field is the field dictionary (the widget itself for a merged field and
  // widget), widget the annotation dictionary, acroForm the interactive form or null.
  void buildFieldAppearance(PdfDict* field, PdfDict* widget, PdfDict* acroForm);

  // The inheritable field entry key: the dictionary's own value when it is not null, else
  // its Parent's (and so on up the chain), else, once, the AcroForm's. dest is left null
  // when nothing is found. The Parent chain is followed at most
  // limits::kMaxFieldTreeDepth levels, so that a chain that returns to itself ends.
  static PdfValue* inheritedFieldValue(PdfDict* dict, PdfDict* acroForm, const char* key, PdfValue* dest);

  // Pieces of a generated appearance, each appended to appearanceBuffer.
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

  bool isOk() const { return ok; }

  XrefResolver* xref;
  ObjRef ref;
  ByteString* subtype;
  ByteString* appearanceState;
  PdfValue appearance;
  ByteString* appearanceBuffer;
  double x1, y1, x2, y2;
  int32_t flags;
  AnnotationBorder* border;
  bool ok;

};
