// Barcodes into page content: the barcode library draws a field's symbol into an in-memory
// enhanced metafile whose mapping makes its logical units tenths of a point from the page's
// bottom (y up); the metafile's rectangles, in 600-dpi dots from the page's top-left
// corner, become filled and stroked PDF rectangles in a block of their own: the first one
// (the background) white, the others black.
#pragma once
#include <cstdint>
#include <vector>

#include "formexport/FieldContentWriter.h"
#include "formexport/FormField.h"
#include "platform/DeviceContext.h"

namespace QVBVorn {

struct MetafileRectangle {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// The enumeration callback: appends the box of every EMR_RECTANGLE record to the
// std::vector<MetafileRectangle> that data points to; 1 for every record.
int collectMetafileRectangles(plat::HDC dc, plat::HANDLETABLE* table, const plat::ENHMETARECORD* record,
                              int objects, plat::LPARAM data);

// The block of a barcode's rectangles (600-dpi dots from the page's top-left corner): the
// open text block closed, the frame, the clip, a line width of one dot, the first
// rectangle white and the others black, each filled and stroked; nothing for no rectangle.
void appendBarcodeBlock(PageContent* page, const std::vector<MetafileRectangle>& rects);

// Appends one barcode field's block. An empty value draws nothing (true). A value that the
// library refuses (zint 2.11 refuses "AB@C" in Code 39, letters in interleaved 2 of 5) is
// reported (reportError) and gives false: the export must fail rather than lose the code.
bool captureBarcodeContent(PageContent* page, const Barcode& field);

}  // namespace QVBVorn
