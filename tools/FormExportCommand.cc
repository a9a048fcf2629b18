/*
 * Turns a command line into one call of ExportToPDF or ExportPDFBoxingTemplate, chosen by boxes.
 * Arguments are split in two passes: a loop here takes the options of the exports, and the rest
 * goes to parseToolDocumentArgs, whose leftover flags are refused. The template and the script are
 * read into memory before the document is opened, so a bad argument ends with status 2 and no
 * handle to close. During the export two callbacks write to locals of the command: Messages
 * gathers the reported errors, and Progress counts its calls and may ask for a stop.
 */
#include "tools/FormExportCommand.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "api/Vorn.h"
#include "foundation/ErrorReport.h"
#include "tools/ToolDocument.h"

namespace {

bool readWhole(const std::string& name, std::string* out) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  out->clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  // fread gives 0 at the end of the file and on an error alike; ferror tells them apart and has to
  // be asked before the close.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool fileExists(const std::string& name) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The messages the library reports during the export, said once at the end.
struct Messages {
  static void hook(void* data, int64_t, const char* message) {
    static_cast<Messages*>(data)->list.push_back(message);
  }
  std::vector<std::string> list;
};

struct Progress {
  static void call(void* data, bool* cancel) {
    Progress* p = static_cast<Progress*>(data);
    ++p->calls;
    if (p->print) std::fprintf(stderr, "page %d\n", p->calls);
    // With --cancel-after 3 the first two calls leave *cancel alone and the third sets it; the
    // default 0 never cancels.
    if (p->cancelAfter > 0 && p->calls == p->cancelAfter) *cancel = true;
  }
  bool print = false;
  int cancelAfter = 0;
  int calls = 0;
};

}  // namespace

int runFormExportCommand(const std::vector<std::string>& args, bool boxes, const char* usage) {
  const char* command = boxes ? "export-boxes" : "export-form";
  auto bad = [&](const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "vorn %s: %s\n", command, why.c_str());
    std::fprintf(stderr, "usage: vorn %s\n", usage);
    return 2;
  };
  // The options with values of these commands first; the rest goes to the shared parser.
  std::vector<std::string> rest;
  std::string out, watermark;
  bool haveOut = false, haveWatermark = false, under = false, dropColour = false, embed = false;
  bool skipNonText = false, skipReadOnly = false, skipCalculated = false;
  Progress progress;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "-o") {
      if (!hasValue || haveOut) return bad("-o needs one output file");
      out = args[++i];
      haveOut = true;
    } else if (a == "--watermark" && !boxes) {
      if (!hasValue) return bad("--watermark needs a text");
      watermark = args[++i];
      haveWatermark = true;
    } else if (a == "--cancel-after") {
      if (!hasValue) return bad("--cancel-after needs a page count");
      const std::string& v = args[++i];
      auto r = std::from_chars(v.data(), v.data() + v.size(), progress.cancelAfter);
      // The whole value must be a number: "3x" leaves r.ptr short of the end, "0" is below 1, and
      // a count too large for int sets r.ec.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || progress.cancelAfter < 1) {
        return bad("--cancel-after needs a count of 1 or more");
      }
    } else if (a == "--progress") {
      progress.print = true;
    } else if (a == "--under" && !boxes) {
      under = true;
    } else if (a == "--drop-color" && !boxes) {
      dropColour = true;
    } else if (a == "--embed-fonts" && !boxes) {
      embed = true;
    } else if (a == "--skip-non-text" && boxes) {
      skipNonText = true;
    } else if (a == "--skip-read-only" && boxes) {
      skipReadOnly = true;
    } else if (a == "--skip-calculated" && boxes) {
      skipCalculated = true;
    } else if (a == "--owner-password" || a == "--user-password") {
      // The value travels with its option, so that a password spelled like an option, say "-o", is
      // not taken for one by this loop. A missing value is left for parseToolDocumentArgs to
      // report.
      rest.push_back(a);
      if (hasValue) rest.push_back(args[++i]);
    } else {
      rest.push_back(a);
    }
  }
  ToolDocumentArgs doc;
  if (!parseToolDocumentArgs(rest, &doc, command)) return bad("");
  // An option of the other command ends up here as well, because the loop tests boxes:
  // export-boxes with --under is refused as unknown.
  if (!doc.flags.empty()) return bad("unknown option " + doc.flags[0]);
  if (doc.positional.empty() || doc.positional.size() > 2) return bad("a template and at most one script are needed");
  if (!haveOut || out.empty()) return bad("-o OUT names the output file");
  if (under && !haveWatermark) return bad("--under needs --watermark");
  std::string form, script;
  if (!readWhole(doc.positional[0], &form)) return bad("the template " + doc.positional[0] + " cannot be read");
  if (doc.positional.size() == 2 && !readWhole(doc.positional[1], &script)) {
    return bad("the script " + doc.positional[1] + " cannot be read");
  }

  const unsigned long handle = openToolHandle(doc, command);
  if (!handle) return 1;
  Messages messages;
  ErrorHook previous = nullptr;
  void* previousData = nullptr;
  // Set only after the open, so that messages about opening still reach the hook that was there
  // before.
  setErrorHook(&Messages::hook, &messages, &previous, &previousData);
  const char* scriptText = doc.positional.size() == 2 ? script.c_str() : nullptr;
  bool ok;
  if (boxes) {
    ok = QVBVorn::ExportPDFBoxingTemplate(handle, out.c_str(), form.c_str(), scriptText, skipNonText, skipReadOnly,
                                          skipCalculated, &Progress::call, &progress);
  } else {
    ok = QVBVorn::ExportToPDF(handle, out.c_str(), form.c_str(), scriptText,
                              haveWatermark ? watermark.c_str() : nullptr, !under, dropColour, embed,
                              &Progress::call, &progress);
  }
  // The hook points at the local messages, so it must be put back before this function returns.
  setErrorHook(previous, previousData);
  QVBVorn::ClosePDF(handle);
  if (ok) return 0;
  for (const std::string& m : messages.list) std::fprintf(stderr, "vorn %s: %s\n", command, m.c_str());
  if (messages.list.empty()) std::fprintf(stderr, "vorn %s: the export failed\n", command);
  std::fprintf(stderr, "vorn %s: %s %s\n", command, out.c_str(), fileExists(out) ? "left" : "removed");
  return 1;
}
