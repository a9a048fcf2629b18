// Images, inline images, forms, transparency groups, soft masks and the gs parameters:
// the device calls they make and their failures.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interp/ContentTestUtil.h"
#include "reader/AnnotationBorder.h"
#include "support/TestSupport.h"

using interp_test::count;
using interp_test::lines;
using interp_test::select;
using interp_test::traceContent;

namespace {

// Short pieces of content run through the interpreter against a recording device, and the tests
// compare the recorded calls and the reported messages with expected text. The resources are
// constants in value text, one per group of tests, and a case picks its entry by name with Do or
// gs. Where a table compares lines(), an extra or reordered call fails the case, while select()
// narrows the trace to the operations in question. Some tests use devices of their own to show
// what happens when patterns are filled or images ignored. The last part calls drawAppearance
// directly instead of executing content.
const char* const kImages =
    "<< /ColorSpace << /CS0 /DeviceCMYK >> /XObject <<"
    " /Rgb << /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >> hexstream <0102030405FF>"
    " /Stencil << /Subtype /Image /Width 8 /Height 2 /ImageMask true /Decode [1 0] >> hexstream <F00F>"
    " /Soft << /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"
    "   /SMask << /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >> hexstream <1020> >>"
    "   hexstream <AABB>"
    " /Masked << /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"
    "   /Mask << /Width 8 /Height 1 /ImageMask true /Decode [1 0] >> hexstream <FF> >> hexstream <AABB>"
    " /Key << /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8"
    "   /Mask [0 10 0 10 0 10] >> hexstream <000000>"
    " /ShortKey << /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8"
    "   /Mask [0 10] >> hexstream <000000>"
    " /Named << /Subtype /Image /Width 1 /Height 1 /ColorSpace /CS0 /BitsPerComponent 8 >> hexstream <00000000>"
    " /Indexed << /Subtype /Image /Width 8 /Height 1 /BitsPerComponent 1"
    "   /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] >> hexstream <FF>"
    " /Zero << /Subtype /Image /Width 0 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >> hexstream <00>"
    " /Huge << /Subtype /Image /Width 70000 /Height 70000 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"
    "   hexstream <00>"
    " /NoBpc << /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray >> hexstream <00>"
    " /BadMaskFlag << /Subtype /Image /Width 1 /Height 1 /ImageMask 2 >> hexstream <00>"
    " /BadBits << /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 3 >> hexstream <00>"
    " /RgbSoftMask << /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"
    "   /SMask << /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >> hexstream <000000> >>"
    "   hexstream <00>"
    " >> >>";

// In the data fields the number before the colon is the count of bytes read: Rgb has 2 x 1 pixels
// of 3 bytes, so 6, and Stencil has two rows of 8 one-bit pixels, so 2. Equal bytes give equal
// text after the colon, as the single FF byte does for the mask of Masked and for Indexed.
TEST(Images, DeviceCallsAndFailures) {
  struct Case {
    const char* name;
    const char* line;  // null: "Bad image parameters"
  } cases[] = {
      {"Rgb", "paintImage ref=inline w=2 h=1 cs=DeviceRGB bpc=8 comps=3 colorKey=- inline=0 data=6:2cd10035"},
      {"Stencil", "paintStencilMask ref=inline w=8 h=2 invert=1 inline=0 data=2:a111a520"},
      {"Soft", "paintSoftMaskedImage ref=inline w=2 h=1 cs=DeviceGray bpc=8 comps=1 maskW=2 maskH=1 maskBpc=8 "
               "data=2:95a05872 maskData=2:919e70bd"},
      {"Masked", "paintMaskedImage ref=inline w=2 h=1 cs=DeviceGray bpc=8 comps=1 maskW=8 maskH=1 maskInvert=1 "
                 "data=2:95a05872 maskData=1:7a0b824e"},
      {"Key", "paintImage ref=inline w=1 h=1 cs=DeviceRGB bpc=8 comps=3 colorKey=[0 10 0 10 0 10] inline=0 "
              "data=3:4ab0f7b7"},
      // A colour key of the wrong length does not fit the image: it draws unmasked.
      {"ShortKey", "paintImage ref=inline w=1 h=1 cs=DeviceRGB bpc=8 comps=3 colorKey=- inline=0 data=3:4ab0f7b7"},
      {"Named", "paintImage ref=inline w=1 h=1 cs=DeviceCMYK bpc=8 comps=4 colorKey=- inline=0 data=4:4b95f515"},
      {"Indexed", "paintImage ref=inline w=8 h=1 cs=Indexed bpc=1 comps=1 colorKey=- inline=0 data=1:7a0b824e"},
      {"Zero", nullptr},
      {"Huge", nullptr},  // 14.7 GB of samples: sizes must fit in 31 bits
      {"NoBpc", nullptr},
      {"BadMaskFlag", nullptr},
      {"BadBits", nullptr},
      {"RgbSoftMask", nullptr},
  };
  for (const Case& c : cases) {
    // A new capture for each case, made before the content runs, so that a message counts for the
    // case that caused it and not for a later one.
    vorn_test::ErrorCapture errors;
    const std::string trace = traceContent(std::string("/") + c.name + " Do", kImages);
    // Only the four painting operations are compared here, so other calls in the trace do not
    // matter to this test.
    const std::vector<std::string> painted =
        select(trace, {"paintImage", "paintStencilMask", "paintMaskedImage", "paintSoftMaskedImage"});
    // A good image must be painted once and without a message; a bad one must reach none of the
    // four calls and report exactly one message. A case that painted and also complained would
    // fail either way.
    if (c.line) {
      EXPECT_EQ(painted, std::vector<std::string>{c.line}) << c.name;
      EXPECT_TRUE(errors.errors().empty()) << c.name << "\n" << errors.joined();
    } else {
      EXPECT_TRUE(painted.empty()) << c.name;
      EXPECT_EQ(errors.messages(), std::vector<std::string>{"Bad image parameters"}) << c.name;
    }
  }
}

namespace {

// Calls back like a device that fills patterns itself, so that the trace shows the fill.
class PatternMaskDevice : public TraceOutputDev {
 public:
  PatternMaskDevice() : TraceOutputDev(nullptr, Options()) {}
  void fillStencilMaskWithPattern(GraphicsState* state, ContentInterpreter* interpreter, const PdfValue& ref,
                                  Stream* stream, int width, int height, bool invert, bool inlineImage) override {
    // The base call comes first because it records the line and reads the mask data. For an inline
    // image those bytes lie in the content itself, so they have to be consumed before the pattern
    // is painted and the content goes on.
    TraceOutputDev::fillStencilMaskWithPattern(state, interpreter, ref, stream, width, height, invert, inlineImage);
    interpreter->fillImageBoxWithPattern();
  }
};

// A stencil under a shading pattern, a tiling pattern and a plain colour.
const char* const kPatternMasks =
    "<< /XObject << /Stencil << /Subtype /Image /Width 8 /Height 2 /ImageMask true /Decode [1 0] >> "
    "hexstream <F00F> >> /Pattern << /Sh << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray "
    "/Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> "
    "/Ti << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << >> >> "
    "stream\n0 0 1 1 re f endstream >> /ColorSpace << /UP [/Pattern /DeviceRGB] >> >>";

}  // namespace

// A stencil mask painted in a Pattern space goes to the device with the pattern; the base
// paints it as a plain stencil mask, a device that fills patterns gets the pattern painted
// over the image's unit square once it has read the mask.
TEST(Images, StencilMasksFilledWithPatterns) {
  // Three masks in a row: the XObject under the shading, an inline one under the uncoloured tiling
  // with the tint 1 0 0, and the XObject again after 0 g has left the Pattern space. The inline
  // data 0F> is one byte, which is one row of 8 pixels. The closing stroke shows that reading
  // resumed at the right place after EI.
  const std::string content = "/Pattern cs /Sh scn /Stencil Do /UP cs 1 0 0 /Ti scn "
                              "BI /W 8 /H 1 /IM true /F /AHx ID 0F> EI 0 g /Stencil Do 0 0 m 1 1 l S";
  // The recording device notes the pattern call without turning it into paintStencilMask, so that
  // operation appears once, for the mask painted in plain grey.
  EXPECT_EQ(select(traceContent(content, kPatternMasks), {"fillStencilMaskWithPattern", "paintStencilMask",
                                                          "strokePath"}),
            (std::vector<std::string>{
                "fillStencilMaskWithPattern ref=inline w=8 h=2 invert=1 inline=0 pattern=shading type=2 "
                "data=2:a111a520",
                "fillStencilMaskWithPattern ref=inline w=8 h=1 invert=0 inline=1 pattern=tiling paint=2 "
                "data=1:0a0c64fe",
                "paintStencilMask ref=inline w=8 h=2 invert=1 inline=0 data=2:a111a520", "strokePath m 0 0 l 1 1"}));

  // A device that fills the pattern: the unit square clips, the pattern paints through it,
  // in states of their own; the content after the inline image is read as before.
  PatternMaskDevice filler;
  // The set-up calls are cleared as in traceContent, but the lines of the page end stay in this
  // trace. The checks below look lines up by their text or relative to a mask line, so the tail
  // does not disturb them.
  interp_test::runContent(&filler, content, kPatternMasks,
                          nullptr, nullptr, [](OutputDev* d) { static_cast<TraceOutputDev*>(d)->clear(); });
  const std::vector<std::string> calls = lines(filler.text());
  // Gives the index of the first call that begins with the text, or -1. Matching the beginning
  // lets the searches below leave out the pattern and data fields.
  auto at = [&](const std::string& line) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].compare(0, line.size(), line) == 0) return static_cast<int>(i);
    return -1;
  };
  const int shading = at("fillStencilMaskWithPattern ref=inline w=8 h=2");
  const int tiling = at("fillStencilMaskWithPattern ref=inline w=8 h=1");
  // These are assertions and not expectations because both indexes are used to address calls
  // below; with -1 the offsets would point at unrelated lines.
  ASSERT_GE(shading, 0);
  ASSERT_GT(tiling, shading);
  // The fixed offsets demand that these calls follow the mask line directly, with nothing recorded
  // in between. The clip is the unit square, which the current matrix maps onto the area of the
  // image.
  EXPECT_EQ(calls[shading + 1], "pushState");
  EXPECT_EQ(calls[shading + 2], "pushState");
  EXPECT_EQ(calls[shading + 3], "clipWithPath m 0 0 l 1 0 l 1 1 l 0 1 l 0 0 h");
  // An uncoloured tiling has no colour of its own: it takes the space under the pattern space,
  // DeviceRGB from /UP, and the tint given to scn.
  EXPECT_EQ(calls[tiling + 3], "applyFillColorSpace DeviceRGB 3");
  // The search begins at the tiling mask, so a colour set earlier in the content cannot satisfy
  // it.
  EXPECT_NE(std::find(calls.begin() + tiling, calls.end(), "applyFillColor 1 0 0"), calls.end());
  // If a state pushed for a pattern were not popped, the unit-square clip would stay in force for
  // the content that follows.
  EXPECT_EQ(count(filler.text(), "pushState"), count(filler.text(), "popState"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "strokePath m 0 0 l 1 1"), calls.end());

  // A device with the base behaviour paints the masks as plain stencil masks.
  struct BaseDevice : OutputDev {
    // The three queries have to be answered by any device; the masks and strokes are counted by
    // the two overrides below.
    bool isTopDown() override { return true; }
    bool wantsGlyphCalls() override { return true; }
    bool runsType3Glyphs() override { return false; }
    void paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                          bool invert, bool inlineImage) override {
      ++masks;
      // The base version still has to run, since it reads and drops the mask data. Without it the
      // bytes of the inline image would be left in the content and be parsed as operators.
      OutputDev::paintStencilMask(state, ref, stream, width, height, invert, inlineImage);
    }
    void strokePath(GraphicsState*) override { ++strokes; }
    int masks = 0, strokes = 0;
  } base;
  interp_test::runContent(&base, content, kPatternMasks);
  // Both patterned masks arrive here as well as the plain one: 2 + 1 = 3. The single stroke shows
  // that the content after them was still executed.
  EXPECT_EQ(base.masks, 3);
  EXPECT_EQ(base.strokes, 1);
}

TEST(Images, SkippedForDevicesWithoutNonText) {
  TraceOutputDev::Options options;
  // With this option off the image is not recorded, although /Rgb is a valid one, while the path
  // fill after it still is. The whole trace is compared, so no trace of the image may remain.
  options.nonText = false;
  const std::string trace = traceContent("/Rgb Do 0 0 1 1 re f", kImages, options);
  EXPECT_EQ(lines(trace), std::vector<std::string>{"fillPath m 0 0 l 1 0 l 1 1 l 0 1 l 0 0 h"});
}

// The size of the data follows from the dictionary: 4 x 1 grey pixels at 8 bits take the four
// bytes "EI x", and the next EI ends the image. Without /BPC nothing is painted, yet the stroke
// after EI is still drawn. A key that is not a name is reported and passed over, so the /W and /H
// after it still count. A dictionary cut off by the end of the content gives a message and no
// calls.
TEST(InlineImages, DrawnAndTheContentResumesAfterEI) {
  struct Case {
    std::string content;
    std::vector<std::string> trace;
    std::vector<std::string> messages;
  } cases[] = {
      {std::string("BI /W 2 /H 1 /CS /RGB /BPC 8 ID \x01\x02\x03\x04\x05\x06 EI 0 0 m 1 1 l S"),
       {"paintImage ref=inline w=2 h=1 cs=DeviceRGB bpc=8 comps=3 colorKey=- inline=1 data=6:03d252aa",
        "strokePath m 0 0 l 1 1"},
       {}},
      {"BI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID 0102> EI 0 0 m 1 1 l S",
       {"paintImage ref=inline w=2 h=1 cs=DeviceGray bpc=8 comps=1 colorKey=- inline=1 data=2:ed74208a",
        "strokePath m 0 0 l 1 1"},
       {}},
      {"BI /IM true /W 8 /H 1 ID \xff EI",
       {"paintStencilMask ref=inline w=8 h=1 invert=0 inline=1 data=1:7a0b824e"},
       {}},
      // Data that holds "EI": a device reads exactly the image's bytes, so the EI after
      // them ends the image.
      {"BI /W 4 /H 1 /CS /G /BPC 8 ID EI x EI 0 0 m 1 1 l S",
       {"paintImage ref=inline w=4 h=1 cs=DeviceGray bpc=8 comps=1 colorKey=- inline=1 data=4:3723534b",
        "strokePath m 0 0 l 1 1"},
       {}},
      {"BI /W 2 /H 1 /CS /G ID xy EI 0 0 m 1 1 l S", {"strokePath m 0 0 l 1 1"}, {"Bad image parameters"}},
      {"BI 5 /W 1 /H 1 /IM true ID \x80 EI",
       {"paintStencilMask ref=inline w=1 h=1 invert=0 inline=1 data=1:850b939f"},
       {"Inline image dictionary key must be a name object"}},
      {"BI /W 1 /H", {}, {"End of file in inline image"}},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    // The trace is made while the capture is alive, and both are compared in full, so a case with
    // an empty message list must also be silent.
    EXPECT_EQ(lines(traceContent(c.content)), c.trace) << c.content;
    EXPECT_EQ(errors.messages(), c.messages) << c.content;
  }
}

// The base behaviour reads and drops exactly the data of an inline image, so a device
// that draws no images still reads the content after it correctly.
TEST(InlineImages, BaseDeviceSkipsTheDataExactly) {
  vorn_test::ErrorCapture errors;
  interp_test::BareDevice dev;
  // The first image takes the four bytes "EI x". The second has rows of 9 one-bit pixels, each
  // padded to 2 bytes, so two rows take the four bytes "EIEI". This device records nothing, so the
  // absence of messages is the evidence: a miscount by a byte would leave image data to be parsed
  // as content.
  interp_test::runContent(&dev, "BI /W 4 /H 1 /CS /G /BPC 8 ID EI x EI BI /IM true /W 9 /H 2 ID EIEI EI 0 0 m S");
  EXPECT_TRUE(errors.errors().empty()) << errors.joined();
}

// ---------------------------------------------------------------------------------------
// Forms and groups

const char* const kForms =
    "<< /ExtGState << /Mul << /BM /Multiply /ca 0.5 >> >> /XObject <<"
    " /Fm << /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 5 5] >> stream 0 0 m 1 1 l S endstream"
    " /Grp << /Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency /CS /DeviceRGB /I true >> >>"
    "   stream 0 0 m 1 1 l S endstream"
    " /BadBox << /Subtype /Form /BBox 5 >> stream 0 0 m 1 1 l S endstream"
    " /Type2 << /Subtype /Form /FormType 2 /BBox [0 0 1 1] >> stream endstream"
    " /PS << /Subtype /PS /Level1 << >> stream x endstream >> stream x endstream"
    " /Opi << /Subtype /Form /BBox [0 0 1 1] /OPI << /1.3 << >> >> >> stream endstream"
    " /NoType << /BBox [0 0 1 1] >> stream endstream"
    " /Odd << /Subtype /Foo >> stream endstream"
    " /Num 5"
    " >> >>";

// The page matrix is 1 0 0 -1 0 100, so the matrix 2 0 0 2 5 5 of Fm gives 2 0 0 -2 5 95, with 100
// - 5 = 95. The group is composited after popState, when Multiply and the opacity 0.5 are in force
// again. A bad bounding box stops the form before any call, while an unknown form type is reported
// and the form is drawn all the same. The OPI calls enclose the form's own push and pop.
TEST(Forms, DeviceCallsInOrder) {
  struct Case {
    const char* content;
    std::vector<std::string> trace;
    std::vector<std::string> messages;
  } cases[] = {
      {"/Fm Do",
       {"pushState", "applyMatrix 2 0 0 2 5 5 ctm 2 0 0 -2 5 95", "clipWithPath m 0 0 l 10 0 l 10 10 l 0 10 l 0 0 h",
        "strokePath m 0 0 l 1 1", "popState"},
       {}},
      // The group starts from Normal blending and full opacity; the state restored after
      // it brings the old values back.
      {"/Mul gs /Grp Do",
       {"applyBlendMode Multiply", "applyFillOpacity 0.5", "pushState", "applyMatrix 1 0 0 1 0 0 ctm 1 0 0 -1 0 100",
        "clipWithPath m 0 0 l 10 0 l 10 10 l 0 10 l 0 0 h", "applyBlendMode Normal", "applyFillOpacity 1",
        "removeSoftMask",
        "openTransparencyGroup bbox=[0 0 10 10] cs=DeviceRGB isolated=1 knockout=0 softMask=0",
        "strokePath m 0 0 l 1 1", "closeTransparencyGroup", "popState", "compositeTransparencyGroup bbox=[0 0 10 10]"},
       {}},
      {"/BadBox Do", {}, {"Bad form bounding box"}},
      {"/Type2 Do",
       {"pushState", "applyMatrix 1 0 0 1 0 0 ctm 1 0 0 -1 0 100", "clipWithPath m 0 0 l 1 0 l 1 1 l 0 1 l 0 0 h",
        "popState"},
       {"Unknown form type"}},
      {"/PS Do", {"passPostScriptXObject level1=1"}, {}},
      {"/Opi Do",
       {"openOpiProxy", "pushState", "applyMatrix 1 0 0 1 0 0 ctm 1 0 0 -1 0 100",
        "clipWithPath m 0 0 l 1 0 l 1 1 l 0 1 l 0 0 h", "popState", "closeOpiProxy"},
       {}},
      {"/NoType Do", {}, {"XObject subtype is missing or wrong type"}},
      {"/Odd Do", {}, {"Unknown XObject subtype 'Foo'"}},
      {"/Num Do", {}, {"XObject 'Num' is wrong type"}},
      {"/Missing Do", {}, {"XObject 'Missing' is unknown"}},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    // The calls are compared in full and in order, since the place of the group and OPI calls
    // around pushState and popState is part of what is tested.
    EXPECT_EQ(lines(traceContent(c.content, kForms)), c.trace) << c.content;
    EXPECT_EQ(errors.messages(), c.messages) << c.content;
  }
}

// ---------------------------------------------------------------------------------------
// Graphics-state parameters and soft masks

const char* const kStates =
    "<< /ExtGState <<"
    " /Opacity << /ca 2 /CA -1 >>"
    " /OP << /OP true >>"
    " /OpBoth << /op false /OP true >>"
    " /SA << /SA true >>"
    " /TrId << /TR /Identity >>"
    " /Tr3 << /TR [/Identity /Identity /Identity] >>"
    " /TrFn << /TR2 << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>"
    " /Tr4 << /TR [/Identity << /FunctionType 2 /Domain [0 1] /N 1 >> /Identity /Identity] >>"
    " /BadBM << /BM /Bogus >>"
    " /NoMask << /SMask /None >>"
    " /OddMask << /SMask 5 >>"
    " /NoGroup << /SMask << /S /Alpha >> >>"
    " /Lum << /SMask << /S /Luminosity /BC [0.5] /G << /Subtype /Form /BBox [0 0 5 5]"
    "   /Group << /S /Transparency /CS /DeviceGray >> >> stream 0 0 5 5 re f endstream >> >>"
    " /AlphaTr << /SMask << /S /Alpha /TR << /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>"
    "   /G << /Subtype /Form /BBox [0 0 5 5] /Group << /S /Transparency >> >> stream endstream >> >>"
    " /Bad 5"
    " >> >>";

// Opacities are clamped to 0 to 1, so 2 becomes 1 and -1 becomes 0. OP alone sets both overprints,
// but an op beside it decides the fill. A transfer is one function or an array of four; three are
// rejected. In an array of four an identity shows as -1, whereas a lone /Identity gives dashes
// throughout.
TEST(ExtGState, ParametersAndMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> trace;
    std::vector<std::string> messages;
  } cases[] = {
      {"Opacity", {"applyFillOpacity 1", "applyStrokeOpacity 0"}, {}},
      {"OP", {"applyStrokeOverprint 1", "applyFillOverprint 1"}, {}},
      {"OpBoth", {"applyFillOverprint 0", "applyStrokeOverprint 1"}, {}},
      {"SA", {"applyStrokeAdjust 1"}, {}},
      {"TrId", {"applyTransfer - - - -"}, {}},
      {"Tr3", {}, {"Invalid transfer function in ExtGState"}},
      {"TrFn", {"applyTransfer 2 - - -"}, {}},
      {"Tr4", {"applyTransfer -1 2 -1 -1"}, {}},
      {"BadBM", {}, {"Invalid blend mode in ExtGState"}},
      {"NoMask", {"removeSoftMask"}, {}},
      {"OddMask", {}, {"Invalid soft mask in ExtGState"}},
      {"NoGroup", {}, {"Invalid soft mask in ExtGState - missing group"}},
      {"Lum",
       {"pushState", "applyMatrix 1 0 0 1 0 0 ctm 1 0 0 -1 0 100", "clipWithPath m 0 0 l 5 0 l 5 5 l 0 5 l 0 0 h",
        "removeSoftMask", "openTransparencyGroup bbox=[0 0 5 5] cs=DeviceGray isolated=0 knockout=0 softMask=1",
        "fillPath m 0 0 l 5 0 l 5 5 l 0 5 l 0 0 h", "closeTransparencyGroup", "popState",
        "installSoftMask bbox=[0 0 5 5] alpha=0 transfer=- backdrop=[0.5 0 0 0]"},
       {}},
      // A transfer of two outputs is not a soft-mask transfer: the mask goes on without.
      {"AlphaTr",
       {"pushState", "applyMatrix 1 0 0 1 0 0 ctm 1 0 0 -1 0 100", "clipWithPath m 0 0 l 5 0 l 5 5 l 0 5 l 0 0 h",
        "removeSoftMask", "openTransparencyGroup bbox=[0 0 5 5] cs=- isolated=0 knockout=0 softMask=1",
        "closeTransparencyGroup", "popState", "installSoftMask bbox=[0 0 5 5] alpha=1 transfer=- backdrop=[0 0 0 0]"},
       {"Invalid transfer function in soft mask in ExtGState"}},
      {"Bad", {}, {"ExtGState 'Bad' is wrong type"}},
      {"Missing", {}, {"ExtGState 'Missing' is unknown"}},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    // For a soft mask the order matters: its group is drawn between pushState and popState, and
    // installSoftMask follows the pop, so that restoring the state does not take the new mask
    // away. The one backdrop component 0.5 of Lum is filled up with zeros to four.
    EXPECT_EQ(lines(traceContent(std::string("/") + c.name + " gs", kStates)), c.trace) << c.name;
    EXPECT_EQ(errors.messages(), c.messages) << c.name;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Annotation appearances

std::string traceAppearance(const std::string& appearance, const AnnotationBorder* border) {
  // The device is declared outside the block because the interpreter, which ends with the block,
  // still calls finishPage on it.
  TraceOutputDev dev;
  vorn_test::ValueText vt;
  PdfValue ap = vt.parse(appearance);
  {
    const GfxBox box{0, 0, 100, 100};
    ContentInterpreter interpreter(nullptr, &dev, 1, nullptr, 72, 72, box, nullptr, 0, nullptr, nullptr);
    // Drops the calls of the page set-up, so the text starts with the first call of the
    // appearance.
    dev.clear();
    interpreter.drawAppearance(ap, border, 10, 20, 30, 60);
    ap.release();
  }
  std::string text = dev.text();
  // Cuts the page end off. If finishPage were not found, rfind would give npos and substr would
  // return the whole text.
  return text.substr(0, text.rfind("finishPage"));
}

// The scales are 20 / 10 = 2 and 40 / 10 = 4, and the offsets are 10 - 2 * 5 = 0 and 20 - 4 * 5 =
// 0, hence the matrix 2 0 0 4 0 0. The border is stroked after popState, so its coordinates are
// those of the rectangle on the page and its width is not scaled with the appearance.
TEST(Appearances, FittedOntoTheRectangleWithItsBorder) {
  double dash[2] = {3, 1};
  AnnotationBorder border;
  border.style = borderDashed;
  border.width = 2;
  // The border refers to the local array, which has to live as long as the border is used;
  // dashCount must agree with its length.
  border.dash = dash;
  border.dashCount = 2;
  border.r = 1;
  border.g = 0.5;
  border.b = 0;
  // A bbox of 10 x 10 at (5, 5) fitted onto 20 x 40 at (10, 20).
  EXPECT_EQ(lines(traceAppearance("<< /BBox [5 5 15 15] >> stream 0 0 m 1 1 l S endstream", &border)),
            (std::vector<std::string>{
                "pushState", "applyMatrix 2 0 0 4 0 0 ctm 2 0 0 -4 0 100",
                "clipWithPath m 5 5 l 15 5 l 15 15 l 5 15 l 5 5 h", "strokePath m 0 0 l 1 1", "popState",
                "applyStrokeColorSpace DeviceRGB 3", "applyStrokeColor 1 0.5 0", "applyLineWidth 2",
                "applyLineDash [3 1] 0", "strokePath m 10 20 l 30 20 l 30 60 l 10 60 l 10 20 h"}));
  // The same border is reused with another style: an underline is one line along the bottom edge,
  // at y = 20 from x = 10 to 30. The appearance 5 is not a stream and draws nothing, yet the
  // border is still drawn.
  border.style = borderUnderline;
  EXPECT_EQ(select(traceAppearance("5", &border), {"strokePath"}),
            std::vector<std::string>{"strokePath m 10 20 l 30 20"});
  // Without a bbox neither the appearance nor the border is drawn.
  vorn_test::ErrorCapture errors;
  // The stream holds a valid stroke and the underline border is still set, so the empty trace is
  // due to the missing bbox alone.
  EXPECT_EQ(traceAppearance("<< >> stream 0 0 m 1 1 l S endstream", &border), "");
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Bad form bounding box"});
}
