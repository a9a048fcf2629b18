// vorn render FILE -p N [-r DPI] [--mode mono|gray|rgb] [--no-aa] -o OUT
//            [--owner-password P] [--user-password P]:
// renders page N (default 1) at DPI (default 150) with the raster output device, in RGB,
// grey or one-bit mode (default RGB), anti-aliased unless --no-aa, and writes it as binary
// PBM, PGM or PPM as OUT's extension (.pbm, .pgm, .ppm) says, converting from the rendering
// mode when the two differ. The file is written beside OUT and moved over it only when
// complete. Exit status 0 when the page was rendered and written, 1 when not, 2 for bad
// arguments.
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

// Pixel x of a row as grey and as RGB, whatever the pixmap's format.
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

// One row of the file in the file's format.
void encodeRow(const SplashPixmap* pm, const uint8_t* row, PnmKind kind, std::vector<uint8_t>* out) {
  const int w = pm->width;
  if (kind == PnmKind::Pbm) {
    out->assign((w + 7) / 8, 0);
    for (int x = 0; x < w; ++x) {
      if (grayAt(pm, row, x) < 128) (*out)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  } else if (kind == PnmKind::Pgm) {
    out->resize(w);
    if (pm->format == SplashPixelFormat::Gray8) {
      std::memcpy(out->data(), row, w);
    } else {
      for (int x = 0; x < w; ++x) (*out)[x] = grayAt(pm, row, x);
    }
  } else if (pm->format == SplashPixelFormat::Rgb8) {
    out->assign(row, row + 3 * static_cast<size_t>(w));
  } else {
    out->resize(3 * static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) (*out)[3 * x] = (*out)[3 * x + 1] = (*out)[3 * x + 2] = grayAt(pm, row, x);
  }
}

// Writes the pixmap to a temporary file in path's folder and moves it over path.
bool writePnm(const SplashPixmap* pm, PnmKind kind, const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string tempName;
  FILE* f = plat::createRandomTempFile(folder, ".vorn-render-", ".tmp", "wb", &tempName);
  if (!f) return false;
  const char* magic = kind == PnmKind::Pbm ? "P4" : (kind == PnmKind::Pgm ? "P5" : "P6");
  std::fprintf(f, kind == PnmKind::Pbm ? "%s\n%d %d\n" : "%s\n%d %d\n255\n", magic, pm->width, pm->height);
  std::vector<uint8_t> line;
  for (int y = 0; y < pm->height; ++y) {
    encodeRow(pm, pm->row(y), kind, &line);
    std::fwrite(line.data(), 1, line.size(), f);
  }
  bool ok = plat::flushToDisk(f);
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
