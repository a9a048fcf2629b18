// vorn: the command-line host that drives the library. Each subcommand lives in its own
// file (tools/cmd_*.cc) and registers itself.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/FileUtil.h"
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

// The configuration file: VORN_CONFIG when it is set, else "vornrc" beside the fonts folder
// (scripts/bootstrap writes the CJK display fonts and CMap folders there), else the
// settings' own search (the home folder, then beside the executable).
std::string configFile() {
  if (const char* setting = plat::getEnvironmentVariable("VORN_CONFIG")) {
    if (FILE* f = *setting ? std::fopen(setting, "r") : nullptr) {
      std::fclose(f);
    } else if (*setting) {
      std::fprintf(stderr, "vorn: cannot read the configuration file '%s' (VORN_CONFIG)\n", setting);
    }
    return setting;
  }
  const std::string fonts = plat::fontsFolder();
  return fonts.empty() ? std::string() : fonts + "/../vornrc";
}

// The engine settings as the host's start-up makes them: the configuration file, then the
// display fonts of the standard fonts from the Windows fonts folder and the Type 1 folder
// "t1fonts" beside the executable, or, when there is none, the one beside the fonts folder.
void setupEngineSettings() {
  const std::string config = configFile();
  globalEngineSettings = new EngineSettings(config.c_str());
  char exe[512];
  plat::DWORD n = plat::GetModuleFileNameA(nullptr, exe, sizeof exe);
  exe[n >= 1 && n <= 511 ? n : 0] = '\0';
  ByteString* type1 = directoryOfPath(exe);
  joinPath(type1, "t1fonts");
  ByteString probe(*type1);
  probe.appendCString("/s050000l.pfb");
  const std::string fonts = plat::fontsFolder();
  if (FILE* f = std::fopen(probe.text(), "rb")) {
    std::fclose(f);
  } else if (!fonts.empty()) {
    *type1 = ByteString((fonts + "/../t1fonts").c_str());
  }
  // Standard fonts without a file are not worth a message on every run.
  const bool quiet = errorQuiet();
  setErrorQuiet(true);
  globalEngineSettings->setupStandardFonts(type1->text());
  setErrorQuiet(quiet);
  delete type1;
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
  setupEngineSettings();
  return it->second.run(args);
}
