// vorn duplicate-page FILE N: appends a copy of page N as the last page, by an incremental
// update.
#include <string>

#include "api/Vorn.h"
#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "duplicate-page FILE N";

int runDuplicatePage(const std::vector<std::string>& args) {
  EditArgs a;
  int page = 0;
  if (!splitEditArgs(args, {}, {}, &a, "duplicate-page") || a.positional.size() != 2 ||
      !parsePageNumber(a.positional[1], &page)) {
    return editUsage("duplicate-page", kUsage);
  }
  return runEditExport(
      "duplicate-page", a.positional[0], [&](unsigned long handle) { return QVBVorn::DuplicatePagePDF(handle, page, 0); },
      [&](PdfParser::Document& doc) { return doc.DuplicatePage(page); });
}

}  // namespace

VORN_REGISTER_COMMAND(duplicate_page, "duplicate-page", kUsage, runDuplicatePage);
