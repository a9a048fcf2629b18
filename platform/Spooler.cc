/*
 * Simulates printers: lines of a text file become printer specs, and printer contexts record what
 * a job does instead of reaching a device. One registry for the whole process holds the specs, the
 * job counters and the open spooler handles, and the public calls take the GDI lock before they
 * touch it. CreateDCA copies a spec into a context; StartDocA then opens a job, StartPage and
 * EndPage frame a sheet, ExtEscape passes raw data into the job file and EndDoc closes it. A job
 * or page call out of that order returns 0 and leaves the job as it was.
 */
#include "platform/Spooler.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/DeviceContext.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/GdiInternal.h"
#include "platform/InstalledFonts.h"

namespace plat {
namespace gdi {

// What one printer context holds: its own copy of the spec, the open sheet and the job record. The
// sheet has pixels only between StartPage and EndPage, while the record stays after EndDoc so that
// jobOf can still return it.
struct PrinterState {
  PrinterSpec spec;
  bool inJob = false;
  bool sheetOpen = false;
  size_t sheetLogStart = 0;
  std::vector<uint8_t> sheet;  // 24-bit, blue first, bottom-up, rows padded to 4 bytes
  int sheetWidth = 0;
  int sheetHeight = 0;
  int64_t sheetStride = 0;
  FILE* jobFile = nullptr;
  test::PrintJobRecord job;
  // A context dropped in the middle of a job still closes its file, without the closing lines that
  // EndDoc might add.
  ~PrinterState() {
    if (jobFile) std::fclose(jobFile);
  }
};

}  // namespace gdi

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// openPrinters holds the handles given out by OpenPrinterA, each a PrinterSpec on the heap, so
// that a handle can be looked up before it is read or deleted. jobCounters goes by printer name
// and is not reset when the printers are cleared or reloaded.
struct Registry {
  bool loaded = false;
  std::map<std::string, PrinterSpec> printers;
  std::map<std::string, int> jobCounters;
  std::set<void*> openPrinters;
};

// The registry is never deleted, so calls made while other static objects are being destroyed
// still find it.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// A driver that ends each page of pass-through data itself does not add "showpage" at its
// page ends; the same names the print road knows.
bool endsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  // Only the text is lowered, so the suffix must be given in lower case.
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}
bool knownDriverPath(const std::string& path) {
  if (endsWithNoCase(path, "pscript.dll") || endsWithNoCase(path, "lexpsnt.dll") ||
      endsWithNoCase(path, "lexpsnt3.dll"))
    return true;
  // Here the start of the file name decides, after the last backslash or colon:
  // "C:\drv\CNS30M_A.DLL" matches whatever follows the underscore.
  const size_t cut = path.find_last_of("\\:");
  const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  if (file.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i) {
    if (std::tolower(static_cast<unsigned char>(file[i])) != "cns30m_"[i]) return false;
  }
  return true;
}

// The environment setting wins. Otherwise the name "printers" replaces the last part of the
// configuration path, so "/a/b/conf" leads to "/a/b/printers". An empty result means that there is
// no file to read.
std::string printersFile() {
  if (const char* setting = getEnvironmentVariable("VORN_PRINTERS")) return setting;
  const std::string config = configurationFile();
  if (config.empty()) return "";
  const size_t cut = config.find_last_of('/');
  return (cut == std::string::npos ? std::string() : config.substr(0, cut + 1)) + "printers";
}

// Succeeds only when the whole text is one number that fits an int: "0x200" gives 512, while
// "12a", "+5" and "" fail. *out may already be changed on failure, as "12a" stores 12 before the
// rest is refused.
bool parseInt(const std::string& text, int* out) {
  const char* b = text.data();
  const char* e = b + text.size();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    b += 2;
    base = 16;
  }
  auto r = std::from_chars(b, e, *out, base);
  return r.ec == std::errc() && r.ptr == e && b != e;
}

bool parsePair(const std::string& text, int* a, int* b) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  return parseInt(text.substr(0, comma), a) && parseInt(text.substr(comma + 1), b);
}

// Keeps empty pieces: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece.
// Callers skip those themselves.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// The caller holds the GDI lock. Specs are added to those already present, and a later line
// replaces an earlier one of the same name.
void loadPrintersLocked(std::string* message) {
  Registry& r = registry();
  // Set before the file is opened, so a missing file is not looked for again at each call.
  r.loaded = true;
  const std::string path = printersFile();
  if (path.empty()) return;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  // Reading stops once about 1 MiB has been collected, which bounds the memory a huge file can
  // take.
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1u << 20)) text.append(buffer, n);
  std::fclose(f);
  int lineNumber = 0;
  for (std::string line : split(text, '\n')) {
    ++lineNumber;
    // Lines are cut at "\n" alone, so the "\r" of a Windows line end would otherwise become part
    // of the last value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    PrinterSpec spec;
    std::string why;
    if (!parsePrinterLine(line, &spec, &why)) {
      if (message) *message = path + ":" + std::to_string(lineNumber) + ": " + why;
      return;
    }
    r.printers[spec.name] = spec;
  }
}

// Reads the file at the first use and drops any parse message; reloadPrinters is the call that
// reports it.
Registry& loadedRegistry() {
  Registry& r = registry();
  if (!r.loaded) loadPrintersLocked(nullptr);
  return r;
}

// Null both for an unknown context and for one without a printer, which is why callers test the
// context separately before logging. A non-null result implies a valid context.
gdi::PrinterState* printerOf(HDC dc) {
  DeviceContext* c = gdi::context(dc);
  return c ? c->printer.get() : nullptr;
}

// A temporary path that fails or does not fit the buffer falls back to "/tmp/".
std::string jobFolder(const PrinterSpec& spec) {
  if (!spec.folder.empty()) return spec.folder;
  char temp[4096];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  return n > 0 && n < sizeof temp ? std::string(temp, n) : std::string("/tmp/");
}

// Does nothing when the job file could not be opened; the job then goes on and is recorded in
// memory only.
void jobWrite(gdi::PrinterState* p, const char* bytes, size_t n) {
  if (p->jobFile && n) std::fwrite(bytes, 1, n, p->jobFile);
}

}  // namespace

namespace gdi {

// The surface points straight into the sheet's memory, so it is valid only until EndPage releases
// that memory. Without an open sheet the default Surface is returned.
Surface printerSurface(const DeviceContext* dc) {
  Surface s;
  PrinterState* p = dc->printer.get();
  if (!p || !p->sheetOpen) return s;
  s.bits = p->sheet.data();
  s.width = p->sheetWidth;
  s.height = p->sheetHeight;
  s.stride = p->sheetStride;
  s.topDown = false;
  return s;
}

// Returns false, with *value untouched, for a context without a printer and for indexes not listed
// here. The printable size is the physical size less the offset on both sides: 1275 wide with an
// offset of 30 gives 1215.
bool printerCaps(const DeviceContext* dc, int index, int* value) {
  const PrinterState* p = dc->printer.get();
  if (!p) return false;
  const PrinterSpec& s = p->spec;
  switch (index) {
    case TECHNOLOGY:
      *value = DT_RASPRINTER;
      return true;
    case HORZRES:
      *value = s.physicalWidth - 2 * s.offsetX;
      return true;
    case VERTRES:
      *value = s.physicalHeight - 2 * s.offsetY;
      return true;
    case PHYSICALWIDTH:
      *value = s.physicalWidth;
      return true;
    case PHYSICALHEIGHT:
      *value = s.physicalHeight;
      return true;
    case PHYSICALOFFSETX:
      *value = s.offsetX;
      return true;
    case PHYSICALOFFSETY:
      *value = s.offsetY;
      return true;
    case RASTERCAPS:
      *value = s.rasterCaps;
      return true;
    default:
      return false;
  }
}

}  // namespace gdi

// Fills a local copy, so *spec changes only when the whole line is good. Fields may come in any
// order; a repeated field replaces the earlier value, except that escapes are added to the list.
bool parsePrinterLine(const std::string& line, PrinterSpec* spec, std::string* message) {
  PrinterSpec s;
  auto bad = [&](const std::string& why) {
    if (message) *message = why;
    return false;
  };
  for (const std::string& field : split(line, ';')) {
    if (field.empty()) continue;
    // Only the first "=" separates, so a value may itself contain that sign.
    const size_t eq = field.find('=');
    if (eq == std::string::npos) return bad("field without '=': " + field);
    const std::string key = field.substr(0, eq);
    const std::string value = field.substr(eq + 1);
    if (key == "name") {
      s.name = value;
    } else if (key == "driver") {
      s.driverPath = value;
    } else if (key == "technology") {
      s.technology = value;
    } else if (key == "technology-full") {
      s.technologyFillsBuffer = value == "1";
    } else if (key == "escapes") {
      for (const std::string& e : split(value, ',')) {
        int n = 0;
        if (e.empty()) continue;
        if (!parseInt(e, &n)) return bad("bad escape: " + e);
        s.escapes.push_back(n);
      }
    } else if (key == "rastercaps") {
      if (!parseInt(value, &s.rasterCaps)) return bad("bad rastercaps: " + value);
    } else if (key == "dpi") {
      if (value.find(',') != std::string::npos) {
        if (!parsePair(value, &s.dpiX, &s.dpiY)) return bad("bad dpi: " + value);
      } else {
        if (!parseInt(value, &s.dpiX)) return bad("bad dpi: " + value);
        s.dpiY = s.dpiX;
      }
      if (s.dpiX < 1 || s.dpiY < 1 || s.dpiX > 4800 || s.dpiY > 4800) return bad("dpi out of range: " + value);
    } else if (key == "size") {
      if (!parsePair(value, &s.physicalWidth, &s.physicalHeight) || s.physicalWidth < 1 || s.physicalHeight < 1 ||
          s.physicalWidth > 100000 || s.physicalHeight > 100000)
        return bad("bad size: " + value);
    } else if (key == "offset") {
      if (!parsePair(value, &s.offsetX, &s.offsetY) || s.offsetX < 0 || s.offsetY < 0) return bad("bad offset: " + value);
    } else if (key == "folder") {
      s.folder = value;
    } else if (key == "fail") {
      // The number is parsed inside the condition: "startpage:3" stores 3 from the text after its
      // 10 characters and needs no body. A number that does not parse falls through to the last
      // branch and is refused.
      for (const std::string& f : split(value, ',')) {
        if (f == "open") {
          s.failOpenPrinter = true;
        } else if (f == "driver") {
          s.failGetPrinterDriver = true;
        } else if (f.rfind("startpage:", 0) == 0 && parseInt(f.substr(10), &s.failStartPageAt)) {
        } else if (f.rfind("endpage:", 0) == 0 && parseInt(f.substr(8), &s.failEndPageAt)) {
        } else if (!f.empty()) {
          return bad("bad failure: " + f);
        }
      }
    } else {
      return bad("unknown field: " + key);
    }
  }
  if (s.name.empty()) return bad("printer without a name");
  // Checked after the loop because size and offset may come in either order. With a width of 1275
  // an offset of 637 leaves one column, and 638 is refused. The 64-bit product cannot overflow.
  if (2 * int64_t(s.offsetX) >= s.physicalWidth || 2 * int64_t(s.offsetY) >= s.physicalHeight)
    return bad("offsets leave no printable area");
  *spec = s;
  return true;
}

// ---- Spooler ----

BOOL OpenPrinterA(LPCSTR printerName, HANDLE* printer, const void*) {
  Guard guard(gdi::lock());
  // Cleared first, so that a failed call never leaves an old handle in the caller's variable.
  if (printer) *printer = nullptr;
  Registry& r = loadedRegistry();
  auto it = printerName ? r.printers.find(printerName) : r.printers.end();
  if (!printer || it == r.printers.end() || it->second.failOpenPrinter) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  // The handle is a copy of its own, so later changes to the registry do not reach it. It lives
  // until ClosePrinter.
  auto* spec = new PrinterSpec(it->second);
  r.openPrinters.insert(spec);
  *printer = spec;
  return TRUE;
}

// Usually called twice: first without a buffer to learn the size from *needed, then with a buffer
// of at least that size. The handle must be in openPrinters before it is cast and read.
BOOL GetPrinterDriverA(HANDLE printer, LPCSTR, DWORD level, LPBYTE buffer, DWORD size, DWORD* needed) {
  Guard guard(gdi::lock());
  Registry& r = loadedRegistry();
  if (!r.openPrinters.count(printer) || level != 3) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const PrinterSpec& spec = *static_cast<PrinterSpec*>(printer);
  if (spec.failGetPrinterDriver) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::string strings[3] = {spec.name, "Windows x64", spec.driverPath};
  // The structure is followed by three strings with their NULs. A name of 4 characters, the 11 of
  // "Windows x64" and a driver path of 20 add 5 + 12 + 21 = 38 bytes.
  DWORD total = sizeof(DRIVER_INFO_3A);
  for (const std::string& s : strings) total += static_cast<DWORD>(s.size() + 1);
  if (needed) *needed = total;
  if (!buffer || size < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Clearing the block leaves the string pointers that are not filled below as null.
  std::memset(buffer, 0, total);
  auto* info = reinterpret_cast<DRIVER_INFO_3A*>(buffer);
  info->cVersion = 3;
  char* at = reinterpret_cast<char*>(buffer) + sizeof(DRIVER_INFO_3A);
  LPSTR* fields[3] = {&info->pName, &info->pEnvironment, &info->pDriverPath};
  for (int i = 0; i < 3; ++i) {
    std::memcpy(at, strings[i].c_str(), strings[i].size() + 1);
    *fields[i] = at;
    at += strings[i].size() + 1;
  }
  return TRUE;
}

// Erasing comes before deleting, so a second close of the same handle finds nothing in the set and
// returns FALSE.
BOOL ClosePrinter(HANDLE printer) {
  Guard guard(gdi::lock());
  Registry& r = registry();
  if (!r.openPrinters.erase(printer)) return FALSE;
  delete static_cast<PrinterSpec*>(printer);
  return TRUE;
}

// ---- Printer contexts ----

HDC CreateDCA(LPCSTR, LPCSTR device, LPCSTR, const void*) {
  Guard guard(gdi::lock());
  Registry& r = loadedRegistry();
  auto it = device ? r.printers.find(device) : r.printers.end();
  if (it == r.printers.end()) return nullptr;
  DeviceContext* dc = gdi::newContext(false);
  // The context keeps its own copy of the spec, so a printer replaced or removed later does not
  // change contexts that already exist.
  dc->printer = std::make_shared<gdi::PrinterState>();
  dc->printer->spec = it->second;
  dc->dpiX = it->second.dpiX;
  dc->dpiY = it->second.dpiY;
  gdi::logLine(dc, "CreateDCA " + it->second.name);
  return dc;
}

// Returns the job number, which also names the job file. A job already open on this context gives
// 0 and carries on undisturbed.
int StartDocA(HDC dc, const DOCINFOA* info) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  gdi::PrinterState* p = printerOf(dc);
  if (!p || p->inJob) {
    if (c) gdi::logLine(c, "StartDocA -> 0");
    return 0;
  }
  Registry& r = registry();
  const std::string folder = jobFolder(p->spec);
  const std::string base = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + p->spec.name + "-job";
  int& counter = r.jobCounters[p->spec.name];
  std::string path;
  struct stat st;
  // Skips numbers whose file already exists: with "P-job1.ps" and "P-job2.ps" on disk the first
  // job of P is number 3. The counter stays in the registry, so the next search starts after it.
  do {
    ++counter;
    path = base + std::to_string(counter) + ".ps";
  } while (::stat(path.c_str(), &st) == 0 && counter < 1000000);
  // The new record replaces that of the previous job, including escapes noted before this call.
  p->job = test::PrintJobRecord();
  p->job.printer = p->spec.name;
  p->job.number = counter;
  p->job.docName = info && info->lpszDocName ? info->lpszDocName : "";
  p->job.path = path;
  p->job.knownDriver = knownDriverPath(p->spec.driverPath);
  p->jobFile = std::fopen(path.c_str(), "wb");
  static const char kHeader[] = "%!PS-Adobe-3.0\n";
  // The length leaves out the array's terminating NUL, which must not reach the file.
  jobWrite(p, kHeader, sizeof kHeader - 1);
  p->inJob = true;
  gdi::logLine(c, "StartDocA " + p->job.docName + " -> " + std::to_string(counter));
  return counter;
}

int EndDoc(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  gdi::PrinterState* p = printerOf(dc);
  if (!p || !p->inJob) {
    if (c) gdi::logLine(c, "EndDoc -> 0");
    return 0;
  }
  // An open sheet is closed first so that it is counted below. EndPage takes the lock again, which
  // works because the mutex is recursive.
  if (p->sheetOpen) EndPage(dc);
  if (p->job.knownDriver && !p->job.sheets.empty()) jobWrite(p, "showpage\n", 9);
  if (p->jobFile) std::fclose(p->jobFile);
  p->jobFile = nullptr;
  p->inJob = false;
  p->job.ended = true;
  gdi::logLine(c, "EndDoc -> 1");
  return 1;
}

int StartPage(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  gdi::PrinterState* p = printerOf(dc);
  if (!p || !p->inJob || p->sheetOpen) {
    if (c) gdi::logLine(c, "StartPage -> 0");
    return 0;
  }
  // Counts finished sheets only. A failed StartPage adds none, so a new try has the same number
  // and meets the same injected failure; 0 in the spec matches no sheet.
  const int sheetNumber = static_cast<int>(p->job.sheets.size()) + 1;
  if (p->spec.failStartPageAt == sheetNumber) {
    gdi::logLine(c, "StartPage -> 0");
    return 0;
  }
  p->sheetWidth = p->spec.physicalWidth - 2 * p->spec.offsetX;
  p->sheetHeight = p->spec.physicalHeight - 2 * p->spec.offsetY;
  // Rows are rounded up to 4 bytes: 1275 pixels take 3825 bytes and get a stride of 3828. Filling
  // with 255 below makes the sheet white.
  p->sheetStride = (3 * int64_t(p->sheetWidth) + 3) & ~int64_t(3);
  try {
    p->sheet.assign(static_cast<size_t>(p->sheetStride * p->sheetHeight), 255);
  } catch (const std::bad_alloc&) {
    gdi::logLine(c, "StartPage -> 0");
    return 0;
  }
  p->sheetOpen = true;
  gdi::logLine(c, "StartPage -> 1");
  // Taken after the line is logged, so that the sheet's part of the log begins with this StartPage
  // line.
  p->sheetLogStart = c->log.size() - 1;
  return 1;
}

// Turns the open sheet into a PrintedSheet and closes it. An injected failure changes only the
// result and the log line: the sheet is still recorded and the job can go on to the next.
int EndPage(HDC dc) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  gdi::PrinterState* p = printerOf(dc);
  if (!p || !p->sheetOpen) {
    if (c) gdi::logLine(c, "EndPage -> 0");
    return 0;
  }
  const int sheetNumber = static_cast<int>(p->job.sheets.size()) + 1;
  const bool fail = p->spec.failEndPageAt == sheetNumber;
  gdi::logLine(c, fail ? "EndPage -> 0" : "EndPage -> 1");
  test::PrintedSheet sheet;
  sheet.width = p->sheetWidth;
  sheet.height = p->sheetHeight;
  sheet.rgb.resize(size_t(3) * sheet.width * sheet.height);
  for (int y = 0; y < sheet.height; ++y) {
    // The sheet is stored bottom-up, so output row 0 comes from the last stored row. The loop also
    // swaps blue and red and leaves out the row padding.
    const uint8_t* row = p->sheet.data() + int64_t(sheet.height - 1 - y) * p->sheetStride;
    uint8_t* out = sheet.rgb.data() + int64_t(y) * sheet.width * 3;
    for (int x = 0; x < sheet.width; ++x) {
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  // The EndPage line was logged above and so belongs to the copy. The test guards against a log
  // that has become shorter than the start index.
  if (p->sheetLogStart < c->log.size()) sheet.log.assign(c->log.begin() + p->sheetLogStart, c->log.end());
  // The pixels are released between sheets; clear alone would keep the memory.
  p->sheet.clear();
  p->sheet.shrink_to_fit();
  p->sheetOpen = false;
  p->job.sheets.push_back(std::move(sheet));
  if (!p->job.knownDriver) jobWrite(p, "showpage\n", 9);
  return fail ? 0 : 1;
}

// Works through the cases in order: support is settled before any escape is carried out. A context
// without a printer answers 0, an unknown context -1.
int ExtEscape(HDC dc, int escape, int inSize, LPCSTR in, int outSize, LPSTR out) {
  Guard guard(gdi::lock());
  DeviceContext* c = gdi::context(dc);
  gdi::PrinterState* p = printerOf(dc);
  if (!c) return -1;
  int result = 0;
  if (p) {
    const PrinterSpec& s = p->spec;
    auto supports = [&](int e) {
      if (e == QUERYESCSUPPORT) return true;
      for (int x : s.escapes) {
        if (x == e) return true;
      }
      return false;
    };
    // Recorded before the support check, so refused escapes are in the record too.
    p->job.escapes.push_back("escape " + std::to_string(escape));
    if (escape == QUERYESCSUPPORT) {
      if (!in || inSize < 4) {
        result = -1;
      } else {
        // Copied rather than read through a cast, since the input need not be aligned for an int.
        int32_t asked;
        std::memcpy(&asked, in, 4);
        result = supports(asked) ? 1 : 0;
      }
    } else if (!supports(escape)) {
      result = 0;
    } else if (escape == GETTECHNOLOGY) {
      if (!out || outSize < 1) {
        result = -1;
      } else if (s.technologyFillsBuffer && !s.technology.empty()) {
        // "PostScript" into 12 bytes gives "PostScriptPo", with no NUL.
        for (int i = 0; i < outSize; ++i) out[i] = s.technology[i % s.technology.size()];
        result = 1;
      } else {
        const size_t n = std::min(static_cast<size_t>(outSize), s.technology.size() + 1);
        std::memcpy(out, s.technology.c_str(), n);
        result = 1;
      }
    } else if (escape == PASSTHROUGH) {
      if (!p->inJob || !in || inSize < 2) {
        result = -1;
      } else {
        test::PassThroughBlock block;
        block.inputSize = inSize;
        // The first two bytes hold the length, low byte first: 05 01 means 261, so inSize must be
        // 263. On a mismatch nothing is written and only badBlocks grows.
        block.lengthField = static_cast<uint8_t>(in[0]) | (static_cast<uint8_t>(in[1]) << 8);
        if (block.lengthField + 2 != inSize) {
          ++p->job.badBlocks;
          result = -1;
        } else {
          block.data.assign(in + 2, static_cast<size_t>(block.lengthField));
          jobWrite(p, block.data.data(), block.data.size());
          p->job.blocks.push_back(std::move(block));
          result = inSize;
        }
      }
    } else if (escape == EPSPRINTING) {
      if (!in || inSize < 2) {
        result = -1;
      } else {
        p->job.epsPrinting.push_back(static_cast<uint8_t>(in[0]) | (static_cast<uint8_t>(in[1]) << 8));
        result = 1;
      }
    } else {
      result = 1;  // POSTSCRIPT_PASSTHROUGH and the rest: accepted, nothing to do here
    }
  }
  gdi::logLine(c, "ExtEscape " + std::to_string(escape) + " " + std::to_string(inSize) + " -> " +
                      std::to_string(result));
  return result;
}

namespace test {

// Marks the registry as loaded, so the printers file is not read on top of it. The spec does not
// pass the range checks of parsePrinterLine; the caller must keep the offsets within the sheet.
void registerPrinter(const PrinterSpec& spec) {
  Guard guard(gdi::lock());
  Registry& r = registry();
  r.loaded = true;
  r.printers[spec.name] = spec;
}

// Open handles and existing contexts hold copies and stay usable.
void clearPrinters() {
  Guard guard(gdi::lock());
  Registry& r = registry();
  r.loaded = true;
  r.printers.clear();
}

// Registered printers are dropped as well, since the whole map is cleared before the file is read.
bool reloadPrinters(std::string* message) {
  Guard guard(gdi::lock());
  registry().printers.clear();
  std::string why;
  loadPrintersLocked(&why);
  if (message) *message = why;
  return why.empty();
}

// Copies of the specs, ordered by name as the map keeps them.
std::vector<PrinterSpec> printers() {
  Guard guard(gdi::lock());
  std::vector<PrinterSpec> out;
  for (auto& entry : loadedRegistry().printers) out.push_back(entry.second);
  return out;
}

// Changes the registry's spec only, so it takes effect for contexts created afterwards.
bool setJobFolder(const std::string& printerName, const std::string& folder) {
  Guard guard(gdi::lock());
  Registry& r = loadedRegistry();
  auto it = r.printers.find(printerName);
  if (it == r.printers.end()) return false;
  it->second.folder = folder;
  return true;
}

// Returns a full copy, sheets with pixels included, made under the lock.
PrintJobRecord jobOf(HDC dc) {
  Guard guard(gdi::lock());
  gdi::PrinterState* p = printerOf(dc);
  return p ? p->job : PrintJobRecord();
}

}  // namespace test
}  // namespace plat
