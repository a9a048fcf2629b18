// The shared library as a host sees it: installed into a prefix by cmake --install, loaded
// at run time by a program built against the installed header alone, every export found by
// its mangled name and used (a page rendered and saved as BMP and JPEG files among them);
// and nothing of ours exported outside QVBVorn.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"

namespace {

TEST(ExportsByName, AnInstalledLibraryServesAHostThatLoadsIt) {
  if (!vorn_test::haveProgram("cmake")) GTEST_SKIP() << "cmake missing";
  const std::string prefix = vorn_test::makeTempDir("exports-prefix");
  auto install = vorn_test::runCommand({"cmake", "--install", VORN_BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string library = prefix + "/lib/libvorn.so";
  ASSERT_FALSE(vorn_test::readFile(library).empty());
  ASSERT_FALSE(vorn_test::readFile(prefix + "/include/vorn/Vorn.h").empty());
  ASSERT_FALSE(vorn_test::readFile(prefix + "/include/vorn/platform/PlatformTypes.h").empty());

  // Only the prefix's headers: no include path of the tree, no link with the library.
  std::vector<std::string> compile = {VORN_CXX, "-std=c++17", "-Wall", "-Werror", "-I" + prefix + "/include"};
  std::stringstream flags(VORN_HOST_FLAGS);
  for (std::string f; flags >> f;) compile.push_back(f);
  const std::string host = prefix + "/exports_host";
  compile.insert(compile.end(), {vorn_test::sourcePath("tests/api/host/exports_host.cc"), "-o", host, "-ldl"});
  auto built = vorn_test::runCommand(compile);
  ASSERT_EQ(built.status, 0) << built.out << built.err;

  auto run = vorn_test::runCommand({host, library, api_test::fixture("queries.pdf"), "FIND ME", prefix});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("pages 4\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("found 113.36 333.28 152.71 344.38\n"), std::string::npos) << run.out;
  const std::string bmp = vorn_test::readFile(prefix + "/page.bmp"), jpeg = vorn_test::readFile(prefix + "/page.jpg");
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");

  // A changed signature is a name the host does not find.
  if (!vorn_test::haveProgram("nm")) return;
  auto symbols = vorn_test::runCommand({"nm", "-D", "--defined-only", "-C", library});
  ASSERT_EQ(symbols.status, 0);
  std::stringstream lines(symbols.out);
  int exports = 0;
  for (std::string line; std::getline(lines, line);) {
    std::stringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind;
    std::getline(fields, name);
    if (kind.size() != 1 || std::string("TWDBRV").find(kind) == std::string::npos) continue;
    name = name.substr(name.find_first_not_of(' '));
    // The sanitizers' runtime hooks are theirs, not ours.
    if (name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 || name.rfind("__tsan", 0) == 0 ||
        name.rfind("__odr_asan", 0) == 0 || name.rfind("_fini", 0) == 0 || name.rfind("_init", 0) == 0) {
      continue;
    }
    EXPECT_EQ(name.rfind("QVBVorn::", 0), 0u) << name;
    ++exports;
  }
  EXPECT_EQ(exports, 29 + 7 /* overlays and the print road */ + 2 /* form exports */ +
                         10 /* rendering, GDI devices, image files */ + 8 /* editing */);
}

}  // namespace
