// vorn render FILE -p N [-r DPI] [--mode mono|gray|rgb] [--no-aa] -o OUT
//            [--owner-password P] [--user-password P]:
// renders page N (default 1) at DPI (default 150) with the raster output device, in RGB,
// grey or one-bit mode (default RGB), anti-aliased unless --no-aa, and writes it as binary
// PBM, PGM or PPM as OUT's extension (.pbm, .pgm, .ppm) says, converting from the rendering
// mode when the two differ. The file is written beside OUT and moved over it only when
// complete. Exit status 0 when the page was rendered and written, 1 when not, 2 for bad
// arguments.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/SplashOutputDev.h"
#include "platform/Files.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineDocument.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage =
    "render FILE -p N [-r DPI] [--mode mono|gray|rgb] [--no-aa] -o OUT [--owner-password P] [--user-password P]";

template <typename T>
bool parseValue(const std::string& text, T* out) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *out);
  return result.ec == std::errc() && result.ptr == end;
}

enum class PnmKind { None, Pbm, Pgm, Ppm };

PnmKind pnmKindOf(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return PnmKind::None;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == "pbm") return PnmKind::Pbm;
  if (ext == "pgm") return PnmKind::Pgm;
  if (ext == "ppm") return PnmKind::Ppm;
  return PnmKind::None;
}

// Pixel x of a row as grey, whatever the pixmap's format.
uint8_t grayAt(const SplashPixmap* pm, const uint8_t* row, int x) {
  switch (pm->format) {
    case SplashPixelFormat::Mono1:
      return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    case SplashPixelFormat::Rgb8: {
      const uint8_t* p = row + 3 * x;
      return static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
    }
    default:
      return row[x];
  }
}

// Bytes of one row of the file.
size_t fileRowBytes(int width, PnmKind kind) {
  const size_t w = static_cast<size_t>(width);
  return kind == PnmKind::Pbm ? (w + 7) / 8 : (kind == PnmKind::Pgm ? w : 3 * w);
}

// Whether a row of the pixmap is already a row of the file.
bool rowIsFileRow(const SplashPixmap* pm, PnmKind kind) {
  return (kind == PnmKind::Ppm && pm->format == SplashPixelFormat::Rgb8) ||
         (kind == PnmKind::Pgm && pm->format == SplashPixelFormat::Gray8);
}

// One row of the file in the file's format, from a row of another format.
void encodeRow(const SplashPixmap* pm, const uint8_t* row, PnmKind kind, uint8_t* out) {
  const int w = pm->width;
  if (kind == PnmKind::Pbm) {
    const size_t bytes = fileRowBytes(w, kind);
    if (pm->format == SplashPixelFormat::Mono1) {
      // The pixmap's set bits are white, the file's are black.
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~row[i]);
      if (w & 7) out[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
      return;
    }
    std::memset(out, 0, bytes);
    for (int x = 0; x < w; ++x) {
      if (grayAt(pm, row, x) < 128) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  } else if (kind == PnmKind::Pgm) {
    for (int x = 0; x < w; ++x) out[x] = grayAt(pm, row, x);
  } else {
    for (int x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = grayAt(pm, row, x);
  }
}

// Writes the pixmap to a temporary file in path's folder and moves it over path. Rows that
// are already in the file's format go out straight from the pixmap, contiguous rows in one
// write; others are converted into blocks of about a megabyte. The file is not forced to
// the disk: it is an image that can be made again, and the rename happens only once every
// byte was written.
bool writePnm(const SplashPixmap* pm, PnmKind kind, const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string tempName;
  FILE* f = plat::createRandomTempFile(folder, ".vorn-render-", ".tmp", "wb", &tempName);
  if (!f) return false;
  const char* magic = kind == PnmKind::Pbm ? "P4" : (kind == PnmKind::Pgm ? "P5" : "P6");
  bool ok = std::fprintf(f, kind == PnmKind::Pbm ? "%s\n%d %d\n" : "%s\n%d %d\n255\n", magic, pm->width,
                         pm->height) > 0;
  const size_t rowBytes = fileRowBytes(pm->width, kind);
  if (rowIsFileRow(pm, kind)) {
    if (pm->rowStride > 0 && static_cast<size_t>(pm->rowStride) == rowBytes) {
      const size_t total = rowBytes * static_cast<size_t>(pm->height);
      ok = ok && std::fwrite(pm->row(0), 1, total, f) == total;
    } else {
      for (int y = 0; ok && y < pm->height; ++y) ok = std::fwrite(pm->row(y), 1, rowBytes, f) == rowBytes;
    }
  } else {
    const size_t rowsPerBlock = std::max<size_t>(1, (size_t(1) << 20) / rowBytes);
    std::vector<uint8_t> block(rowsPerBlock * rowBytes);
    for (int y = 0; ok && y < pm->height;) {
      size_t n = 0;
      for (; n < rowsPerBlock && y < pm->height; ++n, ++y) encodeRow(pm, pm->row(y), kind, &block[n * rowBytes]);
      ok = std::fwrite(block.data(), 1, n * rowBytes, f) == n * rowBytes;
    }
  }
  ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  ok = ok && plat::replaceFile(tempName.c_str(), path.c_str());
  if (!ok) plat::removeFile(tempName.c_str());
  return ok;
}

int runRender(const std::vector<std::string>& argsIn) {
  // --mode takes a value and --no-aa none: take them out before the shared parsing.
  std::vector<std::string> args;
  std::string mode = "rgb";
  bool antialias = true, good = true;
  for (size_t i = 0; i < argsIn.size(); ++i) {
    if (argsIn[i] == "--mode") {
      good = good && i + 1 < argsIn.size();
      if (good) mode = argsIn[++i];
    } else if (argsIn[i] == "--no-aa") {
      antialias = false;
    } else {
      args.push_back(argsIn[i]);
    }
  }
  ToolDocumentArgs a;
  good = good && parseToolDocumentArgs(args, &a, "render") && a.flags.empty();
  int page = 1;
  double dpi = 150;
  std::string outPath;
  for (size_t i = 0; good && i < a.positional.size(); i += 2) {
    const std::string& option = a.positional[i];
    good = i + 1 < a.positional.size();
    if (!good) break;
    const std::string& value = a.positional[i + 1];
    if (option == "-p") {
      good = parseValue(value, &page);
    } else if (option == "-r") {
      good = parseValue(value, &dpi) && dpi > 0 && dpi <= 10000;
    } else if (option == "-o") {
      outPath = value;
    } else {
      good = false;
    }
  }
  SplashPixelFormat format = SplashPixelFormat::Rgb8;
  if (mode == "mono") {
    format = SplashPixelFormat::Mono1;
  } else if (mode == "gray") {
    format = SplashPixelFormat::Gray8;
  } else if (mode != "rgb") {
    good = false;
  }
  const PnmKind kind = pnmKindOf(outPath);
  if (good && kind == PnmKind::None) {
    std::fprintf(stderr, "vorn render: the output must end in .pbm, .pgm or .ppm\n");
    good = false;
  }
  if (!good) {
    std::fprintf(stderr, "usage: vorn %s\n", kUsage);
    return 2;
  }
  EngineDocument* doc = openToolDocument(a, "render");
  if (!doc) return 1;
  int status = 0;
  if (page < 1 || page > doc->pageCount()) {
    std::fprintf(stderr, "vorn render: no page %d (the document has %d)\n", page, doc->pageCount());
    status = 1;
  } else {
    const uint8_t white[4] = {255, 255, 255, 0};
    SplashOutputDev device(format, 1, false, white, true, antialias);
    device.startDocument(doc->xref);
    doc->renderPage(&device, page, dpi, dpi, 0, false, true, false, nullptr, nullptr);
    if (!device.pageRasterOk()) {
      std::fprintf(stderr, "vorn render: page %d could not be rendered\n", page);
      status = 1;
    } else if (!writePnm(device.pagePixmap(), kind, outPath)) {
      std::fprintf(stderr, "vorn render: cannot write %s\n", outPath.c_str());
      status = 1;
    }
  }
  delete doc;
  return status;
}

}  // namespace

VORN_REGISTER_COMMAND(render, "render", kUsage, runRender);
