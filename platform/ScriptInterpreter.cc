/*
 * Picks one candidate program, from the setting or else from the search path, and puts it through
 * the same check of its real path. On failure the reason is left in why.
 */
#include "platform/ScriptInterpreter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/SearchPath.h"

namespace plat {

namespace {

// The real path of a runnable regular file, or "".
std::string runnableRealPath(const std::string& name, std::string* why) {
  char resolved[PATH_MAX];
  if (!::realpath(name.c_str(), resolved)) {
    *why = "'" + name + "' does not exist";
    return "";
  }
  struct stat st;
  // A folder's execute bit means search, so the type is tested too. The mode bits are checked
  // because access() may grant X_OK to a privileged process when none is set.
  if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ||
      ::access(resolved, X_OK) != 0) {
    *why = "'" + std::string(resolved) + "' is not an executable file";
    return "";
  }
  return resolved;
}

}  // namespace

bool findScriptInterpreter(ScriptInterpreterLocation* out) {
  *out = ScriptInterpreterLocation();
  std::string candidate;
  const char* setting = std::getenv("VORN_SCRIPT_INTERPRETER");
  if (setting && *setting) {
    if (setting[0] != '/') {
      out->why = "VORN_SCRIPT_INTERPRETER must be an absolute path ('" + std::string(setting) + "')";
      return false;
    }
    candidate = setting;
  } else {
    char found[4096];
    const DWORD n = SearchPathA(nullptr, "rubyw", ".exe", sizeof found, found, nullptr);
    // A result of sizeof found or more is the size needed, and the buffer was not filled.
    if (n == 0 || n >= sizeof found) {
      out->why = "no ruby in the absolute folders of PATH";
      return false;
    }
    candidate = found;
  }
  std::string path = runnableRealPath(candidate, &out->why);
  if (path.empty()) return false;
  out->path = path;
  const size_t slash = path.rfind('/');
  // "/usr/bin/ruby" gives "/usr/bin"; for "/ruby" the substring would be empty.
  out->folder = slash == 0 ? "/" : path.substr(0, slash);
  return true;
}

}  // namespace plat
