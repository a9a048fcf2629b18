// The spooler stand-in: printers from the printers file or from tests, the driver query,
// printer contexts with their sheets, pass-through blocks and job files, and the bitmap
// reads of image overlays.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/DeviceContext.h"
#include "platform/GdiBitmapBits.h"
#include "platform/GdiObjects.h"
#include "platform/GdiShapes.h"
#include "platform/GdiTestControls.h"
#include "platform/Spooler.h"
#include "tests/platform/PlatformTestUtil.h"
#include "tests/support/TestPrinters.h"
#include "tests/support/TestSupport.h"

namespace {

using vorn_test::PrinterJob;

// Builds one block the way PASSTHROUGH expects it: a 16-bit byte count, low byte first, then the
// data. Only two count bytes are written, so data must stay below 65536 bytes. sizeAdjust makes
// the size given to ExtEscape disagree with that count; an adjustment of 1 still ends on the
// string's own NUL, so no memory beyond the string is claimed. The result comes back as text,
// hence the quoted numbers in the expectations.
std::string passThrough(plat::HDC dc, const std::string& data, int sizeAdjust = 0) {
  std::string block(2, '\0');
  block[0] = static_cast<char>(data.size() & 0xFF);
  block[1] = static_cast<char>(data.size() >> 8);
  block += data;
  const int r = plat::ExtEscape(dc, plat::PASSTHROUGH, static_cast<int>(block.size()) + sizeAdjust, block.data(), 0,
                                nullptr);
  return std::to_string(r);
}

TEST(Spooler, PrinterLinesParseOrSayWhy) {
  plat::PrinterSpec s;
  std::string why;
  ASSERT_TRUE(plat::parsePrinterLine(
      "name=ps;driver=C:\\drv\\PSCRIPT.DLL;technology=PostScript;escapes=4115,19,33,20;dpi=100;size=850,1100;"
      "offset=10,12;folder=/tmp/q;fail=open,startpage:3",
      &s, &why))
      << why;
  EXPECT_EQ(s.name, "ps");
  EXPECT_EQ(s.driverPath, "C:\\drv\\PSCRIPT.DLL");
  EXPECT_EQ(s.escapes, (std::vector<int>{4115, 19, 33, 20}));
  EXPECT_EQ(s.dpiX, 100);
  // A single dpi number serves both axes; the later line with 150,300 gives x first and then y.
  EXPECT_EQ(s.dpiY, 100);
  // Pairs are read as width,height and x,y, so 1100 and 12 are the second numbers of size and
  // offset.
  EXPECT_EQ(s.physicalHeight, 1100);
  EXPECT_EQ(s.offsetY, 12);
  EXPECT_TRUE(s.failOpenPrinter);
  // The fail list is separated by commas, and a page failure carries its sheet number after a
  // colon: startpage:3 becomes 3.
  EXPECT_EQ(s.failStartPageAt, 3);
  ASSERT_TRUE(plat::parsePrinterLine("name=r;rastercaps=0x200;dpi=150,300", &s, &why));
  EXPECT_EQ(s.rasterCaps, 0x200);
  EXPECT_EQ(s.dpiY, 300);
  // Each line breaks one rule: no name, an unknown key, a zero dpi, half a size, a negative
  // offset, an unknown failure, an escape that is no number. The offset of 50 fails because
  // margins count on both sides: 100 - 2 * 50 leaves no printable width.
  for (const char* bad : {"driver=x", "name=a;colour=red", "name=a;dpi=0", "name=a;size=10", "name=a;offset=-1,0",
                          "name=a;size=100,100;offset=50,0", "name=a;fail=sometimes", "name=a;escapes=19,x"}) {
    EXPECT_FALSE(plat::parsePrinterLine(bad, &s, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(Spooler, ThePrintersFileIsReadFromItsSetting) {
  const std::string dir = vorn_test::makeTempDir("spooler-file");
  // The comment and the blank line must not become printers, so two entries are expected. 512 is
  // the decimal form of the 0x200 used above.
  vorn_test::writeFile(dir + "/printers", "# test printers\nname=one;dpi=100\n\nname=two;rastercaps=512\n");
  // The setting has to be in place before reloadPrinters, which takes no path of its own.
  platform_test::ScopedEnv env("VORN_PRINTERS", dir + "/printers");
  std::string why;
  ASSERT_TRUE(plat::test::reloadPrinters(&why)) << why;
  auto list = plat::test::printers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "one");
  EXPECT_EQ(list[1].rasterCaps, 512);
  vorn_test::writeFile(dir + "/printers", "name=one\nname=two;dpi=x\n");
  EXPECT_FALSE(plat::test::reloadPrinters(&why));
  EXPECT_NE(why.find(":2:"), std::string::npos) << why;
  // The printer list is shared by the tests of this process and outlives env, so it is emptied
  // here.
  plat::test::clearPrinters();
}

TEST(Spooler, DriverInformationWithItsSizeQueryAndFailures) {
  const std::string dir = vorn_test::makeTempDir("spooler-driver");
  vorn_test::registerTestPrinters(dir);
  plat::HANDLE printer = nullptr;
  ASSERT_TRUE(plat::OpenPrinterA("ps-known", &printer, nullptr));
  plat::DWORD needed = 0;
  // The size query: a null buffer of size 0 fails, yet it fills needed. Callers must look at the
  // error code to tell this from a real failure.
  EXPECT_FALSE(plat::GetPrinterDriverA(printer, nullptr, 3, nullptr, 0, &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  // More than the bare structure is needed because the strings it points to are placed in the same
  // buffer. pDriverPath is therefore good only as long as buffer lives.
  ASSERT_GT(needed, sizeof(plat::DRIVER_INFO_3A));
  std::vector<plat::BYTE> buffer(needed);
  // needed goes in by value as the limit and comes out through the pointer, so the call must store
  // the full size again; the next call depends on that.
  EXPECT_FALSE(plat::GetPrinterDriverA(printer, nullptr, 3, buffer.data(), needed - 1, &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(plat::GetPrinterDriverA(printer, nullptr, 3, buffer.data(), needed, &needed));
  EXPECT_STREQ(reinterpret_cast<plat::DRIVER_INFO_3A*>(buffer.data())->pDriverPath, "C:\\drv\\PSCRIPT.DLL");
  EXPECT_FALSE(plat::GetPrinterDriverA(printer, nullptr, 2, buffer.data(), needed, &needed));
  EXPECT_TRUE(plat::ClosePrinter(printer));
  // The first close ended the handle, so a second one has to report failure.
  EXPECT_FALSE(plat::ClosePrinter(printer));

  EXPECT_FALSE(plat::OpenPrinterA("no such printer", &printer, nullptr));
  // printer still held the closed handle before this call, so null shows that a failed open
  // overwrites it.
  EXPECT_EQ(printer, nullptr);
  plat::PrinterSpec failing = vorn_test::postScriptKnownPrinter(dir);
  failing.name = "fails-open";
  failing.failOpenPrinter = true;
  plat::test::registerPrinter(failing);
  EXPECT_FALSE(plat::OpenPrinterA("fails-open", &printer, nullptr));
  failing.name = "fails-driver";
  // The same spec is registered again under another name, so the open failure is switched off
  // first; otherwise the driver query would never be reached.
  failing.failOpenPrinter = false;
  failing.failGetPrinterDriver = true;
  plat::test::registerPrinter(failing);
  ASSERT_TRUE(plat::OpenPrinterA("fails-driver", &printer, nullptr));
  EXPECT_FALSE(plat::GetPrinterDriverA(printer, nullptr, 3, nullptr, 0, &needed));
  // A failing driver query must not look like the size query, or a caller would go on to allocate
  // needed bytes and ask again.
  EXPECT_NE(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  plat::ClosePrinter(printer);
}

TEST(Spooler, PrinterContextsAnswerTheirCapsAndEscapes) {
  const std::string dir = vorn_test::makeTempDir("spooler-caps");
  vorn_test::registerTestPrinters(dir);
  EXPECT_EQ(plat::CreateDCA(nullptr, "nobody", nullptr, nullptr), nullptr);
  // The false keeps PrinterJob from starting a document, which gives a context that can answer
  // questions but cannot print.
  PrinterJob job("raster", false);
  ASSERT_NE(job.dc, nullptr);
  EXPECT_EQ(plat::GetDeviceCaps(job.dc, plat::TECHNOLOGY), plat::DT_RASPRINTER);
  EXPECT_EQ(plat::GetDeviceCaps(job.dc, plat::PHYSICALWIDTH), 1275);
  EXPECT_EQ(plat::GetDeviceCaps(job.dc, plat::PHYSICALHEIGHT), 1650);
  EXPECT_EQ(plat::GetDeviceCaps(job.dc, plat::PHYSICALOFFSETX), 25);
  // The printable area is the sheet less the offset on both sides: 1275 - 2 * 25 = 1225 across,
  // and likewise 1650 - 50 = 1600 down.
  EXPECT_EQ(plat::GetDeviceCaps(job.dc, plat::HORZRES), 1225);
  EXPECT_EQ(plat::GetDeviceCaps(job.dc, plat::VERTRES), 1600);
  EXPECT_EQ(plat::GetDeviceCaps(job.dc, plat::RASTERCAPS), plat::RC_STRETCHDIB);
  EXPECT_EQ(plat::GetDeviceCaps(job.dc, plat::LOGPIXELSX), 150);
  // Outside a job nothing prints.
  EXPECT_LE(plat::StartPage(job.dc), 0);
  EXPECT_LE(plat::EndDoc(job.dc), 0);

  PrinterJob ps("ps-tech", false);
  // QUERYESCSUPPORT takes the number of the escape as a 4-byte integer, so the variable has a
  // fixed width and is passed as raw bytes.
  int32_t escape = plat::GETTECHNOLOGY;
  EXPECT_EQ(plat::ExtEscape(ps.dc, plat::QUERYESCSUPPORT, 4, reinterpret_cast<char*>(&escape), 0, nullptr), 1);
  // This printer reports its technology but does not claim the PostScript pass-through, so the two
  // answers have to differ.
  escape = plat::POSTSCRIPT_PASSTHROUGH;
  EXPECT_EQ(plat::ExtEscape(ps.dc, plat::QUERYESCSUPPORT, 4, reinterpret_cast<char*>(&escape), 0, nullptr), 0);
  char technology[64];
  // Filled with a letter so that the string comparison can succeed only if the call writes the
  // terminator itself.
  std::memset(technology, 'x', sizeof technology);
  EXPECT_EQ(plat::ExtEscape(ps.dc, plat::GETTECHNOLOGY, 0, nullptr, sizeof technology, technology), 1);
  EXPECT_STREQ(technology, "Generic PostScript Printer");
  // A technology answer that fills the buffer has no terminator.
  plat::PrinterSpec full = vorn_test::postScriptTechnologyPrinter(dir);
  full.name = "ps-full";
  full.technologyFillsBuffer = true;
  // Registration comes before the PrinterJob, which finds its printer by name.
  plat::test::registerPrinter(full);
  PrinterJob fullJob("ps-full", false);
  char small[8];
  EXPECT_EQ(plat::ExtEscape(fullJob.dc, plat::GETTECHNOLOGY, 0, nullptr, sizeof small, small), 1);
  // All eight bytes are text, so the string is built with an explicit length; reading it as a C
  // string would run past small.
  EXPECT_EQ(std::string(small, sizeof small), "Generic ");
}

TEST(Spooler, SheetsKeepTheirDrawingAndTheirSliceOfTheLog) {
  const std::string dir = vorn_test::makeTempDir("spooler-sheets");
  vorn_test::registerTestPrinters(dir);
  PrinterJob job("raster");
  ASSERT_GT(plat::StartPage(job.dc), 0);
  EXPECT_LE(plat::StartPage(job.dc), 0);  // one sheet at a time
  plat::HBRUSH brush = plat::CreateSolidBrush(plat::RGB(255, 0, 0));
  plat::HGDIOBJ old = plat::SelectObject(job.dc, brush);
  plat::Rectangle(job.dc, 10, 20, 30, 40);
  // The old brush goes back first, because GDI does not delete a brush that is still selected into
  // a context.
  plat::SelectObject(job.dc, old);
  plat::DeleteObject(brush);
  ASSERT_GT(plat::EndPage(job.dc), 0);
  ASSERT_GT(plat::StartPage(job.dc), 0);
  ASSERT_GT(plat::EndPage(job.dc), 0);
  const plat::test::PrintJobRecord r = job.finish();
  ASSERT_EQ(r.sheets.size(), 2u);
  const auto& first = r.sheets[0];
  EXPECT_EQ(first.width, 1225);
  EXPECT_EQ(first.height, 1600);
  // The point (20, 30) lies inside the rectangle, which spans 10 to 30 across and 20 to 40 down.
  // Red and white paper both have 255 in the first channel, so the second channel is what tells
  // them apart.
  EXPECT_EQ(first.pixel(20, 30)[0], 255);
  EXPECT_EQ(first.pixel(20, 30)[1], 0);
  EXPECT_EQ(first.pixel(5, 5)[1], 255);
  EXPECT_EQ(first.log.front(), "StartPage -> 1");
  EXPECT_EQ(first.log.back(), "EndPage -> 1");
  bool drawn = false;
  for (const std::string& l : first.log) drawn |= l.rfind("Rectangle", 0) == 0;
  EXPECT_TRUE(drawn);
  // Just the start and the end of the page: the Rectangle entry of the first sheet must not carry
  // over, nor must its pixels.
  EXPECT_EQ(r.sheets[1].log.size(), 2u);
  EXPECT_EQ(r.sheets[1].pixel(20, 30)[1], 255);
  EXPECT_TRUE(r.ended);
}

TEST(Spooler, PassThroughBlocksAreCheckedAndFramedAsTheDriverWould) {
  const std::string dir = vorn_test::makeTempDir("spooler-framing");
  vorn_test::registerTestPrinters(dir);
  for (const char* printer : {"ps-known", "ps-tech"}) {
    SCOPED_TRACE(printer);
    const bool known = std::string(printer) == "ps-known";
    PrinterJob job(printer);
    ASSERT_GT(plat::StartPage(job.dc), 0);
    EXPECT_EQ(passThrough(job.dc, "%%Page: 1 1\n"), "14");
    // The block has 2 + 4 = 6 bytes but is announced as 7.
    EXPECT_EQ(passThrough(job.dc, "lost", 1), "-1");  // input size is not length + 2
    if (known) passThrough(job.dc, "showpage\n");
    ASSERT_GT(plat::EndPage(job.dc), 0);
    ASSERT_GT(plat::StartPage(job.dc), 0);
    passThrough(job.dc, "%%Page: 2 2\n");
    ASSERT_GT(plat::EndPage(job.dc), 0);
    const plat::test::PrintJobRecord r = job.finish();
    EXPECT_EQ(r.badBlocks, 1);
    // The refused block is counted in badBlocks and kept out of blocks. ps-known has one block
    // more because the showpage above is sent to it alone.
    ASSERT_EQ(r.blocks.size(), known ? 3u : 2u);
    // The size includes the two count bytes, 2 + 12 = 14, while data holds the 12 bytes after
    // them.
    EXPECT_EQ(r.blocks[0].inputSize, 14);
    EXPECT_EQ(r.blocks[0].data, "%%Page: 1 1\n");
    // Both printers must end with the same file, with one showpage for each sheet. On ps-known the
    // first sheet brings its own, which is not doubled, and the second brings none and still gets
    // one.
    EXPECT_EQ(vorn_test::readFile(r.path), "%!PS-Adobe-3.0\n%%Page: 1 1\nshowpage\n%%Page: 2 2\nshowpage\n");
    EXPECT_EQ(r.path, dir + "/" + printer + "-job" + std::to_string(r.number) + ".ps");
  }
}

TEST(Spooler, InjectedPageFailuresHitTheirSheet) {
  const std::string dir = vorn_test::makeTempDir("spooler-failures");
  plat::PrinterSpec s = vorn_test::rasterPrinter(dir);
  s.name = "fails-start";
  s.failStartPageAt = 2;
  plat::test::registerPrinter(s);
  s.name = "fails-end";
  // Zero means no injected failure. It must be reset because s still carries the setting of the
  // printer registered before.
  s.failStartPageAt = 0;
  s.failEndPageAt = 1;
  plat::test::registerPrinter(s);
  PrinterJob start("fails-start");
  EXPECT_GT(plat::StartPage(start.dc), 0);
  EXPECT_GT(plat::EndPage(start.dc), 0);
  EXPECT_EQ(plat::StartPage(start.dc), 0);
  // A refused StartPage leaves no sheet behind, so only the first one is recorded.
  EXPECT_EQ(start.finish().sheets.size(), 1u);
  PrinterJob end("fails-end");
  EXPECT_GT(plat::StartPage(end.dc), 0);
  EXPECT_EQ(plat::EndPage(end.dc), 0);
  // The sheet was already open when EndPage failed, so it stays in the record, unlike a sheet that
  // never started.
  EXPECT_EQ(end.finish().sheets.size(), 1u);
}

TEST(Spooler, BitmapsAreReadWholeOrShort) {
  plat::BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  // Three pixels of 3 bytes make 9 bytes, padded to a row of 12, so two rows take 24 bytes. The
  // positive height means the bottom row comes first.
  info.bmiHeader = plat::BITMAPINFOHEADER{40, 3, 2, 1, 24, plat::BI_RGB, 0, 0, 0, 0, 0};
  uint8_t* bits = nullptr;
  plat::HBITMAP bitmap =
      plat::CreateDIBSection(nullptr, &info, plat::DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  for (int i = 0; i < 24; ++i) bits[i] = static_cast<uint8_t>(i);
  plat::BITMAP b;
  ASSERT_EQ(plat::GetObjectA(bitmap, sizeof b, &b), static_cast<int>(sizeof b));
  EXPECT_EQ(b.bmWidth, 3);
  EXPECT_EQ(b.bmHeight, 2);
  // A buffer too small for the BITMAP structure yields 0 and no partial answer.
  EXPECT_EQ(plat::GetObjectA(bitmap, 4, &b), 0);
  plat::HDC screen = plat::GetDC(nullptr);
  std::vector<uint8_t> out(24, 0xEE);
  EXPECT_EQ(plat::GetDIBits(screen, bitmap, 0, 2, out.data(), &info, plat::DIB_RGB_COLORS), 2);
  // The pixel bytes of the first row are compared without the 3 padding bytes; index 12 below is
  // where the second row starts, which checks the stride.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 9), std::vector<uint8_t>(bits, bits + 9));
  EXPECT_EQ(out[12], bits[12]);
  // The limit simulates a short read: two rows are asked for and one is reported. It is global
  // state, so -1 lifts it again before anything else reads a bitmap.
  plat::test::limitDibRows(1);
  EXPECT_EQ(plat::GetDIBits(screen, bitmap, 0, 2, out.data(), &info, plat::DIB_RGB_COLORS), 1);
  plat::test::limitDibRows(-1);
  EXPECT_EQ(plat::GetDIBits(nullptr, bitmap, 0, 2, out.data(), &info, plat::DIB_RGB_COLORS), 0);
  plat::ReleaseDC(nullptr, screen);
  plat::DeleteObject(bitmap);
}

}  // namespace
