// The program search (PATH's absolute folders only), the interpreter discovery and the one
// child-process call: descriptors, signals, the deadline, the caps and reading to the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"
#include "platform/ScriptInterpreter.h"
#include "platform/SearchPath.h"
#include "support/TestSupport.h"
#include "tests/platform/PlatformTestUtil.h"

using platform_test::ScopedEnv;

namespace {

// Resolves links in a path, or gives an empty string on failure. The tests compare whole paths as
// text, so a link in the temporary folder's own path would make equal places look different.
std::string realPath(const std::string& p) {
  char b[PATH_MAX];
  return realpath(p.c_str(), b) ? b : "";
}

void makeProgram(const std::string& path) {
  vorn_test::writeFile(path, "#!/bin/sh\necho planted\n");
  chmod(path.c_str(), 0755);
}

// Runs in the current folder for the length of a scope.
class ScopedFolder {
 public:
  // The working folder belongs to the whole process, so the old one is kept for the destructor;
  // the root stands in when it cannot be read.
  explicit ScopedFolder(const std::string& dir) {
    char b[PATH_MAX];
    old_ = getcwd(b, sizeof b) ? b : "/";
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~ScopedFolder() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

// Calls SearchPathA with a roomy buffer and gives the path found, or an empty string for none. It
// also checks that the returned part pointer leads to the file name after the last slash.
std::string search(const char* name, const char* extension) {
  char buffer[4096];
  char* part = nullptr;
  const plat::DWORD n = plat::SearchPathA(nullptr, name, extension, sizeof buffer, buffer, &part);
  if (n == 0) return "";
  EXPECT_LT(n, sizeof buffer);
  EXPECT_EQ(std::string(part), std::string(buffer).substr(std::string(buffer).rfind('/') + 1));
  return buffer;
}

// A request that runs a script with /bin/sh. The environment holds PATH alone, so a test can tell
// whether variables of the host leak into the child.
plat::ChildProcessRequest shell(const std::string& script, int timeoutMs = 2000) {
  plat::ChildProcessRequest r;
  r.path = "/bin/sh";
  r.argv = {"sh", "-c", script};
  r.envp = {"PATH=/usr/bin:/bin"};
  r.timeoutMilliseconds = timeoutMs;
  return r;
}

}  // namespace

TEST(SearchPath, OnlyAbsoluteFoldersOfPath) {
  const std::string base = realPath(vorn_test::makeTempDir("search_path"));
  for (const char* d : {"/cwd", "/cwd/rel", "/abs", "/abs2"}) mkdir((base + d).c_str(), 0755);
  // Planted in the working folder and in a relative PATH entry: never found.
  makeProgram(base + "/cwd/ruby");
  makeProgram(base + "/cwd/rel/ruby");
  ScopedFolder cwd(base + "/cwd");
  {
    // Empty entries and "." conventionally mean the working folder, which holds a planted ruby, as
    // does rel. Ignoring all five entries is what makes the result empty.
    ScopedEnv path("PATH", "::.:rel:./rel");
    EXPECT_EQ(search("rubyw", ".exe"), "");
  }
  makeProgram(base + "/abs2/ruby");
  {
    ScopedEnv path("PATH", ("rel:" + base + "/abs:" + base + "/abs2/:/nonexistent").c_str());
    // The Windows name rubyw.exe is answered with the plain program ruby. The first absolute
    // folder has none yet, so the search goes on to abs2, whose trailing slash is not doubled in
    // the result.
    EXPECT_EQ(search("rubyw", ".exe"), base + "/abs2/ruby");
    EXPECT_EQ(search("rubyw.exe", nullptr), base + "/abs2/ruby");
    EXPECT_EQ(search("ruby", nullptr), base + "/abs2/ruby");
    // A folder of that name is no program; a path in the name is not searched.
    mkdir((base + "/abs/ruby").c_str(), 0755);
    // The folder abs/ruby now comes first in the search order and has to be passed over.
    EXPECT_EQ(search("rubyw", ".exe"), base + "/abs2/ruby");
    EXPECT_EQ(search("../cwd/ruby", nullptr), "");
    EXPECT_EQ(search("", ".exe"), "");
    // The size query: the length needed with the NUL.
    char small[4];
    EXPECT_EQ(plat::SearchPathA(nullptr, "rubyw", ".exe", sizeof small, small, nullptr),
              (base + "/abs2/ruby").size() + 1);
    // A search path of the caller's own is not supported.
    char b[4096];
    EXPECT_EQ(plat::SearchPathA((base + "/abs2").c_str(), "ruby", nullptr, sizeof b, b, nullptr), 0u);
  }
  {
    ScopedEnv path("PATH", nullptr);
    // With PATH unset no default list of folders takes its place.
    EXPECT_EQ(search("rubyw", ".exe"), "");
  }
}

TEST(SearchPath, InterpreterDiscovery) {
  const std::string base = realPath(vorn_test::makeTempDir("discovery"));
  mkdir((base + "/bin").c_str(), 0755);
  mkdir((base + "/real").c_str(), 0755);
  makeProgram(base + "/real/ruby3");
  ASSERT_EQ(symlink((base + "/real/ruby3").c_str(), (base + "/bin/ruby").c_str()), 0);
  plat::ScriptInterpreterLocation where;
  {
    ScopedEnv none("VORN_SCRIPT_INTERPRETER", nullptr);
    ScopedEnv path("PATH", (base + "/bin").c_str());
    ASSERT_TRUE(plat::findScriptInterpreter(&where)) << where.why;
    // PATH names the link bin/ruby, but both the path and the folder reported are those of its
    // target.
    EXPECT_EQ(where.path, base + "/real/ruby3");  // resolved through the link
    EXPECT_EQ(where.folder, base + "/real");
  }
  {
    ScopedEnv path("PATH", (base + "/bin").c_str());
    ScopedEnv setting("VORN_SCRIPT_INTERPRETER", "bin/ruby");
    // PATH would lead to the interpreter here, so the failure shows that a bad setting is reported
    // instead of being passed over.
    EXPECT_FALSE(plat::findScriptInterpreter(&where));
    EXPECT_EQ(where.why, "VORN_SCRIPT_INTERPRETER must be an absolute path ('bin/ruby')");
  }
  {
    ScopedEnv setting("VORN_SCRIPT_INTERPRETER", (base + "/bin/ruby").c_str());
    ASSERT_TRUE(plat::findScriptInterpreter(&where));
    EXPECT_EQ(where.path, base + "/real/ruby3");
  }
  {
    ScopedEnv none("VORN_SCRIPT_INTERPRETER", nullptr);
    ScopedEnv path("PATH", (base + "/nothing").c_str());
    EXPECT_FALSE(plat::findScriptInterpreter(&where));
  }
}

TEST(ChildProcess, StartsCleanAndReadsBoth) {
  // Opened without O_CLOEXEC, the descriptor would survive into the child unless the call closes
  // it. It must be at least 3, clear of the standard three.
  const int leaked = open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  // The host's blocked and ignored signals do not reach the child.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // A blocked mask and an ignored signal both survive fork and exec, so the child starts with
  // neither only if the call resets them.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &previous);
  plat::ChildProcessRequest r =
      shell("cat >/dev/null; ls /proc/self/fd | tr '\\n' ' '; grep -E '^(SigBlk|SigIgn)' /proc/self/status >&2; "
            "echo \"$PATH|$HOME|$$ $(ps -o pgid= -p $$)\" >&2");
  // One MiB is more than a pipe normally holds, so the input has to be fed while the child is
  // reading.
  r.input = std::string(1 << 20, 'i');
  const plat::ChildProcessResult res = plat::runChildProcess(r);
  // The host's signal state is put back before the first assertion, since a failing ASSERT leaves
  // the test at once.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGINT, &previous, nullptr);
  close(leaked);
  ASSERT_TRUE(res.started) << res.failure;
  EXPECT_TRUE(res.exited);
  EXPECT_EQ(res.exitStatus, 0);
  EXPECT_TRUE(res.inputComplete);
  EXPECT_EQ(res.output, "0 1 2 3 ");  // 3 is ls's own listing of the folder
  EXPECT_NE(res.error.find("SigBlk:\t0000000000000000"), std::string::npos) << res.error;
  const size_t ign = res.error.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  // The 8 skips "SigIgn:" and its tab. In the hexadecimal mask signal n is bit n - 1, so SIGINT,
  // number 2, is the value 2.
  const unsigned long long ignored = std::strtoull(res.error.c_str() + ign + 8, nullptr, 16);
  EXPECT_EQ(ignored & ((1ull << (SIGINT - 1)) | (1ull << (SIGPIPE - 1))), 0u) << res.error;
  // HOME is not in the request's environment, so nothing stands between the two bars.
  EXPECT_NE(res.error.find("/usr/bin:/bin||"), std::string::npos) << res.error;
  // Its own process group: the pgid equals its pid.
  const size_t bar = res.error.rfind('|');
  int pid = 0, pgid = 0;
  ASSERT_EQ(std::sscanf(res.error.c_str() + bar + 1, "%d %d", &pid, &pgid), 2);
  EXPECT_EQ(pid, pgid);
}

TEST(ChildProcess, Failures) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::string script;
    int timeoutMs;
  };
  const Case cases[] = {
      {"deadline", "sleep 30", 300},
      {"deadline with a grandchild holding the pipe", "(sleep 30 &) ; exit 0", 300},
      {"output cap", "yes", 5000},
      {"error drained", "yes >&2", 300},
      {"stops reading", "exec 0<&-; sleep 0.2; echo late", 3000},
  };
  for (const Case& c : cases) {
    plat::ChildProcessRequest r = shell(c.script, c.timeoutMs);
    // Four MiB will not fit in a pipe, so a child that does not read leaves the input unfinished
    // and the call has to cope with a blocked write.
    r.input = std::string(4 << 20, 'i');
    r.outputCap = 1 << 20;
    r.errorCap = 1000;
    const auto start = Clock::now();
    const plat::ChildProcessResult res = plat::runChildProcess(r);
    // The two seconds of slack allow for a slow machine yet stay far below the 30 seconds of the
    // sleeping children.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(c.timeoutMs + 2000)) << c.name;
    ASSERT_TRUE(res.started) << c.name;
    const std::string name = c.name;
    // The first 8 characters match both deadline cases. In the second the shell exits at once, but
    // its sleeping child keeps the output pipe open, so the end of the output does not come before
    // the deadline.
    if (name.compare(0, 8, "deadline") == 0) {
      EXPECT_TRUE(res.timedOut) << c.name;
    } else if (name == "output cap") {
      // The script never ends by itself; reaching the cap ends the call, with exactly the capped
      // number of bytes kept.
      EXPECT_TRUE(res.outputCapped);
      EXPECT_EQ(res.output.size(), size_t(1) << 20);
    } else if (name == "error drained") {
      // Error output past its cap is dropped and does not end the call, so this endless writer
      // runs until the deadline.
      EXPECT_TRUE(res.timedOut);
      EXPECT_TRUE(res.errorCut);
      EXPECT_EQ(res.error.size(), 1000u);
    } else {
      EXPECT_FALSE(res.inputComplete);
      EXPECT_TRUE(res.exited);
      EXPECT_EQ(res.output, "late\n");  // read to the end after the input failed
    }
    // Writing to a pipe whose reader is gone raises SIGPIPE. None may be left pending in the
    // calling thread, where it would strike once unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << c.name;
  }
  plat::ChildProcessRequest missing = shell("true");
  missing.path = "/nonexistent/program";
  EXPECT_FALSE(plat::runChildProcess(missing).started);
  // The request's PATH includes /bin, so a lookup by name would have succeeded.
  missing.path = "sh";  // never looked up
  EXPECT_FALSE(plat::runChildProcess(missing).started);
}

TEST(ChildProcess, TailAfterExitIsRead) {
  // Bytes written right before the end, and by a child that exits as its output closes.
  const plat::ChildProcessResult res =
      plat::runChildProcess(shell("head -c 300000 /dev/zero | tr '\\0' 'a'; printf done; exit 7"));
  EXPECT_TRUE(res.exited);
  EXPECT_EQ(res.exitStatus, 7);
  // 300000 letters and the 4 of "done"; the amount exceeds a usual pipe's capacity, so it takes
  // repeated reads, the last of them possibly after the shell has exited.
  EXPECT_EQ(res.output.size(), 300004u);
  EXPECT_EQ(res.output.substr(res.output.size() - 4), "done");
}
