/*
 * Turns a DIB into a top-down RGB copy and compresses that copy to a JPEG file, answering a status
 * at each step. A caller starts the library, asks for the encoder list's size, fetches the list to
 * get the encoder's identifier, makes a bitmap, saves it and disposes of it; apart from disposal,
 * the steps after start-up refuse to run while the start count is zero. That count and the table
 * of injected failures are shared by all threads under one mutex. During a save, libjpeg pushes
 * its output through FileDestination, and an error from either side jumps back into the save,
 * which cleans up.
 */
#include "platform/Imaging.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/Files.h"
#include "platform/GdiTestControls.h"

namespace plat {

namespace {

// The mutex is never freed, so it stays usable while other static objects are destroyed at exit.
std::mutex& imagingLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// Indexed by the value of ImagingStep, so a new step there needs a new slot here.
bool failing[6] = {};
int startedCount = 0;

// Takes the lock itself and the mutex is not recursive, so call this before locking, as
// GdiplusStartup does.
bool fails(test::ImagingStep step) {
  std::lock_guard<std::mutex> guard(imagingLock());
  return failing[static_cast<int>(step)];
}

bool started() {
  std::lock_guard<std::mutex> guard(imagingLock());
  return startedCount > 0;
}

// The class identifier of the JPEG encoder, as the imaging library names it.
constexpr Gdiplus::CLSID kJpegEncoder = {0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

bool sameClsid(const Gdiplus::CLSID& a, const Gdiplus::CLSID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const char* const kEncoderTexts[] = {"Built-in JPEG Codec", "", "JPEG", "*.JPG;*.JPEG;*.JPE;*.JFIF", "image/jpeg"};
constexpr int kEncoderTextCount = 5;

// Counts one UTF-16 unit per byte plus the terminator, so "JPEG" takes 5; GetImageEncoders widens
// the texts the same way, and the two must agree.
size_t encoderTextUnits() {
  size_t n = 0;
  for (const char* t : kEncoderTexts) n += std::strlen(t) + 1;
  return n;
}

// The codec's error manager: an error returns to the save's set-up point instead of ending
// the process, and its messages are not printed.
struct JpegError {
  // Must stay the first member: jpegErrorExit gets a pointer to this part and casts it to the
  // whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

void jpegErrorExit(j_common_ptr info) {
  JpegError* e = reinterpret_cast<JpegError*>(info->err);
  // libjpeg does not expect error_exit to return, so control leaves through the jump and setjmp
  // yields 1.
  std::longjmp(e->back, 1);
}

void jpegQuiet(j_common_ptr) {}

// The codec's output in blocks through the file calls (so that their faults reach a save);
// a failed or short write takes the codec's error road.
struct FileDestination {
  explicit FileDestination(HANDLE f) : file(f) {
    manager.init_destination = init;
    manager.empty_output_buffer = empty;
    manager.term_destination = term;
  }
  // Must stay the first data member, because of() casts the codec's dest pointer back to the whole
  // object.
  jpeg_destination_mgr manager;
  HANDLE file;
  bool failed = false;
  JOCTET buffer[65536];

  static FileDestination* of(j_compress_ptr c) { return reinterpret_cast<FileDestination*>(c->dest); }
  // Writes the first n bytes and makes the whole buffer free again. A failure sticks in failed,
  // which the save later reads to choose its status; n of 0 writes nothing.
  bool put(size_t n) {
    DWORD written = 0;
    if (n && (!WriteFile(file, buffer, static_cast<DWORD>(n), &written, nullptr) || written != n)) failed = true;
    manager.next_output_byte = buffer;
    manager.free_in_buffer = sizeof buffer;
    return !failed;
  }
  static void init(j_compress_ptr c) {
    FileDestination* d = of(c);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = sizeof d->buffer;
  }
  static boolean empty(j_compress_ptr c) {
    // The codec calls this when the buffer is full, so all of it is written, whatever
    // free_in_buffer says.
    if (!of(c)->put(sizeof of(c)->buffer)) ERREXIT(c, JERR_FILE_WRITE);
    return TRUE;
  }
  static void term(j_compress_ptr c) {
    FileDestination* d = of(c);
    // Only the used part remains to be written: with 65000 bytes still free, 536 go out.
    if (!d->put(sizeof d->buffer - d->manager.free_in_buffer)) ERREXIT(c, JERR_FILE_WRITE);
  }
};

}  // namespace

namespace Gdiplus {

// Pixels as red, green, blue rows, top row first.
struct GpBitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (fails(test::ImagingStep::Startup)) return GenericError;
  if (output) output->NotificationHook = output->NotificationUnhook = nullptr;
  std::lock_guard<std::mutex> guard(imagingLock());
  ++startedCount;
  *token = static_cast<ULONG_PTR>(startedCount);
  return Ok;
}

// The token is not looked at: each call takes back one start, and surplus calls leave the count at
// 0.
void GdiplusShutdown(ULONG_PTR) {
  std::lock_guard<std::mutex> guard(imagingLock());
  if (startedCount > 0) --startedCount;
}

Status GetImageEncodersSize(UINT* count, UINT* size) {
  if (!count || !size) return InvalidParameter;
  if (!started()) return GdiplusNotInitialized;
  if (fails(test::ImagingStep::EncodersSize)) return GenericError;
  *count = 1;
  *size = static_cast<UINT>(sizeof(ImageCodecInfo) + encoderTextUnits() * sizeof(WCHAR));
  return Ok;
}

Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
  if (!encoders) return InvalidParameter;
  if (!started()) return GdiplusNotInitialized;
  // The buffer must hold the record and its texts together, as GetImageEncodersSize reports.
  if (count != 1 || size < sizeof(ImageCodecInfo) + encoderTextUnits() * sizeof(WCHAR)) return InsufficientBuffer;
  if (fails(test::ImagingStep::Encoders)) return GenericError;
  ImageCodecInfo& e = encoders[0];
  std::memset(&e, 0, sizeof e);
  e.Clsid = kJpegEncoder;
  e.FormatID = GUID{0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
  e.Flags = 0x00010007;  // encoder, decoder, built in
  e.Version = 1;
  // The texts are packed one after another behind the record, and its pointers lead into the
  // caller's buffer, so the record is good only as long as that buffer lives.
  WCHAR* text = reinterpret_cast<WCHAR*>(encoders + 1);
  // The order must match kEncoderTexts, since both are walked with one index.
  LPCWSTR* fields[kEncoderTextCount] = {&e.CodecName, &e.DllName, &e.FormatDescription, &e.FilenameExtension,
                                        &e.MimeType};
  for (int i = 0; i < kEncoderTextCount; ++i) {
    *fields[i] = text;
    for (const char* p = kEncoderTexts[i];; ++p) {
      *text++ = static_cast<WCHAR>(static_cast<unsigned char>(*p));
      // The test comes after the copy so that the terminator is written too.
      if (!*p) break;
    }
  }
  return Ok;
}

Status GdipCreateBitmapFromGdiDib(const BITMAPINFO* info, void* bits, GpBitmap** bitmap) {
  if (!info || !bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (!started()) return GdiplusNotInitialized;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int bpp = h.biBitCount;
  if (h.biSize < 40 || h.biCompression != BI_RGB || (bpp != 1 && bpp != 8 && bpp != 24)) return InvalidParameter;
  if (h.biWidth < 1 || h.biHeight == 0 || h.biHeight == INT32_MIN) return InvalidParameter;
  const int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  // JPEG images are at most 65500 pixels on a side.
  if (width > 65500 || height > 65500) return InvalidParameter;
  // With biClrUsed at 0 the table is full: 2 entries for 1 bit, 256 for 8 bits. A 24-bit DIB
  // counts none, so its packed pixels are taken from right behind the header.
  const int64_t colours = bpp <= 8 ? (h.biClrUsed ? h.biClrUsed : (int64_t(1) << bpp)) : 0;
  if (colours > 256) return InvalidParameter;
  if (fails(test::ImagingStep::CreateBitmap)) return OutOfMemory;
  // The table is found through biSize, not the struct's size, so longer headers work too.
  const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
  const uint8_t* pixels = bits ? static_cast<const uint8_t*>(bits) : reinterpret_cast<const uint8_t*>(table + colours);
  // DIB rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which round up to 128, or 16
  // bytes.
  const int64_t stride = ((bpp * width + 31) / 32) * 4;
  auto* b = new (std::nothrow) GpBitmap();
  if (!b) return OutOfMemory;
  try {
    b->rgb.resize(static_cast<size_t>(width * height * 3));
  } catch (const std::bad_alloc&) {
    delete b;
    return OutOfMemory;
  }
  b->width = static_cast<int>(width);
  b->height = static_cast<int>(height);
  for (int64_t y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first: with 3 rows, output row 0 reads
    // stored row 2.
    const uint8_t* row = pixels + (h.biHeight < 0 ? y : height - 1 - y) * stride;
    uint8_t* out = b->rgb.data() + y * width * 3;
    for (int64_t x = 0; x < width; ++x, out += 3) {
      if (bpp == 24) {
        // A DIB stores blue, green, red, so the bytes are swapped into the order the codec is told
        // to expect.
        out[0] = row[3 * x + 2];
        out[1] = row[3 * x + 1];
        out[2] = row[3 * x];
        continue;
      }
      // In 1-bit rows the leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by
      // 5.
      const int index = bpp == 8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
      // A pixel may name an entry beyond a short table; it becomes black instead of reading past
      // the table.
      if (index < colours) {
        out[0] = table[index].rgbRed;
        out[1] = table[index].rgbGreen;
        out[2] = table[index].rgbBlue;
      } else {
        out[0] = out[1] = out[2] = 0;
      }
    }
  }
  *bitmap = b;
  return Ok;
}

Status GdipDisposeImage(GpImage* image) {
  if (!image) return InvalidParameter;
  delete image;
  return Ok;
}

Status GdipSaveImageToFile(GpImage* image, LPCSTR path, const CLSID* clsid, const EncoderParameters* params) {
  if (!image || !path || !clsid) return InvalidParameter;
  if (!started()) return GdiplusNotInitialized;
  if (!sameClsid(*clsid, kJpegEncoder) || params) return InvalidParameter;
  if (fails(test::ImagingStep::Save)) return Win32Error;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Win32Error;
  const bool midway = fails(test::ImagingStep::SaveMidway);

  jpeg_compress_struct cinfo;
  JpegError error;
  // The error manager must be in place before jpeg_create_compress, which can already report
  // errors through it.
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.output_message = jpegQuiet;
  FileDestination destination(file);
  // Everything the codec's error road needs lives outside the jump's reach.
  volatile bool created = false;
  if (setjmp(error.back)) {
    if (created) jpeg_destroy_compress(&cinfo);
    CloseHandle(file);
    DeleteFileA(path);
    // A failed write answers Win32Error; an error of the codec alone, such as the injected one
    // midway, answers GenericError.
    return destination.failed ? Win32Error : GenericError;
  }
  jpeg_create_compress(&cinfo);
  created = true;
  cinfo.dest = &destination.manager;
  cinfo.image_width = static_cast<JDIMENSION>(image->width);
  cinfo.image_height = static_cast<JDIMENSION>(image->height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Reads in_color_space to pick its defaults, so the input fields are set before it and the
  // quality after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 75, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // For an image of 5 rows this fires once 3 are written, since 3 * 2 >= 5.
    if (midway && cinfo.next_scanline * 2 >= cinfo.image_height) {
      // As when the codec meets an error in the middle of the image: its error road ends
      // the save.
      ERREXIT(&cinfo, JERR_FILE_WRITE);
    }
    // The size_t cast keeps the offset from overflowing int in a large image.
    JSAMPROW row = image->rgb.data() + size_t(cinfo.next_scanline) * image->width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last bytes through term, so a write error can still jump back from here.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  created = false;
  // A failed close counts as a failed save, since data may not have reached the file.
  if (!CloseHandle(file)) {
    DeleteFileA(path);
    return Win32Error;
  }
  return Ok;
}

}  // namespace Gdiplus

namespace test {

void failImagingStep(ImagingStep step, bool fail) {
  std::lock_guard<std::mutex> guard(imagingLock());
  failing[static_cast<int>(step)] = fail;
}

void clearImagingFailures() {
  std::lock_guard<std::mutex> guard(imagingLock());
  for (bool& f : failing) f = false;
}

}  // namespace test
}  // namespace plat
