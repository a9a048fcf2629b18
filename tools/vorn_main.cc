// vorn: the command-line host that drives the library. Each subcommand lives in its own
// file (tools/cmd_*.cc) and registers itself.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "codecs/CodecFilters.h"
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
    *type1 = ByteString(plat::besideFontsFolder("t1fonts").c_str());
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
  registerCodecFilters();
  setupEngineSettings();
  return it->second.run(args);
}
