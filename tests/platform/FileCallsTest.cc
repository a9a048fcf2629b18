// The Windows file calls: dispositions, sharing, reads and writes, the file pointer,
// renames and deletions with their error codes; the final path through links; and the
// fault injector: each action, the call it picks, the file names it watches and its log.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/FileFaults.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

using namespace plat;

namespace {

// The tests run the calls on real files in temporary directories and check the returned value and
// then GetLastError, which has to be read before another call can replace it. The helpers open and
// readAll keep the cases short: one passes on access, sharing and disposition, the other shows
// what really reached the file. Armed faults are shared state outside the handles, so the fault
// tests hold them in a ScopedFileFaults whose block ends before the next kind of fault is tried.
// The process-ending case runs in a child process, and its parent inspects the file left behind.
const DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// A refused open comes back as INVALID_HANDLE_VALUE with the last error still set for the caller
// to check. The caller closes the handle; one left open goes on restricting later opens of the
// same path through its share mode.
HANDLE open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Rewinds first, so it can follow writes on the same handle, and leaves the pointer at the end.
// The handle needs read access. A failed read ends the loop just as the end of the file does, so
// an error shows up as a shorter string.
std::string readAll(HANDLE h) {
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  std::string out;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

TEST(FileCalls, Dispositions) {
  const std::string dir = vorn_test::makeTempDir("filecalls-create");
  const std::string path = dir + "/a.bin";
  EXPECT_EQ(open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A missing directory on the way has its own code, distinct from a missing file in an existing
  // directory.
  EXPECT_EQ(open(dir + "/none/a.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  HANDLE h = open(path, kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The failed open above left ERROR_PATH_NOT_FOUND, so this shows that a successful open resets
  // the last error.
  EXPECT_EQ(GetLastError(), NO_ERROR);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(open(path, kReadWrite, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  h = open(path, kReadWrite, 0, OPEN_ALWAYS);
  // The open succeeds and still sets this code, which is how a caller tells an existing file from
  // a new one. It must be checked before readAll makes further calls.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(readAll(h), "hello");
  CloseHandle(h);
  h = open(path, kReadWrite, 0, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);
  // Truncating needs write access, so the request is refused for its arguments although the file
  // exists.
  EXPECT_EQ(open(path, GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(open(dir, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A new file gets the usual mode, less the umask.
  const mode_t mask = umask(022);
  // The umask belongs to the whole process, so it is set just around this open. With 022 the usual
  // 0666 becomes 0644.
  h = open(dir + "/b.bin", kReadWrite, 0, CREATE_NEW);
  umask(mask);
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat((dir + "/b.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FileCalls, SharingIsEnforcedBetweenHolders) {
  const std::string dir = vorn_test::makeTempDir("filecalls-share");
  const std::string path = dir + "/s.bin";
  vorn_test::writeFile(path, "shared");
  // An editor (read and write, others may read) and a reader that lets others write.
  HANDLE editor = open(path, kReadWrite, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(editor, INVALID_HANDLE_VALUE);
  // Sharing is checked both ways: the editor's share mode admits reading, and this reader's share
  // mode admits the write access the editor already holds. Without FILE_SHARE_WRITE the same open
  // fails, as shown below.
  HANDLE reader = open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // A second editor, a reader that denies writing, and the standard-I/O opens are refused.
  EXPECT_EQ(open(path, kReadWrite, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(_fsopen(path.c_str(), "rb", _SH_DENYWR), nullptr);
  // CREATE_ALWAYS refused by the lock leaves the file as it was.
  EXPECT_EQ(open(path, kReadWrite, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  // The sharing check has to come before the truncation, or a refused CREATE_ALWAYS would already
  // have emptied the editor's file.
  EXPECT_EQ(vorn_test::readFile(path), "shared");
  CloseHandle(editor);
  FILE* f = _fsopen(path.c_str(), "rb", _SH_DENYWR);
  ASSERT_TRUE(f);
  EXPECT_EQ(open(path, kReadWrite, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  std::fclose(f);
}

TEST(FileCalls, PointerSizeAndEnd) {
  const std::string dir = vorn_test::makeTempDir("filecalls-pointer");
  HANDLE h = open(dir + "/p.bin", kReadWrite, 0, CREATE_NEW);
  DWORD n;
  WriteFile(h, "0123456789", 10, &n, nullptr);
  // With 10 bytes written, 3 back from the end is 7 and one further is 8. Going back 20 from there
  // would give -12, which is refused.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_CURRENT), 8u);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // 64-bit positions: past 4 GiB the high part says so (sparse, nothing is written).
  LONG high = 1;
  // The high part 1 and low part 5 mean 4 GiB + 5. The return value carries just the low half, so
  // the high half has to be read from the variable.
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  // Left at 1, the high part would put the next position at 4 GiB + 4, and SetEndOfFile would
  // extend the file to there instead of cutting it to 4 bytes.
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
  EXPECT_TRUE(SetEndOfFile(h));
  // Starts at a wrong value so that the zero below must have been written by GetFileSize.
  DWORD sizeHigh = 9;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 4u);
  EXPECT_EQ(sizeHigh, 0u);
  char buf[8];
  SetFilePointer(h, 2, nullptr, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "23");
  EXPECT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(n, 0u);  // the end: success with nothing
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  HANDLE ro = open(dir + "/p.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(ro, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(ro));
  CloseHandle(ro);
}

TEST(FileCalls, MovesDeletesAndFinalPaths) {
  const std::string dir = vorn_test::makeTempDir("filecalls-move");
  vorn_test::writeFile(dir + "/a", "A");
  vorn_test::writeFile(dir + "/b", "B");
  EXPECT_FALSE(MoveFileExA((dir + "/a").c_str(), (dir + "/b").c_str(), MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExA((dir + "/a").c_str(), (dir + "/b").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(vorn_test::readFile(dir + "/b"), "A");
  EXPECT_FALSE(MoveFileExA((dir + "/a").c_str(), (dir + "/c").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(MoveFileExA((dir + "/b").c_str(), dir.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileA((dir + "/b").c_str()));
  EXPECT_FALSE(DeleteFileA((dir + "/b").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA(dir.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // The final path of a file opened through a link, with the size-query habit.
  vorn_test::writeFile(dir + "/target", "T");
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
  HANDLE h = open(dir + "/link", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // The size query counts the terminating null, while the successful call returns the length
  // without it. Hence n + 1 equals need, and the comparison below takes just the first n
  // characters.
  const DWORD need = GetFinalPathNameByHandleA(h, nullptr, 0, FILE_NAME_NORMALIZED);
  std::string buf(need, '\0');
  const DWORD n = GetFinalPathNameByHandleA(h, &buf[0], need, FILE_NAME_NORMALIZED);
  EXPECT_EQ(n + 1, need);
  char real[4096];
  // The expected path is resolved too, since the temporary directory may itself lie behind a link.
  ASSERT_TRUE(realpath((dir + "/target").c_str(), real));
  EXPECT_EQ(buf.substr(0, n), real);
  // The permissions of one file given to another.
  ASSERT_EQ(chmod((dir + "/target").c_str(), 0640), 0);
  HANDLE other = open(dir + "/new", kReadWrite, 0, CREATE_NEW);
  EXPECT_TRUE(copyFilePermissions((dir + "/link").c_str(), other));
  struct stat st;
  stat((dir + "/new").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(copyFilePermissions((dir + "/missing").c_str(), other));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(other);
  CloseHandle(h);
}

TEST(FileFaults, EachActionAtTheChosenCall) {
  const std::string dir = vorn_test::makeTempDir("filefaults");
  HANDLE h = open(dir + "/f.bin", kReadWrite, 0, CREATE_NEW);
  DWORD n = 0;
  {
    // The last argument picks the second matching call, so "aa" is written, "bb" fails with
    // nothing written, and "cc" goes through.
    ScopedFileFaults faults(failingCall(FileCall::WriteFile, ERROR_DISK_FULL, 2));
    EXPECT_TRUE(WriteFile(h, "aa", 2, &n, nullptr));
    EXPECT_FALSE(WriteFile(h, "bb", 2, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_TRUE(WriteFile(h, "cc", 2, &n, nullptr));  // spent after acting once
    EXPECT_EQ(fileFaultsActed(), 1);
  }
  {
    ScopedFileFaults faults(shortWrite(1, 0));  // every write comes back short
    // A short write reports success, so the count is the one sign that a byte is missing.
    EXPECT_TRUE(WriteFile(h, "dd", 2, &n, nullptr));
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(WriteFile(h, "ee", 2, &n, nullptr));
    EXPECT_EQ(n, 1u);
  }
  {
    // A disk that fills after 5 bytes, across writes, and stays full.
    ScopedFileFaults faults(writeFailsAfter(5));
    EXPECT_TRUE(WriteFile(h, "fff", 3, &n, nullptr));
    // "fff" used 3 of the 5 bytes, so 2 of these 4 still land before the failure. The count is
    // therefore meaningful even when the call returns false.
    EXPECT_FALSE(WriteFile(h, "gggg", 4, &n, nullptr));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_FALSE(WriteFile(h, "h", 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
  }
  // The sum of the three blocks: "aa" and "cc", one byte each of "dd" and "ee", then "fff" and
  // "gg".
  EXPECT_EQ(readAll(h), "aaccdefffgg");
  {
    FileFault elsewhere = failingCall(FileCall::FlushFileBuffers, ERROR_WRITE_FAULT);
    elsewhere.pathContains = "other-name";
    ScopedFileFaults faults(elsewhere);
    faults.arm(failingCall(FileCall::SetEndOfFile, ERROR_ACCESS_DENIED));
    EXPECT_TRUE(FlushFileBuffers(h));  // not a file the fault watches
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  {
    ScopedFileFaults faults(failingCall(FileCall::CreateFileA, ERROR_SHARING_VIOLATION));
    EXPECT_EQ(open(dir + "/g.bin", kReadWrite, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    faults.arm(failingCall(FileCall::MoveFileExA, ERROR_ACCESS_DENIED));
    EXPECT_FALSE(MoveFileExA((dir + "/f.bin").c_str(), (dir + "/h.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(vorn_test::readFile(dir + "/f.bin"), "aaccdefffgg");  // not moved
  }
  CloseHandle(h);
}

TEST(FileFaults, TheLogRecordsEveryCall) {
  const std::string dir = vorn_test::makeTempDir("filefaults-log");
  ScopedFileFaults faults(shortWrite(2));
  // Switched on before the open, so that CreateFileA is the first of the four records.
  setFileCallLogging(true);
  HANDLE h = open(dir + "/l.bin", kReadWrite, 0, CREATE_NEW);
  DWORD n;
  WriteFile(h, "abcd", 4, &n, nullptr);
  FlushFileBuffers(h);
  CloseHandle(h);
  // A copy of the records, which stays usable after clearFileFaults empties the log below.
  const std::vector<FileCallRecord> log = fileCallLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].call, FileCall::CreateFileA);
  EXPECT_EQ(log[0].path, dir + "/l.bin");
  EXPECT_EQ(log[1].call, FileCall::WriteFile);
  EXPECT_EQ(log[1].requested, 4u);
  EXPECT_EQ(log[1].done, 2u);
  EXPECT_TRUE(log[1].injected);
  EXPECT_TRUE(log[1].ok);
  EXPECT_EQ(std::string(fileCallName(log[2].call)), "FlushFileBuffers");
  EXPECT_FALSE(log[2].injected);
  EXPECT_EQ(log[3].call, FileCall::CloseHandle);
  clearFileFaults();
  EXPECT_TRUE(fileCallLog().empty());
}

// Runs in the death test's child. The second write completes and the process then ends with code
// 42. Reaching _Exit(1) means the fault did not act, and the different code makes the test fail.
void writeThenEnd(const std::string& path) {
  clearFileFaults();
  armFileFault(processEndsAfter(FileCall::WriteFile, 2, 42));
  HANDLE h = open(path, kReadWrite, 0, CREATE_NEW);
  DWORD n;
  WriteFile(h, "first ", 6, &n, nullptr);
  WriteFile(h, "second", 6, &n, nullptr);
  WriteFile(h, "never", 5, &n, nullptr);
  std::_Exit(1);
}

TEST(FileFaults, TheProcessEndsAfterTheChosenCall) {
  // The fast style forks and runs the statement at once, so child and parent share the path made
  // below. The threadsafe style would run the test again from its start, makeTempDir included.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string path = vorn_test::makeTempDir("filefaults-end") + "/e.bin";
  EXPECT_EXIT(writeThenEnd(path), ::testing::ExitedWithCode(42), "");
  // "second" being present shows that the process ended after the chosen write and not before it;
  // "never" being absent shows that nothing ran afterwards.
  EXPECT_EQ(vorn_test::readFile(path), "first second");
}

}  // namespace
