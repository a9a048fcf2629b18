/*
 * Answers a few system and shell calls with fixed values and the fonts folder. A caller can load
 * "shell32.dll", get SHGetSpecialFolderPathA by name and call it; the module handle is only a
 * marker to compare with.
 */
#include "platform/Shell.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "platform/InstalledFonts.h"

namespace plat {

namespace {
char shell32Module;  // the handle of "shell32.dll" is this byte's address
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // The caller must fill in the size field before the call; a larger structure is accepted.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) return FALSE;
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = '\0';
  return TRUE;
}

HMODULE LoadLibraryA(LPCSTR name) {
  return name && strcasecmp(name, "shell32.dll") == 0 ? &shell32Module : nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == &shell32Module && name && std::strcmp(name, "SHGetSpecialFolderPathA") == 0) {
    return reinterpret_cast<FARPROC>(&SHGetSpecialFolderPathA);
  }
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) { return module == &shell32Module ? TRUE : FALSE; }

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int folder, BOOL) {
  if (!path || folder != CSIDL_FONTS) return FALSE;
  std::string fonts = fontsFolder();
  // MAX_PATH counts the NUL, so the longest path copied has MAX_PATH - 1 characters.
  if (fonts.empty() || fonts.size() >= MAX_PATH) return FALSE;
  std::memcpy(path, fonts.c_str(), fonts.size() + 1);
  return TRUE;
}

}  // namespace plat
