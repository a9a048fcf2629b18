// vorn render FILE [-p PAGES] [-r DPI] [--mode mono|gray|rgb] [--no-aa] [--drop-color]
//            [--road bitmap|dc|gdi] -o OUT [--owner-password P] [--user-password P]:
// renders pages (default page 1, or every page when OUT holds "%d") at DPI (default 150),
// in RGB, grey or one-bit mode (default RGB), anti-aliased unless --no-aa, with coloured ink
// dropped with --drop-color, through the library's exports: ConvertPageToBitmap (the
// bitmap road, the default; drawn as displayed, as a viewer shows it, where the export
// draws as printed), or onto a memory device context the size GetPageBitmapSize
// gives through DIBRenderPageToDC (--road dc) or through a GDI device (--road gdi:
// CreateGDIDevice, GDIRenderPageToDC; its raster is never anti-aliased). OUT's extension
// picks the file: binary PBM, PGM or PPM (.pbm, .pgm, .ppm; converted from the rendering
// mode when the two differ), BMP through SaveDIBToFile (.bmp) or JPEG through SaveDIBToJpeg
// (.jpg, .jpeg). With more than one page OUT must hold "%d", which becomes the page number.
// A PNM file is as wide as the page (a one-bit bitmap is rounded up to 8 pixels).
// Every file is written beside its target and moved over it when complete. Exit status 0
// when every page was rendered and written, 1 when the document does not open or a page
// or file failed (the others are still written), 2 for bad arguments.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/HostAccess.h"
#include "api/Vorn.h"
#include "foundation/Limits.h"
#include "platform/DeviceContext.h"
#include "platform/Files.h"
#include "platform/GdiObjects.h"
#include "tools/OutputFile.h"
#include "tools/PageList.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage =
    "render FILE [-p PAGES] [-r DPI] [--mode mono|gray|rgb] [--no-aa] [--drop-color] [--road bitmap|dc|gdi] "
    "-o OUT [--owner-password P] [--user-password P]";

template <typename T>
bool parseValue(const std::string& text, T* out) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *out);
  return result.ec == std::errc() && result.ptr == end;
}

enum class FileKind { None, Pbm, Pgm, Ppm, Bmp, Jpeg };

FileKind fileKindOf(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return FileKind::None;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == "pbm") return FileKind::Pbm;
  if (ext == "pgm") return FileKind::Pgm;
  if (ext == "ppm") return FileKind::Ppm;
  if (ext == "bmp") return FileKind::Bmp;
  if (ext == "jpg" || ext == "jpeg") return FileKind::Jpeg;
  return FileKind::None;
}

enum class Road { Bitmap, Dc, Gdi };

// A rendered page as a DIB: a bitmap of the bitmap road or a memory context's section.
// redFirst: 24-bit pixels stored red first (dibRgb8), not as a DIB reader takes them.
struct PageImage {
  const plat::BITMAPINFO* info = nullptr;
  const uint8_t* bits = nullptr;
  bool redFirst = false;
  // The page's width in pixels when it is narrower than the DIB (one-bit DIBs are rounded
  // up to 8 pixels); 0: the DIB's width.
  int64_t pixelWidth = 0;
  // Nonzero: bits is null and the pixels are read with readPageRows from this document.
  unsigned long rowsOf = 0;
};

// A buffer kept from one page to the next, grown when a page needs more; atLeast gives null
// when it cannot grow.
struct KeptBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t bytes = 0;
  uint8_t* atLeast(size_t need) {
    if (bytes < need) {
      data.reset(new (std::nothrow) uint8_t[need]);
      bytes = data ? need : 0;
    }
    return data.get();
  }
};

// Writes the page's file as the kind says. BMP and JPEG files go through the exports; PNM
// files are built here in large pieces, written beside the target and moved over it (not
// flushed to the disk: a render can be made again).
bool writePageFile(const PageImage& page, FileKind kind, const std::string& path) {
  const plat::BITMAPINFOHEADER& h = page.info->bmiHeader;
  if (kind == FileKind::Jpeg) {
    return QVBVorn::SaveDIBToJpeg(path.c_str(), *page.info, const_cast<uint8_t*>(page.bits));
  }
  const int bitCount = h.biBitCount;
  const int64_t dibWidth = h.biWidth, height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  const int64_t stride = ((bitCount * dibWidth + 31) / 32) * 4;
  // PNM files hold the page's own pixels, not the DIB's padding columns.
  const int64_t width = page.pixelWidth > 0 && page.pixelWidth < dibWidth ? page.pixelWidth : dibWidth;
  const int64_t colours = bitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : int64_t(1) << bitCount) : 0;
  if (kind == FileKind::Bmp) {
    const uint64_t image = h.biSizeImage ? h.biSizeImage : uint64_t(stride * height);
    const unsigned long expected = static_cast<unsigned long>(54 + 4 * colours + image);
    return QVBVorn::SaveDIBToFile(path.c_str(), *page.info, const_cast<uint8_t*>(page.bits)) == expected;
  }

  // The palette as RGB and grey; grey is the luma of the PNM conversions.
  uint8_t paletteRgb[256][3] = {};
  uint8_t paletteGrey[256] = {};
  bool greyPalette = true;
  for (int64_t i = 0; i < colours && i < 256; ++i) {
    const plat::RGBQUAD& q = page.info->bmiColors[i];
    paletteRgb[i][0] = q.rgbRed;
    paletteRgb[i][1] = q.rgbGreen;
    paletteRgb[i][2] = q.rgbBlue;
    paletteGrey[i] = static_cast<uint8_t>((q.rgbRed * 299 + q.rgbGreen * 587 + q.rgbBlue * 114 + 500) / 1000);
    greyPalette = greyPalette && paletteGrey[i] == i;
  }
  const bool blackWhite = colours == 2 && paletteGrey[0] == 0 && paletteGrey[1] == 255;
  const int64_t outRow = kind == FileKind::Pbm ? (width + 7) / 8 : (kind == FileKind::Pgm ? width : 3 * width);

  std::string tempName;
  FILE* f = openBeside(path, ".vorn-render-", &tempName);
  if (!f) return false;
  // The file is built in pieces of whole rows (about 256 KB, at least one row) after the
  // header; the buffer is not cleared first, since every byte of a row is written.
  const int64_t kPiece = int64_t(256) << 10;
  const int64_t piece = std::max<int64_t>(1, kPiece / outRow);
  char header[64];
  const char* magic = kind == FileKind::Pbm ? "P4" : (kind == FileKind::Pgm ? "P5" : "P6");
  const int n = std::snprintf(header, sizeof header, kind == FileKind::Pbm ? "%s\n%lld %lld\n" : "%s\n%lld %lld\n255\n",
                              magic, static_cast<long long>(width), static_cast<long long>(height));
  // The buffer is kept for the next page (the pages of a list are mostly of one size), so
  // that its memory is not mapped in again for every file.
  static KeptBuffer kept;
  const size_t need = static_cast<size_t>(n + piece * outRow);
  uint8_t* const buffer = kept.atLeast(need);
  bool ok = buffer != nullptr;
  if (ok) std::memcpy(buffer, header, static_cast<size_t>(n));
  size_t used = static_cast<size_t>(n);
  // Rows read from the document come over as the file's rows: red-first RGB or grey bytes.
  const bool direct = page.rowsOf && ((kind == FileKind::Ppm && bitCount == 24 && page.redFirst) ||
                                      (kind == FileKind::Pgm && bitCount == 8 && greyPalette)) &&
                      width == dibWidth;
  if (page.rowsOf && !direct) ok = false;
  for (int64_t y0 = 0; direct && ok && y0 < height; y0 += piece) {
    const int rows = static_cast<int>(std::min(piece, height - y0));
    ok = readPageRows(page.rowsOf, static_cast<int>(y0), rows, buffer + used) &&
         std::fwrite(buffer, 1, used + rows * outRow, f) == used + rows * outRow;
    used = 0;
  }
  for (int64_t y = 0; !direct && y < height && ok; ++y) {
    const uint8_t* row = page.bits + (h.biHeight < 0 ? y : height - 1 - y) * stride;
    uint8_t* o = buffer + used;
    used += static_cast<size_t>(outRow);
    // Pixel x as RGB.
    auto rgbAt = [&](int64_t x, uint8_t* rgb) {
      if (bitCount == 24) {
        const uint8_t* p = row + 3 * x;
        rgb[0] = page.redFirst ? p[0] : p[2];
        rgb[1] = p[1];
        rgb[2] = page.redFirst ? p[2] : p[0];
      } else {
        const int index = bitCount == 8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
        std::memcpy(rgb, paletteRgb[index], 3);
      }
    };
    auto greyAt = [&](int64_t x) -> uint8_t {
      if (bitCount == 8) return paletteGrey[row[x]];
      if (bitCount == 1) return paletteGrey[(row[x >> 3] >> (7 - (x & 7))) & 1];
      uint8_t rgb[3];
      rgbAt(x, rgb);
      return static_cast<uint8_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000);
    };
    if (kind == FileKind::Pbm) {
      if (bitCount == 1 && blackWhite) {
        // Set bits are white in the bitmap and black in the file.
        for (int64_t i = 0; i < outRow; ++i) o[i] = static_cast<uint8_t>(~row[i]);
        if (width & 7) o[outRow - 1] &= static_cast<uint8_t>(0xFF00 >> (width & 7));
      } else {
        std::memset(o, 0, static_cast<size_t>(outRow));
        for (int64_t x = 0; x < width; ++x) {
          if (greyAt(x) < 128) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      }
    } else if (kind == FileKind::Pgm) {
      if (bitCount == 8 && greyPalette) {
        std::memcpy(o, row, static_cast<size_t>(width));
      } else {
        for (int64_t x = 0; x < width; ++x) o[x] = greyAt(x);
      }
    } else if (bitCount == 24 && page.redFirst) {
      std::memcpy(o, row, static_cast<size_t>(3 * width));
    } else {
      for (int64_t x = 0; x < width; ++x) rgbAt(x, o + 3 * x);
    }
    if (used + outRow > need || y == height - 1) {
      ok = std::fwrite(buffer, 1, used, f) == used;
      used = 0;
    }
  }
  return publishBeside(f, ok, tempName, path);
}

// A memory device context with a white 24-bit bottom-up section of the page's size, for
// the context roads.
class PageContext {
 public:
  PageContext() : dc_(plat::CreateCompatibleDC(nullptr)) {}
  ~PageContext() {
    dropSection();
    plat::DeleteDC(dc_);
  }
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;

  plat::HDC dc() const { return dc_; }
  // A new white section of w x h pixels in place of the last; false when it cannot be made.
  bool makeSection(int w, int h) {
    dropSection();
    std::memset(&info_, 0, sizeof info_);
    info_.bmiHeader = plat::BITMAPINFOHEADER{40, w, h, 1, 24, plat::BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    section_ = plat::CreateDIBSection(dc_, &info_, plat::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section_) return false;
    bits_ = static_cast<uint8_t*>(bits);
    std::memset(bits_, 255, static_cast<size_t>((3 * int64_t(w) + 3) & ~int64_t(3)) * h);
    old_ = plat::SelectObject(dc_, section_);
    return old_ != nullptr;
  }
  PageImage image() const {
    PageImage image;
    image.info = &info_;
    image.bits = bits_;
    return image;
  }

 private:
  void dropSection() {
    if (!section_) return;
    if (old_) plat::SelectObject(dc_, old_);
    plat::DeleteObject(section_);
    section_ = nullptr;
    old_ = nullptr;
  }

  plat::HDC dc_;
  plat::BITMAPINFO info_{};
  plat::HBITMAP section_ = nullptr;
  plat::HGDIOBJ old_ = nullptr;
  uint8_t* bits_ = nullptr;
};

// The page that renderPageRows left waiting, read through readPageRows into a bottom-up DIB
// with zero padding: the bytes, header and palette ConvertPageToBitmap gives, with info's
// height turned back from the rows' top-down one. The DIB is kept for the next page; null
// when a read fails.
const uint8_t* bottomUpDibFromRows(unsigned long handle, plat::BITMAPINFO* info) {
  plat::BITMAPINFOHEADER& h = info->bmiHeader;
  const int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  const int64_t rowBytes = (h.biBitCount / 8) * width;
  const int64_t stride = ((h.biBitCount * width + 31) / 32) * 4;
  if (width < 1 || height < 1 || rowBytes < 1) return nullptr;
  static KeptBuffer keptDib, keptPiece;
  const int64_t rows = std::max<int64_t>(1, (int64_t(256) << 10) / rowBytes);
  uint8_t* const dib = keptDib.atLeast(static_cast<size_t>(stride * height));
  uint8_t* const piece = keptPiece.atLeast(static_cast<size_t>(rows * rowBytes));
  if (!dib || !piece) return nullptr;
  for (int64_t y0 = 0; y0 < height; y0 += rows) {
    const int n = static_cast<int>(std::min(rows, height - y0));
    if (!readPageRows(handle, static_cast<int>(y0), n, piece)) return nullptr;
    for (int i = 0; i < n; ++i) {
      uint8_t* out = dib + (height - 1 - (y0 + i)) * stride;
      std::memcpy(out, piece + i * rowBytes, static_cast<size_t>(rowBytes));
      std::memset(out + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
    }
  }
  h.biHeight = static_cast<int32_t>(height);
  return dib;
}

struct RenderChoices {
  double dpi = 150;
  plat::DIBColorMode mode = plat::dibRgb8;
  bool antialias = true;
  bool dropColor = false;
  Road road = Road::Bitmap;
  FileKind kind = FileKind::None;
};

// Renders one page and writes its file; false (with a message) when either fails.
bool renderPage(unsigned long handle, int page, const RenderChoices& c, PageContext* context,
                unsigned long* gdiDevice, const std::string& path) {
  if (c.road == Road::Bitmap) {
    struct {
      plat::BITMAPINFOHEADER header;
      plat::RGBQUAD colours[256];
    } dib;
    auto* info = reinterpret_cast<plat::BITMAPINFO*>(&dib);
    // As ConvertPageToBitmap, with the page drawn as displayed rather than as printed. PNM
    // files are written from the kept raster itself (read here only, and its row padding
    // never); BMP and JPEG files take the bitmap the export gives.
    // A PPM of an RGB page and a PGM of a grey page take the rows as the file holds them:
    // they are composited over the paper straight into the file's buffer.
    const bool pnm = c.kind == FileKind::Pbm || c.kind == FileKind::Pgm || c.kind == FileKind::Ppm;
    const bool byRows = (c.kind == FileKind::Ppm && c.mode == plat::dibRgb8) ||
                        (c.kind == FileKind::Pgm && c.mode == plat::dibGray8);
    // BMP and JPEG files of grey and colour pages take the export's bitmap as it would be,
    // made here from the rows read off the kept raster (which stays for the next page).
    const bool dibByRows = !pnm && c.mode != plat::dibMono1;
    const unsigned char* bits = nullptr;
    bool owned = true;
    unsigned char* dibBits = nullptr;
    int pixelWidth = 0;
    bool drawn;
    if (byRows) {
      drawn = renderPageRows(handle, page, c.dpi, c.mode, info, c.dropColor, c.antialias, false, &pixelWidth);
      owned = false;
    } else if (dibByRows) {
      drawn = renderPageRows(handle, page, c.dpi, c.mode, info, c.dropColor, c.antialias, false, &pixelWidth) &&
              (bits = bottomUpDibFromRows(handle, info)) != nullptr;
      owned = false;
    } else if (pnm) {
      drawn = renderPageView(handle, page, c.dpi, c.mode, info, &bits, &owned, c.dropColor, c.antialias, false,
                             &pixelWidth);
    } else {
      drawn = renderPageToDib(handle, page, c.dpi, c.mode, info, &dibBits, c.dropColor, c.antialias, false,
                              &pixelWidth);
      bits = dibBits;
    }
    if (!drawn) {
      std::fprintf(stderr, "vorn render: page %d could not be rendered\n", page);
      return false;
    }
    PageImage image;
    image.info = info;
    image.bits = bits;
    image.redFirst = c.mode == plat::dibRgb8;
    image.pixelWidth = pixelWidth;
    if (byRows) image.rowsOf = handle;
    const bool written = writePageFile(image, c.kind, path);
    if (owned) QVBVorn::FreeDIBBits(const_cast<unsigned char*>(bits));
    if (!written) std::fprintf(stderr, "vorn render: cannot write %s\n", path.c_str());
    return written;
  }

  plat::SIZE size{0, 0};
  if (!QVBVorn::GetPageBitmapSize(handle, page, c.dpi, &size) || size.cx < 1 || size.cy < 1 ||
      size.cx > limits::kMaxPageSide || size.cy > limits::kMaxPageSide ||
      int64_t(size.cx) * size.cy > limits::kMaxPagePixels) {
    std::fprintf(stderr, "vorn render: page %d could not be rendered (%ld x %ld pixels, over the page raster budget)\n",
                 page, static_cast<long>(size.cx), static_cast<long>(size.cy));
    return false;
  }
  if (!context->makeSection(size.cx, size.cy)) {
    std::fprintf(stderr, "vorn render: no memory for a context of %ld x %ld pixels\n", static_cast<long>(size.cx),
                 static_cast<long>(size.cy));
    return false;
  }
  bool drawn;
  if (c.road == Road::Dc) {
    drawn = QVBVorn::DIBRenderPageToDC(handle, page, context->dc(), 0, 0, c.dpi, c.mode, c.dropColor, c.antialias);
  } else {
    if (!*gdiDevice) *gdiDevice = QVBVorn::CreateGDIDevice(handle, context->dc(), c.mode, false, c.dropColor);
    drawn = *gdiDevice && QVBVorn::GDIRenderPageToDC(*gdiDevice, page, 0, 0, c.dpi);
  }
  if (!drawn) {
    std::fprintf(stderr, "vorn render: page %d could not be rendered\n", page);
    return false;
  }
  if (!writePageFile(context->image(), c.kind, path)) {
    std::fprintf(stderr, "vorn render: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

int runRender(const std::vector<std::string>& argsIn) {
  // --mode and --road take a value: take them out before the shared parsing.
  std::vector<std::string> args;
  std::string mode = "rgb", road = "bitmap";
  bool good = true;
  for (size_t i = 0; i < argsIn.size(); ++i) {
    if (argsIn[i] == "--mode" || argsIn[i] == "--road") {
      good = good && i + 1 < argsIn.size();
      if (good) {
        std::string& value = argsIn[i] == "--mode" ? mode : road;
        value = argsIn[++i];
      }
    } else {
      args.push_back(argsIn[i]);
    }
  }
  ToolDocumentArgs a;
  good = good && parseToolDocumentArgs(args, &a, "render");
  RenderChoices c;
  for (const std::string& flag : a.flags) {
    if (flag == "--no-aa") {
      c.antialias = false;
    } else if (flag == "--drop-color") {
      c.dropColor = true;
    } else {
      good = false;
    }
  }
  std::string pageList, outPath;
  bool havePages = false;
  for (size_t i = 0; good && i < a.positional.size(); i += 2) {
    const std::string& option = a.positional[i];
    good = i + 1 < a.positional.size();
    if (!good) break;
    const std::string& value = a.positional[i + 1];
    if (option == "-p") {
      pageList = value;
      havePages = true;
    } else if (option == "-r") {
      good = parseValue(value, &c.dpi) && c.dpi > 0 && c.dpi <= 10000;
    } else if (option == "-o") {
      outPath = value;
    } else {
      good = false;
    }
  }
  c.kind = fileKindOf(outPath);
  if (good && c.kind == FileKind::None) {
    std::fprintf(stderr, "vorn render: the output must end in .pbm, .pgm, .ppm, .bmp or .jpg\n");
    good = false;
  }
  if (road == "dc") {
    c.road = Road::Dc;
  } else if (road == "gdi") {
    c.road = Road::Gdi;
  } else if (road != "bitmap") {
    good = false;
  }
  // The rendering mode; RGB bitmaps for BMP and JPEG files are rendered blue first, as a DIB
  // is stored, and so are the context roads' rasters.
  const bool dibFile = c.kind == FileKind::Bmp || c.kind == FileKind::Jpeg;
  if (mode == "mono") {
    c.mode = plat::dibMono1;
  } else if (mode == "gray") {
    c.mode = plat::dibGray8;
  } else if (mode == "rgb") {
    c.mode = dibFile || c.road != Road::Bitmap ? plat::dibBgr8 : plat::dibRgb8;
  } else {
    good = false;
  }
  if (!good) {
    std::fprintf(stderr, "usage: vorn %s\n", kUsage);
    return 2;
  }
  const size_t placeholder = outPath.find("%d");

  const unsigned long handle = openToolHandle(a, "render");
  if (!handle) return 1;
  int count = 0;
  QVBVorn::GetPageCount(handle, &count);
  std::vector<int> pages;
  if (!havePages) {
    if (placeholder == std::string::npos) {
      pages.push_back(1);
    } else {
      for (int p = 1; p <= count; ++p) pages.push_back(p);
    }
  } else if (!parsePageList(pageList, count, &pages)) {
    std::fprintf(stderr, "vorn render: '%s' is not a page list\nusage: vorn %s\n", pageList.c_str(), kUsage);
    QVBVorn::ClosePDF(handle);
    return 2;
  }
  if (pages.size() > 1 && placeholder == std::string::npos) {
    std::fprintf(stderr, "vorn render: more than one page needs \"%%d\" in the output name\nusage: vorn %s\n",
                 kUsage);
    QVBVorn::ClosePDF(handle);
    return 2;
  }

  int status = 0;
  PageContext context;
  unsigned long gdiDevice = 0;
  for (int page : pages) {
    if (page < 1 || page > count) {
      std::fprintf(stderr, "vorn render: no page %d (the document has %d)\n", page, count);
      status = 1;
      continue;
    }
    std::string path = outPath;
    if (placeholder != std::string::npos) path.replace(placeholder, 2, std::to_string(page));
    if (!renderPage(handle, page, c, &context, &gdiDevice, path)) status = 1;
  }
  QVBVorn::DestroyGDIDevice(gdiDevice);
  QVBVorn::ClosePDF(handle);
  return status;
}

}  // namespace

VORN_REGISTER_COMMAND(render, "render", kUsage, runRender);
