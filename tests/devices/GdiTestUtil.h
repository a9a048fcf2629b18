// Helpers of the GDI device tests: a memory device context on a DIB section the size of a
// page, pages drawn through a GDI device at 72 dpi, and the call log read by function.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/GDIDropColorOutputDev.h"
#include "platform/DeviceContext.h"
#include "platform/GdiObjects.h"
#include "platform/GdiTestControls.h"
#include "reader/EngineDocument.h"
#include "tests/reader/FontTestUtil.h"

namespace gdi_test {

// A memory context with a white w x h 24-bit DIB section (rows top-down) selected.
class MemoryDC {
 public:
  MemoryDC(int w, int h) : w_(w), h_(h) {
    dc = plat::CreateCompatibleDC(nullptr);
    plat::BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader = plat::BITMAPINFOHEADER{40, w, -h, 1, 24, plat::BI_RGB, 0, 0, 0, 0, 0};
    bitmap_ = plat::CreateDIBSection(dc, &info, plat::DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    std::memset(bits, 255, static_cast<size_t>(stride()) * h);
    old_ = plat::SelectObject(dc, bitmap_);
    plat::test::clearCallLog(dc);
  }
  ~MemoryDC() {
    plat::SelectObject(dc, old_);
    plat::DeleteObject(bitmap_);
    plat::DeleteDC(dc);
  }
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;

  int stride() const { return (3 * w_ + 3) & ~3; }
  // R, G, B of a pixel.
  std::vector<int> rgb(int x, int y) const {
    const uint8_t* p = bits + y * stride() + 3 * x;
    return {p[2], p[1], p[0]};
  }
  bool inked(int x, int y) const {
    const uint8_t* p = bits + y * stride() + 3 * x;
    return p[0] < 128 && p[1] < 128 && p[2] < 128;
  }
  int inkIn(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(h_, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w_, x1); ++x) n += inked(x, y);
    return n;
  }
  std::vector<std::string> log() const { return plat::test::callLog(dc); }
  // The log lines of one function.
  std::vector<std::string> calls(const std::string& function) const {
    std::vector<std::string> out;
    for (const std::string& l : log()) {
      if (l.compare(0, function.size() + 1, function + " ") == 0) out.push_back(l);
    }
    return out;
  }
  int count(const std::string& function) const { return static_cast<int>(calls(function).size()); }
  std::string joinedLog() const {
    std::string s;
    for (const std::string& l : log()) s += l + "\n";
    return s;
  }

  plat::HDC dc;
  uint8_t* bits = nullptr;

 private:
  int w_, h_;
  plat::HBITMAP bitmap_;
  plat::HGDIOBJ old_;
};

// Draws page 1 of the document through the device as the host interface does: crop box,
// printing on, rotation 0, 72 dpi.
inline void drawPage(GDIOutputDev* dev, const vorn_test::TestDocument& d, int page = 1, bool start = true) {
  if (start) dev->startDocument(d.xref());
  d.doc->renderPage(dev, page, 72, 72, 0, false, true, true, nullptr, nullptr);
}

// A 200 x 200 point page with content and the given resource dictionary text.
inline vorn_test::TestDocument pageWith(const std::string& content, const std::string& resources = "<< >>",
                                        const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {resources, vorn_test::streamObject("", content)};
  objects.insert(objects.end(), more.begin(), more.end());
  return vorn_test::TestDocument(objects);
}

}  // namespace gdi_test
