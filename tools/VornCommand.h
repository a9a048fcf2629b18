// The subcommands of the vorn command-line host register themselves here, one file each.
#pragma once
#include <string>
#include <vector>

struct VornCommand {
  const char* name;
  const char* usage;
  int (*run)(const std::vector<std::string>& args);
};

// Called from a static initialiser of each subcommand's file.
bool registerVornCommand(const VornCommand& command);

#define VORN_REGISTER_COMMAND(ident, name, usage, fn) \
  static const bool ident##_registered = registerVornCommand(VornCommand{name, usage, fn})
