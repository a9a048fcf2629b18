/*
 * Compiles small PostScript calculator programs into Type 4 functions and checks their results,
 * range limits and messages. The compile helper wraps program text in a stream value and passes it
 * to makeFunction, which gives null when the program or its dictionary is refused. The run helper
 * evaluates one input and reads the first output. Faults during evaluation don't stop it: a number
 * still comes back, along with a message for stack and type errors.
 */
#include <cmath>
#include <memory>

#include "interp/InterpTestUtil.h"
#include "interp/PostScriptFunction.h"
#include "support/TestSupport.h"

using vorn_test::ErrorCapture;
using vorn_test::ParsedValue;

namespace {

// The range is wide enough to let results such as 2147483648 through unchanged, yet finite, so
// that a NaN result has a minimum to fall back to.
const char* kDefaultDict = "/Domain [0 1] /Range [-10000000000 10000000000]";

// The parsed value is released on return while the function lives on, so the function can't rely
// on it after compiling.
std::unique_ptr<Function> compile(const std::string& program, const std::string& dict = kDefaultDict) {
  ParsedValue p("<< /FunctionType 4 " + dict + " >> stream " + program + " endstream");
  return std::unique_ptr<Function>(makeFunction(p.v));
}

double run(const Function& f, double x) {
  // Only the first input is set and the rest are zero. The arrays have 32 slots, more than these
  // functions need, because some functions write that many outputs.
  double in[32] = {x}, out[32] = {};
  f.evaluate(in, out);
  return out[0];
}

}  // namespace

TEST(PostScriptFunctionTest, Programs) {
  struct Case {
    // The input is already on the stack when a program starts, which is why many begin with pop.
    // The result is the top of the stack: "{ 1 2 }" leaves 0 1 2 and yields 2. Popping everything
    // leaves no result to take, which is reported and gives 0.
    const char* program;
    double input;
    // Shifts work on 32 bits and fill with zeros: -8 shifted right by one is 0x7FFFFFFC, or
    // 2147483644. Integer results that don't fit become reals, and division by zero gives 0. Roll
    // reduces its count modulo the group size, so -2147483648 on three items acts like 1, turning
    // 1 2 3 into 3 1 2.
    double expected;
    const char* message;  // reported while evaluating, or null
  } cases[] = {
      {"{ 2 mul }", 0.3, 0.6, nullptr},
      {"{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }", 0.7, 1, nullptr},
      {"{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }", 0.2, 0, nullptr},
      {"{ 1 2 }", 0, 2, nullptr},
      {"{ pop }", 0, 0, "Stack underflow in PostScript function"},
      {"{ pop 90 sin }", 0, 1, nullptr},
      {"{ pop 0 -1 atan }", 0, 180, nullptr},
      {"{ pop -8 -1 bitshift }", 0, 2147483644, nullptr},
      {"{ pop .5 }", 0, 0.5, nullptr},
      {"{ pop -.5 }", 0, -0.5, nullptr},
      {"{ pop 2.5 round }", 0, 3, nullptr},
      {"{ pop -2.5 round }", 0, -3, nullptr},
      {"{ pop 7 2 idiv }", 0, 3, nullptr},
      {"{ pop 3 2 div }", 0, 1.5, nullptr},
      {"{ pop 1 2 3 3 1 roll pop pop }", 0, 3, nullptr},
      {"{ pop 1 2 3 3 -1 roll pop pop }", 0, 2, nullptr},
      {"{ pop 5 6 1 index add }", 0, 11, nullptr},
      {"{ pop 4 5 2 copy add add add }", 0, 18, nullptr},
      {"{ pop 2 3 exch sub }", 0, 1, nullptr},
      {"{ pop true { 7 } if }", 0, 7, nullptr},
      {"{ pop 3 4 lt { 8 } { 9 } ifelse }", 0, 8, nullptr},
      {"{ pop 5 cvi 2 mod }", 0, 1, nullptr},
      {"{ 10 mul cvi }", 0.75, 7, nullptr},
      {"{ pop 2 10 exp }", 0, 1024, nullptr},
      {"{ pop 100 log }", 0, 2, nullptr},
      {"{ pop 16 sqrt }", 0, 4, nullptr},
      {"{ pop 1 not }", 0, -2, nullptr},
      {"{ pop 6 3 and 1 or 7 xor }", 0, 4, nullptr},
      {"{ pop -3.7 truncate -3.2 floor add 1.1 ceiling add }", 0, -5, nullptr},
      {"{ % a comment\n pop 1 }", 0, 1, nullptr},
      // Faults handled without undefined behaviour.
      {"{ pop 1 0 idiv }", 0, 0, nullptr},
      {"{ pop 1 0 mod }", 0, 0, nullptr},
      {"{ pop 1 0 div }", 0, 0, nullptr},
      {"{ pop 2147483647 1 add }", 0, 2147483648.0, nullptr},
      {"{ pop -2147483648 -1 mul }", 0, 2147483648.0, nullptr},
      {"{ pop -2147483648 abs }", 0, 2147483648.0, nullptr},
      {"{ pop -2147483648 neg }", 0, 2147483648.0, nullptr},
      {"{ pop -2147483648 -1 idiv }", 0, 2147483648.0, nullptr},
      {"{ pop 1 40 bitshift }", 0, 0, nullptr},
      {"{ pop 1 -2147483648 bitshift }", 0, 0, nullptr},
      {"{ pop 1 31 bitshift }", 0, -2147483648.0, nullptr},
      {"{ pop 9 1 2 0 roll }", 0, 1, nullptr},
      {"{ pop 1 2 3 3 -2147483648 roll pop pop }", 0, 3, nullptr},
      {"{ pop 9 5 7 roll }", 0, 9, "Stack underflow in PostScript function"},
      {"{ pop 1 -2147483648 roll }", 0, 0, "Stack underflow in PostScript function"},
      {"{ pop 4 9 index }", 0, 4, "Stack underflow in PostScript function"},
      {"{ pop 4 -1 index }", 0, 4, "Stack underflow in PostScript function"},
      {"{ pop 4 200 copy }", 0, 4, "Stack underflow in PostScript function"},
      {"{ pop 3000000000 }", 0, 3000000000.0, nullptr},
      {"{ pop -1 sqrt }", 0, -1e10, nullptr},  // NaN takes the range minimum
      {"{ pop true 1 add }", 0, 1, "Type mismatch in PostScript function"},
  };
  for (const Case& c : cases) {
    auto f = compile(c.program);
    ASSERT_NE(f, nullptr) << c.program;
    // Created after compiling, so what it captures comes from evaluation.
    ErrorCapture errors;
    EXPECT_DOUBLE_EQ(run(*f, c.input), c.expected) << c.program;
    if (c.message) {
      EXPECT_TRUE(errors.contains(c.message)) << c.program << "\n" << errors.joined();
    } else {
      // Cases without a message must stay silent, which pins division by zero and overflow as
      // unreported.
      EXPECT_TRUE(errors.errors().empty()) << c.program << "\n" << errors.joined();
    }
  }
}

TEST(PostScriptFunctionTest, OutputsAreLimitedToTheRange) {
  auto f = compile("{ 2 mul }", "/Domain [0 1] /Range [0 1]");
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(run(*f, 0.3), 0.6);
  // Twice 0.8 is 1.6, which the range cuts to 1.
  EXPECT_DOUBLE_EQ(run(*f, 0.8), 1);
  // Two outputs: the top of the stack is the last.
  auto g = compile("{ dup 2 mul }", "/Domain [0 1] /Range [0 10 0 10]");
  double in[32] = {0.5}, out[32] = {};
  g->evaluate(in, out);
  EXPECT_DOUBLE_EQ(out[0], 0.5);
  EXPECT_DOUBLE_EQ(out[1], 1);
  // The copy and the original are deleted separately, so they can't both own the same program
  // storage.
  std::unique_ptr<Function> copy(g->clone());
  double out2[32] = {};
  copy->evaluate(in, out2);
  EXPECT_DOUBLE_EQ(out2[1], 1);
}

TEST(PostScriptFunctionTest, CompileErrors) {
  struct Case {
    std::string program;
    std::string dict;
    // Matched as part of the reported text. The entry for the missing closing brace stops at the
    // quote, leaving open which token the compiler trips over.
    const char* message;
  } cases[] = {
      {"{ foo }", kDefaultDict, "Unknown operator 'foo' in PostScript function"},
      {"{ 1 2 add", kDefaultDict, "Unknown operator '"},
      {"{ 1 { 2 } { 3 } if }", kDefaultDict, "Got 'if' operator with two blocks in PostScript function"},
      {"{ 1 { 2 } ifelse }", kDefaultDict, "Got 'ifelse' operator with one blocks in PostScript function"},
      {"{ 1 { 2 } add }", kDefaultDict, "Expected if/ifelse operator in PostScript function"},
      {"1 2 add", kDefaultDict, "Expected '{' at start of PostScript function"},
      {"", kDefaultDict, "Expected '{' at start of PostScript function"},
      {"{ 1 }", "/Domain [0 1]", "Type 4 function is missing range"},
  };
  for (const Case& c : cases) {
    ErrorCapture errors;
    EXPECT_EQ(compile(c.program, c.dict), nullptr) << c.program;
    EXPECT_TRUE(errors.contains(c.message)) << c.program << "\n" << errors.joined();
  }
  ErrorCapture errors;
  // Domain and Range are valid here, so the missing stream is the sole reason for refusal.
  ParsedValue notStream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>");
  EXPECT_EQ(makeFunction(notStream.v), nullptr);
  EXPECT_TRUE(errors.contains("Type 4 function isn't a stream"));
}

TEST(PostScriptFunctionTest, NestingIsLimited) {
  // Depth 2 gives "{ pop true { true { 5 } if } if }". Each condition holds, so the innermost 5 is
  // the result.
  auto nested = [](int depth) {
    std::string p = "{ pop ";
    for (int i = 0; i < depth; ++i) p += "true { ";
    p += "5 ";
    for (int i = 0; i < depth; ++i) p += "} if ";
    return p + "}";
  };
  auto ok = compile(nested(98));
  ASSERT_NE(ok, nullptr);
  EXPECT_DOUBLE_EQ(run(*ok, 0), 5);
  ErrorCapture errors;
  // The two depths bracket the limit without fixing it: 98 must work and 150 must fail.
  EXPECT_EQ(compile(nested(150)), nullptr);
  EXPECT_TRUE(errors.contains("PostScript function nesting too deep")) << errors.joined();
}

TEST(PostScriptFunctionTest, ProgramTextKeepsWhatWasRead) {
  ParsedValue p("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >> stream {  1 % c\n} endstream");
  std::unique_ptr<Function> f(makeFunction(p.v));
  ASSERT_NE(f, nullptr);
  // The double space, the comment and the line break must survive, so the text can't be rebuilt
  // from compiled code. The cast relies on FunctionType 4 producing a PostScriptFunction.
  EXPECT_STREQ(static_cast<PostScriptFunction*>(f.get())->programText().text(), "{  1 % c\n}");
}
