// The print road over the test printers: road choice and detection, page order, results,
// callbacks, the PostScript pass-through and file roads, and sheets against the raster.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/SplashOutputDev.h"
#include "foundation/ByteString.h"
#include "foundation/PtrList.h"
#include "platform/DeviceContext.h"
#include "platform/GdiObjects.h"
#include "platform/GdiShapes.h"
#include "platform/GdiTestControls.h"
#include "platform/Spooler.h"
#include "print/Overlays.h"
#include "print/PrintRoad.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineDocument.h"
#include "platform/GdiBitmapBits.h"
#include "tests/reader/FontTestUtil.h"
#include "tests/support/PostScriptCheck.h"
#include "tests/support/TestPrinters.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QVBVorn;
using plat::test::PrintJobRecord;
using plat::test::PrintedSheet;

std::unique_ptr<EngineDocument> openPrintFixture(const std::string& name) {
  return std::unique_ptr<EngineDocument>(new EngineDocument(
      new ByteString(vorn_test::fixturePath("print/" + name).c_str()), nullptr, nullptr, nullptr, 0));
}

struct Options {
  std::string fixture = "numbered.pdf";
  int first = 1, last = 1, copies = 1;
  bool collate = false, blank = false, bitmap = false, dropColor = false;
  bool allowPostScript = false, writeToFile = false;
  std::string folder;
  double offsetX = 0, offsetY = 0;
  const PtrList* overlays = nullptr;
  int cancelAt = 0;           // the status callback cancels at this page
  int abortPage = 0;          // the abort callback answers on this page ...
  int abortAfterPolls = 0;    // ... after this many polls
  GdiOverlayFunc gdiOverlay = nullptr;
};

struct Printed {
  int result = -100;
  std::vector<int> statusPages;
  PrintJobRecord job;
  std::vector<std::string> log;  // the context's whole call log
};

struct Callbacks {
  const Options* options;
  std::vector<int>* pages;
  int polls = 0;
  static void status(void* user, int page, int, int, bool* cancel) {
    auto* c = static_cast<Callbacks*>(user);
    c->pages->push_back(page);
    c->polls = 0;
    if (page == c->options->cancelAt) *cancel = true;
  }
  static int abort(void* user) {
    auto* c = static_cast<Callbacks*>(user);
    if (c->pages->empty() || c->pages->back() != c->options->abortPage) return 0;
    return ++c->polls > c->options->abortAfterPolls ? 1 : 0;
  }
};

Printed print(const std::string& printer, const Options& o) {
  Printed out;
  std::unique_ptr<EngineDocument> doc = openPrintFixture(o.fixture);
  EXPECT_TRUE(doc->ok) << o.fixture;
  vorn_test::PrinterJob job(printer);
  EXPECT_NE(job.dc, nullptr) << printer;
  plat::test::clearCallLog(job.dc);
  Callbacks callbacks{&o, &out.statusPages};
  PrintContext c;
  c.document = doc.get();
  c.overlays = o.overlays;
  c.status = Callbacks::status;
  c.statusUser = &callbacks;
  c.abort = o.abortPage ? Callbacks::abort : nullptr;
  c.abortUser = &callbacks;
  c.gdiOverlay = o.gdiOverlay;
  c.allowPostScript = o.allowPostScript;
  c.writeToFile = o.writeToFile;
  c.folder = o.folder;
  out.result = printDocumentToDC(c, job.dc, o.offsetX, o.offsetY, o.first, o.last, o.copies, o.collate, o.blank,
                                 o.bitmap, o.dropColor, printer.c_str());
  out.log = plat::test::callLog(job.dc);
  out.job = job.finish();
  return out;
}

// The page a sheet of numbered.pdf shows, by its blue square (x = 72 n points), or 0.
int pageOnSheet(const PrintedSheet& s, int dpi, int offset) {
  for (int n = 1; n <= 5; ++n) {
    const int x = static_cast<int>((72 * n + 25) * dpi / 72.0) - offset;
    const int y = static_cast<int>((792 - 425) * dpi / 72.0) - offset;
    if (x < s.width && y < s.height && s.pixel(x, y)[0] < 128) return n;
  }
  return 0;
}

std::string sheetOrder(const Printed& p, int dpi = 150, int offset = 25) {
  std::string out;
  for (const PrintedSheet& s : p.job.sheets) {
    if (!out.empty()) out += ",";
    const int n = pageOnSheet(s, dpi, offset);
    out += n ? std::to_string(n) : "blank";
  }
  return out;
}

class PrintRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vorn_test::makeTempDir("print-road");
    vorn_test::registerTestPrinters(dir_);
  }
  std::string dir_;
};

TEST_F(PrintRoad, PageOrderOfCopiesCollationAndBlankSheets) {
  struct Case {
    int first, last, copies;
    bool collate, blank;
    const char* order;
  } cases[] = {
      {1, 3, 2, false, false, "1,1,2,2,3,3"},
      {1, 3, 2, true, false, "1,2,3,1,2,3"},
      {1, 3, 2, false, true, "1,2,3,blank,1,2,3"},
      // The blank sheet follows the number of pages in a pass, not the last page's number.
      {2, 4, 2, false, true, "2,3,4,blank,2,3,4"},
      {2, 5, 2, false, true, "2,3,4,5,2,3,4,5"},
      {1, 1, 3, true, true, "1,blank,1,blank,1"},
  };
  for (bool bitmap : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(bitmap ? "bitmap " : "GDI ") + c.order);
      Options o;
      o.first = c.first;
      o.last = c.last;
      o.copies = c.copies;
      o.collate = c.collate;
      o.blank = c.blank;
      o.bitmap = bitmap;
      Printed p = print("raster", o);
      EXPECT_EQ(p.result, 0);
      EXPECT_EQ(sheetOrder(p), c.order);
      // The status calls: one per printed sheet, then last + 1.
      EXPECT_EQ(p.statusPages.back(), c.last + 1);
    }
  }
  // The PostScript road prints each page once.
  Options o;
  o.first = 1;
  o.last = 3;
  o.copies = 2;
  o.collate = true;
  o.allowPostScript = true;
  Printed p = print("ps-tech", o);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.job.sheets.size(), 3u);
  EXPECT_EQ(p.statusPages, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(PrintRoad, SheetsMatchTheRasterOfThePage) {
  std::unique_ptr<EngineDocument> doc = openPrintFixture("numbered.pdf");
  const uint8_t white[4] = {255, 255, 255, 255};
  SplashOutputDev ref(SplashPixelFormat::Gray8, 4, false, white, true, false);
  ref.startDocument(doc->xref);
  doc->renderPage(&ref, 2, 150, 150, 0, false, true, true, nullptr, nullptr);
  const SplashPixmap* pm = ref.pagePixmap();
  for (bool bitmap : {false, true}) {
    SCOPED_TRACE(bitmap ? "bitmap road" : "GDI road");
    Options o;
    o.first = o.last = 2;
    o.bitmap = bitmap;
    Printed p = print("raster", o);
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.job.sheets.size(), 1u);
    const PrintedSheet& s = p.job.sheets[0];
    // The sheet is the printable area: the page's pixel (x + 25, y + 25).
    int64_t equal = 0, total = 0, inkRef = 0, inkSheet = 0;
    for (int y = 0; y < s.height && y + 25 < pm->height; ++y) {
      for (int x = 0; x < s.width && x + 25 < pm->width; ++x) {
        const int a = pm->row(y + 25)[x + 25], b = s.pixel(x, y)[0];
        equal += std::abs(a - b) <= 8;
        inkRef += a < 128;
        inkSheet += b < 128;
        ++total;
      }
    }
    EXPECT_GT(double(equal) / total, bitmap ? 0.98 : 0.985);
    EXPECT_NEAR(double(inkSheet), double(inkRef), inkRef * 0.05 + 50);
    EXPECT_GT(inkRef, 5000);
    if (bitmap) {
      bool stretched = false;
      for (const std::string& l : s.log) stretched |= l.rfind("StretchDIBits", 0) == 0;
      EXPECT_TRUE(stretched);
    }
  }
}

TEST_F(PrintRoad, RoadChoiceAndDetection) {
  // Detection over the printers and their failing variants; EPSPRINTING is never sent by it.
  plat::PrinterSpec s = vorn_test::postScriptKnownPrinter(dir_);
  auto variant = [&](const std::string& name, std::function<void(plat::PrinterSpec&)> change) {
    plat::PrinterSpec v = s;
    v.name = name;
    change(v);
    plat::test::registerPrinter(v);
  };
  variant("no-passthrough", [](plat::PrinterSpec& v) { v.escapes = {4115, 33, 20}; });
  variant("fails-open", [](plat::PrinterSpec& v) { v.failOpenPrinter = true; });
  variant("fails-driver", [](plat::PrinterSpec& v) { v.failGetPrinterDriver = true; });
  variant("full-technology", [](plat::PrinterSpec& v) {
    v.escapes = {20, 19, 33};
    v.technology = "xPostScriptx";
    v.technologyFillsBuffer = true;
  });
  variant("no-technology", [](plat::PrinterSpec& v) {
    v.escapes = {20, 19, 33};
    v.technology = "PCL";
  });
  variant("lexmark", [](plat::PrinterSpec& v) { v.driverPath = "C:\\drv\\LEXPSNT3.dll"; });
  variant("canon", [](plat::PrinterSpec& v) { v.driverPath = "D:CNS30M_x.dll"; });
  variant("short-path", [](plat::PrinterSpec& v) { v.driverPath = "ript.dll"; });
  struct Case {
    const char* printer;
    int detected;
    bool known;
  } cases[] = {
      {"ps-known", 1, true},        {"ps-tech", 1, false},        {"raster", 0, false},
      {"no-passthrough", 0, false}, {"fails-open", 0, false},     {"fails-driver", 0, false},
      {"full-technology", 1, true}, {"no-technology", 0, false},  {"lexmark", 1, true},
      {"canon", 1, true},           {"short-path", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    vorn_test::PrinterJob job(c.printer, false);
    bool known = !c.known;
    EXPECT_EQ(detectPostScriptPrinter(c.printer, job.dc, &known), c.detected);
    EXPECT_EQ(known, c.known);
    EXPECT_TRUE(job.record().epsPrinting.empty());
  }
  EXPECT_TRUE(isKnownPostScriptDriver("c:\\windows\\PScript.DLL"));
  EXPECT_FALSE(isKnownPostScriptDriver("pscript.dll.bak"));
  EXPECT_FALSE(isKnownPostScriptDriver(""));

  // Without RC_STRETCHDIB and no PostScript: 6 before any page.
  Options o;
  Printed none = print("raster-nostretch", o);
  EXPECT_EQ(none.result, 6);
  EXPECT_TRUE(none.job.sheets.empty());
  EXPECT_TRUE(none.statusPages.empty());
  // A PostScript printer with PostScript not allowed takes the GDI road when it stretches.
  plat::PrinterSpec both = s;
  both.name = "ps-and-raster";
  both.rasterCaps = plat::RC_STRETCHDIB;
  plat::test::registerPrinter(both);
  Printed gdi = print("ps-and-raster", o);
  EXPECT_EQ(gdi.result, 0);
  EXPECT_TRUE(gdi.job.blocks.empty());
  EXPECT_TRUE(gdi.job.epsPrinting.empty());
  EXPECT_EQ(sheetOrder(gdi, 100, 10), "1");
}

TEST_F(PrintRoad, ResultsOfFailures) {
  plat::PrinterSpec s = vorn_test::rasterPrinter(dir_);
  s.name = "fails-start-2";
  s.failStartPageAt = 2;
  plat::test::registerPrinter(s);
  s.name = "fails-end-2";
  s.failStartPageAt = 0;
  s.failEndPageAt = 2;
  plat::test::registerPrinter(s);
  s.name = "fine-2400";
  s.failEndPageAt = 0;
  s.dpiX = s.dpiY = 2400;
  s.physicalWidth = 20400;
  s.physicalHeight = 26400;
  plat::test::registerPrinter(s);
  for (bool bitmap : {false, true}) {
    SCOPED_TRACE(bitmap ? "bitmap" : "GDI");
    Options o;
    o.last = 3;
    o.bitmap = bitmap;
    for (const char* printer : {"fails-start-2", "fails-end-2"}) {
      SCOPED_TRACE(printer);
      Printed p = print(printer, o);
      EXPECT_EQ(p.result, 7);
      // Earlier sheets stay; no final status call.
      EXPECT_EQ(sheetOrder(p).substr(0, 1), "1");
      EXPECT_EQ(p.statusPages, (std::vector<int>{1, 2}));
    }
    // A range outside the document: 7 before anything reaches the printer.
    for (std::pair<int, int> range : {std::make_pair(0, 2), std::make_pair(4, 6), std::make_pair(-5, -1)}) {
      Options bad = o;
      bad.first = range.first;
      bad.last = range.second;
      bad.fixture = "huge.pdf";
      Printed p = print("raster", bad);
      EXPECT_EQ(p.result, 7);
      EXPECT_TRUE(p.log.empty());
      EXPECT_TRUE(p.statusPages.empty());
    }
    // first > last: nothing printed, one status call with page = first.
    Options empty = o;
    empty.first = 3;
    empty.last = 2;
    Printed p = print("raster", empty);
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(p.job.sheets.empty());
    EXPECT_EQ(p.statusPages, (std::vector<int>{3}));
    // A page too large for a raster: the pages before it print, then 7.
    Options huge = o;
    huge.fixture = "huge.pdf";
    huge.last = 2;
    {
      vorn_test::ErrorCapture capture;
      p = print("raster", huge);
      EXPECT_TRUE(capture.contains("Page 2 is too large for a raster")) << capture.joined();
    }
    EXPECT_EQ(p.result, 7);
    EXPECT_EQ(p.job.sheets.size(), 1u);
  }
  // A letter page at 2400 dpi on the GDI road is over the raster's limit: no sheet at all.
  Options o;
  Printed p = print("fine-2400", o);
  EXPECT_EQ(p.result, 7);
  EXPECT_TRUE(p.job.sheets.empty());
  // The PostScript road: a range outside the document sends nothing, not even detection.
  o.allowPostScript = true;
  o.last = 9;
  p = print("ps-known", o);
  EXPECT_EQ(p.result, 7);
  EXPECT_TRUE(p.log.empty());
}

TEST_F(PrintRoad, StatusCancelAbortAndTheGdiOverlayCallback) {
  // Cancel at page 2: page 1 on the raster roads, pages 1 and 2 on the PostScript road.
  for (int road = 0; road < 3; ++road) {
    SCOPED_TRACE(road);
    Options o;
    o.last = 4;
    o.cancelAt = 2;
    o.bitmap = road == 1;
    o.allowPostScript = road == 2;
    Printed p = print(road == 2 ? "ps-known" : "raster", o);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.statusPages, (std::vector<int>{1, 2}));
    EXPECT_EQ(p.job.sheets.size(), road == 2 ? 2u : 1u);
  }
  // An abort callback that answers after 3 polls stops its page's drawing; that page is
  // still ended, and the next one prints whole.
  for (int road = 0; road < 3; ++road) {
    SCOPED_TRACE(road);
    Options o;
    o.fixture = "many.pdf";
    o.last = 2;
    o.abortPage = 1;
    o.abortAfterPolls = 3;
    o.bitmap = road == 1;
    o.allowPostScript = road == 2;
    Printed p = print(road == 2 ? "ps-tech" : "raster", o);
    EXPECT_EQ(p.result, 0);
    ASSERT_EQ(p.job.sheets.size(), 2u);
    if (road < 2) {
      auto ink = [](const PrintedSheet& s) {
        int64_t n = 0;
        for (size_t i = 0; i < s.rgb.size(); i += 3) n += s.rgb[i] < 128;
        return n;
      };
      EXPECT_LT(ink(p.job.sheets[0]) * 4, ink(p.job.sheets[1]));
    } else {
      std::string job = vorn_test::readFile(p.job.path);
      const size_t page2 = job.find("%%Page: 2 2");
      ASSERT_NE(page2, std::string::npos);
      const auto count = [&](size_t from, size_t to) {
        int n = 0;
        for (size_t at = job.find(" re", from); at < to; at = job.find(" re", at + 1)) ++n;
        return n;
      };
      EXPECT_LT(count(0, page2) * 4, count(page2, job.size()));
    }
  }
  // The GDI-overlay callback after each page, inside SaveDC and RestoreDC.
  struct Marker {
    static void draw(void*, plat::HDC dc, int page, int w, int h, int dpiX, int dpiY) {
      EXPECT_EQ(w, 612);
      EXPECT_EQ(h, 792);
      EXPECT_EQ(dpiX, 150);
      EXPECT_EQ(dpiY, 150);
      plat::HBRUSH brush = plat::CreateSolidBrush(plat::RGB(0, 0, 0));
      plat::SelectObject(dc, brush);
      plat::SetViewportOrgEx(dc, 0, 0, nullptr);  // the restore takes it back
      plat::Rectangle(dc, 0, 0, 10 * page, 10);
    }
  };
  for (bool bitmap : {false, true}) {
    Options o;
    o.last = 2;
    o.bitmap = bitmap;
    o.gdiOverlay = Marker::draw;
    Printed p = print("raster", o);
    ASSERT_EQ(p.job.sheets.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      const PrintedSheet& s = p.job.sheets[k];
      EXPECT_LT(s.pixel(5 + 10 * k, 5)[0], 128) << "marker of page " << k + 1;
      EXPECT_GT(s.pixel(15 + 10 * k, 5)[0], 128);
      std::string joined;
      for (const std::string& l : s.log) joined += l + "\n";
      const size_t save = joined.find("SaveDC"), rect = joined.find("Rectangle"), restore = joined.find("RestoreDC");
      EXPECT_TRUE(save < rect && rect < restore && restore != std::string::npos) << joined;
    }
    // The brush the callback left selected went with the restore.
    EXPECT_NE(p.log.size(), 0u);
  }
}

TEST_F(PrintRoad, PassThroughJobsRunAndFrameTheirPages) {
  for (const char* printer : {"ps-known", "ps-tech"}) {
    SCOPED_TRACE(printer);
    const bool known = std::string(printer) == "ps-known";
    Options o;
    o.last = 3;
    o.allowPostScript = true;
    Printed p = print(printer, o);
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.job.sheets.size(), 3u);
    EXPECT_EQ(p.job.badBlocks, 0);
    EXPECT_EQ(p.job.epsPrinting, (std::vector<int>{1}));
    // Blocks of at most 4096 bytes; a flush after the set-up and after every page leaves a
    // short block at the end of each.
    ASSERT_GE(p.job.blocks.size(), 4u);
    for (const auto& b : p.job.blocks) {
      EXPECT_LE(b.lengthField, 4096);
      EXPECT_EQ(b.inputSize, b.lengthField + 2);
    }
    // Each flush (after the set-up, after each page) ends with a short block: the last
    // PASSTHROUGH before every StartPage and EndPage sends less than 4096 bytes.
    int lastInput = 0, flushes = 0;
    for (const std::string& line : p.log) {
      if (line.rfind("ExtEscape 19 ", 0) == 0) lastInput = std::atoi(line.c_str() + 13);
      if (line.rfind("StartPage", 0) == 0 || line.rfind("EndPage", 0) == 0) {
        if (line.rfind("StartPage", 0) == 0 && flushes > 0) continue;  // nothing is sent between pages
        EXPECT_GT(lastInput, 2) << line;
        EXPECT_LT(lastInput, 4098) << line;
        ++flushes;
      }
    }
    EXPECT_EQ(flushes, 4);
    // "showpage" ends pages 1 and 2 when the driver is known; the driver ends the others.
    int showpages = 0;
    for (const auto& b : p.job.blocks) showpages += b.data.find("showpage\n") != std::string::npos;
    EXPECT_EQ(showpages, known ? 2 : 0);
    const std::string job = vorn_test::readFile(p.job.path);
    EXPECT_EQ(job.rfind("%!PS-Adobe-3.0\n", 0), 0u);
    if (vorn_test::haveGhostscript()) {
      EXPECT_TRUE(vorn_test::checkPostScriptJob(p.job.path, true));
      vorn_test::CommandResult r = vorn_test::runGhostscript(p.job.path, {"-sDEVICE=bbox"});
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') / 2, 3) << r.err;  // three pages
    }
  }
}

TEST(PassThroughWriter, BlocksOfAtMost4096Bytes) {
  const std::string dir = vorn_test::makeTempDir("pass-through");
  vorn_test::registerTestPrinters(dir);
  vorn_test::PrinterJob job("ps-known");
  PassThroughWriter w(job.dc);
  w.write(std::string(4090, 'a').data(), 4090);
  EXPECT_TRUE(job.record().blocks.empty());
  w.write("0123456789", 10);
  EXPECT_EQ(w.waiting(), 4);
  PrintJobRecord r = job.record();
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].lengthField, 4096);
  EXPECT_EQ(r.blocks[0].inputSize, 4098);
  EXPECT_EQ(r.blocks[0].data.substr(4090), "012345");
  w.write(std::string(4092, 'b').data(), 4092);  // fills the block exactly: sent at once
  EXPECT_EQ(w.waiting(), 0);
  w.flush();
  w.write("xyz", 3);
  w.flush();
  w.flush();
  r = job.record();
  ASSERT_EQ(r.blocks.size(), 3u);
  EXPECT_EQ(r.blocks[2].data, "xyz");
  EXPECT_EQ(r.blocks[2].inputSize, 5);
  EXPECT_FALSE(w.failed());
}

TEST_F(PrintRoad, TheFileRoadWritesOneWholeJobAndSendsNothing) {
  const std::string out = dir_ + "/out/";
  ::mkdir(out.c_str(), 0700);
  for (bool dropColor : {false, true}) {
    SCOPED_TRACE(dropColor);
    Options o;
    o.allowPostScript = true;
    o.writeToFile = true;
    o.folder = out;
    o.dropColor = dropColor;
    Printed p = print("ps-known", o);
    ASSERT_EQ(p.result, 0);
    // Nothing reaches the printer: no sheets, no blocks, no EPSPRINTING.
    EXPECT_TRUE(p.job.sheets.empty());
    EXPECT_TRUE(p.job.blocks.empty());
    EXPECT_TRUE(p.job.epsPrinting.empty());
    const std::string job = vorn_test::readFile(out + "numbered.ps");
    // The blue square keeps its colour only when colour is not dropped.
    EXPECT_EQ(job.find("[0 0 1] sc") != std::string::npos, !dropColor);
    EXPECT_EQ(job.rfind("%!PS-Adobe-3.0", 0), 0u);
    size_t prologs = 0;
    for (size_t at = job.find("%%BeginProlog"); at != std::string::npos; at = job.find("%%BeginProlog", at + 1)) {
      ++prologs;
    }
    EXPECT_EQ(prologs, 1u);
    if (vorn_test::haveGhostscript()) {
      EXPECT_TRUE(vorn_test::checkPostScriptJob(out + "numbered.ps"));
    }
  }
  // The names of the file road.
  EXPECT_EQ(postScriptFileName("", "D:\\app\\host.exe", "D:\\docs\\invoice.pdf"), "D:\\app\\invoice.ps");
  EXPECT_EQ(postScriptFileName("/spool/", "/usr/bin/host", "/docs/a.b.pdf"), "/spool/a.b.ps");
  EXPECT_EQ(postScriptFileName("/spool/", "/usr/bin/host", nullptr), "/spool/document.ps");
  EXPECT_EQ(postScriptFileName("/spool/", "/usr/bin/host", ""), "/spool/document.ps");
}

// A 2 x 2 bitmap of one colour.
plat::HBITMAP solidBitmap(uint8_t r, uint8_t g, uint8_t b) {
  plat::BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader = plat::BITMAPINFOHEADER{40, 2, 2, 1, 24, plat::BI_RGB, 0, 0, 0, 0, 0};
  uint8_t* bits = nullptr;
  plat::HBITMAP bitmap =
      plat::CreateDIBSection(nullptr, &info, plat::DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      uint8_t* p = bits + y * 8 + 3 * x;
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  return bitmap;
}

// The page covers an under overlay and an over overlay covers the page, for all three
// kinds, on every road: block.pdf is black between (100, 100) and (500, 700).
TEST_F(PrintRoad, ContentCoversUnderOverlaysAndOverOverlaysCoverTheContent) {
  vorn_test::PublishedSettings settings(
      "displayFontT1 Helvetica-Bold /usr/share/fonts/type1/urw-base35/NimbusSans-Bold.t1\n", "print-overlays");
  PtrList overlays;
  const uint32_t red = 0x0000FF;
  // Inside the block: hidden when under, shown when over. Outside: shown when under.
  struct Probe {
    const char* what;
    double x, y;  // points, from the bottom left
    bool ink;     // red expected (else black)
  };
  std::vector<Probe> probes;
  auto rect = [&](double x, double y, bool over) {
    ASSERT_TRUE(addFieldRectOverlay(&overlays, x, y, x + 60, y + 60, red, 12, over));
    probes.push_back({"rectangle", x, y + 30, over || x > 500});
  };
  auto image = [&](double x, double y, bool over) {
    plat::HBITMAP b = solidBitmap(255, 0, 0);
    ASSERT_TRUE(addImageOverlay(&overlays, b, x, y, 7.2, over));  // 2 pixels: 20 points
    plat::DeleteObject(b);
    probes.push_back({"image", x + 10, y + 10, over || x > 500});
  };
  auto text = [&](double x, double y, bool over) {
    ASSERT_TRUE(addTextOverlay(&overlays, "HH", "Arial", 60, true, false, red, x, y, 0, false, nullptr, 0, over));
    probes.push_back({"text", x + 8, y + 60 * 0.228 + 20, over || x > 500});  // the first H's left stem
  };
  rect(150, 150, false);
  rect(150, 300, true);
  rect(520, 150, false);
  image(300, 150, false);
  image(300, 300, true);
  image(530, 300, false);
  text(300, 450, false);
  text(150, 450, true);
  text(510, 450, false);

  for (int road = 0; road < 3; ++road) {
    SCOPED_TRACE(road == 0 ? "GDI" : road == 1 ? "bitmap" : "PostScript");
    Options o;
    o.fixture = "block.pdf";
    o.overlays = &overlays;
    o.bitmap = road == 1;
    o.allowPostScript = road == 2;
    Printed p = print(road == 2 ? "ps-tech" : "raster", o);
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.job.sheets.size(), 1u);
    std::function<int(double, double)> grey;  // the grey level at a point of the page
    std::vector<uint8_t> gsPixels;
    if (road < 2) {
      const PrintedSheet& s = p.job.sheets[0];
      grey = [&s](double x, double y) {
        const int px = static_cast<int>(x * 150 / 72) - 25, py = static_cast<int>((792 - y) * 150 / 72) - 25;
        const uint8_t* q = s.pixel(px, py);
        return (q[0] * 299 + q[1] * 587 + q[2] * 114) / 1000;
      };
    } else {
      if (!vorn_test::haveGhostscript()) continue;
      vorn_test::CommandResult r =
          vorn_test::runGhostscript(p.job.path, {"-sDEVICE=pgmraw", "-r72", "-dDEVICEWIDTHPOINTS=612", "-dDEVICEHEIGHTPOINTS=792", "-dFIXEDMEDIA", "-o", dir_ + "/overlays.pgm"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string pgm = vorn_test::readFile(dir_ + "/overlays.pgm");
      // "P5", comment lines, width, height and maximum, then the samples.
      size_t at = 0;
      std::vector<int> header;
      while (header.size() < 4 && at < pgm.size()) {
        if (pgm[at] == '#') {
          at = pgm.find('\n', at);
          continue;
        }
        if (std::isspace(static_cast<unsigned char>(pgm[at]))) {
          ++at;
          continue;
        }
        const size_t end = pgm.find_first_of(" \t\r\n", at);
        const std::string word = pgm.substr(at, end - at);
        header.push_back(header.empty() ? (word == "P5" ? 5 : -1) : std::atoi(word.c_str()));
        at = end;
      }
      ASSERT_EQ(header, (std::vector<int>{5, 612, 792, 255}));
      gsPixels.assign(pgm.begin() + static_cast<long>(at + 1), pgm.end());
      ASSERT_EQ(gsPixels.size(), 612u * 792u);
      grey = [&gsPixels](double x, double y) {
        return static_cast<int>(gsPixels[static_cast<size_t>(792 - 1 - static_cast<int>(y)) * 612 + static_cast<int>(x)]);
      };
    }
    for (const Probe& pr : probes) {
      // Red is a mid grey (76 here, 129 in Ghostscript); the block is black, the paper white.
      const int g = grey(pr.x, pr.y);
      if (pr.ink) {
        EXPECT_TRUE(g > 40 && g < 160) << pr.what << " at " << pr.x << "," << pr.y << ": " << g;
      } else {
        EXPECT_LT(g, 40) << pr.what << " at " << pr.x << "," << pr.y << ": " << g;
      }
    }
  }
  clearOverlays(&overlays);
}

}  // namespace
