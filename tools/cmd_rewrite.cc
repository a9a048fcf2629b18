// vorn rewrite IN OUT [--embed-base14-fonts] and vorn rewrite --replace-input IN
// [--embed-base14-fonts]: rewrites a document as one compact classic revision (only the
// objects it uses, renumbered; streams other than images and Flate data compressed with
// Flate), optionally embedding TrueType files for its non-embedded standard fonts. IN is
// left untouched unless it is the output; the output is written beside its place and
// moved there once it reopens with the same pages.
#include <cstdio>
#include <string>

#include "api/Vorn.h"
#include "pdfwriter/RewriteFile.h"
#include "platform/Files.h"
#include "reader/EngineDocument.h"
#include "tools/EditCommand.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage =
    "rewrite IN OUT [--embed-base14-fonts] | rewrite --replace-input IN [--embed-base14-fonts] "
    "[--owner-password P] [--user-password P]";

int runRewrite(const std::vector<std::string>& args) {
  ToolDocumentArgs a;
  bool replaceInput = false, embedFonts = false;
  bool good = parseToolDocumentArgs(args, &a, "rewrite");
  for (const std::string& f : a.flags) {
    if (f == "--replace-input") {
      replaceInput = true;
    } else if (f == "--embed-base14-fonts") {
      embedFonts = true;
    } else {
      good = false;
    }
  }
  if (good) good = replaceInput ? a.positional.empty() : a.positional.size() == 1;
  if (!good) {
    std::fprintf(stderr, "usage: vorn %s\n", kUsage);
    return 2;
  }
  const std::string target = replaceInput ? a.file : a.positional[0];
  if (replaceInput || plat::sameFile(a.file.c_str(), target.c_str())) {
    // In place: the library's exports rewrite the document's own file.
    const unsigned long handle = openToolHandle(a, "rewrite");
    if (!handle) return 1;
    const int status = runExport("rewrite", handle, [&](unsigned long h) {
      return embedFonts ? QVBVorn::EmbedBase14Fonts(h) : QVBVorn::Compact(h);
    });
    QVBVorn::ClosePDF(handle);
    return status;
  }
  // To another file: no export writes a new file from a document, so the rewriter does.
  EngineDocument* doc = openToolDocument(a, "rewrite");
  if (!doc) return 1;
  RewriteReport report;
  if (!rewriteDocumentToFile(doc, target, embedFonts, &report)) {
    std::fprintf(stderr, "vorn rewrite: %s\n", report.message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

VORN_REGISTER_COMMAND(rewrite, "rewrite", kUsage, runRewrite);
