// The rasteriser's state, fills, pixel pipe and whole-pixmap operations, with exact pixel
// values, and a differential test of fills against the reference rasteriser.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "RasterTestUtil.h"
#include "RefRaster.h"

using namespace raster_test;

namespace {

// The pixmap is declared before the rasteriser because the rasteriser is built on its bare
// pointer; members are destroyed in reverse, so the pixmap outlives it. With the default arguments
// the page has an alpha plane and starts with every colour byte 255 and every alpha 0, that is,
// transparent.
struct Canvas {
  std::unique_ptr<SplashPixmap> pm;
  std::unique_ptr<SplashRasterizer> r;
  Canvas(int w, int h, SplashPixelFormat f, bool aa, bool alpha = true, uint8_t fill = 255, uint8_t alphaFill = 0)
      : pm(pixmap(w, h, f, alpha, fill, alphaFill)), r(new SplashRasterizer(pm.get(), aa, nullptr)) {}
};

}  // namespace

TEST(SplashRasterizerTest, StateStackAndSetters) {
  Canvas c(10, 10, SplashPixelFormat::Gray8, false);
  SplashRasterizer& r = *c.r;
  EXPECT_EQ(r.popState(), SplashStatus::NothingSaved);
  // The clip belongs to the saved state: cutting it at x = 5 makes column 4 the last one, and
  // popping brings back column 9. The second pop finds nothing because one push pays for one pop.
  r.pushState();
  r.intersectClipRect(2, 2, 5, 5);
  EXPECT_EQ(r.clip()->xMaxI, 4);
  EXPECT_EQ(r.popState(), SplashStatus::Ok);
  EXPECT_EQ(r.clip()->xMaxI, 9);
  EXPECT_EQ(r.popState(), SplashStatus::NothingSaved);
  r.setFlatnessTolerance(0.2);
  EXPECT_EQ(r.state()->flatness, 1);
  r.setFlatnessTolerance(3.5);
  EXPECT_EQ(r.state()->flatness, 3.5);
  // Not-a-number must not reach the alpha arithmetic, so it gives full opacity, and 7 is held to
  // 1.
  r.setFillOpacity(NAN);
  EXPECT_EQ(r.state()->fillAlpha, 1);
  r.setStrokeOpacity(7);
  EXPECT_EQ(r.state()->strokeAlpha, 1);
  // An empty modified region is stored inside out: the minima are the page's width and height, the
  // maxima -1. The first painted pixel then sets both ends by plain min and max, and a maximum
  // below 0 means that nothing was painted.
  EXPECT_EQ(r.modXMin, 10);
  EXPECT_EQ(r.modYMin, 10);
  EXPECT_EQ(r.modXMax, -1);
  EXPECT_EQ(r.lastClipVerdict, SplashClipVerdict::AllInside);
  // Anti-aliasing cannot be switched on without its buffer.
  EXPECT_FALSE(r.setVectorAntialias(true));
  EXPECT_FALSE(r.vectorAntialias());
  // A rasteriser built with anti-aliasing keeps its buffer while the mode is off, so it can be
  // switched back on.
  Canvas aa(4, 4, SplashPixelFormat::Gray8, true);
  EXPECT_TRUE(aa.r->setVectorAntialias(false));
  EXPECT_TRUE(aa.r->setVectorAntialias(true));
}

TEST(SplashRasterizerTest, FillVerdictsAndEmptyPaths) {
  Canvas c(10, 10, SplashPixelFormat::Gray8, false);
  // The verdict starts as AllInside, so a different value is planted first. If it is still there
  // after the empty fill, that call returned without touching the verdict.
  c.r->lastClipVerdict = SplashClipVerdict::PartlyClipped;
  SplashVectorPath empty;
  EXPECT_EQ(c.r->fill(empty, false), SplashStatus::EmptyPath);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::PartlyClipped);
  auto outside = rect(20, 20, 30, 30);
  EXPECT_EQ(c.r->fill(*outside, false), SplashStatus::Ok);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::AllOutside);
  // A fill wholly outside still returns Ok; the verdict and the empty modified region are what
  // tell the caller that no pixel changed.
  EXPECT_EQ(c.r->modXMax, -1);
  auto inside = rect(1, 1, 3, 3);
  c.r->fill(*inside, false);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::AllInside);
  // The rectangle lies wholly within this triangle (its far corner has 3 + 3 < 9), so no pixel is
  // lost to the clip, yet the verdict changes.
  auto tri = polygon({{0, 0}, {9, 0}, {0, 9}});
  c.r->intersectClipPath(*tri, false);
  c.r->fill(*inside, false);
  EXPECT_EQ(c.r->lastClipVerdict, SplashClipVerdict::PartlyClipped);  // a clip path never gives inside
}

TEST(SplashRasterizerTest, NonAntialiasedFillCoversTouchedPixels) {
  Canvas c(12, 6, SplashPixelFormat::Gray8, false, false);
  setColor(*c.r, 0);
  // Without anti-aliasing a pixel is painted in full as soon as the shape touches it: x from
  // floor(2.5) = 2 to floor(7.5) = 7, y from floor(1.2) = 1 to floor(3.8) = 3.
  auto r = rect(2.5, 1.2, 7.5, 3.8);
  c.r->fill(*r, false);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(grey(*c.pm, x, y), (x >= 2 && x <= 7 && y >= 1 && y <= 3) ? 0 : 255) << x << "," << y;
  EXPECT_EQ(c.r->modXMin, 2);
  EXPECT_EQ(c.r->modXMax, 7);
  EXPECT_EQ(c.r->modYMin, 1);
  EXPECT_EQ(c.r->modYMax, 3);
}

TEST(SplashRasterizerTest, AntialiasCoverageCurve) {
  // Quarter columns 0..9 and quarter rows 0..3: pixel 0 and 1 fully covered, pixel 2 half.
  auto bar = rect(0, 0, 2.475, 0.99);
  // The edges stop just short of a quarter line: 4 x 2.475 = 9.9 ends in quarter column 9 and 4 x
  // 0.99 = 3.96 in quarter row 3. Pixel 2 thus holds columns 8 and 9 over four rows, 8 of its 16
  // samples.
  Canvas opaqueBg(4, 1, SplashPixelFormat::Gray8, true, false);
  setColor(*opaqueBg.r, 0);
  opaqueBg.r->fill(*bar, false);
  // Half coverage: shape (8/16)^1.5 = 0.353553, source alpha 90, 255 - 90 of white remains.
  EXPECT_EQ(grey(*opaqueBg.pm, 0, 0), 0);
  EXPECT_EQ(grey(*opaqueBg.pm, 2, 0), 165);
  EXPECT_EQ(grey(*opaqueBg.pm, 3, 0), 255);
  EXPECT_EQ(opaqueBg.r->modXMax, 2);  // pixel 3 has no coverage and is not written
  Canvas transparent(4, 1, SplashPixelFormat::Gray8, true, true, 255, 0);
  setColor(*transparent.r, 0);
  transparent.r->fill(*bar, false);
  // Over a transparent page the same coverage ends up in the alpha plane instead: 0.353553 x 255 =
  // 90.2 gives 90. The colour is the source's own 0, unmixed with the 255 that was there, since a
  // backdrop of alpha 0 has no weight.
  EXPECT_EQ(alphaAt(*transparent.pm, 0, 0), 255);
  EXPECT_EQ(alphaAt(*transparent.pm, 2, 0), 90);
  EXPECT_EQ(grey(*transparent.pm, 2, 0), 0);
  EXPECT_EQ(alphaAt(*transparent.pm, 3, 0), 0);
}

TEST(SplashRasterizerTest, PixelFormatsStoreInTheirByteOrder) {
  auto r = rect(0, 0, 0.5, 0.5);
  struct Case {
    SplashPixelFormat f;
    int bytes;
    uint8_t want[4];
  } cases[] = {
      {SplashPixelFormat::Gray8, 1, {10}},
      {SplashPixelFormat::Rgb8, 3, {10, 20, 30}},
      {SplashPixelFormat::Bgr8, 3, {30, 20, 10}},
      {SplashPixelFormat::Cmyk8, 4, {10, 20, 30, 40}},
  };
  for (const Case& k : cases) {
    Canvas c(2, 1, k.f, false, true, 0, 0);
    // All four components are passed for every format, and each format stores just those it has.
    setColor(*c.r, 10, 20, 30, 40);
    c.r->fill(*r, false);
    EXPECT_EQ(std::memcmp(c.pm->data, k.want, k.bytes), 0) << static_cast<int>(k.f);
    EXPECT_EQ(alphaAt(*c.pm, 0, 0), 255);
    // Alpha lives in its own plane, so the byte after the colour components is already the next
    // pixel's first one.
    EXPECT_EQ(c.pm->data[k.bytes], 0);  // pixel 1 untouched
    SplashColorBytes back = {0, 0, 0, 0};
    c.pm->readPixel(0, 0, back);
    // Reading a pixel undoes the byte order: for Bgr8 the first stored byte is 30, but the first
    // component returned is still 10.
    EXPECT_EQ(back[0], 10);
  }
}

TEST(SplashRasterizerTest, MonoPixelsGoThroughTheHalftone) {
  auto all = rect(0, 0, 3.5, 3.5);
  for (int level : {0, 127, 255}) {
    // The page starts black, so a white pixel can only come from the fill. Each pixel is compared
    // with the screen's own answer at its position, which keeps the test independent of the
    // threshold values.
    Canvas c(4, 4, SplashPixelFormat::Mono1, false, false, 0);
    setColor(*c.r, static_cast<uint8_t>(level));
    c.r->fill(*all, false);
    const SplashHalftone* ht = c.r->halftone();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(grey(*c.pm, x, y) == 255, ht->passes(x, y, level)) << level;
  }
  // Here the page starts with all bits set, so that writing black is visible. Four pixels fill the
  // high half of the row's byte; the low half is padding and is masked off.
  Canvas black(4, 1, SplashPixelFormat::Mono1, false, false, 0xFF);
  setColor(*black.r, 0);
  black.r->fill(*all, false);
  EXPECT_EQ(black.pm->data[0] & 0xF0, 0);  // grey 0 never passes a threshold
}

TEST(SplashRasterizerTest, CompositingArithmetic) {
  auto r = rect(0, 0, 0.5, 0.5);
  {  // alpha 0.5 over a transparent pixel: source alpha 128, the colour exactly the source's
    Canvas c(1, 1, SplashPixelFormat::Rgb8, false, true, 200, 0);
    setColor(*c.r, 10, 20, 30);
    c.r->setFillOpacity(0.5);
    c.r->fill(*r, false);
    // 0.5 x 255 = 127.5 is rounded up to 128. The backdrop's 200 leaves no trace because its alpha
    // is 0.
    EXPECT_EQ(alphaAt(*c.pm, 0, 0), 128);
    EXPECT_EQ(c.pm->data[0], 10);
    EXPECT_EQ(c.pm->data[2], 30);
  }
  {  // alpha 0 over a transparent pixel: colour 0, alpha 0
    Canvas c(1, 1, SplashPixelFormat::Rgb8, false, true, 200, 0);
    c.r->setFillOpacity(0);
    c.r->fill(*r, false);
    EXPECT_EQ(alphaAt(*c.pm, 0, 0), 0);
    // The pixel is still written at zero opacity: the 200 it held becomes 0.
    EXPECT_EQ(c.pm->data[1], 0);
  }
  {  // alpha 0.5 over opaque white: (128 x 0 + 127 x 255) / 255
    // A pixmap without an alpha plane counts as opaque, so the backdrop keeps its full weight of
    // 255 - 128 = 127.
    Canvas c(1, 1, SplashPixelFormat::Gray8, false, false, 255);
    setColor(*c.r, 0);
    c.r->setFillOpacity(0.5);
    c.r->fill(*r, false);
    EXPECT_EQ(grey(*c.pm, 0, 0), 127);
  }
  {  // Multiply, opaque: div255((255 - 255) x src + 255 x blended) = 128 x 128 / 255
    Canvas c(1, 1, SplashPixelFormat::Gray8, false, false, 128);
    setColor(*c.r, 128);
    c.r->setBlendFunction(blendFunctionTable[1]);
    c.r->fill(*r, false);
    EXPECT_EQ(grey(*c.pm, 0, 0), 64);
  }
  {  // a soft mask of 128: source alpha 128 over opaque white
    Canvas c(1, 1, SplashPixelFormat::Gray8, false, false, 255);
    setColor(*c.r, 0);
    // The mask is handed over to the rasteriser, so the test does not delete it. Its value scales
    // the source alpha, 255 x 128 / 255 = 128, which gives the same 127 as an opacity of 0.5.
    SplashPixmap* mask = new SplashPixmap(1, 1, 1, SplashPixelFormat::Gray8, false, true);
    mask->data[0] = 128;
    c.r->attachSoftMask(mask);
    c.r->fill(*r, false);
    EXPECT_EQ(grey(*c.pm, 0, 0), 127);
  }
}

TEST(SplashRasterizerTest, ClearAndCompositeOverBackground) {
  Canvas rgb(2, 2, SplashPixelFormat::Rgb8, false);
  const uint8_t red[4] = {255, 0, 0, 0};
  rgb.r->clearTo(red, 7);
  // With three bytes a pixel, byte 3 is the red of pixel 1, which shows that the clear goes past
  // the first pixel.
  EXPECT_EQ(rgb.pm->data[3], 255);
  EXPECT_EQ(rgb.pm->data[4], 0);
  EXPECT_EQ(alphaAt(*rgb.pm, 1, 1), 7);
  EXPECT_EQ(rgb.r->modXMax, 1);
  EXPECT_EQ(rgb.r->modYMax, 1);
  Canvas bgr(2, 1, SplashPixelFormat::Bgr8, false);
  bgr.r->clearTo(red, 0);
  EXPECT_EQ(bgr.pm->data[0], 0);
  EXPECT_EQ(bgr.pm->data[2], 255);
  // Nine one-bit pixels need two bytes a row, so byte 1 checks the tail of the row. Clearing uses
  // a plain cut between 127 and 128 and not the halftone: on the default screen a level of 128
  // would fail the thresholds 170 and 255 and leave a pattern instead of 0xFF.
  Canvas mono(9, 2, SplashPixelFormat::Mono1, false, false);
  const uint8_t g127[4] = {127}, g128[4] = {128};
  mono.r->clearTo(g127, 0);
  EXPECT_EQ(mono.pm->data[1], 0);
  mono.r->clearTo(g128, 0);
  EXPECT_EQ(mono.pm->data[0], 0xFF);

  Canvas c(3, 1, SplashPixelFormat::Bgr8, false, true, 0);
  c.pm->data[0] = 100;  // pixel 0 blue byte
  c.pm->alpha[0] = 255;
  c.pm->alpha[1] = 0;
  c.pm->alpha[2] = 128;
  c.pm->data[6] = 100, c.pm->data[7] = 100, c.pm->data[8] = 100;
  // The background is given in RGB order whatever the pixmap's byte order. For the
  // half-transparent pixel the blue byte is (100 x 128 + 30 x 127) / 255 = 65.
  const uint8_t bg[4] = {10, 20, 30, 0};
  c.r->compositeOverBackground(bg);
  EXPECT_EQ(c.pm->data[0], 100);  // opaque: unchanged
  EXPECT_EQ(c.pm->data[3], 30);   // transparent: background (blue byte first)
  EXPECT_EQ(c.pm->data[5], 10);
  EXPECT_EQ(c.pm->data[6], div255(100 * 128 + 30 * 127));
  EXPECT_EQ(alphaAt(*c.pm, 1, 0), 255);
}

// The composite written out row by row (the host's file road) against the per-pixel rule
// (alpha 255 keeps the colour, 0 gives the background, others blend with div255) and
// against the composite in place: seeded pages of runs of 0 and 255 with mixed stretches,
// in every width around the eight-pixel steps, each format with alpha, whole and with a
// box; the rows read are 0 behind (the box's), the rest of the raster untouched.
TEST(SplashRasterizerTest, CompositeRowsIntoMatchesTheCompositeInPlace) {
  std::mt19937 rng(1234);
  const SplashPixelFormat formats[] = {SplashPixelFormat::Gray8, SplashPixelFormat::Rgb8, SplashPixelFormat::Bgr8,
                                       SplashPixelFormat::Cmyk8};
  const uint8_t paper[4] = {250, 128, 3, 0};
  for (SplashPixelFormat f : formats) {
    const int n = splashComponents(f);
    for (int w : {1, 7, 8, 9, 16, 23, 64, 77}) {
      SCOPED_TRACE("format " + std::to_string(int(f)) + " width " + std::to_string(w));
      const int h = 5;
      Canvas c(w, h, f, false, true, 0, 0);
      for (int y = 0; y < h; ++y) {
        uint8_t* a = c.pm->alpha + y * w;
        // Each row is cut into runs of 1 to 20 pixels of one kind: all transparent, all opaque or
        // random alpha. Runs start at any column, so they cross the eight-pixel steps at varying
        // phases. A pixel of alpha 0 also gets colour 0.
        for (int x = 0; x < w;) {
          const int len = 1 + static_cast<int>(rng() % 20), kind = static_cast<int>(rng() % 3);
          for (int k = 0; k < len && x < w; ++k, ++x) {
            a[x] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(rng());
            for (int j = 0; j < n; ++j) c.pm->row(y)[x * n + j] = a[x] ? static_cast<uint8_t>(rng()) : 0;
          }
        }
      }
      // The rule, with the paper in the pixmap's byte order.
      uint8_t bg[4];
      // Both composites receive the paper in RGB order; only this expected value is swapped by
      // hand, so for Bgr8 it becomes 3, 128, 250.
      for (int j = 0; j < n; ++j) bg[j] = paper[f == SplashPixelFormat::Bgr8 ? 2 - j : j];
      std::vector<uint8_t> want(static_cast<size_t>(w) * n * h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int av = c.pm->alpha[y * w + x];
          for (int j = 0; j < n; ++j) {
            want[(y * w + x) * n + j] = static_cast<uint8_t>(div255(c.pm->row(y)[x * n + j] * av + bg[j] * (255 - av)));
          }
        }
      }
      // The in-place composite works on a copy because the row reads further down zero the pixels
      // they take, and both must start from the same page.
      Canvas inPlace(w, h, f, false, true, 0, 0);
      for (int y = 0; y < h; ++y) std::memcpy(inPlace.pm->row(y), c.pm->row(y), static_cast<size_t>(w) * n);
      std::memcpy(inPlace.pm->alpha, c.pm->alpha, static_cast<size_t>(w) * h);
      inPlace.r->compositeOverBackground(paper);
      for (int y = 0; y < h; ++y) {
        ASSERT_EQ(std::memcmp(inPlace.pm->row(y), &want[static_cast<size_t>(y) * w * n], static_cast<size_t>(w) * n), 0)
            << "in place, row " << y;
      }
      // Whole, in two reads; then a page drawn only inside a box (zero outside it).
      std::vector<uint8_t> got(want.size());
      // The end row is exclusive, and the output pointer is where the first requested row goes,
      // not the start of the image: the second call begins at row 2 and therefore gets the buffer
      // advanced by two packed rows of w x n bytes.
      c.r->compositeRowsInto(0, 2, paper, got.data(), true);
      c.r->compositeRowsInto(2, h, paper, got.data() + 2 * w * n, true);
      EXPECT_EQ(got, want);
      EXPECT_EQ(std::count(c.pm->alpha, c.pm->alpha + w * h, 0), w * h);
      for (int y = 0; y < h; ++y) EXPECT_EQ(std::count(c.pm->row(y), c.pm->row(y) + w * n, 0), w * n);
      // Both corners of the box are inclusive. A width of 8 gives columns 2 to 5, a width of 1
      // just column 0; rows 0 and 4 lie outside the box at every width.
      const int box[4] = {w / 3, 1, w - 1 - w / 4, 3};
      for (int y = box[1]; y <= box[3]; ++y) {
        for (int x = box[0]; x <= box[2]; ++x) {
          // The expected bytes of the first round are still in the buffer; their low bit serves as
          // a coin that makes about half of the pixels opaque.
          const uint8_t av = want[(y * w + x) * n] & 1 ? 255 : static_cast<uint8_t>(rng());
          c.pm->alpha[y * w + x] = av;
          for (int j = 0; j < n; ++j) c.pm->row(y)[x * n + j] = av ? static_cast<uint8_t>(rng()) : 0;
        }
      }
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int av = c.pm->alpha[y * w + x];
          for (int j = 0; j < n; ++j) {
            // This runs over the whole page, not just the box. The pixels outside were zeroed by
            // the earlier reads, so they come out as bare paper.
            want[(y * w + x) * n + j] = static_cast<uint8_t>(div255(c.pm->row(y)[x * n + j] * av + bg[j] * (255 - av)));
          }
        }
      }
      // The output buffer still holds the first round's picture. Equality therefore also shows
      // that the pixels outside the box are overwritten with paper and not skipped.
      c.r->compositeRowsInto(0, h, paper, got.data(), true, box);
      EXPECT_EQ(got, want);
      EXPECT_EQ(std::count(c.pm->alpha, c.pm->alpha + w * h, 0), w * h) << "the box is cleared behind";
    }
  }
}

TEST(SplashRasterizerTest, CopyAndCompositeRegions) {
  Canvas dst(4, 4, SplashPixelFormat::Rgb8, false, true, 50, 255);
  auto grey8 = pixmap(4, 4, SplashPixelFormat::Gray8);
  EXPECT_EQ(dst.r->copyRegionFrom(grey8.get(), 0, 0, 0, 0, 2, 2), SplashStatus::FormatMismatch);
  EXPECT_EQ(dst.r->compositeFrom(grey8.get(), 0, 0, 0, 0, 2, 2, true, false), SplashStatus::FormatMismatch);
  EXPECT_EQ(dst.pm->data[0], 50);
  auto src = pixmap(4, 4, SplashPixelFormat::Rgb8, true, 200, 255);
  // The source starts at (1, 1), the destination at (2, 2). The destination has two columns and
  // rows left and the source three, so 5 x 5 shrinks to 2 x 2.
  EXPECT_EQ(dst.r->copyRegionFrom(src.get(), 1, 1, 2, 2, 5, 5), SplashStatus::Ok);  // narrowed to both pixmaps
  EXPECT_EQ(dst.pm->row(3)[9], 200);
  // A copy sets the alpha of the pixels it writes to 0, although the source's alpha is 255; pixel
  // (1, 1), just outside the region, keeps its own.
  EXPECT_EQ(alphaAt(*dst.pm, 3, 3), 0);
  EXPECT_EQ(alphaAt(*dst.pm, 1, 1), 255);

  // A group pixel of alpha 128 composited over an opaque backdrop pixel.
  Canvas page(2, 1, SplashPixelFormat::Gray8, false, true, 255, 255);
  auto group = pixmap(2, 1, SplashPixelFormat::Gray8, true, 0, 128);
  page.r->compositeFrom(group.get(), 0, 0, 0, 0, 2, 1, true, false);
  EXPECT_EQ(grey(*page.pm, 0, 0), (128 * 0 + 127 * 255) / 255);
  EXPECT_EQ(alphaAt(*page.pm, 1, 0), 255);
  EXPECT_EQ(page.r->modXMax, 1);
}

TEST(SplashRasterizerTest, NonIsolatedGroupCorrectionStaysInAByte) {
  // Source 255 at alpha 3 over a destination 0 at alpha 251: the correction
  // ((c - d) x aDest x (255 - aResult)) / (255 x aResult) would carry c past 255.
  Canvas g(1, 1, SplashPixelFormat::Gray8, false, true, 0, 251);
  auto backdrop = pixmap(1, 1, SplashPixelFormat::Gray8, true, 0, 0);
  g.r->enterNonIsolatedGroup(backdrop.get(), 0, 0);
  auto src = pixmap(1, 1, SplashPixelFormat::Gray8, true, 255, 3);
  g.r->compositeFrom(src.get(), 0, 0, 0, 0, 1, 1, true, true);
  int aResult = 3 + 251 - div255(3 * 251);
  int c = (3 * 255 + (aResult - 3) * 0) / aResult;
  int corrected = c + ((c - 0) * 251 * (255 - aResult)) / (255 * aResult);
  EXPECT_EQ(grey(*g.pm, 0, 0), std::min(255, corrected));
  EXPECT_EQ(alphaAt(*g.pm, 0, 0), aResult);
  // Over a backdrop alpha of 255, a2 is 255 whatever aResult is: the colour weights the
  // destination by (255 - aSrc).
  Canvas h(1, 1, SplashPixelFormat::Gray8, false, true, 100, 0);
  auto opaqueBackdrop = pixmap(1, 1, SplashPixelFormat::Gray8, true, 0, 255);
  h.r->enterNonIsolatedGroup(opaqueBackdrop.get(), 0, 0);
  auto r = rect(0, 0, 0.5, 0.5);
  setColor(*h.r, 200);
  h.r->setFillOpacity(0.5);
  h.r->fill(*r, false);
  // This gives 150. Going by the group's own alpha of 0, the old 100 would have no weight and the
  // result would be 200. The alpha stored is still the group's alone, 128, without the backdrop's
  // share.
  EXPECT_EQ(grey(*h.pm, 0, 0), (128 * 200 + 127 * 100) / 255);
  EXPECT_EQ(alphaAt(*h.pm, 0, 0), 128);
}

TEST(SplashRasterizerTest, DebugTraceListsThePath) {
  Canvas c(4, 4, SplashPixelFormat::Gray8, false);
  c.r->debugTrace = true;
  auto tri = polyline({{0, 0}, {3, 0}, {0, 3}});  // fill closes it
  testing::internal::CaptureStdout();
  c.r->fill(*tri, true);
  std::string out = testing::internal::GetCapturedStdout();
  // These are exactly the 13 characters of the header line, with the fill rule printed as 1 for
  // even-odd.
  EXPECT_EQ(out.substr(0, 13), "fill [eo:1]:\n");
  EXPECT_NE(out.find("    0: x=    0.00 y=    0.00 first\n"), std::string::npos);
  // Point 2 is marked as the last one, so the trace lists the path as it was passed in, before the
  // closing line is added.
  EXPECT_NE(out.find("    2: x=    0.00 y=    3.00 last\n"), std::string::npos);
  // Tracing does not replace painting: the pixel turns from 255 to 0, in the colour a new
  // rasteriser starts with.
  EXPECT_EQ(c.pm->data[0], 0);
}

// ---------------------------------------------------------------- differential test

namespace {

// Builds one to three closed subpaths of two to seven segments each. Coordinates run 20% past the
// page on every side, so that clipping at the borders is exercised. The order in which C++
// evaluates call arguments is left open, so a seed may draw another path under another compiler;
// the comparison holds all the same, as both rasterisers get the same object.
std::unique_ptr<SplashVectorPath> randomPath(std::mt19937& rng, double w, double h) {
  std::uniform_real_distribution<double> ux(-0.2 * w, 1.2 * w), uy(-0.2 * h, 1.2 * h);
  auto p = std::make_unique<SplashVectorPath>();
  int subpaths = 1 + rng() % 3;
  for (int s = 0; s < subpaths; ++s) {
    p->moveTo(ux(rng), uy(rng));
    int n = 2 + rng() % 6;
    for (int i = 0; i < n; ++i) {
      if (rng() % 4 == 0)
        p->curveTo(ux(rng), uy(rng), ux(rng), uy(rng), ux(rng), uy(rng));
      else if (rng() % 5 == 0)  // axis-aligned and integer coordinates hit the edge cases
        p->lineTo(std::floor(ux(rng)), p->points[p->length - 1].y);
      else
        p->lineTo(ux(rng), uy(rng));
    }
    p->closeSubpath(false);
  }
  return p;
}

}  // namespace

TEST(SplashRasterizerTest, FillsMatchTheReferenceRasteriser) {
  const SplashPixelFormat formats[] = {SplashPixelFormat::Mono1, SplashPixelFormat::Gray8, SplashPixelFormat::Rgb8,
                                       SplashPixelFormat::Bgr8, SplashPixelFormat::Cmyk8};
  int painted = 0;
  for (int seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    // The seed picks the format in turn, so each of the five gets 60 scenes. Mono1 is kept without
    // anti-aliasing and without alpha.
    SplashPixelFormat f = formats[seed % 5];
    bool aa = f != SplashPixelFormat::Mono1 && (rng() & 1);
    bool withAlpha = f != SplashPixelFormat::Mono1 && (rng() % 3 != 0);
    int w = 8 + rng() % 40, h = 8 + rng() % 30;
    auto lib = pixmap(w, h, f, withAlpha, 0, 0);
    // Padding bytes are randomised too and copied to the reference, so both start identical; the
    // comparison at the end covers just the bytes that hold pixels.
    for (int i = 0; i < lib->paddedRowBytes() * h; ++i) lib->bufferStart()[i] = static_cast<uint8_t>(rng());
    if (lib->alpha)
      for (int i = 0; i < w * h; ++i) {
        // A quarter of the pixels is forced opaque and a quarter transparent, since random bytes
        // alone would seldom hit these two special cases.
        int k = rng() % 4;
        lib->alpha[i] = static_cast<uint8_t>(k == 0 ? 255 : k == 1 ? 0 : rng());
      }
    auto refPm = pixmap(w, h, f, withAlpha, 0, 0);
    std::memcpy(refPm->bufferStart(), lib->bufferStart(), lib->paddedRowBytes() * h);
    if (lib->alpha) std::memcpy(refPm->alpha, lib->alpha, w * h);

    SplashRasterizer r(lib.get(), aa, nullptr);
    uint8_t color[4] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                        static_cast<uint8_t>(rng())};
    setColor(r, color[0], color[1], color[2], color[3]);
    int alphaKind = rng() % 5;
    // Full opacity comes up in two of five scenes, zero in one, and the rest use a multiple of
    // 1/255.
    double alpha = alphaKind < 2 ? 1.0 : alphaKind == 2 ? 0.0 : (rng() % 256) / 255.0;
    r.setFillOpacity(alpha);
    // One scene in three draws a mode from 1 to 15; the others use entry 0, which is null and
    // means no blend function.
    int mode = rng() % 3 == 0 ? 1 + rng() % 15 : 0;
    r.setBlendFunction(blendFunctionTable[mode]);
    SplashPixmap* mask = nullptr;
    if (rng() % 4 == 0) {
      mask = new SplashPixmap(w, h, 1, SplashPixelFormat::Gray8, false, true);
      for (int i = 0; i < w * h; ++i) mask->data[i] = static_cast<uint8_t>(rng());
      r.attachSoftMask(mask);
    }
    double m[6] = {1, 0, 0, 1, 0, 0};
    if (rng() % 3 == 0) {
      double a = (rng() % 100) / 100.0 * 3.14159;
      // A rotation by less than half a turn, with the origin moved to (w / 2, h / 3). It is set
      // before the clip path is added, and the reference gets the same matrix for both the clip
      // path and the fill.
      m[0] = std::cos(a), m[1] = std::sin(a), m[2] = -std::sin(a), m[3] = std::cos(a), m[4] = w / 2.0, m[5] = h / 3.0;
    }
    r.setCurrentMatrix(m);
    ref::Clip clip;
    if (rng() % 2) r.intersectClipRect(rng() % 5 + 0.5, rng() % 5 + 0.25, w - rng() % 5 - 0.75, h - rng() % 4);
    // The reference copies the rectangle from the library's clip, so the narrowing itself is not
    // compared here. This has to follow the rectangle clip and come before the clip path, which
    // each side then adds by its own means.
    clip.takeRect(*r.clip());
    if (rng() % 3 == 0) {
      auto cp = randomPath(rng, w, h);
      bool ceo = rng() & 1;
      r.intersectClipPath(*cp, ceo);
      clip.addPath(*cp, m, ceo);
    }
    auto path = randomPath(rng, w, h);
    bool eo = rng() & 1;
    r.fill(*path, eo);

    // The reference borrows the rasteriser's mask and halftone, so the rasteriser must stay alive
    // until the comparison is done.
    ref::Pipe pipe = {refPm.get(), color, alpha, aa, mask, blendFunctionTable[mode], nullptr, 0, 0, 0, r.halftone()};
    // It starts in the same inside-out form as the rasteriser's own region, so the bounds also
    // agree for a scene that paints nothing.
    ref::Region region = {w, h, -1, -1};
    SplashClipVerdict v = ref::fill(*path, eo, m, aa, clip, pipe, &region);
    ASSERT_EQ(static_cast<int>(v), static_cast<int>(r.lastClipVerdict)) << "seed " << seed;
    for (int y = 0; y < h; ++y) {
      int rowBytes = static_cast<int>(SplashPixmap::unpaddedRowBytes(w, f));
      ASSERT_EQ(std::memcmp(lib->row(y), refPm->row(y), rowBytes), 0) << "seed " << seed << " row " << y;
      if (lib->alpha) {
        ASSERT_EQ(std::memcmp(lib->alpha + y * w, refPm->alpha + y * w, w), 0) << "seed " << seed;
      }
    }
    painted += region.xMax >= 0;
    EXPECT_EQ(r.modXMin, region.xMin) << seed;
    EXPECT_EQ(r.modXMax, region.xMax) << seed;
    EXPECT_EQ(r.modYMin, region.yMin) << seed;
    EXPECT_EQ(r.modYMax, region.yMax) << seed;
  }
  // Without this the test could pass on scenes that are all clipped away, where both sides
  // trivially agree.
  EXPECT_GT(painted, 200);  // the scenes do paint
}

// Outlines with wide empty insides (a stroked frame, a ring of rectangles, frames side by
// side): the painted pixels, the untouched inside and the modified region agree with the
// reference, over runs of empty pixels of every length and phase.
TEST(SplashRasterizerTest, HollowShapesMatchTheReference) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 24; ++trial) {
    const int w = 90 + trial * 7, h = 12 + trial % 5;
    const SplashPixelFormat f = trial % 3 == 0 ? SplashPixelFormat::Gray8 : SplashPixelFormat::Rgb8;
    auto lib = pixmap(w, h, f, trial % 2 == 0, 0, 0);
    for (int i = 0; i < lib->paddedRowBytes() * h; ++i) lib->bufferStart()[i] = static_cast<uint8_t>(rng());
    if (lib->alpha)
      for (int i = 0; i < w * h; ++i) lib->alpha[i] = static_cast<uint8_t>(rng());
    auto refPm = pixmap(w, h, f, trial % 2 == 0, 0, 0);
    std::memcpy(refPm->bufferStart(), lib->bufferStart(), lib->paddedRowBytes() * h);
    if (lib->alpha) std::memcpy(refPm->alpha, lib->alpha, w * h);
    SplashRasterizer r(lib.get(), true, nullptr);
    uint8_t color[4] = {200, 30, 90, 0};
    setColor(r, color[0], color[1], color[2], color[3]);
    // Half opacity falls on trials 1, 5, 9 and so on. These are odd, so it is tested on pixmaps
    // without an alpha plane.
    const double alpha = trial % 4 == 1 ? 0.5 : 1.0;
    r.setFillOpacity(alpha);
    // Frames: an outer rectangle and an inner one, even-odd; the inner edges at quarter-pixel
    // phases so that partly covered pixels border the empty runs.
    SplashVectorPath path;
    double x = 1.25 + (trial % 4) * 0.25;
    for (int frame = 0; frame < 1 + trial % 3; ++frame) {
      // The first division is between integers. In trial 2, w = 104 gives 100 / 3 = 33, so a frame
      // is 31 wide with a border of 3; the three start at 1.75, 35 and 68.25, and the last ends at
      // 99.25, within the page.
      const double fw = (w - 4) / (1 + trial % 3) - 2.0, t = 1.5 + (trial % 3) * 0.75;
      for (auto [x0, y0, x1, y1] : {std::array<double, 4>{x, 0.5, x + fw, h - 0.75},
                                    std::array<double, 4>{x + t, 0.5 + t, x + fw - t, h - 0.75 - t}}) {
        // Both rectangles run in the same direction, so under the winding rule the inside would
        // count 2 and be filled. The hole exists only because both fills below use even-odd.
        path.moveTo(x0, y0);
        path.lineTo(x1, y0);
        path.lineTo(x1, y1);
        path.lineTo(x0, y1);
        path.closeSubpath(false);
      }
      x += fw + 2.25;
    }
    const double m[6] = {1, 0, 0, 1, 0, 0};
    r.setCurrentMatrix(m);
    ref::Clip clip;
    clip.takeRect(*r.clip());
    r.fill(path, true);
    ref::Pipe pipe = {refPm.get(), color, alpha, true, nullptr, nullptr, nullptr, 0, 0, 0, r.halftone()};
    ref::Region region = {w, h, -1, -1};
    ref::fill(path, true, m, true, clip, pipe, &region);
    for (int y = 0; y < h; ++y) {
      const int rowBytes = static_cast<int>(SplashPixmap::unpaddedRowBytes(w, f));
      ASSERT_EQ(std::memcmp(lib->row(y), refPm->row(y), rowBytes), 0) << "trial " << trial << " row " << y;
      if (lib->alpha) {
        ASSERT_EQ(std::memcmp(lib->alpha + y * w, refPm->alpha + y * w, w), 0) << "trial " << trial;
      }
    }
    EXPECT_EQ(r.modXMin, region.xMin) << trial;
    EXPECT_EQ(r.modXMax, region.xMax) << trial;
    EXPECT_EQ(r.modYMin, region.yMin) << trial;
    EXPECT_EQ(r.modYMax, region.yMax) << trial;
  }
}
