/*
 * Builds PDF functions from their dictionaries or streams and evaluates them. makeFunction picks a
 * class by FunctionType; the constructors read Domain and Range first, because later entries are
 * checked against those counts, and the ones here that can fail set ok_ last. If a constructor
 * stops early, makeFunction deletes the object and returns null. A stitching constructor calls
 * makeFunction again with the same budget, which bounds depth, function count and samples over the
 * whole tree. When evaluating, sampled, exponential and stitching functions clip their inputs to
 * the domain first, and a stitching function then hands over to one subfunction.
 */
#include "interp/Function.h"

#include <cmath>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "interp/PostScriptFunction.h"
#include "interp/ValueReading.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"

// ---------------------------------------------------------------------------------------
// Function

Function::Function() {
  std::memset(domain_, 0, sizeof domain_);
  std::memset(range_, 0, sizeof range_);
}

Function::~Function() {}

// With a range, infinities end up at its limits; without one, an infinite result passes through
// unchanged.
double Function::clipOutput(int i, double y) const {
  if (hasRange_) return clampReal(y, range_[i][0], range_[i][1]);
  return std::isnan(y) ? 0 : y;
}

// Counts are half the array length, so an odd last number is ignored: [0 1 5] gives one input with
// domain 0..1. A missing Range is no error here: it leaves hasRange_ false and outputCount_ 0, and
// the subclass decides whether it can do without. hasRange_ is set after the last number, so a
// half-read range is not taken for a range.
bool Function::readDomainAndRange(PdfDict* dict) {
  ScopedValue domain;
  dict->lookupValue("Domain", domain.ptr());
  if (!domain->isArray()) {
    reportError(-1, "Function is missing domain");
    return false;
  }
  PdfArray* a = domain->arrayValue();
  int m = a->length() / 2;
  if (m > kMaxColorComponents) {
    reportError(-1, "Functions with more than %d inputs are unsupported", kMaxColorComponents);
    return false;
  }
  for (int i = 0; i < 2 * m; ++i) {
    double x;
    if (!a->numberAt(i, &x)) {
      reportError(-1, "Illegal value in function domain array");
      return false;
    }
    domain_[i / 2][i % 2] = x;
  }
  inputCount_ = m;

  hasRange_ = false;
  outputCount_ = 0;
  ScopedValue range;
  dict->lookupValue("Range", range.ptr());
  if (!range->isArray()) return true;
  a = range->arrayValue();
  int n = a->length() / 2;
  if (n > kMaxColorComponents) {
    reportError(-1, "Functions with more than %d outputs are unsupported", kMaxColorComponents);
    return false;
  }
  for (int i = 0; i < 2 * n; ++i) {
    double x;
    if (!a->numberAt(i, &x)) {
      reportError(-1, "Illegal value in function range array");
      return false;
    }
    range_[i / 2][i % 2] = x;
  }
  hasRange_ = true;
  outputCount_ = n;
  return true;
}

// ---------------------------------------------------------------------------------------
// makeFunction

Function* makeFunction(const PdfValue& value) {
  FunctionBuildBudget budget;
  return makeFunction(value, &budget);
}

// The caller owns the result. Identity returns before the budget is touched; a dictionary or
// stream that passes the depth check is counted even if its construction then fails.
Function* makeFunction(const PdfValue& value, FunctionBuildBudget* budget) {
  PdfDict* dict = nullptr;
  if (value.isStream()) {
    dict = value.streamDict();
  } else if (value.isDict()) {
    dict = value.dictValue();
  } else if (value.isNameEqual("Identity")) {
    return new IdentityFunction();
  }
  if (!dict) {
    reportError(-1, "Expected function dictionary or stream");
    return nullptr;
  }
  // The stitching constructor raises depth around its children, so this test is what ends a
  // function that lists itself, directly or through others, among its Functions.
  if (budget->depth > limits::kMaxFunctionNesting) {
    reportError(-1, "Function nesting too deep");
    return nullptr;
  }
  // Depth alone would not bound the work: with ten subfunctions per function, the fourth level
  // down already holds 10000.
  if (++budget->functions > limits::kMaxFunctionsPerTree) {
    reportError(-1, "Too many functions in one function object");
    return nullptr;
  }
  int32_t type;
  if (!lookupInt(dict, "FunctionType", &type)) {
    reportError(-1, "Function type is missing or wrong type");
    return nullptr;
  }
  Function* f;
  switch (type) {
    case 0:
      f = new SampledFunction(value, dict, budget);
      break;
    case 2:
      f = new ExponentialFunction(dict);
      break;
    case 3:
      f = new StitchingFunction(dict, budget);
      break;
    case 4:
      f = new PostScriptFunction(value, dict);
      break;
    default:
      reportError(-1, "Unimplemented function type (%d)", type);
      return nullptr;
  }
  // A constructor cannot return failure, so it shows here. The destructors must therefore cope
  // with half-built objects.
  if (!f->isValid()) {
    delete f;
    return nullptr;
  }
  return f;
}

// ---------------------------------------------------------------------------------------
// IdentityFunction

IdentityFunction::IdentityFunction() {
  // Counting all components as inputs also rules Identity out as a stitching subfunction, which
  // must have exactly one.
  inputCount_ = outputCount_ = kMaxColorComponents;
  for (int i = 0; i < kMaxColorComponents; ++i) {
    domain_[i][0] = 0;
    domain_[i][1] = 1;
  }
}

void IdentityFunction::evaluate(const double* inputs, double* outputs) const {
  for (int i = 0; i < kMaxColorComponents; ++i) outputs[i] = inputs[i];
}

// ---------------------------------------------------------------------------------------
// SampledFunction

namespace {
bool isSampleWidth(int bits) {
  switch (bits) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32:
      return true;
    default:
      return false;
  }
}
}  // namespace

SampledFunction::SampledFunction(const PdfValue& value, PdfDict* dict, FunctionBuildBudget* budget) {
  std::memset(sampleSize_, 0, sizeof sampleSize_);
  std::memset(encode_, 0, sizeof encode_);
  std::memset(decode_, 0, sizeof decode_);
  std::memset(inputScale_, 0, sizeof inputScale_);
  std::memset(indexStep_, 0, sizeof indexStep_);
  if (!readDomainAndRange(dict)) return;
  if (!hasRange_) {
    reportError(-1, "Type 0 function is missing range");
    return;
  }
  // evaluate visits 2^m corners for each output, 65536 at the limit, and 1 << m has to fit an int.
  if (inputCount_ > 16) {
    reportError(-1, "Sampled functions with more than %d inputs are unsupported", 16);
    return;
  }
  if (!value.isStream()) {
    reportError(-1, "Type 0 function isn't a stream");
    return;
  }
  const int m = inputCount_, n = outputCount_;

  ScopedValue size;
  dict->lookupValue("Size", size.ptr());
  if (!size->isArray() || size->arrayValue()->length() != m) {
    reportError(-1, "Function has missing or invalid size array");
    return;
  }
  for (int i = 0; i < m; ++i) {
    ScopedValue v;
    size->arrayValue()->itemAt(i, v.ptr());
    if (!v->isInt() || v->intValue() < 1) {
      reportError(-1, "Illegal value in function size array");
      return;
    }
    sampleSize_[i] = v->intValue();
  }

  int32_t bits;
  if (!lookupInt(dict, "BitsPerSample", &bits) || !isSampleWidth(bits)) {
    reportError(-1, "Function has missing or invalid BitsPerSample");
    return;
  }

  // Sample count and index steps, checked against the budget of the whole function tree.
  int64_t count = n;
  // The outputs of one grid point lie together, and the first input varies fastest. With n = 3 and
  // Size [4 5] the steps are 3 and 12 and count ends at 60, so output j of point (a, b) is sample
  // j + 3a + 12b.
  for (int i = 0; i < m; ++i) {
    indexStep_[i] = count;
    if (!checkedProduct(count, sampleSize_[i], limits::kMaxFunctionSamples, &count)) {
      // An empty Range array gives a count of 0 without any failure, so failure is marked by -1.
      count = -1;
      break;
    }
  }
  if (count < 0 || budget->samples + count > limits::kMaxFunctionSamples) {
    reportError(-1, "Sampled function has too many samples");
    return;
  }
  budget->samples += count;
  sampleCount_ = count;

  ScopedValue enc;
  dict->lookupValue("Encode", enc.ptr());
  // An Encode that is missing or of another length gives way to the default, the whole grid
  // 0..Size-1; one of the right length with a bad number in it fails the function. Decode below
  // follows the same rule, with the range as its default.
  if (enc->isArray() && enc->arrayValue()->length() == 2 * m) {
    for (int i = 0; i < 2 * m; ++i) {
      if (!enc->arrayValue()->numberAt(i, &encode_[i / 2][i % 2])) {
        reportError(-1, "Illegal value in function encode array");
        return;
      }
    }
  } else {
    for (int i = 0; i < m; ++i) {
      encode_[i][0] = 0;
      encode_[i][1] = sampleSize_[i] - 1;
    }
  }
  for (int i = 0; i < m; ++i) {
    // The slope from domain to grid: Domain [0 1] with Encode [0 4] gives 4. A zero-width domain
    // or an overflowing quotient gives 0, so evaluate stays at the encode minimum and meets no
    // infinity or NaN here.
    double width = domain_[i][1] - domain_[i][0];
    double s = width == 0 ? 0 : (encode_[i][1] - encode_[i][0]) / width;
    inputScale_[i] = std::isfinite(s) ? s : 0;
  }

  ScopedValue dec;
  dict->lookupValue("Decode", dec.ptr());
  if (dec->isArray() && dec->arrayValue()->length() == 2 * n) {
    for (int i = 0; i < 2 * n; ++i) {
      if (!dec->arrayValue()->numberAt(i, &decode_[i / 2][i % 2])) {
        reportError(-1, "Illegal value in function decode array");
        return;
      }
    }
  } else {
    std::memcpy(decode_, range_, sizeof decode_);
  }

  if (!readSamples(value.streamValue(), bits)) return;
  cornerBuffer_ = static_cast<double*>(memAlloc(int64_t(sizeof(double)) << m));
  ok_ = true;
}

// Reads the samples, most significant bit first; samples missing at the end of the stream
// stay 0.
bool SampledFunction::readSamples(Stream* stream, int bits) {
  if (sampleCount_ > 0) {
    samples_ = static_cast<double*>(tryMemAllocZeroed(sampleCount_, sizeof(double)));
    if (!samples_) {
      reportError(-1, "Not enough memory for the samples of a sampled function");
      return false;
    }
  }
  // Full scale becomes 1: for 8 bits the divisor is 255, and a byte of 51 is stored as 0.2. Decode
  // is applied later, in evaluate.
  const double scale = 1.0 / (std::ldexp(1.0, bits) - 1.0);
  stream->rewind();
  uint64_t acc = 0;
  int accBits = 0;
  for (int64_t i = 0; i < sampleCount_; ++i) {
    // Samples run on across byte borders without padding. With 12 bits and the bytes AB CD EF, the
    // first two bytes give ABC and leave D in acc; the third then completes DEF.
    while (accBits < bits) {
      int c = stream->readByte();
      if (c < 0) {
        stream->finish();
        return true;
      }
      acc = (acc << 8) | static_cast<unsigned>(c);
      accBits += 8;
    }
    uint64_t sample = (acc >> (accBits - bits)) & ((uint64_t(1) << bits) - 1);
    accBits -= bits;
    acc &= (uint64_t(1) << accBits) - 1;
    samples_[i] = static_cast<double>(sample) * scale;
  }
  stream->finish();
  return true;
}

// Copies share the sample table, which is not written after construction. cornerBuffer_ is written
// by evaluate, so each copy needs its own; otherwise a clone could not be evaluated at the same
// time as its source. The base part is copied first, as inputCount_ gives the buffer's size.
SampledFunction::SampledFunction(const SampledFunction& other)
    : Function(other), samples_(other.samples_), samplesShare_(other.samplesShare_) {
  std::memcpy(sampleSize_, other.sampleSize_, sizeof sampleSize_);
  std::memcpy(encode_, other.encode_, sizeof encode_);
  std::memcpy(decode_, other.decode_, sizeof decode_);
  std::memcpy(inputScale_, other.inputScale_, sizeof inputScale_);
  std::memcpy(indexStep_, other.indexStep_, sizeof indexStep_);
  sampleCount_ = other.sampleCount_;
  cornerBuffer_ = static_cast<double*>(memAlloc(int64_t(sizeof(double)) << inputCount_));
  ok_ = other.ok_;
}

SampledFunction::~SampledFunction() {
  if (samplesShare_.last()) memFree(samples_);
  memFree(cornerBuffer_);
}

// Multilinear interpolation in the grid cell around the point. Each input yields a lower and an
// upper index with their weights. For each output the 2^m corner samples are fetched and folded in
// pairs, one input at a time, to a single number that Decode maps to the output.
void SampledFunction::evaluate(const double* inputs, double* outputs) const {
  const int m = inputCount_;
  int64_t e[kMaxColorComponents][2];
  double f0[kMaxColorComponents], f1[kMaxColorComponents];
  for (int i = 0; i < m; ++i) {
    // With Domain [0 1], Size 5 and the default Encode, 0.3 becomes 1.2: indexes 1 and 2 with
    // weights 0.8 and 0.2. The clamp below is needed because Encode may point outside the grid.
    double x = (clipInput(i, inputs[i]) - domain_[i][0]) * inputScale_[i] + encode_[i][0];
    x = clampReal(x, 0, sampleSize_[i] - 1);
    int32_t i0 = saturateToInt(x);
    e[i][0] = i0;
    // At the last grid point there is no next one, so both indexes are the same; f1 is 0 there,
    // and the read stays inside the table.
    e[i][1] = i0 + 1 < sampleSize_[i] ? i0 + 1 : i0;
    f1[i] = x - i0;
    f0[i] = 1 - f1[i];
  }
  const int corners = 1 << m;
  for (int j = 0; j < outputCount_; ++j) {
    for (int k = 0; k < corners; ++k) {
      int64_t idx = j;
      for (int i = 0; i < m; ++i) idx += e[i][(k >> i) & 1] * indexStep_[i];
      cornerBuffer_[k] = samples_[idx];
    }
    // Bit i of a corner's number tells the upper from the lower index of input i, and each pass
    // removes the lowest bit. Neighbours therefore differ in just the input being folded, and the
    // inputs must be taken in order from 0. For m = 2, four values become two, then one. Working
    // in place is possible because slot k >> 1 has been read by the time it is written.
    for (int i = 0, t = corners; i < m; ++i, t >>= 1) {
      for (int k = 0; k < t; k += 2) {
        cornerBuffer_[k >> 1] = f0[i] * cornerBuffer_[k] + f1[i] * cornerBuffer_[k + 1];
      }
    }
    outputs[j] = clipOutput(j, decode_[j][0] + (decode_[j][1] - decode_[j][0]) * cornerBuffer_[0]);
  }
}

// ---------------------------------------------------------------------------------------
// ExponentialFunction

namespace {
// Reads C0 or C1 into out: false after a report. *n is the expected length (-1: any, which
// then becomes the length).
bool readExponentCoefficients(PdfDict* dict, const char* key, int* n, double* out,
                              double fallback, const char* lengthMessage,
                              const char* valueMessage) {
  // An entry that is not an array stands for one number, the fallback, so it fits a single output.
  // C0 is read first and may fix the length for C1: without a Range, a missing C0 followed by
  // three numbers in C1 is refused.
  ScopedValue v;
  dict->lookupValue(key, v.ptr());
  if (!v->isArray()) {
    if (*n != -1 && *n != 1) {
      reportError(-1, "%s", lengthMessage);
      return false;
    }
    *n = 1;
    out[0] = fallback;
    return true;
  }
  PdfArray* a = v->arrayValue();
  if ((*n != -1 && a->length() != *n) || a->length() > kMaxColorComponents) {
    reportError(-1, "%s", lengthMessage);
    return false;
  }
  *n = a->length();
  for (int i = 0; i < *n; ++i) {
    if (!a->numberAt(i, &out[i])) {
      reportError(-1, "%s", valueMessage);
      return false;
    }
  }
  return true;
}
}  // namespace

ExponentialFunction::ExponentialFunction(PdfDict* dict) {
  std::memset(c0_, 0, sizeof c0_);
  std::memset(c1_, 0, sizeof c1_);
  if (!readDomainAndRange(dict)) return;
  if (inputCount_ != 1) {
    reportError(-1, "Exponential function with more than one input");
    return;
  }
  int n = hasRange_ ? outputCount_ : -1;
  if (!readExponentCoefficients(dict, "C0", &n, c0_, 0, "Function's C0 array is wrong length",
                                "Illegal value in function C0 array")) {
    return;
  }
  if (!readExponentCoefficients(dict, "C1", &n, c1_, 1, "Function's C1 array is wrong length",
                                "Illegal value in function C1 array")) {
    return;
  }
  if (!lookupNumber(dict, "N", &exponent_)) {
    reportError(-1, "Function has missing or invalid N");
    return;
  }
  outputCount_ = n;
  ok_ = true;
}

// Moves from C0 to C1 by x to the power N. With N = 2, C0 = 1 and C1 = 0, an input of 0.5 gives t
// = 0.25 and an output of 0.75.
void ExponentialFunction::evaluate(const double* inputs, double* outputs) const {
  double x = clipInput(0, inputs[0]);
  double t = std::pow(x, exponent_);
  for (int i = 0; i < outputCount_; ++i) outputs[i] = clipOutput(i, c0_[i] + t * (c1_[i] - c0_[i]));
}

// ---------------------------------------------------------------------------------------
// StitchingFunction

StitchingFunction::StitchingFunction(PdfDict* dict, FunctionBuildBudget* budget) {
  if (!readDomainAndRange(dict)) return;
  if (inputCount_ != 1) {
    reportError(-1, "Stitching function with more than one input");
    return;
  }
  ScopedValue funcs;
  dict->lookupValue("Functions", funcs.ptr());
  if (!funcs->isArray() || funcs->arrayValue()->length() < 1) {
    reportError(-1, "Missing 'Functions' entry in stitching function");
    return;
  }
  PdfArray* fa = funcs->arrayValue();
  const int k = fa->length();
  // makeFunction would stop at this limit too, but only after an array for all k pointers had been
  // allocated.
  if (k > limits::kMaxFunctionsPerTree) {
    reportError(-1, "Too many functions in one function object");
    return;
  }
  functions_ = static_cast<Function**>(memAllocN(k, sizeof(Function*)));
  // The slots are null and count_ is set before the first subfunction is built, so the destructor
  // can delete a partly filled array.
  std::memset(functions_, 0, sizeof(Function*) * k);
  count_ = k;
  ++budget->depth;
  for (int i = 0; i < k; ++i) {
    ScopedValue v;
    fa->itemAt(i, v.ptr());
    functions_[i] = makeFunction(v.get(), budget);
    if (!functions_[i]) {
      --budget->depth;
      return;
    }
    // evaluate passes on one number and lets the subfunction write the caller's outputs, so all
    // must take one input and agree on the output count.
    if (functions_[i]->inputCount() != 1 ||
        (i > 0 && functions_[i]->outputCount() != functions_[0]->outputCount())) {
      reportError(-1, "Incompatible subfunctions in stitching function");
      --budget->depth;
      return;
    }
  }
  --budget->depth;

  bounds_ = static_cast<double*>(memAllocN(k + 1, sizeof(double)));
  encode_ = static_cast<double*>(memAllocN(2 * k, sizeof(double)));
  scale_ = static_cast<double*>(memAllocN(k, sizeof(double)));
  ScopedValue bounds;
  dict->lookupValue("Bounds", bounds.ptr());
  if (!bounds->isArray() || bounds->arrayValue()->length() != k - 1) {
    reportError(-1, "Missing or invalid 'Bounds' entry in stitching function");
    return;
  }
  bounds_[0] = domain_[0][0];
  bounds_[k] = domain_[0][1];
  for (int i = 1; i < k; ++i) {
    if (!bounds->arrayValue()->numberAt(i - 1, &bounds_[i])) {
      reportError(-1, "Invalid type in 'Bounds' array in stitching function");
      return;
    }
  }
  ScopedValue enc;
  dict->lookupValue("Encode", enc.ptr());
  if (!enc->isArray() || enc->arrayValue()->length() != 2 * k) {
    reportError(-1, "Missing or invalid 'Encode' entry in stitching function");
    return;
  }
  for (int i = 0; i < 2 * k; ++i) {
    if (!enc->arrayValue()->numberAt(i, &encode_[i])) {
      reportError(-1, "Invalid type in 'Encode' array in stitching function");
      return;
    }
  }
  for (int i = 0; i < k; ++i) {
    // Function i maps bounds_[i]..bounds_[i + 1] to its encode pair: Domain [0 1], Bounds [0.5]
    // and Encode [0 1 1 0] give the scales 2 and -2. An empty interval gets 0 and so yields its
    // encode start.
    double span = bounds_[i + 1] - bounds_[i];
    double s = span == 0 ? 0 : (encode_[2 * i + 1] - encode_[2 * i]) / span;
    scale_[i] = std::isfinite(s) ? s : 0;
  }
  // The outputs are the subfunction's own.
  outputCount_ = functions_[0]->outputCount();
  ok_ = true;
}

// Subfunctions are cloned, not shared, so that sampled ones get their own scratch buffers.
StitchingFunction::StitchingFunction(const StitchingFunction& other) : Function(other) {
  count_ = other.count_;
  ok_ = other.ok_;
  functions_ = static_cast<Function**>(memAllocN(count_, sizeof(Function*)));
  for (int i = 0; i < count_; ++i) functions_[i] = other.functions_[i] ? other.functions_[i]->clone() : nullptr;
  bounds_ = static_cast<double*>(memAllocN(count_ + 1, sizeof(double)));
  encode_ = static_cast<double*>(memAllocN(2 * count_, sizeof(double)));
  scale_ = static_cast<double*>(memAllocN(count_, sizeof(double)));
  std::memcpy(bounds_, other.bounds_, sizeof(double) * (count_ + 1));
  std::memcpy(encode_, other.encode_, sizeof(double) * 2 * count_);
  std::memcpy(scale_, other.scale_, sizeof(double) * count_);
}

StitchingFunction::~StitchingFunction() {
  for (int i = 0; i < count_; ++i) delete functions_[i];
  memFree(functions_);
  memFree(bounds_);
  memFree(encode_);
  memFree(scale_);
}

void StitchingFunction::evaluate(const double* inputs, double* outputs) const {
  double x = clipInput(0, inputs[0]);
  // An input equal to an inner bound belongs to the function after it; the last function also
  // takes the domain maximum.
  int i = 0;
  while (i < count_ - 1 && !(x < bounds_[i + 1])) ++i;
  double in[kMaxColorComponents] = {};
  // In the example with scales 2 and -2, an input of 0.75 goes to function 1 as (0.75 - 0.5) * -2
  // + 1 = 0.5.
  in[0] = (x - bounds_[i]) * scale_[i] + encode_[2 * i];
  functions_[i]->evaluate(in, outputs);
}
