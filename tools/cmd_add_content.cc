// vorn add-content FILE PAGE CONTENT [--font FACE[=FONTFILE]]...: draws the bytes of the file
// CONTENT on top of the page, inside a fresh graphics state, by one incremental update. Each
// --font adds a TrueType font resource with the standard-font metrics of FACE under /QVB_F1,
// /QVB_F2... in order; =FONTFILE embeds that file as its program.
#include <string>

#include "tools/ContentFonts.h"
#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "add-content FILE PAGE CONTENT [--font FACE[=FONTFILE]]...";

int runAddContent(const std::vector<std::string>& args) {
  ContentFontArgs fonts;
  EditArgs a;
  int page = 0;
  if (!takeFontOptions(args, &fonts, "add-content") || !splitEditArgs(fonts.rest, {}, {}, &a, "add-content") ||
      a.positional.size() != 3 || !parsePageNumber(a.positional[1], &page)) {
    return editUsage("add-content", kUsage);
  }
  ExportFontRegistry registry;
  std::string content, why;
  if (!buildFontRecords(fonts, &registry, &why)) return editUsage("add-content", kUsage, why);
  if (!readContentFile(a.positional[2], &content, &why)) return editFailure("add-content", why);
  if (content.empty()) return 0;
  return runEdit("add-content", a.positional[0], [&](PdfParser::Document& doc) {
    return doc.AddPageContent(page, &registry, &fonts.faces, content.data(), static_cast<int>(content.size()));
  });
}

}  // namespace

VORN_REGISTER_COMMAND(add_content, "add-content", kUsage, runAddContent);
