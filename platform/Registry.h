// The registry: only the key that lists the installed fonts exists, under
// HKEY_LOCAL_MACHINE, at "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Fonts" (also the
// older "SOFTWARE\Microsoft\Windows\CurrentVersion\Fonts"), a trailing backslash allowed.
// Its values are named "<face>[ Bold][ Italic] (TrueType)" (or "(OpenType)") and hold the
// font's file name (see platform/InstalledFonts.h). Values are read as stored: REG_SZ data
// with its terminating NUL.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

extern const HKEY HKEY_LOCAL_MACHINE;

typedef DWORD REGSAM;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr DWORD REG_SZ = 1;

// ERROR_SUCCESS with the key in *result, else ERROR_FILE_NOT_FOUND.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, HKEY* result);
// A value's type and data. With data null only the size is given; with a buffer smaller
// than the value, ERROR_MORE_DATA and the size needed; *dataSize is the bytes written.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegCloseKey(HKEY key);

}  // namespace plat
