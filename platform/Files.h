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

// True when both paths name one existing file (the same device and inode, links followed).
bool sameFile(const char* a, const char* b);

// Flushes a standard I/O file and its data to the disk; false when any write failed.
bool flushToDisk(FILE* file);

// The Windows file calls, with their arguments, results and GetLastError codes. A handle
// is our own object; INVALID_HANDLE_VALUE marks a failed CreateFileA. Every call can be made
// to fail by the fault injector of platform/FileFaults.h (tests only).
//
// CreateFileA: access GENERIC_READ and/or GENERIC_WRITE; dispositions CREATE_NEW,
// CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING (new files get mode 0666 less
// the umask); FILE_FLAG_RANDOM_ACCESS and FILE_FLAG_SEQUENTIAL_SCAN are hints,
// FILE_FLAG_WRITE_THROUGH makes every write reach the disk; other flags and attributes are
// ignored. Sharing is advisory, by the same locks as _fsopen: a handle that denies others
// reading (no FILE_SHARE_READ) or that may write takes an exclusive lock, one that only
// denies writing a shared lock, one that denies nothing none; a conflicting lock fails the
// open with ERROR_SHARING_VIOLATION (and leaves a file CREATE_ALWAYS would empty as it was).
// A folder gives ERROR_ACCESS_DENIED, a missing file ERROR_FILE_NOT_FOUND (a missing folder
// ERROR_PATH_NOT_FOUND), a name in use with CREATE_NEW ERROR_FILE_EXISTS; CREATE_ALWAYS and
// OPEN_ALWAYS on an existing file succeed with ERROR_ALREADY_EXISTS.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Reads up to n bytes; fewer only at the end of the file (TRUE with the count, 0 at the end).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD n, LPDWORD bytesRead, LPOVERLAPPED overlapped);
// Writes n bytes; on failure (ERROR_DISK_FULL when the disk is full) *bytesWritten is what
// was written before it.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD n, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
// Moves the file pointer by a signed distance (64 bits with distanceHigh) from FILE_BEGIN,
// FILE_CURRENT or FILE_END. Returns the low 32 bits of the new position (the high ones in
// *distanceHigh) with GetLastError NO_ERROR, or INVALID_SET_FILE_POINTER with
// ERROR_NEGATIVE_SEEK for a position before the start.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
// The low 32 bits of the size (the high ones in *sizeHigh when given); INVALID_FILE_SIZE
// with an error code on failure.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
// Ends the file at the file pointer.
BOOL SetEndOfFile(HANDLE file);
// Writes the file's data and size to the disk (fsync).
BOOL FlushFileBuffers(HANDLE file);
BOOL CloseHandle(HANDLE object);
BOOL DeleteFileA(LPCSTR fileName);
// Renames a file (MOVEFILE_REPLACE_EXISTING: over an existing one, atomically), then flushes
// the folders involved to the disk, so that the new name survives a crash once the call
// returns. Moves between file systems are refused (ERROR_NOT_SAME_DEVICE). FALSE when the
// folder could not be flushed even though the rename was made (GetLastError tells).
BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
DWORD GetLastError();
void SetLastError(DWORD error);
// The path of an open file with every link resolved. Returns the length (without the NUL)
// when the buffer holds it, else the size needed including the NUL; 0 on failure.
DWORD GetFinalPathNameByHandleA(HANDLE file, LPSTR buffer, DWORD bufferLength, DWORD flags);
// The path of the file a path names with every link resolved (through the call above) when
// the file exists and can be opened, else the path as given: a file that replaces it lands
// beside the link's target, and the link stays.
std::string existingFinalPath(const std::string& path);

// Gives the open file `to` the permissions of the file named `from` (links followed), and
// its owner and group where the process may set them, so that a file that replaces another
// keeps what the other was. False (with GetLastError) when they could not be read or set.
bool copyFilePermissions(LPCSTR from, HANDLE to);
// Whole-file rewrites publish a new file over an old one. finalPathOf: the file a path
// finally names, its symbolic links followed (the path itself when it names no link), so
// that the new file lands beside the real one and a link keeps its form. adoptFileMode:
// gives file the permission bits and, where permitted, the owner of reference; with no
// reference file, the mode of a newly created file (0666 less the umask).
std::string finalPathOf(const std::string& path);
bool adoptFileMode(const char* reference, const char* file);
// Whether a path names an existing file (links followed).
bool fileExists(const char* path);

}  // namespace plat
