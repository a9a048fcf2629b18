// The device-context stand-ins: state, saved states, objects and their selection, the call
// log, and the pixels of the filler, the stroker and the DIB blits.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DeviceContext.h"
#include "platform/GdiBlits.h"
#include "platform/GdiObjects.h"
#include "platform/GdiPaths.h"
#include "platform/GdiTestControls.h"

namespace {

using namespace plat;

// A memory context with a white w x h DIB section selected; bits are read back as a host
// reads them (rows bottom-up, blue first).
class Surface {
 public:
  Surface(int w, int h) : w_(w), h_(h) {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    std::memset(bits, 255, stride() * h);
    old = SelectObject(dc, bitmap);
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  int stride() const { return (3 * w_ + 3) & ~3; }
  COLORREF at(int x, int y) const {
    const uint8_t* p = bits + (h_ - 1 - y) * stride() + 3 * x;
    return RGB(p[2], p[1], p[0]);
  }
  // The pixels of a colour as text rows ('#' the colour, '.' anything else).
  std::string picture(COLORREF c) const {
    std::string s;
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) s += at(x, y) == c ? '#' : '.';
      s += '\n';
    }
    return s;
  }
  int count(COLORREF c) const {
    int n = 0;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) n += at(x, y) == c;
    return n;
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  uint8_t* bits = nullptr;

 private:
  int w_, h_;
};

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

void polygon(HDC dc, const std::vector<POINT>& pts) {
  MoveToEx(dc, pts[0].x, pts[0].y, nullptr);
  for (size_t i = 1; i < pts.size(); ++i) LineTo(dc, pts[i].x, pts[i].y);
  CloseFigure(dc);
}

void fill(HDC dc, const std::vector<std::vector<POINT>>& figures, int mode) {
  SetPolyFillMode(dc, mode);
  BeginPath(dc);
  for (const auto& f : figures) polygon(dc, f);
  EndPath(dc);
  FillPath(dc);
}

HPEN geometricPen(DWORD style, int width, COLORREF c) {
  LOGBRUSH b{BS_SOLID, c, 0};
  return ExtCreatePen(PS_GEOMETRIC | style, width, &b, 0, nullptr);
}

TEST(DeviceContext, StateSettersSavedStatesAndDpi) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  test::setDeviceDpi(dc, 300, 600);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 600);

  const test::DcStateSnapshot start = test::dcState(dc);
  EXPECT_EQ(start.mapMode, MM_TEXT);
  EXPECT_EQ(SaveDC(dc), 1);
  POINT old{-1, -1};
  EXPECT_EQ(SetMapMode(dc, MM_TWIPS), MM_TEXT);
  EXPECT_TRUE(SetViewportOrgEx(dc, 10, 20, &old));
  EXPECT_EQ(old.x, 0);
  EXPECT_TRUE(SetWindowOrgEx(dc, 3, 4, &old));
  EXPECT_EQ(SetTextAlign(dc, TA_BASELINE), 0u);
  EXPECT_EQ(SetTextColor(dc, kRed), kBlack);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetPolyFillMode(dc, WINDING), ALTERNATE);
  EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
  EXPECT_EQ(SaveDC(dc), 2);
  SetTextColor(dc, kBlack);
  const test::DcStateSnapshot inner = test::dcState(dc);
  EXPECT_EQ(SaveDC(dc), 3);
  SetMapMode(dc, MM_HIMETRIC);
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(test::dcState(dc), inner) << test::dcState(dc).text();
  EXPECT_TRUE(RestoreDC(dc, 1)) << "a level drops the states above it";
  EXPECT_EQ(test::dcState(dc), start) << test::dcState(dc).text() << "\n" << start.text();
  EXPECT_FALSE(RestoreDC(dc, -1)) << "nothing saved";
  EXPECT_FALSE(RestoreDC(dc, 1));
  EXPECT_FALSE(RestoreDC(dc, 0));

  const std::vector<std::string> log = test::callLog(dc);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "SaveDC -> 1");
  EXPECT_EQ(log[1], "SetMapMode 6 -> 1");
  EXPECT_EQ(log[2], "SetViewportOrgEx 10,20 -> 0,0");
  EXPECT_EQ(log.back(), "RestoreDC 0 -> 0");
  test::clearCallLog(dc);
  EXPECT_TRUE(test::callLog(dc).empty());
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(SaveDC(dc), 0) << "a deleted context is refused";

  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  EXPECT_FALSE(DeleteDC(screen)) << "the screen's context is released, not deleted";
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST(DeviceContext, ObjectsAreSelectedCountedAndDeletedAsOnWindows) {
  const int pens = test::liveObjects(OBJ_PEN), brushes = test::liveObjects(OBJ_BRUSH);
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH red = CreateSolidBrush(kRed);
  HPEN pen = geometricPen(PS_ENDCAP_FLAT | PS_JOIN_MITER, 3, kRed);
  EXPECT_EQ(GetObjectType(red), OBJ_BRUSH);
  EXPECT_EQ(GetObjectType(pen), OBJ_EXTPEN);
  EXPECT_EQ(test::liveObjects(OBJ_BRUSH), brushes + 1);
  EXPECT_EQ(test::liveObjects(OBJ_PEN), pens + 1);

  HGDIOBJ stockBrush = SelectObject(dc, red);
  EXPECT_EQ(stockBrush, GetStockObject(WHITE_BRUSH));
  EXPECT_FALSE(DeleteObject(red)) << "selected";
  EXPECT_FALSE(DeleteObject(GetStockObject(BLACK_PEN))) << "stock";
  EXPECT_EQ(SelectObject(dc, stockBrush), red);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_FALSE(DeleteObject(red)) << "already gone";
  EXPECT_EQ(SelectObject(dc, red), nullptr) << "a dead handle is not selected";
  EXPECT_EQ(GetObjectType(red), 0u);

  // A saved state whose object is deleted meanwhile: the stand-in keeps what is selected
  // and says so, where Windows would select a dead handle.
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  HGDIOBJ before = SelectObject(dc, blue);
  SaveDC(dc);
  SelectObject(dc, before);
  DeleteObject(blue);
  test::clearCallLog(dc);
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), before);
  const auto log = test::callLog(dc);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].substr(0, 15), "DeadObject dead");

  // A bitmap goes into one context at a time.
  Surface a(4, 4);
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, a.bitmap), nullptr);
  EXPECT_EQ(GetDeviceCaps(a.dc, HORZRES), 4);
  DeleteDC(other);

  EXPECT_TRUE(DeleteObject(pen));
  DeleteDC(dc);
  EXPECT_EQ(test::liveObjects(OBJ_PEN), pens);
  EXPECT_EQ(test::liveObjects(OBJ_BRUSH), brushes);
}

TEST(DeviceContext, FillsPaintPixelCentresByTheFillMode) {
  Surface s(24, 24);
  HBRUSH black = CreateSolidBrush(kBlack);
  HGDIOBJ old = SelectObject(s.dc, black);
  // A 10 x 10 square from (2, 3): exactly the pixels 2..11, 3..12.
  fill(s.dc, {{{2, 3}, {12, 3}, {12, 13}, {2, 13}}}, WINDING);
  EXPECT_EQ(s.count(kBlack), 100);
  EXPECT_EQ(s.at(2, 3), kBlack);
  EXPECT_EQ(s.at(11, 12), kBlack);
  EXPECT_NE(s.at(12, 12), kBlack);
  EXPECT_NE(s.at(11, 13), kBlack);

  // Two nested squares drawn the same way round: the inner one is a hole only by the
  // even-odd rule.
  const std::vector<std::vector<POINT>> nested = {{{0, 0}, {20, 0}, {20, 20}, {0, 20}},
                                                  {{5, 5}, {15, 5}, {15, 15}, {5, 15}}};
  std::memset(s.bits, 255, s.stride() * 24);
  fill(s.dc, nested, WINDING);
  EXPECT_EQ(s.count(kBlack), 400);
  std::memset(s.bits, 255, s.stride() * 24);
  fill(s.dc, nested, ALTERNATE);
  EXPECT_EQ(s.count(kBlack), 300);
  EXPECT_NE(s.at(10, 10), kBlack);

  // A right triangle: row y holds the pixels whose centre is left of the diagonal.
  std::memset(s.bits, 255, s.stride() * 24);
  fill(s.dc, {{{0, 0}, {8, 8}, {0, 8}}}, WINDING);
  EXPECT_EQ(s.picture(kBlack).substr(0, 25 * 8),
            std::string("........................\n") + "#.......................\n" +
                "##......................\n" + "###.....................\n" + "####....................\n" +
                "#####...................\n" + "######..................\n" + "#######.................\n");

  // Mapped through the viewport origin, and far outside the surface in 64 bits.
  std::memset(s.bits, 255, s.stride() * 24);
  SetViewportOrgEx(s.dc, 20, 20, nullptr);
  fill(s.dc, {{{0, 0}, {INT_MAX, 0}, {INT_MAX, INT_MAX}, {0, INT_MAX}}}, WINDING);
  EXPECT_EQ(s.count(kBlack), 16);
  fill(s.dc, {{{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}}}, ALTERNATE);
  EXPECT_EQ(s.count(kBlack), 24 * 24);
  const auto log = test::callLog(s.dc);
  EXPECT_EQ(log[log.size() - 7], "MoveToEx " + std::to_string(int64_t(INT_MIN) + 20) + "," +
                                     std::to_string(int64_t(INT_MIN) + 20) + " -> 1")
      << "coordinates are logged after mapping";
  EXPECT_EQ(log.back(), "FillPath 1 figures 4 points alternate #000000 -> 1");
  SelectObject(s.dc, old);
  DeleteObject(black);
}

TEST(DeviceContext, StrokesHaveTheirCapsAndJoins) {
  struct Case {
    DWORD style;
    int width;
    std::vector<POINT> points;
    bool closed;
    int pixels;  // pixels painted
    std::vector<POINT> in, out;
  };
  const Case cases[] = {
      // A 10-long horizontal stroke, 4 wide: flat ends stop at the ends, square ones go 2
      // further, round ones bulge.
      {PS_ENDCAP_FLAT, 4, {{5, 10}, {15, 10}}, false, 40, {{5, 8}, {14, 11}}, {{4, 10}, {15, 10}, {10, 12}}},
      {PS_ENDCAP_SQUARE, 4, {{5, 10}, {15, 10}}, false, 56, {{3, 8}, {16, 11}}, {{2, 10}, {17, 10}}},
      {PS_ENDCAP_ROUND, 4, {{5, 10}, {15, 10}}, false, 0, {{3, 9}, {16, 10}}, {{2, 10}, {17, 10}, {3, 8}}},
      // A right-angle corner: the miter fills the outer corner, the bevel cuts it.
      {PS_ENDCAP_FLAT | PS_JOIN_MITER, 6, {{4, 20}, {20, 20}, {20, 4}}, false, 0, {{22, 22}, {21, 21}}, {}},
      {PS_ENDCAP_FLAT | PS_JOIN_BEVEL, 6, {{4, 20}, {20, 20}, {20, 4}}, false, 0, {{21, 20}}, {{22, 22}}},
      {PS_ENDCAP_FLAT | PS_JOIN_ROUND, 6, {{4, 20}, {20, 20}, {20, 4}}, false, 0, {{21, 20}}, {{22, 22}}},
      // A closed square outline of width 2: the ring between 4..15 and 6..13.
      {PS_JOIN_MITER, 2, {{5, 5}, {15, 5}, {15, 15}, {5, 15}}, true, 12 * 12 - 8 * 8, {{4, 4}, {15, 15}},
       {{10, 10}, {3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Surface s(28, 28);
    HPEN pen = geometricPen(c.style, c.width, kRed);
    HGDIOBJ old = SelectObject(s.dc, pen);
    BeginPath(s.dc);
    MoveToEx(s.dc, c.points[0].x, c.points[0].y, nullptr);
    for (size_t i = 1; i < c.points.size(); ++i) LineTo(s.dc, c.points[i].x, c.points[i].y);
    if (c.closed) CloseFigure(s.dc);
    EndPath(s.dc);
    EXPECT_TRUE(StrokePath(s.dc));
    if (c.pixels) {
      EXPECT_EQ(s.count(kRed), c.pixels) << s.picture(kRed);
    }
    for (POINT p : c.in) EXPECT_EQ(s.at(p.x, p.y), kRed) << p.x << "," << p.y << "\n" << s.picture(kRed);
    for (POINT p : c.out) EXPECT_NE(s.at(p.x, p.y), kRed) << p.x << "," << p.y << "\n" << s.picture(kRed);
    SelectObject(s.dc, old);
    DeleteObject(pen);
  }

  // A curve stays inside the hull of its points; a path is needed before a stroke.
  Surface s(40, 40);
  HPEN pen = geometricPen(PS_ENDCAP_FLAT, 1, kRed);
  HGDIOBJ old = SelectObject(s.dc, pen);
  EXPECT_FALSE(StrokePath(s.dc));
  BeginPath(s.dc);
  MoveToEx(s.dc, 2, 30, nullptr);
  const POINT curve[3] = {{10, 2}, {30, 2}, {38, 30}};
  EXPECT_TRUE(PolyBezierTo(s.dc, curve, 3));
  EXPECT_FALSE(PolyBezierTo(s.dc, curve, 2));
  EndPath(s.dc);
  StrokePath(s.dc);
  EXPECT_GT(s.count(kRed), 40);
  for (int x = 0; x < 40; ++x) EXPECT_NE(s.at(x, 38), kRed);
  int top = 0;
  for (int y = 7; y <= 10; ++y) top += s.at(20, y) == kRed;
  EXPECT_EQ(top, 1) << "one pixel wide at the curve's top (20, 9)\n" << s.picture(kRed);
  SelectObject(s.dc, old);
  DeleteObject(pen);
}

// A DIB of w x h pixels of the given depth, filled by a function of (x, row from the top).
struct Dib {
  Dib(int w, int h, int bits, bool topDown, int colours = 0) {
    const int stride = ((bits * w + 31) / 32) * 4;
    header.resize(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    BITMAPINFOHEADER* hd = reinterpret_cast<BITMAPINFOHEADER*>(header.data());
    hd->biSize = 40;
    hd->biWidth = w;
    hd->biHeight = topDown ? -h : h;
    hd->biPlanes = 1;
    hd->biBitCount = static_cast<WORD>(bits);
    hd->biClrUsed = static_cast<DWORD>(colours);
    pixels.assign(static_cast<size_t>(stride) * h, 0);
    this->stride = stride;
    this->h = h;
    this->topDown = topDown;
  }
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(header.data()); }
  RGBQUAD* palette() { return reinterpret_cast<RGBQUAD*>(header.data() + 40); }
  uint8_t* row(int fromTop) { return pixels.data() + (topDown ? fromTop : h - 1 - fromTop) * stride; }
  std::vector<uint8_t> header, pixels;
  int stride, h;
  bool topDown;
};

TEST(DeviceContext, BlitsCopyEveryDepthAndRowOrderPixelExactly) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    // 24 bits: pixel (x, y) = RGB(10 x, 20 y, 7).
    Dib d(5, 3, 24, topDown);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        uint8_t* p = d.row(y) + 3 * x;
        p[0] = 7;
        p[1] = static_cast<uint8_t>(20 * y);
        p[2] = static_cast<uint8_t>(10 * x);
      }
    Surface s(8, 8);
    EXPECT_EQ(SetDIBitsToDevice(s.dc, 1, 2, 5, 3, 0, 0, 0, 3, d.pixels.data(), d.info(), DIB_RGB_COLORS), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(s.at(1 + x, 2 + y), RGB(10 * x, 20 * y, 7)) << x << "," << y;
    EXPECT_EQ(s.at(0, 2), RGB(255, 255, 255));
    // Stretched to twice the size: each source pixel becomes a 2 x 2 block.
    EXPECT_EQ(StretchDIBits(s.dc, 0, 0, 8, 6, 1, 0, 4, 3, d.pixels.data(), d.info(), DIB_RGB_COLORS, SRCCOPY), 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(s.at(x, y), RGB(10 * (1 + x / 2), 20 * (y / 2), 7)) << x << "," << y;
    // Mirrored horizontally.
    EXPECT_EQ(StretchDIBits(s.dc, 5, 0, -5, 3, 0, 0, 5, 3, d.pixels.data(), d.info(), DIB_RGB_COLORS, SRCCOPY), 3);
    EXPECT_EQ(s.at(0, 0), RGB(40, 0, 7));
    EXPECT_EQ(s.at(4, 0), RGB(0, 0, 7));
  }

  // 8 bits through a palette of 3 entries; an index past the table is black.
  Dib g(3, 1, 8, false, 3);
  g.palette()[0] = RGBQUAD{0, 0, 255, 0};
  g.palette()[1] = RGBQUAD{0, 255, 0, 0};
  g.palette()[2] = RGBQUAD{255, 0, 0, 0};
  g.row(0)[0] = 2;
  g.row(0)[1] = 0;
  g.row(0)[2] = 9;
  Surface s(4, 2);
  SetDIBitsToDevice(s.dc, 0, 0, 3, 1, 0, 0, 0, 1, g.pixels.data(), g.info(), DIB_RGB_COLORS);
  EXPECT_EQ(s.at(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(s.at(1, 0), RGB(255, 0, 0));
  EXPECT_EQ(s.at(2, 0), kBlack);

  // 1 bit with a source x inside a byte, as a raster area starting at pixel 5 is copied.
  Dib m(16, 2, 1, false);
  m.palette()[0] = RGBQUAD{0, 0, 0, 0};
  m.palette()[1] = RGBQUAD{255, 255, 255, 0};
  m.row(0)[0] = 0xFB;  // 11111011: pixel 5 black
  m.row(0)[1] = 0x7F;  // pixel 8 black
  m.row(1)[0] = 0xFF;
  m.row(1)[1] = 0xFF;
  Surface t(6, 3);
  EXPECT_EQ(StretchDIBits(t.dc, 0, 0, 4, 2, 5, 0, 4, 2, m.pixels.data(), m.info(), DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(t.picture(kBlack), "#..#..\n......\n......\n");

  // Only some scan lines in the buffer: rows counted from the bottom of a bottom-up DIB.
  Dib part(2, 4, 24, false);
  std::memset(part.pixels.data(), 0, part.pixels.size());
  Surface u(2, 4);
  EXPECT_EQ(SetDIBitsToDevice(u.dc, 0, 0, 2, 4, 0, 0, 1, 2, part.pixels.data(), part.info(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(u.picture(kBlack), "..\n##\n##\n..\n");
  // A height far past the surface costs only the rows that land on it.
  EXPECT_EQ(SetDIBitsToDevice(u.dc, 0, 0, 2, 0x7FFFFFFF, 0, 0, 0, 4, part.pixels.data(), part.info(), DIB_RGB_COLORS),
            4);

  // Refusals leave the surface alone.
  Dib bad(2, 2, 16, false);
  EXPECT_EQ(SetDIBitsToDevice(u.dc, 0, 0, 2, 2, 0, 0, 0, 2, bad.pixels.data(), bad.info(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(StretchDIBits(u.dc, 0, 0, 2, 2, 0, 0, 0, 2, part.pixels.data(), part.info(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(nullptr, 0, 0, 2, 2, 0, 0, 2, 2, part.pixels.data(), part.info(), DIB_RGB_COLORS, SRCCOPY),
            0);
}

}  // namespace
