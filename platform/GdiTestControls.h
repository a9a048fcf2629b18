// Controls and views of the drawing stand-ins for tests (and for the command-line host,
// which reads a memory context's state): a context's resolution, its state snapshot and
// call log, the live GDI objects, the process font table, a fake process id and failures
// injected into the imaging steps. None of this is part of the library's exports.
#pragma once
#include <string>
#include <vector>

#include "platform/PlatformTypes.h"

namespace plat {
namespace test {

// LOGPIXELSX and LOGPIXELSY of one context (96 until set).
void setDeviceDpi(HDC dc, int dpiX, int dpiY);

// What a context's state holds, for comparing before and after a call.
struct DcStateSnapshot {
  int saveLevel = 0;
  int mapMode = 0;
  POINT windowOrg{0, 0};
  POINT viewportOrg{0, 0};
  UINT textAlign = 0;
  COLORREF textColor = 0;
  COLORREF bkColor = 0;
  int bkMode = 0;
  int polyFillMode = 0;
  int stretchMode = 0;
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  HGDIOBJ bitmap = nullptr;
  POINT currentPosition{0, 0};
  bool operator==(const DcStateSnapshot& o) const;
  bool operator!=(const DcStateSnapshot& o) const { return !(*this == o); }
  std::string text() const;
};
// The snapshot of a live context (all zero for a bad one).
DcStateSnapshot dcState(HDC dc);

// The calls a context received, one line each: "Function args -> result", coordinates in
// device pixels. Other lines a call may add: "FontFallback face", "DeadObject kind".
std::vector<std::string> callLog(HDC dc);
void clearCallLog(HDC dc);

// Live objects that are not stock objects, by GetObjectType kind (OBJ_PEN counts both pen
// kinds).
int liveObjects(DWORD kind);
// Whether a handle is a live object, and whether it is selected into a context.
bool isLiveObject(HGDIOBJ object);
bool isSelected(HDC dc, HGDIOBJ object);

// The fonts installed for the process, as AddFontResourceA listed them.
struct ProcessFontEntry {
  std::string path;
  std::string family;
  int installCount = 0;
};
std::vector<ProcessFontEntry> processFonts();

// GetCurrentProcessId answers this id while it is not 0.
void setFakeProcessId(DWORD id);

// The imaging steps that can be made to fail.
enum class ImagingStep {
  Startup,
  CreateBitmap,
  EncodersSize,
  Encoders,
  Save,
  // The codec fails after it has written part of the file (the error manager's road).
  SaveMidway,
};
// The step fails on every call until cleared.
void failImagingStep(ImagingStep step, bool fail);
void clearImagingFailures();

}  // namespace test
}  // namespace plat
