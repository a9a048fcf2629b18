/*
 * Turns PDF text for a Decode array and a colour space into image decoders, then checks the tables
 * and pixel colours that come out, in fixed point with 65536 as full intensity. A decoder reports
 * bad input through its ok flag, not a null pointer. Tests read the lookup tables directly or
 * convert one pixel at a time, with the gray helper feeding a single sample byte.
 */
#include <memory>

#include "interp/GfxColorSpace.h"
#include "interp/ImageColorDecoder.h"
#include "interp/InterpTestUtil.h"
#include "support/TestSupport.h"

using vorn_test::ErrorCapture;
using vorn_test::ParsedValue;

namespace {

const int32_t kOne = 65536;

// The text "null" stands for an absent Decode array. Both parsed values are released on return, so
// the decoder has to manage without them afterwards.
std::unique_ptr<ImageColorDecoder> decoder(int bits, const std::string& decode, const std::string& space) {
  ParsedValue d(decode);
  ParsedValue cs(space);
  return std::make_unique<ImageColorDecoder>(bits, d.v, GfxColorSpace::parse(cs.v));
}

int32_t gray(const ImageColorDecoder& dec, unsigned char sample) {
  int32_t g;
  dec.pixelToGray(&sample, &g);
  return g;
}

}  // namespace

TEST(ImageColorDecoderTest, TablesFollowDecode) {
  auto plain = decoder(1, "null", "/DeviceGray");
  ASSERT_TRUE(plain->ok);
  EXPECT_EQ(plain->lookup[0][0], 0);
  EXPECT_EQ(plain->lookup[0][1], kOne);
  auto inverted = decoder(1, "[1 0]", "/DeviceGray");
  EXPECT_EQ(inverted->lookup[0][0], kOne);
  EXPECT_EQ(inverted->lookup[0][1], 0);

  auto rgb = decoder(8, "[0 1 0 1 0 1]", "/DeviceRGB");
  auto rgbDefault = decoder(8, "null", "/DeviceRGB");
  ASSERT_TRUE(rgb->ok);
  for (int s = 0; s < 256; ++s) EXPECT_EQ(rgb->lookup[2][s], rgbDefault->lookup[2][s]);
  unsigned char px[3] = {255, 0, 128};
  RgbComponents out;
  rgb->pixelToRgb(px, &out);
  EXPECT_EQ(out.r, kOne);
  EXPECT_EQ(out.b, saturateToInt(128 / 255.0 * 65536));

  // Two pairs for three components, a name among the numbers and a non-array are refused, while a
  // surplus pair below is reported and ignored.
  EXPECT_FALSE(decoder(8, "[0 1 0 1]", "/DeviceRGB")->ok);
  EXPECT_FALSE(decoder(8, "[0 1 /x 1 0 1]", "/DeviceRGB")->ok);
  EXPECT_FALSE(decoder(8, "/Decode", "/DeviceRGB")->ok);
  ErrorCapture errors;
  auto extra = decoder(8, "[0 1 0 1 0 1 0 1]", "/DeviceRGB");
  EXPECT_TRUE(extra->ok);
  EXPECT_EQ(extra->componentCount, 3);
  EXPECT_TRUE(errors.contains("Too many elements in Decode array"));
}

TEST(ImageColorDecoderTest, BitWidths) {
  for (int bits : {0, 3, 5, 12, 32, -1}) EXPECT_FALSE(decoder(bits, "null", "/DeviceGray")->ok) << bits;
  for (int bits : {1, 2, 4, 8, 16}) EXPECT_TRUE(decoder(bits, "null", "/DeviceGray")->ok) << bits;
  // 16-bit images pass the high byte: 0xFF is white, not nearly black.
  auto wide = decoder(16, "null", "/DeviceGray");
  EXPECT_EQ(gray(*wide, 0xFF), kOne);
  EXPECT_EQ(gray(*wide, 0x80), saturateToInt(128 / 255.0 * 65536));
  // A byte beyond a narrow image's largest sample reads as that sample.
  auto two = decoder(2, "null", "/DeviceGray");
  EXPECT_EQ(gray(*two, 3), kOne);
  EXPECT_EQ(gray(*two, 200), kOne);
}

TEST(ImageColorDecoderTest, IndexedAndSeparation) {
  // The palette has five bytes but the highest index is 3, so limiting by string length instead
  // would give FF for sample 200.
  auto idx = decoder(8, "null", "[/Indexed /DeviceGray 3 <00408000FF>]");
  ASSERT_TRUE(idx->ok);
  EXPECT_EQ(idx->lookupComponentCount, 1);
  EXPECT_EQ(gray(*idx, 0), 0);
  EXPECT_EQ(gray(*idx, 2), saturateToInt(0x80 / 255.0 * 65536));
  EXPECT_EQ(gray(*idx, 200), 0);  // index limited to indexHigh 3 (byte 00)
  unsigned char five = 5;
  ColorComponents c;
  // pixelToColor stays in the Indexed space: it returns the index 5 itself, neither looked up nor
  // limited to 3.
  idx->pixelToColor(&five, &c);
  EXPECT_EQ(c.c[0], 5 * kOne);

  std::string ramp = "<";
  // Entry i becomes the byte i * 16, giving 00, 10, up to F0.
  for (int i = 0; i < 16; ++i) ramp += "0123456789ABCDEF"[i] + std::string("0");
  ramp += ">";
  auto fwd = decoder(4, "[0 15]", "[/Indexed /DeviceGray 15 " + ramp + "]");
  // The reversed Decode turns sample 2 into index 13, whose palette byte is 208.
  auto rev = decoder(4, "[15 0]", "[/Indexed /DeviceGray 15 " + ramp + "]");
  for (int s = 0; s < 16; ++s) {
    EXPECT_EQ(gray(*fwd, s), saturateToInt(s * 16 / 255.0 * 65536)) << s;
    EXPECT_EQ(gray(*rev, s), saturateToInt((15 - s) * 16 / 255.0 * 65536)) << s;
  }

  // The tint function yields 1 - tint, so sample 0 is white and sample 1 black.
  auto sep = decoder(1, "null", "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]");
  ASSERT_TRUE(sep->ok);
  EXPECT_EQ(gray(*sep, 0), kOne);
  EXPECT_EQ(gray(*sep, 1), 0);
  RgbComponents rgb;
  unsigned char one = 1;
  sep->pixelToRgb(&one, &rgb);
  EXPECT_EQ(rgb.g, 0);
}
