/*
 * Moves bytes between callers and either a memory block or a Windows file handle, with one 64-bit
 * position per object for both reading and writing. CopyFrom joins two such objects using only
 * their virtual Seek, Size, Read and Write. Memory writes grow an owned buffer through Reserve,
 * while an attached buffer keeps its size. File reads look in a single cached block first and
 * reach the file through ReadAt; Write and Truncate empty that block before they touch the file.
 * The file's own pointer is not kept in step with position_, so MoveTo runs before a transfer or a
 * cut.
 */
#include "pdfwriter/ByteIO.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/Checked.h"
#include "foundation/Memory.h"
#include "platform/Files.h"

namespace PdfParser {

namespace {

constexpr int64_t kCacheBytes = 64 * 1024;
// Largest single WriteFile or ReadFile request (a DWORD count).
constexpr int64_t kMaxTransfer = int64_t(1) << 30;

// The clamped target of a seek, shared by both implementations.
int64_t seekTarget(int64_t size, int64_t position, int64_t offset, int origin) {
  // Clamping the offset, not the sum, keeps the addition from overflowing: with size 100 and
  // position 40, an offset of INT64_MAX from the current position becomes 60 and the target 100.
  // From the end only offsets below 0 move back, so -10 gives 90 and 10 gives 100. An unknown
  // origin leaves the position alone.
  switch (origin) {
    case kSeekStart: return std::clamp<int64_t>(offset, 0, size);
    case kSeekEnd: return size + std::clamp<int64_t>(offset, -size, 0);
    case kSeekCurrent: return position + std::clamp<int64_t>(offset, -position, size - position);
    default: return position;
  }
}

}  // namespace

BaseIO::~BaseIO() = default;

int64_t BaseIO::CopyFrom(BaseIO& source, int64_t limit) {
  const int64_t p = source.Seek(0, kSeekCurrent);
  if (p < 0) return 0;
  const int64_t remaining = source.Size() - p;
  int64_t n = limit >= remaining ? remaining : (limit > 0 ? limit : 0);
  if (n <= 0) return 0;
  int64_t chunk = std::min<int64_t>(n, 1 << 20);
  // Starts at 1 MiB or less and halves until an allocation succeeds; chunk reaching 0 means that
  // not even one byte was available.
  unsigned char* buffer = nullptr;
  while (chunk > 0 && !(buffer = static_cast<unsigned char*>(tryMemAlloc(chunk)))) chunk /= 2;
  if (!buffer) return 0;
  int64_t total = 0;
  while (n > 0) {
    const int64_t got = source.Read(buffer, std::min(chunk, n));
    if (got <= 0) break;
    const int64_t put = Write(buffer, got);
    if (put > 0) total += put;
    // The source has already moved past got bytes, so after a short write its position is ahead of
    // what arrived here.
    if (put != got) break;
    n -= got;
  }
  memFree(buffer);
  return total;
}

// ---- MemoryIO ----

MemoryIO::MemoryIO(const void* bytes, int64_t n) {
  if (bytes && n > 0) {
    data_ = static_cast<unsigned char*>(tryMemAlloc(n));
    if (!data_) throw std::string("Heap memory allocation failure in MemoryIO.");
    std::memcpy(data_, bytes, static_cast<size_t>(n));
    capacity_ = size_ = n;
  }
}

MemoryIO::MemoryIO(const MemoryIO& other) : BaseIO() { *this = other; }

MemoryIO& MemoryIO::operator=(const MemoryIO& other) {
  if (this == &other) return *this;
  // The old contents go before the new allocation, so when that throws the object is left empty.
  // The copy is owned even when the other buffer is attached, and its capacity is the other's
  // size, not the other's capacity.
  Free();
  const int64_t n = other.size_;
  if (n > 0) {
    data_ = static_cast<unsigned char*>(tryMemAlloc(n));
    if (!data_) throw std::string("Heap memory allocation failure in MemoryIO.");
    std::memcpy(data_, other.data_, static_cast<size_t>(n));
    capacity_ = n;
  }
  size_ = n;
  position_ = std::min(other.position_, n);
  return *this;
}

MemoryIO::~MemoryIO() { Free(); }

void MemoryIO::Free() {
  // An attached buffer stays with the caller; resetting owned_ lets later writes allocate a buffer
  // of the object's own.
  if (owned_) memFree(data_);
  data_ = nullptr;
  position_ = capacity_ = size_ = 0;
  owned_ = true;
}

void MemoryIO::Attach(void* bytes, int64_t n) {
  Free();
  if (bytes && n > 0) {
    data_ = static_cast<unsigned char*>(bytes);
    capacity_ = size_ = n;
    owned_ = false;
  }
}

bool MemoryIO::Reserve(int64_t n) {
  if (!owned_) return capacity_ >= n;
  if (capacity_ >= n) return true;
  unsigned char* grown = static_cast<unsigned char*>(tryMemRealloc(data_, n));
  if (!grown) return false;
  data_ = grown;
  capacity_ = n;
  return true;
}

int64_t MemoryIO::Read(void* buffer, int64_t n) {
  if (!data_ || !buffer || n <= 0) return 0;
  const int64_t count = std::min(n, size_ - position_);
  if (count <= 0) return 0;
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t MemoryIO::Seek(int64_t offset, int origin) {
  // An empty object reports -1 even for Seek(0, kSeekCurrent), which CopyFrom takes as nothing to
  // copy.
  if (!data_ || size_ == 0) return -1;
  position_ = seekTarget(size_, position_, offset, origin);
  return position_;
}

int64_t MemoryIO::Write(const void* buffer, int64_t n) {
  if (!buffer || n < 0) return 0;
  int64_t end = 0;
  if (!checkedSum(position_, n, &end)) return 0;
  if (end > capacity_ && owned_) {
    // Twice what this write needs, or twice the buffer, whichever is more, so that a run of
    // small appends grows the buffer a logarithmic number of times.
    int64_t want = 0;
    // A first write of 10 bytes asks for 20; 15 more at position 10 need 25 and ask for max(40,
    // 40) = 40. When the sum overflows want falls back to end, and a refused larger request is
    // followed by one for exactly end.
    if (!checkedSum(end, n, &want)) want = end;
    if (capacity_ <= INT64_MAX / 2) want = std::max(want, capacity_ * 2);
    if (!Reserve(want)) Reserve(end);
  }
  // What still does not fit is cut: 5 bytes at position 8 of an attached 10-byte buffer store 2
  // and return 2.
  const int64_t count = std::min(n, capacity_ - position_);
  if (count <= 0) return 0;
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  if (size_ < position_) size_ = position_;
  return count;
}

bool MemoryIO::Truncate() {
  // The position never exceeds the size, so this can only shrink the data; the capacity stays for
  // later writes.
  size_ = position_;
  return true;
}

// ---- FileIO ----

FileIO::FileIO(const char* path, plat::DWORD access, plat::DWORD share) {
  if (!path || !*path) return;
  switch (Open(path, access, share)) {
    case 0: return;
    case -1: throw std::string("File not found.");
    case -2: throw std::string("Access denied.");
    case -3: throw std::string("Object already initialized.");
    default: throw std::string("Unknown error reported.");
  }
}

FileIO::~FileIO() {
  Close();
  memFree(cache_);
}

int FileIO::Open(const char* path, plat::DWORD access, plat::DWORD share) {
  if (!path || !*path) return -1;
  if (handle_) return -3;
  plat::HANDLE h =
      plat::CreateFileA(path, access, share, nullptr, plat::OPEN_EXISTING, plat::FILE_FLAG_RANDOM_ACCESS, nullptr);
  // A failed CreateFileA returns INVALID_HANDLE_VALUE, not null; it is kept out of handle_, where
  // null alone means closed.
  if (h == plat::INVALID_HANDLE_VALUE) {
    lastError_ = plat::GetLastError();
    switch (lastError_) {
      case plat::ERROR_FILE_NOT_FOUND:
      case plat::ERROR_PATH_NOT_FOUND: return -1;
      case plat::ERROR_ACCESS_DENIED:
      case plat::ERROR_SHARING_VIOLATION: return -2;
      default: return -4;
    }
  }
  handle_ = h;
  path_ = path;
  access_ = access;
  share_ = share;
  lastError_ = 0;
  position_ = 0;
  size_ = -1;
  cacheLength_ = 0;
  return 0;
}

bool FileIO::Close() {
  if (!handle_) return true;
  // The state is cleared before CloseHandle, so the object counts as closed even when that call
  // fails. The cache memory stays for a later Open.
  plat::HANDLE h = handle_;
  handle_ = nullptr;
  cacheLength_ = 0;
  size_ = -1;
  position_ = 0;
  if (!plat::CloseHandle(h)) {
    NoteFailure();
    return false;
  }
  return true;
}

void FileIO::NoteFailure() {
  lastError_ = plat::GetLastError();
  // Keeps LastError from reading 0, its value for no failure, after a call that failed.
  if (lastError_ == 0) lastError_ = plat::ERROR_GEN_FAILURE;
}

bool FileIO::MoveTo(int64_t position) {
  plat::LONG high = static_cast<plat::LONG>(position >> 32);
  // 0xFFFFFFFF is both the failure result and a possible low half of a real position, so only an
  // error code set after this reset tells them apart. Position 5 GiB, 0x140000000, goes in as high
  // 1 and low 0x40000000.
  plat::SetLastError(plat::NO_ERROR);
  plat::DWORD low = plat::SetFilePointer(handle_, static_cast<plat::LONG>(position & 0xFFFFFFFF), &high, plat::FILE_BEGIN);
  if (low == plat::INVALID_SET_FILE_POINTER && plat::GetLastError() != plat::NO_ERROR) {
    NoteFailure();
    return false;
  }
  return true;
}

int64_t FileIO::ReadAt(int64_t position, void* buffer, int64_t n) {
  if (!MoveTo(position)) return -1;
  int64_t total = 0;
  while (total < n) {
    plat::DWORD got = 0;
    const int64_t ask = std::min(n - total, kMaxTransfer);
    if (!plat::ReadFile(handle_, static_cast<char*>(buffer) + total, static_cast<plat::DWORD>(ask), &got, nullptr)) {
      NoteFailure();
      // Bytes read before the failure still count; -1 is only for a read that got nothing.
      return total > 0 ? total : -1;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

int64_t FileIO::Read(void* buffer, int64_t n) {
  if (!handle_ || !buffer || n <= 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int64_t total = 0;
  while (total < n) {
    // At the known end there is nothing to read (and the cached block stays).
    if (size_ >= 0 && position_ >= size_) break;
    // The loop first serves what the block holds, then fetches the rest; an emptied block has
    // cacheLength_ 0 and matches no position.
    if (position_ >= cacheStart_ && position_ < cacheStart_ + cacheLength_) {
      const int64_t count = std::min(n - total, cacheStart_ + cacheLength_ - position_);
      std::memcpy(out + total, cache_ + (position_ - cacheStart_), static_cast<size_t>(count));
      total += count;
      position_ += count;
      continue;
    }
    int64_t want = n - total;
    if (size_ >= 0) want = std::min(want, size_ - position_);
    if (want >= kCacheBytes) {
      // A large read goes straight into the caller's buffer.
      const int64_t got = ReadAt(position_, out + total, want);
      if (got <= 0) break;
      total += got;
      position_ += got;
      break;
    }
    if (!cache_ && !(cache_ = static_cast<unsigned char*>(tryMemAlloc(kCacheBytes)))) {
      const int64_t got = ReadAt(position_, out + total, want);
      if (got > 0) {
        total += got;
        position_ += got;
      }
      break;
    }
    // A miss just before the cached block (a backward walk) fills the block that ends
    // where the cached one starts; any other miss fills the block from the position.
    int64_t from = position_;
    // With the block at 100000, a one-byte read at 99999 loads 34464 to 99999; at 90000 it loads
    // 24465 to 90000, as the end is the smaller of the old start and the request's end.
    if (cacheLength_ > 0 && position_ < cacheStart_ && cacheStart_ - position_ < kCacheBytes) {
      from = std::max<int64_t>(0, std::min(cacheStart_, position_ + want) - kCacheBytes);
    }
    // A block that would run past the known end asks for the bytes up to it only, so the
    // read ends without asking the file again for what is not there.
    const int64_t fill = size_ >= from ? std::min<int64_t>(kCacheBytes, size_ - from) : kCacheBytes;
    const int64_t got = fill > 0 ? ReadAt(from, cache_, fill) : 0;
    cacheStart_ = from;
    cacheLength_ = got > 0 ? got : 0;
    if (got <= 0) break;
  }
  return total;
}

int64_t FileIO::Seek(int64_t offset, int origin) {
  if (!handle_) return -1;
  const int64_t size = Size();
  if (size < 0) return -1;
  position_ = seekTarget(size, position_, offset, origin);
  return position_;
}

int64_t FileIO::Size() {
  if (!handle_) return 0;
  if (size_ < 0) {
    plat::DWORD high = 0;
    plat::SetLastError(plat::NO_ERROR);
    plat::DWORD low = plat::GetFileSize(handle_, &high);
    if (low == plat::INVALID_FILE_SIZE && plat::GetLastError() != plat::NO_ERROR) {
      NoteFailure();
      return -1;
    }
    size_ = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
  }
  return size_;
}

int64_t FileIO::Write(const void* buffer, int64_t n) {
  if (!handle_ || !buffer || n <= 0) return 0;
  cacheLength_ = 0;
  if (!MoveTo(position_)) return 0;
  int64_t total = 0;
  while (total < n) {
    plat::DWORD put = 0;
    const int64_t ask = std::min(n - total, kMaxTransfer);
    const bool ok = plat::WriteFile(handle_, static_cast<const char*>(buffer) + total, static_cast<plat::DWORD>(ask), &put,
                                    nullptr) != 0;
    // put is counted before the result is checked, so position_ moves past what a failing call
    // still wrote.
    total += put;
    if (!ok) {
      NoteFailure();
      break;
    }
    if (put < ask) {
      // A write that reports success with less than it was given: the rest did not go out.
      lastError_ = plat::ERROR_WRITE_FAULT;
      break;
    }
  }
  position_ += total;
  if (size_ >= 0 && position_ > size_) size_ = position_;
  if (total < n) size_ = -1;  // ask the file again
  return total;
}

bool FileIO::Truncate() {
  if (!handle_) return false;
  cacheLength_ = 0;
  size_ = -1;
  // SetEndOfFile cuts at the file's own pointer, which cached reads leave behind, so it is moved
  // to position_ first.
  if (!MoveTo(position_)) return false;
  if (!plat::SetEndOfFile(handle_)) {
    NoteFailure();
    return false;
  }
  return true;
}

bool FileIO::Flush() {
  if (!handle_) return false;
  if (!durable_) return true;
  if (!plat::FlushFileBuffers(handle_)) {
    NoteFailure();
    return false;
  }
  return true;
}

std::string FileErrorText(plat::DWORD error) {
  switch (error) {
    case plat::ERROR_DISK_FULL: return "The disk is full.";
    case plat::ERROR_ACCESS_DENIED: return "Access denied.";
    case plat::ERROR_SHARING_VIOLATION: return "The file is in use.";
    case plat::ERROR_FILE_NOT_FOUND:
    case plat::ERROR_PATH_NOT_FOUND: return "File not found.";
    case plat::ERROR_WRITE_FAULT: return "Writing to the file failed.";
    case plat::ERROR_READ_FAULT: return "Reading the file failed.";
    case plat::ERROR_FILE_TOO_LARGE: return "The file is too large.";
    case plat::ERROR_FILE_EXISTS:
    case plat::ERROR_ALREADY_EXISTS: return "The file exists.";
    case plat::ERROR_NOT_SAME_DEVICE: return "The files are on different devices.";
    default: return "The file call failed (error " + std::to_string(error) + ").";
  }
}

}  // namespace PdfParser
