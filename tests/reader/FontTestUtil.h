// Helpers of the font, CMap and text tests: engine settings read from a configuration text
// and published as the global settings for the length of a test, with a folder of its own
// for the files the configuration names.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "reader/EngineSettings.h"
#include "reader/PdfValue.h"
#include "reader/ReaderTestUtil.h"
#include "reader/XrefResolver.h"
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

// A stream object's text: the dictionary entries (without brackets) and the data.
inline std::string streamObject(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A PDF file of the given objects, numbered from 1, with a classic cross-reference table.
// Objects 1 to 3 are added: the catalog, the page tree and one page whose resources are
// object 4 and whose content is object 5 (both up to the caller), so the caller's first
// object is number 4.
inline std::string buildPdf(const std::vector<std::string>& objects) {
  std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 4 0 R "
                                  "/Contents 5 0 R >>"};
  all.insert(all.end(), objects.begin(), objects.end());
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < all.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + all[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(all.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(all.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A document over built bytes, kept together.
struct TestDocument {
  explicit TestDocument(const std::vector<std::string>& objects)
      : bytes(buildPdf(objects)), doc(reader_test::openBytes(bytes)) {}
  XrefResolver* xref() const { return doc->xref; }
  // Object num fetched into the slot.
  PdfValue* fetch(int num, PdfValue* out) const { return doc->xref->fetchObject(num, 0, out); }

  std::string bytes;
  reader_test::DocPtr doc;
};

}  // namespace vorn_test
