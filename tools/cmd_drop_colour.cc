// vorn drop-colour FILE: rewrites every page's content so that chromatic colours set by the
// colour operators become no ink (white), one incremental update per page with content;
// on a failure the file is left as it was.
#include <cstdio>
#include <string>

#include "pdfwriter/ColourDrop.h"
#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "drop-colour FILE";

int runDropColour(const std::vector<std::string>& args) {
  EditArgs a;
  if (!splitEditArgs(args, {}, {}, &a, "drop-colour") || a.positional.size() != 1) {
    return editUsage("drop-colour", kUsage);
  }
  std::string message;
  if (dropColourContent(a.positional[0].c_str(), &message)) return 0;
  return editFailure("drop-colour", message);
}

}  // namespace

VORN_REGISTER_COMMAND(drop_colour, "drop-colour", kUsage, runDropColour);
