// Printers and their device contexts: the spooler calls (OpenPrinterA, GetPrinterDriverA at
// level 3, ClosePrinter) and printer contexts (CreateDCA by printer name, StartDocA, EndDoc,
// StartPage, EndPage, ExtEscape) over the device context of platform/DeviceContext.h.
//
// There are no real printers: each one is a PrinterSpec, read from the printers file
// ($VORN_PRINTERS, else "printers" beside the configuration file) or registered by a test.
// A printer context answers GetDeviceCaps from its PrinterSpec (TECHNOLOGY DT_RASPRINTER, the
// PHYSICAL* sizes and offsets, HORZRES and VERTRES as the printable area, RASTERCAPS,
// LOGPIXELSX and LOGPIXELSY) and keeps what a job did in a PrintJobRecord:
// - each StartPage .. EndPage is a sheet: a white 24-bit surface of the printable area
//   (device (0, 0) at its top-left corner) that the context draws into, and the lines of
//   the call log between the two calls;
// - each PASSTHROUGH block is checked (input size = its 16-bit little-endian length + 2) and
//   kept with its size;
// - the bytes of the blocks land in "<folder>/<name>-job<N>.ps" framed as a driver would:
//   "%!PS-Adobe-3.0\n" at StartDocA, then "showpage\n" at each EndPage for an unknown
//   driver, or once at EndDoc after the last sheet for a known one (whose pages the sender
//   ends itself), so that every job file is a whole program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/PlatformTypes.h"

namespace plat {

// GetDeviceCaps indexes and answers of printers.
constexpr int RASTERCAPS = 38;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;
constexpr int DT_RASPRINTER = 2;
constexpr int RC_STRETCHDIB = 0x200;

// Escapes.
constexpr int QUERYESCSUPPORT = 8;
constexpr int PASSTHROUGH = 19;
constexpr int GETTECHNOLOGY = 20;
constexpr int EPSPRINTING = 33;
constexpr int POSTSCRIPT_PASSTHROUGH = 4115;

constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;

struct DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName;
  LPCSTR lpszOutput;
  LPCSTR lpszDatatype;
  DWORD fwType;
};

struct DRIVER_INFO_3A {
  DWORD cVersion;
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDriverPath;
  LPSTR pDataFile;
  LPSTR pConfigFile;
  LPSTR pHelpFile;
  LPSTR pDependentFiles;
  LPSTR pMonitorName;
  LPSTR pDefaultDataType;
};

// ---- Spooler ----
BOOL OpenPrinterA(LPCSTR printerName, HANDLE* printer, const void* defaults);
// Level 3 only. A buffer smaller than *needed (a size query with a null buffer) fails with
// ERROR_INSUFFICIENT_BUFFER and sets *needed; the strings live in the buffer after the
// structure.
BOOL GetPrinterDriverA(HANDLE printer, LPCSTR environment, DWORD level, LPBYTE buffer, DWORD size, DWORD* needed);
BOOL ClosePrinter(HANDLE printer);

// ---- Printer contexts ----
// A context of the printer named by device (driver and port are not used; null for an
// unknown printer). Deleted with DeleteDC.
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const void* devMode);
// The job number (above 0), or a value <= 0 on failure (no printer context, a job open).
int StartDocA(HDC dc, const DOCINFOA* info);
int EndDoc(HDC dc);
// Above 0 on success, <= 0 on failure (no job, a sheet already open or none open, or the
// failure the PrinterSpec injects at that sheet).
int StartPage(HDC dc);
int EndPage(HDC dc);
// QUERYESCSUPPORT (input: the escape as a 32-bit int) answers 1 for the escapes of the PrinterSpec
// and for QUERYESCSUPPORT itself, else 0; GETTECHNOLOGY copies the technology text (up to
// the output size, unterminated when it fills it); PASSTHROUGH takes one block inside a job;
// EPSPRINTING takes a 16-bit value. Unsupported escapes give 0, bad arguments -1.
int ExtEscape(HDC dc, int escape, int inSize, LPCSTR in, int outSize, LPSTR out);

// A printer, as a line of the printers file gives it.
struct PrinterSpec {
  std::string name;
  std::string driverPath;
  std::string technology;
  // GETTECHNOLOGY fills the caller's whole buffer (technology repeated), with no terminator.
  bool technologyFillsBuffer = false;
  std::vector<int> escapes;
  int rasterCaps = 0;
  int dpiX = 150;
  int dpiY = 150;
  // Device units.
  int physicalWidth = 1275;
  int physicalHeight = 1650;
  int offsetX = 0;
  int offsetY = 0;
  std::string folder;  // of the job files; "" for the temporary folder
  // Injected failures.
  bool failOpenPrinter = false;
  bool failGetPrinterDriver = false;
  int failStartPageAt = 0;  // sheet k (from 1) fails StartPage with 0
  int failEndPageAt = 0;    // sheet k fails EndPage with 0
};

// Parses one line of the printers file: fields "key=value" separated by ";" (name, driver,
// technology, technology-full (0 or 1), escapes (numbers separated by ","), rastercaps
// (decimal or 0x hex), dpi (N or X,Y), size (W,H), offset (X,Y), folder, fail (open,
// driver, startpage:K, endpage:K, separated by ",")). False (with a message) when a field is
// unknown or bad.
bool parsePrinterLine(const std::string& line, PrinterSpec* spec, std::string* message);

// ---- The printers and their jobs (for tests and the command-line host) ----
namespace test {

// Adds a printer (replacing one of the same name).
void registerPrinter(const PrinterSpec& spec);
// Forgets every printer (the printers file is not read again until reloadPrinters).
void clearPrinters();
// Reads the printers file again; false with a message for a line that does not parse (the
// lines before it count). A missing file is no printer and no error.
bool reloadPrinters(std::string* message);
// The printers known now (reading the printers file at the first call).
std::vector<PrinterSpec> printers();
// The folder of a printer's job files from now on; false for an unknown printer.
bool setJobFolder(const std::string& printerName, const std::string& folder);

struct PrintedSheet {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // top row first, 3 bytes a pixel, red first, no padding
  std::vector<std::string> log;  // the call-log lines from StartPage to EndPage
  // R, G, B of a pixel.
  const uint8_t* pixel(int x, int y) const { return rgb.data() + (int64_t(y) * width + x) * 3; }
};
struct PassThroughBlock {
  int inputSize = 0;    // the escape's input size
  int lengthField = 0;  // the block's length field
  std::string data;     // the bytes after the length field (lengthField of them)
};
struct PrintJobRecord {
  std::string printer;
  int number = 0;
  std::string docName;
  std::string path;  // the job file
  bool knownDriver = false;
  bool ended = false;  // EndDoc was called
  std::vector<PrintedSheet> sheets;
  std::vector<PassThroughBlock> blocks;
  int badBlocks = 0;  // PASSTHROUGH calls whose input size was not the length field + 2
  std::vector<int> epsPrinting;  // the values EPSPRINTING received
  std::vector<std::string> escapes;  // "escape N" for every ExtEscape call, in order
};
// The record of the context's current or last job (empty for a context with none).
PrintJobRecord jobOf(HDC dc);

}  // namespace test
}  // namespace plat
