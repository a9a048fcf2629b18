// The image row converter against its per-pixel reference: seeded random rows in every
// colour family the device meets, into every format, must give the reference's bytes. A
// failing case prints the space, the format and the samples, ready to paste in as a case.
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "devices/ImageRowConverter.h"
#include "interp/GfxColorSpace.h"
#include "interp/ImageColorDecoder.h"
#include "interp/InterpTestUtil.h"
#include "support/TestSupport.h"

namespace {

// Crosses a table of colour spaces with five sample depths and a table of pixel formats, and makes
// a fresh decoder and converter for each combination. Random sample rows go through the converter
// a row at a time and through the static single-pixel conversion, and the two must agree byte for
// byte. Where the converter takes packed bits, the same samples are also packed and must give what
// the unpacked row gives. The space table pins the route an RGB target takes, so a space that
// moves to another route fails even if its bytes are still right.
struct SpaceCase {
  const char* space;
  const char* decode;
  ImageRowConverter::Route rgbRoute;  // the route an RGB target takes
};

// Each pair of a decode array belongs to one component. In [1 0 0.2 0.8 -0.5 1.5] the first is
// reversed, the second narrowed, and the third runs past 0 to 1 at both ends, so an 8-bit sample
// of 255 there means 1.5 before any limiting. The Indexed space has four colours, so from 4 bits
// up samples also fall beyond its last index, 3, and both conversions must treat them alike.
const SpaceCase kSpaces[] = {
    {"/DeviceGray", "null", ImageRowConverter::Route::Lookup},
    {"/DeviceRGB", "null", ImageRowConverter::Route::Channels},
    {"/DeviceRGB", "[1 0 0.2 0.8 -0.5 1.5]", ImageRowConverter::Route::Channels},
    {"[/CalRGB << /WhitePoint [0.95 1 1.09] /Gamma [2.2 2.2 2.2] >>]", "null", ImageRowConverter::Route::Channels},
    {"[/ICCBased << /N 3 >> stream x endstream]", "null", ImageRowConverter::Route::Channels},
    {"/DeviceCMYK", "null", ImageRowConverter::Route::CmykToRgb},
    {"/DeviceCMYK", "[1 0 0 1 0.1 0.9 0 1]", ImageRowConverter::Route::CmykToRgb},
    {"[/ICCBased << /N 4 >> stream x endstream]", "null", ImageRowConverter::Route::CmykToRgb},
    {"[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]", "null",
     ImageRowConverter::Route::Cached},
    {"[/ICCBased << /N 3 /Alternate [/Lab << /WhitePoint [0.9505 1 1.089] >>] >> stream x endstream]", "null",
     ImageRowConverter::Route::Cached},
    {"[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.1 0.7 0.2 0.1] /N 1 >>]",
     "null", ImageRowConverter::Route::Lookup},
    {"[/DeviceN [/Cyan /Spot] /DeviceCMYK << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] >> "
     "stream {0 exch 0.5 mul 3 -1 roll 0} endstream]",
     "null", ImageRowConverter::Route::Cached},
    {"[/Indexed /DeviceRGB 3 <ff000000ff000000ff808080>]", "null", ImageRowConverter::Route::Lookup},
};

struct FormatCase {
  SplashPixelFormat format;
  const char* name;
};
const FormatCase kFormats[] = {{SplashPixelFormat::Rgb8, "Rgb8"},
                               {SplashPixelFormat::Bgr8, "Bgr8"},
                               {SplashPixelFormat::Gray8, "Gray8"},
                               {SplashPixelFormat::Cmyk8, "Cmyk8"}};

// from is an index into the flat sample array, not a pixel number. Without the cast the stream
// would print each uint8_t as a character.
std::string samplesText(const std::vector<uint8_t>& s, int from, int n) {
  std::ostringstream out;
  for (int i = 0; i < n; ++i) out << (i ? " " : "") << static_cast<int>(s[from + i]);
  return out.str();
}

}  // namespace

TEST(ImageRowConverterTest, EveryRouteGivesTheBytesOfThePerPixelReference) {
  // The fixed seed gives the same rows on each run. All combinations draw from this one generator
  // in turn, so adding or reordering cases changes the samples of those that follow.
  std::mt19937 random(20240611);
  for (const SpaceCase& sc : kSpaces) {
    for (int bits : {1, 2, 4, 8, 16}) {
      for (const FormatCase& fc : kFormats) {
        vorn_test::ParsedValue space(sc.space), decode(sc.decode);
        ImageColorDecoder decoder(bits, decode.v, GfxColorSpace::parse(space.v));
        ASSERT_TRUE(decoder.ok) << sc.space;
        ImageRowConverter converter(&decoder, fc.format);
        if (fc.format == SplashPixelFormat::Rgb8) {
          EXPECT_EQ(converter.route(), sc.rgbRoute) << sc.space;
        }
        const int width = 300, nc = decoder.componentCount, n = splashComponents(fc.format);
        // A sample takes one byte even at 16 bits, so the largest is 255 from 8 bits up; below
        // that it is 2^bits - 1, such as 15 at 4 bits.
        const int top = bits >= 8 ? 255 : (1 << bits) - 1;
        // Random samples, with runs of one colour (the cache's hits) and the extremes.
        std::vector<uint8_t> samples(static_cast<size_t>(width) * nc);
        for (int x = 0; x < width; ++x) {
          for (int k = 0; k < nc; ++k) {
            const int r = static_cast<int>(random() % 100);
            samples[x * nc + k] = static_cast<uint8_t>(r < 5 ? 0 : r < 10 ? top : random() % (top + 1));
          }
          if (x > 0 && random() % 4 == 0)
            std::copy(&samples[(x - 1) * nc], &samples[x * nc], &samples[x * nc]);
        }
        std::vector<uint8_t> row(static_cast<size_t>(width) * n), one(4);
        if (converter.takesPackedBits()) {
          // Packed rows of every width up to three bytes give the bytes of the unpacked ones.
          EXPECT_TRUE(bits == 1 && nc == 1) << sc.space;
          for (int w = 1; w <= 24; ++w) {
            // The output has one byte more than the row needs, set to 7, to reveal a write past
            // the last pixel.
            std::vector<uint8_t> packed((w + 7) / 8, 0), fromPacked(static_cast<size_t>(w) * n + 1, 7);
            for (int x = 0; x < w; ++x) packed[x / 8] |= static_cast<uint8_t>(samples[x] << (7 - x % 8));
            // Pixels fill each byte from the top bit down. With w = 10 the second byte holds two
            // pixels, and 0xff >> 2 = 0x3f puts noise in the six bits below them, which must not
            // reach the output.
            if (w % 8) packed.back() |= static_cast<uint8_t>(random() & (0xff >> (w % 8)));  // bits past the row
            converter.convertPackedBits(packed.data(), fromPacked.data(), w);
            converter.convert(samples.data(), row.data(), w);
            ASSERT_EQ(std::memcmp(fromPacked.data(), row.data(), static_cast<size_t>(w) * n), 0)
                << sc.space << " decode " << sc.decode << " format " << fc.name << " width " << w;
            EXPECT_EQ(fromPacked[static_cast<size_t>(w) * n], 7) << "wrote past the row";
          }
        }
        for (int pass = 0; pass < 2; ++pass) {  // the second pass meets a filled cache
          converter.convert(samples.data(), row.data(), width);
          for (int x = 0; x < width; ++x) {
            ImageRowConverter::convertPixel(&decoder, fc.format, &samples[x * nc], one.data());
            for (int k = 0; k < n; ++k) {
              ASSERT_EQ(row[x * n + k], one[k])
                  << "space " << sc.space << " decode " << sc.decode << " bits " << bits << " format " << fc.name
                  << " samples {" << samplesText(samples, x * nc, nc) << "} byte " << k;
            }
          }
        }
      }
    }
  }
}
