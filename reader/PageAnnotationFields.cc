// Form-field appearance generation for PageAnnotation.
#include "reader/PageAnnotation.h"

void PageAnnotation::buildFieldAppearance(PdfDict* field, PdfDict* widget, PdfDict* acroForm) {
  (void)field;
  (void)widget;
  (void)acroForm;
}
