// Our own declarations of the few Windows types the platform calls use, so that the engine
// reads as its Windows form while this tree builds on Linux.
#pragma once
#include <cstdint>

namespace plat {
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* HMODULE;
typedef int32_t LONG;
typedef uint8_t BYTE;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef intptr_t LPARAM;
typedef void* HWND;
// Handles of our own objects: an open registry key and a device context.
struct RegistryKey;
typedef RegistryKey* HKEY;
struct DeviceContext;
typedef DeviceContext* HDC;
// A width and a height (a page's pixel size, a bitmap's extent).
struct SIZE {
  LONG cx;
  LONG cy;
};
// A function found by GetProcAddress, cast back to its own type by the caller.
typedef void (*FARPROC)();

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_MORE_DATA = 234;
}  // namespace plat
