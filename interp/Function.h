// PDF functions: m inputs to n outputs. makeFunction builds one from a PDF object by its
// FunctionType (sampled 0, exponential 2, stitching 3, PostScript calculator 4) or the name
// Identity. Inputs and outputs are limited as the PDF function rules say, so evaluation
// never fails once a function is built.
//
// Callers pass arrays of kMaxColorComponents (32) inputs and outputs: the identity function
// copies all 32, and a stitching function writes what its subfunction writes.
#pragma once
#include <cstdint>

#include "foundation/SharedCount.h"
#include "interp/ColorComponents.h"

class PdfDict;
class PdfValue;
class Stream;

// Limits shared by the functions of one makeFunction call (a tree of stitching
// subfunctions): nesting depth, functions built and samples read.
struct FunctionBuildBudget {
  int depth = 0;
  int functions = 0;
  int64_t samples = 0;
};

class Function {
 public:
  Function();
  virtual ~Function();
  Function(const Function&) = default;
  Function& operator=(const Function&) = delete;

  virtual Function* clone() const = 0;
  // -1 identity, 0 sampled, 2 exponential, 3 stitching, 4 PostScript calculator.
  virtual int kind() const = 0;
  virtual void evaluate(const double* inputs, double* outputs) const = 0;
  virtual bool isValid() const = 0;

  // Fills m, domain, n, range and hasRange from Domain and Range; false after a report.
  bool readDomainAndRange(PdfDict* dict);

  int inputCount() const { return inputCount_; }
  int outputCount() const { return outputCount_; }
  bool hasRange() const { return hasRange_; }
  double domainMin(int i) const { return domain_[i][0]; }
  double domainMax(int i) const { return domain_[i][1]; }
  double rangeMin(int i) const { return range_[i][0]; }
  double rangeMax(int i) const { return range_[i][1]; }

 protected:
  // An input limited to its domain (NaN takes the domain minimum).
  double clipInput(int i, double x) const { return clampReal(x, domain_[i][0], domain_[i][1]); }
  // An output limited to its range when there is one; NaN gives the range minimum, or 0.
  double clipOutput(int i, double y) const;

  int32_t inputCount_ = 0;
  int32_t outputCount_ = 0;
  double domain_[kMaxColorComponents][2];
  double range_[kMaxColorComponents][2];
  bool hasRange_ = false;
};

// A new valid function, or null after a report.
Function* makeFunction(const PdfValue& value);
// The same inside a function tree whose budget is shared (stitching subfunctions).
Function* makeFunction(const PdfValue& value, FunctionBuildBudget* budget);

class IdentityFunction : public Function {
 public:
  IdentityFunction();
  Function* clone() const override { return new IdentityFunction(*this); }
  int kind() const override { return -1; }
  void evaluate(const double* inputs, double* outputs) const override;
  bool isValid() const override { return true; }
};

class SampledFunction : public Function {
 public:
  SampledFunction(const PdfValue& value, PdfDict* dict, FunctionBuildBudget* budget);
  ~SampledFunction() override;
  Function* clone() const override { return new SampledFunction(*this); }
  int kind() const override { return 0; }
  void evaluate(const double* inputs, double* outputs) const override;
  bool isValid() const override { return ok_; }

  int sampleSize(int i) const { return sampleSize_[i]; }
  int64_t sampleCount() const { return sampleCount_; }
  double encodeMin(int i) const { return encode_[i][0]; }
  double encodeMax(int i) const { return encode_[i][1]; }
  double decodeMin(int i) const { return decode_[i][0]; }
  double decodeMax(int i) const { return decode_[i][1]; }
  const double* samples() const { return samples_; }

 private:
  SampledFunction(const SampledFunction& other);
  bool readSamples(Stream* stream, int bitsPerSample);

  int32_t sampleSize_[kMaxColorComponents];
  double encode_[kMaxColorComponents][2];
  double decode_[kMaxColorComponents][2];
  double inputScale_[kMaxColorComponents];
  int64_t indexStep_[kMaxColorComponents];
  double* samples_ = nullptr;  // shared by the copies of the function
  SharedCount samplesShare_;
  int64_t sampleCount_ = 0;
  // 2^m reals used while evaluating: a sampled function serves one thread at a time.
  double* cornerBuffer_ = nullptr;
  bool ok_ = false;
};

class ExponentialFunction : public Function {
 public:
  explicit ExponentialFunction(PdfDict* dict);
  Function* clone() const override { return new ExponentialFunction(*this); }
  int kind() const override { return 2; }
  void evaluate(const double* inputs, double* outputs) const override;
  bool isValid() const override { return ok_; }

  double c0(int i) const { return c0_[i]; }
  double c1(int i) const { return c1_[i]; }
  double exponent() const { return exponent_; }

 private:
  double c0_[kMaxColorComponents];
  double c1_[kMaxColorComponents];
  double exponent_ = 1;
  bool ok_ = false;
};

class StitchingFunction : public Function {
 public:
  StitchingFunction(PdfDict* dict, FunctionBuildBudget* budget);
  ~StitchingFunction() override;
  Function* clone() const override { return new StitchingFunction(*this); }
  int kind() const override { return 3; }
  void evaluate(const double* inputs, double* outputs) const override;
  bool isValid() const override { return ok_; }

  int count() const { return count_; }
  const Function* function(int i) const { return functions_[i]; }
  // Bounds 0..count (the domain's ends first and last), encode pairs and scales per function.
  double bound(int i) const { return bounds_[i]; }
  double encode(int i) const { return encode_[i]; }
  double scale(int i) const { return scale_[i]; }

 private:
  StitchingFunction(const StitchingFunction& other);

  int32_t count_ = 0;
  Function** functions_ = nullptr;
  double* bounds_ = nullptr;
  double* encode_ = nullptr;
  double* scale_ = nullptr;
  bool ok_ = false;
};
