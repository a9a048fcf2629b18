/*
 * Builds function objects from short dictionary and stream texts, then checks the values they
 * compute or the message given when a text is refused. A text goes through the parser into
 * makeFunction, and a null result stands for refusal. Tests of refusals set up an ErrorCapture
 * before they build the function, because the message is raised during construction. Accepted
 * functions are evaluated on 32-element buffers, and expected values are small enough to work out
 * by hand from the text.
 */
#include <cmath>
#include <memory>

#include "interp/Function.h"
#include "interp/InterpTestUtil.h"
#include "support/TestSupport.h"

using vorn_test::ErrorCapture;
using vorn_test::ParsedValue;

namespace {

// The parsed value is destroyed on return, so the function handed back must not depend on it. The
// caller owns the result, which is null when the text was refused.
std::unique_ptr<Function> make(const std::string& text) {
  ParsedValue p(text);
  return std::unique_ptr<Function>(makeFunction(p.v));
}

// Both buffers have 32 elements because an identity function copies 32 values whatever the caller
// wants; shorter arrays would be overrun. Inputs after the first are 0.
double eval1(const Function& f, double x) {
  double in[32] = {x};
  double out[32] = {};
  f.evaluate(in, out);
  return out[0];
}

// Taking the bytes as std::string lets a sample of 0 pass through, provided the caller gives the
// length. No Length entry is added to the dictionary.
std::string sampled(const std::string& dictEntries, const std::string& bytes) {
  return "<< /FunctionType 0 " + dictEntries + " >> stream " + bytes + "endstream";
}

}  // namespace

TEST(FunctionTest, DomainAndRangeCounts) {
  ErrorCapture errors;
  auto f = make("<< /FunctionType 2 /Domain [0 1 0 1 0 1] /N 1 >>");
  EXPECT_EQ(f, nullptr);  // exponential functions take one input
  EXPECT_TRUE(errors.contains("Exponential function with more than one input"));

  // Calling the reader directly on an identity object tests the pair counting without the
  // one-input rule that refused the function above. Six numbers make three inputs, and a missing
  // Range is no failure.
  Function* probe = new IdentityFunction();
  ParsedValue d("<< /Domain [0 1 0 1 0 1] >>");
  EXPECT_TRUE(probe->readDomainAndRange(d.v.dictValue()));
  EXPECT_EQ(probe->inputCount(), 3);
  EXPECT_FALSE(probe->hasRange());
  std::string many = "<< /Domain [";
  // 66 numbers are 33 pairs, one over the limit of 32 inputs.
  for (int i = 0; i < 66; ++i) many += "0 ";
  ParsedValue big(many + "] >>");
  errors.clear();
  EXPECT_FALSE(probe->readDomainAndRange(big.v.dictValue()));
  EXPECT_TRUE(errors.contains("Functions with more than 32 inputs are unsupported")) << errors.joined();
  delete probe;
}

TEST(FunctionTest, MakeFunctionRejectsWhatIsNoFunction) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"42", "Expected function dictionary or stream"},
      {"<< /Domain [0 1] >>", "Function type is missing or wrong type"},
      {"<< /FunctionType 7 /Domain [0 1] >>", "Unimplemented function type (7)"},
      {"<< /FunctionType 2 /N 1 >>", "Function is missing domain"},
      {"<< /FunctionType 2 /Domain [0 /x] /N 1 >>", "Illegal value in function domain array"},
      {"<< /FunctionType 2 /Domain [0 1] >>", "Function has missing or invalid N"},
      {"<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1] /N 1 >>", "Function's C0 array is wrong length"},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] /N 1 >>", "Function's C1 array is wrong length"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
       "Type 0 function isn't a stream"},
      {"<< /FunctionType 3 /Domain [0 1] >>", "Missing 'Functions' entry in stitching function"},
  };
  // A fresh capture for each row keeps the message of one row from satisfying the next. In the row
  // with two Range pairs and no C0, the range asks for two outputs while the default C0 has a
  // single value, hence the length message.
  for (const Case& c : cases) {
    ErrorCapture errors;
    EXPECT_EQ(make(c.text), nullptr) << c.text;
    EXPECT_TRUE(errors.contains(c.message)) << c.text << "\n" << errors.joined();
  }
  auto id = make("/Identity");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->kind(), -1);
}

TEST(FunctionTest, Exponential) {
  // Without C0 and C1 the output runs from 0 to 1, so this is x squared. An input of 2 must give
  // 1; without the limit to the domain it would give 4.
  auto f = make("<< /FunctionType 2 /Domain [0 1] /N 2 >>");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->outputCount(), 1);
  EXPECT_DOUBLE_EQ(eval1(*f, 0.5), 0.25);
  EXPECT_DOUBLE_EQ(eval1(*f, 2), 1);  // limited to the domain first
  EXPECT_DOUBLE_EQ(eval1(*f, NAN), 0);  // NaN takes the domain minimum

  auto g = make("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>");
  ASSERT_NE(g, nullptr);
  // With N 1 each output is C0 + x * (C1 - C0): the first is 1 + 0.25 * (0 - 1) = 0.75, the third
  // 0 + 0.25 * 1 = 0.25.
  double in[32] = {0.25}, out[32] = {};
  g->evaluate(in, out);
  EXPECT_DOUBLE_EQ(out[0], 0.75);
  EXPECT_DOUBLE_EQ(out[2], 0.25);

  // More coefficients than a colour can have.
  std::string c0 = "[";
  // 33 values are one more than the 32 outputs a buffer holds. C0 and C1 get the same length, so a
  // mismatch between them cannot be the reason for the refusal.
  for (int i = 0; i < 33; ++i) c0 += "0 ";
  ErrorCapture errors;
  EXPECT_EQ(make("<< /FunctionType 2 /Domain [0 1] /C0 " + c0 + "] /C1 " + c0 + "] /N 1 >>"), nullptr);
  EXPECT_TRUE(errors.contains("Function's C0 array is wrong length"));
}

TEST(FunctionTest, SampledInterpolatesAndClips) {
  // The explicit length 2 is needed because the literal starts with a zero byte and would
  // otherwise end there. The samples are 0 and 255, so input 0.25 lies a quarter of the way
  // between 0 and 1.
  auto f = make(sampled("/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", std::string("\x00\xff", 2)));
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(eval1(*f, 0.25), 0.25);
  EXPECT_DOUBLE_EQ(eval1(*f, -1), 0);
  EXPECT_DOUBLE_EQ(eval1(*f, 7), 1);
  EXPECT_DOUBLE_EQ(eval1(*f, NAN), 0);

  // Two inputs, 4-bit samples through the bit accumulator, Decode reversing the output.
  auto g = make(sampled("/Domain [0 1 0 1] /Range [0 1] /Decode [1 0] /Size [2 2] /BitsPerSample 4",
                        std::string("\x0f\xf0", 2)));
  // The high half of a byte comes first and the first input varies fastest, so the samples are 0,
  // 15, 15, 0 for (0, 0), (1, 0), (0, 1), (1, 1).
  ASSERT_NE(g, nullptr);
  double in[32] = {1, 0}, out[32] = {};
  g->evaluate(in, out);  // sample (1, 0) is 15 -> 1 -> decoded 0
  EXPECT_DOUBLE_EQ(out[0], 0);
  in[0] = 0;
  in[1] = 1;
  g->evaluate(in, out);  // sample (0, 1) is 15
  EXPECT_DOUBLE_EQ(out[0], 0);
  in[1] = 0;
  g->evaluate(in, out);  // sample (0, 0) is 0 -> decoded 1
  EXPECT_DOUBLE_EQ(out[0], 1);

  std::unique_ptr<Function> copy(g->clone());
  // At the centre the four samples weigh the same: (0 + 15 + 15 + 0) / 4 = 7.5, which is 0.5 of 15
  // and stays 0.5 under the reversed Decode.
  in[0] = 0.5;
  in[1] = 0.5;
  double a[32] = {}, b[32] = {};
  g->evaluate(in, a);
  copy->evaluate(in, b);
  EXPECT_DOUBLE_EQ(a[0], b[0]);
  EXPECT_DOUBLE_EQ(a[0], 0.5);
}

TEST(FunctionTest, SampledRejectsBadSizesAndWidths) {
  struct Case {
    const char* entries;
    const char* message;
  } cases[] = {
      {"/Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8", "Illegal value in function size array"},
      {"/Domain [0 1] /Range [0 1] /Size [-4] /BitsPerSample 8", "Illegal value in function size array"},
      {"/Domain [0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", "Function has missing or invalid size array"},
      {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 3", "Function has missing or invalid BitsPerSample"},
      {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 64", "Function has missing or invalid BitsPerSample"},
      {"/Domain [0 1] /Size [2] /BitsPerSample 8", "Type 0 function is missing range"},
      {"/Domain [0 1 0 1 0 1] /Range [0 1] /Size [2000000000 2000000000 2000000000] /BitsPerSample 8",
       "Sampled function has too many samples"},
      {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Encode [0 /a]", "Illegal value in function encode array"},
  };
  // The row with three sizes of 2000000000 asks for 8e27 samples, more than a 64-bit integer can
  // hold, so the product must be checked while it is built up.
  for (const Case& c : cases) {
    ErrorCapture errors;
    EXPECT_EQ(make(sampled(c.entries, "ab")), nullptr) << c.entries;
    EXPECT_TRUE(errors.contains(c.message)) << c.entries << "\n" << errors.joined();
  }
  std::string seventeen = "/Domain [";
  // Seventeen inputs pass the general limit of 32 and meet the lower one for sampled functions.
  // Size has one entry only, so the input limit has to be reported before the size check refuses
  // the text.
  for (int i = 0; i < 17; ++i) seventeen += "0 1 ";
  ErrorCapture errors;
  EXPECT_EQ(make(sampled(seventeen + "] /Range [0 1] /Size [2] /BitsPerSample 8", "")), nullptr);
  EXPECT_TRUE(errors.contains("Sampled functions with more than 16 inputs are unsupported"));
}

TEST(FunctionTest, SampledEdgeValues) {
  // A zero-width domain scales by 0: every input reads the first sample.
  auto f = make(sampled("/Domain [0.5 0.5] /Range [0 1] /Size [2] /BitsPerSample 8", std::string("\x80\xff", 2)));
  ASSERT_NE(f, nullptr);
  EXPECT_NEAR(eval1(*f, 0.5), 128.0 / 255, 1e-12);
  // Samples missing at the end of the stream read as 0.
  auto g = make(sampled("/Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 16", std::string("\xff\xff", 2)));
  ASSERT_NE(g, nullptr);
  // Three 16-bit samples need six bytes and the stream has two. Input 0 reads the full sample
  // 65535, input 1 reads the third, which is missing.
  EXPECT_DOUBLE_EQ(eval1(*g, 0), 1);
  EXPECT_DOUBLE_EQ(eval1(*g, 1), 0);
  // A single sample (Size 1) is constant.
  auto h = make(sampled("/Domain [0 1] /Range [0 1] /Size [1] /BitsPerSample 8", "\x33"));
  ASSERT_NE(h, nullptr);
  EXPECT_NEAR(eval1(*h, 0.9), 0x33 / 255.0, 1e-12);
}

TEST(FunctionTest, Stitching) {
  const char* two = "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
                    "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"
                    "<< /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [20] /N 1 >> ] >>";
  auto f = make(two);
  ASSERT_NE(f, nullptr);
  // 0.75 is halfway through the second interval, so Encode hands 0.5 to the second function: 10 +
  // 0.5 * (20 - 10) = 15. Likewise 0.25 becomes 0.5 for the first function.
  EXPECT_DOUBLE_EQ(eval1(*f, 0.75), 15);  // second function at 0.5
  EXPECT_DOUBLE_EQ(eval1(*f, 0.5), 10);   // the bound belongs to the later function
  EXPECT_DOUBLE_EQ(eval1(*f, 0.25), 0.5);
  std::unique_ptr<Function> copy(f->clone());
  EXPECT_DOUBLE_EQ(eval1(*copy, 0.75), 15);

  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"<< /FunctionType 3 /Domain [0 1] /Encode [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >>"
       " << /FunctionType 2 /Domain [0 1] /N 1 >>] >>",
       "Missing or invalid 'Bounds' entry in stitching function"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >>] >>",
       "Missing or invalid 'Encode' entry in stitching function"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
       "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>] >>",
       "Incompatible subfunctions in stitching function"},
  };
  // The rows break the rules that tie the arrays together: k functions need k - 1 bounds and 2k
  // Encode numbers, and the functions must agree in their number of outputs.
  for (const Case& c : cases) {
    ErrorCapture errors;
    EXPECT_EQ(make(c.text), nullptr);
    EXPECT_TRUE(errors.contains(c.message)) << errors.joined();
  }
}

TEST(FunctionTest, StitchingNestingIsLimited) {
  std::string inner = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
  // Each round wraps the text in one more stitching function with a single part. Construction
  // recurses once per level, so unlimited nesting in the input could exhaust the stack.
  for (int depth = 0; depth < 20; ++depth) {
    inner = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + inner + "] >>";
  }
  ErrorCapture errors;
  EXPECT_EQ(make(inner), nullptr);
  EXPECT_TRUE(errors.contains("Function nesting too deep")) << errors.joined();
  // A few levels are fine.
  std::string shallow = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
  // A single part with Encode [0 1] passes its input on unchanged, so 0.3 comes out of three
  // levels as 0.3.
  for (int depth = 0; depth < 3; ++depth) {
    shallow = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + shallow + "] >>";
  }
  auto f = make(shallow);
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(eval1(*f, 0.3), 0.3);
}

TEST(FunctionTest, IdentityCopiesAllInputs) {
  auto f = make("/Identity");
  double in[32], out[32] = {};
  // The values run up to 15.5, which shows that no domain limits them.
  for (int i = 0; i < 32; ++i) in[i] = i * 0.5;
  f->evaluate(in, out);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], in[i]);
}
