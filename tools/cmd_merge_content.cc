// vorn merge-content FILE: joins the streams of every /Contents array of two or more into
// one new stream per page (line ends between the parts), by one incremental update.
#include <string>

#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "merge-content FILE";

int runMergeContent(const std::vector<std::string>& args) {
  EditArgs a;
  if (!splitEditArgs(args, {}, {}, &a, "merge-content") || a.positional.size() != 1) {
    return editUsage("merge-content", kUsage);
  }
  return runEdit("merge-content", a.positional[0],
                 [](PdfParser::Document& doc) { return doc.MergeContentStreams(); });
}

}  // namespace

VORN_REGISTER_COMMAND(merge_content, "merge-content", kUsage, runMergeContent);
