/*
 * Checks path handling, line reading, temporary files and write errors, mostly on real files in
 * folders from vorn_test::makeTempDir. readTextLine is first tested against literal lines and then
 * serves as the reference for the block-based TextLineReader. The temporary-file test changes the
 * process's TEMP variable and removes it at its end.
 */
#include "foundation/FileUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ByteString.h"
#include "support/TestSupport.h"

namespace {

// Takes ownership: the path function returns a heap string, which is copied and deleted here.
std::string take(ByteString* s) {
  std::string r(s->text(), s->length());
  delete s;
  return r;
}

TEST(FileUtil, DirectoryOfPath) {
  EXPECT_EQ(take(directoryOfPath("c:file.pdf")), "c:");
  EXPECT_EQ(take(directoryOfPath("file.pdf")), "");
  // A forward slash wins over a later backslash: the cut is at the '/', not before "d.pdf". Only a
  // path without '/' is cut at its last backslash.
  EXPECT_EQ(take(directoryOfPath("a\\b/c\\d.pdf")), "a\\b");
  EXPECT_EQ(take(directoryOfPath("a\\b\\c.pdf")), "a\\b");
  EXPECT_EQ(take(directoryOfPath("/x/y/z")), "/x/y");
}

TEST(FileUtil, JoinPathMakesFullPathsOfAnyLength) {
  // The "." part is dropped and "b/.." cancels out, which leaves /tmp/a before the name is added.
  ByteString dir("/tmp/a/./b/..");
  joinPath(&dir, "c.txt");
  EXPECT_STREQ(dir.text(), "/tmp/a/c.txt");
  std::string longName(600, 'n');
  ByteString dir2("/tmp");
  joinPath(&dir2, longName.c_str());
  EXPECT_EQ(std::string(dir2.text()), "/tmp/" + longName);
}

TEST(FileUtil, ReadTextLineKeepsLineEndings) {
  std::string dir = vorn_test::makeTempDir("lines");
  std::string path = dir + "/f.txt";
  vorn_test::writeFile(path, "one\r\ntwo\rthree\nlast");
  FILE* f = fopen(path.c_str(), "rb");
  char buf[64];
  EXPECT_STREQ(readTextLine(buf, sizeof buf, f), "one\r\n");
  EXPECT_STREQ(readTextLine(buf, sizeof buf, f), "two\r");
  EXPECT_STREQ(readTextLine(buf, sizeof buf, f), "three\n");
  EXPECT_STREQ(readTextLine(buf, sizeof buf, f), "last");
  EXPECT_EQ(readTextLine(buf, sizeof buf, f), nullptr);
  fclose(f);

  // Room for the CR but not for the LF: the LF starts the next line.
  f = fopen(path.c_str(), "rb");
  // The size includes the NUL, so 5 leaves room for four bytes: "one" and the CR.
  EXPECT_STREQ(readTextLine(buf, 5, f), "one\r");
  EXPECT_STREQ(readTextLine(buf, 5, f), "\n");
  // A size of 1 has room for the NUL only. The result is null although the file has more lines, so
  // null does not always mean the end.
  EXPECT_EQ(readTextLine(buf, 1, f), nullptr);
  fclose(f);
}

// The block reader gives readTextLine's lines: every ending, a CR LF split by the buffer
// size, long lines cut, a CR as the last byte of a 64 KB block, no ending at the end.
TEST(FileUtil, TextLineReaderGivesTheSameLines) {
  std::string dir = vorn_test::makeTempDir("blocklines");
  std::string text = "one\r\ntwo\rthree\n\n\r\r\n" + std::string(200, 'x') + "\n";
  // The y's fill the text up to 65535 bytes, so the CR is the last byte of the first 65536 and its
  // LF begins the next block.
  text += std::string(65536 - text.size() - 1, 'y') + "\r\nafter\rlast";
  const std::string path = dir + "/f.txt";
  vorn_test::writeFile(path, text);
  for (int size : {1, 2, 5, 64, 256}) {
    FILE* a = fopen(path.c_str(), "rb");
    FILE* b = fopen(path.c_str(), "rb");
    FILE* c = fopen(path.c_str(), "rb");
    // Each reader has its own FILE, since a block reader takes more from the file than the line it
    // returns.
    TextLineReader reader(b), spans(c);
    char want[256], got[256], copy[256];
    int lines = 0;
    for (;;) {
      char* w = readTextLine(want, size, a);
      char* g = reader.next(got, size);
      const char* span = nullptr;
      const int n = spans.nextSpan(copy, size, &span);
      ASSERT_EQ(w == nullptr, g == nullptr) << size << " line " << lines;
      ASSERT_EQ(w == nullptr, n == 0) << size << " line " << lines;
      if (!w) break;
      ASSERT_STREQ(g, w) << size << " line " << lines;
      // The span (in the block or copied) holds the same bytes.
      ASSERT_EQ(std::string(span, n), std::string(w)) << size << " line " << lines;
      ++lines;
    }
    // With size 1 the first call already returns null, so no line is counted and the bound has to
    // be below 0.
    EXPECT_GT(lines, size > 1 ? 8 : -1);
    fclose(a);
    fclose(b);
    fclose(c);
  }
}

TEST(FileUtil, TempFilesAreExclusiveAndPrivate) {
  std::string dir = vorn_test::makeTempDir("temp");
  setenv("TEMP", dir.c_str(), 1);
  ByteString* name1;
  ByteString* name2;
  FILE* f1;
  FILE* f2;
  ASSERT_TRUE(createTempFile(&name1, &f1, "wb", nullptr));
  ASSERT_TRUE(createTempFile(&name2, &f2, "wb", ".ps"));
  EXPECT_NE(std::string(name1->text()), std::string(name2->text()));
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(name1->text()).rfind(dir + "/x", 0), 0u);
  EXPECT_EQ(std::string(name2->text()).substr(name2->length() - 3), ".ps");
  struct stat st;
  ASSERT_EQ(stat(name1->text(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A planted symbolic link under the next name is not followed: that name is skipped.
  fclose(f1);
  fclose(f2);
  unlink(name1->text());
  std::string target = dir + "/target";
  // The target does not exist. Opening the name through the link would create it, which the access
  // check below would show.
  ASSERT_EQ(symlink(target.c_str(), name1->text()), 0);
  ByteString* name3;
  FILE* f3;
  ASSERT_TRUE(createTempFile(&name3, &f3, "wb", nullptr));
  EXPECT_NE(std::string(name3->text()), std::string(name1->text()));
  EXPECT_NE(access(target.c_str(), F_OK), 0);
  fclose(f3);
  delete name1;
  delete name2;
  delete name3;
  unsetenv("TEMP");
}

TEST(FileUtil, WriteBytesToFileFailureIsVisible) {
  FILE* full = fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "/dev/full not available";
  // Without a buffer the write reaches the device at once and sets the error flag. With one, the
  // failure would show only at a flush or at fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  writeBytesToFile(full, "abcdef", 6);
  EXPECT_TRUE(ferror(full));
  fclose(full);
}

}  // namespace
