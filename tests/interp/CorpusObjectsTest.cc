// Colour spaces, shadings and patterns of the real files of the corpus (extracted with
// qpdf by corpus_objects.py, streams decoded) parse and convert.
#include <memory>
#include <sstream>

#include "interp/GfxColorSpace.h"
#include "interp/GfxPattern.h"
#include "interp/GfxShading.h"
#include "interp/InterpTestUtil.h"
#include "interp/MeshShading.h"
#include "support/TestSupport.h"

using vorn_test::ErrorCapture;
using vorn_test::ParsedValue;

namespace {

// Converts just the initial colour of the space and range-checks just red, so the check is mainly
// that conversion of a real file's space runs to its end.
void convertSome(const GfxColorSpace& cs) {
  ColorComponents c;
  cs.initialColor(&c);
  RgbComponents rgb;
  cs.toRgb(c, &rgb);
  EXPECT_GE(rgb.r, 0);
  EXPECT_LE(rgb.r, 65536);
}

}  // namespace

TEST(CorpusObjectsTest, ColorSpacesShadingsAndPatternsParse) {
  VORN_REQUIRE_CORPUS();
  if (!vorn_test::haveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
  std::vector<std::string> argv = {VORN_PYTHON, vorn_test::sourcePath("tests/interp/corpus_objects.py")};
  for (const auto& f : vorn_test::corpusFiles()) {
    bool wanted = false;
    // One matching family is enough; the features text is searched for the prefix, whatever
    // follows the colon.
    for (const char* family : {"shading:", "pattern:", "cs:", "function:"}) {
      wanted |= f.features.find(family) != std::string::npos;
    }
    // Damaged and password-protected files stay out because the test ends by demanding that every
    // extracted object parses.
    if (wanted && f.relative.find("/damaged/") == std::string::npos && f.password.empty()) argv.push_back(f.path);
  }
  // The interpreter and the script already fill two places, so more than 10 entries means at least
  // nine files were picked.
  ASSERT_GT(argv.size(), 10u);
  vorn_test::CommandResult r = vorn_test::runCommand(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int total = 0, parsed = 0;
  int meshes = 0, patches = 0;
  std::string failures;
  while (std::getline(lines, line)) {
    // A line is kind, tab, file, tab, object text. Without a first tab t1 + 1 wraps to 0, the
    // second search fails as well, and the line is skipped.
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    std::string kind = line.substr(0, t1), file = line.substr(t1 + 1, t2 - t1 - 1);
    ParsedValue v(line.substr(t2 + 1));
    ErrorCapture errors;
    bool ok = false;
    ++total;
    if (kind == "cs") {
      std::unique_ptr<GfxColorSpace> cs(GfxColorSpace::parse(v.v));
      if (cs) convertSome(*cs);
      ok = cs != nullptr;
    } else {
      // A shading parsed on its own is held here, while the shading of a pattern is borrowed from
      // p; both holders must outlive the checks on s.
      std::unique_ptr<GfxShading> owned;
      const GfxShading* s = nullptr;
      std::unique_ptr<GfxPattern> p;
      if (kind == "shading") {
        owned.reset(GfxShading::parse(v.v));
        s = owned.get();
        ok = s != nullptr;
      } else {
        p.reset(GfxPattern::parse(v.v));
        ok = p != nullptr;
        if (p && p->kind == 2) s = static_cast<GfxShadingPattern*>(p.get())->shading;
      }
      if (s) {
        convertSome(*s->colorSpace);
        // The type decides which downcast is valid. The comparison adds 0 or 1, so this counts
        // meshes that have triangles, not the triangles.
        if (s->type == 4 || s->type == 5) meshes += static_cast<const GfxGouraudTriangleShading*>(s)->triangleCount > 0;
        if (s->type >= 6) patches += static_cast<const GfxPatchMeshShading*>(s)->patchCount > 0;
      }
    }
    if (ok) {
      ++parsed;
    } else {
      failures += kind + " " + file + ": " + errors.joined();
    }
  }
  // Without this, a script that printed nothing would pass the next check with 0 of 0.
  ASSERT_GT(total, 100);
  // Every object of the undamaged files parses; the list shows any that do not.
  EXPECT_EQ(parsed, total) << failures;
  EXPECT_GT(meshes + patches, 0);
  std::printf("corpus objects: %d of %d parsed, %d triangle meshes, %d patch meshes\n", parsed, total, meshes, patches);
}
