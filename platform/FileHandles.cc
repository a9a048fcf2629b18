// The Windows file calls of Files.h over POSIX descriptors, with the fault injector of
// FileFaults.h asked before each call.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/FileFaults.h"
#include "platform/Files.h"

namespace plat {

namespace {

// What a file HANDLE points to. It owns the descriptor until CloseHandle deletes it. The path is
// the name given to CreateFileA, used to match faults and fill the log; a later rename does not
// change it. The access flags are checked before the system call, so wrong access gives
// ERROR_ACCESS_DENIED and not the ERROR_INVALID_HANDLE that EBADF maps to.
struct FileObject {
  int fd = -1;
  std::string path;
  bool canRead = false;
  bool canWrite = false;
};

// One value per thread. The file calls also set it on success, so read it before making the next
// one.
thread_local DWORD lastError = NO_ERROR;

std::mutex& handleMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Allocated once and not destroyed, so handles can still be looked up and closed while static
// objects are torn down at exit.
std::unordered_set<FileObject*>& handleTable() {
  static std::unordered_set<FileObject*>* t = new std::unordered_set<FileObject*>;
  return *t;
}

// Checks the pointer against the table before anyone dereferences it; a value that is not in the
// table gives null. The lock ends on return, so a handle must not be closed while another thread
// is still using it.
FileObject* lookup(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  std::lock_guard<std::mutex> lock(handleMutex());
  FileObject* f = static_cast<FileObject*>(h);
  return handleTable().count(f) ? f : nullptr;
}

DWORD errorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    // flock with LOCK_NB reports a lock held through another open this way, which is how a sharing
    // conflict reaches the caller.
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
  }
}

// A missing file inside a missing folder is a missing path, as Windows tells them apart.
DWORD missingError(const char* name) {
  std::string folder(name);
  size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  // For "/a/b.txt" this leaves "/a"; for "/b.txt" the slash is at 0 and one character is kept, so
  // the root itself is tested.
  folder.resize(slash == 0 ? 1 : slash);
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// "/x/a.txt" gives "/x", "/a.txt" gives "/", and a bare "a.txt" gives "." so that the result can
// always be opened as a folder name.
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename changes folder entries, not file contents, so the folder has to be synced for the new
// name to survive a crash. On failure errno holds the reason for the caller.
bool flushFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems cannot flush a folder; that is not a failure of the move.
  bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  // close may overwrite errno, so the value from fsync is kept across it.
  int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

// Used when the handle is unknown. That happens before faultFor is asked, so such calls are
// neither counted by a fault nor logged.
BOOL fail(DWORD error) {
  lastError = error;
  return FALSE;
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  const std::string path = fileName ? fileName : "";
  FaultDecision fault = faultFor(FileCall::CreateFileA, path, 0);
  // Every return from here on goes through finish, which keeps the last error and the log in step
  // and lets an EndProcess fault act.
  auto finish = [&](HANDLE h, DWORD error) {
    lastError = error;
    finishCall(FileCall::CreateFileA, fault, path, "", 0, 0, h != INVALID_HANDLE_VALUE, error);
    return h;
  };
  if (fault.fail) return finish(INVALID_HANDLE_VALUE, fault.error);
  if (path.empty()) return finish(INVALID_HANDLE_VALUE, ERROR_PATH_NOT_FOUND);

  const bool read = (desiredAccess & GENERIC_READ) != 0;
  const bool write = (desiredAccess & GENERIC_WRITE) != 0;
  // Access 0 still opens the descriptor read-only, but canRead stays false, so ReadFile refuses
  // it. existingFinalPath opens files this way.
  int flags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  // O_TRUNC is not used, because open would then empty the file before the lock below shows
  // whether another handle holds it.
  bool truncate = false;
  switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT; truncate = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!write) return finish(INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER);
      truncate = true;
      break;
    default: return finish(INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER);
  }
  if (truncate && !write) return finish(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED);
  // Each write then returns only once its data has been handed to the storage.
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;

  struct stat before;
  // Taken before open, since O_CREAT does not tell whether it made the file. The answer decides
  // both the clean-up in refuse and the ERROR_ALREADY_EXISTS result.
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    return finish(INVALID_HANDLE_VALUE, e == ENOENT ? missingError(path.c_str()) : errorFromErrno(e));
  }
  const bool created = (flags & O_CREAT) && !existed;
  // Undoes the open. The file is removed only if no such name was there before, so a refused open
  // leaves an existing file in place.
  auto refuse = [&](DWORD error) {
    ::close(fd);
    if (created) ::unlink(path.c_str());
    return finish(INVALID_HANDLE_VALUE, error);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(errorFromErrno(errno));
  // A read-only open of a folder succeeds on POSIX, so it is turned away here.
  if (S_ISDIR(st.st_mode)) return refuse(ERROR_ACCESS_DENIED);

  const bool othersMayRead = (shareMode & FILE_SHARE_READ) != 0;
  const bool othersMayWrite = (shareMode & FILE_SHARE_WRITE) != 0;
  // Share modes become flock locks, which conflict even between two handles of one process.
  // Writing, or not sharing reads, takes the exclusive lock; reading without sharing writes takes
  // the shared one; reading that shares both takes none. Two GENERIC_READ opens with
  // FILE_SHARE_READ thus coexist, while a writer beside them gets ERROR_SHARING_VIOLATION.
  int lock = 0;
  if (!othersMayRead || write) {
    lock = LOCK_EX;
  } else if (!othersMayWrite) {
    lock = LOCK_SH;
  }
  if (lock && ::flock(fd, lock | LOCK_NB) != 0) return refuse(errorFromErrno(errno));
  if (truncate && st.st_size > 0 && ::ftruncate(fd, 0) != 0) return refuse(errorFromErrno(errno));
  if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  FileObject* f = new FileObject;
  f->fd = fd;
  f->path = path;
  f->canRead = read;
  f->canWrite = write;
  {
    std::lock_guard<std::mutex> guard(handleMutex());
    handleTable().insert(f);
  }
  const bool opensExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  // ERROR_ALREADY_EXISTS comes with a valid handle here: it tells the caller that the file was
  // there before, and the call is logged as a success.
  return finish(f, opensExisting && existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD n, LPDWORD bytesRead, LPOVERLAPPED) {
  if (bytesRead) *bytesRead = 0;
  FileObject* f = lookup(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  FaultDecision fault = faultFor(FileCall::ReadFile, f->path, n);
  uint64_t done = 0;
  DWORD error = NO_ERROR;
  if (fault.fail) {
    error = fault.error;
  } else if (!f->canRead) {
    error = ERROR_ACCESS_DENIED;
  } else if (n > 0 && !buffer) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    char* p = static_cast<char*>(buffer);
    // Repeats until n bytes, end of file or an error. With 30 bytes left, a request for 100
    // returns TRUE and a count of 30. After an error the count still holds what was read before
    // it.
    while (done < n) {
      ssize_t r = ::read(f->fd, p + done, n - done);
      // A signal arrived before any byte moved; the read is simply tried again.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        error = errno == EIO ? ERROR_READ_FAULT : errorFromErrno(errno);
        break;
      }
      if (r == 0) break;
      done += static_cast<uint64_t>(r);
    }
  }
  if (bytesRead) *bytesRead = static_cast<DWORD>(done);
  lastError = error;
  finishCall(FileCall::ReadFile, fault, f->path, "", n, done, error == NO_ERROR, error);
  return error == NO_ERROR ? TRUE : FALSE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD n, LPDWORD bytesWritten, LPOVERLAPPED) {
  if (bytesWritten) *bytesWritten = 0;
  FileObject* f = lookup(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  FaultDecision fault = faultFor(FileCall::WriteFile, f->path, n);
  uint64_t done = 0;
  DWORD error = NO_ERROR;
  if (fault.fail) {
    error = fault.error;
  } else if (!f->canWrite) {
    error = ERROR_ACCESS_DENIED;
  } else if (n > 0 && !buffer) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    // With n 100 and an allowance of 40, 40 bytes are written. ShortWrite then returns TRUE with
    // 40, while FailAfterBytes returns FALSE with its error and the same count.
    const uint64_t want = fault.limitWrite && fault.allowance < n ? fault.allowance : n;
    const char* p = static_cast<const char*>(buffer);
    while (done < want) {
      ssize_t w = ::write(f->fd, p + done, want - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = errno == EIO ? ERROR_WRITE_FAULT : errorFromErrno(errno);
        break;
      }
      done += static_cast<uint64_t>(w);
    }
    // An error from the real write is kept; the injected one is set only when the allowed part
    // went through.
    if (error == NO_ERROR && fault.limitWrite && fault.failAfterLimit && done < n) error = fault.error;
  }
  if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
  lastError = error;
  finishCall(FileCall::WriteFile, fault, f->path, "", n, done, error == NO_ERROR, error);
  return error == NO_ERROR ? TRUE : FALSE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  FileObject* f = lookup(file);
  if (!f) {
    lastError = ERROR_INVALID_HANDLE;
    return INVALID_SET_FILE_POINTER;
  }
  FaultDecision fault = faultFor(FileCall::SetFilePointer, f->path, 0);
  // The low half is made unsigned first, so its sign does not spread into the high half. High -1
  // with low -10 gives -10, and high 1 with low 0 gives 4294967296. Without a high half, the
  // distance is sign-extended.
  int64_t move = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                     static_cast<uint32_t>(distance))
                              : static_cast<int64_t>(distance);
  DWORD error = NO_ERROR;
  int64_t pos = -1;
  int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : moveMethod == FILE_END ? SEEK_END : -1;
  if (fault.fail) {
    error = fault.error;
  } else if (whence < 0) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    // The target is worked out here and then set as an absolute position, so a move before the
    // start gives ERROR_NEGATIVE_SEEK and not the ERROR_INVALID_PARAMETER of EINVAL. The position
    // stays where it was on that failure.
    int64_t base = 0;
    if (whence == SEEK_CUR) {
      base = ::lseek(f->fd, 0, SEEK_CUR);
    } else if (whence == SEEK_END) {
      struct stat st;
      // Reads the size without moving the file position, which a seek to the end would do.
      base = ::fstat(f->fd, &st) == 0 ? st.st_size : -1;
    }
    int64_t target = 0;
    if (base < 0) {
      error = errorFromErrno(errno);
    } else if (__builtin_add_overflow(base, move, &target) || target < 0) {
      error = ERROR_NEGATIVE_SEEK;
    } else if ((pos = ::lseek(f->fd, target, SEEK_SET)) < 0) {
      error = errorFromErrno(errno);
    }
  }
  lastError = error;
  finishCall(FileCall::SetFilePointer, fault, f->path, "", 0, 0, error == NO_ERROR, error);
  if (error != NO_ERROR) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
  // A valid position such as 4294967295 has the same low half as INVALID_SET_FILE_POINTER; the
  // caller tells them apart by GetLastError, which is NO_ERROR here.
  return static_cast<DWORD>(static_cast<uint64_t>(pos) & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  FileObject* f = lookup(file);
  if (!f) {
    lastError = ERROR_INVALID_HANDLE;
    return INVALID_FILE_SIZE;
  }
  FaultDecision fault = faultFor(FileCall::GetFileSize, f->path, 0);
  DWORD error = NO_ERROR;
  struct stat st;
  if (fault.fail) {
    error = fault.error;
  } else if (::fstat(f->fd, &st) != 0) {
    error = errorFromErrno(errno);
  }
  lastError = error;
  finishCall(FileCall::GetFileSize, fault, f->path, "", 0, 0, error == NO_ERROR, error);
  if (error != NO_ERROR) return INVALID_FILE_SIZE;
  // st is filled only if fstat succeeded, hence the return above. A size of 5368709120 gives high
  // 1 and low 1073741824.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE file) {
  FileObject* f = lookup(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  FaultDecision fault = faultFor(FileCall::SetEndOfFile, f->path, 0);
  DWORD error = NO_ERROR;
  if (fault.fail) {
    error = fault.error;
  } else if (!f->canWrite) {
    error = ERROR_ACCESS_DENIED;
  } else {
    // The current position becomes the size. At position 100, a 500-byte file is cut to 100, and a
    // 30-byte file grows to 100 with zeros in the gap.
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0) error = errorFromErrno(errno);
  }
  lastError = error;
  finishCall(FileCall::SetEndOfFile, fault, f->path, "", 0, 0, error == NO_ERROR, error);
  return error == NO_ERROR ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE file) {
  FileObject* f = lookup(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  FaultDecision fault = faultFor(FileCall::FlushFileBuffers, f->path, 0);
  DWORD error = NO_ERROR;
  if (fault.fail) {
    error = fault.error;
  } else if (::fsync(f->fd) != 0) {
    error = errno == EIO ? ERROR_WRITE_FAULT : errorFromErrno(errno);
  }
  lastError = error;
  finishCall(FileCall::FlushFileBuffers, fault, f->path, "", 0, 0, error == NO_ERROR, error);
  return error == NO_ERROR ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE object) {
  FileObject* f = lookup(object);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  FaultDecision fault = faultFor(FileCall::CloseHandle, f->path, 0);
  // finishCall needs the name after the object has been deleted, so it is copied first.
  const std::string path = f->path;
  // An injected failure leaves the handle open and in the table, so the caller can close it again.
  if (fault.fail) {
    lastError = fault.error;
    finishCall(FileCall::CloseHandle, fault, path, "", 0, 0, false, fault.error);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(handleMutex());
    // Taken out of the table before the descriptor is closed, so lookup no longer hands out this
    // object. Closing the descriptor also releases its flock lock.
    handleTable().erase(f);
  }
  ::close(f->fd);
  delete f;
  lastError = NO_ERROR;
  finishCall(FileCall::CloseHandle, fault, path, "", 0, 0, true, NO_ERROR);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  const std::string path = fileName ? fileName : "";
  FaultDecision fault = faultFor(FileCall::DeleteFileA, path, 0);
  DWORD error = NO_ERROR;
  struct stat st;
  if (fault.fail) {
    error = fault.error;
  } else if (path.empty()) {
    // lstat does not follow links, so a link to a folder is itself deleted. If lstat fails, unlink
    // runs anyway and supplies the error.
    error = ERROR_PATH_NOT_FOUND;
  } else if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = ERROR_ACCESS_DENIED;
  } else if (::unlink(path.c_str()) != 0) {
    error = errno == ENOENT ? missingError(path.c_str()) : errorFromErrno(errno);
  }
  lastError = error;
  finishCall(FileCall::DeleteFileA, fault, path, "", 0, 0, error == NO_ERROR, error);
  return error == NO_ERROR ? TRUE : FALSE;
}

BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
  const std::string from = existingFileName ? existingFileName : "";
  const std::string to = newFileName ? newFileName : "";
  // Faults are matched against the old name only; the new name goes just to the log.
  FaultDecision fault = faultFor(FileCall::MoveFileExA, from, 0);
  DWORD error = NO_ERROR;
  struct stat st;
  if (fault.fail) {
    error = fault.error;
  } else if (from.empty() || to.empty()) {
    error = ERROR_INVALID_PARAMETER;
  } else if (::lstat(from.c_str(), &st) != 0) {
    error = errno == ENOENT ? missingError(from.c_str()) : errorFromErrno(errno);
  } else {
    int r;
    if (flags & MOVEFILE_REPLACE_EXISTING) {
      struct stat target;
      if (::stat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        // Set by hand so that the shared error path below turns it into ERROR_ACCESS_DENIED.
        errno = EISDIR;
        r = -1;
      } else {
        r = ::rename(from.c_str(), to.c_str());
      }
    } else {
      // The kernel checks for an existing target and renames in one step, so no file can appear at
      // the new name in between.
      r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    }
    if (r != 0) {
      // EEXIST means ERROR_ALREADY_EXISTS for a move, whereas errorFromErrno gives the
      // ERROR_FILE_EXISTS that CREATE_NEW reports.
      error = errno == EEXIST ? ERROR_ALREADY_EXISTS : errorFromErrno(errno);
    } else {
      const std::string a = folderOf(to), b = folderOf(from);
      // Moving a/x to b/x syncs b, then a; a move within one folder syncs it once. The rename is
      // already done here, so FALSE from this step does not mean the file still has its old name.
      if (!flushFolder(a) || (a != b && !flushFolder(b))) error = errorFromErrno(errno);
    }
  }
  lastError = error;
  finishCall(FileCall::MoveFileExA, fault, from, to, 0, 0, error == NO_ERROR, error);
  return error == NO_ERROR ? TRUE : FALSE;
}

DWORD GetFinalPathNameByHandleA(HANDLE file, LPSTR buffer, DWORD bufferLength, DWORD) {
  FileObject* f = lookup(file);
  if (!f) {
    lastError = ERROR_INVALID_HANDLE;
    return 0;
  }
  FaultDecision fault = faultFor(FileCall::GetFinalPathNameByHandleA, f->path, 0);
  DWORD error = NO_ERROR;
  std::string path;
  if (fault.fail) {
    error = fault.error;
  } else {
    char link[64];
    // The kernel keeps this link pointing at the open file, so it gives the resolved name even if
    // the file was opened through a symbolic link.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", f->fd);
    std::string buf(4096, '\0');
    for (;;) {
      ssize_t n = ::readlink(link, &buf[0], buf.size());
      if (n < 0) {
        error = errorFromErrno(errno);
        break;
      }
      // readlink cuts a long name without saying so; a result that fills the buffer may be
      // incomplete and is read again into one twice the size. The last try uses 2097152 bytes.
      if (static_cast<size_t>(n) < buf.size()) {
        path.assign(buf.data(), static_cast<size_t>(n));
        break;
      }
      if (buf.size() > (1u << 20)) {
        error = ERROR_FILENAME_EXCED_RANGE;
        break;
      }
      buf.resize(buf.size() * 2);
    }
  }
  lastError = error;
  finishCall(FileCall::GetFinalPathNameByHandleA, fault, f->path, "", 0, 0, error == NO_ERROR, error);
  if (error != NO_ERROR) return 0;
  // Too small a buffer gets the size needed with the terminator; success gives the length without
  // it. For "/tmp/a", a buffer of 6 returns 7 and is left untouched, and one of 7 returns 6. A
  // result below bufferLength therefore means success.
  if (path.size() + 1 > bufferLength || !buffer) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

bool copyFilePermissions(LPCSTR from, HANDLE to) {
  FileObject* b = lookup(to);
  if (!b || !from) {
    lastError = b ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    return false;
  }
  struct stat st;
  if (::stat(from, &st) != 0) {
    lastError = errno == ENOENT ? missingError(from) : errorFromErrno(errno);
    return false;
  }
  // Owner first: changing it may clear the set-id bits, which the mode then restores. A
  // process that may not give the file away keeps it its own, as any new file would be.
  if (::fchown(b->fd, st.st_uid, st.st_gid) != 0) {
    // Tries the group alone when the owner cannot be set. Failing at that too is accepted, and the
    // mode is still copied.
    if (::fchown(b->fd, static_cast<uid_t>(-1), st.st_gid) != 0) errno = 0;
  }
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  if (::fchmod(b->fd, st.st_mode & 07777) != 0) {
    lastError = errorFromErrno(errno);
    return false;
  }
  lastError = NO_ERROR;
  return true;
}

std::string existingFinalPath(const std::string& path) {
  // Access 0 with both share flags takes no lock, so this works while another handle holds the
  // file. The calls made here pass through the fault injector and the log like others.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  // The null buffer asks for the size with the terminator, so out has room for it.
  std::string out(GetFinalPathNameByHandleA(h, nullptr, 0, FILE_NAME_NORMALIZED), '\0');
  const DWORD n = out.empty() ? 0 : GetFinalPathNameByHandleA(h, &out[0], static_cast<DWORD>(out.size()), 0);
  CloseHandle(h);
  // The name may have grown between the two calls; then, as on failure, the path comes back
  // unchanged.
  if (n == 0 || n >= out.size()) return path;
  out.resize(n);
  return out;
}

}  // namespace plat
