// vorn replace-content FILE PAGE CONTENT: makes the bytes of the file CONTENT the page's only
// content stream, by one incremental update (a page without content is left alone).
#include <string>

#include "tools/ContentFonts.h"
#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "replace-content FILE PAGE CONTENT";

int runReplaceContent(const std::vector<std::string>& args) {
  EditArgs a;
  int page = 0;
  if (!splitEditArgs(args, {}, {}, &a, "replace-content") || a.positional.size() != 3 ||
      !parsePageNumber(a.positional[1], &page)) {
    return editUsage("replace-content", kUsage);
  }
  std::string content, why;
  if (!readContentFile(a.positional[2], &content, &why)) return editFailure("replace-content", why);
  return runEdit("replace-content", a.positional[0], [&](PdfParser::Document& doc) {
    return doc.ReplacePageContent(page, content.data(), static_cast<int>(content.size()));
  });
}

}  // namespace

VORN_REGISTER_COMMAND(replace_content, "replace-content", kUsage, runReplaceContent);
