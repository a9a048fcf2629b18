// In-process fault injection for the Windows file calls of platform/Files.h, so that tests
// can show what the code above does when a disk fills up, a write comes back short, a flush
// or a rename fails, a file cannot be opened, or the process is killed at a chosen point.
//
// A test arms one or more faults, runs the code under test in its own process and disarms
// them (ScopedFileFaults does both). Each armed fault watches one call and counts the calls
// that match it (same call, and a file name containing `pathContains` when that is set);
// when its turn comes it acts instead of the real call, or after it:
//
//   action          calls               what happens at the chosen call
//   Fail            any                 nothing is done; FALSE / INVALID_HANDLE_VALUE /
//                                       INVALID_SET_FILE_POINTER / INVALID_FILE_SIZE, and
//                                       GetLastError gives `error`
//   ShortWrite      WriteFile           only min(`bytes`, request) bytes are written and the
//                                       call reports success with that count
//   FailAfterBytes  WriteFile           the matching writes together may write `bytes` bytes
//                                       (counted from arming); the write that reaches the
//                                       allowance writes what is left of it and fails with
//                                       `error`, and so does every matching write after it
//                                       (a full disk stays full); `nth` is not used
//   EndProcess      any                 the real call runs, then the process ends at once
//                                       with `exitCode` (no destructors, no stdio flush: as
//                                       if it were killed)
//
// `nth` picks the n-th matching call since arming (1 the first); 0 makes Fail and
// ShortWrite act on every matching call. A fault that has acted once (other than nth 0 and
// FailAfterBytes) is spent. The usual errors: ERROR_DISK_FULL for writes, ERROR_ACCESS_DENIED
// or ERROR_SHARING_VIOLATION for CreateFileA, ERROR_WRITE_FAULT for a flush.
//
// The log records every file call while logging is on (also those no fault touched), in
// order, with the file's name, the bytes asked for and done, the result and whether a fault
// made it. GetLastError itself is not logged.
//
// To serve a new call (say GetTempPathA), add it to FileCall and fileCallName, and let the
// call ask faultFor() before it works and finishCall() after it, as the calls of Files.cc do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformTypes.h"

namespace plat {

enum class FileCall : int {
  CreateFileA,
  ReadFile,
  WriteFile,
  SetFilePointer,
  GetFileSize,
  SetEndOfFile,
  FlushFileBuffers,
  CloseHandle,
  DeleteFileA,
  MoveFileExA,
  GetFinalPathNameByHandleA,
};
const char* fileCallName(FileCall call);

enum class FaultAction { Fail, ShortWrite, FailAfterBytes, EndProcess };

struct FileFault {
  FileCall call = FileCall::WriteFile;
  FaultAction action = FaultAction::Fail;
  int nth = 1;
  DWORD error = ERROR_GEN_FAILURE;
  uint64_t bytes = 0;
  std::string pathContains;
  int exitCode = 86;
};

// The usual faults.
inline FileFault failingCall(FileCall call, DWORD error, int nth = 1) {
  FileFault f;
  f.call = call;
  f.action = FaultAction::Fail;
  f.error = error;
  f.nth = nth;
  return f;
}
inline FileFault shortWrite(uint64_t bytes, int nth = 1) {
  FileFault f;
  f.call = FileCall::WriteFile;
  f.action = FaultAction::ShortWrite;
  f.bytes = bytes;
  f.nth = nth;
  return f;
}
inline FileFault writeFailsAfter(uint64_t bytes, DWORD error = ERROR_DISK_FULL) {
  FileFault f;
  f.call = FileCall::WriteFile;
  f.action = FaultAction::FailAfterBytes;
  f.bytes = bytes;
  f.error = error;
  return f;
}
inline FileFault processEndsAfter(FileCall call, int nth, int exitCode = 86) {
  FileFault f;
  f.call = call;
  f.action = FaultAction::EndProcess;
  f.nth = nth;
  f.exitCode = exitCode;
  return f;
}

struct FileCallRecord {
  FileCall call;
  std::string path;    // the file's name (for handle calls, the name it was opened with)
  std::string target;  // MoveFileExA: the new name
  uint64_t requested;  // bytes asked for (ReadFile, WriteFile)
  uint64_t done;       // bytes read or written
  bool ok;
  DWORD error;  // GetLastError after the call; 0 on success
  bool injected;
};

// Arms a fault (several may be armed at once, each counting its own calls).
void armFileFault(const FileFault& fault);
// Disarms every fault, empties the log and stops logging.
void clearFileFaults();
void setFileCallLogging(bool on);
std::vector<FileCallRecord> fileCallLog();
// Times an armed fault has acted since the last clearFileFaults.
int fileFaultsActed();

// Arms faults for the length of a scope and clears every fault and the log at its end.
class ScopedFileFaults {
 public:
  ScopedFileFaults() { clearFileFaults(); }
  explicit ScopedFileFaults(const FileFault& fault) {
    clearFileFaults();
    armFileFault(fault);
  }
  ~ScopedFileFaults() { clearFileFaults(); }
  void arm(const FileFault& fault) { armFileFault(fault); }
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;
};

// What a file call is told to do, asked before it works.
struct FaultDecision {
  bool fail = false;          // do nothing, fail with error
  DWORD error = 0;
  bool limitWrite = false;    // write at most `allowance` bytes, then...
  uint64_t allowance = 0;
  bool failAfterLimit = false;  // ...fail with error (else report the short count)
  bool endAfter = false;      // end the process after the call
  int exitCode = 0;
  bool injected() const { return fail || limitWrite || endAfter; }
};

// Used by the file calls: the decision for one call (cheap when nothing is armed), and the
// record of its outcome (written bytes count toward FailAfterBytes; ends the process when
// the decision says so).
FaultDecision faultFor(FileCall call, const std::string& path, uint64_t requested);
void finishCall(FileCall call, const FaultDecision& decision, const std::string& path, const std::string& target,
                uint64_t requested, uint64_t done, bool ok, DWORD error);

}  // namespace plat
