// vorn trace FILE [-p N] [-r DPI] [--no-image-data] [--owner-password P] [--user-password P]:
// runs page N (default 1) through the content interpreter at DPI (default 72) with the
// recording device and prints every device call with its arguments, one per line (the
// format is described in interp/TraceOutputDev.h). Engine messages go to standard error.
#include <charconv>
#include <cstdio>
#include <string>

#include "interp/TraceOutputDev.h"
#include "reader/EngineDocument.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage =
    "trace FILE [-p N] [-r DPI] [--no-image-data] [--owner-password P] [--user-password P]";

template <typename T>
bool parseValue(const std::string& text, T* out) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *out);
  return result.ec == std::errc() && result.ptr == end;
}

int runTrace(const std::vector<std::string>& args) {
  ToolDocumentArgs a;
  bool good = parseToolDocumentArgs(args, &a, "trace");
  int page = 1;
  double dpi = 72;
  TraceOutputDev::Options options;
  for (size_t i = 0; good && i < a.positional.size(); i += 2) {
    const std::string& option = a.positional[i];
    good = i + 1 < a.positional.size();
    if (!good) break;
    if (option == "-p") {
      good = parseValue(a.positional[i + 1], &page);
    } else if (option == "-r") {
      good = parseValue(a.positional[i + 1], &dpi) && dpi > 0 && dpi <= 10000;
    } else {
      good = false;
    }
  }
  for (const std::string& f : a.flags) {
    if (f == "--no-image-data") {
      options.readImageData = false;
    } else {
      good = false;
    }
  }
  if (!good) {
    std::fprintf(stderr, "usage: vorn %s\n", kUsage);
    return 2;
  }
  EngineDocument* doc = openToolDocument(a, "trace");
  if (!doc) return 1;
  int status = 0;
  if (page < 1 || page > doc->pageCount()) {
    std::fprintf(stderr, "vorn trace: no page %d (the document has %d)\n", page, doc->pageCount());
    status = 1;
  } else {
    TraceOutputDev trace(stdout, options);
    doc->renderPage(&trace, page, dpi, dpi, 0, false, true, false, nullptr, nullptr);
  }
  delete doc;
  return status;
}

}  // namespace

VORN_REGISTER_COMMAND(trace, "trace", kUsage, runTrace);
