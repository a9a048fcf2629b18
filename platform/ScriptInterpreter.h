// Where the calculation-script interpreter is: the program VORN_SCRIPT_INTERPRETER names
// (an absolute path only), else "rubyw.exe" on the search path (SearchPathA: PATH's
// absolute folders; the system's ruby). The hit is resolved to its real path and taken only
// when it is a regular file that can be run.
#pragma once
#include <string>

namespace plat {

struct ScriptInterpreterLocation {
  std::string path;    // the resolved absolute path of the program
  std::string folder;  // its folder, without a trailing separator ("/" for the root)
  std::string why;     // when none was found: why (for messages)
};

// True when an interpreter was found. A VORN_SCRIPT_INTERPRETER that is set but relative,
// missing or not a program gives none: there is no fallback to the search path then.
bool findScriptInterpreter(ScriptInterpreterLocation* out);

}  // namespace plat
