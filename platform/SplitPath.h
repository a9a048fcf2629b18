// Splitting a path into drive, folder, file name and extension, as the run-time library's
// _splitpath does, with a size for every part. "/" and "\" both separate folders and a
// leading letter and colon is a drive on every system, so Windows paths split the same
// here as there.
#pragma once
#include <cstddef>

namespace plat {

// Part sizes of the run-time library, with the terminating NUL.
constexpr size_t _MAX_DRIVE = 3;
constexpr size_t _MAX_DIR = 256;
constexpr size_t _MAX_FNAME = 256;
constexpr size_t _MAX_EXT = 256;

constexpr int SPLITPATH_OK = 0;
constexpr int SPLITPATH_EINVAL = 22;  // no path
constexpr int SPLITPATH_ERANGE = 34;  // a part does not fit its buffer

// Splits path: drive "D:" (a letter and a colon at the start), dir up to and including the
// last separator, fname after it up to the last ".", ext from that "." on ("D:\spool\out.ps"
// gives "D:", "\spool\", "out", ".ps"; "D:\spool" gives "D:", "\", "spool", ""). A part whose
// buffer is null is skipped (its size is then ignored). When a part does not fit its
// buffer, every buffer given receives the empty text and the result is SPLITPATH_ERANGE;
// nothing is ever written past a buffer's size.
int _splitpath(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize, char* fname,
               size_t fnameSize, char* ext, size_t extSize);

}  // namespace plat
