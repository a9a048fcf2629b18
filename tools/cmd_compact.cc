// vorn compact IN OUT | vorn compact --replace-input IN: rewrites a classic PDF file as one
// revision (objects renumbered in order, stream data copied as stored, one cross-reference
// table). OUT is written beside itself and moved into place; IN is only read. With
// --replace-input the result replaces IN the same way.
#include <string>

#include "api/Vorn.h"
#include "pdfwriter/EditFile.h"
#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "compact IN OUT | compact --replace-input IN";

int runCompact(const std::vector<std::string>& args) {
  EditArgs a;
  if (!splitEditArgs(args, {"--replace-input"}, {}, &a, "compact")) return editUsage("compact", kUsage);
  const bool replace = a.flags.count("--replace-input") > 0;
  if (a.positional.size() != (replace ? 1u : 2u)) return editUsage("compact", kUsage);
  if (replace) {
    return runEditExport(
        "compact", a.positional[0], [](unsigned long handle) { return QVBVorn::CompactPDF(handle); },
        [](PdfParser::Document& doc) { return doc.CompactRewrite(); });
  }
  // IN OUT has no export (the exports rewrite their document's own file); the object model
  // writes OUT directly.
  std::string message;
  if (PdfParser::CompactFile(a.positional[0].c_str(), a.positional[1].c_str(), &message)) return 0;
  return editFailure("compact", message);
}

}  // namespace

VORN_REGISTER_COMMAND(compact, "compact", kUsage, runCompact);
