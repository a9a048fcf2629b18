// The search for a program on the executable search path, with the name and result habits
// of its Windows form. Only the absolute folders of PATH are searched: never the current
// folder, the executable's folder or a relative entry, so that a file planted in the
// working folder is never taken for a program.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {

// Searches PATH's absolute folders, in order, for fileName (a bare name: one holding a
// path separator is not searched) with the extension added when the name has none. The
// executables of this system carry no extension, so ".exe" names the bare program, and the
// windowless interpreter "rubyw.exe" is the system's "ruby". path must be null (a search
// path of the caller's own is not supported; the call then finds nothing).
// Returns the length of the full name copied into buffer (without the NUL) when it fits,
// else the size needed including the NUL, and 0 when nothing was found. filePart (may be
// null) receives the start of the file name inside the buffer. The hit is the first
// regular file of that name (links followed); whether it can be run is the caller's test.
DWORD SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer,
                  LPSTR* filePart);

}  // namespace plat
