/*
 * Checks how colour spaces are parsed from PDF text and how they convert colours to RGB, gray and
 * CMYK. parse turns a text into a space or null, and an ErrorCapture alive at that moment collects
 * the messages. color builds the input components, and rgbOf, grayOf and cmykOf return a
 * conversion's result by value, so one line can state one case. Components are fixed-point numbers
 * with 16 fraction bits. Most expected values are therefore exact integers, and the failing texts
 * are kept in tables with their messages.
 */
#include <memory>

#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/InterpTestUtil.h"
#include "support/TestSupport.h"

using vorn_test::ErrorCapture;
using vorn_test::ParsedValue;

namespace {

// The parsed value ends with this function while the space lives on, so the space must not depend
// on it. The returned pointer owns the space.
std::unique_ptr<GfxColorSpace> parse(const std::string& text) {
  ParsedValue p(text);
  return std::unique_ptr<GfxColorSpace>(GfxColorSpace::parse(p.v));
}

// Values are raw fixed point: kOne / 4 means 0.25, while a plain 1 would mean 1/65536. The list
// may not be longer than the component array.
ColorComponents color(std::initializer_list<int32_t> values) {
  ColorComponents c;
  int i = 0;
  for (int32_t v : values) c.c[i++] = v;
  return c;
}

RgbComponents rgbOf(const GfxColorSpace& cs, const ColorComponents& c) {
  RgbComponents rgb;
  cs.toRgb(c, &rgb);
  return rgb;
}

int32_t grayOf(const GfxColorSpace& cs, const ColorComponents& c) {
  int32_t g;
  cs.toGray(c, &g);
  return g;
}

CmykComponents cmykOf(const GfxColorSpace& cs, const ColorComponents& c) {
  CmykComponents k;
  cs.toCmyk(c, &k);
  return k;
}

// A macro, so that a failure is reported at the calling line. The argument is evaluated once for
// each component: a call such as rgbOf(...) runs three times and must have no side effects.
#define EXPECT_RGB(rgb, R, G, B) \
  do {                           \
    EXPECT_EQ((rgb).r, R);       \
    EXPECT_EQ((rgb).g, G);       \
    EXPECT_EQ((rgb).b, B);       \
  } while (0)

#define EXPECT_CMYK(k4, C, M, Y, K) \
  do {                              \
    EXPECT_EQ((k4).c, C);           \
    EXPECT_EQ((k4).m, M);           \
    EXPECT_EQ((k4).y, Y);           \
    EXPECT_EQ((k4).k, K);           \
  } while (0)

const int32_t kOne = 65536;

}  // namespace

TEST(ColorSpaceTest, DeviceConversions) {
  GfxDeviceGrayColorSpace gray;
  GfxDeviceRGBColorSpace rgb;
  GfxDeviceCMYKColorSpace cmyk;
  GfxCalRGBColorSpace calRgb;

  EXPECT_EQ(grayOf(rgb, color({kOne, kOne, kOne})), kOne);
  // The two RGB spaces weight red differently: 0.299 * 65536 is 19595.3 here, and 0.3 * 65536 is
  // 19660.8, rounded to 19661, for the device space.
  EXPECT_EQ(grayOf(calRgb, color({kOne, 0, 0})), 19595);
  EXPECT_EQ(grayOf(rgb, color({kOne, 0, 0})), 19661);
  // CMYK is not converted by plain complements, which would give full green for yellow and 0 0 0
  // for black. Pure yellow keeps a little less green, and full K stays a dark gray.
  EXPECT_RGB(rgbOf(cmyk, color({0, 0, kOne, 0})), kOne, 62193, 0);
  EXPECT_RGB(rgbOf(cmyk, color({0, 0, 0, kOne})), 8998, 7969, 8224);
  EXPECT_RGB(rgbOf(cmyk, color({0, 0, 0, 0})), kOne, kOne, kOne);
  // The part shared by the three complements moves into K. Black has complements 1 1 1, so all of
  // it becomes K; red has 0 1 1, so K stays 0.
  EXPECT_CMYK(cmykOf(rgb, color({0, 0, 0})), 0, 0, 0, kOne);
  EXPECT_CMYK(cmykOf(rgb, color({kOne, 0, 0})), 0, kOne, kOne, 0);
  // Input outside 0 to kOne is limited before it is converted.
  EXPECT_EQ(grayOf(gray, color({-5})), 0);
  EXPECT_EQ(grayOf(gray, color({kOne * 3})), kOne);
  // Gray goes into K alone: 1 - 0.25 = 0.75, which is 49152.
  EXPECT_CMYK(cmykOf(gray, color({kOne / 4})), 0, 0, 0, 49152);
  EXPECT_EQ(grayOf(cmyk, color({0, 0, 0, 0})), kOne);
  EXPECT_RGB(rgbOf(rgb, color({-1, kOne + 1, 5})), 0, kOne, 5);

  ColorComponents initial;
  cmyk.initialColor(&initial);
  EXPECT_EQ(initial.c[3], kOne);
}

TEST(ColorSpaceTest, ParseNamesAndArrays) {
  // A row with kind -1 must give null and its message; the other rows must give that kind. A name
  // alone is enough for the device spaces and Pattern, but CalRGB needs its array with a
  // dictionary. Extra elements are ignored after DeviceRGB and refused after Pattern's one
  // underlying space.
  struct Case {
    const char* text;
    int kind;  // -1: fails
    const char* message;
  } cases[] = {
      {"/DeviceGray", csDeviceGray, nullptr},
      {"/G", csDeviceGray, nullptr},
      {"/RGB", csDeviceRGB, nullptr},
      {"/CMYK", csDeviceCMYK, nullptr},
      {"/Pattern", csPattern, nullptr},
      {"[/DeviceRGB /ignored]", csDeviceRGB, nullptr},
      {"[/CalGray << /Gamma 2.2 >>]", csCalGray, nullptr},
      {"[/CalRGB << /Matrix [1 0 0 0 1 0 0 0 1] >>]", csCalRGB, nullptr},
      {"[/Lab << /WhitePoint [0.95 1 1.09] >>]", csLab, nullptr},
      {"[/Pattern]", csPattern, nullptr},
      {"[/Pattern /DeviceRGB]", csPattern, nullptr},
      {"/CalRGB", -1, "Bad color space 'CalRGB'"},
      {"[/Foo]", -1, "Bad color space"},
      {"[1 2]", -1, "Bad color space"},
      {"[]", -1, "Bad color space"},
      {"12", -1, "Bad color space - expected name or array"},
      {"[/CalGray 5]", -1, "Bad CalGray color space"},
      {"[/CalRGB]", -1, "Bad CalRGB color space"},
      {"[/Lab 1]", -1, "Bad Lab color space"},
      {"[/Lab << /WhitePoint [0.95 0 1.09] >>]", -1, "Bad Lab color space (WhitePoint)"},
      {"[/Lab << /WhitePoint [-1 1 1] >>]", -1, "Bad Lab color space (WhitePoint)"},
      {"[/Pattern /DeviceRGB /x]", -1, "Bad Pattern color space"},
      {"[/Pattern /Nope]", -1, "Bad Pattern color space (underlying color space)"},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so that a message from an earlier row cannot satisfy this one.
    ErrorCapture errors;
    auto cs = parse(c.text);
    if (c.kind < 0) {
      EXPECT_EQ(cs, nullptr) << c.text;
      EXPECT_TRUE(errors.contains(c.message)) << c.text << "\n" << errors.joined();
    } else {
      ASSERT_NE(cs, nullptr) << c.text << "\n" << errors.joined();
      EXPECT_EQ(cs->kind(), c.kind) << c.text;
      std::unique_ptr<GfxColorSpace> copy(cs->clone());
      EXPECT_EQ(copy->kind(), c.kind);
    }
  }
  auto pat = parse("[/Pattern /DeviceRGB]");
  // The cast relies on the kind, which the table above has checked for the same text. A Pattern
  // without an underlying space holds null there, so users of the field must test it.
  EXPECT_EQ(static_cast<GfxPatternColorSpace*>(pat.get())->underlying->kind(), csDeviceRGB);
  auto bare = parse("[/Pattern]");
  EXPECT_EQ(static_cast<GfxPatternColorSpace*>(bare.get())->underlying, nullptr);
  EXPECT_EQ(bare->componentCount(), 0);
  // A Pattern space has no components of its own and converts to black.
  EXPECT_CMYK(cmykOf(*bare, color({})), 0, 0, 0, kOne);
}

TEST(ColorSpaceTest, Lab) {
  auto lab = parse("[/Lab << /WhitePoint [1 1 1] /Range [-50 50 10 60] >>]");
  ASSERT_NE(lab, nullptr);
  auto* l = static_cast<GfxLabColorSpace*>(lab.get());
  // The factor scales red so that the white point comes out as 1. For white point 1 1 1 the matrix
  // row adds up to 1.204782, so kr is about 0.83.
  EXPECT_DOUBLE_EQ(l->kr, 1 / (3.240449 - 1.537136 - 0.498531));
  EXPECT_RGB(rgbOf(*lab, color({0, 0, 0})), 0, 0, 0);
  // L runs from 0 to 100, not to 1, so white is 100 * kOne. The result passes through floating
  // point, hence the tolerance of 2.
  RgbComponents white = rgbOf(*lab, color({100 * kOne, 0, 0}));
  EXPECT_NEAR(white.r, kOne, 2);
  EXPECT_NEAR(white.g, kOne, 2);
  ColorComponents init;
  lab->initialColor(&init);
  EXPECT_EQ(init.c[1], 0);
  // The initial value is 0 moved into the range: a may be 0, but b starts at 10.
  EXPECT_EQ(init.c[2], 10 * kOne);
  double low[3], range[3];
  lab->decodeRanges(low, range, 255);
  // range holds the width, not the upper end: b runs from 10 to 60, so its width is 50.
  EXPECT_EQ(range[0], 100);
  EXPECT_EQ(low[1], -50);
  EXPECT_EQ(range[2], 50);
}

TEST(ColorSpaceTest, Indexed) {
  // The highest index is 1, so the table has two entries of three bytes: red, then green.
  auto cs = parse("[/Indexed /DeviceRGB 1 <FF000000FF00>]");
  ASSERT_NE(cs, nullptr);
  // The component is the index itself in fixed point: kOne is entry 1, not the top of the table.
  EXPECT_RGB(rgbOf(*cs, color({kOne})), 0, kOne, 0);
  EXPECT_RGB(rgbOf(*cs, color({0})), kOne, 0, 0);
  // Indexes outside 0..indexHigh are limited to it.
  EXPECT_RGB(rgbOf(*cs, color({200 * kOne})), 0, kOne, 0);
  EXPECT_RGB(rgbOf(*cs, color({-7 * kOne})), kOne, 0, 0);
  // Adding a half to round this value would overflow 32 bits, so the limit has to hold here too.
  EXPECT_RGB(rgbOf(*cs, color({INT32_MAX})), 0, kOne, 0);
  std::unique_ptr<GfxColorSpace> copy(cs->clone());
  EXPECT_RGB(rgbOf(*copy, color({kOne})), 0, kOne, 0);
  double low[1], range[1];
  cs->decodeRanges(low, range, 15);
  // The range equals the largest sample, so a 4-bit sample from 0 to 15 is used directly as the
  // index.
  EXPECT_EQ(range[0], 15);

  auto fromStream = parse("[/I /DeviceGray 2 << >> stream \x10\x20\x30 endstream]");
  ASSERT_NE(fromStream, nullptr);
  EXPECT_EQ(grayOf(*fromStream, color({2 * kOne})), 0x30 * kOne / 255);

  // The table must hold (highest index + 1) * components bytes. The first row has 5 where 2 * 3
  // are needed, and the last has 2 where 4 are needed. The highest index must be an integer, so
  // 1.5 fails.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[/Indexed /DeviceRGB 1 <FF000000FF>]", "Bad Indexed color space (lookup table string too short)"},
      {"[/Indexed /DeviceRGB 256 <00>]", "Bad Indexed color space (invalid indexHigh value)"},
      {"[/Indexed /DeviceRGB -1 <00>]", "Bad Indexed color space (invalid indexHigh value)"},
      {"[/Indexed /DeviceRGB 1.5 <00>]", "Bad Indexed color space (hival)"},
      {"[/Indexed /DeviceRGB 1]", "Bad Indexed color space"},
      {"[/Indexed /Nope 1 <00>]", "Bad Indexed color space (base color space)"},
      {"[/Indexed /DeviceGray 1 /x]", "Bad Indexed color space (lookup table)"},
      {"[/Indexed /DeviceGray 3 << >> stream \x01\x02 endstream]",
       "Bad Indexed color space (lookup table stream too short)"},
  };
  for (const Case& c : cases) {
    ErrorCapture errors;
    EXPECT_EQ(parse(c.text), nullptr) << c.text;
    EXPECT_TRUE(errors.contains(c.message)) << c.text << "\n" << errors.joined();
  }
}

TEST(ColorSpaceTest, ICCBased) {
  auto cmyk = parse("[/ICCBased << /N 4 >> stream x endstream]");
  ASSERT_NE(cmyk, nullptr);
  EXPECT_EQ(cmyk->componentCount(), 4);
  // The stream holds no real profile, so N picks the conversion: four components give the same
  // yellow as DeviceCMYK above.
  EXPECT_RGB(rgbOf(*cmyk, color({0, 0, kOne, 0})), kOne, 62193, 0);
  auto ranged = parse("[/ICCBased << /N 3 /Range [0.5 1 -2 -1 0 1] >> stream x endstream]");
  ASSERT_NE(ranged, nullptr);
  ColorComponents init;
  ranged->initialColor(&init);
  // Each component starts at 0 moved into its Range: 0.5 to 1 gives 0.5, -2 to -1 gives -1, and 0
  // to 1 keeps 0.
  EXPECT_EQ(init.c[0], kOne / 2);
  EXPECT_EQ(init.c[1], -kOne);
  EXPECT_EQ(init.c[2], 0);
  auto alt = parse("[/ICCBased << /N 1 /Alternate /DeviceGray >> stream x endstream]");
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(static_cast<GfxICCBasedColorSpace*>(alt.get())->alternate->kind(), csDeviceGray);

  // N must be an integer, so 3.0 fails like 0 and -3, while 2 is read but not supported. An
  // alternate space must have N components, which DeviceCMYK does not for N 3.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[/ICCBased << /N 2 >> stream x endstream]", "Bad ICCBased color space - invalid N"},
      {"[/ICCBased << /N 0 >> stream x endstream]", "Bad ICCBased color space (N)"},
      {"[/ICCBased << /N -3 >> stream x endstream]", "Bad ICCBased color space (N)"},
      {"[/ICCBased << /N 3.0 >> stream x endstream]", "Bad ICCBased color space (N)"},
      {"[/ICCBased << /N 3 >>]", "Bad ICCBased color space (stream)"},
      {"[/ICCBased << /N 3 /Alternate /DeviceCMYK >> stream x endstream]",
       "Bad ICCBased color space (alternate color space)"},
  };
  for (const Case& c : cases) {
    ErrorCapture errors;
    EXPECT_EQ(parse(c.text), nullptr) << c.text;
    EXPECT_TRUE(errors.contains(c.message)) << c.text << "\n" << errors.joined();
  }
}

TEST(ColorSpaceTest, SeparationAndDeviceN) {
  // An exponential function from 1 down to 0 with exponent 1, so it returns 1 - x: full tint
  // becomes gray 0, which is black.
  const char* invert = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";
  auto none = parse(std::string("[/Separation /None /DeviceGray ") + invert + "]");
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->paintsNothing());
  auto sep = parse(std::string("[/Separation /Spot /DeviceGray ") + invert + "]");
  ASSERT_NE(sep, nullptr);
  EXPECT_FALSE(sep->paintsNothing());
  EXPECT_EQ(grayOf(*sep, color({kOne})), 0);
  EXPECT_EQ(grayOf(*sep, color({0})), kOne);
  ColorComponents init;
  sep->initialColor(&init);
  // A tint starts at full strength, unlike the additive spaces.
  EXPECT_EQ(init.c[0], kOne);

  // A tint transform with fewer outputs than the alternate has components: the others are 0.
  auto shortFn = parse(std::string("[/Separation /Spot /DeviceRGB ") + invert + "]");
  ASSERT_NE(shortFn, nullptr);
  EXPECT_RGB(rgbOf(*shortFn, color({0})), kOne, 0, 0);
  // An identity transform writes 32 outputs; only the alternate's three are used.
  auto ident = parse("[/DeviceN [/Cyan /Magenta /Yellow] /DeviceRGB /Identity]");
  ASSERT_NE(ident, nullptr);
  EXPECT_RGB(rgbOf(*ident, color({kOne / 2, kOne, 0})), kOne / 2, kOne, 0);

  auto devn = parse(std::string("[/DeviceN [/None /Cyan] /DeviceGray ") + invert + " << >>]");
  ASSERT_NE(devn, nullptr);
  // One None among the names is not enough: a DeviceN space paints nothing only when all its names
  // are None, as in allNone below.
  EXPECT_FALSE(devn->paintsNothing());
  EXPECT_EQ(devn->componentCount(), 2);
  auto allNone = parse(std::string("[/DeviceN [/None /None] /DeviceGray ") + invert + "]");
  ASSERT_NE(allNone, nullptr);
  EXPECT_TRUE(allNone->paintsNothing());
  std::unique_ptr<GfxColorSpace> copy(allNone->clone());
  // The clone has to carry this flag along, or a copied space would start to paint.
  EXPECT_TRUE(copy->paintsNothing());

  std::string names = "[";
  for (int i = 0; i < 33; ++i) names += "/C" + std::to_string(i) + " ";
  ErrorCapture errors;
  auto wide = parse("[/DeviceN " + names + "] /DeviceGray " + invert + "]");
  // Too many names do not fail the parse: the space is cut to 32 components and the error is only
  // reported.
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->componentCount(), 32);
  EXPECT_TRUE(errors.contains("DeviceN color space with too many (33 > 32) components"));

  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"[/Separation /Spot /DeviceGray]", "Bad Separation color space"},
      {"[/Separation 5 /DeviceGray /Identity]", "Bad Separation color space (name)"},
      {"[/Separation /Spot /Nope /Identity]", "Bad Separation color space (alternate color space)"},
      {"[/Separation /Spot /DeviceGray 7]", "Expected function dictionary or stream"},
      {"[/DeviceN [/A] /DeviceGray]", "Bad DeviceN color space"},
      {"[/DeviceN /A /DeviceGray /Identity]", "Bad DeviceN color space (names)"},
      {"[/DeviceN [/A 3] /DeviceGray /Identity]", "Bad DeviceN color space (names)"},
      {"[/DeviceN [/A] /Nope /Identity]", "Bad DeviceN color space (alternate color space)"},
  };
  for (const Case& c : cases) {
    ErrorCapture e;
    EXPECT_EQ(parse(c.text), nullptr) << c.text;
    EXPECT_TRUE(e.contains(c.message)) << c.text << "\n" << e.joined();
  }
}

TEST(ColorSpaceTest, NestingIsLimited) {
  std::string text = "/DeviceRGB";
  // Each pass wraps the text in one more Indexed space. Every layer has one entry and enough table
  // bytes, so the expected message is about depth alone. Without a limit, the parser's recursion
  // would go as deep as the input asks.
  for (int i = 0; i < 30; ++i) text = "[/Indexed " + text + " 0 <000000>]";
  ErrorCapture errors;
  EXPECT_EQ(parse(text), nullptr);
  EXPECT_TRUE(errors.contains("Bad color space (nested too deep)")) << errors.joined();
}
