// PostScript calculator functions (FunctionType 4): the program is compiled once into a flat
// code array with precomputed block positions and run on a 100-entry operand stack for each
// evaluation. Integer arithmetic is done in 64 bits; a result outside 32 bits becomes a real.
#pragma once
#include <cstdint>

#include "foundation/ByteString.h"
#include "foundation/SharedCount.h"
#include "interp/Function.h"

class Stream;

enum CalculatorKind : int32_t {
  calcBool = 0,
  calcInt = 1,
  calcReal = 2,
  calcOperator = 3,
  calcBlock = 4,
};

struct CalculatorObject {
  CalculatorKind kind;
  union {
    int32_t intValue;  // also the boolean
    double realValue;
    int32_t op;
    int32_t blockPos;
  };
};

// Operator numbers: 0..39 name the table of PostScriptFunction.cc in sorted order; these
// three are produced by the parser only.
enum : int32_t {
  calcOpIf = 40,
  calcOpIfElse = 41,
  calcOpReturn = 42,
};

class PostScriptFunction : public Function {
 public:
  PostScriptFunction(const PdfValue& value, PdfDict* dict);
  ~PostScriptFunction() override;
  Function* clone() const override { return new PostScriptFunction(*this); }
  int kind() const override { return 4; }
  void evaluate(const double* inputs, double* outputs) const override;
  bool isValid() const override { return ok_; }

  const ByteString& programText() const { return *programText_; }
  // The compiled code: numbers, operators (calcOpIf and calcOpIfElse followed by two block
  // positions: the else block and the end; calcOpReturn ends a block).
  const CalculatorObject* code() const { return code_; }
  int codeLength() const { return codeLength_; }
  // The name of operator 0..39.
  static const char* operatorName(int op);

 private:
  PostScriptFunction(const PostScriptFunction& other);
  bool parseBlock(Stream* stream, int depth);
  bool readToken(Stream* stream, ByteString* token);
  void append(const CalculatorObject& obj);
  void reserve(int count);

  // The program and its code are shared by the copies of the function.
  ByteString* programText_;  // never null
  CalculatorObject* code_ = nullptr;
  SharedCount share_;
  int32_t codeSize_ = 0;   // capacity
  int32_t codeLength_ = 0; // entries in use
  bool ok_ = false;
};
