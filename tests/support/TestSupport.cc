/*
 * Supplies what the tests need from outside themselves: reported errors, files, the corpus
 * manifest and child processes. An ErrorCapture collects errors through the global hook between
 * its construction and destruction. Corpus lookups start from corpusDir, whose empty result turns
 * into an empty file list. The vorn tool is run through runCommand, which feeds and drains the
 * child's three pipes in one poll loop and then collects its exit status.
 */
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>
#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "reader/EngineDocument.h"
#include "reader/MemStream.h"

namespace vorn_test {

std::string ReportedError::text() const {
  if (pos >= 0) return "Error (" + std::to_string(pos) + "): " + message;
  return "Error: " + message;
}

// The previous hook and its data are kept for the destructor to put back, so captures may nest if
// they end in reverse order. While the inner one lives, the outer one receives nothing.
ErrorCapture::ErrorCapture() { setErrorHook(&ErrorCapture::hook, this, &prevHook_, &prevData_); }
ErrorCapture::~ErrorCapture() { setErrorHook(prevHook_, prevData_); }

void ErrorCapture::hook(void* data, int64_t pos, const char* message) {
  static_cast<ErrorCapture*>(data)->errors_.push_back({pos, message});
}

std::vector<std::string> ErrorCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& e : errors_) out.push_back(e.message);
  return out;
}

std::string ErrorCapture::joined() const {
  std::string out;
  for (const auto& e : errors_) out += e.text() + "\n";
  return out;
}

bool ErrorCapture::contains(const std::string& fragment) const {
  // Only the message is searched, not the "Error (pos): " prefix that text() adds.
  for (const auto& e : errors_)
    if (e.message.find(fragment) != std::string::npos) return true;
  return false;
}

std::string sourcePath(const std::string& relative) { return std::string(VORN_SOURCE_DIR) + "/" + relative; }
std::string fixturePath(const std::string& name) { return std::string(VORN_FIXTURE_DIR) + "/" + name; }
std::string binaryPath(const std::string& relative) { return std::string(VORN_BINARY_DIR) + "/" + relative; }

std::string corpusDir() {
  const char* env = std::getenv("VORN_CORPUS");
  // A VORN_CORPUS set to an empty string counts as unset.
  std::string dir = env && *env ? env : std::string(VORN_SOURCE_DIR) + "/../shared/corpus";
  struct stat st;
  if (stat((dir + "/MANIFEST.tsv").c_str(), &st) != 0) return "";
  return dir;
}

std::vector<CorpusFile> corpusFiles(const std::string& tag) {
  std::vector<CorpusFile> out;
  std::string dir = corpusDir();
  if (dir.empty()) return out;
  std::ifstream in(dir + "/MANIFEST.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    // Rows with fewer than eight columns are dropped, as is the heading row, known by "path" in
    // its first column. The ninth column, the note, is optional.
    if (cols.size() < 8 || cols[0] == "path") continue;
    CorpusFile f;
    f.relative = cols[0];
    f.path = dir + "/" + cols[0];
    f.pages = std::atoi(cols[2].c_str());
    f.password = cols[6];
    f.features = cols[7];
    if (cols.size() > 8) f.note = cols[8];
    if (!tag.empty()) {
      std::string feats = "," + f.features + ",";
      // The added commas make a tag match a whole feature: in "cjk,type0" the tag "type0" is found
      // and "type" is not. The relative path, in contrast, matches on any part of it.
      if (feats.find("," + tag + ",") == std::string::npos && f.relative.find(tag) == std::string::npos) continue;
    }
    out.push_back(f);
  }
  return out;
}

// A file that can't be opened reads as an empty string, just like an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

std::string makeTempDir(const std::string& name) {
  std::string base = std::string(VORN_BINARY_DIR) + "/test-tmp";
  mkdir(base.c_str(), 0700);
  std::string tmpl = base + "/" + name + "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input) {
  CommandResult r;
  // Without this, writing to a child that has already quit would kill the test binary instead of
  // making write fail. The setting stays in force for the whole process and is inherited by the
  // child.
  std::signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // If the child kept this write end, its own standard input would never reach its end.
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp fails. _exit skips the exit handlers and buffered output copied from
    // the test binary; 127 is the status shells give for a command not found.
    _exit(127);
  }
  close(inPipe[0]);
  // The reads below see end of file only once no write end is open, so the parent must give up its
  // copies.
  close(outPipe[1]);
  close(errPipe[1]);
  // A blocking write of a large input could stall while the child itself waits for its output to
  // be read.
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  bool inOpen = true, outOpen = true, errOpen = true;
  if (input.empty()) {
    close(inPipe[1]);
    inOpen = false;
  }
  char buf[65536];
  // Both outputs are drained together, since a child blocked on a full error pipe would never
  // finish its standard output. The loop runs until both have ended.
  while (outOpen || errOpen) {
    struct pollfd fds[3];
    int n = 0;
    int idxIn = -1, idxOut = -1, idxErr = -1;
    if (inOpen) { fds[n] = {inPipe[1], POLLOUT, 0}; idxIn = n++; }
    if (outOpen) { fds[n] = {outPipe[0], POLLIN, 0}; idxOut = n++; }
    if (errOpen) { fds[n] = {errPipe[0], POLLIN, 0}; idxErr = n++; }
    if (poll(fds, n, -1) < 0) break;
    if (idxIn >= 0 && (fds[idxIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
      if (w > 0) written += w;
      // Closing the pipe after the last byte is what tells the child its input is complete.
      if (w < 0 || written == input.size()) { close(inPipe[1]); inOpen = false; }
    }
    if (idxOut >= 0 && (fds[idxOut].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = read(outPipe[0], buf, sizeof buf);
      if (k > 0) r.out.append(buf, k); else { close(outPipe[0]); outOpen = false; }
    }
    if (idxErr >= 0 && (fds[idxErr].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = read(errPipe[0], buf, sizeof buf);
      if (k > 0) r.err.append(buf, k); else { close(errPipe[0]); errOpen = false; }
    }
  }
  if (inOpen) close(inPipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus its number, so signal 11 gives 139.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::unique_ptr<EngineDocument> openCorpusDocument(const CorpusFile& f, const std::string& bytes) {
  PdfValue none;
  none.makeNull();
  ByteString user(f.password.c_str());
  // For "", "-" and "?" the document gets a null password pointer, not an empty string.
  const bool usePassword = !f.password.empty() && f.password != "-" && f.password != "?";
  return std::make_unique<EngineDocument>(new MemStream(bytes.data(), 0, static_cast<uint32_t>(bytes.size()), none),
                                          nullptr, usePassword ? &user : nullptr, nullptr);
}

int PageDeadline::check(void* data) {
  PageDeadline* d = static_cast<PageDeadline*>(data);
  // Once set, hit stays set, so every later call also asks to stop.
  if (std::chrono::steady_clock::now() > d->end) d->hit = true;
  return d->hit ? 1 : 0;
}

CommandResult runVorn(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {binaryPath("tools/vorn")};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, input);
}

bool haveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace vorn_test
