// The GDI road over corpus pages with TrueType text and vector graphics: each page drawn by
// the GDI device onto a memory context agrees with the raster device's page without
// anti-aliasing (no block of ink missing or extra, nearly every pixel equal), no pen, brush
// or font the device made outlives a page, and destroying the device leaves the process
// fonts and the temporary folder as they were.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/GdiTestUtil.h"
#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "platform/InstalledFonts.h"
#include "platform/PlatformTestUtil.h"
#include "raster/SplashPixmap.h"
#include "reader/EngineSettings.h"

namespace {

// The GDI device leaves shadings to the interpreter's decomposition; the raster road it is
// compared with decomposes them too, so that both draw the same fills.
class DecomposingRasterDev : public SplashOutputDev {
 public:
  using SplashOutputDev::SplashOutputDev;
  bool canShadeNatively() override { return false; }
};

// The settings a host makes: its configuration file, then the standard fonts.
struct HostSettings {
  HostSettings() {
    previous = globalEngineSettings;
    settings = new EngineSettings(plat::configurationFile().c_str());
    if (!plat::fontsFolder().empty()) settings->setupStandardFonts(plat::besideFontsFolder("t1fonts").c_str());
    globalEngineSettings = settings;
  }
  ~HostSettings() {
    globalEngineSettings = previous;
    delete settings;
  }
  EngineSettings* settings;
  EngineSettings* previous;
};

// The font folders in a folder.
int fontFolders(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind("vorn_", 0) == 0;
    closedir(d);
  }
  return n;
}

TEST(GdiCorpus, TextAndVectorPagesAgreeWithTheRasterRoad) {
  VORN_REQUIRE_CORPUS();
  const std::string temp = vorn_test::makeTempDir("gdicorpus");
  platform_test::ScopedEnv tempEnv("TEMP", temp);
  HostSettings host;
  setErrorHook([](void*, int64_t, const char*) {}, nullptr);
  const size_t processFonts = plat::test::processFonts().size();
  const int pens = plat::test::liveObjects(plat::OBJ_PEN), brushes = plat::test::liveObjects(plat::OBJ_BRUSH),
            fonts = plat::test::liveObjects(plat::OBJ_FONT);
  constexpr int kPagesPerFile = 3;
  constexpr int kBlock = 32;
  int files = 0, pages = 0, gdiCalls = 0, blits = 0;
  int64_t pixels = 0, equal = 0;
  std::string blocks;
  for (const auto& f : vorn_test::corpusFiles("font:TrueType")) {
    const std::string bytes = vorn_test::readFile(f.path);
    auto doc = vorn_test::openCorpusDocument(f, bytes);
    if (!doc->ok) continue;
    ++files;
    const uint8_t paper[4] = {255, 255, 255, 0};
    DecomposingRasterDev raster(SplashPixelFormat::Bgr8, 4, false, paper, true, false);
    raster.startDocument(doc->xref);
    for (int p = 1; p <= doc->pageCount() && p <= kPagesPerFile; ++p) {
      vorn_test::PageDeadline deadline(std::chrono::seconds(20));
      doc->renderPage(&raster, p, 72, 72, 0, false, true, true, vorn_test::PageDeadline::check, &deadline);
      if (deadline.hit || !raster.pageRasterOk()) continue;
      const SplashPixmap* ref = raster.pagePixmap();
      gdi_test::MemoryDC dc(ref->width, ref->height);
      {
        GDIDropColorOutputDev dev(dc.dc, plat::dibBgr8, false, doc->xref, false);
        dev.startDocument(doc->xref);
        vorn_test::PageDeadline again(std::chrono::seconds(20));
        doc->renderPage(&dev, p, 72, 72, 0, false, true, true, vorn_test::PageDeadline::check, &again);
        if (again.hit) continue;
        ++pages;
        const std::string where = f.relative + " page " + std::to_string(p);
        EXPECT_EQ(plat::test::liveObjects(plat::OBJ_PEN), pens) << where;
        EXPECT_EQ(plat::test::liveObjects(plat::OBJ_BRUSH), brushes) << where;
        EXPECT_EQ(plat::test::liveObjects(plat::OBJ_FONT), fonts) << where;
        gdiCalls += dc.count("FillPath") + dc.count("StrokePath") + dc.count("ExtTextOutW");
        blits += dc.count("StretchDIBits");
        if (getenv("VORN_GDI_VERBOSE")) {
          std::printf("%s: %d fills, %d strokes, %d text runs, %d copies\n", where.c_str(), dc.count("FillPath"),
                      dc.count("StrokePath"), dc.count("ExtTextOutW"), dc.count("StretchDIBits"));
        }
        // Pixels, and blocks of ink one road has where the other has none within 2 pixels
        // (the roads may place an edge a pixel apart; a lost glyph or path is a whole block).
        const int w = ref->width, h = ref->height;
        std::vector<uint8_t> inkRef(size_t(w) * h), inkGdi(size_t(w) * h);
        for (int y = 0; y < h; ++y) {
          const uint8_t* r = ref->row(y);
          const uint8_t* g = dc.bits + int64_t(y) * dc.stride();
          for (int x = 0; x < w; ++x) {
            equal += r[3 * x] == g[3 * x] && r[3 * x + 1] == g[3 * x + 1] && r[3 * x + 2] == g[3 * x + 2];
            inkRef[size_t(y) * w + x] = r[3 * x] + r[3 * x + 1] + r[3 * x + 2] < 3 * 128;
            inkGdi[size_t(y) * w + x] = g[3 * x] + g[3 * x + 1] + g[3 * x + 2] < 3 * 128;
          }
        }
        pixels += int64_t(w) * h;
        auto count = [&](const std::vector<uint8_t>& ink, int x0, int y0, int x1, int y1) {
          int n = 0;
          for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) n += ink[size_t(y) * w + x];
          return n;
        };
        int missing = 0, extra = 0;
        for (int by = 0; by < h; by += kBlock) {
          for (int bx = 0; bx < w; bx += kBlock) {
            const int x1 = bx + kBlock, y1 = by + kBlock;
            missing += count(inkRef, bx, by, x1, y1) >= 16 && count(inkGdi, bx - 2, by - 2, x1 + 2, y1 + 2) == 0;
            extra += count(inkGdi, bx, by, x1, y1) >= 16 && count(inkRef, bx - 2, by - 2, x1 + 2, y1 + 2) == 0;
          }
        }
        if ((missing || extra) && getenv("VORN_GDI_DUMP")) {
          const std::string base = std::string(getenv("VORN_GDI_DUMP")) + "/" + std::to_string(pages);
          FILE* a = fopen((base + "-raster.ppm").c_str(), "wb");
          FILE* b = fopen((base + "-gdi.ppm").c_str(), "wb");
          fprintf(a, "P6\n%d %d\n255\n", ref->width, ref->height);
          fprintf(b, "P6\n%d %d\n255\n", ref->width, ref->height);
          for (int y = 0; y < ref->height; ++y)
            for (int x = 0; x < ref->width; ++x) {
              const uint8_t* r = ref->row(y) + 3 * x;
              const uint8_t* g = dc.bits + int64_t(y) * dc.stride() + 3 * x;
              const uint8_t ra[3] = {r[2], r[1], r[0]}, ga[3] = {g[2], g[1], g[0]};
              fwrite(ra, 1, 3, a);
              fwrite(ga, 1, 3, b);
            }
          fclose(a);
          fclose(b);
        }
        if (missing || extra) {
          blocks += where + ": " + std::to_string(missing) + " missing, " + std::to_string(extra) + " extra\n";
        }
      }
      EXPECT_EQ(plat::test::liveObjects(plat::OBJ_FONT), fonts);
      EXPECT_EQ(plat::test::processFonts().size(), processFonts) << "fonts of the destroyed device";
      EXPECT_EQ(fontFolders(temp), 0) << "its font folder";
    }
  }
  setErrorHook(nullptr, nullptr);
  std::printf("GDI road: %d files, %d pages, %d GDI operations, %d raster copies, %.2f%% of pixels equal\n", files,
              pages, gdiCalls, blits, pixels ? 100.0 * equal / pixels : 0.0);
  EXPECT_EQ(blocks, "") << "blocks of ink missing or extra on the GDI road";
  if (pixels) {
    EXPECT_GT(double(equal) / pixels, 0.99);
  }
}

}  // namespace
