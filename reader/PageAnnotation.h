// PageAnnotation: one entry of a page's Annots array as the page drawing needs it: its
// rectangle, flags, border, appearance state and the normal appearance stream for that
// state. The page drawing (interp/PageDrawing.cc) paints it through the page's content
// interpreter after the page content. For form fields whose stored appearances the
// document asks to be rebuilt (NeedAppearances), interp/FieldAppearanceBuilder writes a new
// appearance stream from the field's value, default appearance string and MK entries.
#pragma once
#include <cstdint>

#include "reader/AnnotationBorder.h"
#include "reader/PdfValue.h"

class ByteString;
class XrefResolver;

class PageAnnotation {
 public:
  // Reads the annotation dictionary; ref is its reference, or -1, -1 when it stands
  // directly in the Annots array. ok tells whether the annotation is usable.
  PageAnnotation(XrefResolver* xref, PdfDict* dict, ObjRef ref);
  ~PageAnnotation();
  PageAnnotation(const PageAnnotation&) = delete;
  PageAnnotation& operator=(const PageAnnotation&) = delete;

  // Whether the flags show the annotation in this mode: never when Hidden, on screen unless
  // NoView, when printing only with Print.
  bool shownWhen(bool printing) const;

  // The inheritable field entry key: the dictionary's own value when it is not null, else
  // its Parent's (and so on up the chain), else, once, the AcroForm's. dest is left null
  // when nothing is found. The Parent chain is followed at most
  // limits::kMaxFieldTreeDepth levels, so that a chain that returns to itself ends.
  static PdfValue* inheritedFieldValue(PdfDict* dict, PdfDict* acroForm, const char* key, PdfValue* dest);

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
