// Byte I/O: seek clamping, the memory buffer's growth and limits, copying between sources,
// and the file source's open results and messages.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileFaults.h"
#include "platform/Files.h"
#include "tests/pdfwriter/PdfWriterTestUtil.h"

using namespace PdfParser;

namespace {

// Each case first seeks to start, then applies offset from origin and checks the returned
// position. Results are held within 0 and the size: 80 + 50 gives 130 and ends at 100, while -200
// from the end gives -100 and ends at 0. The origin 7 is none of the known ones and leaves the
// position at 30.
TEST(ByteIO, SeekClampsIntoTheData) {
  std::string hundred(100, 'x');
  MemoryIO io(hundred.data(), 100);
  struct Case {
    int64_t start, offset;
    int origin;
    int64_t expected;
  } cases[] = {
      {0, -10, kSeekStart, 0}, {0, 5, kSeekEnd, 100},       {0, -200, kSeekEnd, 0},
      {80, 50, kSeekCurrent, 100}, {80, -90, kSeekCurrent, 0}, {30, 0, 7, 30},
      {0, 40, kSeekStart, 40}, {0, -1, kSeekEnd, 99},
  };
  for (const Case& c : cases) {
    io.Seek(c.start, kSeekStart);
    EXPECT_EQ(io.Seek(c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
  }
  // With no data at all, Seek answers -1 rather than clamping to 0, so callers can tell this state
  // from a valid position 0.
  MemoryIO empty;
  char b;
  EXPECT_EQ(empty.Seek(0, kSeekCurrent), -1);
  EXPECT_EQ(empty.Read(&b, 1), 0);
}

TEST(ByteIO, MemoryGrowsWithItsWrites) {
  MemoryIO io;
  EXPECT_EQ(io.Write("0123456789", 10), 10);
  // The first allocation already leaves room beyond the ten bytes written; Size counts only the
  // written ones.
  EXPECT_EQ(io.Capacity(), 20);
  EXPECT_EQ(io.Size(), 10);
  // Truncate cuts at the current position, so this seek decides the new length.
  io.Seek(4, kSeekStart);
  io.Truncate();
  EXPECT_EQ(pdfwriter_test::bytesOf(io), "0123");
  // Many small appends grow the buffer a few times, not once per write.
  MemoryIO many;
  // Counts changes of capacity. The loop writes 1000000 bytes in steps of 10, so staying under 40
  // growths requires steps that get larger with the buffer; a fixed small step would need
  // thousands.
  int grown = 0;
  int64_t capacity = 0;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(many.Write("abcdefghij", 10), 10);
    if (many.Capacity() != capacity) ++grown, capacity = many.Capacity();
  }
  EXPECT_EQ(many.Size(), 1000000);
  EXPECT_LT(grown, 40);
  // A request the heap cannot meet is reported, and the buffer stays as it was.
  EXPECT_FALSE(many.Reserve(INT64_MAX / 2));
  EXPECT_EQ(many.Size(), 1000000);
  // Writing one more byte shows the buffer still works after the refused Reserve. It also leaves
  // the position above zero, which is what makes adding INT64_MAX overflow below.
  EXPECT_EQ(many.Write("x", 1), 1);
  // A write whose end would overflow the position is refused, not wrapped.
  EXPECT_EQ(many.Write("x", INT64_MAX), 0);
}

TEST(ByteIO, AttachedBuffersNeverGrow) {
  char buffer[16] = {};
  MemoryIO io;
  io.Attach(buffer, 16);
  io.Seek(10, kSeekStart);
  // From position 10 only 6 of the 16 bytes are left, so the write is cut to 6 and returns that
  // count instead of failing.
  EXPECT_EQ(io.Write("0123456789", 10), 6);
  EXPECT_EQ(std::string(buffer + 10, 6), "012345");
  EXPECT_FALSE(io.Owned());
  // Attaching null drops the outside buffer and puts the object back in its owning, empty state.
  io.Attach(nullptr, 0);
  EXPECT_TRUE(io.Owned());
  EXPECT_EQ(io.Size(), 0);
}

TEST(ByteIO, CopyFromHonoursTheLimit) {
  const std::string text = "0123456789";
  MemoryIO source(text.data(), 10);
  source.Seek(4, kSeekStart);
  MemoryIO all;
  // Copying starts at the source's position, not at its beginning: 10 - 4 leaves 6 bytes, and the
  // limit of 1000 is only an upper bound.
  EXPECT_EQ(all.CopyFrom(source, 1000), 6);
  EXPECT_EQ(pdfwriter_test::bytesOf(all), "456789");
  source.Seek(0, kSeekStart);
  MemoryIO some;
  EXPECT_EQ(some.CopyFrom(source, 3), 3);
  EXPECT_EQ(pdfwriter_test::bytesOf(some), "012");
  MemoryIO none;
  // The source still has seven unread bytes here, so the zero results come from the limit alone.
  EXPECT_EQ(none.CopyFrom(source, 0), 0);
  EXPECT_EQ(none.CopyFrom(source, -5), 0);
  // A copy of a copy is independent of its source.
  MemoryIO copy(all);
  // Overwrites the first byte in place; if the two shared storage, the copy would read "X56789".
  all.Seek(0, kSeekStart);
  all.Write("X", 1);
  EXPECT_EQ(pdfwriter_test::bytesOf(copy), "456789");
}

std::string tempFile(const std::string& dir, const std::string& name, const std::string& data) {
  const std::string path = dir + "/" + name;
  vorn_test::writeFile(path, data);
  return path;
}

// The FileIO constructor reports a failed open by throwing its message as a string. This turns it
// into a return value, with an empty string meaning the file opened. The default access includes
// writing, which the sharing test relies on.
std::string openMessage(const std::string& path, plat::DWORD access = plat::GENERIC_READ | plat::GENERIC_WRITE) {
  try {
    FileIO f(path.c_str(), access, plat::FILE_SHARE_READ);
  } catch (const std::string& m) {
    return m;
  }
  return "";
}

TEST(ByteIO, FileOpenResultsAndMessages) {
  const std::string dir = vorn_test::makeTempDir("byteio-open");
  const std::string path = tempFile(dir, "a.pdf", "%PDF-1.4 data");
  EXPECT_EQ(openMessage(dir + "/missing.pdf"), "File not found.");
  EXPECT_EQ(openMessage(dir + "/no-folder/missing.pdf"), "File not found.");
  EXPECT_EQ(openMessage(path), "");
  {
    // A holder that lets others read but not write: the editor's open is refused.
    FILE* held = plat::_fsopen(path.c_str(), "rb", plat::_SH_DENYWR);
    ASSERT_TRUE(held);
    EXPECT_EQ(openMessage(path), "Access denied.");
    std::fclose(held);
  }
  {
    // The same path has just opened without error, so this refusal can only come from the injected
    // fault.
    plat::ScopedFileFaults faults(plat::failingCall(plat::FileCall::CreateFileA, plat::ERROR_ACCESS_DENIED));
    EXPECT_EQ(openMessage(path), "Access denied.");
  }
  {
    plat::ScopedFileFaults faults(plat::failingCall(plat::FileCall::CreateFileA, plat::ERROR_SHARING_VIOLATION));
    EXPECT_EQ(openMessage(path), "Access denied.");
  }
  {
    // An error code without a message of its own falls back to the general text.
    plat::ScopedFileFaults faults(plat::failingCall(plat::FileCall::CreateFileA, plat::ERROR_GEN_FAILURE));
    EXPECT_EQ(openMessage(path), "Unknown error reported.");
  }
  // A null path does not throw: the object stays closed, and reads and seeks on it fail quietly.
  FileIO none(nullptr, plat::GENERIC_READ, plat::FILE_SHARE_READ);
  char b;
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(none.Read(&b, 1), 0);
  EXPECT_EQ(none.Seek(0, kSeekStart), -1);
  FileIO once(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ);
  // Opening an object that already holds a file is refused with -3.
  EXPECT_EQ(once.Open(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ), -3);
}

TEST(ByteIO, FilePathsOfAnyLength) {
  // A path far beyond 260 bytes is kept whole.
  std::string dir = vorn_test::makeTempDir("byteio-long");
  // Six folders of 61 characters each, slash included, add 366 to the path while every single name
  // stays short. Each must be made before the next, as mkdir creates one level only.
  for (int i = 0; i < 6; ++i) {
    dir += "/" + std::string(60, static_cast<char>('a' + i));
    ::mkdir(dir.c_str(), 0700);
  }
  const std::string path = tempFile(dir, "long.pdf", "abc");
  ASSERT_GT(path.size(), 360u);
  FileIO f(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ);
  EXPECT_EQ(f.Path(), path);
  EXPECT_EQ(f.Size(), 3);
}

TEST(ByteIO, FileReadsWritesAndTruncates) {
  const std::string dir = vorn_test::makeTempDir("byteio-rw");
  std::string data;
  // The repeating alphabet ties each byte to its offset, so data read from a slightly wrong place
  // shows up as a mismatch.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + i % 26);
  const std::string path = tempFile(dir, "rw.bin", data);
  FileIO f(path.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE, plat::FILE_SHARE_READ);
  EXPECT_EQ(f.Size(), 200000);
  // Backward and forward reads through the block cache see the file's bytes.
  for (int64_t at : {199990, 150000, 149990, 70000, 1, 0, 131072, 131071}) {
    char buf[10];
    f.Seek(at, kSeekStart);
    const int64_t n = f.Read(buf, 10);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), data.substr(static_cast<size_t>(at), 10)) << at;
  }
  std::string big(100000, '\0');
  f.Seek(50000, kSeekStart);
  EXPECT_EQ(f.Read(&big[0], 100000), 100000);
  EXPECT_EQ(big, data.substr(50000, 100000));
  // A write replaces what the cache held.
  f.Seek(10, kSeekStart);
  char first[4];
  // Brings the old bytes 10 to 13 into the cache, so that the write below has something stale to
  // replace.
  f.Read(first, 4);
  f.Seek(10, kSeekStart);
  EXPECT_EQ(f.Write("XYZ", 3), 3);
  f.Seek(9, kSeekStart);
  char back[5];
  EXPECT_EQ(f.Read(back, 5), 5);
  // Bytes 9 and 13 must be the original ones, on either side of the three written at 10 to 12.
  EXPECT_EQ(std::string(back, 5), data.substr(9, 1) + "XYZ" + data.substr(13, 1));
  f.Seek(0, kSeekEnd);
  EXPECT_EQ(f.Write("END", 3), 3);
  EXPECT_EQ(f.Size(), 200003);
  f.Seek(1000, kSeekStart);
  EXPECT_TRUE(f.Truncate());
  EXPECT_EQ(f.Size(), 1000);
  EXPECT_TRUE(f.Flush());
  EXPECT_TRUE(f.Close());
  // Reads the file again by its path after closing, so the length checked is the one on disk.
  EXPECT_EQ(vorn_test::readFile(path).size(), 1000u);
}

// Reads near the end of a file ask the file only for the bytes it has: one call a block,
// none at the end itself, and a read at the end keeps the cached block.
TEST(ByteIO, FileReadsStopAtTheKnownEnd) {
  const std::string dir = vorn_test::makeTempDir("byteio-end");
  const std::string data(100, 'x');
  const std::string path = tempFile(dir, "end.bin", data);
  FileIO f(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ);
  std::vector<plat::FileCallRecord> log;
  {
    plat::ScopedFileFaults faults;
    plat::setFileCallLogging(true);
    char buf[200];
    f.Seek(90, kSeekStart);
    // Only 10 bytes remain from 90, so the file is asked for 10, not 20. The read at 95 is then
    // served from that block, and the one at 0 needs a second call, for 100 bytes.
    EXPECT_EQ(f.Read(buf, 20), 10);
    EXPECT_EQ(f.Read(buf, 20), 0);
    f.Seek(95, kSeekStart);
    EXPECT_EQ(f.Read(buf, 5), 5);
    f.Seek(0, kSeekStart);
    EXPECT_EQ(f.Read(buf, 200), 100);
    log = plat::fileCallLog();
  }
  std::vector<uint64_t> reads;
  for (const auto& r : log) {
    if (r.call == plat::FileCall::ReadFile) reads.push_back(r.requested);
  }
  EXPECT_EQ(reads, (std::vector<uint64_t>{10, 100}));
}

TEST(ByteIO, FileWritesReportShortAndFailedWrites) {
  const std::string dir = vorn_test::makeTempDir("byteio-faults");
  const std::string path = tempFile(dir, "f.bin", "0123456789");
  FileIO f(path.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE, plat::FILE_SHARE_READ);
  {
    plat::ScopedFileFaults faults(plat::shortWrite(2));
    f.Seek(0, kSeekEnd);
    EXPECT_EQ(f.Write("abcdef", 6), 2);
    // A write that stores fewer bytes than requested counts as an error, even though part of the
    // data went in.
    EXPECT_EQ(f.LastError(), plat::ERROR_WRITE_FAULT);
  }
  {
    plat::ScopedFileFaults faults(plat::writeFailsAfter(3));
    f.Seek(0, kSeekEnd);
    EXPECT_EQ(f.Write("abcdef", 6), 3);
    EXPECT_EQ(f.LastError(), plat::ERROR_DISK_FULL);
    EXPECT_EQ(FileErrorText(f.LastError()), "The disk is full.");
  }
  {
    plat::ScopedFileFaults faults(plat::failingCall(plat::FileCall::FlushFileBuffers, plat::ERROR_WRITE_FAULT));
    EXPECT_FALSE(f.Flush());
    // The injected failure is used up by the first Flush, and the object is still usable
    // afterwards.
    EXPECT_TRUE(f.Flush());
  }
  // The partly written bytes stay in the file and are counted: 10 + 2 + 3.
  EXPECT_EQ(f.Size(), 15);
}

}  // namespace
