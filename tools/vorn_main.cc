// vorn: the command-line host that drives the library. Each subcommand lives in its own
// file (tools/cmd_*.cc) and registers itself.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "api/DocEntry.h"
#include "api/Vorn.h"
#include "platform/Files.h"
#include "platform/InstalledFonts.h"
#include "reader/EngineSettings.h"
#include "tools/VornCommand.h"

namespace {
std::map<std::string, VornCommand>& commands() {
  static std::map<std::string, VornCommand> table;
  return table;
}

void usage() {
  std::fprintf(stderr, "usage: vorn COMMAND [ARGS...]\n");
  for (const auto& c : commands()) std::fprintf(stderr, "  vorn %s\n", c.second.usage);
}

// The configuration file (plat::configurationFile); a VORN_CONFIG that names a file that
// cannot be read is said, since the settings would quietly search their own places.
std::string configFile() {
  const std::string file = plat::configurationFile();
  const char* setting = plat::getEnvironmentVariable("VORN_CONFIG");
  if (setting && *setting) {
    if (FILE* f = std::fopen(setting, "r")) {
      std::fclose(f);
    } else {
      std::fprintf(stderr, "vorn: cannot read the configuration file '%s' (VORN_CONFIG)\n", setting);
    }
  }
  return file;
}

}  // namespace

bool registerVornCommand(const VornCommand& command) {
  commands()[command.name] = command;
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
    usage();
    return argc < 2 ? 2 : 0;
  }
  auto it = commands().find(argv[1]);
  if (it == commands().end()) {
    std::fprintf(stderr, "vorn: unknown command '%s'\n", argv[1]);
    usage();
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // The library's start-up with the host's own configuration; engine messages stay on, so
  // that a user sees why a file failed.
  const std::string config = configFile();
  vornAttach(config.c_str());
  globalEngineSettings->storeErrQuiet(false);
  const int status = it->second.run(args);
  vornDetach();
  return status;
}
