/*
 * Keeps pens, brushes, fonts and bitmaps in one map from handle number to owned object. The public
 * functions take gdi::lock(), check their arguments, fill in a GdiObject and hand it to addObject,
 * which returns the new handle; the helpers in namespace gdi take no lock, so their callers must
 * hold it. Stock objects enter the same map the first time they are looked up, which means
 * object() can insert as well as find. DeleteObject goes by selectCount, so code that selects an
 * object has to keep that count in step.
 */
#include "platform/GdiObjects.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "platform/GdiInternal.h"
#include "platform/GdiTestControls.h"

namespace plat {
namespace gdi {

// Handles are numbers: stock objects below kFirstHandle, the others counted up from it and
// never reused.
constexpr uintptr_t kStockBitmapId = 64;
// Stock handles are 1 to 32 and 64, well below this, so counted handles cannot collide with them.
constexpr uintptr_t kFirstHandle = 0x1000;

// The map owns the objects through unique_ptr, so a GdiObject pointer survives later insertions
// and dies only when its entry is erased.
struct Table {
  std::map<uintptr_t, std::unique_ptr<GdiObject>> objects;
  uintptr_t next = kFirstHandle;
};

// Allocated once and never deleted, so the table stays usable while other statics are being
// destroyed at exit.
Table& table() {
  static Table* t = new Table();
  return *t;
}

uintptr_t idOf(HGDIOBJ h) { return reinterpret_cast<uintptr_t>(h); }
HGDIOBJ handleOfId(uintptr_t id) { return reinterpret_cast<HGDIOBJ>(id); }

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Pen:
      return "pen";
    case Kind::Brush:
      return "brush";
    case Kind::Font:
      return "font";
    case Kind::Bitmap:
      return "bitmap";
  }
  return "?";
}

namespace {

// Stock objects by index: their colours and kinds.
std::unique_ptr<GdiObject> makeStock(int index) {
  auto o = std::make_unique<GdiObject>();
  o->stock = true;
  switch (index) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH: {
      // The brush constants run from 0 to 4 and index this array directly: LTGRAY_BRUSH is 1 and
      // gives 192. Their order and the array's must stay the same.
      static const COLORREF greys[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                       RGB(64, 64, 64), RGB(0, 0, 0)};
      o->kind = Kind::Brush;
      o->color = greys[index];
      return o;
    }
    case NULL_BRUSH:
      o->kind = Kind::Brush;
      o->null = true;
      return o;
    case WHITE_PEN:
    case BLACK_PEN:
      o->kind = Kind::Pen;
      o->color = index == WHITE_PEN ? RGB(255, 255, 255) : RGB(0, 0, 0);
      return o;
    case NULL_PEN:
      o->kind = Kind::Pen;
      o->null = true;
      o->penStyle = PS_NULL;
      return o;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
      o->kind = Kind::Font;
      o->font.lfHeight = index == SYSTEM_FONT ? 16 : -11;
      o->font.lfWeight = index == SYSTEM_FONT ? 700 : 400;
      std::strcpy(o->font.lfFaceName, index == SYSTEM_FONT ? "System" : "MS Shell Dlg");
      return o;
    default:
      // Indexes without a stock object end here, so object() reports their handles as dead.
      return nullptr;
  }
}

}  // namespace

std::recursive_mutex& lock() {
  static std::recursive_mutex* m = new std::recursive_mutex();
  return *m;
}

GdiObject* object(HGDIOBJ handle) {
  Table& t = table();
  auto it = t.objects.find(idOf(handle));
  if (it != t.objects.end()) return it->second.get();
  const uintptr_t id = idOf(handle);
  // Stock objects come into being at their first use.
  if (id >= 1 && id <= 32) {
    // Handles are the index plus one because a zero handle is null: handle 1 is WHITE_BRUSH, index
    // 0.
    auto stock = makeStock(static_cast<int>(id - 1));
    if (!stock) return nullptr;
    GdiObject* o = stock.get();
    t.objects[id] = std::move(stock);
    return o;
  }
  if (id == kStockBitmapId) {
    auto o = std::make_unique<GdiObject>();
    o->stock = true;
    o->kind = Kind::Bitmap;
    // One black pixel: the default 1 x 1 size needs 3 bytes, padded to a 4-byte row.
    o->pixels.assign(4, 0);
    GdiObject* p = o.get();
    t.objects[id] = std::move(o);
    return p;
  }
  return nullptr;
}

HGDIOBJ addObject(std::unique_ptr<GdiObject> obj) {
  Table& t = table();
  const uintptr_t id = t.next++;
  t.objects[id] = std::move(obj);
  return handleOfId(id);
}

std::string handleText(HGDIOBJ handle) {
  if (!handle) return "null";
  GdiObject* o = object(handle);
  const std::string id = std::to_string(idOf(handle));
  if (!o) return "dead#" + id;
  return std::string(o->stock ? "stock-" : "") + kindName(o->kind) + "#" + id;
}

HGDIOBJ stockObject(int index) {
  if (index < 0 || index > 31) return nullptr;
  HGDIOBJ h = handleOfId(static_cast<uintptr_t>(index) + 1);
  // The lookup both checks the index and creates the object on first use.
  return object(h) ? h : nullptr;
}

HGDIOBJ stockBitmap() {
  HGDIOBJ h = handleOfId(kStockBitmapId);
  object(h);
  return h;
}

std::string colorText(COLORREF c) {
  char buf[16];
  // COLORREF keeps red in the low byte, so 0x0000FF prints as #ff0000.
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
  return buf;
}

}  // namespace gdi

using gdi::GdiObject;
using gdi::Kind;

HPEN ExtCreatePen(DWORD penStyle, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  if (!brush || styleCount != 0 || styles) return nullptr;
  const DWORD style = penStyle & PS_STYLE_MASK;
  if (style != PS_SOLID && style != PS_NULL) return nullptr;
  if (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL) return nullptr;
  const bool geometric = (penStyle & PS_TYPE_MASK) == PS_GEOMETRIC;
  if (!geometric && width != 1) return nullptr;
  // penWidth is an int, so larger widths are refused rather than turned negative.
  if (width > 0x7FFFFFFF) return nullptr;
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Pen;
  o->extPen = true;
  o->penStyle = penStyle;
  o->penWidth = geometric ? static_cast<int>(width) : 1;
  o->color = brush->lbColor & 0xFFFFFF;
  o->null = style == PS_NULL || brush->lbStyle == BS_NULL;
  return gdi::addObject(std::move(o));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  if (style != static_cast<int>(PS_SOLID) && style != static_cast<int>(PS_NULL)) return nullptr;
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Pen;
  // A plain pen is drawn with round ends and joins, as Windows draws wide ones.
  o->penStyle = PS_GEOMETRIC | PS_ENDCAP_ROUND | PS_JOIN_ROUND | static_cast<DWORD>(style);
  o->penWidth = width < 1 ? 1 : width;
  o->color = color & 0xFFFFFF;
  o->null = style == static_cast<int>(PS_NULL);
  return gdi::addObject(std::move(o));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Brush;
  o->color = color & 0xFFFFFF;
  return gdi::addObject(std::move(o));
}

HGDIOBJ GetStockObject(int index) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  return gdi::stockObject(index);
}

BOOL DeleteObject(HGDIOBJ handle) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  GdiObject* o = gdi::object(handle);
  if (!o || o->stock || o->selectCount > 0) return FALSE;
  // Erasing destroys the object; for a bitmap this frees the pixels that CreateDIBSection handed
  // out.
  gdi::table().objects.erase(gdi::idOf(handle));
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ handle) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  GdiObject* o = gdi::object(handle);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::Pen:
      return o->extPen ? OBJ_EXTPEN : OBJ_PEN;
    case Kind::Brush:
      return OBJ_BRUSH;
    case Kind::Font:
      return OBJ_FONT;
    case Kind::Bitmap:
      return OBJ_BITMAP;
  }
  return 0;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  // Cleared first so that the failure returns below leave the caller with null.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section || offset != 0) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < 40 || h.biBitCount != 24 || h.biCompression != BI_RGB || h.biPlanes != 1) return nullptr;
  const int64_t w = h.biWidth;
  // Widened before negating, because the lowest 32-bit value has no positive 32-bit counterpart.
  const int64_t ht = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  if (w < 1 || ht < 1) return nullptr;
  // Rounds the row up to a multiple of 4: 5 pixels take 15 bytes, and 18 with its low two bits
  // cleared is 16.
  const int64_t stride = (3 * w + 3) & ~int64_t(3);
  // The same budget as a page raster: far beyond any page at print resolution.
  if (stride * ht > (int64_t(1) << 32)) return nullptr;
  auto o = std::make_unique<GdiObject>();
  o->kind = Kind::Bitmap;
  o->width = static_cast<int>(w);
  o->height = static_cast<int>(ht);
  o->topDown = h.biHeight < 0;
  o->stride = stride;
  try {
    o->pixels.assign(static_cast<size_t>(stride * ht), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Moving the unique_ptr into the table does not move the vector's storage, so this pointer holds
  // until the object is deleted, provided pixels is never resized.
  if (bits) *bits = o->pixels.data();
  return gdi::addObject(std::move(o));
}

namespace test {

int liveObjects(DWORD kind) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  int n = 0;
  for (auto& entry : gdi::table().objects) {
    const GdiObject& o = *entry.second;
    // Stock objects are skipped because a mere lookup creates them, which would make the count
    // depend on earlier calls.
    if (o.stock) continue;
    DWORD k = o.kind == Kind::Pen ? OBJ_PEN : o.kind == Kind::Brush ? OBJ_BRUSH : o.kind == Kind::Font ? OBJ_FONT : OBJ_BITMAP;
    // Both pen kinds count as pens, so OBJ_PEN and OBJ_EXTPEN give the same number.
    if (k == (kind == OBJ_EXTPEN ? OBJ_PEN : kind)) ++n;
  }
  return n;
}

bool isLiveObject(HGDIOBJ handle) {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  return gdi::object(handle) != nullptr;
}

}  // namespace test
}  // namespace plat
