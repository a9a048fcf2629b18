// Page rasters as DIBs: the layout of the four colour modes, row order, compositing over
// white, zeroed padding, and the red-blue swap of a red-first raster.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "devices/DibConversion.h"
#include "devices/SplashOutputDev.h"
#include "foundation/Memory.h"
#include "raster/SplashPixmap.h"
#include "tests/interp/ContentTestUtil.h"

namespace {

// Room for the header and 256 colours.
struct InfoBuffer {
  // The 0xCD pattern marks bytes that nobody wrote, which is how the test can tell that a 24-bit
  // mode leaves the colour table alone.
  InfoBuffer() { std::memset(bytes, 0xCD, sizeof bytes); }
  plat::BITMAPINFO* info() { return reinterpret_cast<plat::BITMAPINFO*>(bytes); }
  alignas(8) uint8_t bytes[40 + 256 * 4];
};

TEST(DibConversion, LayoutHeaderAndPaletteOfEachMode) {
  struct Case {
    int w, h;
    plat::DIBColorMode mode;
    int biWidth, bits, stride, palette;
  };
  // The width is rounded up to whole bytes in the one-bit mode, then the row to a multiple of four
  // bytes: 100 pixels become 104, which is 13 bytes and a stride of 16. In the 24-bit modes 3
  // pixels are 9 bytes and a stride of 12.
  const Case cases[] = {
      {100, 50, plat::dibMono1, 104, 1, 16, 2}, {3, 2, plat::dibRgb8, 3, 24, 12, 0},
      {3, 2, plat::dibBgr8, 3, 24, 12, 0},      {5, 7, plat::dibGray8, 5, 8, 8, 256},
      {8, 1, plat::dibMono1, 8, 1, 4, 2},       {33, 1, plat::dibMono1, 40, 1, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    DibLayout l;
    ASSERT_TRUE(dibLayoutFor(c.w, c.h, c.mode, &l));
    EXPECT_EQ(l.width, c.biWidth);
    EXPECT_EQ(l.stride, c.stride);
    EXPECT_EQ(l.sizeImage, int64_t(c.stride) * c.h);
    InfoBuffer b;
    writeDibHeader(l, b.info());
    const plat::BITMAPINFOHEADER& h = b.info()->bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.biWidth);
    EXPECT_EQ(h.biHeight, c.h) << "positive: bottom-up";
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, uint32_t(c.stride * c.h));
    // One sum stands for four fields that are each expected to be zero.
    EXPECT_EQ(h.biXPelsPerMeter + h.biYPelsPerMeter + int(h.biClrUsed) + int(h.biClrImportant), 0);
    if (c.palette == 2) {
      // In the one-bit mode a 0 bit is black and a 1 bit is white. One channel of each entry is
      // sampled.
      EXPECT_EQ(b.info()->bmiColors[0].rgbRed, 0);
      EXPECT_EQ(b.info()->bmiColors[1].rgbBlue, 255);
    } else if (c.palette == 256) {
      for (int i = 0; i < 256; ++i) EXPECT_EQ(b.info()->bmiColors[i].rgbGreen, i);
    } else {
      EXPECT_EQ(b.bytes[40], 0xCD) << "no colour table written";
    }
  }
  DibLayout l;
  EXPECT_FALSE(dibLayoutFor(0, 5, plat::dibGray8, &l));
  EXPECT_FALSE(dibLayoutFor(5, 5, static_cast<plat::DIBColorMode>(4), &l));
  // A row takes 210000 bytes, and 70000 of them make 14.7 billion, which does not fit the 32-bit
  // image size in the header.
  EXPECT_FALSE(dibLayoutFor(70000, 70000, plat::dibRgb8, &l)) << "over 4 GiB";
}

// A page black only in its top 10 points, drawn by the raster device in each mode: the last
// buffer row is black, the first white, and every padding byte 0.
TEST(DibConversion, TheFirstBufferRowIsThePagesBottomAndPaddingIsZero) {
  for (plat::DIBColorMode mode : {plat::dibMono1, plat::dibGray8, plat::dibRgb8, plat::dibBgr8}) {
    SCOPED_TRACE(mode);
    const uint8_t white[4] = {255, 255, 255, 0};
    // The cast works because a colour mode and its pixel format share the same number, and the
    // conversion below insists that the two agree.
    SplashOutputDev dev(static_cast<SplashPixelFormat>(mode), 4, false, white, true, false);
    dev.startDocument(nullptr);
    interp_test::runContent(&dev, "0 g 0 90 100 10 re f");
    InfoBuffer b;
    // The returned buffer belongs to the caller and is released with memFree, while the header
    // goes into the caller's own buffer.
    uint8_t* bits = splashBitmapToDib(*dev.pagePixmap(), mode, b.info());
    ASSERT_NE(bits, nullptr);
    DibLayout l;
    dibLayoutFor(100, 100, mode, &l);
    for (int64_t k = 0; k < l.rowBytes; ++k) {
      // In mode 0 the last byte's 4 bits past the raster's 100 pixels are white.
      const int black = mode == plat::dibMono1 && k == l.rowBytes - 1 ? 0x0F : 0;
      EXPECT_EQ(bits[99 * l.stride + k], black) << "last row, byte " << k;
      EXPECT_EQ(bits[k], 0xFF) << "first row";
    }
    // Only the one-bit mode has padding at this width: its rows hold 13 bytes in a stride of 16.
    // Rows of 100 or 300 bytes are already multiples of four, so the loop is empty there.
    for (int y = 0; y < 100; ++y)
      for (int64_t k = l.rowBytes; k < l.stride; ++k) ASSERT_EQ(bits[y * l.stride + k], 0) << y;
    memFree(bits);
  }
}

TEST(DibConversion, AlphaIsCompositedOverWhiteExactly) {
  SplashPixmap gray(4, 1, 4, SplashPixelFormat::Gray8, true, true);
  const uint8_t values[4] = {77, 77, 0, 200};
  const uint8_t alphas[4] = {0, 255, 128, 100};
  std::memcpy(gray.row(0), values, 4);
  std::memcpy(gray.alpha, alphas, 4);
  InfoBuffer b;
  uint8_t* bits = splashBitmapToDib(gray, plat::dibGray8, b.info());
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits[0], 255) << "a = 0 gives white";
  EXPECT_EQ(bits[1], 77) << "a = 255 keeps the value";
  EXPECT_EQ(bits[2], 127) << "v = 0 at a = 128";
  // This is v * a + (255 - a) * 255 with 127 added before the division: 20000 + 39525 + 127 is
  // 59652, and dividing by 255 gives 233.
  EXPECT_EQ(bits[3], (200 * 100 + 155 * 255 + 127) / 255);
  memFree(bits);

  SplashPixmap rgb(1, 1, 4, SplashPixelFormat::Rgb8, true, true);
  const uint8_t px[3] = {0, 128, 255};
  std::memcpy(rgb.row(0), px, 3);
  rgb.alpha[0] = 128;
  bits = splashBitmapToDib(rgb, plat::dibRgb8, b.info());
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits[0], 127);
  // Each channel is composited by itself: 128 at alpha 128 gives (16384 + 32385 + 127) / 255 =
  // 191.
  EXPECT_EQ(bits[1], 191);
  EXPECT_EQ(bits[2], 255);
  EXPECT_EQ(bits[3], 0) << "padding";
  // A red-first DIB swapped for a blit reads blue first.
  plat::BITMAPINFOHEADER h = b.info()->bmiHeader;
  // The swap works in place and takes its dimensions from the header, so the first and third bytes
  // trade values.
  swapDibRedBlue(bits, h);
  EXPECT_EQ(bits[0], 255);
  EXPECT_EQ(bits[2], 127);
  memFree(bits);
  // The buffer was freed just before, and a refused conversion returns null, so nothing is left to
  // release.
  EXPECT_EQ(splashBitmapToDib(rgb, plat::dibGray8, b.info()), nullptr) << "format and mode must agree";
}

}  // namespace
