// vorn find FILE TEXT [-p PAGES] [-i] [--owner-password P] [--user-password P]: walks each
// page (default every page) with the search export, feeding every match back as the next
// start, and prints PAGE XMIN YMIN XMAX YMAX per match (points from the top left of the
// page as drawn, two decimals). TEXT is read as UTF-8 and searched as Latin-1 (a character
// above U+00FF is an argument error); -i searches without case. A walk also stops when a
// match does not lie after the previous one. Exit status 0 with a match, 1 without one (or
// when a page is outside the document), 2 for bad arguments or a document that does not
// open.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "api/Vorn.h"
#include "tools/PageList.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage = "find FILE TEXT [-p PAGES] [-i] [--owner-password P] [--user-password P]";

// UTF-8 text as Latin-1 bytes; false for bad UTF-8 or a character above U+00FF.
bool utf8ToLatin1(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < in.size() && (static_cast<unsigned char>(in[i + 1]) & 0xC0) == 0x80) {
      const unsigned v = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3Fu);
      if (v < 0x80 || v > 0xFF) return false;
      out->push_back(static_cast<char>(v));
      i += 2;
    } else {
      return false;
    }
  }
  return !out->empty();
}

void appendNumber(std::string* out, double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  out->append(buf, r.ec == std::errc() ? r.ptr : buf);
}

int runFind(const std::vector<std::string>& args) {
  ToolDocumentArgs a;
  bool good = parseToolDocumentArgs(args, &a, "find") && a.flags.empty();
  bool ignoreCase = false, haveText = false;
  std::string text, pageList;
  for (size_t i = 0; good && i < a.positional.size(); ++i) {
    const std::string& arg = a.positional[i];
    if (arg == "-i") {
      ignoreCase = true;
    } else if (arg == "-p") {
      good = i + 1 < a.positional.size() && pageList.empty();
      if (good) pageList = a.positional[++i];
    } else if (!haveText) {
      text = arg;
      haveText = true;
    } else {
      good = false;
    }
  }
  std::string latin1;
  if (good && haveText && !utf8ToLatin1(text, &latin1)) {
    std::fprintf(stderr, "vorn find: the text must be UTF-8 of characters up to U+00FF\n");
    good = false;
  }
  if (!good || !haveText) {
    std::fprintf(stderr, "usage: vorn %s\n", kUsage);
    return 2;
  }
  const unsigned long handle = openToolHandle(a, "find");
  if (!handle) return 2;
  int count = 0;
  QVBVorn::GetPageCount(handle, &count);
  std::vector<int> pages;
  if (pageList.empty()) {
    for (int p = 1; p <= count; ++p) pages.push_back(p);
  } else if (!parsePageList(pageList, count, &pages)) {
    std::fprintf(stderr, "vorn find: '%s' is not a page list\nusage: vorn %s\n", pageList.c_str(), kUsage);
    QVBVorn::ClosePDF(handle);
    return 2;
  }

  bool found = false, pageFailed = false;
  std::string out;
  for (int page : pages) {
    if (page < 1 || page > count) {
      std::fprintf(stderr, "vorn find: no page %d (the document has %d)\n", page, count);
      pageFailed = true;
      continue;
    }
    double box[4] = {0, 0, 0, 0};
    bool first = true;
    double lastX = 0, lastY = 0;
    while (QVBVorn::FindTextPDF(handle, &latin1[0], !ignoreCase, page, &box[0], &box[1], &box[2], &box[3])) {
      if (!first && !(box[1] > lastY || (box[1] == lastY && box[0] > lastX))) break;
      first = false;
      lastX = box[0];
      lastY = box[1];
      found = true;
      out = std::to_string(page);
      for (double v : box) {
        out.push_back(' ');
        appendNumber(&out, v);
      }
      out.push_back('\n');
      std::fwrite(out.data(), 1, out.size(), stdout);
    }
  }
  QVBVorn::ClosePDF(handle);
  return found && !pageFailed ? 0 : 1;
}

}  // namespace

VORN_REGISTER_COMMAND(find, "find", kUsage, runFind);
