// The shell's special folders, and the module and version calls through which the engine
// reaches them: "shell32.dll" is the one library LoadLibraryA knows, and
// "SHGetSpecialFolderPathA" its one function. The fonts folder (CSIDL_FONTS) is the folder
// of platform/InstalledFonts.h; other folders are not known.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

constexpr int CSIDL_FONTS = 20;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr DWORD MAX_PATH = 260;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};

// Always an NT platform.
BOOL GetVersionExA(OSVERSIONINFOA* info);

HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// The folder's path into a buffer of MAX_PATH bytes; FALSE when the folder is unknown or
// not set up.
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int folder, BOOL create);
typedef BOOL (*SHGetSpecialFolderPathAFunc)(HWND, LPSTR, int, BOOL);

}  // namespace plat
