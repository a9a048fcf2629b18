// The print road: a range of pages of a document printed onto a printer context that the
// host has opened a job on (the host calls StartDoc and EndDoc; the road issues StartPage
// and EndPage). Three roads:
// - PostScript, when allowed and the printer takes PostScript pass-through: the PostScript
//   device writes through a PassThroughWriter (blocks of at most 4096 bytes, flushed after
//   the set-up and after every page), or, with writeToFile, into "<folder><base name>.ps"
//   (then nothing at all reaches the printer);
// - GDI: the pages drawn through a GDI device at the printer's resolution;
// - bitmap: each page rendered as an 8-bit grey raster at 300 dpi and stretched onto the
//   printable area.
// The overlays are drawn by the devices' page hooks, on every road. The host interface
// looks its handle up and passes a PrintContext; nothing here knows the handle tables.
#pragma once
#include <cstdint>
#include <string>

#include "platform/PlatformTypes.h"

class EngineDocument;
class PtrList;

namespace QVBVorn {

// The host's callbacks, with the shapes of the exported header's.
typedef void (*PrintStatusFunc)(void* user, int page, int first, int last, bool* abort);
typedef int (*PrintAbortFunc)(void* user);
typedef void (*GdiOverlayFunc)(void* user, plat::HDC dc, int page, int widthPt, int heightPt, int dpiX, int dpiY);

enum PrintResult : int32_t {
  printDone = 0,
  printUnknownHandle = -1,
  printNoRoad = 6,
  printFailed = 7,
};

struct PrintContext {
  EngineDocument* document = nullptr;
  const PtrList* overlays = nullptr;
  PrintStatusFunc status = nullptr;
  void* statusUser = nullptr;
  PrintAbortFunc abort = nullptr;
  void* abortUser = nullptr;
  GdiOverlayFunc gdiOverlay = nullptr;
  void* gdiOverlayUser = nullptr;
  bool allowPostScript = false;
  bool writeToFile = false;
  std::string folder;  // of PostScript files: drive and folder with the trailing separator
};

// The sink of the PostScript device on the pass-through road: a 16-bit little-endian
// length and up to 4096 bytes, sent with the PASSTHROUGH escape (input size = count + 2).
class PassThroughWriter {
 public:
  explicit PassThroughWriter(plat::HDC dc) : dc_(dc) {}
  void write(const char* bytes, int length);
  void flush();
  int waiting() const { return count_; }
  // Whether an escape was refused (the printer did not take a block).
  bool failed() const { return failed_; }
  // The PSOutputSink shape (data = the writer).
  static void sink(void* data, const char* bytes, int length);

 private:
  void send();
  plat::HDC dc_;
  unsigned char block_[2 + 4096];
  int count_ = 0;
  bool failed_ = false;
};

// 1 when the printer takes PostScript: escape 4115 with 19 and 33, or a GETTECHNOLOGY
// answer holding "POSTSCRIPT" (read into a terminated buffer) with 19 and 33, and the driver
// information can be read; else 0. *knownDriver (when not null) is set, and false whenever
// the result is 0. Sends no EPSPRINTING: that belongs to the start of the PostScript road.
int detectPostScriptPrinter(const char* printerName, plat::HDC dc, bool* knownDriver);
// Whether a driver file is one of those that take "showpage" between pass-through pages:
// the path ends (any case) with "pscript.dll", "lexpsnt.dll" or "lexpsnt3.dll", or its file
// name starts with "cns30m_".
bool isKnownPostScriptDriver(const char* driverPath);

// The name of the PostScript file of the file road: folder (or, when empty, the folder of
// executablePath) + the document's base name ("document" for one without a file name) +
// ".ps".
std::string postScriptFileName(const std::string& folder, const std::string& executablePath,
                               const char* documentFileName);

// Prints pages first .. last; the PrintResult.
int printDocumentToDC(const PrintContext& context, plat::HDC dc, double offsetX, double offsetY, int first, int last,
                      int copies, bool collate, bool blankBetweenOddPasses, bool bitmapMode, bool dropColor,
                      const char* printerName);

}  // namespace QVBVorn
