// vorn text FILE [-p PAGES] [--words] [--owner-password P] [--user-password P]: the text of
// the pages (default every page) as the search sees it: each page drawn at 72 dpi into the
// text device, its lines in block and line order as UTF-8, an empty line after each block
// and a form-feed line after each page. With --words, one line per word (a run of
// non-space characters of a line): PAGE XMIN YMIN XMAX YMAX WORD, in points from the top
// left of the page as drawn, two decimals, the box being the one the search gives.
// Exit status 0; 1 when the document does not open or a page is outside it; 2 for bad
// arguments.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "api/HostAccess.h"
#include "api/Vorn.h"
#include "devices/PageTextCollector.h"
#include "devices/TextOutputDev.h"
#include "reader/EngineDocument.h"
#include "tools/PageList.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "text FILE [-p PAGES] [--words] [--owner-password P] [--user-password P]";

void appendUtf8(std::string* out, uint32_t c) {
  if (c == 0) return;
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A number with two decimals in the C locale.
void appendNumber(std::string* out, double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  out->append(buf, r.ec == std::errc() ? r.ptr : buf);
}

void appendLines(const PageTextCollector* page, std::string* out) {
  for (int b = 0; b < page->blockCount(); ++b) {
    for (const ExtractedLine* line = page->block(b)->lines; line; line = line->next) {
      for (uint32_t c : line->text) appendUtf8(out, c);
      out->push_back('\n');
    }
    out->push_back('\n');
  }
  out->append("\f\n");
}

void appendWords(const PageTextCollector* page, int pageNumber, std::string* out) {
  for (int b = 0; b < page->blockCount(); ++b) {
    for (const ExtractedLine* line = page->block(b)->lines; line; line = line->next) {
      const int n = line->length();
      for (int j = 0; j < n;) {
        if (line->text[j] == 0x20) {
          ++j;
          continue;
        }
        int k = j;
        while (k < n && line->text[k] != 0x20) ++k;
        double x0, y0, x1, y1;
        line->rangeBox(j, k - j, &x0, &y0, &x1, &y1);
        out->append(std::to_string(pageNumber));
        for (double v : {x0, y0, x1, y1}) {
          out->push_back(' ');
          appendNumber(out, v);
        }
        out->push_back(' ');
        for (int i = j; i < k; ++i) appendUtf8(out, line->text[i]);
        out->push_back('\n');
        j = k;
      }
    }
  }
}

int runText(const std::vector<std::string>& args) {
  ToolDocumentArgs a;
  bool good = parseToolDocumentArgs(args, &a, "text");
  bool words = false;
  std::string pageList;
  for (const std::string& f : a.flags) {
    if (f == "--words") {
      words = true;
    } else {
      good = false;
    }
  }
  for (size_t i = 0; good && i < a.positional.size(); i += 2) {
    good = a.positional[i] == "-p" && i + 1 < a.positional.size() && pageList.empty();
    if (good) pageList = a.positional[i + 1];
  }
  if (!good) {
    std::fprintf(stderr, "usage: vorn %s\n", kUsage);
    return 2;
  }
  const unsigned long handle = openToolHandle(a, "text");
  if (!handle) return 1;
  int count = 0;
  QVBVorn::GetPageCount(handle, &count);
  std::vector<int> pages;
  if (pageList.empty()) {
    for (int p = 1; p <= count; ++p) pages.push_back(p);
  } else if (!parsePageList(pageList, count, &pages)) {
    std::fprintf(stderr, "vorn text: '%s' is not a page list\nusage: vorn %s\n", pageList.c_str(), kUsage);
    QVBVorn::ClosePDF(handle);
    return 2;
  }

  EngineDocument* document = engineDocumentOf(handle);
  TextOutputDev device;
  int status = 0;
  std::string out;
  for (int page : pages) {
    if (page < 1 || page > count) {
      std::fprintf(stderr, "vorn text: no page %d (the document has %d)\n", page, count);
      status = 1;
      continue;
    }
    // As the search draws it: 72 dpi, the crop box, not printing.
    document->renderPage(&device, page, 72, 72, 0, false, true, false, nullptr, nullptr);
    out.clear();
    if (words) {
      appendWords(device.pageText(), page, &out);
    } else {
      appendLines(device.pageText(), &out);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  QVBVorn::ClosePDF(handle);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vorn text: cannot write the output\n");
    status = 1;
  }
  return status;
}

}  // namespace

VORN_REGISTER_COMMAND(text, "text", kUsage, runText);
