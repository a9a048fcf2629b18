/*
 * Judges a PostScript job in two stages and returns a GoogleTest result whose message names the
 * job and carries the failing program's output. The Ghostscript stage runs only where gs is on the
 * PATH; a job that gets past it, or finds no gs, goes on to the Python DSC check. Text held in
 * memory is written to a file first, since both programs take a path.
 */
#include "support/PostScriptCheck.h"

#include "support/TestSupport.h"

namespace vorn_test {

bool haveGhostscript() {
  // The PATH is searched on the first call only; later calls reuse the answer.
  static const bool have = haveProgram("gs");
  return have;
}

CommandResult runGhostscript(const std::string& job, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(job);
  return runCommand(argv);
}

::testing::AssertionResult checkPostScriptJob(const std::string& job, bool passThrough) {
  if (haveGhostscript()) {
    CommandResult gs = runGhostscript(job, {"-sDEVICE=nullpage"});
    // An "Error:" in the output fails the job even when gs exits with 0.
    if (gs.status != 0 || gs.out.find("Error:") != std::string::npos) {
      return ::testing::AssertionFailure() << job << ": gs status " << gs.status << "\n"
                                           << gs.out.substr(0, 3000) << gs.err.substr(0, 1000);
    }
  }
  std::vector<std::string> argv = {VORN_PYTHON, sourcePath("tests/dsc_check.py")};
  if (passThrough) argv.push_back("--pass-through");
  argv.push_back(job);
  CommandResult dsc = runCommand(argv);
  if (dsc.status != 0) return ::testing::AssertionFailure() << job << ": DSC check\n" << dsc.out << dsc.err;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult checkPostScriptText(const std::string& text, const std::string& name, bool passThrough) {
  const std::string dir = makeTempDir("ps-check");
  const std::string path = dir + "/" + name + ".ps";
  writeFile(path, text);
  return checkPostScriptJob(path, passThrough);
}

}  // namespace vorn_test
