#include "tools/EditCommand.h"

#include <cstdio>

bool splitEditArgs(const std::vector<std::string>& args, const std::set<std::string>& switches,
                   const std::set<std::string>& valueOptions, EditArgs* out, const char* command) {
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (switches.count(a)) {
        out->flags.insert(a);
      } else if (valueOptions.count(a)) {
        if (i + 1 >= args.size()) {
          std::fprintf(stderr, "vorn %s: %s needs a value\n", command, a.c_str());
          return false;
        }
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
