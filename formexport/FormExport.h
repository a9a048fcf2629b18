// The form exports: a copy of a document with a filled form written into its pages as new
// content (the field values, calculated totals, barcodes and a watermark), or a boxed proof
// of the form template. The steps run in a fixed order: copy, content normalisation,
// colour dropping, page count, template and script, then page by page the content and the
// watermark with the host's progress callback, then the viewer preferences and the font
// embedding. Every change of the output after the copy is one incremental update
// (FormExportOutput).
//
// The host interface builds the run (it looks the handle up and knows the engine); nothing
// here knows handles.
#pragma once
#include <functional>
#include <string>

#include "formexport/ExportFonts.h"
#include "formexport/ExportFormModel.h"
#include "formexport/FieldContentWriter.h"
#include "formexport/FormExportOutput.h"

namespace QVBVorn {

typedef void (*FormExportProgress)(void* user, bool* cancel);

struct FormExportRun {
  std::string outFile;
  // Makes outFile a byte copy of the source document (never the source's own file);
  // false, reported, when it cannot (no file is left then).
  std::function<bool()> copy;
  // The output's page count as the engine reads it, opened with the sharing mode; -1
  // when it does not open.
  std::function<int(int shareMode)> countPages;
  // The source page's size as displayed (whole points, swapped for Rotate 90 and 270) and
  // its Rotate; false when the page cannot be read.
  std::function<bool(int page, int* width, int* height, int* rotation)> pageGeometry;
  const char* templateXml = nullptr;
  const char* script = nullptr;
  FormExportProgress progress = nullptr;
  void* user = nullptr;
  // Null: the object model's editors.
  FormExportOutput* output = nullptr;
  // Null: a registry over the installed fonts, made for the run.
  ExportFonts* registry = nullptr;
  ScriptRunOptions scriptOptions;
};

struct FormExportOptions {
  const char* watermark = nullptr;  // null or empty: none
  bool watermarkOver = false;
  bool dropColour = false;
  bool embedFonts = false;
};

struct BoxingOptions {
  bool skipNonText = false;
  bool skipReadOnly = false;
  bool skipCalculated = false;
};

// True when the output was produced completely. Every failure is reported (reportError)
// and says why; the output is then deleted, or left where the export could not use the
// template or script, the document has no pages, or the viewer preferences or the font
// embedding failed.
bool exportFormToPDF(const FormExportRun& run, const FormExportOptions& options);
bool exportBoxingTemplate(const FormExportRun& run, const BoxingOptions& options);

// The content of one page of the boxed proof, for a page frame and its fields.
bool writeBoxingPageContent(PageContent* page, ExportFonts* registry, const ExportFormModel& model,
                            const std::vector<Field*>& fields, const BoxingOptions& options);

}  // namespace QVBVorn
