// The interpreter core and the state, colour, path, clip and text-state operators: the
// operator table, operand checks and their messages, work counting and abort polls, and
// the device calls each operator makes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interp/ContentInterpreter.h"
#include "interp/ContentTestUtil.h"
#include "interp/GraphicsState.h"
#include "support/TestSupport.h"

using interp_test::count;
using interp_test::lines;
using interp_test::select;
using interp_test::traceContent;

namespace {

TEST(OperatorTable, SortedAndEveryRowFound) {
  ASSERT_EQ(ContentInterpreter::operatorCount(), 73);
  for (int i = 0; i < ContentInterpreter::operatorCount(); ++i) {
    const char* name = ContentInterpreter::operatorName(i);
    EXPECT_EQ(ContentInterpreter::findOperator(name), i) << name;
    if (i > 0) {
      EXPECT_LT(std::strcmp(ContentInterpreter::operatorName(i - 1), name), 0) << name;
    }
  }
  for (const char* name : {"", "A", "BDCX", "scnx", "z", "\x01", "\xff"}) {
    EXPECT_EQ(ContentInterpreter::findOperator(name), -1) << name;
  }
}

TEST(OperatorTable, OperandKinds) {
  vorn_test::ValueText vt;
  struct Case {
    const char* value;
    OperandKind kind;
    bool match;
  } cases[] = {
      {"true", operandBool, true},    {"1", operandBool, false},        {"1", operandInt, true},
      {"1.5", operandInt, false},     {"1.5", operandNumber, true},     {"1", operandNumber, true},
      {"(s)", operandString, true},   {"/n", operandString, false},     {"/n", operandName, true},
      {"[1]", operandArray, true},    {"<< >>", operandProps, true},    {"/n", operandProps, true},
      {"[1]", operandProps, false},   {"/n", operandScn, true},         {"2.5", operandScn, true},
      {"(s)", operandScn, false},     {"1", operandNone, false},
  };
  for (const Case& c : cases) {
    PdfValue v = vt.parse(c.value);
    EXPECT_EQ(ContentInterpreter::checkOperand(v, c.kind), c.match) << c.value << " kind " << c.kind;
    v.release();
  }
}

// Each content gives exactly these messages; the device lines named by `ops` are checked
// when `device` is given (an empty string means none of them may appear).
TEST(Dispatch, OperandChecksAndMessages) {
  struct Case {
    const char* content;
    std::vector<std::string> messages;
    std::vector<const char*> ops;
    std::vector<std::string> device;
  } cases[] = {
      {"9 1 0 0 1 5 6 cm", {}, {"applyMatrix"}, {"applyMatrix 1 0 0 1 5 6 ctm 1 0 0 -1 5 94"}},
      {"1 2 3 cm", {"Too few (3) args to 'cm' operator"}, {"applyMatrix"}, {}},
      {"1 2 3 4 5 sc", {"Too many (5) args to 'sc' operator"}, {"applyFillColor"}, {}},
      {"(x) w", {"Arg #0 to 'w' operator is wrong type (string)"}, {"applyLineWidth"}, {}},
      {"/a 1 Tf", {"Unknown font tag 'a'"}, {}, {}},
      {"1 /x G", {"Arg #0 to 'G' operator is wrong type (name)"}, {}, {}},
      {"foo", {"Unknown operator 'foo'"}, {}, {}},
      {"BX foo BX bar EX baz EX", {}, {}, {}},
      {"EX EX foo", {"Unknown operator 'foo'"}, {}, {}},
      {"1 2", {"Leftover args in content stream"}, {}, {}},
      {"ID", {"Internal: got 'ID' operator"}, {}, {}},
      {"EI", {"Internal: got 'EI' operator"}, {}, {}},
      {"0 0 1 1 re n /R0 ri /T BMC EMC /T /P BDC EMC /T MP /T << /A 1 >> DP", {}, {}, {}},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    const std::string trace = traceContent(c.content);
    EXPECT_EQ(errors.messages(), c.messages) << c.content;
    if (!c.ops.empty()) {
      std::vector<std::string> got;
      for (const char* op : c.ops) {
        for (const std::string& l : select(trace, {op})) got.push_back(l);
      }
      EXPECT_EQ(got, c.device) << c.content;
    }
  }
}

TEST(Dispatch, MessagesCarryTheContentPosition) {
  vorn_test::ErrorCapture errors;
  const std::string content = "0 0 m 10 10 l S (x) w 0 0 m";
  traceContent(content);
  ASSERT_EQ(errors.errors().size(), 1u);
  EXPECT_GE(errors.errors()[0].pos, static_cast<int64_t>(content.find(" w")));
  EXPECT_LE(errors.errors()[0].pos, static_cast<int64_t>(content.size()));
  errors.clear();
  traceContent("/a 1 Tf");
  ASSERT_EQ(errors.errors().size(), 1u);
  EXPECT_EQ(errors.errors()[0].pos, -1);  // font look-ups carry no position
}

TEST(Dispatch, OperandsBeyondTheMaximumAreDropped) {
  vorn_test::ErrorCapture errors;
  std::string content;
  for (int i = 0; i < 34; ++i) content += "0.5 ";
  traceContent(content + "sc");
  // The 34th operand is dropped once; the operator then sees 33 and has too many.
  EXPECT_EQ(errors.messages(),
            (std::vector<std::string>{"Too many args in content stream", "Too many (33) args to 'sc' operator"}));
}

TEST(Dispatch, WeirdContents) {
  interp_test::BareDevice dev;
  vorn_test::ErrorCapture errors;
  const GfxBox box{0, 0, 100, 100};
  ContentInterpreter interpreter(nullptr, &dev, 1, nullptr, 72, 72, box, nullptr, 0, nullptr, nullptr);
  PdfValue number;
  number.makeInt(3);
  interpreter.executeContent(number, true);
  vorn_test::ValueText vt;
  PdfValue array = vt.parse("[ << >> stream\n0 0 m\nendstream 5 ]");
  interpreter.executeContent(array, true);
  array.release();
  // Both are weird; a page reports the same problem once.
  EXPECT_EQ(errors.messages(), (std::vector<std::string>{"Weird page contents"}));
}

// ---------------------------------------------------------------------------------------
// Work counting and abort polls

struct AbortProbe {
  int calls = 0;
  int stopAt = 0;  // the call that answers stop (0: never)
};

int probe(void* data) {
  AbortProbe* p = static_cast<AbortProbe*>(data);
  ++p->calls;
  return p->stopAt != 0 && p->calls >= p->stopAt;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AbortPolls, FirstAfterTenCommandsThenEveryEleven) {
  struct Case {
    int commands;
    int polls;
  } cases[] = {{9, 0}, {10, 1}, {20, 1}, {21, 2}, {32, 3}, {1000, 91}};
  for (const Case& c : cases) {
    AbortProbe p;
    interp_test::BareDevice dev;
    interp_test::runContent(&dev, repeat("n ", c.commands), "", probe, &p);
    EXPECT_EQ(p.calls, c.polls) << c.commands << " commands";
  }
}

TEST(AbortPolls, StopEndsTheContentAtOnce) {
  AbortProbe p;
  p.stopAt = 2;
  TraceOutputDev dev;
  interp_test::runContent(&dev, repeat("0 0 m 1 1 l S ", 20), "", probe, &p);
  // The second poll comes after command 21 (the 7th S): nothing is drawn after it.
  EXPECT_EQ(count(dev.text(), "strokePath"), 7);
  EXPECT_EQ(p.calls, 2);
}

// Nested content continues the page's count, so a page made of small forms is polled
// inside them and stops there.
TEST(AbortPolls, NestedFormsShareTheCount) {
  const std::string resources =
      "<< /XObject << /F << /Subtype /Form /BBox [0 0 10 10] >> stream\n"
      "0 0 m 1 1 l S 0 0 m 1 1 l S\nendstream >> >>";
  AbortProbe p;
  p.stopAt = 3;
  TraceOutputDev dev;
  interp_test::runContent(&dev, repeat("/F Do ", 50), resources, probe, &p);
  EXPECT_EQ(p.calls, 3);
  // Polls after commands 11, 22 and 33 of the shared count (7 per form with its Do).
  EXPECT_LT(count(dev.text(), "strokePath"), 12);
}

// Images count their pixels (at most 1000 each), so the flush threshold is passed rather
// than met; the device is still flushed.
TEST(AbortPolls, FlushAfterTwentyThousandEvenWhenPassed) {
  const std::string resources =
      "<< /XObject << /I << /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 >> stream\n\nendstream >> >>";
  TraceOutputDev::Options options;
  options.readImageData = false;
  TraceOutputDev dev(nullptr, options);
  interp_test::runContent(&dev, repeat("/I Do ", 25), resources);
  // One flush when the count passes 20000 (after the 20th image), one at the end.
  EXPECT_EQ(count(dev.text(), "flushOutput"), 2);
}

// ---------------------------------------------------------------------------------------
// State, line and colour operators

TEST(StateOperators, DeviceCallsInOrder) {
  struct Case {
    const char* content;
    std::vector<std::string> trace;
  } cases[] = {
      {"q Q Q", {"pushState", "popState", "popState"}},
      {"2.5 w 4 M 1.9 i", {"applyLineWidth 2.5", "applyMiterLimit 4", "applyFlatness 1"}},
      {"1 J 2 j 5 J -1 j", {"applyLineCap 1", "applyLineJoin 2", "applyLineCap 2", "applyLineJoin 0"}},
      {"[3 2] 1 d [] 0 d", {"applyLineDash [3 2] 1", "applyLineDash [] 0"}},
      // A dash that could never end a stroke: a solid line.
      {"[0 0] 0 d [3 -1] 0 d [3 /x] 0 d", {"applyLineDash [] 0", "applyLineDash [] 0", "applyLineDash [] 0"}},
      {"0.5 g", {"applyFillColorSpace DeviceGray 1", "applyFillColor 0.5"}},
      {"1 0 0 RG", {"applyStrokeColorSpace DeviceRGB 3", "applyStrokeColor 1 0 0"}},
      {"0 0.5 0 1 k", {"applyFillColorSpace DeviceCMYK 4", "applyFillColor 0 0.5 0 1"}},
      {"/DeviceRGB cs 0.25 0.5 1 sc", {"applyFillColorSpace DeviceRGB 3", "applyFillColor 0 0 0", "applyFillColor 0.25 0.5 1"}},
      {"/DeviceCMYK CS", {"applyStrokeColorSpace DeviceCMYK 4", "applyStrokeColor 0 0 0 1"}},
      {"/DeviceGray cs 0.25 scn", {"applyFillColorSpace DeviceGray 1", "applyFillColor 0", "applyFillColor 0.25"}},
      {"-0.1 g", {"applyFillColorSpace DeviceGray 1", "applyFillColor -0.0999908"}},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    EXPECT_EQ(lines(traceContent(c.content)), c.trace) << c.content;
    EXPECT_TRUE(errors.errors().empty()) << c.content << "\n" << errors.joined();
  }
}

TEST(StateOperators, OverlongDashIsSolid) {
  vorn_test::ErrorCapture errors;
  EXPECT_EQ(lines(traceContent("[" + repeat("1 ", 1025) + "] 0 d")), std::vector<std::string>{"applyLineDash [] 0"});
  EXPECT_EQ(errors.messages(),
            std::vector<std::string>{"Dash array too long (limit 1024 entries); the line is solid"});
}

TEST(StateOperators, ColourErrors) {
  struct Case {
    const char* content;
    const char* message;
  } cases[] = {
      {"0.1 0.2 0.3 sc", "Incorrect number of arguments in 'sc' command"},
      {"0.1 0.2 SC", "Incorrect number of arguments in 'SC' command"},
      {"0.1 0.2 scn", "Incorrect number of arguments in 'scn' command"},
      {"/Pattern cs 1 /P scn", "Incorrect number of arguments in 'scn' command"},
      {"/Nonsense cs", "Bad color space (fill)"},
      {"/Nonsense CS", "Bad color space (stroke)"},
      {"/Pattern cs /P scn", "Unknown pattern 'P'"},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    const std::string trace = traceContent(c.content);
    EXPECT_TRUE(errors.contains(c.message)) << c.content << "\n" << errors.joined();
    EXPECT_EQ(count(trace, "applyFillColor") + count(trace, "applyStrokeColor"),
              std::strncmp(c.content, "/Pattern", 8) == 0 ? 1 : 0)
        << c.content;
  }
}

// ---------------------------------------------------------------------------------------
// Paths, painting and clipping

TEST(PathOperators, PathsReachTheDevice) {
  struct Case {
    const char* content;
    std::vector<std::string> trace;
  } cases[] = {
      {"1 2 m 3 4 l h S", {"strokePath m 1 2 l 3 4 l 1 2 h"}},
      {"0 0 10 20 re f", {"fillPath m 0 0 l 10 0 l 10 20 l 0 20 l 0 0 h"}},
      {"0 0 m 1 1 2 2 3 3 c 4 4 5 5 v 6 6 7 7 y f*",
       {"fillPathEvenOdd m 0 0 c 1 1 2 2 3 3 c 3 3 4 4 5 5 c 6 6 7 7 7 7"}},
      {"0 0 m 5 0 l 5 5 l b", {"fillPath m 0 0 l 5 0 l 5 5 l 0 0 h", "strokePath m 0 0 l 5 0 l 5 5 l 0 0 h"}},
      {"0 0 m 5 0 l B*", {"fillPathEvenOdd m 0 0 l 5 0", "strokePath m 0 0 l 5 0"}},
      {"0 0 m 5 0 l s", {"strokePath m 0 0 l 5 0 l 0 0 h"}},
      {"0 0 5 5 re W n", {"clipWithPath m 0 0 l 5 0 l 5 5 l 0 5 l 0 0 h"}},
      {"0 0 5 5 re W* f", {"fillPath m 0 0 l 5 0 l 5 5 l 0 5 l 0 0 h", "clipWithPathEvenOdd m 0 0 l 5 0 l 5 5 l 0 5 l 0 0 h"}},
      // Nothing to paint: the clip stays pending, and an n on an empty path drops it.
      {"W f n 0 0 1 1 re f", {"fillPath m 0 0 l 1 0 l 1 1 l 0 1 l 0 0 h"}},
      {"W f 0 0 1 1 re n", {"clipWithPath m 0 0 l 1 0 l 1 1 l 0 1 l 0 0 h"}},
      // A lone move is ended without painting.
      {"3 3 m S 0 0 1 1 re S", {"strokePath m 0 0 l 1 0 l 1 1 l 0 1 l 0 0 h"}},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    EXPECT_EQ(lines(traceContent(c.content)), c.trace) << c.content;
    EXPECT_TRUE(errors.errors().empty()) << c.content << "\n" << errors.joined();
  }
}

TEST(PathOperators, NoCurrentPoint) {
  struct Case {
    const char* content;
    const char* message;
  } cases[] = {
      {"1 1 l", "No current point in lineto"},     {"1 1 2 2 3 3 c", "No current point in curveto"},
      {"1 1 2 2 v", "No current point in curveto1"}, {"1 1 2 2 y", "No current point in curveto2"},
      {"h", "No current point in closepath"},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    EXPECT_EQ(traceContent(std::string(c.content) + " S"), "") << c.content;
    EXPECT_EQ(errors.messages(), std::vector<std::string>{c.message}) << c.content;
  }
}

// ---------------------------------------------------------------------------------------
// Text state and text objects (text showing needs the font model)

TEST(TextOperators, StateAndObjects) {
  struct Case {
    const char* content;
    std::vector<std::string> trace;
  } cases[] = {
      {"BT ET", {"applyTextMatrix 1 0 0 1 0 0", "applyTextPosition 0 0", "finishTextObject"}},
      {"BT 10 20 Td 14 TL T* ET",
       {"applyTextMatrix 1 0 0 1 0 0", "applyTextPosition 0 0", "applyTextPosition 10 20", "applyTextPosition 10 6",
        "finishTextObject"}},
      {"2 0 0 2 5 5 Tm 1 -3 TD T*",
       {"applyTextMatrix 2 0 0 2 5 5", "applyTextPosition 5 5", "applyTextPosition 7 -1", "applyTextPosition 7 -7"}},
      {"50 Tz 1 Tc 2 Tw 3 Ts 9 Tr -1 Tr",
       {"applyHorizScaling 0.5", "applyCharSpacing 1", "applyWordSpacing 2", "applyTextRise 3", "applyRenderMode 7",
        "applyRenderMode 0"}},
      // d0 and d1 count only in a glyph procedure: in page content they reach no device.
      {"10 0 d0 10 0 0 0 8 8 d1", {}},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    EXPECT_EQ(lines(traceContent(c.content)), c.trace) << c.content;
    EXPECT_TRUE(errors.errors().empty()) << c.content << "\n" << errors.joined();
  }
}

TEST(TextOperators, ShowingWithoutAFontDoesNothing) {
  struct Case {
    const char* content;
    const char* message;
  } cases[] = {
      {"(abc) Tj", "No font in show"},
      {"(abc) '", "No font in move/show"},
      {"1 2 (abc) \"", "No font in move/set/show"},
      {"[(a) 120 (b)] TJ", "No font in show/space"},
  };
  for (const Case& c : cases) {
    vorn_test::ErrorCapture errors;
    EXPECT_EQ(lines(traceContent(std::string("BT ") + c.content + " ET")),
              (std::vector<std::string>{"applyTextMatrix 1 0 0 1 0 0", "applyTextPosition 0 0", "finishTextObject"}))
        << c.content;
    EXPECT_EQ(errors.messages(), std::vector<std::string>{c.message});
  }
}

// A device that records the clip box when it fills.
class ClipBoxDevice : public interp_test::BareDevice {
 public:
  void fillPath(GraphicsState* state) override {
    box = {state->clipXMin, state->clipYMin, state->clipXMax, state->clipYMax};
  }
  std::vector<double> box;
};

// A clipping render mode with no text shown since BT leaves the clip as it is.
TEST(TextOperators, ClipModeWithoutClipTextKeepsTheClip) {
  ClipBoxDevice dev;
  interp_test::runContent(&dev, "7 Tr BT 30 40 Td ET 0 0 1 1 re f");
  EXPECT_EQ(dev.box, (std::vector<double>{0, 0, 100, 100}));
}

// ---------------------------------------------------------------------------------------
// Page and form set-up

TEST(Setup, PageStartAndEnd) {
  TraceOutputDev dev;
  {
    const GfxBox page{0, 0, 200, 100}, crop{10, 10, 50, 50};
    ContentInterpreter interpreter(nullptr, &dev, 3, nullptr, 144, 144, page, &crop, 90, nullptr, nullptr);
    interpreter.pushGraphicsState();
  }
  const std::vector<std::string> trace = lines(dev.text());
  ASSERT_EQ(trace.size(), 25u);
  EXPECT_EQ(trace[0], "beginPage 3 200 400");
  EXPECT_EQ(trace[1], "storeDefaultMatrix 0 2 2 0 0 0");
  EXPECT_EQ(trace[2], "applyAll");
  EXPECT_EQ(trace[20], "applyFont - 0");
  EXPECT_EQ(trace[21], "clipWithPath m 10 10 l 50 10 l 50 50 l 10 50 l 10 10 h");
  EXPECT_EQ(trace[22], "pushState");
  EXPECT_EQ(trace[23], "finishPage");
  EXPECT_EQ(trace[24], "popState");  // states still saved are popped after the page end
}

// A form interpreter (72 dpi, y up) starts no page: only its clip and content reach the
// device, and no page end.
TEST(Setup, FormInterpreter) {
  TraceOutputDev dev;
  {
    const GfxBox box{0, 0, 50, 50}, clip{5, 5, 10, 10};
    ContentInterpreter interpreter(nullptr, &dev, nullptr, box, &clip, nullptr, nullptr);
    std::string bytes = "0 0 m 1 1 l S";
    PdfValue stream = interp_test::contentStream(bytes);
    interpreter.executeContent(stream, true);
    stream.release();
  }
  EXPECT_EQ(lines(dev.text()), (std::vector<std::string>{"clipWithPath m 5 5 l 10 5 l 10 10 l 5 10 l 5 5 h",
                                                        "strokePath m 0 0 l 1 1", "flushOutput"}));
}

}  // namespace
