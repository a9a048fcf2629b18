// vorn annot add FILE PAGE TEXT [--open] | vorn annot remove FILE PAGE: gives a page one
// note (a text annotation near its top left corner, opened with --open) or takes the page's
// notes off, by an incremental update. Other annotations stay.
#include <climits>
#include <string>

#include "api/Vorn.h"
#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "annot add FILE PAGE TEXT [--open] | annot remove FILE PAGE";

int runAnnot(const std::vector<std::string>& args) {
  EditArgs a;
  if (!splitEditArgs(args, {"--open"}, {}, &a, "annot")) return editUsage("annot", kUsage);
  const bool add = !a.positional.empty() && a.positional[0] == "add";
  const bool remove = !a.positional.empty() && a.positional[0] == "remove";
  int page = 0;
  if ((!add && !remove) || a.positional.size() != (add ? 4u : 3u) || (remove && a.flags.count("--open")) ||
      !parsePageNumber(a.positional[2], &page)) {
    return editUsage("annot", kUsage);
  }
  const std::string text = add ? a.positional[3] : "";
  if (text.size() > INT_MAX) return editUsage("annot", kUsage, "TEXT is too long");
  const bool open = a.flags.count("--open") > 0;
  const char* note = add ? text.data() : nullptr;
  const int length = static_cast<int>(text.size());
  return runEditExport(
      "annot", a.positional[1],
      [&](unsigned long handle) { return QVBVorn::SetAnnotation(handle, page, length, note, open); },
      [&](PdfParser::Document& doc) { return doc.SetTextAnnotation(page, note, length, open); });
}

}  // namespace

VORN_REGISTER_COMMAND(annot, "annot", kUsage, runAnnot);
