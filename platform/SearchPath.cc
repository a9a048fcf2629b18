/*
 * Turns a Windows program name into its local one and looks for that name in each absolute PATH
 * folder until a regular file is found. The buffer is written only after a hit that fits.
 */
#include "platform/SearchPath.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {

namespace {

// The program that stands for a Windows executable name on this system.
std::string programName(const char* fileName, const char* extension) {
  std::string name = fileName;
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a folder name and is no extension.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!hasExtension && extension) name += extension;
  static const struct {
    const char* windows;
    const char* here;
  } kPrograms[] = {{"rubyw.exe", "ruby"}, {"ruby.exe", "ruby"}};
  // Must precede the removal of ".exe" below, or "rubyw.exe" would become "rubyw". The comparison
  // is case-sensitive.
  for (const auto& p : kPrograms) {
    if (name == p.windows) return p.here;
  }
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

}  // namespace

DWORD SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer,
                  LPSTR* filePart) {
  if (path || !fileName || !*fileName || std::strchr(fileName, '/') || std::strchr(fileName, '\\')) return 0;
  const std::string program = programName(fileName, extension);
  // Tested after the conversion, since a name such as "..exe" becomes "." there.
  if (program.empty() || program == "." || program == "..") return 0;
  const char* search = std::getenv("PATH");
  if (!search) return 0;
  std::string found;
  for (const char* p = search;;) {
    const char* end = std::strchr(p, ':');
    std::string folder(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
    // Empty and relative entries name the current folder or a place below it: skipped.
    if (!folder.empty() && folder[0] == '/') {
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      std::string candidate = folder == "/" ? "/" + program : folder + "/" + program;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found = candidate;
        break;
      }
    }
    if (!end) break;
    p = end + 1;
  }
  if (found.empty()) return 0;
  // "/usr/bin/ruby" has 13 characters: a buffer of 14 receives it and 13 is returned, while a
  // smaller one stays untouched and 14 is returned. A result below bufferLength thus means
  // success.
  if (!buffer || bufferLength < found.size() + 1) return static_cast<DWORD>(found.size() + 1);
  std::memcpy(buffer, found.c_str(), found.size() + 1);
  if (filePart) *filePart = buffer + found.rfind('/') + 1;
  return static_cast<DWORD>(found.size());
}

}  // namespace plat
