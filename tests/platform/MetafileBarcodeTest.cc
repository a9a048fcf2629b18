// The anisotropic mapping, Rectangle, in-memory enhanced metafiles and the barcode
// stand-ins over libzint: their mapping of the box, their drawing calls and their refusals.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Barcodes.h"
#include "platform/DeviceContext.h"
#include "platform/GdiObjects.h"
#include "platform/GdiShapes.h"
#include "platform/GdiTestControls.h"

using namespace plat;

namespace {

// One metafile record copied out of the walk, its parameters as signed 32-bit values. The copy
// lets a test look at the records after the metafile is deleted.
struct Record {
  DWORD type;
  std::vector<int32_t> params;
};

// The enumeration callback that gathers every record into the vector passed through data. It
// expects a handle table of one entry: the tests record only stock objects, which need no slot of
// their own. The result 1 keeps the walk going.
int collect(HDC, HANDLETABLE*, const ENHMETARECORD* r, int objects, LPARAM data) {
  EXPECT_EQ(objects, 1);
  auto* out = reinterpret_cast<std::vector<Record>*>(data);
  Record rec{r->iType, {}};
  // nSize counts bytes and includes the type and size words, so a rectangle record of 24 bytes is
  // 6 words and yields 4 parameters. Adding 2 on the left keeps the unsigned arithmetic from
  // wrapping below zero.
  for (DWORD i = 0; i + 2 < r->nSize / 4; ++i) rec.params.push_back(static_cast<int32_t>(r->dParm[i]));
  out->push_back(rec);
  return 1;
}

int stopAtFirst(HDC, HANDLETABLE*, const ENHMETARECORD*, int, LPARAM data) {
  ++*reinterpret_cast<int*>(data);
  return 0;
}

// The records of a closed metafile (deleted afterwards).
std::vector<Record> recordsOf(HDC reference, HENHMETAFILE mf) {
  std::vector<Record> out;
  // EXPECT is used because a fatal assertion cannot return from a function that has a value.
  EXPECT_TRUE(EnumEnhMetaFile(reference, mf, collect, &out, nullptr));
  // The handle is dead from here on, so a caller passes a metafile it no longer needs.
  EXPECT_TRUE(DeleteEnhMetaFile(mf));
  return out;
}

// Keeps the drawing order, so for a barcode element 0 is the background and the bars or modules
// follow.
std::vector<Record> rectangles(const std::vector<Record>& records) {
  std::vector<Record> out;
  for (const Record& r : records) {
    if (r.type == EMR_RECTANGLE) out.push_back(r);
  }
  return out;
}

// The mapping the form export gives its contexts: tenths of a point, y up, the top of a
// 792-point page at 7920.
void pageMapping(HDC dc) {
  // The mode comes first because the extents take effect only in a scalable mode, not in MM_TEXT.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 720, 720, nullptr);
  // 720 tenths of a point are one inch, and so is LOGPIXELSX in dots: at 600 dpi one unit is
  // 600/720 = 5/6 of a dot. The negative height turns y from upwards to downwards.
  SetViewportExtEx(dc, GetDeviceCaps(dc, LOGPIXELSX), -GetDeviceCaps(dc, LOGPIXELSY), nullptr);
  SetWindowOrgEx(dc, 0, 7920, nullptr);
}

}  // namespace

TEST(Mapping, AnisotropicExtentsAndRounding) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The expected numbers below all rest on this resolution.
  test::setDeviceDpi(dc, 600, 600);
  POINT p[3] = {{3000, 6500}, {5000, 6000}, {-7, 7920}};
  ASSERT_TRUE(LPtoDP(dc, p, 3));
  EXPECT_EQ(p[0].x, 3000) << "MM_TEXT ignores the extents";
  EXPECT_EQ(SaveDC(dc), 1);
  pageMapping(dc);
  SIZE e{0, 0};
  EXPECT_TRUE(GetViewportExtEx(dc, &e));
  EXPECT_EQ(e.cx, 600);
  EXPECT_EQ(e.cy, -600);
  POINT q[4] = {{3000, 6500}, {5000, 6000}, {-7, 7920}, {6, 7926}};
  ASSERT_TRUE(LPtoDP(dc, q, 4));
  // x 3000 tenths = 2500 dots; 5000 tenths = 4166.67, rounded; y from the top, down.
  EXPECT_EQ(q[0].x, 2500);
  // 6500 lies 1420 units below the top at 7920, and 1420 * 5/6 = 1183.33, which rounds to 1183.
  EXPECT_EQ(q[0].y, 1183);
  EXPECT_EQ(q[1].x, 4167);
  EXPECT_EQ(q[1].y, 1600);
  EXPECT_EQ(q[2].x, -6) << "-5.83 rounds to -6";
  EXPECT_EQ(q[2].y, 0);
  EXPECT_EQ(q[3].x, 5);
  EXPECT_EQ(q[3].y, -5);
  // The window extent is the divisor of the mapping, so zero cannot be accepted.
  EXPECT_FALSE(SetWindowExtEx(dc, 0, 720, nullptr)) << "a zero extent is refused";
  // Extreme values saturate instead of overflowing.
  SetWindowExtEx(dc, 1, -1, nullptr);
  // In x the distance from the origin is -(2^32 - 1), multiplied by INT32_MAX. In y the distance
  // is positive but the window extent of -1 turns the sign, so both results land far below the
  // 32-bit range and end at INT32_MIN.
  SetViewportExtEx(dc, INT32_MAX, INT32_MAX, nullptr);
  SetWindowOrgEx(dc, INT32_MAX, INT32_MIN, nullptr);
  POINT far[1] = {{INT32_MIN, INT32_MAX}};
  ASSERT_TRUE(LPtoDP(dc, far, 1));
  EXPECT_EQ(far[0].x, INT32_MIN);
  EXPECT_EQ(far[0].y, INT32_MIN);
  // -1 means the state saved last, which is the MM_TEXT state from before pageMapping.
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_TRUE(GetWindowExtEx(dc, &e));
  EXPECT_EQ(e.cx, 1) << "the extents are part of the saved state";
  EXPECT_FALSE(LPtoDP(nullptr, q, 1));
  const std::vector<std::string> log = test::callLog(dc);
  EXPECT_NE(std::find(log.begin(), log.end(), "SetWindowExtEx 720,720 -> 1,1"), log.end());
  // A refused call is logged too, with 0 as its result.
  EXPECT_NE(std::find(log.begin(), log.end(), "SetWindowExtEx 0,720 -> 0"), log.end());
  DeleteDC(dc);
}

TEST(Rectangle, FillsAndOutlinesInsideTheBox) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = 10;
  // A negative height makes the bitmap top-down, so row 0 is the first in memory and px can
  // address rows as y * 32.
  info.bmiHeader.biHeight = -10;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  std::memset(bits, 0xFF, 32 * 10);  // white paper
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ oldBrush = SelectObject(dc, red);
  EXPECT_TRUE(Rectangle(dc, 6, 7, 2, 3)) << "corners in any order";
  auto px = [&](int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(bits) + y * 32 + 3 * x;  // rows of 30 bytes padded to 32
    // A 24-bit pixel is stored blue, green, red, hence the reversed indices.
    return RGB(p[2], p[1], p[0]);
  };
  // The black pen's outline covers columns 2 and 5, rows 3 and 6; the red fill lies inside;
  // column 6 and row 7 stay clear.
  EXPECT_EQ(px(2, 3), RGB(0, 0, 0));
  EXPECT_EQ(px(5, 6), RGB(0, 0, 0));
  EXPECT_EQ(px(3, 4), RGB(255, 0, 0));
  EXPECT_EQ(px(6, 4), RGB(255, 255, 255));
  EXPECT_EQ(px(4, 7), RGB(255, 255, 255));
  // Without a pen the brush fills the edge pixels as well: the box 7,0 to 9,2 covers columns 7 and
  // 8 and rows 0 and 1, its right and bottom edges still excluded.
  SelectObject(dc, GetStockObject(NULL_PEN));
  EXPECT_TRUE(Rectangle(dc, 7, 0, 9, 2));
  EXPECT_EQ(px(7, 0), RGB(255, 0, 0));
  EXPECT_EQ(px(8, 1), RGB(255, 0, 0));
  EXPECT_EQ(px(9, 1), RGB(255, 255, 255));
  EXPECT_EQ(px(8, 2), RGB(255, 255, 255));
  const std::vector<std::string> log = test::callLog(dc);
  // The log shows the corners after sorting, not as they were passed.
  EXPECT_NE(std::find(log.begin(), log.end(), "Rectangle 2,3,6,7 #ff0000 pen #000000 -> 1"), log.end())
      << log.back();
  // The old objects go back first, because an object must not be deleted while a context has it
  // selected.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldBitmap);
  DeleteObject(red);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST(EnhMetaFile, RecordsAndEnumeration) {
  HDC reference = CreateCompatibleDC(nullptr);
  EXPECT_EQ(CreateEnhMetaFileA(reference, "file.emf", nullptr, nullptr), nullptr) << "memory metafiles only";
  HDC mf = CreateEnhMetaFileA(reference, nullptr, nullptr, nullptr);
  ASSERT_NE(mf, nullptr);
  EXPECT_EQ(GetDeviceCaps(mf, LOGPIXELSX), 600);
  EXPECT_EQ(GetDeviceCaps(mf, LOGPIXELSY), 600);
  EXPECT_EQ(GetDeviceCaps(mf, TECHNOLOGY), DT_METAFILE);
  SaveDC(mf);
  pageMapping(mf);
  SelectObject(mf, GetStockObject(BLACK_BRUSH));
  Rectangle(mf, 10, 20, 30, 40);
  Rectangle(mf, 5, 6, 1, 2);  // kept as given
  RestoreDC(mf, -1);
  // The refused call leaves the recording in mf open, so the next close still succeeds.
  EXPECT_EQ(CloseEnhMetaFile(reference), nullptr) << "not a metafile context";
  HENHMETAFILE closed = CloseEnhMetaFile(mf);
  ASSERT_NE(closed, nullptr);
  // The context must not be used or deleted again after the close; only the metafile handle
  // remains to be freed.
  EXPECT_EQ(SaveDC(mf), 0) << "closing deletes the context";

  int calls = 0;
  EXPECT_FALSE(EnumEnhMetaFile(reference, closed, stopAtFirst, &calls, nullptr));
  EXPECT_EQ(calls, 1) << "a zero result stops the walk";
  // The log is emptied so that the positions checked below count from this enumeration alone.
  test::clearCallLog(reference);
  const std::vector<Record> records = recordsOf(reference, closed);
  std::vector<DWORD> types;
  for (const Record& r : records) types.push_back(r.type);
  // The nine calls made on the context stand between a header and an end record, eleven in all.
  // The stock brush adds a select record but no create record.
  EXPECT_EQ(types, (std::vector<DWORD>{EMR_HEADER, EMR_SAVEDC, EMR_SETMAPMODE, EMR_SETWINDOWEXTEX,
                                       EMR_SETVIEWPORTEXTEX, EMR_SETWINDOWORGEX, EMR_SELECTOBJECT, EMR_RECTANGLE,
                                       EMR_RECTANGLE, EMR_RESTOREDC, EMR_EOF}));
  EXPECT_EQ(records[4].params, (std::vector<int32_t>{600, -600}));
  // Coordinates are recorded in logical units, untouched by the mapping set before them, and the
  // second rectangle keeps its unsorted corners.
  EXPECT_EQ(records[7].params, (std::vector<int32_t>{10, 20, 30, 40}));
  EXPECT_EQ(records[8].params, (std::vector<int32_t>{5, 6, 1, 2}));
  EXPECT_EQ(records[9].params, (std::vector<int32_t>{-1}));
  // The records appear in the enumerating context's log; nothing is played on it.
  const std::vector<std::string> log = test::callLog(reference);
  // One summary line comes before the records, so record i is at log[i + 1]: the rectangle in
  // records[7] is log[8].
  ASSERT_EQ(log.size(), records.size() + 1);
  EXPECT_EQ(log[0], "EnumEnhMetaFile 11 records");
  EXPECT_EQ(log[8], "EnhMetaRecord 43 10,20,30,40");
  // The recorded mode change to MM_ANISOTROPIC has not reached the enumerating context.
  EXPECT_EQ(test::dcState(reference).mapMode, MM_TEXT);
  // recordsOf has already deleted the metafile, so the handle is refused here and in the next
  // call.
  EXPECT_FALSE(DeleteEnhMetaFile(closed));
  EXPECT_FALSE(EnumEnhMetaFile(reference, closed, collect, &calls, nullptr));

  // A metafile context takes no bitmap, and DeleteDC drops its recording.
  HDC other = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = {40, 4, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);
  DeleteObject(bitmap);
  EXPECT_TRUE(DeleteDC(other));
  DeleteDC(reference);
}

namespace {

// A metafile of one barcode drawn over the page mapping, its rectangles in dots.
struct Drawn {
  // 1 when the barcode was drawn, 0 when it was refused.
  BYTE result = 0;
  std::vector<Record> rects;
  std::vector<std::string> log;
  std::string error;
};

// Runs one drawing call on a fresh metafile context and gathers everything the tests look at. The
// page mapping is set before the state snapshot, so the comparison afterwards shows whether the
// drawing call put that mapping back.
template <typename Draw>
Drawn drawOnMetafile(Draw draw) {
  Drawn d;
  HDC reference = CreateCompatibleDC(nullptr);
  HDC mf = CreateEnhMetaFileA(reference, nullptr, nullptr, nullptr);
  pageMapping(mf);
  const test::DcStateSnapshot before = test::dcState(mf);
  d.result = draw(mf);
  // Read right after the drawing call, before another barcode call can change it.
  d.error = lastBarcodeError();
  EXPECT_EQ(test::dcState(mf), before) << "the context is put back";
  // The log has to be copied before CloseEnhMetaFile, which deletes the context it belongs to.
  d.log = test::callLog(mf);
  d.rects = rectangles(recordsOf(reference, CloseEnhMetaFile(mf)));
  DeleteDC(reference);
  return d;
}

// The box (300, 600) - (500, 650) points of a 792-point page, as tenths of a point, y up.
const RECT kBox{3000, 6500, 5000, 6000};

}  // namespace

TEST(Barcodes, OneDimensionalFillsTheBoxInDots) {
  const Drawn d = drawOnMetafile([](HDC dc) { return DrawBarCode_Code39(dc, kBox, "AB12", 4, 0, 600); });
  ASSERT_EQ(d.result, 1) << d.error;
  EXPECT_EQ(d.error, "");
  ASSERT_GT(d.rects.size(), 10u);
  // The background is the whole box in 600-dpi dots from the page's top-left corner.
  EXPECT_EQ(d.rects[0].params, (std::vector<int32_t>{2500, 1183, 4167, 1600}));
  // The start values are the extremes, so the first bar sets both limits.
  int minX = INT32_MAX, maxX = INT32_MIN;
  // Starts at 1 because rects[0] is the background.
  for (size_t i = 1; i < d.rects.size(); ++i) {
    const std::vector<int32_t>& b = d.rects[i].params;
    EXPECT_EQ(b[1], 1183) << "bars run the box's full height";
    EXPECT_EQ(b[3], 1600);
    EXPECT_LT(b[0], b[2]);
    minX = std::min(minX, b[0]);
    maxX = std::max(maxX, b[2]);
  }
  // The quiet zones lie inside the box: the first bar starts to the right of its left edge.
  EXPECT_GT(minX, 2500);
  EXPECT_LT(maxX, 4167);
  // Drawn under a saved state in MM_TEXT with both origins 0, background first.
  ASSERT_GE(d.log.size(), 6u);
  // The position of the first logged call that starts with the prefix, or -1 when there is none.
  const auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < d.log.size(); ++i) {
      if (d.log[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  // pageMapping logs its own mode and an origin of 0,7920, so mode 1 and the origins 0,0 can only
  // come from the barcode call.
  EXPECT_LT(at("SaveDC"), at("SetMapMode 1"));
  EXPECT_LT(at("SetMapMode 1"), at("Rectangle 2500,1183,4167,1600"));
  EXPECT_NE(at("SetWindowOrgEx 0,0"), -1);
  EXPECT_NE(at("SetViewportOrgEx 0,0"), -1);
  EXPECT_EQ(d.log.back(), "RestoreDC -1 -> 1");
}

TEST(Barcodes, RotatedAndTwoDimensional) {
  // Turned by 90 degrees the bars run across the box.
  const Drawn turned = drawOnMetafile([](HDC dc) { return DrawBarCode_Code39(dc, kBox, "AB12", 4, 90, 600); });
  ASSERT_EQ(turned.result, 1) << turned.error;
  // The bars now stack downwards, and each spans the box from its left to its right edge.
  for (size_t i = 1; i < turned.rects.size(); ++i) {
    EXPECT_EQ(turned.rects[i].params[0], 2500);
    EXPECT_EQ(turned.rects[i].params[2], 4167);
  }
  // A QR symbol keeps square modules, centred in the box: 417 dots high, 417 wide.
  const Drawn qr = drawOnMetafile([](HDC dc) { return DrawBarCode_QRCode(dc, kBox, "vorn", 4, 2, 1, 600); });
  ASSERT_EQ(qr.result, 1) << qr.error;
  const std::vector<int32_t>& b = qr.rects[0].params;
  EXPECT_EQ(b[1], 1183);
  EXPECT_EQ(b[3], 1600);
  // The box is 1667 dots wide but only 1600 - 1183 = 417 high, so the height limits the square.
  // The tolerance of one dot leaves room for rounding.
  EXPECT_NEAR(b[2] - b[0], 417, 1);
  EXPECT_NEAR((b[0] + b[2]) / 2.0, (2500 + 4167) / 2.0, 1);
  const Drawn pdf417 = drawOnMetafile([](HDC dc) { return DrawBarCode_PDF417(dc, kBox, "vorn 417", 8, 0, 4, 600); });
  ASSERT_EQ(pdf417.result, 1) << pdf417.error;
  const std::vector<int32_t>& p = pdf417.rects[0].params;
  // The symbol keeps its proportions, so it is scaled until either its width or its height fills
  // the box.
  EXPECT_TRUE(p[0] == 2500 || p[1] == 1183) << "it touches two sides of the box";
  // This code packs digits in pairs, and six digits make three whole pairs.
  const Drawn itf = drawOnMetafile([](HDC dc) { return DrawBarCode_Int2of5(dc, kBox, "123456", 6, 0, 0, 600); });
  EXPECT_EQ(itf.result, 1) << itf.error;
}

TEST(Barcodes, RefusalsDrawNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing: kBox has namespace
    // scope.
    BYTE (*draw)(HDC);
  } cases[] = {
      {"Code 39 with @", [](HDC dc) { return DrawBarCode_Code39(dc, kBox, "AB@C", 4, 0, 600); }},
      {"letters in 2 of 5", [](HDC dc) { return DrawBarCode_Int2of5(dc, kBox, "12AB", 4, 0, 0, 600); }},
      {"no data", [](HDC dc) { return DrawBarCode_QRCode(dc, kBox, "", 0, 0, 1, 600); }},
      {"null data", [](HDC dc) { return DrawBarCode_PDF417(dc, kBox, nullptr, 3, 0, 4, 600); }},
  };
  for (const Case& c : cases) {
    const Drawn d = drawOnMetafile(c.draw);
    EXPECT_EQ(d.result, 0) << c.name;
    EXPECT_NE(d.error, "") << c.name;
    // Not even the background may be drawn, so the data has to be checked before the first
    // Rectangle.
    EXPECT_TRUE(d.rects.empty()) << c.name;
  }
  // A null context cannot go through drawOnMetafile, which makes its own, so it is tried directly.
  EXPECT_EQ(DrawBarCode_Code39(nullptr, kBox, "AB", 2, 0, 600), 0);
  EXPECT_NE(std::string(lastBarcodeError()), "");
}
