// The imaging library's steps that saving a bitmap as JPEG takes: start-up and shut-down, a
// bitmap made from a 1, 8 or 24-bit DIB (its pixels copied), the list of image encoders
// (the one encoder is JPEG, "image/jpeg"), and the save, which writes a baseline JPEG at
// quality 75 through libjpeg-turbo. A failed save removes what it wrote and answers
// failure (the codec's errors come back as a status; they never end the process). Paths
// are bytes as the host gives them (the UTF-16 step belongs to a Windows backend).
// plat::test (platform/GdiTestControls.h) makes any step fail.
#pragma once
#include "platform/PlatformTypes.h"

namespace plat {
namespace Gdiplus {

enum Status : int32_t {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  InsufficientBuffer = 5,
  Win32Error = 7,
  WrongState = 8,
  FileNotFound = 10,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
typedef GUID CLSID;

// One encoder of the list; its texts are UTF-16 and live in the caller's buffer after the
// records.
struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  LPCWSTR CodecName;
  LPCWSTR DllName;
  LPCWSTR FormatDescription;
  LPCWSTR FilenameExtension;
  LPCWSTR MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

struct EncoderParameters;
struct GpBitmap;
typedef GpBitmap GpImage;

// Version 1 only; the token is handed to GdiplusShutdown.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// The number of encoders and the bytes their records and texts take.
Status GetImageEncodersSize(UINT* count, UINT* size);
Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);

// A bitmap of the DIB's pixels (1, 8 or 24 bits, uncompressed, either row order, colour
// table of biClrUsed entries or 2^bits); bits null takes the pixels right after the colour
// table (a packed DIB).
Status GdipCreateBitmapFromGdiDib(const BITMAPINFO* info, void* bits, GpBitmap** bitmap);
Status GdipDisposeImage(GpImage* image);
// Writes the image to a new file with the encoder of clsid (parameters must be null: the
// encoder's defaults).
Status GdipSaveImageToFile(GpImage* image, LPCSTR path, const CLSID* clsid, const EncoderParameters* params);

}  // namespace Gdiplus
}  // namespace plat
