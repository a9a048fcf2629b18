// Helpers of the form-export tests: a font measurer with fixed answers that records its
// calls, a fonts folder of the test's own, and registries over them.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "formexport/ExportFonts.h"
#include "support/TestSupport.h"
#include "tests/platform/PlatformTestUtil.h"

namespace export_test {

// Answers every face with em = 10 x size (a GDI context at ten units a point) and the
// advances, box and metrics it holds; faces in `missing` are not installed.
class FakeMeasurer : public QVBVorn::FontMeasurer {
 public:
  struct Call {
    std::string face;
    int size;
    bool bold, italic, exactFace, wantFontFile;
  };

  bool measure(const std::string& face, int size, bool bold, bool italic, bool exactFace, bool wantFontFile,
               QVBVorn::FontMeasurement* out) override {
    calls->push_back(Call{face, size, bold, italic, exactFace, wantFontFile});
    for (const std::string& m : missing) {
      if (m == face) return false;
    }
    *out = answer;
    out->em = 10 * size;
    if (wantFontFile) out->fontFile = "font program of " + face;
    return true;
  }

  QVBVorn::FontMeasurement answer;
  std::vector<std::string> missing;
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
};

// A registry whose measurer must not be asked (every face of the test is a standard one).
inline std::unique_ptr<QVBVorn::ExportFonts> standardRegistry() {
  auto fake = std::make_unique<FakeMeasurer>();
  fake->missing = {"OCR A Extended"};
  return std::make_unique<QVBVorn::ExportFonts>(std::move(fake));
}

// A fonts folder with an index of the given lines ("face<TAB>weight<TAB>italic<TAB>file"),
// made the installed fonts while it lives.
class ScopedFontsFolder {
 public:
  ScopedFontsFolder(const std::string& name, const std::vector<std::string>& lines)
      : dir_(vorn_test::makeTempDir(name)) {
    std::string index = "# face\tweight\titalic\tfile\n";
    for (const std::string& l : lines) index += l + "\n";
    vorn_test::writeFile(dir_ + "/fonts.index", index);
    env_ = std::make_unique<platform_test::ScopedEnv>("VORN_FONTS_DIR", dir_);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::unique_ptr<platform_test::ScopedEnv> env_;
};

constexpr const char* kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
constexpr const char* kLiberationSansItalic = "/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf";
constexpr const char* kOcrA = "/usr/share/fonts/truetype/ocr-a/OCRA.ttf";

}  // namespace export_test
