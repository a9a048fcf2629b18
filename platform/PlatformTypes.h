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
}  // namespace plat
