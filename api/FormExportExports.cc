// The form exports ExportToPDF and ExportPDFBoxingTemplate: the handle looked up, the
// run built from the document's entry (the copy of its bytes, the page geometry, the page
// count of the output through the engine), then the export of formexport/.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "formexport/FormExport.h"
#include "foundation/ErrorReport.h"
#include "pdfwriter/RewriteFile.h"
#include "platform/Files.h"

namespace QVBVorn {

namespace {

// The output becomes a byte copy of the document (written beside it, checked, then moved
// over any file there); never the document's own file.
bool copyDocument(unsigned long handle, const std::string& out) {
  const char* own = GetFileName(handle);
  // A document without a file name has nothing to compare and goes on to the copy.
  if (own && plat::sameFile(own, out.c_str())) {
    reportError(-1, "The output file %s is the document's own file.", out.c_str());
    return false;
  }
  unsigned long length = 0;
  int pages = 0;
  // The null buffer asks for the length alone; the bytes are fetched by a second call once the
  // vector has that size.
  if (!GetPDFBuffer(handle, nullptr, &length) || !GetPageCount(handle, &pages)) {
    reportError(-1, "The document's bytes could not be read.");
    return false;
  }
  std::vector<unsigned char> bytes(length);
  // Goes in as the room in the buffer and comes back as the count to write. For an empty document
  // it stays 0, the second fetch is skipped and the writer succeeds without writing.
  unsigned long got = length;
  if (length && !GetPDFBuffer(handle, bytes.data(), &got)) {
    reportError(-1, "The document's bytes could not be read.");
    return false;
  }
  RewriteReport report;
  const bool ok = publishNewFile(
      out, pages,
      [&](FILE* f, RewriteReport* r) {
        if (got && std::fwrite(bytes.data(), 1, got, f) != got) {
          // The refusal and its message are set before the false answer, because the report after
          // publishNewFile is built from them.
          r->refusal = RewriteRefusal::writeFailed;
          r->message = "The copy could not be written.";
          return false;
        }
        return true;
      },
      [] {}, &report);
  if (!ok) {
    reportError(-1, "The copy %s could not be made: %s", out.c_str(),
                report.message.empty() ? rewriteRefusalName(report.refusal) : report.message.c_str());
  }
  return ok;
}

// Gathers what an export needs from the document into callbacks. They capture the handle, not the
// entry, so each call looks the document up afresh and the handle must stay open until the export
// ends. The output name is captured as a copy of its own, so the callbacks do not depend on where
// the run is moved.
FormExportRun makeRun(unsigned long handle, const char* outFile, const char* templateXml, const char* script,
                      FormExportProgress progress, void* user) {
  FormExportRun run;
  run.outFile = outFile;
  run.templateXml = templateXml;
  run.script = script;
  run.progress = progress;
  run.user = user;
  run.copy = [handle, out = run.outFile] { return copyDocument(handle, out); };
  run.countPages = [out = run.outFile](int shareMode) {
    // The output is opened as a document of its own, without passwords, and closed before the
    // count is returned. A failed open and a failed count both give -1. The open also overwrites
    // this thread's last open error.
    const unsigned long h = OpenPDF(out.c_str(), nullptr, nullptr, shareMode);
    if (!h) return -1;
    int count = -1;
    if (!GetPageCount(h, &count)) count = -1;
    ClosePDF(h);
    return count;
  };
  run.pageGeometry = [handle](int page, int* w, int* h, int* r) {
    long width = 0, height = 0;
    // The width and height are handed over only when both queries succeed, so on false the caller
    // must not use them. The rotation is written straight through r.
    if (!GetPageSize(handle, page, &width, &height) || !GetPageRotation(handle, page, r)) return false;
    *w = static_cast<int>(width);
    *h = static_cast<int>(height);
    return true;
  };
  return run;
}

bool knownOutput(unsigned long handle, const char* outFile) {
  // Tested before makeRun, which turns outFile into a string and so must not get null. The
  // reference from the look-up is dropped at once: this proves the handle known at this moment but
  // does not keep the document open. A refusal here returns false without a report.
  return outFile && *outFile && lookupDocument(handle) != nullptr;
}

}  // namespace

bool ExportToPDF(unsigned long handle, const char* outFile, const char* templateXml, const char* script,
                 const char* watermark, bool watermarkOver, bool dropColour, bool embedFonts,
                 void (*progress)(void* user, bool* cancel), void* user) {
  try {
    if (!knownOutput(handle, outFile)) return false;
    FormExportOptions options;
    options.watermark = watermark;
    options.watermarkOver = watermarkOver;
    options.dropColour = dropColour;
    options.embedFonts = embedFonts;
    // The options carry what is particular to this export; the run is built the same way as for
    // ExportPDFBoxingTemplate.
    return exportFormToPDF(makeRun(handle, outFile, templateXml, script, progress, user), options);
  } catch (const std::bad_alloc&) {
    reportError(-1, "Out of memory.");
    return false;
  }
}

bool ExportPDFBoxingTemplate(unsigned long handle, const char* outFile, const char* templateXml, const char* script,
                             bool skipNonText, bool skipReadOnly, bool skipCalculated,
                             void (*progress)(void* user, bool* cancel), void* user) {
  try {
    if (!knownOutput(handle, outFile)) return false;
    BoxingOptions options;
    options.skipNonText = skipNonText;
    options.skipReadOnly = skipReadOnly;
    options.skipCalculated = skipCalculated;
    return exportBoxingTemplate(makeRun(handle, outFile, templateXml, script, progress, user), options);
  } catch (const std::bad_alloc&) {
    // Running out of memory while building the run or exporting becomes a reported false instead
    // of an exception in the host.
    reportError(-1, "Out of memory.");
    return false;
  }
}

}  // namespace QVBVorn
