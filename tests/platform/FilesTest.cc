// Paths (full path names and the executable's path, with their size-query habits), the
// temporary folder, new and temporary files (exclusive, private, random), the atomic
// replace, the flush and the shared open.
#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tests/platform/PlatformTestUtil.h"

using platform_test::ScopedEnv;

namespace {

// Runs a test in a folder of its own, restoring the current folder afterwards.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Sets the file-creation mask for a test, so that modes come from the calls alone.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string readBack(FILE* f) {
  std::rewind(f);
  char buf[64];
  size_t n = std::fread(buf, 1, sizeof buf, f);
  return std::string(buf, n);
}

TEST(Paths, FullPathNames) {
  std::string dir = vorn_test::makeTempDir("fullpath");
  CurrentFolder cwd(dir);
  const std::string here = std::filesystem::current_path().string();
  const std::string parent = here.substr(0, here.rfind('/'));
  const std::string parentName = parent.substr(parent.rfind('/') + 1);
  struct Case {
    const char* name;
    std::string full;
    const char* filePart;  // null when the path names a folder
  } cases[] = {
      {"a.pdf", here + "/a.pdf", "a.pdf"},
      {"./x/../y/./b.pdf", here + "/y/b.pdf", "b.pdf"},
      {"..", parent, parentName.c_str()},
      {"/a//b/./c", "/a/b/c", "c"},
      {"/a/b/../../..", "/", nullptr},
      {"/a/b/", "/a/b/", nullptr},
      {"/", "/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::GetFullPathNameA(c.name, 0, nullptr, nullptr), c.full.size() + 1);
    std::vector<char> buf(c.full.size() + 8, '#');
    char* part = buf.data() + buf.size();  // a value the call must replace
    plat::DWORD n = plat::GetFullPathNameA(c.name, static_cast<plat::DWORD>(c.full.size() + 1), buf.data(), &part);
    EXPECT_EQ(n, c.full.size());
    EXPECT_EQ(std::string(buf.data()), c.full);
    EXPECT_EQ(buf[c.full.size() + 1], '#');
    if (c.filePart) {
      ASSERT_TRUE(part >= buf.data() && part < buf.data() + n);
      EXPECT_STREQ(part, c.filePart);
    } else {
      EXPECT_EQ(part, nullptr);
    }
  }
}

TEST(Paths, FullPathNameSizeQuery) {
  const std::string name = "/x/y/name.pdf";
  const plat::DWORD len = static_cast<plat::DWORD>(name.size());
  EXPECT_EQ(plat::GetFullPathNameA(name.c_str(), 0, nullptr, nullptr), len + 1);
  // No room for the NUL: the size needed again, and the buffer left alone.
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(plat::GetFullPathNameA(name.c_str(), len, buf, nullptr), len + 1);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(plat::GetFullPathNameA(name.c_str(), len + 1, buf, nullptr), len);
  EXPECT_EQ(std::string(buf), name);
  EXPECT_EQ(plat::GetFullPathNameA("", sizeof buf, buf, nullptr), 0u);
  EXPECT_EQ(plat::GetFullPathNameA(nullptr, sizeof buf, buf, nullptr), 0u);

  // Names past any fixed buffer work through the size query.
  const std::string longName = "/" + std::string(3000, 'a') + "/./" + std::string(3000, 'b');
  plat::DWORD needed = plat::GetFullPathNameA(longName.c_str(), 0, nullptr, nullptr);
  ASSERT_EQ(needed, 6003u);
  std::vector<char> big(needed);
  EXPECT_EQ(plat::GetFullPathNameA(longName.c_str(), needed, big.data(), nullptr), needed - 1);
  EXPECT_EQ(std::string(big.data()), "/" + std::string(3000, 'a') + "/" + std::string(3000, 'b'));
}

TEST(Paths, ModuleFileName) {
  const std::string exe = std::filesystem::canonical(vorn_test::binaryPath("tests/test_platform")).string();
  char buf[4096];
  const plat::DWORD n = plat::GetModuleFileNameA(nullptr, buf, sizeof buf);
  ASSERT_EQ(n, exe.size());
  EXPECT_EQ(std::string(buf), exe);

  // A short buffer gets the text cut, NUL-terminated, and its own size back.
  struct Case {
    plat::DWORD size;
    plat::DWORD result;
    std::string text;
  } cases[] = {
      {n + 1, n, exe},
      {n, n, exe.substr(0, n - 1)},
      {5, 5, exe.substr(0, 4)},
      {1, 1, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> out(c.size + 4, '#');
    EXPECT_EQ(plat::GetModuleFileNameA(nullptr, out.data(), c.size), c.result) << c.size;
    EXPECT_EQ(std::string(out.data()), c.text) << c.size;
    EXPECT_EQ(out[c.size], '#') << c.size;
  }
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(plat::GetModuleFileNameA(nullptr, buf, 0), 0u);
  EXPECT_EQ(buf[0], '#');
  int other;
  EXPECT_EQ(plat::GetModuleFileNameA(&other, buf, sizeof buf), 0u) << "only the running executable is known";
}

TEST(Files, TemporaryFolder) {
  struct Case {
    const char* temp;
    const char* tmpdir;
    const char* expected;
  } cases[] = {
      {"/t/temp", "/t/tmpdir", "/t/temp"},
      {"", "/t/tmpdir", "/t/tmpdir"},
      {nullptr, "/t/tmpdir", "/t/tmpdir"},
      {"", "", "/tmp"},
      {nullptr, nullptr, "/tmp"},
  };
  for (const Case& c : cases) {
    ScopedEnv temp("TEMP", c.temp);
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(plat::temporaryFolder(), c.expected)
        << "TEMP=" << (c.temp ? c.temp : "(unset)") << " TMPDIR=" << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST(Files, NewFilesAreExclusiveAndPrivate) {
  ScopedUmask mask(0);
  std::string dir = vorn_test::makeTempDir("newfile");
  const std::string name = dir + "/new";
  plat::CreateResult result;
  FILE* f = plat::createNewFile(name.c_str(), "w+b", &result);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(result, plat::CreateResult::Created);
  EXPECT_EQ(modeOf(name), 0600u);
  std::fputs("data", f);
  EXPECT_EQ(readBack(f), "data") << "the file is open in the mode given";
  std::fclose(f);

  // A taken name is not opened, and its file is left alone.
  EXPECT_EQ(plat::createNewFile(name.c_str(), "wb", &result), nullptr);
  EXPECT_EQ(result, plat::CreateResult::Exists);
  EXPECT_EQ(vorn_test::readFile(name), "data");

  // A planted link is a taken name: it is not followed.
  const std::string target = dir + "/target", planted = dir + "/planted";
  ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
  EXPECT_EQ(plat::createNewFile(planted.c_str(), "wb", &result), nullptr);
  EXPECT_EQ(result, plat::CreateResult::Exists);
  EXPECT_FALSE(exists(target));

  EXPECT_EQ(plat::createNewFile((dir + "/missing/new").c_str(), "wb", &result), nullptr);
  EXPECT_EQ(result, plat::CreateResult::Failed);
  EXPECT_EQ(plat::createNewFile((dir + "/other").c_str(), "x", &result), nullptr);
  EXPECT_EQ(result, plat::CreateResult::Failed);
  EXPECT_FALSE(exists(dir + "/other"));
}

// A new file in "a+" mode can be read back (the stream keeps its "+").
TEST(Files, NewFileInAppendUpdateModeReadsBack) {
  std::string dir = vorn_test::makeTempDir("newfile-append");
  plat::CreateResult result;
  FILE* f = plat::createNewFile((dir + "/new").c_str(), "a+", &result);
  ASSERT_NE(f, nullptr);
  std::fputs("data", f);
  EXPECT_EQ(readBack(f), "data");
  std::fclose(f);
}

TEST(Files, RandomTempFiles) {
  ScopedUmask mask(0);
  std::string dir = vorn_test::makeTempDir("randomtemp");
  std::set<std::string> names;
  for (int i = 0; i < 16; ++i) {
    std::string name;
    FILE* f = plat::createRandomTempFile(dir, "pre", ".suf", "w+b", &name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(name.size(), dir.size() + std::strlen("/pre") + 6 + std::strlen(".suf")) << name;
    EXPECT_EQ(name.rfind(dir + "/pre", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".suf") << name;
    EXPECT_EQ(modeOf(name), 0600u) << name;
    if (i == 0) {
      std::fputs("data", f);
      EXPECT_EQ(readBack(f), "data");
    }
    std::fclose(f);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 16u);

  std::string name = "unchanged";
  EXPECT_EQ(plat::createRandomTempFile(dir + "/missing", "pre", "", "wb", &name), nullptr);
  EXPECT_EQ(name, "unchanged");
}

TEST(Files, ReplaceIsAtomic) {
  std::string dir = vorn_test::makeTempDir("replace");
  const std::string target = dir + "/target", temp = dir + "/temp";
  vorn_test::writeFile(target, "old contents");
  vorn_test::writeFile(temp, "new contents");
  FILE* reader = std::fopen(target.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(plat::replaceFile(temp.c_str(), target.c_str()));
  // A reader of the old file still reads it whole; the name gives the new one at once.
  EXPECT_EQ(readBack(reader), "old contents");
  std::fclose(reader);
  EXPECT_EQ(vorn_test::readFile(target), "new contents");
  EXPECT_FALSE(exists(temp));

  // A failed replace leaves the target byte-identical.
  EXPECT_FALSE(plat::replaceFile((dir + "/missing").c_str(), target.c_str()));
  EXPECT_EQ(vorn_test::readFile(target), "new contents");

  // A folder in the way is not replaced (nor swapped away); a new name is a plain move.
  const std::string folder = dir + "/folder", fresh = dir + "/fresh";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  vorn_test::writeFile(temp, "more");
  EXPECT_FALSE(plat::replaceFile(temp.c_str(), folder.c_str()));
  struct stat st;
  EXPECT_TRUE(::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(vorn_test::readFile(temp), "more");
  ASSERT_TRUE(plat::replaceFile(temp.c_str(), fresh.c_str()));
  EXPECT_EQ(vorn_test::readFile(fresh), "more");
  EXPECT_FALSE(exists(temp));
  ::rmdir(folder.c_str());
  plat::removeFile(fresh.c_str());

  EXPECT_TRUE(plat::removeFile(target.c_str()));
  EXPECT_FALSE(exists(target));
  EXPECT_FALSE(plat::removeFile(target.c_str()));
}

TEST(Files, FlushToDiskReportsFailedWrites) {
  std::string path = vorn_test::makeTempDir("flush") + "/out";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string data(10000, 'x');
  std::fwrite(data.data(), 1, data.size(), f);
  EXPECT_TRUE(plat::flushToDisk(f));
  EXPECT_EQ(vorn_test::readFile(path), data) << "flushed before the file is closed";
  std::fclose(f);

  FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "/dev/full not available";
  std::fputs("buffered", full);  // held in the stream's buffer until the flush
  EXPECT_FALSE(plat::flushToDisk(full));
  std::fclose(full);
}

TEST(Files, SharedOpenLocks) {
  std::string dir = vorn_test::makeTempDir("fsopen");
  const std::string path = dir + "/doc.pdf";
  vorn_test::writeFile(path, "contents");
  using plat::_SH_DENYNO;
  using plat::_SH_DENYRD;
  using plat::_SH_DENYRW;
  using plat::_SH_DENYWR;
  struct Case {
    int held;
    int asked;
    bool opens;
  } cases[] = {
      {_SH_DENYRW, _SH_DENYRW, false}, {_SH_DENYRW, _SH_DENYWR, false}, {_SH_DENYRD, _SH_DENYWR, false},
      {_SH_DENYWR, _SH_DENYRW, false}, {_SH_DENYWR, _SH_DENYWR, true},  {_SH_DENYNO, _SH_DENYRW, true},
      // Sharing is advisory: an open that denies nothing takes no lock and is not refused.
      {_SH_DENYRW, _SH_DENYNO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << ", asked " << c.asked);
    FILE* held = plat::_fsopen(path.c_str(), "rb", c.held);
    ASSERT_NE(held, nullptr);
    FILE* asked = plat::_fsopen(path.c_str(), "rb", c.asked);
    EXPECT_EQ(asked != nullptr, c.opens);
    if (asked) std::fclose(asked);
    std::fclose(held);
    // Once the holder closes, the open succeeds.
    asked = plat::_fsopen(path.c_str(), "rb", c.asked);
    EXPECT_NE(asked, nullptr);
    if (asked) std::fclose(asked);
  }

  FILE* update = plat::_fsopen(path.c_str(), "r+b", _SH_DENYWR);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(readBack(update), "contents");
  std::fclose(update);
  EXPECT_EQ(plat::_fsopen(dir.c_str(), "rb", _SH_DENYNO), nullptr) << "a folder is no file";
  EXPECT_EQ(plat::_fsopen((dir + "/missing").c_str(), "rb", _SH_DENYNO), nullptr);
  EXPECT_EQ(plat::_fsopen((dir + "/DOC.PDF").c_str(), "rb", _SH_DENYNO), nullptr) << "only the exact name";
  EXPECT_EQ(plat::_fsopen(path.c_str(), "x", _SH_DENYNO), nullptr);
}

// A "w" open refused by another holder's share lock leaves the file's contents alone.
TEST(Files, RefusedSharedOpenLeavesTheFile) {
  const std::string path = vorn_test::makeTempDir("fsopen-refused") + "/doc.pdf";
  vorn_test::writeFile(path, "contents");
  FILE* held = plat::_fsopen(path.c_str(), "rb", plat::_SH_DENYRW);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(plat::_fsopen(path.c_str(), "wb", plat::_SH_DENYRW), nullptr);
  std::fclose(held);
  EXPECT_EQ(vorn_test::readFile(path), "contents");
}

}  // namespace
