// vorn watermark FILE PAGE CONTENT [--font FACE[=FONTFILE]] [--under]: puts the bytes of the
// file CONTENT over the page's content (under it with --under), with the half-opaque
// graphics state /QVB_GS1 and the face's font (/QVB_F1) in the page's resources, by one
// incremental update.
#include <string>

#include "tools/ContentFonts.h"
#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "watermark FILE PAGE CONTENT [--font FACE[=FONTFILE]] [--under]";

int runWatermark(const std::vector<std::string>& args) {
  ContentFontArgs fonts;
  EditArgs a;
  int page = 0;
  if (!takeFontOptions(args, &fonts, "watermark") || fonts.faces.size() > 1 ||
      !splitEditArgs(fonts.rest, {"--under"}, {}, &a, "watermark") || a.positional.size() != 3 ||
      !parsePageNumber(a.positional[1], &page)) {
    return editUsage("watermark", kUsage);
  }
  ExportFontRegistry registry;
  std::string content, why;
  if (!buildFontRecords(fonts, &registry, &why)) return editUsage("watermark", kUsage, why);
  if (!readContentFile(a.positional[2], &content, &why)) return editFailure("watermark", why);
  if (content.empty()) return 0;
  const std::string face = fonts.faces.empty() ? std::string() : fonts.faces[0];
  const bool over = !a.flags.count("--under");
  return runEdit("watermark", a.positional[0], [&](PdfParser::Document& doc) {
    return doc.AddWatermark(page, &registry, face, content.data(), static_cast<int>(content.size()), over);
  });
}

}  // namespace

VORN_REGISTER_COMMAND(watermark, "watermark", kUsage, runWatermark);
