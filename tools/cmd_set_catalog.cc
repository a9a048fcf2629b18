// vorn set-catalog FILE KEY [VALUE | --file DATA]: sets one of the catalog keys the library
// keeps (/Tolvarine, /DropColor, /Calibrate, /Watermark, /ViewerPreferences, /Metadata) by
// an incremental update; the value is VALUE's bytes or DATA's contents, and without either
// the key is removed.
#include <climits>
#include <cstdio>
#include <string>

#include "api/Vorn.h"
#include "tools/EditCommand.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "set-catalog FILE KEY [VALUE | --file DATA]";

bool readWhole(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int runSetCatalog(const std::vector<std::string>& args) {
  EditArgs a;
  if (!splitEditArgs(args, {}, {"--file"}, &a, "set-catalog")) return editUsage("set-catalog", kUsage);
  const bool fromFile = a.values.count("--file") > 0;
  if (a.positional.size() < 2 || a.positional.size() > 3 || (fromFile && a.positional.size() == 3)) {
    return editUsage("set-catalog", kUsage);
  }
  const std::string& key = a.positional[1];
  std::string value;
  bool remove = a.positional.size() == 2 && !fromFile;
  if (a.positional.size() == 3) value = a.positional[2];
  if (fromFile && !readWhole(a.values["--file"], &value)) {
    return editFailure("set-catalog", "cannot read " + a.values["--file"]);
  }
  if (value.size() > INT_MAX) return editFailure("set-catalog", "the value is too long");
  const char* bytes = remove ? nullptr : value.data();
  const int length = static_cast<int>(value.size());
  return runEditExport(
      "set-catalog", a.positional[0],
      [&](unsigned long handle) { return QVBVorn::SetCatalogValue(handle, key.c_str(), length, bytes); },
      [&](PdfParser::Document& doc) { return doc.SetCatalogEntry(key.c_str(), bytes, length); });
}

}  // namespace

VORN_REGISTER_COMMAND(set_catalog, "set-catalog", kUsage, runSetCatalog);
