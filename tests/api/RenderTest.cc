// The rendering exports: ConvertPageToBitmap with the raster device a document keeps
// (pages in any order and mix of modes equal a fresh device's, byte for byte; nothing of a
// page is kept between calls), pages over the raster budget, DIBRenderPageToDC's pixels and
// the context it hands back, GDI devices by handle (numbering, the context's state, objects
// and fonts left behind, a closed or rebuilt document), and detach.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/DocEntry.h"
#include "api/HostAccess.h"
#include "api/Vorn.h"
#include "devices/DibConversion.h"
#include "devices/GdiTestUtil.h"
#include "devices/SplashDropColorOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "foundation/ByteString.h"
#include "foundation/Memory.h"
#include "platform/GdiTestControls.h"
#include "platform/PlatformTestUtil.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineDocument.h"
#include "support/TestSupport.h"
#include "tests/api/ApiTestUtil.h"

namespace {

using api_test::Handle;
using gdi_test::MemoryDC;

// A DIB with room for the largest colour table.
struct Dib {
  plat::BITMAPINFOHEADER header;
  plat::RGBQUAD colours[256];
  unsigned char* bits = nullptr;
  Dib() { std::memset(this, 0, sizeof *this); }
  ~Dib() { QVBVorn::FreeDIBBits(bits); }
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;
  plat::BITMAPINFO* info() { return reinterpret_cast<plat::BITMAPINFO*>(this); }
  std::string pixels() const { return std::string(reinterpret_cast<const char*>(bits), header.biSizeImage); }
  std::string table() const { return std::string(reinterpret_cast<const char*>(colours), sizeof colours); }
  // R, G, B of a pixel, y counted from the top of the page.
  std::vector<int> rgb(int x, int y, bool redFirst) const {
    const int h = header.biHeight;
    const int64_t stride = ((header.biBitCount * int64_t(header.biWidth) + 31) / 32) * 4;
    const unsigned char* row = bits + (h - 1 - y) * stride;
    if (header.biBitCount == 24) {
      const unsigned char* p = row + 3 * x;
      return redFirst ? std::vector<int>{p[0], p[1], p[2]} : std::vector<int>{p[2], p[1], p[0]};
    }
    const int index = header.biBitCount == 8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
    return {colours[index].rgbRed, colours[index].rgbGreen, colours[index].rgbBlue};
  }
};

// The page through a device made for this one call, as the export makes its own.
void freshBitmap(EngineDocument* doc, int page, double dpi, plat::DIBColorMode mode, bool drop, bool aa, Dib* out) {
  const uint8_t white[4] = {255, 255, 255, 0};
  const auto format = static_cast<SplashPixelFormat>(mode);
  std::unique_ptr<SplashOutputDev> dev(drop ? new SplashDropColorOutputDev(format, 4, false, white, true, aa)
                                            : new SplashOutputDev(format, 4, false, white, true, aa));
  dev->startDocument(doc->xref);
  doc->renderPage(dev.get(), page, dpi, dpi, 0, false, true, true, nullptr, nullptr);
  ASSERT_TRUE(dev->pageRasterOk());
  out->bits = splashBitmapToDib(*dev->pagePixmap(), mode, out->info());
  ASSERT_NE(out->bits, nullptr);
}

struct Call {
  int page;
  plat::DIBColorMode mode;
  bool drop;
  bool aa;
};

// Documents with text in several kinds of font (Type 3 glyphs among them), images, vector
// art and colours, and a sample of corpus files when the corpus is there.
std::vector<std::string> renderDocuments() {
  std::vector<std::string> files = {vorn_test::fixturePath("rasterdev/vector.pdf"),
                                    vorn_test::fixturePath("text/type3-sizes.pdf"),
                                    vorn_test::fixturePath("text/html-article.pdf"), api_test::fixture("queries.pdf")};
  const char* corpus[] = {"public/type3/pdfjs__Type3WordSpacing.pdf", "public/text-fonts/pdfjs__tracemonkey.pdf",
                          "public/images-colour/pypdf__pdflatex-image.pdf",
                          "public/transparency/pdfjs__knockout_groups_test.pdf",
                          "public/shading-pattern/pdfjs__tiling_patterns_variations.pdf"};
  for (const auto& f : vorn_test::corpusFiles()) {
    for (const char* name : corpus) {
      if (f.relative == name) files.push_back(f.path);
    }
  }
  return files;
}

TEST(Render, TheKeptDeviceDrawsAnyOrderAndMixOfModesAsAFreshDevice) {
  vorn_test::ErrorCapture quiet;
  for (const std::string& file : renderDocuments()) {
    SCOPED_TRACE(file);
    Handle doc = Handle::open(file);
    ASSERT_TRUE(doc);
    int count = 0;
    ASSERT_TRUE(QVBVorn::GetPageCount(doc.get(), &count));
    const int last = std::min(count, 3);
    // Backwards, then forwards in another mode, then every mode on one page, colour
    // dropping and anti-aliasing switched on the way: each call against a fresh device.
    std::vector<Call> calls;
    for (int p = last; p >= 1; --p) calls.push_back({p, plat::dibBgr8, false, true});
    for (int p = 1; p <= last; ++p) calls.push_back({p, plat::dibGray8, false, true});
    for (plat::DIBColorMode m : {plat::dibMono1, plat::dibRgb8, plat::dibBgr8, plat::dibGray8}) {
      calls.push_back({1, m, false, m != plat::dibRgb8});
    }
    calls.push_back({last, plat::dibRgb8, true, true});
    calls.push_back({1, plat::dibRgb8, true, true});
    calls.push_back({last, plat::dibBgr8, false, true});
    std::shared_ptr<DocEntry> entry = lookupDocument(doc.get());
    for (const Call& c : calls) {
      SCOPED_TRACE("page " + std::to_string(c.page) + " mode " + std::to_string(c.mode) + (c.drop ? " drop" : "") +
                   (c.aa ? " aa" : ""));
      Dib got, want;
      ASSERT_TRUE(QVBVorn::ConvertPageToBitmap(doc.get(), c.page, 50, c.mode, got.info(), &got.bits, c.drop, c.aa));
      freshBitmap(entry->document, c.page, 50, c.mode, c.drop, c.aa, &want);
      ASSERT_EQ(std::memcmp(&got.header, &want.header, sizeof got.header), 0);
      EXPECT_EQ(got.table(), want.table());
      EXPECT_TRUE(got.pixels() == want.pixels());
      // Between calls the device holds its caches, not the page.
      ASSERT_TRUE(entry->bitmapDevice);
      EXPECT_EQ(entry->bitmapDevice->pagePixmap()->width, 1);
      EXPECT_EQ(entry->bitmapDevice->pagePixmap()->height, 1);
    }
    // One device per run of calls with the same choices.
    EXPECT_EQ(entry->bitmapDevicesMade, 8);
    EXPECT_EQ(entry->bitmapPagesDrawn, static_cast<int64_t>(calls.size()));
  }
}

// The rows of a page's DIB from the top, without their padding: a top-down DIB (the
// kept raster read in place) or a bottom-up one.
std::vector<std::string> dibRows(const plat::BITMAPINFOHEADER& h, const unsigned char* bits) {
  const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  const int64_t rowBytes = (h.biBitCount * int64_t(h.biWidth) + 7) / 8;
  const int64_t stride = (rowBytes + 3) & ~int64_t(3);
  std::vector<std::string> rows;
  for (int64_t y = 0; y < height; ++y) {
    const unsigned char* row = bits + (h.biHeight < 0 ? y : height - 1 - y) * stride;
    rows.emplace_back(reinterpret_cast<const char*>(row), static_cast<size_t>(rowBytes));
  }
  return rows;
}

// vorn render's road reads the kept raster in place (kept from page to page), and the
// export's page rasters reuse the block the last one freed: at 100 dpi (page buffers of a
// megabyte and more) both equal a fresh device's pages in every mode.
TEST(Render, TheRasterReadInPlaceAndReusedBlocksDrawAsAFreshDevice) {
  vorn_test::ErrorCapture quiet;
  for (const std::string& file : renderDocuments()) {
    SCOPED_TRACE(file);
    Handle doc = Handle::open(file);
    ASSERT_TRUE(doc);
    int count = 0;
    ASSERT_TRUE(QVBVorn::GetPageCount(doc.get(), &count));
    std::shared_ptr<DocEntry> entry = lookupDocument(doc.get());
    const Call modes[] = {{0, plat::dibRgb8, false, true},
                          {0, plat::dibGray8, false, true},
                          {0, plat::dibMono1, false, true},
                          {0, plat::dibRgb8, false, false}};
    for (const Call& m : modes) {
      for (int page = 1; page <= std::min(count, 2); ++page) {
        SCOPED_TRACE("page " + std::to_string(page) + " mode " + std::to_string(m.mode) + (m.aa ? " aa" : ""));
        Dib want;
        freshBitmap(entry->document, page, 100, m.mode, false, m.aa, &want);
        const std::vector<std::string> wantRows = dibRows(want.header, want.bits);
        Dib view;
        const unsigned char* bits = nullptr;
        bool owned = true;
        ASSERT_TRUE(renderPageView(doc.get(), page, 100, m.mode, view.info(), &bits, &owned, false, m.aa, true));
        EXPECT_EQ(owned, m.mode == plat::dibMono1);
        if (owned) view.bits = const_cast<unsigned char*>(bits);
        EXPECT_EQ(view.header.biWidth, want.header.biWidth);
        EXPECT_EQ(std::abs(view.header.biHeight), want.header.biHeight);
        EXPECT_EQ(view.table(), want.table());
        EXPECT_TRUE(dibRows(view.header, bits) == wantRows);
        // The export after it: its own raster, from the block the last one left.
        Dib got;
        ASSERT_TRUE(QVBVorn::ConvertPageToBitmap(doc.get(), page, 100, m.mode, got.info(), &got.bits, false, m.aa));
        EXPECT_TRUE(dibRows(got.header, got.bits) == wantRows);
        EXPECT_EQ(entry->bitmapDevice->pagePixmap()->width, 1);
      }
    }
  }
}

// vorn render's PPM and PGM road: the page is composited over its paper as the host reads
// its rows, and the raster is cleared behind them, so that the next page of the same size
// is drawn without clearing it again. Pages read whole, in uneven pieces, after a page read
// only in part and before the export all equal a fresh device's.
TEST(Render, PagesReadByRowsEqualAFreshDeviceAndLeaveTheRasterClear) {
  vorn_test::ErrorCapture quiet;
  for (const std::string& file : renderDocuments()) {
    SCOPED_TRACE(file);
    Handle doc = Handle::open(file);
    ASSERT_TRUE(doc);
    int count = 0;
    ASSERT_TRUE(QVBVorn::GetPageCount(doc.get(), &count));
    std::shared_ptr<DocEntry> entry = lookupDocument(doc.get());
    const Call modes[] = {{0, plat::dibRgb8, false, true}, {0, plat::dibGray8, false, true},
                          {0, plat::dibRgb8, false, false}, {0, plat::dibGray8, true, true}};
    for (const Call& m : modes) {
      const int last = std::min(count, 2);
      std::vector<std::vector<std::string>> want(last + 1);
      for (int page = 1; page <= last; ++page) {
        Dib fresh;
        freshBitmap(entry->document, page, 72, m.mode, m.drop, m.aa, &fresh);
        want[page] = dibRows(fresh.header, fresh.bits);
      }
      // Page, rows read before the next call (-1: all, in pieces of 7 and the rest).
      const std::pair<int, int> reads[] = {{1, -1}, {last, -1}, {1, -1}, {1, 5}, {last, -1}, {1, -1}};
      for (const auto& [page, rowsRead] : reads) {
        SCOPED_TRACE("page " + std::to_string(page) + " mode " + std::to_string(m.mode) + (m.aa ? " aa" : "") +
                     (m.drop ? " drop" : ""));
        Dib head;
        int pixelWidth = 0;
        ASSERT_TRUE(renderPageRows(doc.get(), page, 72, m.mode, head.info(), m.drop, m.aa, true, &pixelWidth));
        const int w = head.header.biWidth, h = -head.header.biHeight;
        ASSERT_EQ(w, pixelWidth);
        ASSERT_EQ(static_cast<size_t>(h), want[page].size());
        const size_t rowBytes = want[page][0].size();
        ASSERT_EQ(rowBytes, static_cast<size_t>(w) * (m.mode == plat::dibGray8 ? 1 : 3));
        std::vector<unsigned char> rows(rowBytes * h);
        const int upTo = rowsRead < 0 ? h : rowsRead;
        EXPECT_FALSE(readPageRows(doc.get(), 1, 1, rows.data())) << "rows are read from the top";
        for (int y = 0; y < upTo;) {
          const int n = std::min(y == 0 ? 7 : h, upTo - y);
          ASSERT_TRUE(readPageRows(doc.get(), y, n, rows.data() + y * rowBytes));
          y += n;
        }
        for (int y = 0; y < upTo; ++y) {
          ASSERT_EQ(std::string(reinterpret_cast<char*>(rows.data() + y * rowBytes), rowBytes), want[page][y])
              << "row " << y;
        }
        if (rowsRead >= 0) continue;
        EXPECT_FALSE(readPageRows(doc.get(), h - 1, 1, rows.data())) << "the page was read";
        const SplashPixmap& pixmap = *entry->bitmapDevice->pagePixmap();
        ASSERT_NE(pixmap.alpha, nullptr);
        const size_t colourBytes = static_cast<size_t>(pixmap.paddedRowBytes()) * pixmap.height;
        EXPECT_EQ(std::count(pixmap.bufferStart(), pixmap.bufferStart() + colourBytes, 0),
                  static_cast<std::ptrdiff_t>(colourBytes));
        EXPECT_EQ(std::count(pixmap.alpha, pixmap.alpha + size_t(w) * h, 0), static_cast<std::ptrdiff_t>(w) * h);
      }
      // The export on the raster the rows left.
      Dib got;
      ASSERT_TRUE(QVBVorn::ConvertPageToBitmap(doc.get(), last, 72, m.mode, got.info(), &got.bits, m.drop, m.aa));
      EXPECT_TRUE(dibRows(got.header, got.bits) == want[last]);
    }
  }
  Handle doc = Handle::open(vorn_test::fixturePath("rasterdev/vector.pdf"));
  Dib head;
  unsigned char row[8];
  EXPECT_FALSE(renderPageRows(doc.get(), 1, 72, plat::dibMono1, head.info(), false, true, true));
  EXPECT_FALSE(readPageRows(doc.get(), 0, 1, row)) << "nothing drawn to read";
  EXPECT_FALSE(readPageRows(0xdead, 0, 1, row));
}

// The Part's layout on real pages: biWidth rounded up to 8 in mode 0, rows padded with
// zeros, the page's top at the buffer's end.
TEST(Render, BitmapsHaveTheLayoutOfTheirMode) {
  Handle doc = Handle::open(vorn_test::fixturePath("rasterdev/vector.pdf"));
  ASSERT_TRUE(doc);
  struct Row {
    plat::DIBColorMode mode;
    int bits;
    int64_t stride;
  };
  // Page 1 is 560 x 440 points: at 9 dpi 70 x 55 pixels.
  const Row rows[] = {{plat::dibMono1, 1, 12}, {plat::dibGray8, 8, 72}, {plat::dibRgb8, 24, 212}, {plat::dibBgr8, 24, 212}};
  for (const Row& r : rows) {
    Dib d;
    ASSERT_TRUE(QVBVorn::ConvertPageToBitmap(doc.get(), 1, 9, r.mode, d.info(), &d.bits, false, true));
    EXPECT_EQ(d.header.biSize, 40u);
    EXPECT_EQ(d.header.biWidth, r.mode == plat::dibMono1 ? 72 : 70);
    EXPECT_EQ(d.header.biHeight, 55);
    EXPECT_EQ(d.header.biBitCount, r.bits);
    EXPECT_EQ(d.header.biSizeImage, static_cast<plat::DWORD>(r.stride * 55));
    // The white paper of the bottom row's padding columns (mode 0) and last pixel.
    EXPECT_EQ(d.rgb(r.mode == plat::dibMono1 ? 71 : 69, 54, r.mode == plat::dibRgb8), (std::vector<int>{255, 255, 255}));
    const int64_t used = r.mode == plat::dibMono1 ? 9 : (r.mode == plat::dibGray8 ? 70 : 210);
    for (int64_t y = 0; y < 55; ++y) {
      for (int64_t k = used; k < r.stride; ++k) ASSERT_EQ(d.bits[y * r.stride + k], 0) << "padding of row " << y;
    }
  }
}

TEST(Render, PagesOverTheBudgetAndBadArgumentsGiveFalseAndNothing) {
  vorn_test::ErrorCapture errors;
  Handle doc = Handle::open(vorn_test::fixturePath("rasterdev/huge.pdf"));
  ASSERT_TRUE(doc);
  for (int page : {1, 2}) {
    Dib d;
    d.header.biWidth = -7;
    unsigned char* bits = reinterpret_cast<unsigned char*>(&d);
    EXPECT_FALSE(QVBVorn::ConvertPageToBitmap(doc.get(), page, 150, plat::dibBgr8, d.info(), &bits, false, true));
    EXPECT_EQ(d.header.biWidth, -7) << "the header is not written";
    EXPECT_EQ(bits, reinterpret_cast<unsigned char*>(&d)) << "no buffer is handed out";
    MemoryDC dc(40, 40);
    EXPECT_FALSE(QVBVorn::DIBRenderPageToDC(doc.get(), page, dc.dc, 0, 0, 150, plat::dibBgr8, false, true));
    EXPECT_TRUE(dc.log().empty()) << dc.joinedLog();
  }
  EXPECT_TRUE(errors.contains("page raster budget")) << errors.joined();
  Dib ok;
  EXPECT_TRUE(QVBVorn::ConvertPageToBitmap(doc.get(), 3, 72, plat::dibBgr8, ok.info(), &ok.bits, false, true));
  EXPECT_EQ(ok.header.biWidth, 100);

  const double nan = std::nan("");
  struct Bad {
    const char* what;
    int page;
    double dpi;
    int mode;
  } bad[] = {{"page 0", 0, 72, 3}, {"page past the end", 4, 72, 3}, {"mode 4", 3, 72, 4}, {"mode -1", 3, 72, -1},
             {"dpi 0", 3, 0, 3},   {"negative dpi", 3, -72, 3},       {"NaN dpi", 3, nan, 3}};
  for (const Bad& b : bad) {
    Dib d;
    EXPECT_FALSE(QVBVorn::ConvertPageToBitmap(doc.get(), b.page, b.dpi, static_cast<plat::DIBColorMode>(b.mode),
                                              d.info(), &d.bits, false, true))
        << b.what;
    EXPECT_EQ(d.bits, nullptr) << b.what;
  }
  Dib d;
  EXPECT_FALSE(QVBVorn::ConvertPageToBitmap(doc.get(), 3, 72, plat::dibBgr8, nullptr, &d.bits, false, true));
  EXPECT_FALSE(QVBVorn::ConvertPageToBitmap(doc.get(), 3, 72, plat::dibBgr8, d.info(), nullptr, false, true));
  QVBVorn::FreeDIBBits(nullptr);
}

// What a rendering export hands back: the context's whole state as before, the state saved
// and restored around the page, then the mapping mode and origins set back.
void expectPlacedAndRestored(const MemoryDC& dc, const plat::test::DcStateSnapshot& before) {
  EXPECT_EQ(plat::test::dcState(dc.dc), before) << plat::test::dcState(dc.dc).text() << "\n" << before.text();
  const std::vector<std::string> log = dc.log();
  ASSERT_GE(log.size(), 9u) << dc.joinedLog();
  EXPECT_EQ(log[0], "SaveDC -> 2");
  EXPECT_EQ(log[1].rfind("SetMapMode 1 -> ", 0), 0u) << log[1];
  EXPECT_EQ(log[2].rfind("SetWindowOrgEx 0,0 -> ", 0), 0u) << log[2];
  EXPECT_EQ(log[3].rfind("SetViewportOrgEx 48,24 -> ", 0), 0u) << log[3];
  EXPECT_EQ(log[4].rfind("SetTextAlign 0 -> ", 0), 0u) << log[4];
  const size_t n = log.size();
  EXPECT_EQ(log[n - 4], "RestoreDC 2 -> 1");
  EXPECT_EQ(log[n - 3].rfind("SetMapMode ", 0), 0u) << log[n - 3];
  EXPECT_EQ(log[n - 2].rfind("SetWindowOrgEx ", 0), 0u) << log[n - 2];
  EXPECT_EQ(log[n - 1].rfind("SetViewportOrgEx ", 0), 0u) << log[n - 1];
}

// A context the host has set up its own way (one state saved, other origins, alignment,
// colours and modes), so that anything not handed back shows.
plat::test::DcStateSnapshot prepareHostState(const MemoryDC& dc) {
  plat::SaveDC(dc.dc);
  plat::SetWindowOrgEx(dc.dc, 7, 9, nullptr);
  plat::SetViewportOrgEx(dc.dc, -3, 5, nullptr);
  plat::SetTextAlign(dc.dc, plat::TA_BASELINE);
  plat::SetTextColor(dc.dc, plat::RGB(1, 2, 3));
  plat::SetBkMode(dc.dc, plat::TRANSPARENT);
  plat::SetPolyFillMode(dc.dc, plat::WINDING);
  plat::test::clearCallLog(dc.dc);
  return plat::test::dcState(dc.dc);
}

TEST(Render, TheBitmapRoadToAContextCopiesConvertPageToBitmapsPixels) {
  Handle doc = Handle::open(vorn_test::fixturePath("rasterdev/vector.pdf"));
  ASSERT_TRUE(doc);
  for (plat::DIBColorMode mode : {plat::dibMono1, plat::dibGray8, plat::dibRgb8, plat::dibBgr8}) {
    SCOPED_TRACE(mode);
    Dib want;
    ASSERT_TRUE(QVBVorn::ConvertPageToBitmap(doc.get(), 2, 40, mode, want.info(), &want.bits, false, true));
    const int w = want.header.biWidth, h = want.header.biHeight;
    // The page placed 36 x 18 points from the origin, at the context's 96 dpi: 48 x 24
    // pixels.
    MemoryDC dc(w + 48, h + 24);
    const plat::test::DcStateSnapshot before = prepareHostState(dc);
    ASSERT_TRUE(QVBVorn::DIBRenderPageToDC(doc.get(), 2, dc.dc, 36, 18, 40, mode, false, true));
    expectPlacedAndRestored(dc, before);
    EXPECT_EQ(dc.count("SetDIBitsToDevice"), 1);
    int differing = 0, coloured = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::vector<int> px = dc.rgb(x + 48, y + 24);
        differing += px != want.rgb(x, y, mode == plat::dibRgb8);
        coloured += px[0] != px[1] || px[1] != px[2];
      }
    }
    EXPECT_EQ(differing, 0);
    if (mode >= plat::dibRgb8) {
      EXPECT_GT(coloured, 100) << "the page's colours, red and blue in place";
    }
    EXPECT_EQ(dc.inkIn(0, 0, 48, h + 24), 0) << "nothing left of the page's place";
  }
}

// The simple page: a black rectangle and black text in an embedded TrueType font.
std::string simplePagePdf() {
  return vorn_test::buildPdf(
      {"<< /Font << /F1 6 0 R >> >>",
       vorn_test::streamObject("", "0 g 20 120 60 40 re f BT /F1 24 Tf 20 60 Td (Hello) Tj ET"),
       "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar 126 /Encoding "
       "/WinAnsiEncoding /FontDescriptor << /Flags 32 /FontFile2 7 0 R >> >>",
       vorn_test::streamObject("", vorn_test::readFile(
                                       "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"))});
}

// The temporary folder the GDI devices make their font folders in, and the process font
// table, for the length of a test.
class GdiDevices : public testing::Test {
 protected:
  GdiDevices() : dir_(vorn_test::makeTempDir("gdidevices")), temp_("TEMP", dir_) {
    fonts_ = plat::test::processFonts().size();
    pens_ = plat::test::liveObjects(plat::OBJ_PEN);
    brushes_ = plat::test::liveObjects(plat::OBJ_BRUSH);
    fontObjects_ = plat::test::liveObjects(plat::OBJ_FONT);
  }
  void expectNothingLeft(const std::string& when) {
    EXPECT_EQ(plat::test::liveObjects(plat::OBJ_PEN), pens_) << when;
    EXPECT_EQ(plat::test::liveObjects(plat::OBJ_BRUSH), brushes_) << when;
    EXPECT_EQ(plat::test::liveObjects(plat::OBJ_FONT), fontObjects_) << when;
  }
  bool folderEmpty() const {
    return vorn_test::runCommand({"/bin/ls", "-A", dir_}).out.empty();
  }
  std::string dir_;
  platform_test::ScopedEnv temp_;
  size_t fonts_;
  int pens_, brushes_, fontObjects_;
};

TEST_F(GdiDevices, HandlesDrawingAndWhatTheDeviceLeaves) {
  if (access("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", R_OK) != 0) {
    GTEST_SKIP() << "Liberation Sans missing";
  }
  vornDetach();
  vornAttach();
  const std::string bytes = simplePagePdf();
  Handle doc(QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr));
  ASSERT_TRUE(doc);
  MemoryDC dc(300, 300), other(300, 300);
  EXPECT_EQ(QVBVorn::CreateGDIDevice(doc.get() + 1, dc.dc, plat::dibBgr8, false, false), 0u) << "unknown document";
  EXPECT_EQ(QVBVorn::CreateGDIDevice(doc.get(), nullptr, plat::dibBgr8, false, false), 0u) << "no context";
  const unsigned long first = QVBVorn::CreateGDIDevice(doc.get(), dc.dc, plat::dibBgr8, false, false);
  const unsigned long second = QVBVorn::CreateGDIDevice(doc.get(), other.dc, plat::dibGray8, true, true);
  EXPECT_EQ(first, 20479u);
  EXPECT_EQ(second, 20480u);
  EXPECT_EQ(QVBVorn::GetGDIDeviceDC(first), dc.dc);
  EXPECT_EQ(QVBVorn::GetGDIDeviceDC(second), other.dc);
  EXPECT_EQ(QVBVorn::GetGDIDevicePdfHandle(second), doc.get());

  const plat::test::DcStateSnapshot before = prepareHostState(dc);
  for (int round = 0; round < 2; ++round) {
    plat::test::clearCallLog(dc.dc);
    ASSERT_TRUE(QVBVorn::GDIRenderPageToDC(first, 1, 36, 18, 72));
    expectPlacedAndRestored(dc, before);
    EXPECT_EQ(dc.count("FillPath"), 1) << dc.joinedLog();
    EXPECT_EQ(dc.count("ExtTextOutW"), 1);
    EXPECT_EQ(dc.count("StretchDIBits"), 0);
    EXPECT_EQ(dc.joinedLog().find("FontFallback"), std::string::npos);
    expectNothingLeft("after a page");
    // The page sits 48 x 24 pixels from the origin: the rectangle's inside.
    EXPECT_TRUE(dc.inked(48 + 50, 24 + 60));
    EXPECT_FALSE(dc.inked(48 + 10, 24 + 60));
  }
  EXPECT_GT(plat::test::processFonts().size(), fonts_) << "the page's font is installed";

  // The single-rectangle device copies its raster once.
  ASSERT_TRUE(QVBVorn::GDIRenderPageToDC(second, 1, 0, 0, 72));
  EXPECT_EQ(other.count("StretchDIBits"), 1) << other.joinedLog();
  EXPECT_EQ(other.count("FillPath") + other.count("ExtTextOutW"), 0);

  // Bad pages and resolutions draw nothing.
  for (int page : {0, 2}) {
    plat::test::clearCallLog(dc.dc);
    EXPECT_FALSE(QVBVorn::GDIRenderPageToDC(first, page, 0, 0, 72));
    EXPECT_TRUE(dc.log().empty()) << dc.joinedLog();
  }
  EXPECT_FALSE(QVBVorn::GDIRenderPageToDC(first, 1, 0, 0, 0));

  QVBVorn::DestroyGDIDevice(second);
  EXPECT_EQ(QVBVorn::GetGDIDeviceDC(second), nullptr);
  QVBVorn::DestroyGDIDevice(second);  // again: nothing happens
  QVBVorn::ClosePDF(doc.get());
  plat::test::clearCallLog(dc.dc);
  EXPECT_FALSE(QVBVorn::GDIRenderPageToDC(first, 1, 0, 0, 72)) << "its document is closed";
  EXPECT_TRUE(dc.log().empty()) << dc.joinedLog();
  EXPECT_EQ(QVBVorn::GetGDIDevicePdfHandle(first), doc.get()) << "the device stays until it is destroyed";
  QVBVorn::DestroyGDIDevice(first);
  expectNothingLeft("after the devices");
  EXPECT_EQ(plat::test::processFonts().size(), fonts_);
  EXPECT_TRUE(folderEmpty());
}

TEST_F(GdiDevices, APageOverTheBudgetDrawsNothingOnTheContext) {
  vorn_test::ErrorCapture errors;
  Handle doc = Handle::open(vorn_test::fixturePath("rasterdev/huge.pdf"));
  ASSERT_TRUE(doc);
  MemoryDC dc(50, 50);
  const unsigned long device = QVBVorn::CreateGDIDevice(doc.get(), dc.dc, plat::dibBgr8, false, false);
  ASSERT_NE(device, 0u);
  for (int page : {1, 2}) {
    plat::test::clearCallLog(dc.dc);
    EXPECT_FALSE(QVBVorn::GDIRenderPageToDC(device, page, 0, 0, 150));
    for (const char* drawing : {"StretchDIBits", "FillPath", "StrokePath", "ExtTextOutW", "SetDIBitsToDevice"}) {
      EXPECT_EQ(dc.count(drawing), 0) << dc.joinedLog();
    }
    EXPECT_EQ(dc.inkIn(0, 0, 50, 50), 0);
  }
  EXPECT_TRUE(QVBVorn::GDIRenderPageToDC(device, 3, 0, 0, 72));
  QVBVorn::DestroyGDIDevice(device);
}

// An in-place edit rebuilds the handle's engine document: the kept raster device is
// dropped and a GDI device starts again on the new document before its next page.
TEST_F(GdiDevices, ARebuiltDocumentRestartsTheDevicesOfItsHandle) {
  Handle doc = Handle::open(api_test::fixture("queries.pdf"));
  ASSERT_TRUE(doc);
  MemoryDC dc(700, 900);
  const unsigned long device = QVBVorn::CreateGDIDevice(doc.get(), dc.dc, plat::dibBgr8, false, false);
  ASSERT_TRUE(QVBVorn::GDIRenderPageToDC(device, 1, 0, 0, 40));
  Dib before;
  ASSERT_TRUE(QVBVorn::ConvertPageToBitmap(doc.get(), 1, 40, plat::dibBgr8, before.info(), &before.bits, false, true));
  std::shared_ptr<DocEntry> entry = lookupDocument(doc.get());
  ASSERT_TRUE(entry->bitmapDevice);

  delete entry->document;
  entry->replaceDocument(new EngineDocument(new ByteString(vorn_test::fixturePath("rasterdev/vector.pdf").c_str()),
                                            nullptr, nullptr, nullptr, 0x40));
  ASSERT_TRUE(entry->document->ok);
  EXPECT_FALSE(entry->bitmapDevice) << "the raster device of the old document is gone";
  Dib after, fresh;
  ASSERT_TRUE(QVBVorn::ConvertPageToBitmap(doc.get(), 1, 40, plat::dibBgr8, after.info(), &after.bits, false, true));
  freshBitmap(entry->document, 1, 40, plat::dibBgr8, false, true, &fresh);
  EXPECT_TRUE(after.pixels() == fresh.pixels());

  // The GDI device draws the new document's page as a device made for it does.
  std::memset(dc.bits, 255, size_t(dc.stride()) * 900);
  ASSERT_TRUE(QVBVorn::GDIRenderPageToDC(device, 1, 0, 0, 40));
  MemoryDC reference(700, 900);
  const unsigned long made = QVBVorn::CreateGDIDevice(doc.get(), reference.dc, plat::dibBgr8, false, false);
  ASSERT_TRUE(QVBVorn::GDIRenderPageToDC(made, 1, 0, 0, 40));
  EXPECT_EQ(std::memcmp(dc.bits, reference.bits, size_t(dc.stride()) * 900), 0);
  QVBVorn::DestroyGDIDevice(made);
  QVBVorn::DestroyGDIDevice(device);
  expectNothingLeft("after the devices");
}

TEST_F(GdiDevices, DetachDestroysEveryDevice) {
  if (access("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", R_OK) != 0) {
    GTEST_SKIP() << "Liberation Sans missing";
  }
  const std::string bytes = simplePagePdf();
  MemoryDC a(300, 300), b(300, 300);
  const unsigned long doc = QVBVorn::OpenPDFMem(bytes.data(), bytes.size(), nullptr, nullptr);
  for (MemoryDC* dc : {&a, &b}) {
    const unsigned long device = QVBVorn::CreateGDIDevice(doc, dc->dc, plat::dibBgr8, false, false);
    ASSERT_TRUE(QVBVorn::GDIRenderPageToDC(device, 1, 0, 0, 72));
  }
  EXPECT_EQ(gdiDeviceTable->size(), 2u);
  EXPECT_EQ(plat::test::processFonts().size(), fonts_ + 2);
  vornDetach();
  EXPECT_EQ(gdiDeviceTable, nullptr);
  EXPECT_EQ(plat::test::processFonts().size(), fonts_) << "the devices' fonts are removed";
  EXPECT_TRUE(folderEmpty()) << "with their folders";
  expectNothingLeft("after detach");
  vornAttach();
}

}  // namespace
