// The calculation-script interpreter as the library starts it: its resolved path, the
// argument vector {path, "-Kn", "-X", folder} (bytes of the program taken as they are, the
// working folder the interpreter's own) and the one-variable environment. The text
// interpreterCommandLine is the command line of its Windows form, for messages only: it is
// never run or handed to a shell.
#pragma once
#include <string>
#include <vector>

namespace QVBVorn {

struct ScriptInterpreter {
  std::string path;
  std::string folder;
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  std::string commandLine;
};

// Finds the interpreter (platform/ScriptInterpreter.h) and makes it the library's, replacing
// an earlier one; when none is found the library has none (and why() says why). Called by
// the library's start-up, and by hosts and tests that set VORN_SCRIPT_INTERPRETER later.
bool prepareScriptInterpreter();

// A copy of the library's interpreter; false when there is none.
bool currentScriptInterpreter(ScriptInterpreter* out);
// Why there is none ("" when there is one).
std::string scriptInterpreterProblem();

// The command line of the prepared interpreter, "rubyw.exe -X \"folder\"", or "" when there
// is none.
std::string interpreterCommandLine();

}  // namespace QVBVorn
