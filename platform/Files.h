// Files, paths, environment and clock: the operating-system calls the engine makes, with
// the names and result habits of their Windows forms.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/PlatformTypes.h"

namespace plat {

// Share flags of the shared open.
constexpr int _SH_DENYRW = 0x10;  // no other reader or writer
constexpr int _SH_DENYWR = 0x20;  // no other writer
constexpr int _SH_DENYRD = 0x30;  // no other reader
constexpr int _SH_DENYNO = 0x40;  // others may read and write

// Opens a file with a standard I/O mode and a share flag. On this system sharing is
// advisory: deny-read and deny-read-write take an exclusive lock, deny-write a shared lock,
// and the open fails (null) when another holder's lock conflicts. Only the exact name is
// opened.
FILE* _fsopen(const char* name, const char* mode, int shflag);

// The full path of a file name: relative names are taken from the current folder, "." and
// ".." are collapsed. Returns the length written (without the NUL) when the buffer is large
// enough, else the size needed including the NUL; 0 on failure. filePart (may be null)
// receives the start of the last path element in the buffer.
DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);

// The path of the running executable (module must be null). Returns the length copied;
// when the buffer is too small, the text is cut and the buffer size is returned.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// An environment variable, or null when it is not set.
const char* getEnvironmentVariable(const char* name);

// Current time in seconds since the epoch.
int64_t currentTimeSeconds();

// The folder for temporary files: TEMP, else TMPDIR, else /tmp. Never the current folder.
std::string temporaryFolder();

enum class CreateResult { Created, Exists, Failed };

// Creates a new file exclusively (never following a symbolic link, mode 0600) and opens it
// with the standard I/O mode given. Exists when the name is taken.
FILE* createNewFile(const char* name, const char* mode, CreateResult* result);

// Creates a new file with a random name prefix + XXXXXX + suffix in a folder (mode 0600,
// exclusive). Returns the open file and its name, or null.
FILE* createRandomTempFile(const std::string& folder, const std::string& prefix,
                           const std::string& suffix, const char* mode, std::string* name);

// Maps a whole regular file read-only into memory (pages read as they are touched, shared
// with the system's file cache); null when it is missing, not a regular file, empty,
// larger than maxBytes or cannot be mapped. Release it with unmapFile.
const char* mapFileReadOnly(const char* name, int64_t maxBytes, int64_t* length);
void unmapFile(const char* data, int64_t length);

// Reads up to n bytes at byte position pos of an open file without moving its position
// (other readers of the file are not disturbed); the count read, 0 at the end, -1 on error.
int64_t readFileAt(FILE* file, void* buffer, int64_t n, uint64_t pos);

// A block of whole zeroed pages, present at once (one call maps them in, in place of a
// fault per page when they are first written); null when the system refuses it. For
// buffers that will be written whole. Release it with freePages and the same size.
void* allocatePresentPages(int64_t bytes);
void freePages(void* block, int64_t bytes);

// Removes a file; true on success.
bool removeFile(const char* name);

// Renames a file over another atomically (same file system); true on success. Over an
// existing regular file the names are exchanged and the old file is then removed.
bool replaceFile(const char* from, const char* to);

// Flushes a standard I/O file and its data to the disk; false when any write failed.
bool flushToDisk(FILE* file);

}  // namespace plat
