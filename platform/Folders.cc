/*
 * Gives folder, path-name, process-id and listing calls their Windows results on top of POSIX
 * ones. Both path getters hand their text to one copy helper, so they report a short buffer alike.
 * A listing is a heap object passed out as the handle: FindFirstFileA creates it and delivers the
 * first match, FindNextFileA advances it, and FindClose must end it, even after the last match.
 */
#include "platform/Folders.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/Files.h"
#include "platform/GdiTestControls.h"

namespace plat {

namespace {

// Zero means that no id is faked, so zero itself cannot be faked.
std::atomic<DWORD> fakeProcessId{0};

// Copies text into a caller's buffer with the Windows size habit.
DWORD copyOut(const std::string& text, LPSTR buffer, DWORD size) {
  // "/tmp/" has 5 characters: a size of 5 writes nothing and returns 6, a size of 6 copies and
  // returns 5.
  if (text.size() + 1 > size || !buffer) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Owns the open directory stream; whoever deletes the state must close dir first.
struct FindState {
  DIR* dir = nullptr;
  std::string folder;
  std::string pattern;
};

bool nextMatch(FindState* f, WIN32_FIND_DATAA* data) {
  while (dirent* e = ::readdir(f->dir)) {
    // With no flags set, "*" also matches names that begin with a dot.
    if (::fnmatch(f->pattern.c_str(), e->d_name, 0) != 0) continue;
    const size_t n = std::strlen(e->d_name);
    // A name that does not fit with its NUL is skipped, since a cut one would name no real entry.
    if (n >= sizeof data->cFileName) continue;
    std::memset(data, 0, sizeof *data);
    std::memcpy(data->cFileName, e->d_name, n + 1);
    struct stat st;
    const std::string path = f->folder + "/" + e->d_name;
    // A link is described itself, not its target. An entry that can no longer be examined is still
    // listed, with size 0.
    if (::lstat(path.c_str(), &st) == 0) {
      data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
      // A size of 5 GiB is split into high 1 and low 1073741824.
      data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
      data->nFileSizeLow = static_cast<DWORD>(st.st_size);
    } else {
      data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    return true;
  }
  return false;
}

}  // namespace

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  std::string folder = temporaryFolder();
  if (folder.empty()) return 0;
  if (folder.back() != kPathSeparator) folder += kPathSeparator;
  return copyOut(folder, buffer, size);
}

DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD size) {
  if (!shortPath || !*shortPath) return 0;
  struct stat st;
  if (::stat(shortPath, &st) != 0) return 0;
  return copyOut(shortPath, longPath, size);
}

DWORD GetCurrentProcessId() {
  const DWORD fake = fakeProcessId.load();
  return fake ? fake : static_cast<DWORD>(::getpid());
}

BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* attributes) {
  if (!path || !*path || attributes) return FALSE;
  // mkdir refuses an existing name of any kind, a dangling link included.
  return ::mkdir(path, 0700) == 0 ? TRUE : FALSE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (!path || !*path) return FALSE;
  return ::rmdir(path) == 0 ? TRUE : FALSE;
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !data) return INVALID_HANDLE_VALUE;
  const std::string p = pattern;
  const size_t slash = p.find_last_of(kPathSeparator);
  auto* f = new FindState();
  // "a/b*" searches "a" for "b*", "/b*" searches "/", and "b*" searches ".".
  f->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  f->pattern = slash == std::string::npos ? p : p.substr(slash + 1);
  if (f->pattern.empty() || !(f->dir = ::opendir(f->folder.c_str()))) {
    delete f;
    return INVALID_HANDLE_VALUE;
  }
  if (!nextMatch(f, data)) {
    ::closedir(f->dir);
    delete f;
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  if (!find || find == INVALID_HANDLE_VALUE || !data) return FALSE;
  return nextMatch(static_cast<FindState*>(find), data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) return FALSE;
  auto* f = static_cast<FindState*>(find);
  ::closedir(f->dir);
  delete f;
  return TRUE;
}

namespace test {

void setFakeProcessId(DWORD id) { fakeProcessId.store(id); }

}  // namespace test
}  // namespace plat
