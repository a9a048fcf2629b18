// vorn form-check TEMPLATE [SCRIPT] (--pages N | --pdf FILE) [--run | --program]
//   [--timeout SEC]: reads a form template for N pages (or FILE's page count), splits the
// calculation script, and with --run runs the calculations. Prints one line per field in
// page order, tab-separated: page, index, kind, ref, box "left,bottom,right,top", font
// "face,size[,bold][,italic]" or "-", flags ("calc", "calc,override" or "-"), mask ("-"
// when none) and value, the last two escaped. --program writes only the program the
// interpreter would get. Exit 1 with one line saying why when the template, the script or
// the run fails; 2 for bad arguments.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "formexport/ExportFormModel.h"
#include "formexport/FormTemplateReader.h"
#include "formexport/ScriptInterpreter.h"
#include "foundation/ErrorReport.h"
#include "reader/EngineDocument.h"
#include "tools/FormText.h"
#include "tools/ToolDocument.h"
#include "tools/VornCommand.h"

using namespace QVBVorn;

namespace {

const char kUsage[] =
    "usage: vorn form-check TEMPLATE [SCRIPT] (--pages N | --pdf FILE) [--run | --program] [--timeout SEC]\n";

// Replaces whatever out held with the bytes of the file, in blocks of 64 KiB. An empty file is a
// success with an empty string; a file that can't be opened, or a read that stops on an error,
// gives false, so a partly read template is never parsed.
bool readWhole(const std::string& name, std::string* out) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  out->clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The engine's messages of the command, so that a failure is said once, on one line.
struct Messages {
  // Static, so that it can be passed as a plain function pointer; data carries the Messages object
  // given to setErrorHook. The text is copied into the list and not printed, which leaves standard
  // error to the command's own line.
  static void hook(void* data, int64_t, const char* message) {
    static_cast<Messages*>(data)->list.push_back(message);
  }
  std::vector<std::string> list;
};

// Returns the exit status 1, so that a failing step can end the command with "return
// failWith(...)".
int failWith(const std::string& why) {
  std::fprintf(stderr, "vorn form-check: %s\n", why.c_str());
  return 1;
}

// The order of the tests matters: the cast to Barcode is reached only after text and CID fields
// have been ruled out. A symbology outside 0 to 3 gives the plain "barcode" instead of reading
// past the table.
const char* kindName(const Field* f) {
  if (f->kind == kFieldText) return "text";
  if (f->kind == kFieldCID) return "cid";
  static const char* const kBarcodes[] = {"code39", "pdf417", "int2of5", "qrcode"};
  const int s = static_cast<const Barcode*>(f)->symbology;
  return s >= 0 && s < 4 ? kBarcodes[s] : "barcode";
}

// Only the styles that are set are added: size 10, bold and not italic ends in ",10,bold".
std::string fontText(const std::string& face, int size, bool bold, bool italic) {
  std::string out = escapeFormText(face) + "," + std::to_string(size);
  if (bold) out += ",bold";
  if (italic) out += ",italic";
  return out;
}

void printFields(const ExportFormModel& model) {
  for (const auto& page : model.pages) {
    for (const Field* f : page) {
      // A barcode field takes neither branch below and keeps "-" in both columns; a CID field gets
      // a font but no mask. Each line thus has the same number of columns.
      std::string font = "-", mask = "-";
      if (f->kind == kFieldText) {
        const Text* t = static_cast<const Text*>(f);
        font = fontText(t->fontName, t->fontSize, t->bold, t->italic);
        if (!t->mask.empty()) mask = escapeFormText(t->mask);
      } else if (f->kind == kFieldCID) {
        const CID* c = static_cast<const CID*>(f);
        font = fontText(c->fontName, c->fontSize, c->bold, c->italic);
      }
      std::string flags = "-";
      // Looked up with find, since the model is const and a ref without an entry is ordinary: it
      // prints "-". Overridable is shown only together with calculated, so an entry that is
      // overridable alone also prints "-".
      auto entry = model.refMap.find(f->ref);
      if (entry != model.refMap.end() && entry->second.calculated) {
        flags = entry->second.overridable ? "calc,override" : "calc";
      }
      std::printf("%d\t%d\t%s\t%s\t%.2f,%.2f,%.2f,%.2f\t%s\t%s\t%s\t%s\n", f->page, f->indexOnPage, kindName(f),
                  escapeFormText(f->ref).c_str(), f->left, f->bottom, f->right, f->top, font.c_str(),
                  flags.c_str(), mask.c_str(), escapeFormText(f->value).c_str());
    }
  }
}

// Arguments are checked completely before a file is opened, so status 2 means that nothing was
// read. After that the steps depend on each other: the page count is needed to read the template,
// and the script is split into the model which the template filled.
int runFormCheck(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::string pdf;
  int pages = 0;
  bool run = false, program = false;
  int timeoutMs = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value but comes last matches none of the value branches and falls
    // through to the "unknown option or missing value" message.
    const bool hasValue = i + 1 < args.size();
    if (a == "--pages" && hasValue) {
      const std::string& v = args[++i];
      auto r = std::from_chars(v.data(), v.data() + v.size(), pages);
      // The number must use up the whole argument: "12x" parses as 12 but stops before the end,
      // and is refused.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || pages < 1) {
        std::fprintf(stderr, "vorn form-check: --pages needs a page count of 1 or more\n");
        return 2;
      }
    } else if (a == "--pdf" && hasValue) {
      pdf = args[++i];
    } else if (a == "--timeout" && hasValue) {
      const std::string& v = args[++i];
      double seconds = 0;
      auto r = std::from_chars(v.data(), v.data() + v.size(), seconds);
      // Written as !(seconds > 0) so that "nan", which from_chars accepts, is refused too. The
      // limit of 86400 keeps the milliseconds at 86,400,000 or less, which fits an int.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !(seconds > 0) || seconds > 86400) {
        std::fprintf(stderr, "vorn form-check: --timeout needs a number of seconds above 0\n");
        return 2;
      }
      // Rounds to the nearest millisecond. 0.0001 seconds would become 0, the value that stands
      // for no --timeout given, so it is raised to 1.
      timeoutMs = static_cast<int>(seconds * 1000 + 0.5);
      if (timeoutMs < 1) timeoutMs = 1;
    } else if (a == "--run") {
      run = true;
    } else if (a == "--program") {
      program = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "vorn form-check: unknown option or missing value: %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  // The comparison is true when both or neither of --pages and --pdf were given, so exactly one
  // must be present. --run also needs the second file, the script.
  if (files.empty() || files.size() > 2 || (pages > 0) == !pdf.empty() || (run && program) ||
      (run && files.size() < 2)) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  Messages messages;
  ErrorHook previous;
  void* previousData;
  setErrorHook(&Messages::hook, &messages, &previous, &previousData);
  // Puts the earlier hook back on every return below. It is declared after messages and so
  // destroyed before it; the hook therefore never points at a destroyed list.
  struct Restore {
    ErrorHook hook;
    void* data;
    ~Restore() { setErrorHook(hook, data); }
  } restore{previous, previousData};

  if (!pdf.empty()) {
    ToolDocumentArgs docArgs;
    docArgs.file = pdf;
    EngineDocument* doc = openToolDocument(docArgs, "form-check");
    if (!doc) return 1;
    // Only the page count is wanted from the PDF, so the document is deleted before the template
    // is read.
    pages = doc->pageCount();
    delete doc;
    if (pages < 1) return failWith(pdf + " has no pages");
  }

  std::string templ, script;
  if (!readWhole(files[0], &templ)) return failWith("cannot read the template " + files[0]);
  if (files.size() > 1 && !readWhole(files[1], &script)) return failWith("cannot read the script " + files[1]);

  ExportFormModel model;
  model.ensurePages(pages);
  std::string why;
  if (!readFormTemplate(templ.data(), templ.size(), pages, &model, &why)) return failWith(files[0] + ": " + why);
  // An empty script file is treated like no script: it is not split, and so does not fail for lack
  // of markers.
  if (!script.empty() && !parseCalculationScript(script.c_str(), &model)) {
    return failWith(files[1] + ": the script lacks the markers \"" + kProfileMarker + "\", \"" + kFieldDataMarker +
                    "\" (after it) and \"" + kCalculationsMarker + "\"");
  }
  // Prints the program text and leaves before the interpreter is prepared; nothing is run.
  if (program) {
    const std::string text = buildScriptProgram(model);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output is buffered, so an error such as a full disk may show only at the flush; it then
    // becomes status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (run) {
    prepareScriptInterpreter();
    ScriptRunOptions options;
    options.timeoutMilliseconds = timeoutMs;
    // The run writes its reason into why, the same string the template reader used, and failWith
    // prints it.
    options.failure = &why;
    if (!runCalculationScript(&model, options)) return failWith(why);
  }
  // Comes after the run, so that the values printed are those the model holds once the
  // calculations are done.
  printFields(model);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// The usage text is repeated here because kUsage already contains "usage: vorn" and a line end.
VORN_REGISTER_COMMAND(formCheck, "form-check",
                      "form-check TEMPLATE [SCRIPT] (--pages N | --pdf FILE) [--run | --program] [--timeout SEC]",
                      runFormCheck);
