/*
 * Presents the installed fonts as a registry key. Opening it copies the current list into a new
 * key object, queries read that copy, and closing deletes it. Each successful open therefore needs
 * one close, and a later change of the fonts shows only in a key opened afterwards.
 */
#include "platform/Registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <strings.h>

#include "platform/InstalledFonts.h"

namespace plat {

struct RegistryKey {
  bool root = false;
  std::map<std::string, std::string> values;
};

namespace {
// The root flag marks the one static key, which holds no values and must not be deleted.
RegistryKey localMachine{true, {}};

bool isFontsKey(const char* subKey) {
  std::string k = subKey;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return strcasecmp(k.c_str(), "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts") == 0 ||
         strcasecmp(k.c_str(), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Fonts") == 0;
}
}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &localMachine;

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, HKEY* result) {
  if (key != HKEY_LOCAL_MACHINE || !subKey || !result || !isFontsKey(subKey)) return ERROR_FILE_NOT_FOUND;
  if (fontsFolder().empty()) return ERROR_FILE_NOT_FOUND;
  auto* k = new RegistryKey();
  for (const InstalledFont& f : *installedFonts()) {
    if (!f.sfnt) continue;
    std::string name = f.face;
    // Weights 600 to 900 share one name, so a face's 700 and 900 files compete for the same value.
    if (f.weight >= 600) name += " Bold";
    if (f.italic) name += " Italic";
    name += f.trueType ? " (TrueType)" : " (OpenType)";
    k->values.emplace(name, f.file);  // the first entry of a name stays
  }
  *result = k;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (!key || key->root || !valueName) return ERROR_FILE_NOT_FOUND;
  auto it = key->values.find(valueName);
  if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
  // Includes the NUL: "arial.ttf" needs 10 bytes.
  DWORD needed = static_cast<DWORD>(it->second.size() + 1);
  if (type) *type = REG_SZ;
  if (!data) {
    if (dataSize) *dataSize = needed;
    return ERROR_SUCCESS;
  }
  if (!dataSize) return ERROR_FILE_NOT_FOUND;
  if (*dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, it->second.c_str(), needed);
  *dataSize = needed;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Only keys made by RegOpenKeyExA are on the heap; closing the root does nothing.
  if (key && !key->root) delete key;
  return ERROR_SUCCESS;
}

}  // namespace plat
