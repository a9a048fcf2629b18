// What the editing subcommands share (set-info, set-catalog, annot, duplicate-page,
// compact, rewrite): their arguments, and one edit of a file through the library's editing
// exports (or, where the engine does not open the file, through the object model). They edit
// the file in place: success prints nothing and exits 0; a refused or failed edit prints
// "vorn CMD: MESSAGE" and exits 1, with the file unchanged; bad arguments exit 2.
#pragma once
#include <functional>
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
// Runs one editor on the file directly through the object model; the exit status.
int runEdit(const char* command, const std::string& file, const PdfParser::Editor& editor);

// One editing export on an open handle.
using EditExport = std::function<bool(unsigned long handle)>;
// Runs call on handle with the library's messages captured; on failure prints
// "vorn CMD: REASON" (the reason the export reported last) and returns 1; 0 on success.
// The engine's other messages (from the reopening) are not printed.
int runExport(const char* command, unsigned long handle, const EditExport& call);
// Opens the file (OpenPDF, no passwords: the editors refuse encrypted files), runs call
// through runExport and closes it. A file the engine does not open (damaged beyond its
// repair, missing, unreadable) goes to editor directly: the object model reads some files
// the engine does not, and its message says why it cannot edit the others, as before.
int runEditExport(const char* command, const std::string& file, const EditExport& call,
                  const PdfParser::Editor& editor);
// Prints "vorn CMD: MESSAGE" and returns 1.
int editFailure(const char* command, const std::string& message);
