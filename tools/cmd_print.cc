// vorn print FILE --printer NAME [-p N|M-N] [--copies N] [--collate] [--blank-between-passes]
//            [--bitmap] [--drop-color] [--postscript] [--ps-file DIR] [--offset X,Y]
//            [--overlay SPEC]... [-o DIR] [--owner-password P] [--user-password P]
// prints pages M to N (default: all) onto one of the printers of the printers file as a host
// does: OpenPDF, the overlay exports, a status callback, StartDocA, printToDC, EndDoc,
// ClosePDF. --postscript allows PostScript; --ps-file DIR writes it into DIR instead of
// sending it. An overlay SPEC has fields separated by ";":
//   under|over;text;X;Y;SIZE;FACE;r|b|i|bi;RRGGBB;ROT;TEXT   (TEXT is the rest)
//   under|over;rect;X1;Y1;X2;Y2;WIDTH;RRGGBB
//   under|over;image;X;Y;DPI;FILE.ppm
// The job goes to DIR (default: the printer's folder) as NAME-jobN.ps (what reached the
// printer) and NAME-jobN-sheetK.ppm; standard output has "sheet K: page P" or "sheet K:
// blank" per sheet, then "result R". Exit status 0 when R is 0, 1 otherwise (or when the
// document, the printer or an image does not open), 2 for bad arguments.
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/Vorn.h"
#include "platform/DeviceContext.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/GdiObjects.h"
#include "platform/Spooler.h"
#include "tools/OutputFile.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

// Without "usage: vorn", which runPrint puts in front, so that the same text can serve the
// command's registration.
const char* const kUsage =
    "print FILE --printer NAME [-p N|M-N] [--copies N] [--collate] [--blank-between-passes] [--bitmap] "
    "[--drop-color] [--postscript] [--ps-file DIR] [--offset X,Y] [--overlay SPEC]... [-o DIR] "
    "[--owner-password P] [--user-password P]";

// The whole text must be a number: "12a", an empty text, a leading blank or "+" and a value too
// large for int all give false. Out may already have been changed when the result is false, as
// with "12a".
bool parseInt(const std::string& text, int* out) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, *out);
  return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// The same rules as parseInt, for a decimal number. from_chars also accepts "inf" and "nan", so a
// caller that needs a finite value must test for it.
bool parseNumber(const std::string& text, double* out) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, *out);
  return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// Gives at most most parts, and the last keeps any further separators: "over;text;10;20" with most
// 2 gives "over" and "text;10;20". Empty parts are kept, and there is always at least one part.
std::vector<std::string> split(const std::string& text, char sep, size_t most) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < most) {
    const size_t at = text.find(sep, start);
    if (at == std::string::npos) break;
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

// Takes exactly six hex digits, red first: "FF8000" becomes RGB(255, 128, 0). There is no room for
// "#" or "0x".
bool parseColour(const std::string& hex, unsigned long* colour) {
  if (hex.size() != 6) return false;
  unsigned v = 0;
  auto r = std::from_chars(hex.data(), hex.data() + 6, v, 16);
  if (r.ec != std::errc() || r.ptr != hex.data() + 6) return false;
  *colour = plat::RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return true;
}

// A P6 file with a maximum of 255 as a 24-bit bitmap; null when it cannot be read.
plat::HBITMAP readPpmBitmap(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  // Reading ends once 1 GiB is held; an image that needs more then fails the size check below.
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && data.size() < (size_t(1) << 30)) data.append(buffer, n);
  std::fclose(f);
  size_t at = 0;
  // Collects four numbers: 6 for the P6 mark, width, height and maximum. Blanks and comments may
  // stand between them.
  std::vector<long> header;
  while (header.size() < 4 && at < data.size()) {
    if (data[at] == '#') {
      // Moves to the line end, which the next round skips as a blank.
      at = data.find('\n', at);
      if (at == std::string::npos) return nullptr;
      continue;
    }
    if (std::strchr(" \t\r\n", data[at])) {
      ++at;
      continue;
    }
    const size_t end = data.find_first_of(" \t\r\n", at);
    // Each header word must be followed by a blank, so a file that ends inside its header is
    // refused.
    if (end == std::string::npos) return nullptr;
    const std::string word = data.substr(at, end - at);
    if (header.empty()) {
      if (word != "P6") return nullptr;
      header.push_back(6);
    } else {
      int v = 0;
      if (!parseInt(word, &v) || v < 1 || v > 100000) return nullptr;
      header.push_back(v);
    }
    at = end;
  }
  if (header.size() < 4 || header[3] != 255) return nullptr;
  ++at;  // the one blank after the maximum
  const long w = header[1], h = header[2];
  // The product starts from a size_t, so it is not computed in a narrower type; with both sides at
  // most 100000 it stays below or at 30,000,000,000. Bytes after the pixels are ignored.
  if (data.size() < at || data.size() - at < size_t(3) * w * h) return nullptr;
  plat::BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = static_cast<plat::LONG>(w);
  // A positive height makes a bottom-up bitmap: its first row in memory is the lowest of the
  // picture.
  info.bmiHeader.biHeight = static_cast<plat::LONG>(h);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  uint8_t* bits = nullptr;
  plat::HBITMAP bitmap =
      plat::CreateDIBSection(nullptr, &info, plat::DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  if (!bitmap) return nullptr;
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16. The
  // PPM rows have no padding.
  const size_t stride = (3 * size_t(w) + 3) & ~size_t(3);
  for (long y = 0; y < h; ++y) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(data.data()) + at + size_t(y) * 3 * w;
    // The file starts with the top row, so row 0 goes to the last row of the bitmap.
    uint8_t* dst = bits + size_t(h - 1 - y) * stride;
    for (long x = 0; x < w; ++x) {
      // Swaps red and blue, as a 24-bit bitmap stores blue, green, red.
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return bitmap;
}

// Adds one overlay; 0 done, 1 a file failed, 2 a bad SPEC.
int addOverlay(unsigned long handle, const std::string& spec) {
  // The SPEC is taken apart from the front, place first and then kind, because each kind has its
  // own number of fields. The rest is split only when that number is known.
  std::vector<std::string> head = split(spec, ';', 2);
  if (head.size() < 2 || (head[0] != "under" && head[0] != "over")) return 2;
  const bool over = head[0] == "over";
  std::vector<std::string> kind = split(head[1], ';', 2);
  if (kind.size() < 2) return 2;
  if (kind[0] == "text") {
    // The limit of 8 lets the text contain semicolons: in
    // "over;text;72;720;12;Helvetica;b;FF0000;0;A;B" the last field is "A;B". A SPEC with fewer
    // fields is refused.
    std::vector<std::string> f = split(kind[1], ';', 8);
    double x, y;
    int size, rotation;
    unsigned long colour;
    if (f.size() != 8 || !parseNumber(f[0], &x) || !parseNumber(f[1], &y) || !parseInt(f[2], &size) ||
        !parseColour(f[5], &colour) || !parseInt(f[6], &rotation))
      return 2;
    const std::string& style = f[4];
    if (style != "r" && style != "b" && style != "i" && style != "bi") return 2;
    // Both searches succeed for "bi"; "r" has neither letter and gives the regular face.
    const bool bold = style.find('b') != std::string::npos, italic = style.find('i') != std::string::npos;
    if (!QVBVorn::AddTextOverlay(handle, &f[7][0], &f[3][0], size, bold, italic, colour, x, y, rotation, over)) {
      std::fprintf(stderr, "vorn print: the text overlay was refused (empty text, or no standard font for '%s')\n",
                   f[3].c_str());
      return 2;
    }
    return 0;
  }
  if (kind[0] == "rect") {
    std::vector<std::string> f = split(kind[1], ';', 6);
    double v[5];
    unsigned long colour;
    if (f.size() != 6 || !parseColour(f[5], &colour)) return 2;
    // The first five fields are numbers, the four coordinates and then the width. The call takes
    // the colour before the width, the reverse of their order in the SPEC.
    for (int i = 0; i < 5; ++i) {
      if (!parseNumber(f[i], &v[i])) return 2;
    }
    return QVBVorn::AddFieldRectOverlay(handle, v[0], v[1], v[2], v[3], colour, v[4], over) ? 0 : 2;
  }
  if (kind[0] == "image") {
    // The file name is the last field and may therefore contain semicolons.
    std::vector<std::string> f = split(kind[1], ';', 4);
    double x, y, dpi;
    if (f.size() != 4 || !parseNumber(f[0], &x) || !parseNumber(f[1], &y) || !parseNumber(f[2], &dpi) || !(dpi > 0))
      return 2;
    plat::HBITMAP bitmap = readPpmBitmap(f[3]);
    if (!bitmap) {
      std::fprintf(stderr, "vorn print: cannot read the image '%s' (a P6 file with maximum 255)\n", f[3].c_str());
      return 1;
    }
    const bool added = QVBVorn::AddDDBImageOverlay(handle, bitmap, x, y, dpi, over);
    // The bitmap made by readPpmBitmap belongs to this function and is deleted whether or not the
    // overlay was added.
    plat::DeleteObject(bitmap);
    return added ? 0 : 1;
  }
  return 2;
}

// Writes to a temporary file beside the target and hands it to publishBeside with the verdict on
// the writing. The verdict counts the flush to disk as well, which is tried only when no write has
// failed. The file must not be closed here, since publishBeside receives it.
bool writeSheet(const std::string& path, const plat::test::PrintedSheet& sheet) {
  std::string tempName;
  FILE* f = openBeside(path, ".vorn-print-", &tempName);
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", sheet.width, sheet.height);
  std::fwrite(sheet.rgb.data(), 1, sheet.rgb.size(), f);
  const bool written = std::ferror(f) == 0 && plat::flushToDisk(f);
  return publishBeside(f, written, tempName, path);
}

struct StatusLog {
  std::vector<int> pages;
  // Static, to fit a plain callback pointer; user is the StatusLog itself. Only the page number is
  // kept, in the order of the calls, which runPrint later matches with the sheets. The flag behind
  // the last pointer is left as it is.
  static void call(void* user, int page, int, int, bool*) { static_cast<StatusLog*>(user)->pages.push_back(page); }
};

// Works in three stages: the arguments are read and checked in full, then the document, overlays
// and printer are set up and the job is printed, and last the recorded sheets are written and
// listed. Once the document is open, each return must close the handle first, and the device
// context too once that exists.
int runPrint(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args, overlays;
  std::string printer, pages, psFolder, outFolder, offset;
  int copies = 1;
  bool collate = false, blank = false, bitmap = false, dropColor = false, postScript = false, good = true;
  for (size_t i = 0; i < argsIn.size() && good; ++i) {
    const std::string& a = argsIn[i];
    if (a == "--printer" || a == "-p" || a == "--copies" || a == "--ps-file" || a == "--offset" || a == "--overlay" ||
        a == "-o") {
      good = i + 1 < argsIn.size();
      if (!good) {
        std::fprintf(stderr, "vorn print: %s needs a value\n", a.c_str());
        break;
      }
      // Takes the next argument as the value whatever it looks like. Repeated --overlay options
      // add up in their order; for the others the last one counts.
      const std::string& v = argsIn[++i];
      if (a == "--printer") printer = v;
      if (a == "-p") pages = v;
      if (a == "--copies") good = parseInt(v, &copies) && copies >= 0 && copies <= 1000;
      if (a == "--ps-file") psFolder = v;
      if (a == "--offset") offset = v;
      if (a == "--overlay") overlays.push_back(v);
      if (a == "-o") outFolder = v;
    } else if (a == "--collate") {
      collate = true;
    } else if (a == "--blank-between-passes") {
      blank = true;
    } else if (a == "--bitmap") {
      bitmap = true;
    } else if (a == "--drop-color") {
      dropColor = true;
    } else if (a == "--postscript") {
      postScript = true;
    } else {
      // What is not an option of this command, such as FILE and the passwords, is left for
      // parseToolDocumentArgs.
      args.push_back(a);
    }
  }
  ToolDocumentArgs doc;
  good = good && parseToolDocumentArgs(args, &doc, "print") && doc.flags.empty() && doc.positional.empty();
  good = good && !printer.empty();
  int first = 1, last = -1;  // -1: the last page
  if (good && !pages.empty()) {
    // Accepts a number from 1 up, or the letter N itself for the last page, kept as -1 because the
    // page count is not known yet.
    auto one = [](const std::string& t, int* v) { return t == "N" ? (*v = -1, true) : parseInt(t, v) && *v >= 1; };
    const size_t dash = pages.find('-');
    // "3" gives first and last 3, "2-N" gives 2 and -1. "-5" has an empty first half and is
    // refused.
    good = dash == std::string::npos ? one(pages, &first) && (last = first, true)
                                     : one(pages.substr(0, dash), &first) && one(pages.substr(dash + 1), &last);
    if (!good) std::fprintf(stderr, "vorn print: -p takes one page or one range (N or M-N)\n");
  }
  double offsetX = 0, offsetY = 0;
  if (good && !offset.empty()) {
    const size_t comma = offset.find(',');
    // The limits also refuse "nan" and "inf", for which the comparisons are false.
    good = comma != std::string::npos && parseNumber(offset.substr(0, comma), &offsetX) &&
           parseNumber(offset.substr(comma + 1), &offsetY) && std::abs(offsetX) < 1e6 && std::abs(offsetY) < 1e6;
    if (!good) std::fprintf(stderr, "vorn print: --offset takes X,Y in points\n");
  }
  // Errors in the options meet here, before the document is opened; only a bad overlay SPEC is
  // found later.
  if (!good) {
    std::fprintf(stderr, "usage: vorn %s\n", kUsage);
    return 2;
  }

  const unsigned long handle = openToolHandle(doc, "print");
  if (!handle) return 1;
  int status = 0;
  // Overlays are added in the order given, before printing starts; the first that fails ends the
  // command, so no job is begun with only part of them.
  for (const std::string& spec : overlays) {
    status = addOverlay(handle, spec);
    if (status) {
      if (status == 2) std::fprintf(stderr, "vorn print: bad overlay '%s'\nusage: vorn %s\n", spec.c_str(), kUsage);
      QVBVorn::ClosePDF(handle);
      return status;
    }
  }
  if (!outFolder.empty()) plat::CreateDirectoryA(outFolder.c_str(), nullptr);  // an existing one stays
  // Only done with -o. Without it the printer keeps its own folder, and an unknown name is found
  // by CreateDCA below.
  if (!outFolder.empty() && !plat::test::setJobFolder(printer, outFolder)) {
    std::fprintf(stderr, "vorn print: no printer named '%s'\n", printer.c_str());
    QVBVorn::ClosePDF(handle);
    return 1;
  }
  plat::HDC dc = plat::CreateDCA(nullptr, printer.c_str(), nullptr, nullptr);
  if (!dc) {
    std::fprintf(stderr, "vorn print: no printer named '%s'\n", printer.c_str());
    QVBVorn::ClosePDF(handle);
    return 1;
  }
  int count = 0;
  QVBVorn::GetPageCount(handle, &count);
  // Now that the count is known, -1 becomes a page number: "2-N" in a document of 7 pages prints 2
  // to 7.
  if (first == -1) first = count;
  if (last == -1) last = count;

  // These settings take no document handle, so both switches are set explicitly, on or off,
  // according to this command's options.
  QVBVorn::setAllowPostScriptDistiller(postScript);
  QVBVorn::setWritePostScriptToFile(!psFolder.empty());
  // The folder is passed with a closing slash, added only where it is lacking: "out" and "out/"
  // both give "out/".
  if (!psFolder.empty()) QVBVorn::setPostScriptFilePath((psFolder + (psFolder.back() == '/' ? "" : "/")).c_str());
  StatusLog log;
  // The callback writes into log through this pointer, so log must live until printing is over.
  QVBVorn::setPrintStatusCbk(handle, StatusLog::call, &log);

  plat::DOCINFOA info{static_cast<int>(sizeof(plat::DOCINFOA)), doc.file.c_str(), nullptr, nullptr, 0};
  // StartDocA reports failure with 0 or less. No job exists then, so EndDoc is not called and only
  // the context and the document are released.
  if (plat::StartDocA(dc, &info) <= 0) {
    std::fprintf(stderr, "vorn print: the printer '%s' did not start the job\n", printer.c_str());
    plat::DeleteDC(dc);
    QVBVorn::ClosePDF(handle);
    return 1;
  }
  // The result is kept rather than acted on at once: the job is ended and everything released
  // after a failed print too, and sheets that were produced are still written out.
  const int result = QVBVorn::printToDC(handle, &printer[0], dc, offsetX, offsetY, first, last, copies, collate, blank,
                                        bitmap, false, dropColor);
  plat::EndDoc(dc);
  // Taken after EndDoc, when the job is complete, and before DeleteDC, since it is looked up by
  // the context. It is a copy, so the sheets can be used after the context is gone.
  const plat::test::PrintJobRecord job = plat::test::jobOf(dc);
  plat::DeleteDC(dc);
  QVBVorn::ClosePDF(handle);

  // A sheet with nothing between its StartPage and EndPage is a blank one; the others take
  // the status calls' pages in order.
  const size_t cut = job.path.rfind(".ps");
  // The sheets are named after the job's own file: "NAME-job3.ps" gives "NAME-job3-sheet1.ppm" and
  // so on.
  const std::string base = cut == std::string::npos ? job.path : job.path.substr(0, cut);
  size_t nextStatus = 0;
  bool written = true;
  for (size_t k = 0; k < job.sheets.size(); ++k) {
    const plat::test::PrintedSheet& sheet = job.sheets[k];
    if (sheet.log.size() <= 2) {
      std::printf("sheet %zu: blank\n", k + 1);
    } else if (nextStatus < log.pages.size()) {
      // A blank sheet uses up no status call: with calls for pages 1 and 2 and a blank second
      // sheet, sheet 3 is page 2.
      std::printf("sheet %zu: page %d\n", k + 1, log.pages[nextStatus++]);
    } else {
      // More printed sheets than status calls: the page can't be told, but the sheet is still
      // listed and written.
      std::printf("sheet %zu: page ?\n", k + 1);
    }
    const std::string path = base + "-sheet" + std::to_string(k + 1) + ".ppm";
    if (!writeSheet(path, sheet)) {
      std::fprintf(stderr, "vorn print: cannot write %s\n", path.c_str());
      // Does not stop the loop, so the remaining sheets are still written; the exit status becomes
      // 1 even if printing returned 0.
      written = false;
    }
  }
  std::printf("result %d\n", result);
  return result == 0 && written ? 0 : 1;
}

}  // namespace

VORN_REGISTER_COMMAND(print, "print", kUsage, runPrint);
