/*
 * Builds a page's effective attributes from its parent's and its own dictionary, checks the page's
 * annotation and content entries, and converts device slices to page rectangles. Attributes are
 * passed down by copying: each level starts from its parent's values and overrides what its
 * dictionary validly gives. Boxes are read first and limited to the media box last. The page node
 * owns its attributes and the two stored entries, which may still be unresolved references.
 */
#include "reader/PageNode.h"

#include <cstdio>

#include "foundation/ErrorReport.h"
#include "reader/EngineSettings.h"

// Needs m in sorted order, as parseBox leaves it. Against 0 to 612, a span of 600 to 700 becomes
// 600 to 612, and 700 to 800 collapses to zero width at 612.
void PdfRect::limitTo(const PdfRect& m) {
  auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
  x1 = clamp(x1, m.x1, m.x2);
  x2 = clamp(x2, m.x1, m.x2);
  y1 = clamp(y1, m.y1, m.y2);
  y2 = clamp(y2, m.y1, m.y2);
}

// ---------------------------------------------------------------------------------------

PageAttributes::PageAttributes(const PageAttributes* parent, PdfDict* dict) {
  if (parent) {
    mediaBox = parent->mediaBox;
    cropBox = parent->cropBox;
    haveCropBox = parent->haveCropBox;
    rotate = parent->rotate;
    parent->resources.copyTo(&resources);
  } else {
    mediaBox = {0, 0, 612, 792};
    cropBox = {0, 0, 0, 0};
    haveCropBox = false;
    rotate = 0;
    resources.makeNull();
  }

  parseBox(dict, "MediaBox", &mediaBox);
  if (parseBox(dict, "CropBox", &cropBox)) haveCropBox = true;
  // Without a CropBox at any level, the crop box follows this level's media box: a 300 by 400 page
  // under a 612 by 792 parent is cropped to 300 by 400, not to the parent's size.
  if (!haveCropBox) cropBox = mediaBox;
  // Defaults for the three lookups below, which write only on success.
  bleedBox = trimBox = artBox = cropBox;
  parseBox(dict, "BleedBox", &bleedBox);
  parseBox(dict, "TrimBox", &trimBox);
  parseBox(dict, "ArtBox", &artBox);
  cropBox.limitTo(mediaBox);
  bleedBox.limitTo(mediaBox);
  trimBox.limitTo(mediaBox);
  artBox.limitTo(mediaBox);

  PdfValue v;
  if (dict->lookupValue("Rotate", &v)->isInt()) rotate = v.intValue();
  v.release();
  // The remainder keeps its sign, so -90 stays -90 and becomes 270 on the next line; 450 becomes
  // 90.
  rotate %= 360;
  if (rotate < 0) rotate += 360;

  // These entries are not inherited: they come from this dictionary alone.
  dict->lookupValue("LastModified", &lastModified);
  dict->lookupValue("BoxColorInfo", &boxColorInfo);
  dict->lookupValue("Group", &group);
  dict->lookupValue("Metadata", &metadata);
  dict->lookupValue("PieceInfo", &pieceInfo);
  dict->lookupValue("SeparationInfo", &separationInfo);

  if (dict->lookupValue("Resources", &v)->isDict()) {
    // A level's own Resources replace the inherited ones whole, without merging. v is not released
    // here, as resources takes over what it holds.
    resources.release();
    resources = v;
  } else {
    v.release();
  }
}

PageAttributes::~PageAttributes() {
  lastModified.release();
  boxColorInfo.release();
  group.release();
  metadata.release();
  pieceInfo.release();
  separationInfo.release();
  resources.release();
}

bool PageAttributes::parseBox(PdfDict* dict, const char* key, PdfRect* box) {
  PdfValue v;
  dict->lookupValue(key, &v);
  bool good = v.isArray() && v.arrayValue()->length() == 4;
  double n[4];
  for (int i = 0; good && i < 4; ++i) good = v.arrayValue()->numberAt(i, &n[i]);
  v.release();
  // box stays untouched unless all four elements are numbers, so the inherited or default box
  // survives a bad entry.
  if (!good) return false;
  // Corners may come in either order: [612 792 0 0] gives 0, 0, 612, 792.
  box->x1 = n[0] < n[2] ? n[0] : n[2];
  box->x2 = n[0] < n[2] ? n[2] : n[0];
  box->y1 = n[1] < n[3] ? n[1] : n[3];
  box->y2 = n[1] < n[3] ? n[3] : n[1];
  return true;
}

// ---------------------------------------------------------------------------------------

PageNode::PageNode(XrefResolver* resolver, int32_t number, PdfDict* dict, PageAttributes* attrs)
    : xref(resolver), pageNumber(number), attributes(attrs), ok(true) {
  // The raw lookup keeps a reference as it is, so the type of its target is not checked here.
  dict->lookupRaw("Annots", &annots);
  if (!annots.isNull() && !annots.isArray() && !annots.isRef()) {
    reportError(-1, "Page annotations object (page %d) is wrong type (%s)", pageNumber, annots.tagName());
    annots.release();
    annots.makeNull();
    // The early return skips the Contents lookup, yet the destructor releases contents, so it
    // needs a value.
    contents.makeNull();
    ok = false;
    return;
  }
  dict->lookupRaw("Contents", &contents);
  if (!contents.isNull() && !contents.isArray() && !contents.isRef()) {
    reportError(-1, "Page contents object (page %d) is wrong type (%s)", pageNumber, contents.tagName());
    contents.release();
    contents.makeNull();
    ok = false;
  }
}

PageNode::~PageNode() {
  delete attributes;
  annots.release();
  contents.release();
}

PdfDict* PageNode::resourceDict() const {
  return attributes->resources.isDict() ? attributes->resources.dictValue() : nullptr;
}

// Maps a slice in device pixels to page units. rotation is used as passed, without adding the
// page's own Rotate, and upsideDown changes the edge from which y is measured.
void PageNode::computeBox(double hDPI, double vDPI, int rotation, bool useMediaBox, bool upsideDown, int sliceX,
                          int sliceY, int sliceW, int sliceH, PdfRect* box, bool* crop) const {
  const PdfRect& b = useMediaBox ? attributes->mediaBox : attributes->cropBox;
  // A negative width or height asks for the whole box. crop is written only here, and only for the
  // crop box.
  if (sliceW < 0 || sliceH < 0) {
    *box = b;
    if (!useMediaBox) *crop = false;
    return;
  }
  // Page units per pixel, at 72 units to the inch: 144 DPI gives 0.5.
  double kx = 72.0 / hDPI;
  double ky = 72.0 / vDPI;
  double x = sliceX, y = sliceY, w = sliceW, h = sliceH;
  switch (rotation) {
    // A quarter turn swaps the axes, so pixel y runs along page x and takes ky. On a 612 by 792
    // box at 72 DPI, slice 10, 20 of size 100 by 50, not upside down, gives x 542 to 592 and y 10
    // to 110.
    case 90:
      if (upsideDown) {
        box->x1 = b.x1 + ky * y;
        box->x2 = b.x1 + ky * (y + h);
      } else {
        box->x1 = b.x2 - ky * (y + h);
        box->x2 = b.x2 - ky * y;
      }
      box->y1 = b.y1 + kx * x;
      box->y2 = b.y1 + kx * (x + w);
      break;
    // Both axes are mirrored: the same slice gives x 502 to 602 and y 722 to 772.
    case 180:
      box->x1 = b.x2 - kx * (x + w);
      box->x2 = b.x2 - kx * x;
      if (upsideDown) {
        box->y1 = b.y1 + ky * y;
        box->y2 = b.y1 + ky * (y + h);
      } else {
        box->y1 = b.y2 - ky * (y + h);
        box->y2 = b.y2 - ky * y;
      }
      break;
    // The same slice gives x 20 to 70 and y 682 to 782.
    case 270:
      if (upsideDown) {
        box->x1 = b.x2 - ky * (y + h);
        box->x2 = b.x2 - ky * y;
      } else {
        box->x1 = b.x1 + ky * y;
        box->x2 = b.x1 + ky * (y + h);
      }
      box->y1 = b.y2 - kx * (x + w);
      box->y2 = b.y2 - kx * x;
      break;
    // Takes 0 and every value not listed, so -90 is not treated as 270. The same slice gives x 10
    // to 110 and y 20 to 70, or y 722 to 772 when upside down.
    default:
      box->x1 = b.x1 + kx * x;
      box->x2 = b.x1 + kx * (x + w);
      if (upsideDown) {
        box->y1 = b.y2 - ky * (y + h);
        box->y2 = b.y2 - ky * y;
      } else {
        box->y1 = b.y1 + ky * y;
        box->y2 = b.y1 + ky * (y + h);
      }
      break;
  }
}
