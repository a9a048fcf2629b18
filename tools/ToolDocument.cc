#include "tools/ToolDocument.h"

#include <cstdio>

#include "foundation/ByteString.h"
#include "platform/Files.h"
#include "reader/EngineDocument.h"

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

EngineDocument* openToolDocument(const ToolDocumentArgs& args, const char* command) {
  ByteString owner(args.ownerPassword.data(), static_cast<int>(args.ownerPassword.size()));
  ByteString user(args.userPassword.data(), static_cast<int>(args.userPassword.size()));
  EngineDocument* doc = new EngineDocument(new ByteString(args.file.c_str()), args.haveOwner ? &owner : nullptr,
                                           args.haveUser ? &user : nullptr, nullptr, plat::_SH_DENYNO);
  if (!doc->ok) {
    std::fprintf(stderr, "vorn %s: %s: error code %d\n", command, args.file.c_str(), doc->errorCode);
    delete doc;
    return nullptr;
  }
  return doc;
}
