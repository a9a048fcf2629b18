// The drawing members of the reader's page and document: PageNode::render, renderSlice and
// drawAnnotations, and EngineDocument::renderPage. They live above the reader, beside the
// content interpreter they run; the reader itself never draws.
#include "interp/PageDrawing.h"

#include <cstdio>

#include "foundation/ErrorReport.h"
#include "interp/ContentInterpreter.h"
#include "interp/FieldAppearanceBuilder.h"
#include "interp/OutputDev.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/EngineSettings.h"
#include "reader/PageAnnotation.h"
#include "reader/PageAnnotationList.h"
#include "reader/PageNode.h"

// Resolves the appearance first, since it may be held as a reference, and hands it over with the
// annotation's rectangle. Only a Link passes its border; with another subtype, or none, the border
// argument is null.
void paintAnnotationAppearance(ContentInterpreter* interpreter, PageAnnotation* annot, bool printing) {
  if (!annot->shownWhen(printing)) return;
  ScopedValue stream;
  annot->appearance.resolve(annot->xref, stream.ptr());
  const bool link = annot->subtype && annot->subtype->equals("Link");
  interpreter->drawAppearance(stream.get(), link ? annot->border : nullptr, annot->x1, annot->y1, annot->x2,
                              annot->y2);
}

void PageNode::render(OutputDev* out, double hDPI, double vDPI, int rotation, bool useMediaBox, bool crop,
                      bool printing, DocumentCatalog* catalog, AbortCheckFunc abortCheck, void* abortData) {
  renderSlice(out, hDPI, vDPI, rotation, useMediaBox, crop, -1, -1, -1, -1, printing, catalog, abortCheck,
              abortData);
}

void PageNode::renderSlice(OutputDev* out, double hDPI, double vDPI, int rotation, bool useMediaBox, bool crop,
                           int sliceX, int sliceY, int sliceW, int sliceH, bool printing, DocumentCatalog* catalog,
                           AbortCheckFunc abortCheck, void* abortData) {
  // The device decides first: a false return ends the call before an interpreter is built, so
  // neither content nor annotations are drawn here.
  if (!out->acceptPageSlice(this, hDPI, vDPI, rotation, useMediaBox, crop, sliceX, sliceY, sliceW, sliceH, printing,
                            catalog, abortCheck, abortData)) {
    return;
  }
  // One correction by 360 is enough only while the sum lies between -360 and 719. A page rotated
  // by 270 and drawn at 180 gives 450, which becomes 90; -90 on an unrotated page becomes 270.
  int totalRotation = rotation + attributes->rotate;
  if (totalRotation >= 360) {
    totalRotation -= 360;
  } else if (totalRotation < 0) {
    totalRotation += 360;
  }
  PdfRect box;
  // crop goes in by address and may come back changed, so this call has to precede the test of
  // crop that chooses the interpreter's crop box.
  computeBox(hDPI, vDPI, totalRotation, useMediaBox, out->isTopDown(), sliceX, sliceY, sliceW, sliceH, &box, &crop);

  if (globalEngineSettings && globalEngineSettings->printCommands()) {
    const PdfRect& m = attributes->mediaBox;
    const PdfRect& c = attributes->cropBox;
    std::printf("***** MediaBox = ll:%g,%g ur:%g,%g\n", m.x1, m.y1, m.x2, m.y2);
    std::printf("***** CropBox = ll:%g,%g ur:%g,%g\n", c.x1, c.y1, c.x2, c.y2);
    std::printf("***** Rotate = %d\n", attributes->rotate);
  }

  const GfxBox pageBox{box.x1, box.y1, box.x2, box.y2};
  const GfxBox cropBox{attributes->cropBox.x1, attributes->cropBox.y1, attributes->cropBox.x2,
                       attributes->cropBox.y2};
  ContentInterpreter interpreter(xref, out, pageNumber, resourceDict(), hDPI, vDPI, pageBox, crop ? &cropBox : nullptr,
                                 totalRotation, abortCheck, abortData);
  ScopedValue content;
  contents.resolve(xref, content.ptr());
  // A page with null contents skips this part but can still get its annotations.
  if (!content->isNull()) {
    // Saving and restoring around the content keeps its graphics state changes from carrying over
    // to the annotations, which are drawn with the same interpreter.
    interpreter.pushGraphicsState();
    interpreter.executeContent(content.get(), true);
    interpreter.popGraphicsState();
  }
  if (!globalEngineSettings || globalEngineSettings->drawAnnotations()) drawAnnotations(&interpreter, catalog, printing);
}

void PageNode::drawAnnotations(ContentInterpreter* interpreter, DocumentCatalog* catalog, bool printing) {
  ScopedValue resolved;
  annots.resolve(xref, resolved.ptr());
  PageAnnotationList list(xref, catalog, resolved.get());
  PdfDict* form = list.acroForm();
  ScopedValue need;
  // Anything but a boolean true leaves the stored appearances alone. Regeneration has to come
  // before the loop below, which paints the appearance an annotation holds at that moment.
  if (form && form->lookupValue("NeedAppearances", need.ptr())->isBool() && need->boolValue()) {
    FieldAppearanceBuilder::regenerateFieldAppearances(&list, form);
  }
  if (list.count() == 0) return;
  if (globalEngineSettings && globalEngineSettings->printCommands()) std::printf("***** Annotations\n");
  // The abort test runs before each annotation, so an abort leaves the rest unpainted, yet the
  // flush below still happens.
  for (int i = 0; i < list.count() && !interpreter->aborted(); ++i) paintAnnotationAppearance(interpreter, list.item(i), printing);
  interpreter->device()->flushOutput();
}

void EngineDocument::renderPage(OutputDev* out, int pageNumber, double hDPI, double vDPI, int rotation,
                                bool useMediaBox, bool crop, bool printing, AbortCheckFunc abortCheck,
                                void* abortData) {
  // A null catalog is treated like a page the catalog can't supply: the error is reported and the
  // device is left untouched.
  PageNode* page = catalog ? catalog->page(pageNumber) : nullptr;
  if (!page) {
    reportError(-1, "Invalid page number %d", pageNumber);
    return;
  }
  if (globalEngineSettings && globalEngineSettings->printCommands()) std::printf("***** page %d *****\n", pageNumber);
  page->render(out, hDPI, vDPI, rotation, useMediaBox, crop, printing, catalog, abortCheck, abortData);
}
