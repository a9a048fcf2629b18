// Byte I/O of the editable object model: one abstract source and sink, BaseIO, over a
// growing buffer in memory (MemoryIO) or a file opened for random access (FileIO).
//
// Positions and sizes are 64-bit byte counts. Seek origins: 0 from the start, 1 from the
// end, 2 from the current position; the target is clamped into the data (see Seek), and
// Seek(0, 2) is how a caller asks for the current position. Reads and writes report the
// count actually moved: every writer of the object model checks it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/PlatformTypes.h"

namespace PdfParser {

enum SeekOrigin { kSeekStart = 0, kSeekEnd = 1, kSeekCurrent = 2 };

class BaseIO {
 public:
  virtual ~BaseIO();
  virtual int64_t Read(void* buffer, int64_t n) = 0;
  // The new position, or -1 when there is nothing to position in.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Write(const void* buffer, int64_t n) = 0;
  virtual int64_t Size() = 0;
  // Ends the data at the current position; false when that failed.
  virtual bool Truncate() = 0;
  // Makes what was written durable (a file's data on the disk); true for memory.
  virtual bool Flush() { return true; }

  // Copies from the source's current position onto this one's, at most limit bytes (all
  // that is left when limit is at least that, nothing for a limit of 0 or below). Returns
  // the count written; a read that gives nothing or a short write ends the copy.
  int64_t CopyFrom(BaseIO& source, int64_t limit);
};

class MemoryIO : public BaseIO {
 public:
  // An owned copy of n bytes (none when bytes is null or n <= 0). Throws "Heap memory
  // allocation failure in MemoryIO." when the copy cannot be allocated.
  explicit MemoryIO(const void* bytes = nullptr, int64_t n = 0);
  MemoryIO(const MemoryIO& other);
  MemoryIO& operator=(const MemoryIO& other);
  ~MemoryIO() override;

  // Takes the caller's buffer in place (not owned, never grown; writes past its end are
  // cut), or becomes empty and owned when bytes is null or n <= 0.
  void Attach(void* bytes, int64_t n);
  // Grows an owned buffer to at least n bytes; false when it is not owned or the memory is
  // not there (nothing changes then).
  bool Reserve(int64_t n);

  int64_t Read(void* buffer, int64_t n) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Write(const void* buffer, int64_t n) override;
  int64_t Size() override { return size_; }
  bool Truncate() override;

  const unsigned char* Data() const { return data_; }
  int64_t Position() const { return position_; }
  int64_t Capacity() const { return capacity_; }
  bool Owned() const { return owned_; }

 private:
  void Free();

  unsigned char* data_ = nullptr;
  int64_t position_ = 0;
  int64_t capacity_ = 0;
  int64_t size_ = 0;
  bool owned_ = true;
};

// A file through the Windows file calls of platform/Files.h. Reads go through a block cache
// (the parser reads a byte at a time); writes go straight to the file at the position.
class FileIO : public BaseIO {
 public:
  // Opens path (OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS) unless it is null or empty, and
  // throws by Open's result: -1 "File not found.", -2 "Access denied.", -3 "Object already
  // initialized.", anything else "Unknown error reported.".
  FileIO(const char* path, plat::DWORD access, plat::DWORD share);
  ~FileIO() override;
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;

  // 0 opened; -1 no path, or the file or its folder is missing; -2 access denied or a
  // sharing violation; -3 a file is already open; -4 any other failure.
  int Open(const char* path, plat::DWORD access, plat::DWORD share);
  // Closes the file (the object then behaves as a closed file); false when closing failed.
  bool Close();
  bool IsOpen() const { return handle_ != nullptr; }
  const std::string& Path() const { return path_; }
  plat::DWORD Access() const { return access_; }
  plat::DWORD Share() const { return share_; }
  plat::HANDLE Handle() const { return handle_; }
  // GetLastError of the last failed call on the file (0 when none failed).
  plat::DWORD LastError() const { return lastError_; }
  // false: Flush only checks that the file is open, the data is not forced to the disk (a
  // scratch file that is flushed once, whole, before anyone sees it).
  void SetDurable(bool durable) { durable_ = durable; }

  int64_t Read(void* buffer, int64_t n) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Write(const void* buffer, int64_t n) override;
  int64_t Size() override;
  bool Truncate() override;
  bool Flush() override;

 private:
  bool MoveTo(int64_t position);
  int64_t ReadAt(int64_t position, void* buffer, int64_t n);
  void NoteFailure();

  plat::HANDLE handle_ = nullptr;
  std::string path_;
  plat::DWORD access_ = 0;
  plat::DWORD share_ = 0;
  plat::DWORD lastError_ = 0;
  int64_t position_ = 0;
  int64_t size_ = -1;  // known size, -1 until asked
  unsigned char* cache_ = nullptr;
  int64_t cacheStart_ = 0;
  int64_t cacheLength_ = 0;
  bool durable_ = true;
};

// A text for a file call's error code ("The disk is full." ...), for messages.
std::string FileErrorText(plat::DWORD error);

}  // namespace PdfParser
