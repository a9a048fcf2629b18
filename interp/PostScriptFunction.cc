/*
 * Compiles the text of a PostScript calculator program into an array of numbers and operators,
 * then interprets that array on a fresh operand stack for each evaluation. The constructor takes
 * tokens from the stream and lets parseBlock emit the code recursively. evaluate pushes the
 * inputs, execute walks the code and passes ordinary operators to applyOperator, and the results
 * are popped and clipped. Stack errors at run time are reported without stopping the program: a
 * failed pop yields 0 or false and a push onto a full stack is dropped. Copies share text and
 * code, so both must stay unchanged after construction.
 */
#include "interp/PostScriptFunction.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"

namespace {

// Sorted: looked up by bisection when the program is compiled.
const char* const kOperatorNames[] = {
    "abs", "add", "and", "atan", "bitshift", "ceiling", "copy", "cos", "cvi", "cvr",
    "div", "dup", "eq", "exch", "exp", "false", "floor", "ge", "gt", "idiv",
    "index", "le", "ln", "log", "lt", "mod", "mul", "ne", "neg", "not",
    "or", "pop", "roll", "round", "sin", "sqrt", "sub", "true", "truncate", "xor",
};
constexpr int kOperatorCount = sizeof(kOperatorNames) / sizeof(kOperatorNames[0]);

// The values are positions in kOperatorNames, because the index found by findOperator is stored
// directly as the operator number. A new name has to go into the same place in both lists, and
// calcOpIf and the two numbers after it, which start right past the table at 40, have to move up.
enum Op : int32_t {
  opAbs, opAdd, opAnd, opAtan, opBitshift, opCeiling, opCopy, opCos, opCvi, opCvr,
  opDiv, opDup, opEq, opExch, opExp, opFalse, opFloor, opGe, opGt, opIdiv,
  opIndex, opLe, opLn, opLog, opLt, opMod, opMul, opNe, opNeg, opNot,
  opOr, opPop, opRoll, opRound, opSin, opSqrt, opSub, opTrue, opTruncate, opXor,
};

// Returns the table index, or -1 for an unknown name. For "add" the probes are idiv at 19, cvr at
// 9, bitshift at 4 and then add at 1. The words if and ifelse are not in the table, so parseBlock
// has to recognise them itself.
int findOperator(const char* name) {
  int lo = 0, hi = kOperatorCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int cmp = std::strcmp(name, kOperatorNames[mid]);
    if (cmp == 0) return mid;
    if (cmp < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

constexpr int kStackSize = 100;
constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// The operand stack of one evaluation. It grows downward: sp = kStackSize is empty.
class CalculatorStack {
 public:
  int depth() const { return kStackSize - sp_; }

  void pushBool(bool b) {
    if (CalculatorObject* e = slot()) {
      e->kind = calcBool;
      e->intValue = b ? 1 : 0;
    }
  }
  void pushInt(int32_t i) {
    if (CalculatorObject* e = slot()) {
      e->kind = calcInt;
      e->intValue = i;
    }
  }
  // An integer result computed in 64 bits: a real when it does not fit 32 bits.
  void pushWide(int64_t v) {
    if (fitsInt32(v)) {
      pushInt(static_cast<int32_t>(v));
    } else {
      pushReal(static_cast<double>(v));
    }
  }
  void pushReal(double r) {
    if (CalculatorObject* e = slot()) {
      e->kind = calcReal;
      e->realValue = r;
    }
  }
  void push(const CalculatorObject& obj) {
    if (CalculatorObject* e = slot()) *e = obj;
  }

  // The typed pops return false or 0 after reporting an underflow or a wrong type. An entry of the
  // wrong type stays on the stack, since sp_ moves only on success.
  bool popBool() {
    if (!checkUnderflow(1)) return false;
    if (e_[sp_].kind != calcBool) {
      reportError(-1, "Type mismatch in PostScript function");
      return false;
    }
    return e_[sp_++].intValue != 0;
  }
  int32_t popInt() {
    if (!checkUnderflow(1)) return 0;
    if (e_[sp_].kind != calcInt) {
      reportError(-1, "Type mismatch in PostScript function");
      return 0;
    }
    return e_[sp_++].intValue;
  }
  double popNumber() {
    if (!checkUnderflow(1)) return 0;
    const CalculatorObject& e = e_[sp_];
    if (e.kind == calcInt) {
      ++sp_;
      return e.intValue;
    }
    if (e.kind == calcReal) {
      ++sp_;
      return e.realValue;
    }
    reportError(-1, "Type mismatch in PostScript function");
    return 0;
  }
  void pop() {
    if (checkUnderflow(1)) ++sp_;
  }

  bool topIsInt() const { return sp_ < kStackSize && e_[sp_].kind == calcInt; }
  bool topIsReal() const { return sp_ < kStackSize && e_[sp_].kind == calcReal; }
  bool topTwoAreInts() const {
    return sp_ < kStackSize - 1 && e_[sp_].kind == calcInt && e_[sp_ + 1].kind == calcInt;
  }
  bool topTwoAreNumbers() const {
    return sp_ < kStackSize - 1 && isNumber(e_[sp_]) && isNumber(e_[sp_ + 1]);
  }

  // sp_ is also the number of free slots, which is why n is compared with it. With three entries
  // and n = 2, sp_ goes from 97 to 95, and e_[97] and e_[98] are copied to e_[95] and e_[96],
  // keeping their order.
  void copy(int32_t n) {
    if (n < 0 || n > depth()) {
      reportError(-1, "Stack underflow in PostScript function");
      return;
    }
    if (n > sp_) {
      reportError(-1, "Stack overflow in PostScript function");
      return;
    }
    sp_ -= n;
    for (int i = 0; i < n; ++i) e_[sp_ + i] = e_[sp_ + n + i];
  }

  // Rotates the top n entries by j toward the top, as PostScript's roll.
  void roll(int32_t n, int32_t j) {
    if (n == 0) return;
    if (n < 0 || n > depth()) {
      reportError(-1, "Stack underflow in PostScript function");
      return;
    }
    // The remainder is brought into 0 to n - 1, so n = 3 with j = -1 gives 2. The top has the
    // lowest index, so rotating left by shift sends the top entries below the others: a b c with n
    // = 3 and j = 1 becomes c a b.
    int64_t shift = static_cast<int64_t>(j) % n;
    if (shift < 0) shift += n;
    if (shift == 0) return;
    std::rotate(e_ + sp_, e_ + sp_ + shift, e_ + sp_ + n);
  }

  void index(int32_t i) {
    if (i < 0 || i >= depth()) {
      reportError(-1, "Stack underflow in PostScript function");
      return;
    }
    push(e_[sp_ + i]);
  }

 private:
  static bool isNumber(const CalculatorObject& e) { return e.kind == calcInt || e.kind == calcReal; }
  CalculatorObject* slot() {
    if (sp_ == 0) {
      reportError(-1, "Stack overflow in PostScript function");
      return nullptr;
    }
    return &e_[--sp_];
  }
  bool checkUnderflow(int n) {
    if (depth() < n) {
      reportError(-1, "Stack underflow in PostScript function");
      return false;
    }
    return true;
  }

  CalculatorObject e_[kStackSize];
  int sp_ = kStackSize;
};

// The right operand is on top, so b is popped before a. Where the type tests choose a branch, the
// last one also receives unsuitable operands; its pops report them and a result is still pushed,
// so evaluation goes on.
void applyOperator(int32_t op, CalculatorStack* s) {
  switch (op) {
    case opAbs:
      if (s->topIsInt()) {
        s->pushWide(std::llabs(static_cast<int64_t>(s->popInt())));
      } else {
        s->pushReal(std::fabs(s->popNumber()));
      }
      break;
    case opNeg:
      if (s->topIsInt()) {
        s->pushWide(-static_cast<int64_t>(s->popInt()));
      } else {
        s->pushReal(-s->popNumber());
      }
      break;
    case opAdd:
    case opSub:
    case opMul:
      if (s->topTwoAreInts()) {
        int64_t b = s->popInt(), a = s->popInt();
        s->pushWide(op == opAdd ? a + b : op == opSub ? a - b : a * b);
      } else {
        double b = s->popNumber(), a = s->popNumber();
        s->pushReal(op == opAdd ? a + b : op == opSub ? a - b : a * b);
      }
      break;
    case opDiv: {
      double b = s->popNumber(), a = s->popNumber();
      // Division by zero yields 0 rather than an infinity; idiv and mod below do the same.
      s->pushReal(b == 0 ? 0 : a / b);
      break;
    }
    case opIdiv:
    case opMod: {
      int64_t b = s->popInt(), a = s->popInt();
      if (b == 0) {
        s->pushInt(0);
      } else {
        // The 64-bit operands keep -2147483648 / -1 from overflowing; that quotient is pushed as a
        // real. Both operators truncate toward zero, so -7 mod 3 is -1.
        s->pushWide(op == opIdiv ? a / b : a % b);
      }
      break;
    }
    case opAnd:
    case opOr:
    case opXor:
      if (s->topTwoAreInts()) {
        int32_t b = s->popInt(), a = s->popInt();
        s->pushInt(op == opAnd ? (a & b) : op == opOr ? (a | b) : (a ^ b));
      } else {
        bool b = s->popBool(), a = s->popBool();
        s->pushBool(op == opAnd ? (a && b) : op == opOr ? (a || b) : (a != b));
      }
      break;
    case opNot:
      if (s->topIsInt()) {
        s->pushInt(~s->popInt());
      } else {
        s->pushBool(!s->popBool());
      }
      break;
    case opBitshift: {
      int64_t shift = s->popInt();
      // On the unsigned pattern a right shift fills with zeros, so -8 shifted by -1 gives
      // 2147483644. Counts of 32 or more in either direction are handled apart, because C++ leaves
      // such shifts undefined.
      uint32_t value = static_cast<uint32_t>(s->popInt());
      uint32_t result = value;
      if (shift >= 32 || shift <= -32) {
        result = 0;
      } else if (shift > 0) {
        result = value << shift;
      } else if (shift < 0) {
        result = value >> -shift;
      }
      s->pushInt(static_cast<int32_t>(result));
      break;
    }
    case opEq:
    case opNe: {
      bool equal;
      if (s->topTwoAreInts()) {
        int32_t b = s->popInt(), a = s->popInt();
        equal = a == b;
      } else if (s->topTwoAreNumbers()) {
        double b = s->popNumber(), a = s->popNumber();
        equal = a == b;
      } else {
        bool b = s->popBool(), a = s->popBool();
        equal = a == b;
      }
      s->pushBool(op == opEq ? equal : !equal);
      break;
    }
    case opGe:
    case opGt:
    case opLe:
    case opLt: {
      double a, b;
      if (s->topTwoAreInts()) {
        b = s->popInt();
        a = s->popInt();
      } else {
        b = s->popNumber();
        a = s->popNumber();
      }
      bool r = op == opGe ? a >= b : op == opGt ? a > b : op == opLe ? a <= b : a < b;
      s->pushBool(r);
      break;
    }
    case opCeiling:
    case opFloor:
    case opRound:
    case opTruncate:
      if (!s->topIsInt()) {
        double x = s->popNumber();
        double r;
        if (op == opCeiling) {
          r = std::ceil(x);
        } else if (op == opFloor) {
          r = std::floor(x);
        } else if (op == opRound) {
          r = x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
        } else {
          r = x >= 0 ? std::floor(x) : std::ceil(x);
        }
        s->pushReal(r);
      }
      break;
    case opCvi:
      if (!s->topIsInt()) s->pushInt(saturateToInt(s->popNumber()));
      break;
    case opCvr:
      if (!s->topIsReal()) s->pushReal(s->popNumber());
      break;
    case opSqrt:
      s->pushReal(std::sqrt(s->popNumber()));
      break;
    case opLn:
      s->pushReal(std::log(s->popNumber()));
      break;
    case opLog:
      s->pushReal(std::log10(s->popNumber()));
      break;
    case opSin:
      s->pushReal(std::sin(s->popNumber() / kDegreesPerRadian));
      break;
    case opCos:
      s->pushReal(std::cos(s->popNumber() / kDegreesPerRadian));
      break;
    case opAtan: {
      double den = s->popNumber(), num = s->popNumber();
      double angle = std::atan2(num, den) * kDegreesPerRadian;
      // atan2 gives angles from -180 to 180, and raising the negative ones puts the result between
      // 0 and 360: num = -1 with den = 0 gives -90, then 270.
      if (angle < 0) angle += 360;
      s->pushReal(angle);
      break;
    }
    case opExp: {
      double e = s->popNumber(), base = s->popNumber();
      s->pushReal(std::pow(base, e));
      break;
    }
    case opTrue:
      s->pushBool(true);
      break;
    case opFalse:
      s->pushBool(false);
      break;
    case opPop:
      s->pop();
      break;
    case opExch:
      s->roll(2, 1);
      break;
    case opDup:
      s->copy(1);
      break;
    case opCopy:
      // The count is popped before copy looks at the depth, so it isn't taken for one of the
      // entries to copy; index and roll rely on the same order.
      s->copy(s->popInt());
      break;
    case opIndex:
      s->index(s->popInt());
      break;
    case opRoll: {
      int32_t j = s->popInt();
      int32_t n = s->popInt();
      s->roll(n, j);
      break;
    }
    default:
      break;
  }
}

// Runs the block that starts at pos up to its return. Blocks nest at most
// kMaxCalculatorNesting deep (checked when compiling), which bounds the recursion.
void execute(const CalculatorObject* code, int32_t length, int32_t pos, CalculatorStack* s) {
  while (pos < length) {
    const CalculatorObject& obj = code[pos];
    switch (obj.kind) {
      case calcInt:
        s->pushInt(obj.intValue);
        ++pos;
        break;
      case calcReal:
        s->pushReal(obj.realValue);
        ++pos;
        break;
      case calcOperator:
        if (obj.op == calcOpIf) {
          // The block starts at pos + 3, after the operator and its two position entries. It ends
          // at its own calcOpReturn, and pos then jumps to the stored end position whether or not
          // the block ran.
          if (s->popBool()) execute(code, length, pos + 3, s);
          pos = code[pos + 2].blockPos;
        } else if (obj.op == calcOpIfElse) {
          if (s->popBool()) {
            execute(code, length, pos + 3, s);
          } else {
            execute(code, length, code[pos + 1].blockPos, s);
          }
          pos = code[pos + 2].blockPos;
        } else if (obj.op == calcOpReturn) {
          return;
        } else {
          applyOperator(obj.op, s);
          ++pos;
        }
        break;
      default:
        reportError(-1, "Internal: bad object in PostScript function code");
        return;
    }
  }
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isAlnum(int c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

CalculatorObject numberObject(const ByteString& token) {
  CalculatorObject obj;
  const char* begin = token.text();
  const char* end = begin + token.length();
  if (!std::memchr(begin, '.', token.length())) {
    // An integer token too large for 32 bits keeps its value as a real.
    int64_t v = 0;
    std::from_chars(begin, end, v);
    if (fitsInt32(v)) {
      obj.kind = calcInt;
      obj.intValue = static_cast<int32_t>(v);
      return obj;
    }
    obj.kind = calcReal;
    obj.realValue = static_cast<double>(v);
    return obj;
  }
  double r = 0;
  std::from_chars(begin, end, r);
  obj.kind = calcReal;
  obj.realValue = r;
  return obj;
}

}  // namespace

// ok_ stays false on each early return, so isValid tells whether the whole program compiled. The
// text buffer is allocated before the first check, which keeps programText_ non-null even for a
// rejected function.
PostScriptFunction::PostScriptFunction(const PdfValue& value, PdfDict* dict) : programText_(new ByteString()) {
  if (!readDomainAndRange(dict)) return;
  if (!hasRange_) {
    reportError(-1, "Type 4 function is missing range");
    return;
  }
  if (!value.isStream()) {
    reportError(-1, "Type 4 function isn't a stream");
    return;
  }
  Stream* stream = value.streamValue();
  stream->rewind();
  ByteString token;
  if (!readToken(stream, &token) || !token.equals("{")) {
    reportError(-1, "Expected '{' at start of PostScript function");
    stream->finish();
    return;
  }
  ok_ = parseBlock(stream, 1);
  stream->finish();
}

// Copies the pointers, not the text or the code. share_ is copied along with them so that the
// destructor frees both only when the last holder goes.
PostScriptFunction::PostScriptFunction(const PostScriptFunction& other)
    : Function(other), programText_(other.programText_), code_(other.code_), share_(other.share_) {
  codeSize_ = other.codeSize_;
  codeLength_ = other.codeLength_;
  ok_ = other.ok_;
}

PostScriptFunction::~PostScriptFunction() {
  if (share_.last()) {
    delete programText_;
    memFree(code_);
  }
}

// One token into *token; false when the stream ended (the token is then a single byte that
// matches no operator) or the program is too long.
bool PostScriptFunction::readToken(Stream* stream, ByteString* token) {
  token->makeEmpty();
  int c;
  // Skips white space and comments, recording them in programText_ but not in the token. A comment
  // stops before its line end, which the next pass takes as white space.
  for (;;) {
    c = stream->readByte();
    if (c < 0 || programText_->length() >= limits::kMaxCalculatorProgramBytes) {
      token->appendChar('\xff');
      return false;
    }
    programText_->appendChar(static_cast<char>(c));
    if (c == '%') {
      while ((c = stream->peekByte()) >= 0 && c != '\r' && c != '\n') {
        programText_->appendChar(static_cast<char>(stream->readByte()));
      }
    } else if (!isSpace(c)) {
      break;
    }
  }
  token->appendChar(static_cast<char>(c));
  if (c == '{' || c == '}') return true;
  // The first character picks the kind of token. Peeking leaves the character that ends it in the
  // stream, so "2{" gives "2" now and "{" on the next call.
  bool number = isDigit(c) || c == '.' || c == '-';
  while ((c = stream->peekByte()) >= 0 && token->length() < limits::kMaxCalculatorProgramBytes) {
    if (number ? !(isDigit(c) || c == '.' || c == '-') : !isAlnum(c)) break;
    stream->readByte();
    programText_->appendChar(static_cast<char>(c));
    token->appendChar(static_cast<char>(c));
  }
  return true;
}

void PostScriptFunction::reserve(int count) {
  // One growth step is enough, as it adds at least 64 entries and the callers ask for 1 or 3. The
  // capacity runs 64, 128, 192, 288.
  if (codeLength_ + count > codeSize_) {
    // 64 entries at a time while small, then half the size, so long programs compile in
    // linear time.
    codeSize_ += codeSize_ / 2 > 64 ? codeSize_ / 2 : 64;
    code_ = static_cast<CalculatorObject*>(memReallocN(code_, codeSize_, sizeof(CalculatorObject)));
  }
}

void PostScriptFunction::append(const CalculatorObject& obj) {
  reserve(1);
  code_[codeLength_++] = obj;
}

// Compiles one block, whose "{" has been read, up to and including its "}".
bool PostScriptFunction::parseBlock(Stream* stream, int depth) {
  ByteString token;
  for (;;) {
    // One pass adds at most three entries, the header of a nested block, before this check runs
    // again, so the code never grows past kMaxCalculatorCode entries.
    if (codeLength_ > limits::kMaxCalculatorCode - 3) {
      reportError(-1, "PostScript function is too long");
      return false;
    }
    if (!readToken(stream, &token) && token.length() == 0) {
      reportError(-1, "Unexpected end of PostScript function stream");
      return false;
    }
    int c0 = static_cast<unsigned char>(token.byteAt(0));
    if (isDigit(c0) || c0 == '.' || c0 == '-') {
      append(numberObject(token));
    } else if (token.equals("}")) {
      CalculatorObject ret;
      ret.kind = calcOperator;
      ret.op = calcOpReturn;
      append(ret);
      return true;
    } else if (token.equals("{")) {
      if (depth >= limits::kMaxCalculatorNesting) {
        reportError(-1, "PostScript function nesting too deep");
        return false;
      }
      // The three header entries are set aside before it is known whether if or ifelse follows,
      // and are filled in afterwards. p is an index, not a pointer, because parsing the nested
      // block can reallocate code_. In "{ dup 0 lt { neg } if }" the header takes 3 to 5, neg is
      // at 6 and its return at 7, so entry 5 receives 8, where the outer return lands.
      int32_t p = codeLength_;
      reserve(3);
      for (int i = 0; i < 3; ++i) {
        code_[p + i].kind = calcBlock;
        code_[p + i].blockPos = 0;
      }
      codeLength_ += 3;
      if (!parseBlock(stream, depth + 1)) return false;
      int32_t elsePos = -1;
      // The result needs no test: a failed read leaves a token that matches none of the words
      // below, so it ends in the error that closes the chain.
      readToken(stream, &token);
      if (token.equals("{")) {
        elsePos = codeLength_;
        if (!parseBlock(stream, depth + 1)) return false;
        readToken(stream, &token);
      }
      if (token.equals("if")) {
        if (elsePos >= 0) {
          reportError(-1, "Got 'if' operator with two blocks in PostScript function");
          return false;
        }
        code_[p].kind = calcOperator;
        code_[p].op = calcOpIf;
        code_[p + 2].blockPos = codeLength_;
      } else if (token.equals("ifelse")) {
        if (elsePos < 0) {
          reportError(-1, "Got 'ifelse' operator with one blocks in PostScript function");
          return false;
        }
        code_[p].kind = calcOperator;
        code_[p].op = calcOpIfElse;
        // For "{ { 1 } { 2 } ifelse }" the header takes 0 to 2, the first block 3 and 4, and the
        // else block 5 and 6, so the two positions stored are 5 and 7.
        code_[p + 1].blockPos = elsePos;
        code_[p + 2].blockPos = codeLength_;
      } else {
        reportError(-1, "Expected if/ifelse operator in PostScript function");
        return false;
      }
    } else {
      int op = findOperator(token.text());
      if (op < 0) {
        reportError(-1, "Unknown operator '%s' in PostScript function", token.text());
        return false;
      }
      CalculatorObject obj;
      obj.kind = calcOperator;
      obj.op = op;
      append(obj);
    }
  }
}

const char* PostScriptFunction::operatorName(int op) {
  return op >= 0 && op < kOperatorCount ? kOperatorNames[op] : nullptr;
}

void PostScriptFunction::evaluate(const double* inputs, double* outputs) const {
  CalculatorStack stack;
  // Inputs go in as reals even when whole, so a program that uses idiv, mod or bitshift on one
  // needs cvi first; otherwise popInt reports a type mismatch.
  for (int i = 0; i < inputCount_; ++i) stack.pushReal(inputs[i]);
  execute(code_, codeLength_, 0, &stack);
  // The last output is on top, hence the backward loop. If the program left too few entries, the
  // missing values are read as 0 and clipped like the others; surplus entries underneath are
  // ignored.
  for (int i = outputCount_ - 1; i >= 0; --i) outputs[i] = clipOutput(i, stack.popNumber());
}
