// Real outlines: glyphs of installed fonts (TrueType quadratics, CFF cubics) filled by the
// rasteriser agree with the font engine's own anti-aliased rendering of the same outlines.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <string>

#include "RasterTestUtil.h"

using namespace raster_test;

namespace {

struct Decompose {
  SplashVectorPath* path;
  bool open = false;
  static double X(const FT_Vector* v) { return v->x / 64.0; }
  static double Y(const FT_Vector* v) { return -v->y / 64.0; }
  static int moveTo(const FT_Vector* to, void* u) {
    Decompose* d = static_cast<Decompose*>(u);
    if (d->open) d->path->closeSubpath(false);
    d->path->moveTo(X(to), Y(to));
    d->open = true;
    return 0;
  }
  static int lineTo(const FT_Vector* to, void* u) {
    static_cast<Decompose*>(u)->path->lineTo(X(to), Y(to));
    return 0;
  }
  static int conicTo(const FT_Vector* c, const FT_Vector* to, void* u) {
    SplashVectorPath* p = static_cast<Decompose*>(u)->path;
    double x0, y0;
    p->currentPoint(&x0, &y0);
    double qx = X(c), qy = Y(c), x = X(to), y = Y(to);
    p->curveTo((x0 + 2 * qx) / 3, (y0 + 2 * qy) / 3, (x + 2 * qx) / 3, (y + 2 * qy) / 3, x, y);
    return 0;
  }
  static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    static_cast<Decompose*>(u)->path->curveTo(X(c1), Y(c1), X(c2), Y(c2), X(to), Y(to));
    return 0;
  }
};

struct Stats {
  double meanDiff = 0;
  double farShare = 0;  // share of inked pixels that differ by more than 96
};

// Fills the glyph's outline with the glyph origin at (ox, oy) and compares coverage with the
// engine's rendering placed at the same origin.
Stats compareGlyph(FT_Face face, unsigned code, int px) {
  FT_Set_Pixel_Sizes(face, 0, px);
  EXPECT_EQ(FT_Load_Char(face, code, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
  const int W = 3 * px, H = 3 * px, ox = px, oy = 2 * px;
  auto pm = pixmap(W, H, SplashPixelFormat::Gray8, true, 255, 0);
  SplashRasterizer r(pm.get(), true, nullptr);
  setColor(r, 0);
  SplashVectorPath path;
  Decompose d{&path};
  FT_Outline_Funcs funcs = {Decompose::moveTo, Decompose::lineTo, Decompose::conicTo, Decompose::cubicTo, 0, 0};
  FT_Outline_Decompose(&face->glyph->outline, &funcs, &d);
  if (d.open) path.closeSubpath(false);
  path.translate(ox, oy);
  bool evenOdd = (face->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0;
  r.fill(path, evenOdd);
  EXPECT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap& bm = face->glyph->bitmap;
  int left = ox + face->glyph->bitmap_left, top = oy - face->glyph->bitmap_top;
  double sum = 0;
  int inked = 0, far = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int bx = x - left, by = y - top;
      int theirs = (bx >= 0 && by >= 0 && bx < static_cast<int>(bm.width) && by < static_cast<int>(bm.rows))
                       ? bm.buffer[by * bm.pitch + bx]
                       : 0;
      int ours = pm->alpha[y * W + x];
      if (ours == 0 && theirs == 0) continue;
      ++inked;
      int diff = std::abs(ours - theirs);
      sum += diff;
      far += diff > 96;
    }
  Stats s;
  if (inked) {
    s.meanDiff = sum / inked;
    s.farShare = static_cast<double>(far) / inked;
  }
  return s;
}

}  // namespace

TEST(SplashRealGlyphTest, FilledOutlinesMatchTheFontEngine) {
  const char* fonts[] = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
      "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf",
  };
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  int checked = 0;
  for (const char* file : fonts) {
    FT_Face face;
    if (FT_New_Face(lib, file, 0, &face) != 0) continue;  // the font package is not installed
    for (int px : {14, 48}) {
      double worstMean = 0, worstFar = 0;
      for (const char* c = "AaBgQ@&%8ewRs"; *c; ++c) {
        Stats s = compareGlyph(face, static_cast<unsigned char>(*c), px);
        worstMean = std::max(worstMean, s.meanDiff);
        worstFar = std::max(worstFar, s.farShare);
        ++checked;
      }
      // Coverage differs only along edges, where the two engines' sampling differs by design
      // (4 x 4 sub-pixels with any-touch spans here, exact area there).
      // Measured: worst means 28 to 36 at 14 px and 12 to 16 at 48 px.
      EXPECT_LT(worstMean, px < 20 ? 42 : 20) << file << " " << px;
      EXPECT_LT(worstFar, px < 20 ? 0.15 : 0.04) << file << " " << px;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  if (checked == 0) GTEST_SKIP() << "no test fonts installed";
}
