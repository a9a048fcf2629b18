// vorn regex-mask REGEX...: the edit mask of each regular expression, one line each (the
// mask escaped, "-" when the expression does not convert); exit 1 when any failed.
#include <cstdio>
#include <string>
#include <vector>

#include "api/Vorn.h"
#include "tools/FormText.h"
#include "tools/VornCommand.h"

namespace {

int runRegexMask(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: vorn regex-mask REGEX...\n");
    return 2;
  }
  int status = 0;
  for (const std::string& regex : args) {
    const int length = QVBVorn::RegExToMaskWrapper(regex.c_str(), nullptr, nullptr);
    std::string mask;
    if (length >= 0) {
      std::vector<char> buffer(static_cast<size_t>(length) + 1);
      int size = length + 1;
      if (QVBVorn::RegExToMaskWrapper(regex.c_str(), &size, buffer.data()) == 0) mask.assign(buffer.data(), size);
    }
    if (length < 0) {
      std::printf("-\n");
      status = 1;
    } else {
      // An empty mask (such as that of "^$") prints as an empty line.
      std::printf("%s\n", escapeFormText(mask).c_str());
    }
  }
  return status;
}

}  // namespace

VORN_REGISTER_COMMAND(regexMask, "regex-mask", "regex-mask REGEX...", runRegexMask);
