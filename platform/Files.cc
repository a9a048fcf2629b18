#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace plat {

namespace {

int openFlagsForMode(const char* mode) {
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      return plus ? O_RDWR : O_RDONLY;
    case 'w':  // truncated once the share lock is held (_fsopen)
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

}  // namespace

FILE* _fsopen(const char* name, const char* mode, int shflag) {
  int flags = openFlagsForMode(mode);
  if (flags < 0) return nullptr;
  // A file opened for writing is emptied only after the share lock is taken: a refused open
  // must leave another holder's file as it was.
  const bool truncate = (flags & O_TRUNC) != 0;
  int fd = ::open(name, (flags & ~O_TRUNC) | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  int lock = 0;
  if (shflag == _SH_DENYRW || shflag == _SH_DENYRD) {
    lock = LOCK_EX;
  } else if (shflag == _SH_DENYWR) {
    lock = LOCK_SH;
  }
  if ((lock && ::flock(fd, lock | LOCK_NB) != 0) || (truncate && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, mode);
  if (!f) ::close(fd);
  return f;
}

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (!fileName || !*fileName) return 0;
  std::string path;
  if (fileName[0] != '/') {
    std::vector<char> cwd(4096);
    while (!::getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE || cwd.size() > (1u << 20)) return 0;
      cwd.resize(cwd.size() * 2);
    }
    path = cwd.data();
    path += '/';
  }
  path += fileName;

  // Collapse "." and "..", and runs of separators.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string full;
  for (const std::string& p : parts) full += "/" + p;
  if (full.empty()) full = "/";
  if (path.size() > 1 && path.back() == '/' && full != "/") full += '/';

  if (full.size() + 1 > bufferLength) return static_cast<DWORD>(full.size() + 1);
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  if (filePart) {
    size_t slash = full.find_last_of('/');
    *filePart = (full.back() == '/') ? nullptr : buffer + slash + 1;
  }
  return static_cast<DWORD>(full.size());
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  if (module != nullptr || size == 0) return 0;
  std::vector<char> tmp(4096);
  ssize_t n = ::readlink("/proc/self/exe", tmp.data(), tmp.size() - 1);
  if (n < 0) return 0;
  if (static_cast<DWORD>(n) >= size) {
    std::memcpy(buffer, tmp.data(), size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, tmp.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

const char* getEnvironmentVariable(const char* name) { return std::getenv(name); }

int64_t currentTimeSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string temporaryFolder() {
  for (const char* var : {"TEMP", "TMPDIR"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "/tmp";
}

FILE* createNewFile(const char* name, const char* mode, CreateResult* result) {
  int flags = openFlagsForMode(mode);
  if (flags < 0) {
    *result = CreateResult::Failed;
    return nullptr;
  }
  flags &= ~(O_TRUNC | O_APPEND);
  int fd = ::open(name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *result = (errno == EEXIST) ? CreateResult::Exists : CreateResult::Failed;
    return nullptr;
  }
  // The file is new and empty: append modes are its write modes, keeping "+" for reading.
  FILE* f = ::fdopen(fd, mode[0] == 'a' ? (std::strchr(mode, '+') ? "w+" : "w") : mode);
  if (!f) {
    ::close(fd);
    ::unlink(name);
    *result = CreateResult::Failed;
    return nullptr;
  }
  *result = CreateResult::Created;
  return f;
}

FILE* createRandomTempFile(const std::string& folder, const std::string& prefix,
                           const std::string& suffix, const char* mode, std::string* name) {
  std::string pattern = folder + "/" + prefix + "XXXXXX" + suffix;
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  FILE* f = ::fdopen(fd, mode);
  if (!f) {
    ::close(fd);
    ::unlink(buf.data());
    return nullptr;
  }
  *name = buf.data();
  return f;
}

const char* mapFileReadOnly(const char* name, int64_t maxBytes, int64_t* length) {
  *length = 0;
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void* data = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= maxBytes) {
    data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (data == MAP_FAILED) return nullptr;
  *length = st.st_size;
  return static_cast<const char*>(data);
}

void unmapFile(const char* data, int64_t length) {
  if (data && length > 0) ::munmap(const_cast<char*>(data), static_cast<size_t>(length));
}

void* allocatePresentPages(int64_t bytes) {
  if (bytes <= 0) return nullptr;
  void* p = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void freePages(void* block, int64_t bytes) {
  if (block && bytes > 0) ::munmap(block, static_cast<size_t>(bytes));
}

int64_t readFileAt(FILE* file, void* buffer, int64_t n, uint64_t pos) {
  if (n <= 0) return 0;
  for (;;) {
    ssize_t got = ::pread(::fileno(file), buffer, static_cast<size_t>(n), static_cast<off_t>(pos));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool removeFile(const char* name) { return ::unlink(name) == 0; }

bool replaceFile(const char* from, const char* to) {
  // Over an existing regular file the two names are exchanged and the old file removed: a
  // rename over it would make the file system write the new file's data back first
  // (ext4's replace-by-rename safeguard), milliseconds the caller waits for. The name
  // shows the old or the new file at every moment either way.
  struct stat target;
  if (::lstat(to, &target) == 0 && S_ISREG(target.st_mode) &&
      ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    ::unlink(from);
    return true;
  }
  return ::rename(from, to) == 0;
}

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (!a || !b || ::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool flushToDisk(FILE* file) {
  if (std::fflush(file) != 0 || std::ferror(file)) return false;
  return ::fsync(::fileno(file)) == 0;
}

std::string finalPathOf(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
    if (n < 0 || static_cast<size_t>(n) >= target.size() - 1) return current;
    std::string link(target.data(), static_cast<size_t>(n));
    if (link.empty()) return current;
    if (link[0] != '/') {
      size_t slash = current.find_last_of('/');
      link = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
    }
    current = link;
  }
  return current;
}

bool fileExists(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0;
}

namespace {

// The process's umask, read from the kernel's status of the process: setting it to learn it
// (umask(0), then back) would leave another thread a moment in which its new files are
// created without a mask. Kernels without the Umask line fall back to that once.
mode_t processUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

bool adoptFileMode(const char* reference, const char* file) {
  struct stat st;
  if (reference && ::stat(reference, &st) == 0) {
    // The owner only where this process may give it; the mode in any case.
    if (::chown(file, st.st_uid, st.st_gid) != 0) {
      (void)::chown(file, static_cast<uid_t>(-1), st.st_gid);
    }
    return ::chmod(file, st.st_mode & 07777) == 0;
  }
  return ::chmod(file, 0666 & ~processUmask()) == 0;
}

}  // namespace plat
