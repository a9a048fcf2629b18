// Opening a document for the tool's subcommands: the file argument and the password
// options shared by them.
#pragma once
#include <string>
#include <vector>

class EngineDocument;

struct ToolDocumentArgs {
  std::string file;
  std::vector<std::string> positional;  // arguments after the file that are not options
  std::vector<std::string> flags;       // other options, as given
  bool haveOwner = false, haveUser = false;
  std::string ownerPassword, userPassword;
};

// Splits the arguments; false (with a message) when an option lacks its value or no file
// is named.
bool parseToolDocumentArgs(const std::vector<std::string>& args, ToolDocumentArgs* out, const char* command);

// Opens the document by handle (OpenPDF); on failure prints the file and the error code and
// returns 0 (the engine has printed its messages, which say why).
unsigned long openToolHandle(const ToolDocumentArgs& args, const char* command);

// Opens the document through a handle and takes its engine document over (the caller
// deletes it); on failure prints the error code and returns null.
EngineDocument* openToolDocument(const ToolDocumentArgs& args, const char* command);
