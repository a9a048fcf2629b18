// Helpers of the platform tests: environment settings for the length of a test, and fonts
// folders made of links to the system's fonts.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform_test {

// Sets (or, with null, removes) an environment variable and restores it at the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool hadOld_ = false;
};

// System fonts the tests link into their fonts folders (Debian's packages that
// scripts/bootstrap installs).
constexpr const char* kLiberationSansBold = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";
constexpr const char* kLiberationSerifItalic = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf";
constexpr const char* kDejaVuSansExtraLight = "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf";
constexpr const char* kC059Otf = "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf";
constexpr const char* kNimbusSansType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

// Links a font into a folder under a name of the test; false when the font is not installed.
inline bool linkFont(const char* font, const std::string& dir, const std::string& name) {
  if (access(font, R_OK) != 0) return false;
  return symlink(font, (dir + "/" + name).c_str()) == 0;
}

}  // namespace platform_test
