// Running a child program to completion: its path (never looked up, never through a shell),
// its argument vector and environment, bytes for its standard input, a deadline and caps
// on what it may write. One call, so that writing the input, reading both outputs and the
// deadline are handled together and no pipe can fill up while the other side waits.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace plat {

struct ChildProcessRequest {
  std::string path;               // absolute path of the program
  std::vector<std::string> argv;  // argv[0] first
  std::vector<std::string> envp;  // "NAME=value" entries: the child's whole environment
  std::string input;              // written to its standard input, which is then closed
  int timeoutMilliseconds = 30000;
  size_t outputCap = 16u << 20;   // more on standard output stops the child
  size_t errorCap = 64u << 10;    // standard error kept up to this; the rest is drained
};

struct ChildProcessResult {
  bool started = false;
  bool exited = false;       // ended by itself through exit (exitStatus holds its status)
  int exitStatus = -1;
  int signal = 0;            // the signal that ended it, when it did not exit
  std::string output;        // its standard output
  std::string error;         // the first errorCap bytes of its standard error
  bool timedOut = false;     // killed at the deadline
  bool outputCapped = false; // killed for writing more than outputCap bytes
  bool errorCut = false;     // standard error was longer than errorCap
  bool inputComplete = false;  // all of the input was written before it stopped reading
  std::string failure;       // why it did not start, or the system call that failed
};

// Starts the program with posix_spawn in a process group of its own, default signal
// handlers and an empty signal mask, with only descriptors 0 to 2 open (its standard input,
// output and error are pipes; the output and error are separate). One poll loop writes the
// input while it reads both outputs to their end; at the deadline, or when the output
// passes its cap, the whole group is killed. The child is always reaped, and whatever of
// the group is still running when it has ended is killed. A child that stops reading its
// input early never sends SIGPIPE to the host: the signal is blocked for the calling
// thread while it writes, and one that it raised is taken off again.
ChildProcessResult runChildProcess(const ChildProcessRequest& request);

}  // namespace plat
