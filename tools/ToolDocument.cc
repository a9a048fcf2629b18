/*
 * Sorts a subcommand's arguments into a ToolDocumentArgs and opens the document it names, either
 * as a handle or as an engine document taken out of that handle.
 */
#include "tools/ToolDocument.h"

#include <cstdio>

#include "api/HostAccess.h"
#include "api/Vorn.h"
#include "platform/Files.h"

bool parseToolDocumentArgs(const std::vector<std::string>& args, ToolDocumentArgs* out, const char* command) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--owner-password" || a == "--user-password") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "vorn %s: %s needs a value\n", command, a.c_str());
        return false;
      }
      if (a == "--owner-password") {
        out->haveOwner = true;
        out->ownerPassword = args[++i];
      } else {
        out->haveUser = true;
        out->userPassword = args[++i];
      }
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      out->flags.push_back(a);
    } else if (out->file.empty()) {
      out->file = a;
    } else {
      out->positional.push_back(a);
    }
  }
  if (out->file.empty()) {
    std::fprintf(stderr, "vorn %s: no file named\n", command);
    return false;
  }
  return true;
}

unsigned long openToolHandle(const ToolDocumentArgs& args, const char* command) {
  // The have flags keep an empty password apart from none: the first is passed as "", the second
  // as null.
  const unsigned long handle =
      QVBVorn::OpenPDF(args.file.c_str(), args.haveOwner ? args.ownerPassword.c_str() : nullptr,
                       args.haveUser ? args.userPassword.c_str() : nullptr, plat::_SH_DENYNO);
  if (!handle) std::fprintf(stderr, "vorn %s: %s: error code %d\n", command, args.file.c_str(), lastOpenErrorCode());
  return handle;
}

EngineDocument* openToolDocument(const ToolDocumentArgs& args, const char* command) {
  const unsigned long handle = openToolHandle(args, command);
  // A zero handle has already been reported by openToolHandle, so null is returned without another
  // message.
  return handle ? releaseEngineDocument(handle) : nullptr;
}
