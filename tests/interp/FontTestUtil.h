// Helpers of the font, CMap and text tests: engine settings read from a configuration text
// and published as the global settings for the length of a test, with a folder of its own
// for the files the configuration names.
#pragma once
#include <string>

#include "reader/EngineSettings.h"
#include "support/TestSupport.h"

namespace vorn_test {

struct PublishedSettings {
  // The text may use "$DIR" for the test's folder.
  explicit PublishedSettings(const std::string& config = "", const std::string& name = "fontsettings") {
    dir = makeTempDir(name);
    std::string text = config;
    for (size_t p; (p = text.find("$DIR")) != std::string::npos;) text.replace(p, 4, dir);
    writeFile(dir + "/rc", text);
    settings = new EngineSettings((dir + "/rc").c_str());
    previous = globalEngineSettings;
    globalEngineSettings = settings;
  }
  ~PublishedSettings() {
    globalEngineSettings = previous;
    delete settings;
  }
  PublishedSettings(const PublishedSettings&) = delete;
  PublishedSettings& operator=(const PublishedSettings&) = delete;

  // Writes a file into the test's folder and returns its path.
  std::string file(const std::string& name, const std::string& data) const {
    writeFile(dir + "/" + name, data);
    return dir + "/" + name;
  }

  std::string dir;
  EngineSettings* settings;
  EngineSettings* previous;
};

}  // namespace vorn_test
