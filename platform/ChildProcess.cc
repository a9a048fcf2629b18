#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int* fd) {
  if (*fd >= 0) {
    ::close(*fd);
    *fd = -1;
  }
}

// A pipe whose two ends are close-on-exec and above the standard descriptors (a host that
// closed its standard input would otherwise get descriptor 0 for one of them, and the
// child's dup2 onto itself would keep the close-on-exec flag).
bool makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] <= 2) {
      int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
      if (moved < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
      }
      ::close(fds[i]);
      fds[i] = moved;
    }
  }
  return true;
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Blocks SIGPIPE for the calling thread while the input is written, and on the way out
// takes off a SIGPIPE that our writes raised (one that was pending before is left alone).
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old_);
  }
  ~SigpipeGuard() {
    if (raised_ && !pendingBefore_) {
      sigset_t pipeSet;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      const struct timespec zero = {0, 0};
      while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t old_;
  bool pendingBefore_ = false;
  bool raised_ = false;
};

int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60000 ? 60000 : static_cast<int>(left);
}

void sleepMilliseconds(int ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

ChildProcessResult runChildProcess(const ChildProcessRequest& request) {
  ChildProcessResult result;
  if (request.path.empty() || request.path[0] != '/' || request.argv.empty()) {
    result.failure = "the program must be named by an absolute path";
    return result;
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (!makePipe(in) || !makePipe(out) || !makePipe(err)) {
    result.failure = std::string("pipe: ") + std::strerror(errno);
    closeFd(&in[0]), closeFd(&in[1]), closeFd(&out[0]), closeFd(&out[1]);
    return result;
  }

  std::vector<char*> argv, envp;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : request.envp) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, request.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  closeFd(&in[0]);
  closeFd(&out[1]);
  closeFd(&err[1]);
  if (spawned != 0) {
    result.failure = "cannot start " + request.path + ": " + std::strerror(spawned);
    closeFd(&in[1]), closeFd(&out[0]), closeFd(&err[0]);
    return result;
  }
  result.started = true;

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeoutMilliseconds);
  setNonBlocking(in[1]);
  setNonBlocking(out[0]);
  setNonBlocking(err[0]);
  size_t written = 0;
  if (request.input.empty()) {
    closeFd(&in[1]);
    result.inputComplete = true;
  }
  bool kill = false;
  {
    SigpipeGuard guard;
    char buffer[65536];
    while (out[0] >= 0 || err[0] >= 0) {
      struct pollfd fds[3];
      int n = 0, inIndex = -1, outIndex = -1, errIndex = -1;
      if (in[1] >= 0) fds[inIndex = n++] = {in[1], POLLOUT, 0};
      if (out[0] >= 0) fds[outIndex = n++] = {out[0], POLLIN, 0};
      if (err[0] >= 0) fds[errIndex = n++] = {err[0], POLLIN, 0};
      const int wait = millisecondsLeft(deadline);
      if (wait == 0) {
        result.timedOut = kill = true;
        break;
      }
      const int ready = ::poll(fds, n, wait);
      if (ready < 0) {
        if (errno == EINTR) continue;
        result.failure = std::string("poll: ") + std::strerror(errno);
        kill = true;
        break;
      }
      if (ready == 0) continue;  // the deadline is tested at the top
      if (inIndex >= 0 && fds[inIndex].revents) {
        ssize_t w = ::write(in[1], request.input.data() + written, request.input.size() - written);
        if (w > 0) {
          written += static_cast<size_t>(w);
          if (written == request.input.size()) {
            result.inputComplete = true;
            closeFd(&in[1]);
          }
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          // EPIPE: the child stopped reading; what it did not read is lost to it.
          if (errno == EPIPE) guard.raised();
          closeFd(&in[1]);
        }
      }
      if (outIndex >= 0 && fds[outIndex].revents) {
        ssize_t r = ::read(out[0], buffer, sizeof buffer);
        if (r > 0) {
          result.output.append(buffer, static_cast<size_t>(r));
          if (result.output.size() > request.outputCap) {
            result.output.resize(request.outputCap);
            result.outputCapped = kill = true;
            break;
          }
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          closeFd(&out[0]);
        }
      }
      if (errIndex >= 0 && fds[errIndex].revents) {
        ssize_t r = ::read(err[0], buffer, sizeof buffer);
        if (r > 0) {
          const size_t room = request.errorCap - std::min(request.errorCap, result.error.size());
          result.error.append(buffer, std::min(room, static_cast<size_t>(r)));
          if (static_cast<size_t>(r) > room) result.errorCut = true;
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          closeFd(&err[0]);
        }
      }
    }
    closeFd(&in[1]);
  }
  closeFd(&out[0]);
  closeFd(&err[0]);

  // Both outputs have ended (or the child is being stopped): wait for it to end, no longer
  // than the deadline, without reaping it, so that its process group cannot be reused
  // while whatever is left of the group is killed.
  if (!kill) {
    // A process descriptor wakes the wait when the child ends; without one (an old
    // kernel) the wait looks again after short, growing pauses.
#ifdef SYS_pidfd_open
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    const int pidfd = -1;
#endif
    int pause = 1;
    for (;;) {
      siginfo_t info;
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (info.si_pid == pid) break;
      const int left = millisecondsLeft(deadline);
      if (left == 0) {
        result.timedOut = kill = true;
        break;
      }
      if (pidfd >= 0) {
        struct pollfd exitFd = {pidfd, POLLIN, 0};
        ::poll(&exitFd, 1, left);
      } else {
        sleepMilliseconds(std::min(pause, left));
        pause = std::min(pause * 2, 20);
      }
    }
    if (pidfd >= 0) ::close(pidfd);
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  if (status != -1) {
    if (WIFEXITED(status)) {
      result.exited = true;
      result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  }
  return result;
}

}  // namespace plat
