// The test printers, registered with the spooler stand-in by each test that prints:
// (1) "ps-known": PostScript with a known driver (escapes 4115, 19, 33, 20; "PostScript";
//     "C:\drv\PSCRIPT.DLL"); (2) "ps-tech": PostScript found only through GETTECHNOLOGY,
//     unknown driver; (3) "raster": RC_STRETCHDIB at 150 dpi; (4) "raster-nostretch":
//     without it. Failing variants are copies with one field changed (failing()).
#pragma once
#include <string>

#include "platform/DeviceContext.h"
#include "platform/Spooler.h"

namespace vorn_test {

inline plat::PrinterSpec postScriptKnownPrinter(const std::string& folder) {
  plat::PrinterSpec s;
  s.name = "ps-known";
  s.driverPath = "C:\\drv\\PSCRIPT.DLL";
  s.technology = "PostScript";
  s.escapes = {4115, 19, 33, 20};
  s.dpiX = s.dpiY = 100;
  s.physicalWidth = 850;
  s.physicalHeight = 1100;
  s.offsetX = s.offsetY = 10;
  s.folder = folder;
  return s;
}

inline plat::PrinterSpec postScriptTechnologyPrinter(const std::string& folder) {
  plat::PrinterSpec s = postScriptKnownPrinter(folder);
  s.name = "ps-tech";
  s.driverPath = "C:\\drv\\OTHERPS.DLL";
  s.technology = "Generic PostScript Printer";
  s.escapes = {20, 19, 33};
  return s;
}

inline plat::PrinterSpec rasterPrinter(const std::string& folder) {
  plat::PrinterSpec s;
  s.name = "raster";
  s.driverPath = "C:\\drv\\RASTER.DLL";
  s.technology = "Raster";
  s.rasterCaps = plat::RC_STRETCHDIB;
  s.dpiX = s.dpiY = 150;
  s.physicalWidth = 1275;
  s.physicalHeight = 1650;
  s.offsetX = s.offsetY = 25;
  s.folder = folder;
  return s;
}

inline plat::PrinterSpec rasterNoStretchPrinter(const std::string& folder) {
  plat::PrinterSpec s = rasterPrinter(folder);
  s.name = "raster-nostretch";
  s.rasterCaps = 0;
  return s;
}

// Registers the four printers with their jobs in folder.
inline void registerTestPrinters(const std::string& folder) {
  plat::test::clearPrinters();
  plat::test::registerPrinter(postScriptKnownPrinter(folder));
  plat::test::registerPrinter(postScriptTechnologyPrinter(folder));
  plat::test::registerPrinter(rasterPrinter(folder));
  plat::test::registerPrinter(rasterNoStretchPrinter(folder));
}

// A printer context with a job open on it, closed and deleted at the end of the scope.
class PrinterJob {
 public:
  explicit PrinterJob(const std::string& printer, bool startDoc = true) {
    dc = plat::CreateDCA(nullptr, printer.c_str(), nullptr, nullptr);
    if (dc && startDoc) {
      plat::DOCINFOA info{static_cast<int>(sizeof(plat::DOCINFOA)), "test", nullptr, nullptr, 0};
      plat::StartDocA(dc, &info);
    }
  }
  ~PrinterJob() {
    if (dc) plat::DeleteDC(dc);
  }
  PrinterJob(const PrinterJob&) = delete;
  PrinterJob& operator=(const PrinterJob&) = delete;
  // Ends the job and returns its record.
  plat::test::PrintJobRecord finish() {
    plat::EndDoc(dc);
    return plat::test::jobOf(dc);
  }
  plat::test::PrintJobRecord record() const { return plat::test::jobOf(dc); }
  plat::HDC dc = nullptr;
};

}  // namespace vorn_test
