// What the editing subcommands share (set-info, set-catalog, annot, duplicate-page,
// compact): their arguments, and one edit of a file through the object model. They edit
// the file in place: success prints nothing and exits 0; a refused or failed edit prints
// "vorn CMD: MESSAGE" and exits 1, with the file unchanged; bad arguments exit 2.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdfwriter/EditFile.h"

struct EditArgs {
  std::vector<std::string> positional;
  std::set<std::string> flags;                // switches given, such as "--open"
  std::map<std::string, std::string> values;  // options with a value, such as "--file"
};

// Splits the arguments: the switches and value options named are taken, "--" ends the
// options, any other argument starting with "--" is refused. False (with a message) for
// bad arguments.
bool splitEditArgs(const std::vector<std::string>& args, const std::set<std::string>& switches,
                   const std::set<std::string>& valueOptions, EditArgs* out, const char* command);
// Prints the usage line (and why, when given) and returns 2.
int editUsage(const char* command, const char* usage, const std::string& why = "");
// A page number: decimal digits, 1 or more.
bool parsePageNumber(const std::string& text, int* page);
// Runs one editor on the file; the exit status.
int runEdit(const char* command, const std::string& file, const PdfParser::Editor& editor);
// Prints "vorn CMD: MESSAGE" and returns 1.
int editFailure(const char* command, const std::string& message);
