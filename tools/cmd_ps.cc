// vorn ps FILE -o OUT.ps [-p N|M-N] [--level 1|1sep|2|2sep|3|3sep] [--paper WxH|match]
//         [--drop-color] [--preload] [--ascii-hex] [--opi] [--ps-xobjects]
//         [--owner-password P] [--user-password P]:
// writes pages M to N (default: all; "N" alone names the last page) as one PostScript job,
// drawn with printing on as the print road draws them. --level and --paper override the
// psLevel and psPaperSize settings; --drop-color leaves coloured ink out; --preload,
// --ascii-hex, --opi and --ps-xobjects switch on psPreload (images and forms defined once
// in the set-up), psASCIIHex (hex in place of base-85 text), psOPI (OPI proxy comments) and
// psPassPostScriptXObjects (the document's own PostScript XObjects copied into the job). The job is written
// beside OUT and moved over it only when complete. Exit status 0 when the job was written,
// 1 when the document does not open, a page is outside it or the write fails (OUT is then
// untouched), 2 for bad arguments.
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/PSDropColorOutputDev.h"
#include "devices/PSOutputDev.h"
#include "foundation/FileUtil.h"
#include "platform/Files.h"
#include "reader/EngineDocument.h"
#include "reader/EngineSettings.h"
#include "tools/OutputFile.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

namespace {

const char* const kUsage =
    "ps FILE -o OUT.ps [-p N|M-N] [--level 1|1sep|2|2sep|3|3sep] [--paper WxH|match] [--drop-color] "
    "[--preload] [--ascii-hex] [--opi] [--ps-xobjects] [--owner-password P] [--user-password P]";

bool parseInt(const std::string& text, int* out) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, *out);
  return r.ec == std::errc() && r.ptr == end;
}

// "N", "M-N" or "N" for the last page: first and last, -1 standing for the last page.
bool parsePageRange(const std::string& text, int* first, int* last) {
  auto one = [](const std::string& t, int* v) {
    if (t == "N") {
      *v = -1;
      return true;
    }
    return parseInt(t, v) && *v >= 1;
  };
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!one(text, first)) return false;
    *last = *first;
    return true;
  }
  if (!one(text.substr(0, dash), first) || !one(text.substr(dash + 1), last)) return false;
  return *first == -1 || *last == -1 || *first <= *last;
}

const char* levelKeyword(const std::string& level) {
  static const char* const kNames[][2] = {{"1", "level1"},    {"1sep", "level1sep"}, {"2", "level2"},
                                          {"2sep", "level2sep"}, {"3", "level3"},    {"3sep", "level3Sep"}};
  for (const auto& n : kNames) {
    if (level == n[0]) return n[1];
  }
  return nullptr;
}

int runPs(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args;
  std::string level, paper, outPath, pages;
  std::vector<std::string> switches;
  bool dropColor = false, good = true;
  for (size_t i = 0; i < argsIn.size() && good; ++i) {
    const std::string& a = argsIn[i];
    if (a == "--level" || a == "--paper" || a == "-o" || a == "-p") {
      good = i + 1 < argsIn.size();
      if (!good) break;
      std::string& target = a == "--level" ? level : a == "--paper" ? paper : a == "-o" ? outPath : pages;
      target = argsIn[++i];
    } else if (a == "--drop-color") {
      dropColor = true;
    } else if (a == "--preload" || a == "--ascii-hex" || a == "--opi" || a == "--ps-xobjects") {
      switches.push_back(a == "--preload"     ? "psPreload yes"
                         : a == "--ascii-hex" ? "psASCIIHex yes"
                         : a == "--opi"       ? "psOPI yes"
                                              : "psPassPostScriptXObjects yes");
    } else {
      args.push_back(a);
    }
  }
  ToolDocumentArgs doc;
  good = good && parseToolDocumentArgs(args, &doc, "ps") && doc.flags.empty() && doc.positional.empty();
  good = good && !outPath.empty();
  int first = 1, last = -1;
  if (good && !pages.empty() && !parsePageRange(pages, &first, &last)) {
    std::fprintf(stderr, "vorn ps: -p takes one page or one range (N or M-N)\n");
    good = false;
  }
  const char* levelName = level.empty() ? nullptr : levelKeyword(level);
  if (good && !level.empty() && !levelName) {
    std::fprintf(stderr, "vorn ps: --level takes 1, 1sep, 2, 2sep, 3 or 3sep\n");
    good = false;
  }
  int paperW = 0, paperH = 0;
  if (good && !paper.empty() && paper != "match") {
    const size_t x = paper.find('x');
    good = x != std::string::npos && parseInt(paper.substr(0, x), &paperW) && parseInt(paper.substr(x + 1), &paperH) &&
           paperW > 0 && paperH > 0 && paperW <= 1000000 && paperH <= 1000000;
    if (!good) std::fprintf(stderr, "vorn ps: --paper takes WxH in points or match\n");
  }
  if (!good) {
    std::fprintf(stderr, "usage: vorn %s\n", kUsage);
    return 2;
  }

  EngineSettings* settings = globalEngineSettings;
  if (settings && levelName) settings->parseConfigLine((std::string("psLevel ") + levelName).c_str(), "vorn ps", 0);
  if (settings && !paper.empty()) {
    const std::string line = paper == "match" ? std::string("psPaperSize match")
                                              : "psPaperSize " + std::to_string(paperW) + " " + std::to_string(paperH);
    settings->parseConfigLine(line.c_str(), "vorn ps", 0);
  }

  for (const std::string& line : switches) {
    if (settings) settings->parseConfigLine(line.c_str(), "vorn ps", 0);
  }

  std::unique_ptr<EngineDocument> document(openToolDocument(doc, "ps"));
  if (!document) return 1;
  const int count = document->pageCount();
  if (first == -1) first = count;
  if (last == -1) last = count;
  if (first < 1 || last > count || first > last) {
    std::fprintf(stderr, "vorn ps: no pages %d-%d (the document has %d)\n", first, last, count);
    return 1;
  }

  std::string tempName;
  FILE* f = openBeside(outPath, ".vorn-ps-", &tempName);
  if (!f) {
    std::fprintf(stderr, "vorn ps: cannot write %s\n", outPath.c_str());
    return 1;
  }
  bool ready;
  {
    std::unique_ptr<PSOutputDev> device(
        dropColor ? new PSDropColorOutputDev(writeBytesToFile, f, document->xref, document->catalog, first, last, 0,
                                             0, 0, 0, false)
                  : new PSOutputDev(writeBytesToFile, f, document->xref, document->catalog, first, last, 0, 0, 0, 0,
                                    false));
    ready = device->isReady();
    for (int page = first; ready && page <= last; ++page) {
      document->renderPage(device.get(), page, 72, 72, 0, false, true, true, nullptr, nullptr);
    }
  }
  const bool written = ready && std::ferror(f) == 0 && plat::flushToDisk(f);
  if (!publishBeside(f, written, tempName, outPath)) {
    std::fprintf(stderr, "vorn ps: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

VORN_REGISTER_COMMAND(ps, "ps", kUsage, runPs);
