// Inside the drawing stand-ins (not for use outside platform/): the GDI object table, the
// device contexts with their state, surfaces and logs, and the filler the paths, the blits
// and the text share. Everything here is used under gdi::lock().
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FontEnumeration.h"  // LOGFONTA
#include "platform/PlatformTypes.h"

namespace plat {
namespace gdi {

// One lock for every context and object: drawing stand-ins need no finer locking.
std::recursive_mutex& lock();

enum class Kind { Pen, Brush, Font, Bitmap };

struct GdiObject {
  Kind kind = Kind::Pen;
  bool stock = false;
  bool extPen = false;
  int selectCount = 0;  // contexts it is selected into
  // Pens and brushes: a null pen or brush draws nothing.
  bool null = false;
  DWORD penStyle = 0;
  int penWidth = 1;  // device pixels; 0 or below draws 1 pixel wide
  COLORREF color = 0;
  // Fonts.
  LOGFONTA font{};
  // Bitmaps: 24-bit pixels, blue first, rows padded to 4 bytes.
  int width = 1;
  int height = 1;
  bool topDown = false;
  int64_t stride = 4;
  std::vector<uint8_t> pixels;
  DeviceContext* selectedIn = nullptr;
};

// The live object of a handle (stock objects included), or null.
GdiObject* object(HGDIOBJ handle);
HGDIOBJ addObject(std::unique_ptr<GdiObject> obj);
// "pen#12", "brush#3", "stock-brush#4", "null" or "dead#7".
std::string handleText(HGDIOBJ handle);
HGDIOBJ stockObject(int index);
HGDIOBJ stockBitmap();

// The pixels a context draws into: 24-bit, blue first; width 0 when it has none.
struct Surface {
  uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int64_t stride = 0;
  bool topDown = false;
  uint8_t* pixel(int x, int y) const {
    const int64_t row = topDown ? y : height - 1 - y;
    return bits + row * stride + 3 * int64_t(x);
  }
  void put(int x, int y, COLORREF c) const {
    uint8_t* p = pixel(x, y);
    p[0] = GetBValue(c);
    p[1] = GetGValue(c);
    p[2] = GetRValue(c);
  }
  // Pixels x0 .. x1 (inclusive) of row y, clipped to the surface.
  void fillSpan(int64_t x0, int64_t x1, int64_t y, COLORREF c) const;
};

struct DcState {
  int mapMode = 1;  // MM_TEXT
  POINT windowOrg{0, 0};
  POINT viewportOrg{0, 0};
  UINT textAlign = 0;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = 2;        // OPAQUE
  int polyFillMode = 1;  // ALTERNATE
  int stretchMode = 1;   // BLACKONWHITE
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  HGDIOBJ bitmap = nullptr;
  POINT current{0, 0};
  SIZE windowExt{1, 1};
  SIZE viewportExt{1, 1};
};

// One metafile record: its type and its parameters (32-bit values after the type and size).
struct MetaRecord {
  DWORD type = 0;
  std::vector<int32_t> params;
};

// A point in device pixels.
struct DevPoint {
  double x;
  double y;
};
struct Figure {
  std::vector<DevPoint> points;
  bool closed = false;
};

// A printer context's printer, job and open sheet (platform/Spooler.cc).
struct PrinterState;

}  // namespace gdi

struct DeviceContext {
  bool screen = false;
  gdi::DcState state;
  std::vector<gdi::DcState> saved;
  int dpiX = 96;
  int dpiY = 96;
  std::vector<std::string> log;
  bool inPath = false;
  bool pathReady = false;
  std::vector<gdi::Figure> figures;
  // An enhanced-metafile context: no pixels; its calls become records.
  bool metafile = false;
  std::vector<gdi::MetaRecord> records;
  // A printer context (CreateDCA): it draws into the open sheet.
  std::shared_ptr<gdi::PrinterState> printer;
};

namespace gdi {

// The live context of a handle, or null.
DeviceContext* context(HDC dc);
Surface surfaceOf(const DeviceContext* dc);
// The open sheet of a printer context (width 0 when none is open), and the device caps a
// printer answers itself (false for the others).
Surface printerSurface(const DeviceContext* dc);
bool printerCaps(const DeviceContext* dc, int index, int* value);
void logLine(DeviceContext* dc, std::string line);
// Appends a record to a metafile context (nothing for other contexts).
void record(DeviceContext* dc, DWORD type, std::vector<int32_t> params = {});
// A new context (a memory one, or the screen's) in the table of live contexts, and its end.
DeviceContext* newContext(bool screen);
void deleteContext(DeviceContext* dc);

// Logical to device pixels (MM_TEXT), in 64 bits.
inline int64_t deviceX(const DeviceContext* dc, int64_t x) {
  return x - dc->state.windowOrg.x + dc->state.viewportOrg.x;
}
inline int64_t deviceY(const DeviceContext* dc, int64_t y) {
  return y - dc->state.windowOrg.y + dc->state.viewportOrg.y;
}

// Fills closed polygons (each figure closed implicitly) by the pixel-centre rule; winding
// true is the non-zero rule, false the even-odd rule.
void fillPolygons(const Surface& s, const std::vector<Figure>& figures, bool winding, COLORREF color);
// Strokes figures with a pen of the given style bits (cap, join) and width.
void strokeFigures(const Surface& s, const std::vector<Figure>& figures, DWORD penStyle, double width,
                   COLORREF color);

std::string colorText(COLORREF c);

}  // namespace gdi
}  // namespace plat
