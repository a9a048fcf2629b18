// The overlay and print exports: handles, the PostScript switches reaching the print road,
// the file road's name for a memory document, and detection through IsPostScriptPrinter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "foundation/PtrList.h"
#include "platform/GdiTestControls.h"
#include "platform/Spooler.h"
#include "tests/api/ApiTestUtil.h"
#include "tests/support/TestPrinters.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QVBVorn;

// Drives the overlay, printing and printer-detection exports by document handle, then checks what
// they left in the document's entry, on the recorded printer context or in a spool folder. Overlay
// results are read straight from the entry, where -1 tells an unknown handle from an empty list.
// Printing depends on two library-wide switches, which have to be set before the print call and
// are turned off again when the test's guard object goes out of scope. Each print gets its own
// printer job, whose record is read after the job is finished.
int overlayCount(unsigned long handle) {
  std::shared_ptr<DocEntry> entry = lookupDocument(handle);
  return entry ? entry->overlays->length() : -1;
}

// Restores the library's PostScript switches.
struct Switches {
  // A destructor does this so that the switches are also reset when a failed ASSERT leaves the
  // test early; otherwise later tests would print down another road.
  ~Switches() {
    setAllowPostScriptDistiller(false);
    setWritePostScriptToFile(false);
  }
};

TEST(PrintExports, OverlaysByHandle) {
  api_test::Handle h = api_test::Handle::open(vorn_test::fixturePath("print/numbered.pdf"));
  ASSERT_TRUE(h);
  char text[] = "Total";
  char face[] = "Arial";
  char unknownFace[] = "Wingdings";
  EXPECT_TRUE(AddTextOverlay(h.get(), text, face, 12, true, true, 0xFF, 72, 72, 0, true));
  int widths[2] = {500, 500};
  // Two widths are enough for the five characters of the text: the count need not match the text's
  // length.
  EXPECT_TRUE(AddWidthsTextOverlay(h.get(), text, face, 12, false, false, 0, 72, 72, 0, widths, 2, false));
  EXPECT_FALSE(AddTextOverlay(h.get(), text, unknownFace, 12, false, false, 0, 72, 72, 0, true));
  EXPECT_FALSE(AddTextOverlay(h.get(), nullptr, face, 12, false, false, 0, 72, 72, 0, true));
  EXPECT_TRUE(AddFieldRectOverlay(h.get(), 1, 2, 3, 4, 0, -1, true));
  EXPECT_FALSE(AddDDBImageOverlay(h.get(), nullptr, 0, 0, 72, true));
  // Only the text, the text with widths and the rectangle were added. The unknown face, the null
  // text and the null bitmap were each refused without leaving an entry.
  EXPECT_EQ(overlayCount(h.get()), 3);
  EXPECT_TRUE(ClearTextOverlays(h.get()));
  EXPECT_EQ(overlayCount(h.get()), 0);
  // Unknown handles change nothing.
  EXPECT_FALSE(AddTextOverlay(999999, text, face, 12, false, false, 0, 0, 0, 0, true));
  EXPECT_FALSE(AddFieldRectOverlay(999999, 1, 2, 3, 4, 0, 1, true));
  EXPECT_FALSE(ClearTextOverlays(999999));
  // Overlays left on a document are freed with it.
  EXPECT_TRUE(AddFieldRectOverlay(h.get(), 1, 2, 3, 4, 0, 1, true));
}

TEST(PrintExports, PrintToDcThroughTheSwitches) {
  Switches restore;
  const std::string dir = vorn_test::makeTempDir("print-exports");
  vorn_test::registerTestPrinters(dir);
  api_test::Handle h = api_test::Handle::open(vorn_test::fixturePath("print/numbered.pdf"));
  ASSERT_TRUE(h);
  char printer[] = "ps-known";
  {
    // An unknown handle: -1 and not a call on the context.
    vorn_test::PrinterJob job(printer);
    // Setting up the job may itself make calls on the context, so the log is emptied to make the
    // check below cover printToDC alone.
    plat::test::clearCallLog(job.dc);
    EXPECT_EQ(printToDC(999999, printer, job.dc, 0, 0, 1, 1, 1, false, false, false, false, false), -1);
    EXPECT_TRUE(plat::test::callLog(job.dc).empty());
  }
  struct Status {
    static void call(void* user, int page, int, int, bool*) { static_cast<std::vector<int>*>(user)->push_back(page); }
  };
  std::vector<int> pages;
  // The callback is set before the print that is refused, and the list is not cleared in between.
  // The exact list expected after the successful print thus also shows that the refused one
  // reported no page.
  setPrintStatusCbk(h.get(), Status::call, &pages);
  {
    // PostScript not allowed: the GDI road would need RC_STRETCHDIB.
    vorn_test::PrinterJob job(printer);
    EXPECT_EQ(printToDC(h.get(), printer, job.dc, 0, 0, 1, 2, 1, false, false, false, false, false), 6);
  }
  setAllowPostScriptDistiller(true);
  {
    vorn_test::PrinterJob job(printer);
    EXPECT_EQ(printToDC(h.get(), printer, job.dc, 0, 0, 1, 2, 1, false, false, false, false, false), 0);
    const plat::test::PrintJobRecord r = job.finish();
    EXPECT_EQ(r.sheets.size(), 2u);
    EXPECT_FALSE(r.blocks.empty());
    // EPSPRINTING was sent once, with the value 1, so the printer was switched over a single time
    // for the whole job and not for each page.
    EXPECT_EQ(r.epsPrinting, (std::vector<int>{1}));
    // Two pages are printed but three calls arrive: one for each page and a last one with the
    // number after the final page.
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
  }
  // The file road, also for a document opened from memory ("document.ps").
  setWritePostScriptToFile(true);
  const std::string out = dir + "/spool/";
  ::mkdir(out.c_str(), 0700);
  // Only the folder part of this path is kept. The file's name comes from the document, so
  // numbered.pdf is written as numbered.ps and x.ps is never used.
  setPostScriptFilePath((out + "x.ps").c_str());
  const std::string bytes = vorn_test::readFile(vorn_test::fixturePath("print/numbered.pdf"));
  api_test::Handle memory(OpenPDFMem(bytes.data(), static_cast<unsigned long>(bytes.size()), nullptr, nullptr));
  ASSERT_TRUE(memory);
  for (const auto& c : {std::make_pair(h.get(), std::string("numbered.ps")),
                        std::make_pair(memory.get(), std::string("document.ps"))}) {
    vorn_test::PrinterJob job(printer);
    EXPECT_EQ(printToDC(c.first, printer, job.dc, 0, 0, 2, 3, 1, false, false, false, false, false), 0);
    const plat::test::PrintJobRecord r = job.finish();
    // On the file road the printer must receive neither sheets nor PostScript blocks, although the
    // print call was given its context.
    EXPECT_TRUE(r.sheets.empty());
    EXPECT_TRUE(r.blocks.empty());
    const std::string job2 = vorn_test::readFile(out + c.second);
    // Pages 2 to 3 make 3 - 2 + 1 = 2 pages, and the file has to state that number and not the
    // document's total.
    EXPECT_NE(job2.find("%%Pages: 2"), std::string::npos) << c.second;
  }
}

TEST(PrintExports, IsPostScriptPrinterSendsNoEpsPrinting) {
  const std::string dir = vorn_test::makeTempDir("print-detect");
  vorn_test::registerTestPrinters(dir);
  // The names cover three outcomes: ps-known is PostScript and known, ps-tech is PostScript but
  // not known, and raster is neither.
  for (const char* name : {"ps-known", "ps-tech", "raster"}) {
    vorn_test::PrinterJob job(name, false);
    char printer[32];
    std::snprintf(printer, sizeof printer, "%s", name);
    // Starting from true means the export has to write false itself for ps-tech and raster.
    bool known = true;
    const bool yes = IsPostScriptPrinter(printer, job.dc, &known);
    EXPECT_EQ(yes, std::string(name) != "raster") << name;
    EXPECT_EQ(known, std::string(name) == "ps-known") << name;
    // Escape 33 is EPSPRINTING, which would change the state of the context, so detection must not
    // send it. The space after the number keeps longer numbers that begin with 33 from matching.
    for (const std::string& l : plat::test::callLog(job.dc)) EXPECT_EQ(l.find("ExtEscape 33 "), std::string::npos) << l;
  }
}

}  // namespace
