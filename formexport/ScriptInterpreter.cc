/*
 * Looks up the interpreter, builds what is needed to start it and keeps the result in one
 * process-wide record guarded by a mutex. Preparation replaces the record, while the readers
 * return copies, which stay valid through a later preparation. Before the first preparation they
 * report that there is none.
 */
#include "formexport/ScriptInterpreter.h"

#include <mutex>

#include "platform/ScriptInterpreter.h"

namespace QVBVorn {

namespace {
std::mutex gLock;
bool gHave = false;
ScriptInterpreter gInterpreter;
std::string gProblem = "the script interpreter has not been looked for";
}  // namespace

bool prepareScriptInterpreter() {
  plat::ScriptInterpreterLocation where;
  const bool found = plat::findScriptInterpreter(&where);
  ScriptInterpreter made;
  if (found) {
    made.path = where.path;
    made.folder = where.folder;
    made.argv = {where.path, "-Kn", "-X", where.folder};
    made.envp = {"QVB=TOLVARINE"};
    // The folder without its trailing separator, as the Windows form writes it.
    made.commandLine = "rubyw.exe -X \"" + (where.folder == "/" ? std::string() : where.folder) + "\"";
  }
  // The search and the assembly come before the lock, so readers wait just for these assignments
  // and see them change together.
  std::lock_guard<std::mutex> hold(gLock);
  gHave = found;
  gInterpreter = made;
  gProblem = found ? std::string() : where.why;
  return found;
}

bool currentScriptInterpreter(ScriptInterpreter* out) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!gHave) return false;
  *out = gInterpreter;
  return true;
}

std::string scriptInterpreterProblem() {
  std::lock_guard<std::mutex> hold(gLock);
  return gProblem;
}

std::string interpreterCommandLine() {
  std::lock_guard<std::mutex> hold(gLock);
  return gHave ? gInterpreter.commandLine : std::string();
}

}  // namespace QVBVorn
