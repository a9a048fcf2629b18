/*
 * Splits a path by finding four neighbouring ranges in it and copying them out only once they are
 * known to fit. The drive is taken first, then one scan finds the last separator and a second the
 * last dot after it; these cuts fix folder, name and extension. A null path or a part that is too
 * long empties the given buffers instead.
 */
#include "platform/SplitPath.h"

#include <cstring>

namespace plat {

namespace {

struct Part {
  char* buffer;
  size_t size;
  const char* from;
  size_t length;
};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

int _splitpath(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize, char* fname,
               size_t fnameSize, char* ext, size_t extSize) {
  Part parts[4] = {{drive, driveSize, path, 0}, {dir, dirSize, path, 0}, {fname, fnameSize, path, 0},
                   {ext, extSize, path, 0}};
  auto clearAll = [&parts]() {
    for (Part& p : parts) {
      if (p.buffer && p.size > 0) p.buffer[0] = '\0';
    }
  };
  if (!path) {
    clearAll();
    return SPLITPATH_EINVAL;
  }
  const size_t length = std::strlen(path);
  const char* p = path;
  const char* end = path + length;
  if (length >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    parts[0].length = 2;
    p += 2;
  }
  // The folder runs to the last separator; the extension starts at the last dot after it.
  const char* nameStart = p;
  for (const char* q = p; q < end; ++q) {
    if (isSeparator(*q)) nameStart = q + 1;
  }
  const char* dot = nullptr;
  for (const char* q = nameStart; q < end; ++q) {
    if (*q == '.') dot = q;
  }
  // Without a dot the name runs to the end and the extension is empty: "a.b/c" gives the name "c",
  // since its dot lies before nameStart.
  const char* nameEnd = dot ? dot : end;
  parts[1].from = p;
  parts[1].length = static_cast<size_t>(nameStart - p);
  parts[2].from = nameStart;
  parts[2].length = static_cast<size_t>(nameEnd - nameStart);
  parts[3].from = nameEnd;
  parts[3].length = static_cast<size_t>(end - nameEnd);

  // All sizes are checked before the first copy, so a failure cannot leave some parts filled.
  for (const Part& part : parts) {
    if (part.buffer && part.length + 1 > part.size) {
      clearAll();
      return SPLITPATH_ERANGE;
    }
  }
  for (const Part& part : parts) {
    if (!part.buffer) continue;
    std::memcpy(part.buffer, part.from, part.length);
    part.buffer[part.length] = '\0';
  }
  return SPLITPATH_OK;
}

}  // namespace plat
