// The edits a form export makes to its output file after the copy, each one incremental
// update through the editable object model: the file opened for reading and writing, a
// Document over its newest revision, the library lock around the edit and the closing.
//
// FormExportOutput is the seam between the export driver and the editors: the driver calls
// only these operations, so the page-content appender, the watermark writer and the
// colour dropping can be swapped in as they come, and tests can fail any of them. The
// default (objectModelExportOutput) writes the page content, the watermark and the
// normalisation with the object model's update writer here, and drops colours with
// dropColourContent (pdfwriter/ColourDrop.h).
#pragma once
#include <string>
#include <vector>

#include "formexport/ExportFonts.h"

namespace QVBVorn {

class FormExportOutput {
 public:
  virtual ~FormExportOutput();

  // Gives every page whose /Contents object an earlier page uses a copy of its own; one
  // update, none when nothing is shared.
  virtual bool unshareContentStreams(const std::string& path) = 0;
  // Joins each /Contents array of two or more streams into one stream; one update, none
  // when there is no such array.
  virtual bool mergeContentStreams(const std::string& path) = 0;
  // Chromatic colours of the existing page content become white (no ink).
  virtual bool dropColour(const std::string& path) = 0;
  // Brackets the page's content streams in q ... Q, adds the faces' fonts (from the
  // registry; their object numbers stored there once written) to its font resources and
  // appends a stream of the content.
  virtual bool addPageContent(const std::string& path, int page, ExportFontRegistry* registry,
                              const std::vector<std::string>& faces, const std::string& content) = 0;
  // Adds the face's font and the half-opacity graphics state /QVB_GS1 to the page and
  // puts the watermark's stream after (over) or before its content.
  virtual bool addWatermark(const std::string& path, int page, ExportFontRegistry* registry, const std::string& face,
                            const std::string& content, bool over) = 0;
  // /ViewerPreferences with /PrintScaling /None in the catalog.
  virtual bool setViewerPreferences(const std::string& path) = 0;
  // Rewrites the whole file with the standard fonts' TrueType files embedded.
  virtual bool embedFonts(const std::string& path) = 0;
  // The numbers n of the resource names "/QVB_Fn" the file's pages already use as fonts
  // (so that the export's fonts are named past them); 0 when none.
  virtual int highestExportFontNumber(const std::string& path) = 0;

  // The page updates and the viewer preferences may go to a scratch copy of the output that
  // nobody sees until it is published over the output whole, so that its updates need not
  // reach the disk one by one. beginScratch gives the path to write them to (empty when
  // the copy cannot be made, reported); endScratch with that path publishes it (false,
  // reported, when that fails: the output is then as it was) or removes it. The defaults
  // write the output in place.
  virtual std::string beginScratch(const std::string& path) { return path; }
  virtual bool endScratch(const std::string& scratch, bool publish) {
    (void)scratch;
    (void)publish;
    return true;
  }
};

// The editors of the object model, each on a Document of its own over the file; failures
// are reported (reportError) with the file's name and the editor's message.
FormExportOutput& objectModelExportOutput();

}  // namespace QVBVorn
