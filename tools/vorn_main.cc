// vorn: the command-line host that drives the library. Each subcommand lives in its own
// file (tools/cmd_*.cc) and registers itself.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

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
  return it->second.run(args);
}
