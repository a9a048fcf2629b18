// DIBs saved as BMP and JPEG files. Either file is written as a new file beside its target
// ("qvb", random hex digits, ".tmp" in the target's folder, the target's permissions
// taken), flushed, and moved over the target (MoveFileExA, which flushes the folder), so the
// target holds its old bytes or the whole new file; a failure removes the new file.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/Vorn.h"
#include "platform/Files.h"
#include "platform/Imaging.h"

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The new file beside the target: made exclusively, for writing, with the target's
// permissions when the target exists. Deleted at the end unless it was moved into place.
class FileBeside {
 public:
  explicit FileBeside(const std::string& target) {
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
    const std::string folder = folderOf(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
      char part[32];
      std::snprintf(part, sizeof part, "qvb%012llx.tmp", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
      name_ = folder + "/" + part;
      handle_ = plat::CreateFileA(name_.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_NEW,
                                  plat::FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ != plat::INVALID_HANDLE_VALUE) break;
      if (plat::GetLastError() != plat::ERROR_FILE_EXISTS) break;
    }
    if (handle_ == plat::INVALID_HANDLE_VALUE) {
      name_.clear();
      return;
    }
    // It takes the target's place, so it takes its permissions and owner first.
    if (!plat::copyFilePermissions(target.c_str(), handle_) && plat::GetLastError() != plat::ERROR_FILE_NOT_FOUND) {
      discard();
    }
  }
  ~FileBeside() { discard(); }
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;

  bool ok() const { return !name_.empty(); }
  plat::HANDLE handle() const { return handle_; }
  const std::string& name() const { return name_; }

  // Closes the file (the caller opens it again by name).
  bool close() {
    plat::HANDLE h = handle_;
    handle_ = plat::INVALID_HANDLE_VALUE;
    return h == plat::INVALID_HANDLE_VALUE || plat::CloseHandle(h);
  }

  // Flushes and closes the file and moves it over the target.
  bool putInPlace(const std::string& target) {
    if (!ok()) return false;
    if (handle_ == plat::INVALID_HANDLE_VALUE) {
      handle_ = plat::CreateFileA(name_.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::OPEN_EXISTING,
                                  plat::FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ == plat::INVALID_HANDLE_VALUE) return false;
    }
    if (!plat::FlushFileBuffers(handle_) || !close()) return false;
    if (!plat::MoveFileExA(name_.c_str(), target.c_str(),
                           plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH)) {
      // A move whose folder could not be flushed has still been made: the new file is gone.
      const plat::HANDLE left = plat::CreateFileA(name_.c_str(), 0, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                                  nullptr, plat::OPEN_EXISTING, 0, nullptr);
      if (left != plat::INVALID_HANDLE_VALUE) {
        plat::CloseHandle(left);
        return false;
      }
      if (plat::GetLastError() != plat::ERROR_FILE_NOT_FOUND) return false;
    }
    name_.clear();
    return true;
  }

 private:
  void discard() {
    close();
    if (!name_.empty()) plat::DeleteFileA(name_.c_str());
    name_.clear();
  }

  plat::HANDLE handle_ = plat::INVALID_HANDLE_VALUE;
  std::string name_;
};

// Writes n bytes (in pieces the 32-bit count can carry); the bytes written are added to
// *count. False when a write fails or comes back short.
bool writeAll(plat::HANDLE file, const void* data, uint64_t n, uint64_t* count) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const plat::DWORD ask = static_cast<plat::DWORD>(n > (uint64_t(1) << 30) ? (uint64_t(1) << 30) : n);
    plat::DWORD put = 0;
    const bool ok = plat::WriteFile(file, p, ask, &put, nullptr);
    *count += put;
    if (!ok || put != ask) return false;
    p += put;
    n -= put;
  }
  return true;
}

void putLittle16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void putLittle32(uint8_t* p, uint32_t v) {
  putLittle16(p, v);
  putLittle16(p + 2, v >> 16);
}

// The imaging library's class identifier of the encoder for a MIME type.
bool findImageEncoder(const char* mime, plat::Gdiplus::CLSID* clsid) {
  using namespace plat::Gdiplus;
  plat::UINT count = 0, size = 0;
  if (GetImageEncodersSize(&count, &size) != Ok || count == 0 || size < count * sizeof(ImageCodecInfo)) return false;
  std::vector<uint64_t> storage((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* encoders = reinterpret_cast<ImageCodecInfo*>(storage.data());
  if (GetImageEncoders(count, size, encoders) != Ok) return false;
  for (plat::UINT i = 0; i < count; ++i) {
    const plat::WCHAR* m = encoders[i].MimeType;
    size_t k = 0;
    while (m && m[k] && mime[k] && m[k] == static_cast<unsigned char>(mime[k])) ++k;
    if (m && m[k] == 0 && mime[k] == 0) {
      *clsid = encoders[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace QVBVorn {

unsigned long SaveDIBToFile(const char* path, const BITMAPINFO& info, unsigned char* bits) {
  try {
    if (!path || !*path) return 0;
    const plat::BITMAPINFOHEADER& h = info.bmiHeader;
    const uint64_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? uint64_t(1) << h.biBitCount : 0);
    uint64_t imageBytes = h.biSizeImage;
    if (imageBytes == 0) {
      const uint64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
      const uint64_t width = h.biWidth < 0 ? 0 : uint64_t(h.biWidth);
      imageBytes = height * (((uint64_t(h.biBitCount) * width + 31) >> 3) & ~uint64_t(3));
    }
    const uint64_t colourBytes = 4 * colours;
    const uint64_t fileSize = 54 + colourBytes + imageBytes;
    // The file header's sizes are 32-bit.
    if (fileSize > UINT32_MAX) return 0;

    uint8_t fileHeader[14] = {'B', 'M'};
    putLittle32(fileHeader + 2, static_cast<uint32_t>(fileSize));
    putLittle32(fileHeader + 10, static_cast<uint32_t>(54 + colourBytes));
    plat::BITMAPINFOHEADER header = h;
    header.biSize = 40;
    uint8_t infoHeader[40];
    putLittle32(infoHeader, header.biSize);
    putLittle32(infoHeader + 4, static_cast<uint32_t>(header.biWidth));
    putLittle32(infoHeader + 8, static_cast<uint32_t>(header.biHeight));
    putLittle16(infoHeader + 12, header.biPlanes);
    putLittle16(infoHeader + 14, header.biBitCount);
    putLittle32(infoHeader + 16, header.biCompression);
    putLittle32(infoHeader + 20, header.biSizeImage);
    putLittle32(infoHeader + 24, static_cast<uint32_t>(header.biXPelsPerMeter));
    putLittle32(infoHeader + 28, static_cast<uint32_t>(header.biYPelsPerMeter));
    putLittle32(infoHeader + 32, header.biClrUsed);
    putLittle32(infoHeader + 36, header.biClrImportant);
    // The colour table follows the header the host gave, whatever its biSize; a packed
    // DIB's pixels follow the table.
    const uint8_t* table = reinterpret_cast<const uint8_t*>(&info) + (h.biSize ? h.biSize : 40);
    const uint8_t* pixels = bits ? bits : table + colourBytes;

    const std::string target = plat::existingFinalPath(path);
    FileBeside file(target);
    if (!file.ok()) return 0;
    uint64_t written = 0;
    if (!writeAll(file.handle(), fileHeader, sizeof fileHeader, &written) ||
        !writeAll(file.handle(), infoHeader, sizeof infoHeader, &written) ||
        !writeAll(file.handle(), table, colourBytes, &written) ||
        !writeAll(file.handle(), pixels, imageBytes, &written)) {
      // The bytes that reached the new file, which is removed: the target is as it was.
      return static_cast<unsigned long>(written);
    }
    if (!file.putInPlace(target)) return 0;
    return static_cast<unsigned long>(written);
  } catch (...) {
    return 0;
  }
}

bool SaveDIBToJpeg(const char* path, const BITMAPINFO& info, unsigned char* bits) {
  using namespace plat::Gdiplus;
  try {
    if (!path || !*path) return false;
    // The imaging library is started and shut down around every call.
    struct Session {
      plat::ULONG_PTR token = 0;
      bool started = false;
      GpBitmap* bitmap = nullptr;
      ~Session() {
        if (bitmap) GdipDisposeImage(bitmap);
        if (started) GdiplusShutdown(token);
      }
    } session;
    GdiplusStartupInput input;
    if (GdiplusStartup(&session.token, &input, nullptr) != Ok) return false;
    session.started = true;
    CLSID clsid;
    if (GdipCreateBitmapFromGdiDib(&info, bits, &session.bitmap) != Ok || !findImageEncoder("image/jpeg", &clsid)) {
      return false;
    }
    const std::string target = plat::existingFinalPath(path);
    FileBeside file(target);
    // The imaging library writes the file by name: the new file is closed for it.
    if (!file.ok() || !file.close() || GdipSaveImageToFile(session.bitmap, file.name().c_str(), &clsid, nullptr) != Ok) {
      return false;
    }
    return file.putInPlace(target);
  } catch (...) {
    return false;
  }
}

}  // namespace QVBVorn
