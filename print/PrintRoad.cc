/*
 * Prints a page range to a printer DC by one of three roads: PostScript, drawing through GDI, or a
 * 300-dpi grey bitmap stretched onto the sheet. printDocumentToDC checks the range, has the driver
 * probed for PostScript support, and hands over to postScriptRoad or rasterRoads. PostScript goes
 * either into a file or through PassThroughWriter, which gathers the device's small writes into
 * blocks for the driver. A RoadState carries a cancel from the status callback, or a failure such
 * as a refused StartPage, out of the page loops. A final status call follows only when neither
 * happened.
 */
#include "print/PrintRoad.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/DibConversion.h"
#include "devices/GDIDropColorOutputDev.h"
#include "devices/PSDropColorOutputDev.h"
#include "devices/PSOutputDev.h"
#include "devices/SplashDropColorOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "foundation/FileUtil.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "foundation/PtrList.h"
#include "platform/DeviceContext.h"
#include "platform/Files.h"
#include "platform/GdiBlits.h"
#include "platform/Spooler.h"
#include "print/Overlays.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineDocument.h"
#include "reader/PageNode.h"
#include "reader/XrefResolver.h"
#include "raster/SplashPixmap.h"

namespace QVBVorn {

// ---- PassThroughWriter ----

void PassThroughWriter::send() {
  // The block starts with its data length as a 16-bit number, low byte first, which is the form
  // PASSTHROUGH expects. A full block of 4096 bytes starts with 0x00, 0x10 and is sent as 4098
  // bytes.
  block_[0] = static_cast<unsigned char>(count_ & 0xFF);
  block_[1] = static_cast<unsigned char>((count_ >> 8) & 0xFF);
  const int r = plat::ExtEscape(dc_, plat::PASSTHROUGH, count_ + 2, reinterpret_cast<const char*>(block_), 0, nullptr);
  // A failure is only remembered here, and later blocks are still sent; postScriptRoad asks
  // failed() once, after the last flush. The count is reset either way, so write always finds room
  // again.
  if (r <= 0) failed_ = true;
  count_ = 0;
}

// Fills the block and sends it each time it reaches 4096 bytes. 5000 bytes written into an empty
// block send 4096 at once and leave 904 waiting, so a caller must flush before any step that
// depends on the data having reached the driver.
void PassThroughWriter::write(const char* bytes, int length) {
  while (length > 0) {
    const int room = 4096 - count_;
    const int n = length < room ? length : room;
    std::memcpy(block_ + 2 + count_, bytes, static_cast<size_t>(n));
    count_ += n;
    bytes += n;
    length -= n;
    if (count_ == 4096) send();
  }
}

void PassThroughWriter::flush() {
  // Nothing is sent for an empty block, so repeated flushes are harmless.
  if (count_ > 0) send();
}

// The output callback given to the PostScript device; data must be the PassThroughWriter itself,
// which has to outlive the device.
void PassThroughWriter::sink(void* data, const char* bytes, int length) {
  static_cast<PassThroughWriter*>(data)->write(bytes, length);
}

// ---- Detection ----

namespace {

// Asks the driver through QUERYESCSUPPORT, whose input is the escape's number as four raw bytes; a
// positive answer means the escape is implemented.
bool supportsEscape(plat::HDC dc, int32_t escape) {
  char in[4];
  std::memcpy(in, &escape, 4);
  return plat::ExtEscape(dc, plat::QUERYESCSUPPORT, 4, in, 0, nullptr) > 0;
}

// Only s is lowered before comparing, so the suffix has to be given in lower case.
bool endsWithNoCase(const char* s, size_t length, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[length - n + i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

bool isKnownPostScriptDriver(const char* path) {
  if (!path) return false;
  const size_t length = std::strlen(path);
  if (endsWithNoCase(path, length, "pscript.dll") || endsWithNoCase(path, length, "lexpsnt.dll") ||
      endsWithNoCase(path, length, "lexpsnt3.dll"))
    return true;
  // Finds the file name after the last backslash or colon, because the prefix below must match the
  // start of the name and not of the path. A forward slash does not count as a separator here.
  const char* file = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == ':') file = p + 1;
  }
  static const char kPrefix[] = "cns30m_";
  for (size_t i = 0; i < sizeof kPrefix - 1; ++i) {
    // The test for the terminator ends the comparison on a name shorter than the prefix, before
    // anything past its end is read.
    if (!file[i] || std::tolower(static_cast<unsigned char>(file[i])) != kPrefix[i]) return false;
  }
  return true;
}

// Returns 1 only when the driver reports PostScript, supports both escapes the PostScript road
// uses, and lets its driver record be read; otherwise 0. knownDriver is false on each 0 return and
// may be null.
int detectPostScriptPrinter(const char* printerName, plat::HDC dc, bool* knownDriver) {
  if (knownDriver) *knownDriver = false;
  // POSTSCRIPT_PASSTHROUGH support is proof enough; without it the driver's technology string must
  // contain POSTSCRIPT in any letter case.
  if (!supportsEscape(dc, plat::POSTSCRIPT_PASSTHROUGH)) {
    if (!supportsEscape(dc, plat::GETTECHNOLOGY)) return 0;
    // The answer may fill the whole buffer without a terminator: one byte more holds it.
    char technology[513];
    std::memset(technology, 0, sizeof technology);
    plat::ExtEscape(dc, plat::GETTECHNOLOGY, 0, nullptr, 512, technology);
    technology[512] = 0;
    for (char& c : technology) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!std::strstr(technology, "POSTSCRIPT")) return 0;
  }
  if (!supportsEscape(dc, plat::PASSTHROUGH) || !supportsEscape(dc, plat::EPSPRINTING)) return 0;
  plat::HANDLE printer = nullptr;
  if (!plat::OpenPrinterA(printerName, &printer, nullptr)) return 0;
  plat::DWORD needed = 0;
  bool known = false;
  bool ok = false;
  // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
  // leaving the size in needed. A size below the fixed structure, or of 1 MiB and more, is refused
  // before anything is allocated.
  if (!plat::GetPrinterDriverA(printer, nullptr, 3, nullptr, 0, &needed) &&
      plat::GetLastError() == plat::ERROR_INSUFFICIENT_BUFFER && needed >= sizeof(plat::DRIVER_INFO_3A) &&
      needed < (1u << 20)) {
    std::vector<plat::BYTE> buffer(needed);
    if (plat::GetPrinterDriverA(printer, nullptr, 3, buffer.data(), needed, &needed)) {
      const auto* info = reinterpret_cast<const plat::DRIVER_INFO_3A*>(buffer.data());
      // pDriverPath points into buffer, so the path has to be judged while the vector is alive. A
      // null path counts as not known.
      known = isKnownPostScriptDriver(info->pDriverPath);
      ok = true;
    }
  }
  plat::ClosePrinter(printer);
  if (!ok) return 0;
  if (knownDriver) *knownDriver = known;
  return 1;
}

// ---- File road names ----

std::string postScriptFileName(const std::string& folder, const std::string& executablePath,
                               const char* documentFileName) {
  // The folder is joined to the name as it stands, so it must end in a separator. When empty, the
  // executable's folder is used with its separator kept; if that has none either, the result is a
  // bare relative name.
  std::string directory = folder;
  if (directory.empty()) {
    const size_t cut = executablePath.find_last_of("/\\:");
    if (cut != std::string::npos) directory = executablePath.substr(0, cut + 1);
  }
  std::string base;
  if (documentFileName && *documentFileName) {
    base = documentFileName;
    const size_t cut = base.find_last_of("/\\:");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    // Only the last extension is dropped: C:\in\report.v2.pdf becomes report.v2.ps. A name such as
    // .pdf leaves nothing and falls back to document.ps.
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base = base.substr(0, dot);
  }
  if (base.empty()) base = "document";
  return directory + base + ".ps";
}

namespace {

struct PageFrame {
  int widthPt = 0;  // W and H: whole points, as the page is shown
  int heightPt = 0;
};

// Takes the page's size from its crop box, rounded up to whole points. False when the page or its
// attributes are missing or the size is unusable; rasterRoads then fails the job before opening a
// page.
bool pageFrame(EngineDocument* doc, int number, PageFrame* frame) {
  PageNode* page = doc->catalog ? doc->catalog->page(number) : nullptr;
  if (!page || !page->attributes) return false;
  const PdfRect& box = page->attributes->cropBox;
  const double w = std::ceil(box.x2 - box.x1), h = std::ceil(box.y2 - box.y1);
  // Written as a negated range test so that a NaN, which fails each comparison, is refused too;
  // the bound keeps the casts to int in range.
  if (!(w >= 0 && w < 1e9 && h >= 0 && h < 1e9)) return false;
  frame->widthPt = static_cast<int>(w);
  frame->heightPt = static_cast<int>(h);
  // The double remainder brings negative angles into 0 to 359: -90 gives 270, so width and height
  // are swapped as for a quarter turn.
  const int rotate = ((page->attributes->rotate % 360) + 360) % 360;
  if (rotate == 90 || rotate == 270) std::swap(frame->widthPt, frame->heightPt);
  return true;
}

// Whether a raster of the page at the resolution stays inside the raster's limits.
bool rasterFits(const PageFrame& frame, double dpiX, double dpiY) {
  const double w = std::ceil(frame.widthPt * dpiX / 72), h = std::ceil(frame.heightPt * dpiY / 72);
  // The sides are checked before the casts, and the product is taken in 64 bits so that it cannot
  // wrap. A 612 x 792 point page at 600 dpi gives 5100 x 6600, or 33,660,000 pixels.
  if (!(w <= limits::kMaxPageSide && h <= limits::kMaxPageSide)) return false;
  return static_cast<int64_t>(w) * static_cast<int64_t>(h) <= limits::kMaxPagePixels;
}

// Joins the host's abort callback and its user pointer into the single data pointer renderPage
// passes on. Without a callback, check answers 0. It lives on the stack of the road function,
// which outlasts the renders using it.
struct AbortAdapter {
  PrintAbortFunc callback;
  void* user;
  static int check(void* data) {
    auto* a = static_cast<AbortAdapter*>(data);
    return a->callback ? a->callback(a->user) : 0;
  }
};

// A raster device whose pages get the overlays painted in: under ones when the page starts,
// over ones when it ends.
template <class Base>
class OverlayRasterDev : public Base {
 public:
  // The overlay list is borrowed, not copied, so it must stay alive while pages are rendered.
  OverlayRasterDev(const PtrList* overlays, const uint8_t* paper)
      : Base(SplashPixelFormat::Gray8, 4, false, paper, true, false) {
    context_.overlays = overlays;
    context_.raster = this;
  }
  void beginPage(int pageNumber, GraphicsState* state) override {
    // The base must start the page first, since the under hook reads the page matrix from the
    // raster's rasteriser. That matrix is kept in context_ and serves the over hook as well.
    Base::beginPage(pageNumber, state);
    drawTextOverlaysUnder(&context_);
  }
  void finishPage() override {
    // Runs before the base finishes the page, so the overlays are part of the raster stretchPage
    // picks up afterwards.
    drawTextOverlaysOver(&context_);
    Base::finishPage();
  }

 private:
  OverlayPaintContext context_;
};

// ok falls when a page cannot be printed; cancel is set by the host through callStatus. A cancel
// alone leaves ok true, so a cancelled job still returns printDone.
struct RoadState {
  bool ok = true;
  bool cancel = false;
};

void callStatus(const PrintContext& c, int page, int first, int last, RoadState* road) {
  if (c.status) c.status(c.statusUser, page, first, last, &road->cancel);
}

// Turns an offset in points into a viewport origin in device pixels. The printable area's own
// offset is subtracted because the DC's origin lies at its corner, not the paper's. Device y grows
// downwards, hence the division by -72: at 600 dpi, 36 points up gives -300 before the
// subtraction.
void placeViewport(plat::HDC dc, double offsetX, double offsetY, int dpiX, int dpiY) {
  const int x = static_cast<int>(std::trunc(dpiX * offsetX / 72)) - plat::GetDeviceCaps(dc, plat::PHYSICALOFFSETX);
  const int y = static_cast<int>(std::trunc(dpiY * offsetY / -72)) - plat::GetDeviceCaps(dc, plat::PHYSICALOFFSETY);
  plat::SetViewportOrgEx(dc, x, y, nullptr);
}

// One page of the bitmap road: the 300-dpi grey raster stretched onto the printable area.
bool stretchPage(OutputDev* rasterDev, SplashOutputDev* raster, EngineDocument* doc, int page, const PageFrame& f,
                 plat::HDC dc, int dpiX, int dpiY, AbortAdapter* abort) {
  doc->renderPage(rasterDev, page, 300, 300, 0, false, true, true, AbortAdapter::check, abort);
  SplashPixmap* pixmap = raster->pagePixmap();
  if (!pixmap || !raster->pageRasterOk()) return false;
  // The destination is in printer pixels and the source in 300-dpi pixels, both from the same
  // whole points. A 612-point width reads 2550 raster pixels and fills 5100 at 600 dpi.
  const int destW = static_cast<int>(std::trunc(f.widthPt / 72.0 * dpiX));
  const int destH = static_cast<int>(std::trunc(f.heightPt / 72.0 * dpiY));
  const int srcW = static_cast<int>(std::trunc(f.widthPt * 300.0 / 72));
  const int srcH = static_cast<int>(std::trunc(f.heightPt * 300.0 / 72));
  // A BITMAPINFO declares room for one palette entry only; this gives the same layout with the 256
  // an 8-bit DIB needs.
  struct {
    plat::BITMAPINFOHEADER header;
    plat::RGBQUAD palette[256];
  } info;
  auto* bitmapInfo = reinterpret_cast<plat::BITMAPINFO*>(&info);
  // The finished grey raster is opaque and its rows are padded to 4 bytes as a DIB's are:
  // it is blitted in place (top-down), taking the rows a bottom-up copy would give from its
  // bottom. Other rasters go through the DIB conversion.
  if (pixmap->format == SplashPixelFormat::Gray8 && pixmap->rowStride == ((pixmap->width + 3) & ~3)) {
    std::memset(&info, 0, sizeof info);
    info.header.biSize = 40;
    info.header.biWidth = pixmap->width;
    // A negative height marks the DIB as top-down, matching the row order of the raster.
    info.header.biHeight = -pixmap->height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = plat::BI_RGB;
    info.header.biClrUsed = 256;
    // Palette entry i is grey level i, so raster bytes serve directly as palette indices.
    for (int i = 0; i < 256; ++i) {
      info.palette[i].rgbRed = info.palette[i].rgbGreen = info.palette[i].rgbBlue = static_cast<plat::BYTE>(i);
    }
    plat::StretchDIBits(dc, 0, 0, destW, destH, 0, pixmap->height - srcH, srcW, srcH, pixmap->data, bitmapInfo,
                        plat::DIB_RGB_COLORS, plat::SRCCOPY);
    return true;
  }
  // The conversion returns a buffer this function owns and frees with memFree after the blit; it
  // also fills in bitmapInfo.
  uint8_t* bits = splashBitmapToDib(*pixmap, plat::dibGray8, bitmapInfo);
  if (!bits) return false;
  plat::StretchDIBits(dc, 0, 0, destW, destH, 0, 0, srcW, srcH, bits, bitmapInfo, plat::DIB_RGB_COLORS,
                      plat::SRCCOPY);
  memFree(bits);
  return true;
}

int postScriptRoad(const PrintContext& c, plat::HDC dc, double offsetX, double offsetY, int first, int last,
                   bool dropColor, bool knownDriver, RoadState* road, int* pageLeft) {
  EngineDocument* doc = c.document;
  const int dpiX = plat::GetDeviceCaps(dc, plat::LOGPIXELSX), dpiY = plat::GetDeviceCaps(dc, plat::LOGPIXELSY);
  // Paper size in inches, with 8.5 x 11 assumed when the DC reports no resolution. In points that
  // gives an upper right corner of 612, 792.
  const double paperW = dpiX > 0 ? double(plat::GetDeviceCaps(dc, plat::PHYSICALWIDTH)) / dpiX : 8.5;
  const double paperH = dpiY > 0 ? double(plat::GetDeviceCaps(dc, plat::PHYSICALHEIGHT)) / dpiY : 11;
  const int urx = static_cast<int>(std::trunc(paperW * 72)), ury = static_cast<int>(std::trunc(paperH * 72));
  AbortAdapter abort{c.abort, c.abortUser};

  // Shared by the file and printer branches. The hooks take an untyped pointer, hence the
  // const_cast; they read it back as a const list.
  auto setUp = [&](PSOutputDev* device) {
    if (offsetX != 0 || offsetY != 0) device->setPrintOffset(offsetX, offsetY);
    device->setPrintRotation(0);
    device->setUnderlayHook(drawOverlaysUnderPostScript, const_cast<PtrList*>(c.overlays));
    device->setOverlayHook(drawOverlaysOverPostScript, const_cast<PtrList*>(c.overlays));
  };

  if (c.writeToFile) {
    // The file road: the device writes a whole job (header, prolog and set-up once) into a
    // file of its own; the printer gets nothing. The job goes to a new file beside the
    // target, which replaces the target when it is complete.
    char exe[4096] = {0};
    // A return equal to the buffer size means the path was cut short, so it is treated as no path
    // at all.
    const plat::DWORD n = plat::GetModuleFileNameA(nullptr, exe, sizeof exe);
    const std::string name = postScriptFileName(c.folder, n > 0 && n < sizeof exe ? std::string(exe, n) : "",
                                                doc->fileName ? doc->fileName->text() : nullptr);
    // The temporary file goes into the target's own folder so that the closing move stays on one
    // volume.
    const size_t cut = name.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? std::string(".") : name.substr(0, cut + 1);
    std::string tempName;
    FILE* file = plat::createRandomTempFile(folder, ".vorn-print-", ".tmp", "wb", &tempName);
    if (!file) {
      reportError(-1, "Cannot create the PostScript file '%s'", name.c_str());
      return printFailed;
    }
    std::unique_ptr<PSOutputDev> device;
    if (dropColor) {
      device.reset(new PSDropColorOutputDev(writeBytesToFile, file, doc->xref, doc->catalog, first, last, 0, 0, urx,
                                            ury, false));
    } else {
      device.reset(new PSOutputDev(writeBytesToFile, file, doc->xref, doc->catalog, first, last, 0, 0, urx, ury, false));
    }
    if (!device->isReady()) {
      // The device goes before the file is closed because it writes into that file.
      device.reset();
      std::fclose(file);
      plat::removeFile(tempName.c_str());
      return printFailed;
    }
    setUp(device.get());
    int page = first;
    for (; page <= last; ++page) {
      callStatus(c, page, first, last, road);
      // At 72 dpi one device unit is one point. The cancel flag is tested only after this render,
      // so the page just announced is still written; the file is then completed and moved into
      // place as usual.
      doc->renderPage(device.get(), page, 72, 72, 0, false, true, true, AbortAdapter::check, &abort);
      if (road->cancel) break;
    }
    *pageLeft = page;
    device.reset();  // writes the trailer
    // Buffered data may fail to reach the disk only here, so fflush is tested as well as the error
    // flag left by earlier writes. On failure the move is not tried, and an existing target stays
    // as it was.
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
    // The job file gets the mode of the one it replaces, or of a new file (not the temporary's 0600).
    if (written) plat::adoptFileMode(plat::fileExists(name.c_str()) ? name.c_str() : nullptr, tempName.c_str());
    if (!written || !plat::MoveFileExA(tempName.c_str(), name.c_str(), plat::MOVEFILE_REPLACE_EXISTING)) {
      plat::removeFile(tempName.c_str());
      reportError(-1, "Cannot write the PostScript file '%s'", name.c_str());
      return printFailed;
    }
    return printDone;
  }

  // Declared before the device so that it is destroyed after it: the device writes through it
  // until its own end.
  PassThroughWriter writer(dc);
  std::unique_ptr<PSOutputDev> device;
  if (dropColor) {
    device.reset(new PSDropColorOutputDev(PassThroughWriter::sink, &writer, doc->xref, doc->catalog, first, last, 0,
                                          0, urx, ury, true));
  } else {
    device.reset(
        new PSOutputDev(PassThroughWriter::sink, &writer, doc->xref, doc->catalog, first, last, 0, 0, urx, ury, true));
  }
  if (!device->isReady()) return printFailed;
  setUp(device.get());
  // The driver leaves its own set-up out of the job from here on.
  const char eps[2] = {1, 0};
  plat::ExtEscape(dc, plat::EPSPRINTING, 2, eps, 0, nullptr);
  device->emitProcset();
  device->emitDocumentSetup(doc->catalog, first, last);
  // Pushes the procset and set-up out before the first StartPage, so that they precede the page
  // data.
  writer.flush();
  int page = first;
  for (; page <= last; ++page) {
    callStatus(c, page, first, last, road);
    if (plat::StartPage(dc) <= 0) {
      road->ok = false;
      break;
    }
    doc->renderPage(device.get(), page, 72, 72, 0, false, true, true, AbortAdapter::check, &abort);
    // For the known drivers the page is ended explicitly, except for the last one: pages 1 to 3
    // get a showpage after 1 and 2.
    if (knownDriver && page < last) device->writeText("showpage\n");
    // The page's remaining bytes must reach the driver before EndPage, or they would land in the
    // next page.
    writer.flush();
    if (plat::EndPage(dc) <= 0) {
      road->ok = false;
      break;
    }
    // Tested after EndPage, so a page that was started is also closed.
    if (road->cancel) {
      ++page;
      break;
    }
  }
  *pageLeft = page;
  // Destroying the device may write closing output into the writer, so the last flush and the
  // failure check come after it.
  device.reset();
  writer.flush();
  if (writer.failed()) {
    reportError(-1, "The printer refused PostScript data");
    road->ok = false;
  }
  return road->ok ? printDone : printFailed;
}

int rasterRoads(const PrintContext& c, plat::HDC dc, double offsetX, double offsetY, int first, int last, int copies,
                bool collate, bool blankBetweenOddPasses, bool bitmapMode, bool dropColor, RoadState* road,
                int* pageLeft) {
  EngineDocument* doc = c.document;
  const int dpiX = plat::GetDeviceCaps(dc, plat::LOGPIXELSX), dpiY = plat::GetDeviceCaps(dc, plat::LOGPIXELSY);
  AbortAdapter abort{c.abort, c.abortUser};

  std::unique_ptr<GDIDropColorOutputDev> gdi;
  std::unique_ptr<SplashOutputDev> raster;
  OverlayPaintContext paint;
  paint.overlays = c.overlays;
  if (!bitmapMode) {
    gdi.reset(new GDIDropColorOutputDev(dc, plat::dibGray8, false, doc->xref, dropColor));
    gdi->startDocument(doc->xref);
    // The hooks paint into the raster inside the GDI device, so overlays and page content go
    // through the same pixels.
    paint.raster = gdi->innerDevice();
    gdi->setPageHooks(drawTextOverlaysUnder, &paint, drawTextOverlaysOver, &paint);
  } else {
    static const uint8_t kWhite[4] = {255, 255, 255, 255};
    if (dropColor) {
      raster.reset(new OverlayRasterDev<SplashDropColorOutputDev>(c.overlays, kWhite));
    } else {
      raster.reset(new OverlayRasterDev<SplashOutputDev>(c.overlays, kWhite));
    }
    raster->startDocument(doc->xref);
  }

  // Copies are made either by repeating the range or by repeating each page. Pages 1 to 2 in 3
  // copies come out as 1 2 1 2 1 2 by passes, else as 1 1 1 2 2 2. Blank sheets between passes
  // need the first form even when collate is off.
  const bool byPasses = collate || blankBetweenOddPasses;
  int passes = byPasses ? copies : 1;
  const int perPage = byPasses ? 1 : copies;
  // Computed in 64 bits so that the ends of the int range cannot overflow. For an empty range it
  // is zero or negative, and its remainder by 2 is never 1, so no blank sheet is printed.
  const int64_t count = int64_t(last) - first + 1;
  int page = first;
  bool stop = false;
  while (passes > 0 && !stop) {
    for (page = first; page <= last && !stop; ++page) {
      for (int copy = 0; copy < perPage; ++copy) {
        if (road->cancel || !road->ok) break;
        callStatus(c, page, first, last, road);
        // Unlike on the PostScript road, a cancel here takes effect before StartPage, so the
        // announced page is not printed.
        if (road->cancel) break;
        PageFrame frame;
        if (!pageFrame(doc, page, &frame)) {
          road->ok = false;
          break;
        }
        const double dpiRasterX = bitmapMode ? 300 : dpiX, dpiRasterY = bitmapMode ? 300 : dpiY;
        // Size checks come before StartPage, so a refused page leaves no sheet open.
        if (!rasterFits(frame, dpiRasterX, dpiRasterY)) {
          reportError(-1, "Page %d is too large for a raster at %g x %g dpi", page, dpiRasterX, dpiRasterY);
          road->ok = false;
          break;
        }
        if (plat::StartPage(dc) <= 0) {
          road->ok = false;
          break;
        }
        placeViewport(dc, offsetX, offsetY, dpiX, dpiY);
        if (!bitmapMode) {
          doc->renderPage(gdi.get(), page, dpiX, dpiY, 0, false, true, true, AbortAdapter::check, &abort);
        } else {
          stretchPage(raster.get(), raster.get(), doc, page, frame, dc, dpiX, dpiY, &abort);
        }
        if (c.gdiOverlay) {
          // The host's drawing is bracketed by SaveDC and RestoreDC so its changes do not carry
          // over to later pages. The viewport is set again because rendering may have moved it,
          // and alignment 0 puts text at its top left corner. SaveDC returns 0 on failure, and
          // then there is nothing to restore.
          const int saved = plat::SaveDC(dc);
          placeViewport(dc, offsetX, offsetY, dpiX, dpiY);
          plat::SetTextAlign(dc, 0);
          c.gdiOverlay(c.gdiOverlayUser, dc, page, frame.widthPt, frame.heightPt, dpiX, dpiY);
          if (saved > 0) plat::RestoreDC(dc, saved);
        }
        if (plat::EndPage(dc) <= 0) {
          road->ok = false;
          break;
        }
      }
      // The breaks above leave only the copy loop; this carries the stop out to the page and pass
      // loops.
      if (road->cancel || !road->ok) stop = true;
    }
    if (stop) break;
    --passes;
    // A blank sheet after a pass of an odd number of pages, so that every pass starts on
    // the front of a sheet.
    if (passes > 0 && blankBetweenOddPasses && count % 2 == 1) {
      if (plat::StartPage(dc) <= 0 || plat::EndPage(dc) <= 0) {
        road->ok = false;
        stop = true;
      }
    }
  }
  *pageLeft = page;
  return road->ok ? printDone : printFailed;
}

}  // namespace

// The DC must already be inside a print job, since StartDoc and EndDoc are not called here. Even
// when the PostScript goes to a file, the DC is needed for detection and for the paper size.
int printDocumentToDC(const PrintContext& c, plat::HDC dc, double offsetX, double offsetY, int first, int last,
                      int copies, bool collate, bool blankBetweenOddPasses, bool bitmapMode, bool dropColor,
                      const char* printerName) {
  EngineDocument* doc = c.document;
  if (!doc) return printUnknownHandle;
  // A range that reaches outside the document prints nothing (first > last is an empty
  // range and goes on to its one status call).
  const int count = doc->pageCount();
  if (first <= last && (first < 1 || last > count)) {
    reportError(-1, "Pages %d to %d lie outside the document's %d pages", first, last, count);
    return printFailed;
  }
  bool postScript = false;
  bool knownDriver = false;
  if (c.allowPostScript) postScript = detectPostScriptPrinter(printerName, dc, &knownDriver) == 1;
  // Both raster roads are refused unless the driver can stretch a DIB; the PostScript road does
  // not depend on that ability.
  if (!postScript && !(plat::GetDeviceCaps(dc, plat::RASTERCAPS) & plat::RC_STRETCHDIB)) return printNoRoad;

  RoadState road;
  int pageLeft = first;
  int result;
  if (postScript) {
    result = postScriptRoad(c, dc, offsetX, offsetY, first, last, dropColor, knownDriver, &road, &pageLeft);
  } else {
    result = rasterRoads(c, dc, offsetX, offsetY, first, last, copies, collate, blankBetweenOddPasses, bitmapMode,
                         dropColor, &road, &pageLeft);
  }
  if (result == printDone && road.ok && !road.cancel) {
    bool ignored = false;
    // After a full run pageLeft is last + 1, which lets the host tell completion from progress;
    // for an empty range it is first. A cancel given now is ignored, as no pages remain.
    if (c.status) c.status(c.statusUser, pageLeft, first, last, &ignored);
  }
  return result;
}

}  // namespace QVBVorn
