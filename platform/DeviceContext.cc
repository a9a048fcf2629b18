/*
 * Creates, tracks and deletes device contexts and keeps their drawing state. A handle is the
 * address of a context held in one registry; the API calls look it up there under the GDI lock and
 * report failure when it is absent. Setters then change the DcState and log the call; origin,
 * extent, map mode, selection, save and restore calls also offer a metafile record. Selected
 * objects carry counts that must move together with the handles in the state, so selection changes
 * go through adjustSelection.
 */
#include "platform/DeviceContext.h"

#include <cstdint>
#include <cstdio>
#include <set>

#include "platform/GdiInternal.h"
#include "platform/GdiTestControls.h"

namespace plat {
namespace gdi {

namespace {

// The registry of live contexts. It is allocated once and not freed, so it can still be used while
// static objects are being destroyed at exit.
std::set<DeviceContext*>& contexts() {
  static std::set<DeviceContext*>* s = new std::set<DeviceContext*>();
  return *s;
}

// Returns a reference, so callers can replace the handle in the live state or in a saved copy. The
// bitmap return sits after the switch so that each path returns a slot.
HGDIOBJ& slotOf(DcState& s, Kind k) {
  switch (k) {
    case Kind::Pen:
      return s.pen;
    case Kind::Brush:
      return s.brush;
    case Kind::Font:
      return s.font;
    case Kind::Bitmap:
      break;
  }
  return s.bitmap;
}

// Takes +1 on selecting and -1 on releasing; the two must balance. A bitmap also remembers its
// context, and SelectObject and RestoreDC refuse one whose selectedIn names another context.
void adjustSelection(DeviceContext* dc, HGDIOBJ handle, int delta) {
  GdiObject* o = object(handle);
  if (!o) return;
  o->selectCount += delta;
  if (o->kind == Kind::Bitmap) o->selectedIn = delta > 0 ? dc : nullptr;
}

std::string pointText(const POINT& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Calls that change one value: logged with the new and the old value.
template <typename T>
std::string setterLine(const char* name, T value, T old) {
  return std::string(name) + " " + std::to_string(value) + " -> " + std::to_string(old);
}

}  // namespace

// The caller holds the lock. The four initial objects are counted as selected just like later
// ones, which deleteContext relies on when it takes the counts back.
DeviceContext* newContext(bool screen) {
  auto* dc = new DeviceContext();
  dc->screen = screen;
  dc->state.pen = stockObject(BLACK_PEN);
  dc->state.brush = stockObject(WHITE_BRUSH);
  dc->state.font = stockObject(SYSTEM_FONT);
  dc->state.bitmap = screen ? nullptr : stockBitmap();
  for (HGDIOBJ h : {dc->state.pen, dc->state.brush, dc->state.font, dc->state.bitmap}) adjustSelection(dc, h, 1);
  contexts().insert(dc);
  return dc;
}

// Releases only the current selections, because saved states hold handles without counting them.
// The counts must be dropped before dc is freed, since the handles are read from it.
void deleteContext(DeviceContext* dc) {
  for (HGDIOBJ h : {dc->state.pen, dc->state.brush, dc->state.font, dc->state.bitmap}) adjustSelection(dc, h, -1);
  contexts().erase(dc);
  delete dc;
}

// Does nothing unless the context is recording, so state calls can use it without checking the
// context's type.
void record(DeviceContext* dc, DWORD type, std::vector<int32_t> params) {
  if (!dc->metafile) return;
  // A recording without end keeps its first million records (as a memory metafile would
  // run out of room).
  if (dc->records.size() >= 1000000) return;
  dc->records.push_back(MetaRecord{type, std::move(params)});
}

// Searches by address without dereferencing it, so a stale or foreign handle gives null instead of
// a read of freed memory.
DeviceContext* context(HDC dc) {
  if (!dc) return nullptr;
  return contexts().count(dc) ? dc : nullptr;
}

// Yields an unfilled surface for the screen, for a stock bitmap and for a bitmap without pixels;
// callers must expect that. Otherwise the surface borrows the bitmap's pixels and must not be used
// after the bitmap is gone.
Surface surfaceOf(const DeviceContext* dc) {
  Surface s;
  if (dc->screen) return s;
  if (dc->printer) return printerSurface(dc);
  GdiObject* b = object(dc->state.bitmap);
  if (!b || b->kind != Kind::Bitmap || b->stock || b->pixels.empty()) return s;
  s.bits = b->pixels.data();
  s.width = b->width;
  s.height = b->height;
  s.stride = b->stride;
  s.topDown = b->topDown;
  return s;
}

// Both ends are inclusive. Clipping is done in 64 bits before narrowing to int, so far-off
// coordinates cannot wrap into view: on a width of 10, -3 to 20 becomes 0 to 9, ten pixels.
void Surface::fillSpan(int64_t x0, int64_t x1, int64_t y, COLORREF c) const {
  if (y < 0 || y >= height) return;
  if (x0 < 0) x0 = 0;
  if (x1 >= width) x1 = width - 1;
  if (x0 > x1) return;
  uint8_t* p = pixel(static_cast<int>(x0), static_cast<int>(y));
  const uint8_t b = GetBValue(c), g = GetGValue(c), r = GetRValue(c);
  for (int64_t x = x0; x <= x1; ++x, p += 3) {
    // 24-bit DIB pixels are stored blue, green, red.
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
}

// Dropping half the log at once keeps the costly erase at the front rare: the call that finds
// 1000000 lines leaves 500001.
void logLine(DeviceContext* dc, std::string line) {
  // A context that draws without end keeps its last million lines' worth of history only.
  if (dc->log.size() >= 1000000) dc->log.erase(dc->log.begin(), dc->log.begin() + 500000);
  dc->log.push_back(std::move(line));
}

}  // namespace gdi

using gdi::DcState;
using gdi::GdiObject;
using gdi::Kind;
using Guard = std::lock_guard<std::recursive_mutex>;

// The reference is only checked for being live; nothing is copied from it, so the new context
// starts with default state.
HDC CreateCompatibleDC(HDC dc) {
  Guard guard(gdi::lock());
  if (dc && !gdi::context(dc)) return nullptr;
  return gdi::newContext(false);
}

// Refuses a screen context, as ReleaseDC refuses the others: a context must be given back by the
// call that matches its creation.
BOOL DeleteDC(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c || c->screen) return FALSE;
  gdi::deleteContext(c);  // a metafile context's recording goes with it
  return TRUE;
}

// Creates a new context on each call, so each successful call needs its own ReleaseDC.
HDC GetDC(HWND window) {
  if (window) return nullptr;
  Guard guard(gdi::lock());
  return gdi::newContext(true);
}

int ReleaseDC(HWND, HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c || !c->screen) return 0;
  gdi::deleteContext(c);
  return 1;
}

int GetDeviceCaps(HDC dc, int index) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return 0;
  const gdi::Surface s = gdi::surfaceOf(c);
  int printerValue = 0;
  // Printer values take precedence; the answers below apply only when printerCaps declines the
  // index.
  if (gdi::printerCaps(c, index, &printerValue)) return printerValue;
  switch (index) {
    case LOGPIXELSX:
      return c->dpiX;
    case LOGPIXELSY:
      return c->dpiY;
    case HORZRES:
      // A context with no surface, such as one with the stock bitmap selected, reports 1, the
      // stock bitmap's size.
      return c->screen ? 1920 : s.width ? s.width : 1;
    case VERTRES:
      return c->screen ? 1080 : s.height ? s.height : 1;
    case BITSPIXEL:
      return 24;
    case TECHNOLOGY:
      return c->metafile ? DT_METAFILE : DT_RASDISPLAY;
    default:
      return 0;
  }
}

int SaveDC(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return 0;
  // The copy does not raise selection counts, so an object named only by a saved state can be
  // deleted before RestoreDC, which checks for that.
  c->saved.push_back(c->state);
  const int level = static_cast<int>(c->saved.size());
  gdi::logLine(c, "SaveDC -> " + std::to_string(level));
  gdi::record(c, EMR_SAVEDC);
  return level;
}

BOOL RestoreDC(HDC dc, int savedDC) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  const int count = static_cast<int>(c->saved.size());
  // Negative levels count back from the top: with 3 saved states -1 gives 3 and -3 gives 1, while
  // -4 gives 0 and is refused below.
  const int level = savedDC < 0 ? count + 1 + savedDC : savedDC;
  if (savedDC == 0 || level < 1 || level > count) {
    gdi::logLine(c, "RestoreDC " + std::to_string(savedDC) + " -> 0");
    return FALSE;
  }
  // Copied first, because the resize destroys the restored level along with those above it.
  // Restoring level 2 of 3 leaves one saved state.
  DcState restored = c->saved[level - 1];
  c->saved.resize(level - 1);
  // Held back so that these lines follow the RestoreDC line in the log.
  std::vector<std::string> notes;
  for (Kind k : {Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap}) {
    // A reference into the restored copy: writing to it below changes what becomes the current
    // state.
    HGDIOBJ& to = gdi::slotOf(restored, k);
    HGDIOBJ from = gdi::slotOf(c->state, k);
    if (to == from) continue;
    // A bitmap that another context has selected since the save is handled like a deleted object.
    GdiObject* o = gdi::object(to);
    if (!o || (k == Kind::Bitmap && o->selectedIn && o->selectedIn != c)) {
      // The saved object was deleted meanwhile: Windows would select a dead handle; the
      // stand-in keeps the one selected now and says so.
      notes.push_back("DeadObject " + gdi::handleText(to));
      to = from;
      continue;
    }
    // Only slots that really change are recounted; an unchanged handle keeps the count it already
    // has.
    gdi::adjustSelection(c, from, -1);
    gdi::adjustSelection(c, to, 1);
  }
  c->state = restored;
  gdi::logLine(c, "RestoreDC " + std::to_string(savedDC) + " -> 1");
  gdi::record(c, EMR_RESTOREDC, {savedDC});
  for (std::string& n : notes) gdi::logLine(c, std::move(n));
  return TRUE;
}

// The object's kind picks the slot, and the handle it replaces is returned so the caller can
// select it back later. On refusal the state stays as it was.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return nullptr;
  GdiObject* o = gdi::object(handle);
  // Bitmaps go only into contexts that are neither screen nor metafile, and into one at a time;
  // selecting a bitmap again where it already is succeeds.
  if (!o || (o->kind == Kind::Bitmap && (c->screen || c->metafile || (o->selectedIn && o->selectedIn != c)))) {
    gdi::logLine(c, "SelectObject " + gdi::handleText(handle) + " -> null");
    return nullptr;
  }
  HGDIOBJ& slot = gdi::slotOf(c->state, o->kind);
  HGDIOBJ old = slot;
  // Selecting the current object again leaves the counts alone but is still logged and recorded.
  if (old != handle) {
    gdi::adjustSelection(c, old, -1);
    gdi::adjustSelection(c, handle, 1);
    slot = handle;
  }
  gdi::logLine(c, "SelectObject " + gdi::handleText(handle) + " -> " + gdi::handleText(old));
  // The record keeps the low 31 bits of the handle, so the value is not negative as an int32_t;
  // higher bits are lost, and it cannot serve as a handle in general.
  gdi::record(c, EMR_SELECTOBJECT, {static_cast<int32_t>(reinterpret_cast<uintptr_t>(handle) & 0x7FFFFFFF)});
  return old;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return nullptr;
  switch (type) {
    case OBJ_PEN:
    // Both pen types share the one pen slot.
    case OBJ_EXTPEN:
      return c->state.pen;
    case OBJ_BRUSH:
      return c->state.brush;
    case OBJ_FONT:
      return c->state.font;
    case OBJ_BITMAP:
      return c->state.bitmap;
    default:
      return nullptr;
  }
}

int SetMapMode(HDC dc, int mode) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  // Valid modes start at 1, so a return of 0 can only mean failure.
  if (!c || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  const int old = c->state.mapMode;
  c->state.mapMode = mode;
  gdi::logLine(c, gdi::setterLine("SetMapMode", mode, old));
  gdi::record(c, EMR_SETMAPMODE, {mode});
  return old;
}

int GetMapMode(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  return c ? c->state.mapMode : 0;
}

namespace {

// Shared by the window and viewport origins; the member pointer picks the field and recordType the
// metafile record.
BOOL setOrigin(HDC dc, const char* name, DWORD recordType, POINT DcState::*field, int x, int y, POINT* old) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  POINT& p = c->state.*field;
  // The old value goes to the caller and into the log before p, a reference to the live field, is
  // overwritten.
  if (old) *old = p;
  gdi::logLine(c, std::string(name) + " " + std::to_string(x) + "," + std::to_string(y) + " -> " +
                      gdi::pointText(p));
  gdi::record(c, recordType, {x, y});
  p = POINT{x, y};
  return TRUE;
}

// Works like setOrigin, but can refuse its values; *old is then left untouched and nothing is
// recorded.
BOOL setExtent(HDC dc, const char* name, DWORD recordType, SIZE DcState::*field, int x, int y, SIZE* old) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return FALSE;
  SIZE& e = c->state.*field;
  const std::string line = std::string(name) + " " + std::to_string(x) + "," + std::to_string(y);
  // mapCoordinate divides by the window extent, so a zero must not reach the state.
  if (x == 0 || y == 0) {
    gdi::logLine(c, line + " -> 0");
    return FALSE;
  }
  if (old) *old = e;
  gdi::logLine(c, line + " -> " + std::to_string(e.cx) + "," + std::to_string(e.cy));
  gdi::record(c, recordType, {x, y});
  e = SIZE{x, y};
  return TRUE;
}

BOOL getExtent(HDC dc, SIZE DcState::*field, SIZE* out) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c || !out) return FALSE;
  *out = c->state.*field;
  return TRUE;
}

// One coordinate through an origin, an extent ratio and an origin, rounded half away from
// zero as GDI rounds.
LONG mapCoordinate(int64_t logical, int64_t windowOrg, int64_t windowExt, int64_t viewportExt,
                   int64_t viewportOrg, bool scaled) {
  // 128 bits: a 33-bit difference times a 32-bit extent does not fit in 64.
  const __int128 d = static_cast<__int128>(logical) - windowOrg;
  // Without scaling the result is only the shift: logical 30 with window origin 10 and viewport
  // origin 5 gives 25.
  __int128 v = d;
  if (scaled) {
    // Division truncates toward zero and the remainder decides the rounding. With window extent 2
    // and viewport extent 1, a distance of 5 gives quotient 2, remainder 1, hence 3; -5 gives -2,
    // remainder -1, hence -3.
    const __int128 num = d * viewportExt;
    const __int128 q = num / windowExt, r = num % windowExt;
    v = q;
    // Round the remainder: |2r| >= |windowExt| moves one away from zero.
    if (2 * (r < 0 ? -r : r) >= (windowExt < 0 ? -windowExt : windowExt)) v += ((num < 0) != (windowExt < 0)) ? -1 : 1;
  }
  v += viewportOrg;
  // Results beyond the LONG range stick at its limits instead of wrapping around.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<LONG>(v);
}

BOOL getOrigin(HDC dc, POINT DcState::*field, POINT* out) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c || !out) return FALSE;
  *out = c->state.*field;
  return TRUE;
}

// Swaps one field and logs it under name; failure is returned for a dead context. Values are not
// checked here, so callers with a limited range test it first. No metafile record is made.
template <typename T>
T setValue(HDC dc, const char* name, T DcState::*field, T value, T failure) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return failure;
  const T old = c->state.*field;
  c->state.*field = value;
  gdi::logLine(c, gdi::setterLine(name, value, old));
  return old;
}

template <typename T>
T getValue(HDC dc, T DcState::*field, T failure) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  return c ? c->state.*field : failure;
}

}  // namespace

BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* old) {
  return setOrigin(dc, "SetWindowOrgEx", EMR_SETWINDOWORGEX, &DcState::windowOrg, x, y, old);
}
BOOL GetWindowOrgEx(HDC dc, POINT* point) { return getOrigin(dc, &DcState::windowOrg, point); }
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old) {
  return setOrigin(dc, "SetViewportOrgEx", EMR_SETVIEWPORTORGEX, &DcState::viewportOrg, x, y, old);
}
BOOL GetViewportOrgEx(HDC dc, POINT* point) { return getOrigin(dc, &DcState::viewportOrg, point); }

BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* old) {
  return setExtent(dc, "SetWindowExtEx", EMR_SETWINDOWEXTEX, &DcState::windowExt, x, y, old);
}
BOOL GetWindowExtEx(HDC dc, SIZE* size) { return getExtent(dc, &DcState::windowExt, size); }
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* old) {
  return setExtent(dc, "SetViewportExtEx", EMR_SETVIEWPORTEXTEX, &DcState::viewportExt, x, y, old);
}
BOOL GetViewportExtEx(HDC dc, SIZE* size) { return getExtent(dc, &DcState::viewportExt, size); }

BOOL LPtoDP(HDC dc, POINT* points, int count) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  // A count of 0 succeeds even with null points.
  if (!c || count < 0 || (count > 0 && !points)) return FALSE;
  const DcState& st = c->state;
  // Extents take part in this mode alone; in the others the points are only shifted by the two
  // origins.
  const bool scaled = st.mapMode == MM_ANISOTROPIC;
  std::string line = "LPtoDP";
  for (int i = 0; i < count; ++i) {
    POINT& p = points[i];
    // The log pairs each point as logical=device, so the logical text must be taken before the
    // point is overwritten in place.
    line += " " + gdi::pointText(p);
    p.x = mapCoordinate(p.x, st.windowOrg.x, st.windowExt.cx, st.viewportExt.cx, st.viewportOrg.x, scaled);
    p.y = mapCoordinate(p.y, st.windowOrg.y, st.windowExt.cy, st.viewportExt.cy, st.viewportOrg.y, scaled);
    line += "=" + gdi::pointText(p);
  }
  gdi::logLine(c, line + " -> 1");
  return TRUE;
}

// The alignment bits are stored as given, without a check.
UINT SetTextAlign(HDC dc, UINT align) { return setValue(dc, "SetTextAlign", &DcState::textAlign, align, GDI_ERROR); }
UINT GetTextAlign(HDC dc) { return getValue(dc, &DcState::textAlign, GDI_ERROR); }

COLORREF SetTextColor(HDC dc, COLORREF color) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return CLR_INVALID;
  const COLORREF old = c->state.textColor;
  // Dropping the top byte means a stored colour can never equal CLR_INVALID, so the return value
  // stays unambiguous. The log shows the colour as it was passed.
  c->state.textColor = color & 0xFFFFFF;
  gdi::logLine(c, "SetTextColor " + gdi::colorText(color) + " -> " + gdi::colorText(old));
  return old;
}
COLORREF GetTextColor(HDC dc) { return getValue(dc, &DcState::textColor, CLR_INVALID); }

COLORREF SetBkColor(HDC dc, COLORREF color) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  if (!c) return CLR_INVALID;
  const COLORREF old = c->state.bkColor;
  // Masked for the same reason as the text colour.
  c->state.bkColor = color & 0xFFFFFF;
  gdi::logLine(c, "SetBkColor " + gdi::colorText(color) + " -> " + gdi::colorText(old));
  return old;
}
COLORREF GetBkColor(HDC dc) { return getValue(dc, &DcState::bkColor, CLR_INVALID); }

int SetBkMode(HDC dc, int mode) {
  // A bad mode is turned away before the context is looked up, so it leaves no log line.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return setValue(dc, "SetBkMode", &DcState::bkMode, mode, 0);
}
int GetBkMode(HDC dc) { return getValue(dc, &DcState::bkMode, 0); }

int SetPolyFillMode(HDC dc, int mode) {
  if (mode != ALTERNATE && mode != WINDING) return 0;
  return setValue(dc, "SetPolyFillMode", &DcState::polyFillMode, mode, 0);
}
int GetPolyFillMode(HDC dc) { return getValue(dc, &DcState::polyFillMode, 0); }

int SetStretchBltMode(HDC dc, int mode) {
  // The four modes are consecutive, 1 to 4, so a range test is enough.
  if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return setValue(dc, "SetStretchBltMode", &DcState::stretchMode, mode, 0);
}
int GetStretchBltMode(HDC dc) { return getValue(dc, &DcState::stretchMode, 0); }

namespace test {

// The resolution lies outside DcState: SaveDC and RestoreDC do not affect it, and the change is
// not logged.
void setDeviceDpi(HDC dc, int dpiX, int dpiY) {
  Guard guard(gdi::lock());
  if (DeviceContext* c = gdi::context(dc)) {
    c->dpiX = dpiX;
    c->dpiY = dpiY;
  }
}

// Objects are compared by handle, not by content. The save level counts too, so an unmatched
// SaveDC makes two snapshots differ.
bool DcStateSnapshot::operator==(const DcStateSnapshot& o) const {
  return saveLevel == o.saveLevel && mapMode == o.mapMode && windowOrg.x == o.windowOrg.x &&
         windowOrg.y == o.windowOrg.y && viewportOrg.x == o.viewportOrg.x && viewportOrg.y == o.viewportOrg.y &&
         textAlign == o.textAlign && textColor == o.textColor && bkColor == o.bkColor && bkMode == o.bkMode &&
         polyFillMode == o.polyFillMode && stretchMode == o.stretchMode && pen == o.pen && brush == o.brush &&
         font == o.font && bitmap == o.bitmap && currentPosition.x == o.currentPosition.x &&
         currentPosition.y == o.currentPosition.y;
}

std::string DcStateSnapshot::text() const {
  Guard guard(gdi::lock());
  return "level " + std::to_string(saveLevel) + ", map mode " + std::to_string(mapMode) + ", window " +
         gdi::pointText(windowOrg) + ", viewport " + gdi::pointText(viewportOrg) + ", align " +
         std::to_string(textAlign) + ", text " + gdi::colorText(textColor) + ", bk " + gdi::colorText(bkColor) +
         " mode " + std::to_string(bkMode) + ", fill " + std::to_string(polyFillMode) + ", stretch " +
         std::to_string(stretchMode) + ", " + gdi::handleText(pen) + " " + gdi::handleText(brush) + " " +
         gdi::handleText(font) + " " + gdi::handleText(bitmap) + ", at " + gdi::pointText(currentPosition);
}

// Copies the values, so the snapshot can be compared after the context has changed or been
// deleted. A dead context gives a default snapshot.
DcStateSnapshot dcState(HDC dc) {
  Guard guard(gdi::lock());
  DcStateSnapshot s;
  DeviceContext* c = gdi::context(dc);
  if (!c) return s;
  const DcState& st = c->state;
  s.saveLevel = static_cast<int>(c->saved.size());
  s.mapMode = st.mapMode;
  s.windowOrg = st.windowOrg;
  s.viewportOrg = st.viewportOrg;
  s.textAlign = st.textAlign;
  s.textColor = st.textColor;
  s.bkColor = st.bkColor;
  s.bkMode = st.bkMode;
  s.polyFillMode = st.polyFillMode;
  s.stretchMode = st.stretchMode;
  s.pen = st.pen;
  s.brush = st.brush;
  s.font = st.font;
  s.bitmap = st.bitmap;
  s.currentPosition = st.current;
  return s;
}

// Returns a copy that later calls do not alter. An empty result can mean a dead context as well as
// an empty log.
std::vector<std::string> callLog(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  return c ? c->log : std::vector<std::string>();
}

// Clears the log alone; metafile records and drawing state stay.
void clearCallLog(HDC dc) {
  Guard guard(gdi::lock());
  if (DeviceContext* c = gdi::context(dc)) c->log.clear();
}

bool isSelected(HDC dc, HGDIOBJ object) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  // Null is ruled out first, because a screen context's bitmap slot is null and would match it.
  if (!c || !object) return false;
  // Looks at the current state only; an object held just by a saved state does not count as
  // selected.
  const DcState& s = c->state;
  return s.pen == object || s.brush == object || s.font == object || s.bitmap == object;
}

}  // namespace test
}  // namespace plat
