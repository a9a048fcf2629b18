// Glyph images, image masks and sampled images: edge rounding, resampling, placement through
// axis-aligned and general matrices, clipping, and the resampling window.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RasterTestUtil.h"
#include "RefRaster.h"

using namespace raster_test;

namespace {

// Draws small synthetic glyphs, masks and images, then checks the painted bytes, alpha, changed
// rectangle and clip verdict. The expected values are worked out by hand, computed by a separate
// reference implementation, or taken from a second drawing of the same source by another route.
// Source rows are pulled one at a time through callbacks whose cursor lives in the source object,
// so a source that must be drawn twice is copied first. Randomized cases use fixed seeds, which
// makes a failure repeatable from the iteration or seed number it prints.
struct Canvas {
  std::unique_ptr<SplashPixmap> pm;
  std::unique_ptr<SplashRasterizer> r;
  // The rasterizer paints through a raw pointer to the pixmap. The member order matters: pm is
  // built before r needs it, and is destroyed after r is gone.
  Canvas(int w, int h, SplashPixelFormat f, bool aa, bool alpha = false, uint8_t fill = 255)
      : pm(pixmap(w, h, f, alpha, fill, 0)), r(new SplashRasterizer(pm.get(), aa, nullptr)) {}
};

// Rows of a source held in memory; counts the calls.
struct Rows {
  // Rows lie end to end without padding: w * n bytes each in colors, w bytes each in alpha. A mask
  // uses one byte of 0 or 1 per pixel and leaves n at 1. The count in calls is also the index of
  // the next row, so a copy taken before any drawing starts again at row 0.
  std::vector<uint8_t> colors, alpha;
  int w = 0, n = 1, calls = 0;
  // Hands out row number calls and moves on. It never signals an end, so the height given to the
  // drawing call must not exceed the rows stored.
  static SplashRowResult mask(void* d, uint8_t* row) {
    Rows* s = static_cast<Rows*>(d);
    std::memcpy(row, s->colors.data() + s->calls * s->w, s->w);
    ++s->calls;
    return SplashRowResult::Row;
  }
  static SplashRowResult image(void* d, uint8_t* row, uint8_t* a) {
    Rows* s = static_cast<Rows*>(d);
    std::memcpy(row, s->colors.data() + s->calls * s->w * s->n, s->w * s->n);
    // The alpha pointer is null when no alpha is wanted, so sources without alpha can leave that
    // vector empty.
    if (a) std::memcpy(a, s->alpha.data() + s->calls * s->w, s->w);
    ++s->calls;
    return SplashRowResult::Row;
  }
};

// A glyph engine stand-in: one 2 x 2 coverage glyph for code 65.
struct FakeFont {
  uint8_t data[4] = {255, 128, 0, 255};
  int lastX = -1;
  // The fraction is recorded before the code is checked, so even a failed lookup updates lastX.
  // The returned image points into this object's own data array, so the font must stay alive while
  // the glyph is painted.
  bool lookupGlyph(int code, int xFraction, int, SplashGlyphImage* out) {
    lastX = xFraction;
    if (code != 65) return false;
    *out = {1, 1, 2, 2, true, data, false};
    return true;
  }
};

}  // namespace

TEST(SplashImageEdgesTest, Rounding) {
  // With snapping both edges round to the nearest integer and ties go down: 2.5 gives 2 while 2.51
  // gives 3. Two equal edges can therefore collapse to an empty range, which callers have to
  // widen.
  EXPECT_EQ(imageLowSnapped(2.5, true), 2);
  EXPECT_EQ(imageHighSnapped(2.5, true), 2);
  EXPECT_EQ(imageLowSnapped(2.51, true), 3);
  EXPECT_EQ(imageHighSnapped(2.51, true), 3);
  EXPECT_EQ(imageLowSnapped(2.5, false), 2);
  // Without snapping the high edge is an exclusive end past the touched pixel, so 2.5 gives 3 and
  // pixel 2 is still painted.
  EXPECT_EQ(imageHighSnapped(2.5, false), 3);
  EXPECT_EQ(imageHigh(12.5), 13);
  // The low edge rounds towards minus infinity. Truncation would give 0 here and lose the pixel at
  // -1.
  EXPECT_EQ(imageLow(-0.5), -1);
}

TEST(SplashGlyphTest, FillCharPlacesAndClipsGlyphs) {
  Canvas c(8, 8, SplashPixelFormat::Gray8, true);
  setColor(*c.r, 0);
  FakeFont font;
  // Preset to a value that a fresh drawing of this glyph would not leave, so the check after the
  // failed lookup proves that NoGlyph returns without touching the verdict.
  c.r->lastClipVerdict = SplashClipVerdict::PartlyClipped;
  EXPECT_EQ(c.r->fillChar(3, 3, 66, &font), SplashStatus::NoGlyph);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::PartlyClipped);
  EXPECT_EQ(c.r->fillChar(3.3, 4, 65, &font), SplashStatus::Ok);
  EXPECT_EQ(font.lastX, 1);  // floor(0.3 x 4)
  // Origin (3, 4) lies one pixel right of and below the image's top left: image at (2, 3).
  EXPECT_EQ(grey(*c.pm, 2, 3), 0);
  EXPECT_EQ(grey(*c.pm, 3, 3), 127);  // coverage 128 over white: 255 - 128
  EXPECT_EQ(grey(*c.pm, 2, 4), 255);  // coverage 0 is skipped
  // The changed rectangle is inclusive: the 2 x 2 image at (2, 3) spans columns 2 to 3 and rows 3
  // to 4.
  EXPECT_EQ(c.r->modXMin, 2);
  EXPECT_EQ(c.r->modYMax, 4);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::AllInside);
  // The image would start at (19, 19), beyond the 8 x 8 canvas.
  c.r->fillChar(20, 20, 65, &font);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::AllOutside);
  c.r->fillChar(0.5, 0.5, 65, &font);  // image at (-1, -1): partly outside
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::PartlyClipped);
  // Only the glyph's last byte, coverage 255, lands on the canvas. This shows that clipping on the
  // left and top also advances the read position in the glyph data.
  EXPECT_EQ(grey(*c.pm, 0, 0), 0);
}

TEST(SplashGlyphTest, OneBitGlyphsReadWholeBytesOnlyWithinTheWidth) {
  Canvas c(16, 2, SplashPixelFormat::Gray8, false);
  setColor(*c.r, 0);
  // Ten one-bit pixels take two bytes per row. The second byte of row 0 is 0xFF, so its padding
  // bits are set and would paint columns 10 to 15 if whole bytes were used.
  uint8_t bits[4] = {0xAA, 0xFF, 0x80, 0x00};  // 10 wide: the six low bits of byte 2 and 4 are padding
  SplashGlyphImage g = {0, 0, 10, 2, false, bits, false};
  c.r->paintGlyphImage(0, 0, g);
  const char* row0 = "0101010100";
  // A '0' in the string stands for a painted, black pixel, that is a set bit. 0xAA sets the even
  // columns 0 to 6, and the top two bits of 0xFF set columns 8 and 9.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(grey(*c.pm, x, 0) == 0, row0[x] == '0') << x;
  for (int x = 10; x < 16; ++x) EXPECT_EQ(grey(*c.pm, x, 0), 255);
  // Row 1 starts at the third byte, 0x80, so only its first column is painted.
  EXPECT_EQ(grey(*c.pm, 0, 1), 0);
  EXPECT_EQ(grey(*c.pm, 1, 1), 255);
}

TEST(SplashMaskTest, ResamplingFollowsTheBoxRules) {
  // The canvas only supplies an object to call the resamplers on; the output size comes from the
  // arguments.
  Canvas c(1, 1, SplashPixelFormat::Gray8, false);
  Rows all;
  all.w = 4;
  all.colors.assign(16, 1);
  std::unique_ptr<SplashPixmap> m(c.r->resampleMask(Rows::mask, &all, 4, 4, 2, 2));
  EXPECT_EQ(m->data[0], 255);
  EXPECT_EQ(all.calls, 4);
  Rows quarter;
  quarter.w = 4;
  // Each 2 x 2 block holds exactly one set sample, so its mean coverage is 255 / 4 = 63.75, which
  // is truncated to 63.
  quarter.colors = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  m.reset(c.r->resampleMask(Rows::mask, &quarter, 4, 4, 2, 2));
  EXPECT_EQ(m->data[3], 63);
  Rows row;
  row.w = 3;
  // Two of three samples set give 2 * 255 / 3 = 170.
  row.colors = {1, 0, 1};
  m.reset(c.r->resampleMask(Rows::mask, &row, 3, 1, 1, 1));
  EXPECT_EQ(m->data[0], 170);
  Rows one;
  one.w = 1;
  // Enlarging repeats the sample, so all 3 x 2 output pixels get full coverage.
  one.colors = {1};
  m.reset(c.r->resampleMask(Rows::mask, &one, 1, 1, 3, 2));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m->data[i], 255);
}

TEST(SplashMaskTest, ResamplersMatchTheReference) {
  std::mt19937 rng(7);
  Canvas c(1, 1, SplashPixelFormat::Gray8, false);
  for (int iter = 0; iter < 60; ++iter) {
    int w = 1 + rng() % 23, h = 1 + rng() % 19, sw = 1 + rng() % 40, sh = 1 + rng() % 40;
    if (iter % 3 == 0) sw = w;  // rows copied as they are, or only scaled by the mask factor
    if (iter % 3 == 1) {        // rows a few columns wider: copied in stretches
      w = 8 + rng() % 40;
      sw = w + 1 + rng() % 3;
      sh = h + rng() % 4;
    }
    // The kind alternates by parity while the size rule cycles with period 3, so each of the three
    // size rules is tried with both masks and images.
    bool image = iter % 2;
    int n = image ? 3 : 1;
    Rows src;
    src.w = w;
    src.n = n;
    for (int i = 0; i < w * h * n; ++i) src.colors.push_back(image ? rng() & 255 : rng() & 1);
    for (int i = 0; i < w * h; ++i) src.alpha.push_back(rng() & 255);
    std::unique_ptr<SplashPixmap> got(image ? c.r->resampleImage(Rows::image, &src, SplashPixelFormat::Rgb8, 3, true, w,
                                                                 h, sw, sh)
                                            : c.r->resampleMask(Rows::mask, &src, w, h, sw, sh));
    ASSERT_NE(got, nullptr);
    // Each source row is fetched once, whether the height shrinks or grows. A repeated output row
    // must come from the row already held.
    EXPECT_EQ(src.calls, h);
    // The reference treats alpha as one more channel, so the separate colour and alpha arrays are
    // merged to four bytes per image pixel.
    std::vector<uint8_t> interleaved;
    for (int i = 0; i < w * h; ++i) {
      for (int k = 0; k < n; ++k) interleaved.push_back(src.colors[i * n + k]);
      if (image) interleaved.push_back(src.alpha[i]);
    }
    int C = image ? 4 : 1;
    // The factor 255 turns mask samples of 0 and 1 into coverage, while image samples are averaged
    // unscaled.
    std::vector<uint8_t> want = ref::resample(interleaved, w, h, C, image ? 1 : 255, sw, sh);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        // The two layouts differ. For an image with sw = 5, pixel (2, 1) starts at byte 6 of the
        // resampled row but at byte (1 * 5 + 2) * 4 = 28 of the reference, whose fourth byte is
        // compared with the separate alpha plane.
        for (int k = 0; k < n; ++k)
          ASSERT_EQ(got->row(y)[x * n + k], want[(y * sw + x) * C + k]) << iter << " " << x << "," << y;
        if (image) {
          ASSERT_EQ(got->alpha[y * sw + x], want[(y * sw + x) * C + 3]) << iter;
        }
      }
  }
}

TEST(SplashMaskTest, AxisAlignedMasks) {
  Canvas c(20, 20, SplashPixelFormat::Gray8, false);
  setColor(*c.r, 0);
  Rows one;
  one.w = 1;
  one.colors = {1};
  // Both axes have zero length. The matrix has to be refused before any row is read, which also
  // leaves the cursor at 0 so that the same source can serve the next drawing.
  const double singular[6] = {0, 0, 0, 0, 5, 5};
  EXPECT_EQ(c.r->fillImageMask(Rows::mask, &one, 1, 1, singular, false), SplashStatus::SingularMatrix);
  EXPECT_EQ(one.calls, 0);
  // Glyph mode rounds both edges: x 3.1..3.3 gives the pixels 3 to 3 (x1 raised to 4).
  const double tiny[6] = {0.2, 0, 0, 0.2, 3.1, 4.1};
  EXPECT_EQ(c.r->fillImageMask(Rows::mask, &one, 1, 1, tiny, true), SplashStatus::Ok);
  EXPECT_EQ(grey(*c.pm, 3, 4), 0);
  EXPECT_EQ(c.r->modXMin, 3);
  EXPECT_EQ(c.r->modXMax, 3);
  // A vertical flip puts the first source row at the bottom.
  Rows two;
  two.w = 1;
  two.colors = {1, 0};
  // The box runs from y = 14 up to y = 10 and x = 10 to 12. Row 10 shows the second source row,
  // whose sample is 0, so the white background stays there.
  const double flip[6] = {2, 0, 0, -4, 10, 14};
  c.r->fillImageMask(Rows::mask, &two, 1, 2, flip, false);
  EXPECT_EQ(grey(*c.pm, 10, 10), 255);
  EXPECT_EQ(grey(*c.pm, 10, 13), 0);
  EXPECT_EQ(grey(*c.pm, 12, 14), 0);  // every touched pixel is covered
  // Wholly outside: nothing is read.
  Rows away;
  away.w = 1;
  away.colors = {1};
  // The box starts at (50, 50) on a 20 x 20 canvas, so the drawing can stop before it fetches
  // rows.
  const double off[6] = {2, 0, 0, 2, 50, 50};
  c.r->fillImageMask(Rows::mask, &away, 1, 1, off, false);
  EXPECT_EQ(away.calls, 0);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::AllOutside);
}

TEST(SplashMaskTest, QuarterTurnTakesTheGeneralPath) {
  for (bool glyph : {true, false}) {
    Canvas c(70, 70, SplashPixelFormat::Gray8, false);
    setColor(*c.r, 0);
    Rows src;
    src.w = 2;
    src.colors.assign(4, 1);
    // A point (u, v) of the unit square maps to x = 50 - 10v and y = 50 + 10u, so the box covers x
    // 40 to 50 and y 50 to 60.
    const double turn[6] = {0, 10, -10, 0, 50, 50};
    c.r->fillImageMask(Rows::mask, &src, 2, 2, turn, glyph);
    EXPECT_EQ(src.calls, 2);
    // In glyph mode the rounded end 50 is exclusive, leaving 49 as the last column. Otherwise the
    // pixel touched at exactly 50 counts as well. Rows behave the same with 60.
    int x1 = glyph ? 49 : 50, y1 = glyph ? 59 : 60;
    EXPECT_EQ(c.r->modXMin, 40) << glyph;
    EXPECT_EQ(c.r->modXMax, x1) << glyph;
    EXPECT_EQ(c.r->modYMin, 50) << glyph;
    EXPECT_EQ(c.r->modYMax, y1) << glyph;
    EXPECT_EQ(grey(*c.pm, 45, 55), 0);
  }
}

TEST(SplashImageTest, FormatsAndPlacement) {
  Canvas g(30, 30, SplashPixelFormat::Gray8, false);
  Rows rgb;
  rgb.w = 1;
  rgb.n = 3;
  rgb.colors = {1, 2, 3};
  const double m[6] = {2, 0, 0, 2, 10.5, 20.5};
  // An Rgb8 source does not fit a Gray8 pixmap. The mismatch is reported before any row is
  // consumed.
  EXPECT_EQ(g.r->drawImage(Rows::image, &rgb, SplashPixelFormat::Rgb8, false, 1, 1, m), SplashStatus::FormatMismatch);
  EXPECT_EQ(rgb.calls, 0);
  Rows grey1;
  grey1.w = 1;
  grey1.colors = {100};
  EXPECT_EQ(g.r->drawImage(Rows::image, &grey1, SplashPixelFormat::Gray8, false, 1, 1, m), SplashStatus::Ok);
  // Columns 10 to 12 and rows 20 to 22: every touched pixel.
  EXPECT_EQ(g.r->modXMin, 10);
  EXPECT_EQ(g.r->modXMax, 12);
  EXPECT_EQ(g.r->modYMax, 22);
  EXPECT_EQ(grey(*g.pm, 12, 22), 100);
  EXPECT_EQ(grey(*g.pm, 13, 22), 255);

  Canvas mono(8, 8, SplashPixelFormat::Mono1, false, false, 0);
  Rows white;
  white.w = 1;
  white.colors = {255};
  // The image covers all eight columns, so the first byte of the first row holds one full row of
  // white bits.
  const double full[6] = {8, 0, 0, 8, 0, 0};
  EXPECT_EQ(mono.r->drawImage(Rows::image, &white, SplashPixelFormat::Gray8, false, 1, 1, full), SplashStatus::Ok);
  EXPECT_EQ(mono.pm->data[0], 0xFF);  // grey images halftone into Mono1

  Canvas flip(4, 4, SplashPixelFormat::Gray8, false);
  Rows two;
  two.w = 1;
  two.colors = {10, 200};
  // The box runs from y = 3 up to y = 1 and touches rows 1 to 3, so two source rows are spread
  // over three output rows in reverse order.
  const double fm[6] = {2, 0, 0, -2, 1, 3};
  flip.r->drawImage(Rows::image, &two, SplashPixelFormat::Gray8, false, 1, 2, fm);
  EXPECT_EQ(grey(*flip.pm, 1, 1), 200);
  EXPECT_EQ(grey(*flip.pm, 1, 3), 10);  // the first source row ends at the bottom
}

TEST(SplashImageTest, BgrStaysInStorageOrderOnBothPaths) {
  for (bool rotated : {false, true}) {
    Canvas c(10, 10, SplashPixelFormat::Bgr8, false);
    Rows src;
    src.w = 1;
    src.n = 3;
    // The callback delivers red, green, blue. The pixmap stores them reversed, so 30 is expected
    // in the lowest byte.
    src.colors = {10, 20, 30};
    // Both matrices cover the square from (2, 2) to (6, 6). The second sends u down the page and v
    // to the left, so the same pixel can be checked for either placement.
    const double straight[6] = {4, 0, 0, 4, 2, 2}, turned[6] = {0, 4, -4, 0, 6, 2};
    c.r->drawImage(Rows::image, &src, SplashPixelFormat::Bgr8, false, 1, 1, rotated ? turned : straight);
    uint8_t* p = c.pm->row(3) + 3 * 3;
    EXPECT_EQ(p[0], 30) << rotated;
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
  }
}

TEST(SplashImageTest, ImageAlphaComposites) {
  Canvas c(4, 1, SplashPixelFormat::Rgb8, false, true, 50);
  Rows src;
  src.w = 2;
  src.n = 3;
  src.colors = {200, 200, 200, 100, 100, 100};
  src.alpha = {255, 0};
  c.pm->alpha[1] = 0;
  // A width of 2 from x = 0 touches columns 0 to 2. Column 0 takes the opaque first sample and
  // column 2 the second one, whose alpha is 0.
  const double m[6] = {2, 0, 0, 1, 0, 0};
  c.r->drawImage(Rows::image, &src, SplashPixelFormat::Rgb8, true, 2, 1, m);
  EXPECT_EQ(c.pm->data[0], 200);
  EXPECT_EQ(alphaAt(*c.pm, 0, 0), 255);
  // Source alpha 0 over a transparent pixel: alpha stays 0 and the colour becomes 0.
  EXPECT_EQ(alphaAt(*c.pm, 2, 0), 0);
  // Byte 6 is the first component of pixel 2, which held 50 before the drawing.
  EXPECT_EQ(c.pm->data[6], 0);
}

TEST(SplashImageTest, RotatedImageOutsideTheClipIsNotRead) {
  Canvas c(10, 10, SplashPixelFormat::Gray8, false);
  Rows src;
  src.w = 1;
  src.colors = {1};
  // Turned by 45 degrees, the image spans x 97 to 103 and y 100 to 106, far from the 10 x 10
  // canvas.
  const double m[6] = {3, 3, -3, 3, 100, 100};
  c.r->drawImage(Rows::image, &src, SplashPixelFormat::Gray8, false, 1, 1, m);
  EXPECT_EQ(src.calls, 0);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::AllOutside);
}

TEST(SplashImageTest, ClippedResamplingMatchesFullResampling) {
  // An image drawn under a clip rectangle paints exactly what the unclipped drawing paints
  // inside that rectangle: the window resampling is invisible, on both placement paths.
  std::mt19937 rng(11);
  for (int iter = 0; iter < 40; ++iter) {
    int w = 1 + rng() % 9, h = 1 + rng() % 9;
    // The bits of iter combine: its lowest bit picks the upright or rotated placement below, and
    // the next one picks the small or large source, so each placement is tested both enlarged and
    // reduced.
    if (iter % 4 >= 2) w = 40 + rng() % 50, h = 40 + rng() % 50;  // shrunk, not enlarged
    Rows src;
    src.w = w;
    src.n = 3;
    for (int i = 0; i < 3 * w * h; ++i) src.colors.push_back(rng() & 255);
    for (int i = 0; i < w * h; ++i) src.alpha.push_back(rng() & 255);
    double m[6];
    if (iter % 2) {
      // The angle runs from 0.4 to 4.2 radians in steps of 0.2 and never meets an exact quarter
      // turn, so both off-diagonal terms stay nonzero.
      double a = 0.3 + iter * 0.1;
      m[0] = 25 * std::cos(a), m[1] = 25 * std::sin(a), m[2] = -20 * std::sin(a), m[3] = 20 * std::cos(a);
    } else {
      m[0] = 10 + rng() % 30, m[1] = 0, m[2] = 0, m[3] = (rng() & 1 ? 1 : -1) * (10 + rng() % 30);
    }
    m[4] = 12.3, m[5] = 16.7;
    bool hasAlpha = iter % 3 == 0;
    Canvas whole(40, 40, SplashPixelFormat::Rgb8, false, true, 0), clipped(40, 40, SplashPixelFormat::Rgb8, false, true, 0);
    // Each drawing gets its own cursor. With a shared source the second drawing would read past
    // the last row.
    Rows a = src, b = src;
    whole.r->drawImage(Rows::image, &a, SplashPixelFormat::Rgb8, hasAlpha, w, h, m);
    // The right edge 27.5 lies inside column 27, which is painted whole without anti-aliasing. The
    // comparison therefore runs over columns 14 to 27.
    clipped.r->intersectClipRect(14, 15, 27.5, 30);
    clipped.r->drawImage(Rows::image, &b, SplashPixelFormat::Rgb8, hasAlpha, w, h, m);
    for (int y = 15; y < 30; ++y)
      for (int x = 14; x < 28; ++x) {
        ASSERT_EQ(std::memcmp(whole.pm->row(y) + 3 * x, clipped.pm->row(y) + 3 * x, 3), 0) << iter << " " << x << "," << y;
        ASSERT_EQ(alphaAt(*whole.pm, x, y), alphaAt(*clipped.pm, x, y)) << iter;
      }
    // A pixel outside the clip keeps its initial 0. Without this check the test would also pass if
    // the clip were ignored.
    EXPECT_EQ(clipped.pm->row(5)[3 * 5], 0);
  }
}

TEST(SplashImageTest, WideImagesAndMasksPaintedInBandsMatchANarrowWindow) {
  // A page-wide image is resampled and painted a band of rows at a time; a narrow clip gives
  // a window that fits one band. Both paint the same pixels, upright and flipped, with and
  // without alpha, on opaque and transparent pixmaps, in colour and in grey; masks too.
  std::mt19937 rng(5);
  for (int iter = 0; iter < 8; ++iter) {
    // Three bits of iter give the eight combinations of direction, alpha and colour format, one
    // per iteration.
    const bool flip = iter & 1, hasAlpha = iter & 2, grey = iter & 4;
    const SplashPixelFormat f = grey ? SplashPixelFormat::Gray8 : SplashPixelFormat::Rgb8;
    const int n = grey ? 1 : 3, W = 1600, H = 150, w = 37 + iter, h = 23 + 3 * iter;
    Rows src;
    src.w = w;
    src.n = n;
    for (int i = 0; i < n * w * h; ++i) src.colors.push_back(rng() & 255);
    for (int i = 0; i < w * h; ++i) src.alpha.push_back(rng() & 255);
    // Horizontally the box runs from 0.3 to 1599.7, so it touches all 1600 columns. Upright it
    // covers y 1.9 to 148.6, rows 1 to 148; flipped it covers y 148.8 up to 2.1, rows 2 to 148.
    const double m[6] = {W - 0.6, 0, 0, flip ? -(H - 3.3) : H - 3.3, 0.3, flip ? H - 1.2 : 1.9};
    Canvas whole(W, H, f, false, hasAlpha, 90), narrow(W, H, f, false, hasAlpha, 90);
    Rows a = src, b = src;
    whole.r->drawImage(Rows::image, &a, f, hasAlpha, w, h, m);
    // Leaves columns 700 to 730, the 31 columns compared below.
    narrow.r->intersectClipRect(700, 0, 731, H);
    narrow.r->drawImage(Rows::image, &b, f, hasAlpha, w, h, m);
    // Working in bands must not restart the source: rows are still fetched once each across all
    // bands.
    EXPECT_EQ(a.calls, h);
    for (int y = 0; y < H; ++y) {
      ASSERT_EQ(std::memcmp(whole.pm->row(y) + n * 700, narrow.pm->row(y) + n * 700, n * 31), 0) << iter << " row " << y;
      if (hasAlpha) {
        for (int x = 700; x < 731; ++x) ASSERT_EQ(alphaAt(*whole.pm, x, y), alphaAt(*narrow.pm, x, y)) << iter;
      }
    }
    // The changed rectangle is the image's whole box, whatever band painted its rows.
    EXPECT_EQ(whole.r->modYMin, flip ? 2 : 1) << iter;
    EXPECT_EQ(whole.r->modYMax, H - 2) << iter;
    EXPECT_EQ(whole.r->modXMin, 0) << iter;
    EXPECT_EQ(whole.r->modXMax, W - 1) << iter;
  }
  // Image masks (one byte a pixel: 81 rows a band at this width), filled in a colour, with
  // and without anti-aliasing.
  for (int iter = 0; iter < 4; ++iter) {
    const bool flip = iter & 1, aa = iter & 2;
    // The box touches about 298 rows, so at 81 rows a band the wide drawing needs four bands,
    // while the narrow clip makes its window much smaller.
    const int W = 1600, H = 300, w = 29, h = 41;
    Rows src;
    src.w = w;
    for (int i = 0; i < w * h; ++i) src.colors.push_back(rng() & 1);
    const double m[6] = {W - 0.6, 0, 0, flip ? -(H - 3.3) : H - 3.3, 0.3, flip ? H - 1.2 : 1.9};
    Canvas whole(W, H, SplashPixelFormat::Rgb8, aa), narrow(W, H, SplashPixelFormat::Rgb8, aa);
    setColor(*whole.r, 40);
    setColor(*narrow.r, 40);
    Rows a = src, b = src;
    whole.r->fillImageMask(Rows::mask, &a, w, h, m, false);
    narrow.r->intersectClipRect(700, 0, 731, H);
    narrow.r->fillImageMask(Rows::mask, &b, w, h, m, false);
    int painted = 0;
    for (int y = 0; y < H; ++y) {
      ASSERT_EQ(std::memcmp(whole.pm->row(y) + 3 * 700, narrow.pm->row(y) + 3 * 700, 3 * 31), 0) << iter << " row " << y;
      // Column 710 lies inside the narrow clip. Counting its rows that are no longer white guards
      // against two equal but empty drawings.
      painted += whole.pm->row(y)[3 * 710] != 255;
    }
    EXPECT_GT(painted, 50) << iter;
  }
}

TEST(SplashImageTest, AntialiasedClipCoverageMatchesTheReference) {
  // A scaled image with alpha under a fractional clip rectangle and a clip path: each pixel is
  // written with its alpha times the clip's own 4 x 4 coverage.
  std::mt19937 rng(3);
  for (int iter = 0; iter < 12; ++iter) {
    const int W = 24, H = 20, w = 5, h = 4;
    auto lib = pixmap(W, H, SplashPixelFormat::Rgb8, true, 0, 0);
    for (int i = 0; i < W * H * 3; ++i) lib->data[i] = static_cast<uint8_t>(rng());
    // About a third of the pixels start fully transparent, which exercises the compositing case
    // where the backdrop colour must not count.
    for (int i = 0; i < W * H; ++i) lib->alpha[i] = static_cast<uint8_t>(rng() % 3 ? rng() : 0);
    auto want = pixmap(W, H, SplashPixelFormat::Rgb8, true, 0, 0);
    std::memcpy(want->data, lib->data, W * H * 3);
    std::memcpy(want->alpha, lib->alpha, W * H);
    Rows src;
    src.w = w;
    src.n = 3;
    for (int i = 0; i < 3 * w * h; ++i) src.colors.push_back(rng() & 255);
    // A quarter of the source alphas are forced to exactly 0 or 255, values that plain random
    // bytes would seldom hit.
    for (int i = 0; i < w * h; ++i) src.alpha.push_back(rng() % 4 ? rng() & 255 : (rng() & 1) * 255);
    SplashRasterizer r(lib.get(), true, nullptr);
    r.setFillOpacity(iter % 2 ? 1.0 : 0.6);
    // The left, top and right edges cut through pixels, so partial coverage occurs on three sides;
    // the bottom edge at 15.9 lies below the image. The right edge moves from 17.2 to 19.95 over
    // the iterations.
    r.intersectClipRect(3.3, 2.6, 17.2 + iter * 0.25, 15.9);
    auto tri = polygon({{1, 1}, {23, 3.5}, {4.5, 19}});
    if (iter % 3) r.intersectClipPath(*tri, false);
    const double m[6] = {15, 0, 0, (iter % 4 == 0) ? -12.0 : 12.0, 2.2, (iter % 4 == 0) ? 13.7 : 1.7};
    Rows a = src, b = src;
    ASSERT_EQ(r.drawImage(Rows::image, &a, SplashPixelFormat::Rgb8, true, w, h, m), SplashStatus::Ok);
    EXPECT_EQ(r.lastClipVerdict, SplashClipVerdict::PartlyClipped);

    // The reference: the whole resampled image, the clip's coverage per pixel, one write each.
    SplashRasterizer plain(pixmap(1, 1, SplashPixelFormat::Rgb8).release(), false, nullptr);
    // The constructor received a released pointer and the rasterizer does not take ownership, so
    // the pixmap is claimed back here.
    std::unique_ptr<SplashPixmap> owner(plain.pixmap());
    // These are the touched pixels, with exclusive ends: x from 2.2 to 17.2 gives 2 to 18 and y
    // from 1.7 to 13.7 gives 1 to 14. The flipped matrix covers the same box.
    int x0 = 2, x1 = 18, y0 = 1, y1 = 14;
    std::unique_ptr<SplashPixmap> rs(plain.resampleImage(Rows::image, &b, SplashPixelFormat::Rgb8, 3, true, w, h,
                                                         x1 - x0, y1 - y0));
    // The resampler knows nothing of direction, so a negative vertical scale is applied to the
    // finished rows.
    if (m[3] < 0) plain.flipRows(rs.get(), x1 - x0, y1 - y0, 3);
    ref::Clip clip;
    // Only the rectangle is taken over from the rasterizer's clip; the path has to be added
    // separately to the reference.
    clip.takeRect(*r.clip());
    if (iter % 3) clip.addPath(*tri, kIdentity, false);
    // One bit per sample, four samples across and four down for each pixel of a row.
    SplashPixmap buf(4 * W, 4, 1, SplashPixelFormat::Mono1, false, true);
    SplashColorBytes color = {0, 0, 0, 0};
    ref::Pipe pipe = {want.get(), color, r.state()->fillAlpha, true, nullptr, nullptr, nullptr, 0, 0, 0,
                      r.halftone()};
    for (int y = std::max(y0, clip.yMinI); y < y1 && y <= clip.yMaxI; ++y) {
      // The clip only clears bits, so every row must start with all samples set.
      std::memset(buf.data, 0xFF, buf.rowStride * 4);
      int cx0 = 0, cx1 = W - 1;
      clip.clipAntialiasRow(&buf, &cx0, &cx1, y);
      for (int x = x0; x < x1 && x < W; ++x) {
        int t = 0;
        for (int i = 0; i < 4; ++i)
          for (int c = 4 * x; c < 4 * x + 4; ++c) t += (buf.data[i * buf.rowStride + (c >> 3)] >> (7 - (c & 7))) & 1;
        // An uncovered pixel must be skipped, not written with weight 0: compositing alpha 0 over
        // a transparent pixel can still change its colour to 0.
        if (t == 0) continue;
        std::memcpy(color, rs->row(y - y0) + 3 * (x - x0), 3);
        // The coverage t / 16 is raised to the power 1.5 before it scales the alpha. With t = 4
        // and alpha 255 the weight is 0.25 ^ 1.5 = 0.125.
        pipe.write(x, y, rs->alpha[(y - y0) * rs->width + x - x0] / 255.0 * std::pow(t * 0.0625, 1.5));
      }
    }
    for (int y = 0; y < H; ++y) {
      ASSERT_EQ(std::memcmp(lib->row(y), want->row(y), 3 * W), 0) << iter << " row " << y;
      ASSERT_EQ(std::memcmp(lib->alpha + y * W, want->alpha + y * W, W), 0) << iter << " row " << y;
    }
  }
}

TEST(SplashMaskTest, TransformedMasksMatchTheReference) {
  for (int seed = 1; seed <= 150; ++seed) {
    // A new generator per seed lets one failing case be rerun alone, without the draws of the
    // earlier ones.
    std::mt19937 rng(seed);
    int W = 30 + rng() % 30, H = 30 + rng() % 30;
    auto lib = pixmap(W, H, SplashPixelFormat::Gray8, true, 200, 0);
    auto want = pixmap(W, H, SplashPixelFormat::Gray8, true, 200, 0);
    SplashRasterizer r(lib.get(), false, nullptr);
    setColor(r, static_cast<uint8_t>(rng()));
    if (rng() % 2) r.intersectClipRect(3.5, 2.25, W - 5.5, H - 3);
    ref::Clip clip;
    clip.takeRect(*r.clip());
    if (rng() % 3 == 0) {
      auto tri = polygon({{0, 0}, {W * 1.0, H * 0.2}, {W * 0.3, H * 1.0}});
      r.intersectClipPath(*tri, true);
      clip.addPath(*tri, kIdentity, true);
    }
    int w = 1 + rng() % 7, h = 1 + rng() % 7;
    Rows src;
    src.w = w;
    for (int i = 0; i < w * h; ++i) src.colors.push_back(rng() & 1);
    std::uniform_real_distribution<double> big(-1.5 * W, 1.5 * W), thin(-2, 2);
    // The elements of a braced list are evaluated left to right, so the random draws have a fixed
    // order. Each off-diagonal term is small in about a third of the cases, which gives nearly
    // upright shapes.
    double m[6] = {big(rng), rng() % 3 ? big(rng) : thin(rng), rng() % 3 ? big(rng) : thin(rng), big(rng),
                   W / 2.0 + thin(rng) * 5, H / 2.0 + thin(rng) * 5};
    if (rng() % 4 == 0) m[0] = 0.3, m[1] = 0.02;  // thinner than a pixel
    // With H = 40, for example, the shape spans only y = 20.1 to 20.65.
    if (seed % 4 == 0) m[1] = 0.25, m[3] = 0.3, m[5] = H / 2.0 + 0.1;  // within one pixel row
    bool glyph = rng() & 1;
    Rows copy = src;
    SplashStatus st = r.fillImageMask(Rows::mask, &copy, w, h, m, glyph);
    // The reference covers only the general scan, so refused matrices and those without
    // off-diagonal terms are left out.
    if (st != SplashStatus::Ok || (m[1] == 0 && m[2] == 0)) continue;
    uint8_t color[4];
    r.fillPattern()->colorAt(0, 0, color);
    ref::Pipe pipe = {want.get(), color, 1.0, true, nullptr, nullptr, nullptr, 0, 0, 0, r.halftone()};
    // The region starts inverted, with its minimum past the pixmap and its maximum at -1, so the
    // first painted pixel sets both ends.
    ref::Region region = {W, H, -1, -1};
    SplashClipVerdict v = ref::maskTransformed(src.colors, w, h, m, glyph, clip, pipe, &region);
    ASSERT_EQ(static_cast<int>(v), static_cast<int>(r.lastClipVerdict)) << seed;
    for (int y = 0; y < H; ++y) {
      ASSERT_EQ(std::memcmp(lib->row(y), want->row(y), W), 0) << seed << " row " << y;
      ASSERT_EQ(std::memcmp(lib->alpha + y * W, want->alpha + y * W, W), 0) << seed << " row " << y;
    }
    EXPECT_EQ(r.modXMin, region.xMin) << seed;
    EXPECT_EQ(r.modYMax, region.yMax) << seed;
  }
}

TEST(SplashImageTest, QuarterTurnsAndMirrorsPaintWhatTheGeneralRoadPaints) {
  // Every turn by a multiple of 90 degrees, each mirrored or not, enlarged and reduced, at
  // fractional offsets: the road of its own paints the same bytes, alpha, changed rectangle
  // and clip verdict as the general scan, for masks (glyph rounding or not), grey, colour,
  // BGR and CMYK images with and without alpha, under clip rectangles and paths, with and
  // without anti-aliasing.
  std::mt19937 rng(27);
  const SplashPixelFormat formats[] = {SplashPixelFormat::Gray8, SplashPixelFormat::Rgb8, SplashPixelFormat::Bgr8,
                                       SplashPixelFormat::Cmyk8};
  for (int iter = 0; iter < 256; ++iter) {
    const int turn = iter & 3;
    // The settings take seven bits of iter, so 256 iterations go through them twice. A mask
    // replaces the image when iter is a multiple of 5, but iter and iter + 128 are never both
    // multiples of 5, so each image combination is drawn at least once.
    const bool mirror = iter & 4, aa = iter & 8, mask = iter % 5 == 0, hasAlpha = !mask && (iter & 16);
    const SplashPixelFormat f = mask ? SplashPixelFormat::Rgb8 : formats[(iter >> 5) & 3];
    const int n = mask ? 1 : splashComponents(f);
    const int W = 50 + rng() % 40, H = 50 + rng() % 40;
    const int w = 1 + rng() % 60, h = 1 + rng() % 60;
    Rows src;
    src.w = w;
    src.n = n;
    for (int i = 0; i < n * w * h; ++i) src.colors.push_back(mask ? rng() & 1 : rng() & 255);
    for (int i = 0; i < w * h; ++i) src.alpha.push_back(rng() & 255);
    // Sizes from a few pixels to about the canvas, so that both axes shrink and grow.
    std::uniform_real_distribution<double> size(3, 1.2 * W), offset(-10, W + 10);
    const double sx = size(rng), sy = size(rng);
    double a = sx, b = 0, c = 0, d = sy;
    // Exchanging and negating terms keeps the zeros exact, which a sine and cosine would not. One
    // turn changes (sx, 0, 0, sy) to (0, -sy, sx, 0), a second one to (-sx, 0, 0, -sy).
    for (int k = 0; k < turn; ++k) {  // a quarter turn of the image's axes each
      double a0 = a, b0 = b;
      a = -c, b = -d, c = a0, d = b0;
    }
    // Reversing the image's first axis turns each rotation into its mirrored form.
    if (mirror) a = -a, b = -b;
    const double m[6] = {a, b, c, d, offset(rng), offset(rng)};
    const int clipKind = rng() % 3;
    // Fractional edges make the clip cut through pixels, which matters for the anti-aliased runs.
    const double cx0 = rng() % 20 + 0.3, cy0 = rng() % 20 + 0.6, cx1 = W - rng() % 20 - 0.2, cy1 = H - rng() % 20 - 0.7;
    const bool glyph = rng() & 1;
    const uint8_t fill = static_cast<uint8_t>(rng());
    std::unique_ptr<SplashPixmap> out[2];
    int calls[2], mod[2][4];
    SplashClipVerdict verdict[2];
    for (int road = 0; road < 2; ++road) {
      out[road] = pixmap(W, H, f, true, 90, 40);
      SplashRasterizer r(out[road].get(), aa, nullptr);
      // The first pass allows the separate quarter-turn code and the second forces the general
      // scan. Everything else, including the initial pixmap contents, is the same in both.
      r.quarterTurnRoad = road == 0;
      setColor(r, fill, 10, 200, 30);
      if (clipKind >= 1) r.intersectClipRect(cx0, cy0, cx1, cy1);
      if (clipKind == 2) r.intersectClipPath(*polygon({{0, 0}, {W * 1.0, H * 0.3}, {W * 0.2, H * 1.0}}), false);
      Rows copy = src;
      SplashStatus st = mask ? r.fillImageMask(Rows::mask, &copy, w, h, m, glyph)
                             : r.drawImage(Rows::image, &copy, f, hasAlpha, w, h, m);
      ASSERT_EQ(st, SplashStatus::Ok) << iter;
      calls[road] = copy.calls;
      mod[road][0] = r.modXMin, mod[road][1] = r.modYMin, mod[road][2] = r.modXMax, mod[road][3] = r.modYMax;
      verdict[road] = r.lastClipVerdict;
    }
    const int rowBytes = W * n;
    for (int y = 0; y < H; ++y) {
      ASSERT_EQ(std::memcmp(out[0]->row(y), out[1]->row(y), rowBytes), 0) << iter << " row " << y;
      ASSERT_EQ(std::memcmp(out[0]->alpha + y * W, out[1]->alpha + y * W, W), 0) << iter << " row " << y;
    }
    // The number of rows read must agree too, since random offsets can place the image partly or
    // wholly outside the clip.
    EXPECT_EQ(calls[0], calls[1]) << iter;
    EXPECT_EQ(std::memcmp(mod[0], mod[1], sizeof(mod[0])), 0) << iter;
    EXPECT_EQ(static_cast<int>(verdict[0]), static_cast<int>(verdict[1])) << iter;
  }
}
