// The shell's fonts folder as the settings reach it (shell32.dll, SHGetSpecialFolderPathA),
// and the version the font list asks for.
#include "platform/Shell.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tests/platform/PlatformTestUtil.h"

using platform_test::ScopedEnv;

namespace {

// The fonts folder through the module, as the settings look it up; "(false)" when the call fails.
std::string shellFolder(int csidl) {
  plat::HMODULE shell = plat::LoadLibraryA("shell32.dll");
  if (!shell) return "(no module)";
  auto get = reinterpret_cast<plat::SHGetSpecialFolderPathAFunc>(plat::GetProcAddress(shell, "SHGetSpecialFolderPathA"));
  std::string out = "(no function)";
  if (get) {
    char path[plat::MAX_PATH];
    std::memset(path, '#', sizeof path);
    out = get(nullptr, path, csidl, plat::FALSE) ? std::string(path) : "(false)";
  }
  EXPECT_EQ(plat::FreeLibrary(shell), plat::TRUE);
  return out;
}

TEST(Shell, FontsFolder) {
  std::string dir = vorn_test::makeTempDir("shellfonts");
  {
    ScopedEnv fonts("VORN_FONTS_DIR", dir + "/");
    EXPECT_EQ(shellFolder(plat::CSIDL_FONTS), dir);
    EXPECT_EQ(shellFolder(plat::CSIDL_FONTS + 1), "(false)") << "other folders are unknown";
  }
  {
    ScopedEnv fonts("VORN_FONTS_DIR", dir + "/missing");
    EXPECT_EQ(shellFolder(plat::CSIDL_FONTS), "(false)");
  }
  // A folder whose path does not fit MAX_PATH bytes with its NUL is refused, not cut.
  ASSERT_LT(dir.size(), 200u);
  std::string deep = dir + "/" + std::string(239 - dir.size(), 'd');  // 240 bytes
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  std::string fits = deep + "/" + std::string(plat::MAX_PATH - 1 - 241, 'f');
  std::string tooLong = fits + "x";
  ASSERT_EQ(fits.size(), plat::MAX_PATH - 1);
  ASSERT_EQ(mkdir(fits.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(tooLong.c_str(), 0700), 0);
  {
    ScopedEnv fonts("VORN_FONTS_DIR", fits);
    EXPECT_EQ(shellFolder(plat::CSIDL_FONTS), fits);
  }
  ScopedEnv fonts("VORN_FONTS_DIR", tooLong);
  EXPECT_EQ(shellFolder(plat::CSIDL_FONTS), "(false)");
}

TEST(Shell, ModulesAndVersion) {
  plat::HMODULE shell = plat::LoadLibraryA("SHELL32.DLL");
  ASSERT_NE(shell, nullptr) << "module names are matched without case";
  EXPECT_EQ(plat::GetProcAddress(shell, "SHGetFolderPathA"), nullptr);
  EXPECT_EQ(plat::GetProcAddress(shell, nullptr), nullptr);
  EXPECT_EQ(plat::FreeLibrary(shell), plat::TRUE);
  EXPECT_EQ(plat::LoadLibraryA("gdi32.dll"), nullptr);
  EXPECT_EQ(plat::LoadLibraryA(nullptr), nullptr);
  int other;
  EXPECT_EQ(plat::GetProcAddress(&other, "SHGetSpecialFolderPathA"), nullptr);
  EXPECT_EQ(plat::FreeLibrary(&other), plat::FALSE);

  plat::OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_EQ(plat::GetVersionExA(&version), plat::TRUE);
  EXPECT_EQ(version.dwPlatformId, plat::VER_PLATFORM_WIN32_NT);
  EXPECT_GE(version.dwMajorVersion, 5u);
  // A structure size the call does not know is refused.
  version.dwOSVersionInfoSize = sizeof version - 1;
  EXPECT_EQ(plat::GetVersionExA(&version), plat::FALSE);
  EXPECT_EQ(plat::GetVersionExA(nullptr), plat::FALSE);
}

}  // namespace
