/*
 * Parses the arguments of the editing commands and turns an edit's outcome into a message and an
 * exit status. runEditExport opens the file, passes the handle to runExport and closes it, or
 * falls back to runEdit when no handle comes back. Each of these engine steps runs inside its own
 * CapturedErrors scope, which swaps the process's error hook for a list and puts the old hook back
 * at the end.
 */
#include "tools/EditCommand.h"

#include <cstdio>

#include "api/Vorn.h"
#include "foundation/ErrorReport.h"
#include "platform/Files.h"

namespace {

// The library's messages, kept while it lives instead of being printed.
class CapturedErrors {
 public:
  // The hook receives this as its data, so the object must stay where it is while installed.
  // Captures that nest have to end in reverse order, since each restores the hook it found.
  CapturedErrors() { setErrorHook(&CapturedErrors::hook, this, &previous_, &previousData_); }
  ~CapturedErrors() { setErrorHook(previous_, previousData_); }
  // A copy would restore the previous hook a second time from its own destructor.
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  static void hook(void* data, int64_t, const char* message) {
    static_cast<CapturedErrors*>(data)->messages_.push_back(message);
  }
  ErrorHook previous_ = nullptr;
  void* previousData_ = nullptr;
  std::vector<std::string> messages_;
};

}  // namespace

bool splitEditArgs(const std::vector<std::string>& args, const std::set<std::string>& switches,
                   const std::set<std::string>& valueOptions, EditArgs* out, const char* command) {
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      // The "--" itself is dropped; everything after it is positional, even "--open".
      options = false;
    } else if (options && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (switches.count(a)) {
        out->flags.insert(a);
      } else if (valueOptions.count(a)) {
        if (i + 1 >= args.size()) {
          std::fprintf(stderr, "vorn %s: %s needs a value\n", command, a.c_str());
          return false;
        }
        // The next argument is taken whatever it looks like, even "--" or another option. When an
        // option is repeated the last value stays.
        out->values[a] = args[++i];
      } else {
        std::fprintf(stderr, "vorn %s: unknown option %s\n", command, a.c_str());
        return false;
      }
    } else {
      out->positional.push_back(a);
    }
  }
  return true;
}

int editUsage(const char* command, const char* usage, const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "vorn %s: %s\n", command, why.c_str());
  std::fprintf(stderr, "usage: vorn %s\n", usage);
  return 2;
}

bool parsePageNumber(const std::string& text, int* page) {
  // Nine digits give at most 999999999, which fits an int, so the loop below cannot overflow.
  // Leading zeros are allowed: "007" is page 7.
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1) return false;
  *page = v;
  return true;
}

int editFailure(const char* command, const std::string& message) {
  std::fprintf(stderr, "vorn %s: %s\n", command, message.c_str());
  return 1;
}

int runEdit(const char* command, const std::string& file, const PdfParser::Editor& editor) {
  std::string message;
  if (PdfParser::EditFile(file.c_str(), editor, &message)) return 0;
  return editFailure(command, message);
}

int runExport(const char* command, unsigned long handle, const EditExport& call) {
  std::string why;
  bool ok;
  {
    CapturedErrors errors;
    ok = call(handle);
    // The reason is copied out before the scope ends, because the messages go with errors. The
    // failure is printed after the scope, with the previous hook back in place.
    if (!ok && !errors.messages().empty()) why = errors.messages().back();
  }
  if (ok) return 0;
  return editFailure(command, why.empty() ? "the edit failed" : why);
}

int runEditExport(const char* command, const std::string& file, const EditExport& call,
                  const PdfParser::Editor& editor) {
  unsigned long handle;
  {
    // What the engine says while opening is not the edit's business: the editors report
    // what matters to them.
    CapturedErrors opening;
    handle = QVBVorn::OpenPDF(file.c_str(), nullptr, nullptr, plat::_SH_DENYNO);
  }
  // A handle of 0 means the engine did not open the file; there is then nothing to close.
  if (!handle) return runEdit(command, file, editor);
  const int status = runExport(command, handle, call);
  {
    // Messages from closing are dropped, and the status is already fixed by the edit.
    CapturedErrors closing;
    QVBVorn::ClosePDF(handle);
  }
  return status;
}
