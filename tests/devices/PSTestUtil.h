// Helpers of the PostScript device tests: a sink into a string, jobs printed from fixture
// documents under a configuration of their own, and line look-ups in a job.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/PSDropColorOutputDev.h"
#include "devices/PSOutputDev.h"
#include "foundation/ByteString.h"
#include "reader/EngineDocument.h"
#include "reader/FontTestUtil.h"
#include "support/TestSupport.h"

namespace ps_test {

inline void appendToString(void* data, const char* bytes, int length) {
  static_cast<std::string*>(data)->append(bytes, static_cast<size_t>(length));
}

inline std::unique_ptr<EngineDocument> openFixture(const std::string& name) {
  std::unique_ptr<EngineDocument> doc(new EngineDocument(
      new ByteString(vorn_test::fixturePath("ps/" + name).c_str()), nullptr, nullptr, nullptr, 0));
  return doc;
}

struct PrintOptions {
  int first = 1, last = -1;  // -1: the last page
  bool dropColor = false;
  bool manualControl = false;
  // With manual control: the prolog and set-up written first, as the caller of such a
  // device writes them into its own stream.
  bool writeSetup = false;
  std::function<void(PSOutputDev*)> adjust;  // page adjustments before the first page
};

// The job of a fixture's pages, printed with printing on as the print road does, under
// settings made from the configuration text.
inline std::string printFixture(const std::string& name, const std::string& config,
                                const PrintOptions& options = PrintOptions()) {
  vorn_test::PublishedSettings settings(config, "ps-settings");
  std::unique_ptr<EngineDocument> doc = openFixture(name);
  EXPECT_TRUE(doc->ok) << name;
  if (!doc->ok) return "";
  const int last = options.last < 0 ? doc->pageCount() : options.last;
  std::string job;
  {
    std::unique_ptr<PSOutputDev> device(
        options.dropColor ? new PSDropColorOutputDev(appendToString, &job, doc->xref, doc->catalog, options.first, last,
                                                     0, 0, 0, 0, options.manualControl)
                          : new PSOutputDev(appendToString, &job, doc->xref, doc->catalog, options.first, last, 0, 0,
                                            0, 0, options.manualControl));
    if (options.adjust) options.adjust(device.get());
    if (options.manualControl && options.writeSetup) {
      device->emitProcset();
      device->emitDocumentSetup(doc->catalog, options.first, last);
    }
    for (int page = options.first; page <= last; ++page) {
      doc->renderPage(device.get(), page, 72, 72, 0, false, true, true, nullptr, nullptr);
    }
  }
  return job;
}

inline std::vector<std::string> jobLines(const std::string& job) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < job.size()) {
    size_t end = job.find('\n', start);
    if (end == std::string::npos) end = job.size();
    out.push_back(job.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

inline bool hasLine(const std::string& job, const std::string& line) {
  for (const std::string& l : jobLines(job)) {
    if (l == line) return true;
  }
  return false;
}

inline int countLines(const std::string& job, const std::string& line) {
  int n = 0;
  for (const std::string& l : jobLines(job)) n += l == line;
  return n;
}

inline std::vector<std::string> linesStartingWith(const std::string& job, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : jobLines(job)) {
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  }
  return out;
}

// The configuration of a level ("level1" .. "level3Sep") on letter paper.
inline std::string levelConfig(const std::string& level) {
  return "psLevel " + level + "\npsPaperSize 612 792\n";
}

inline const char* const kLevels[6] = {"level1", "level1sep", "level2", "level2sep", "level3", "level3Sep"};

}  // namespace ps_test
