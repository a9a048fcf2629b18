// The watermark of one exported page: the text once, in Arial, along the page's diagonal
// from the lower-left to the upper-right corner as displayed, centred on it and as large as
// fits with 18 points at each end (never shrunk below 8 points), drawn through the
// graphics state /QVB_GS1 that the watermark's update supplies.
#pragma once
#include <string>
#include <vector>

#include "formexport/ExportFonts.h"
#include "formexport/FieldContentWriter.h"

namespace QVBVorn {

// The content text of the watermark, with "Arial" added to usedFaces (and to the registry
// when it is not there yet). Empty, with nothing added, for an empty text and for a page
// whose width or height is not positive (it has no diagonal).
std::string buildWatermarkContent(const std::string& text, const PageFrame& frame, ExportFonts* registry,
                                  std::vector<std::string>* usedFaces);

}  // namespace QVBVorn
