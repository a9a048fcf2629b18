// Folders and the process: the temporary folder, long path names, the process id, making
// and removing folders, and listing a folder's entries, with the names and result habits of
// their Windows forms. Paths use '/' (kPathSeparator) on this system.
#pragma once
#include "platform/PlatformTypes.h"
#include "platform/Shell.h"  // MAX_PATH

namespace plat {

constexpr char kPathSeparator = '/';
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;


// The temporary folder (TEMP, else TMPDIR, else /tmp) with a separator at the end. The
// length copied (without the NUL), or the size needed (with the NUL) when the buffer is too
// small; 0 on failure.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
// The path of an existing file or folder as given (this system has no short names): the
// length copied, or the size needed with the NUL; 0 when the path does not exist.
DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD size);
// The process id (the one plat::test fakes, when it fakes one).
DWORD GetCurrentProcessId();

// Makes a folder only its owner may enter (mode 0700); FALSE when the name exists (folder,
// file or link) or the folder cannot be made. attributes must be null.
BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* attributes);
// Removes an empty folder.
BOOL RemoveDirectoryA(LPCSTR path);

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char cFileName[MAX_PATH];
};

// Lists the entries of a folder whose names match the last element of the pattern ('*' any
// run of characters, '?' one; "." and ".." are listed for "*"). The first entry is in data;
// the handle (INVALID_HANDLE_VALUE when there is none or the folder does not open) gives
// the next ones and is closed with FindClose.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);

}  // namespace plat
