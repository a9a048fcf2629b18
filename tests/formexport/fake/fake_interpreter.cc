// A stand-in for the script interpreter, for the protocol tests. It records what it was
// given in its working folder (the folder after "-X", else its own): argv.txt (one argument
// a line), env.txt (one variable a line), fds.txt (its open descriptors), stdin.bin (the
// bytes it read) and a line in runs.txt for each start. Then it acts on the program's
// first line, "# fake: MODE":
//   reply        write stderr.bin (if any) to standard error, then stdout.bin, exit 0
//   exit N       exit at once with status N, reading nothing more
//   sleep        read everything, then sleep far past any deadline
//   close-stdin  close standard input at once, write stdout.bin, then sleep a little, exit 0
//   flood-out    read everything, then write to standard output without end
//   flood-err    read everything, then write to standard error without end
//   tail         write the first half of stdout.bin, pause, write the rest and exit at once
//   crash        read everything, write stdout.bin, then end by SIGSEGV
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

std::string folder;

std::string readFile(const std::string& name) {
  std::string out;
  FILE* f = std::fopen((folder + "/" + name).c_str(), "rb");
  if (!f) return out;
  char b[4096];
  size_t n;
  while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
  std::fclose(f);
  return out;
}

void writeFile(const std::string& name, const std::string& data) {
  FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

void writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The descriptors first, before this program opens any of its own.
  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      fds += std::string(e->d_name) + "\n";
    }
    closedir(d);
  }
  folder = argc >= 4 && !std::strcmp(argv[2], "-X") ? argv[3] : ".";
  if (folder == ".") {
    std::string self = argv[0];
    folder = self.substr(0, self.rfind('/'));
  }
  std::string args, env;
  for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + "\n";
  for (char** e = environ; *e; ++e) env += std::string(*e) + "\n";
  writeFile("argv.txt", args);
  writeFile("env.txt", env);
  writeFile("fds.txt", fds);
  if (FILE* runs = std::fopen((folder + "/runs.txt").c_str(), "ab")) {
    std::fputs("run\n", runs);
    std::fclose(runs);
  }

  std::string input, line;
  char c;
  while (::read(0, &c, 1) == 1) {
    input.push_back(c);
    if (c == '\n') break;
  }
  line = input;
  std::string mode;
  if (line.compare(0, 8, "# fake: ") == 0) mode = line.substr(8, line.find('\n') - 8);
  if (mode.compare(0, 5, "exit ") == 0) {
    writeFile("stdin.bin", input);
    _exit(std::atoi(mode.c_str() + 5));
  }
  if (mode == "close-stdin") {
    ::close(0);
    writeFile("stdin.bin", input);
    writeAll(1, readFile("stdout.bin"));
    usleep(200000);
    return 0;
  }
  char b[65536];
  ssize_t n;
  while ((n = ::read(0, b, sizeof b)) > 0) input.append(b, static_cast<size_t>(n));
  writeFile("stdin.bin", input);
  const std::string out = readFile("stdout.bin");
  if (mode == "reply") {
    writeAll(2, readFile("stderr.bin"));
    writeAll(1, out);
    return 0;
  }
  if (mode == "sleep") {
    sleep(1000);
    return 0;
  }
  if (mode == "flood-out" || mode == "flood-err") {
    std::string block(65536, 'x');
    for (;;) writeAll(mode == "flood-out" ? 1 : 2, block);
  }
  if (mode == "tail") {
    writeAll(1, out.substr(0, out.size() / 2));
    usleep(200000);
    writeAll(1, out.substr(out.size() / 2));
    _exit(0);
  }
  if (mode == "crash") {
    writeAll(1, out);
    signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would turn the crash into an exit
    raise(SIGSEGV);
  }
  return 3;
}
