// vorn unshare-content FILE: gives every page whose content stream (or content array) an
// earlier page uses a copy of its own, by one incremental update.
#include <string>

#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "unshare-content FILE";

int runUnshareContent(const std::vector<std::string>& args) {
  EditArgs a;
  if (!splitEditArgs(args, {}, {}, &a, "unshare-content") || a.positional.size() != 1) {
    return editUsage("unshare-content", kUsage);
  }
  return runEdit("unshare-content", a.positional[0],
                 [](PdfParser::Document& doc) { return doc.UnshareContentStreams(); });
}

}  // namespace

VORN_REGISTER_COMMAND(unshare_content, "unshare-content", kUsage, runUnshareContent);
