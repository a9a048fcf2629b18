// vorn set-info FILE KEY [VALUE] [--hex]: sets one entry of the document information
// dictionary (KEY as given, such as /Title) by an incremental update; without VALUE the
// entry is removed. --hex takes VALUE as hexadecimal digits (for UTF-16BE text: FEFF...).
#include <climits>
#include <string>

#include "api/Vorn.h"
#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "set-info FILE KEY [VALUE] [--hex]";

bool fromHex(const std::string& text, std::string* out) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int a = digit(text[i]), b = digit(text[i + 1]);
    if (a < 0 || b < 0) return false;
    out->push_back(static_cast<char>(a * 16 + b));
  }
  return true;
}

int runSetInfo(const std::vector<std::string>& args) {
  EditArgs a;
  if (!splitEditArgs(args, {"--hex"}, {}, &a, "set-info")) return editUsage("set-info", kUsage);
  if (a.positional.size() < 2 || a.positional.size() > 3) return editUsage("set-info", kUsage);
  const std::string& key = a.positional[1];
  const bool remove = a.positional.size() == 2;
  std::string value = remove ? "" : a.positional[2];
  if (!remove && a.flags.count("--hex") && !fromHex(a.positional[2], &value)) {
    return editUsage("set-info", kUsage, "VALUE is not an even count of hexadecimal digits");
  }
  if (value.size() > INT_MAX) return editUsage("set-info", kUsage, "VALUE is too long");
  const char* bytes = remove ? nullptr : value.data();
  const int length = static_cast<int>(value.size());
  return runEditExport(
      "set-info", a.positional[0],
      [&](unsigned long handle) { return QVBVorn::SetInfoString(handle, key.c_str(), length, bytes); },
      [&](PdfParser::Document& doc) { return doc.SetInfoEntry(key.c_str(), bytes, length); });
}

}  // namespace

VORN_REGISTER_COMMAND(set_info, "set-info", kUsage, runSetInfo);
