/*
 * Decides, from a process-wide list of armed faults, whether a file call should fail, write less
 * than asked or end the process. A call asks faultFor before it works, obeys the decision, then
 * hands it to finishCall, which logs the outcome and carries out a requested exit. One mutex
 * guards the list, the log and the counters. An atomic flag lets both functions skip that mutex
 * while nothing is armed or logged.
 */
#include "platform/FileFaults.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace plat {

namespace {

struct ArmedFault {
  FileFault fault;
  int seen = 0;
  // Bytes granted by faultFor before the write runs, not bytes known to have reached the file.
  uint64_t written = 0;
  bool spent = false;
  // Keeps a FailAfterBytes fault from raising the acted count again on later failing writes.
  bool reported = false;
};

struct InjectorState {
  std::mutex mutex;
  std::vector<ArmedFault> armed;
  std::vector<FileCallRecord> log;
  bool logging = false;
  int acted = 0;
};

InjectorState& state() {
  static InjectorState* s = new InjectorState;  // lives to the end of the process
  return *s;
}

// True while a fault is armed or the log is on: the calls skip the lock otherwise.
std::atomic<bool> active{false};

// Call with the mutex held after a change to armed or logging, or faultFor and finishCall go by a
// stale flag.
void updateActive(InjectorState& s) { active.store(!s.armed.empty() || s.logging); }

}  // namespace

const char* fileCallName(FileCall call) {
  switch (call) {
    case FileCall::CreateFileA: return "CreateFileA";
    case FileCall::ReadFile: return "ReadFile";
    case FileCall::WriteFile: return "WriteFile";
    case FileCall::SetFilePointer: return "SetFilePointer";
    case FileCall::GetFileSize: return "GetFileSize";
    case FileCall::SetEndOfFile: return "SetEndOfFile";
    case FileCall::FlushFileBuffers: return "FlushFileBuffers";
    case FileCall::CloseHandle: return "CloseHandle";
    case FileCall::DeleteFileA: return "DeleteFileA";
    case FileCall::MoveFileExA: return "MoveFileExA";
    case FileCall::GetFinalPathNameByHandleA: return "GetFinalPathNameByHandleA";
  }
  return "?";
}

void armFileFault(const FileFault& fault) {
  InjectorState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ArmedFault a;
  a.fault = fault;
  s.armed.push_back(a);
  updateActive(s);
}

void clearFileFaults() {
  InjectorState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.armed.clear();
  s.log.clear();
  s.logging = false;
  s.acted = 0;
  updateActive(s);
}

void setFileCallLogging(bool on) {
  InjectorState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logging = on;
  updateActive(s);
}

std::vector<FileCallRecord> fileCallLog() {
  InjectorState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.log;
}

int fileFaultsActed() {
  InjectorState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.acted;
}

FaultDecision faultFor(FileCall call, const std::string& path, uint64_t requested) {
  FaultDecision d;
  if (!active.load()) return d;
  InjectorState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Several faults may match one call; their effects add up in one decision, and a later armed
  // fault overwrites an earlier one's error.
  for (ArmedFault& a : s.armed) {
    const FileFault& f = a.fault;
    if (a.spent || f.call != call) continue;
    if (!f.pathContains.empty() && path.find(f.pathContains) == std::string::npos) continue;
    if (f.action == FaultAction::FailAfterBytes) {
      if (call != FileCall::WriteFile) continue;
      const uint64_t left = f.bytes > a.written ? f.bytes - a.written : 0;
      // With bytes 100, a write of 60 passes. A second of 60 finds 40 left, so it gets 40 and
      // fails; a third gets 0. A request equal to what is left passes whole.
      if (requested > left) {
        d.limitWrite = true;
        d.allowance = left;
        d.failAfterLimit = true;
        d.error = f.error;
        a.written += left;
        if (!a.reported) ++s.acted;
        a.reported = true;
      } else {
        a.written += requested;
      }
      continue;
    }
    ++a.seen;
    // With nth 3, the first two matches only raise seen; the third acts and spends the fault.
    if (f.nth != 0 && a.seen != f.nth) continue;
    if (f.nth != 0) a.spent = true;
    ++s.acted;
    switch (f.action) {
      case FaultAction::Fail:
        d.fail = true;
        d.error = f.error;
        break;
      case FaultAction::ShortWrite:
        if (call == FileCall::WriteFile) {
          d.limitWrite = true;
          d.allowance = f.bytes < requested ? f.bytes : requested;
        }
        break;
      case FaultAction::EndProcess:
        d.endAfter = true;
        d.exitCode = f.exitCode;
        break;
      case FaultAction::FailAfterBytes:
        break;
    }
  }
  return d;
}

void finishCall(FileCall call, const FaultDecision& decision, const std::string& path, const std::string& target,
                uint64_t requested, uint64_t done, bool ok, DWORD error) {
  if (active.load()) {
    InjectorState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.logging) {
      s.log.push_back(FileCallRecord{call, path, target, requested, done, ok, ok ? 0 : error, decision.injected()});
    }
  }
  // Outside the active test, so a decision already made is carried out even if the faults were
  // cleared meanwhile.
  if (decision.endAfter) ::_exit(decision.exitCode);
}

}  // namespace plat
