// PageNode: one page of the page table, with its inherited attributes (PageAttributes:
// boxes, rotation, resources), its Annots and Contents as stored, and the road from the
// document to the drawing (render, renderSlice, computeBox). The drawing members run the
// content interpreter and are defined above the reader, in interp/PageDrawing.cc.
#pragma once
#include <cstdint>

#include "reader/PdfValue.h"

class ContentInterpreter;
class DocumentCatalog;
class OutputDev;
class XrefResolver;

// The host's abort check: non-zero stops the drawing of the page.
typedef int (*AbortCheckFunc)(void* data);

struct PdfRect {
  double x1, y1, x2, y2;
  // Clamps x into [m.x1, m.x2] and y into [m.y1, m.y2].
  void limitTo(const PdfRect& m);
};

class PageAttributes {
 public:
  // Inherits from the parent (or takes the defaults) and applies the node's own entries.
  PageAttributes(const PageAttributes* parent, PdfDict* dict);
  ~PageAttributes();
  PageAttributes(const PageAttributes&) = delete;
  PageAttributes& operator=(const PageAttributes&) = delete;

  // An array of exactly four numbers under the key, ordered so that x1 <= x2, y1 <= y2;
  // false (box unchanged) otherwise.
  static bool parseBox(PdfDict* dict, const char* key, PdfRect* box);

  PdfRect mediaBox;
  PdfRect cropBox;
  bool haveCropBox;
  PdfRect bleedBox, trimBox, artBox;
  int32_t rotate;
  PdfValue lastModified, boxColorInfo, group, metadata, pieceInfo, separationInfo;
  PdfValue resources;
};

class PageNode {
 public:
  // Takes the attributes over.
  PageNode(XrefResolver* xref, int32_t pageNumber, PdfDict* dict, PageAttributes* attributes);
  ~PageNode();
  PageNode(const PageNode&) = delete;
  PageNode& operator=(const PageNode&) = delete;

  // The resources dictionary, or null when the resources value is not a dictionary.
  PdfDict* resourceDict() const;

  void render(OutputDev* out, double hDPI, double vDPI, int rotation, bool useMediaBox, bool crop, bool printing,
              DocumentCatalog* catalog, AbortCheckFunc abortCheck, void* abortData);
  void renderSlice(OutputDev* out, double hDPI, double vDPI, int rotation, bool useMediaBox, bool crop,
                   int sliceX, int sliceY, int sliceW, int sliceH, bool printing, DocumentCatalog* catalog,
                   AbortCheckFunc abortCheck, void* abortData);
  // Draws the page's annotations after its content through the page's interpreter,
  // rebuilding form-field appearances first when the interactive form asks for it.
  void drawAnnotations(ContentInterpreter* interpreter, DocumentCatalog* catalog, bool printing);
  // The area of the page to draw, in user units; may clear *crop.
  void computeBox(double hDPI, double vDPI, int rotation, bool useMediaBox, bool upsideDown, int sliceX, int sliceY,
                  int sliceW, int sliceH, PdfRect* box, bool* crop) const;

  XrefResolver* xref;
  int32_t pageNumber;
  PageAttributes* attributes;
  PdfValue annots;
  PdfValue contents;
  bool ok;
};
