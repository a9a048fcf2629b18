/*
 * Chooses the folder for a temporary file from the target's path, and later either moves that file
 * over the target or deletes it.
 */
#include "tools/OutputFile.h"

#include "platform/Files.h"

FILE* openBeside(const std::string& target, const char* prefix, std::string* temp) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  return plat::createRandomTempFile(folder, prefix, ".tmp", "wb", temp);
}

bool publishBeside(FILE* file, bool ok, const std::string& temp, const std::string& target) {
  // fclose stands first so that the file is closed even when ok is already false.
  ok = std::fclose(file) == 0 && ok;
  // Not the temporary file's 0600.
  if (ok) plat::adoptFileMode(plat::fileExists(target.c_str()) ? target.c_str() : nullptr, temp.c_str());
  ok = ok && plat::replaceFile(temp.c_str(), target.c_str());
  if (!ok) plat::removeFile(temp.c_str());
  return ok;
}
