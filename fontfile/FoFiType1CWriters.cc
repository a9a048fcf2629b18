// Conversion of CFF fonts into PostScript fonts: Type 2 charstrings become Type 1
// charstrings with every subroutine expanded in place, and the font text is written as a
// Type 1, CIDFontType 0 or Type 0 font with the private part eexec-encrypted.
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "fontfile/FoFiEncodings.h"
#include "fontfile/FoFiType1C.h"
#include "foundation/ByteString.h"
#include "foundation/Checked.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"

namespace {

const char kHexUpper[] = "0123456789ABCDEF";
const char kZeroLine[] = "0000000000000000000000000000000000000000000000000000000000000000\n";

// Type 2 charstrings store subroutine numbers less this bias, which depends on the size of the
// INDEX, so small numbers stay short. With 1240 subroutines the bias is 1131, and an operand of
// -1131 reaches entry 0.
int subrBias(int count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

void appendByte(ByteString* out, int b) { out->appendChar(static_cast<char>(b)); }

// The "/FontMatrix [...]" line of a matrix, with the given ending ("def" or "readonly def").
void writeMatrixLine(const double* m, const char* ending, FoFiWriteFunc out, void* stream) {
  writeFormatted(out, stream,
                 "/FontMatrix [{0:.8g} {1:.8g} {2:.8g} {3:.8g} {4:.8g} {5:.8g}] {6:s}\n", m[0],
                 m[1], m[2], m[3], m[4], m[5], ending);
}

// The FontMatrix line of one level of a CID font (the CIDFont or a Font DICT): its own matrix
// when it has one, else the identity when the other level carries the scale, else 1/1000.
void writeMatrixChoice(bool has, const double* m, bool otherHas, FoFiWriteFunc out,
                       void* stream) {
  if (has) {
    writeMatrixLine(m, "def", out, stream);
  } else if (otherHas) {
    writeText(out, stream, "/FontMatrix [1 0 0 1 0 0] def\n");
  } else {
    writeText(out, stream, "/FontMatrix [0.001 0 0 0.001 0 0] def\n");
  }
}

void writeBBoxLine(const double* b, const char* ending, FoFiWriteFunc out, void* stream) {
  writeFormatted(out, stream, "/FontBBox [{0:.4g} {1:.4g} {2:.4g} {3:.4g}] {4:s}\n", b[0], b[1],
                 b[2], b[3], ending);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Charstring conversion

void FoFiType1C::startWorkBudget() {
  // The sum is taken in 64 bits so a large font cannot overflow it. Each writer calls this first:
  // workLeft_ starts at 0, and with nothing left the first byte read would already fail the glyph.
  int64_t budget = limits::kCharstringWorkAllowance +
                   limits::kCharstringWorkPerFontByte * int64_t(length_);
  workLeft_ = budget < limits::kMaxCharstringWorkPerFont ? budget
                                                         : limits::kMaxCharstringWorkPerFont;
  budgetReported_ = false;
}

// Reals are written as a 32-bit integer of value * 256 followed by "256 div", since Type 1 numbers
// have no fraction of their own. 0.5 becomes 255 0 0 0 128 and then the division. The range test
// keeps the product within int32_t; fractions finer than 1/256 are cut off.
void FoFiType1C::writeNumber(ByteString* out, double value, bool isReal) const {
  if (isReal && value >= -32768 && value < 32768) {
    int32_t y = static_cast<int32_t>(value * 256.0);
    appendByte(out, 255);
    appendByte(out, (y >> 24) & 0xFF);
    appendByte(out, (y >> 16) & 0xFF);
    appendByte(out, (y >> 8) & 0xFF);
    appendByte(out, y & 0xFF);
    static const char kDiv256[] = {'\xFF', 0, 0, 1, 0, 12, 12};
    out->appendBytes(kDiv256, 7);
    return;
  }
  // Integers, and reals too large for the fixed-point form (written truncated).
  int32_t x = saturateToInt(value);
  // One byte holds -107..107, and two bytes hold magnitudes 108..1131. 300 gives 300 - 108 = 192,
  // written as 247 192; 1131 gives 1023, written as 250 255; -108 gives 251 0. Larger magnitudes
  // take the five-byte form.
  if (x >= -107 && x <= 107) {
    appendByte(out, x + 139);
  } else if (x > 107 && x <= 1131) {
    x -= 108;
    appendByte(out, (x >> 8) + 247);
    appendByte(out, x & 0xFF);
  } else if (x < -107 && x >= -1131) {
    x = -x - 108;
    appendByte(out, (x >> 8) + 251);
    appendByte(out, x & 0xFF);
  } else {
    appendByte(out, 255);
    appendByte(out, (x >> 24) & 0xFF);
    appendByte(out, (x >> 16) & 0xFF);
    appendByte(out, (x >> 8) & 0xFF);
    appendByte(out, x & 0xFF);
  }
}

// Type 2 puts an optional width before the operands of the first operator, as a difference from
// nominalWidthX: with a nominal width of 500, an operand of -20 means 480. The width is taken off
// the bottom of the stack and the rest move down, so op(0) is then the operator's own first
// operand and nOps_ is one less. Without a width operand, defaultWidthX is used.
void FoFiType1C::writeGlyphWidth(ByteString* out, bool given, const CffPrivateDict& pDict) {
  double w;
  bool wReal;
  if (given && nOps_ > 0) {
    w = pDict.nominalWidthX + ops_[0].value;
    wReal = pDict.nominalWidthXReal || ops_[0].isReal;
    for (int k = 1; k < nOps_; ++k) ops_[k - 1] = ops_[k];
    --nOps_;
  } else {
    w = pDict.defaultWidthX;
    wReal = pDict.defaultWidthXReal;
  }
  // Byte 139 is the number 0, the left sidebearing, and 13 is hsbw. A zero sidebearing lets the
  // Type 2 coordinates, which start at the origin, carry over unshifted.
  appendByte(out, 139);
  writeNumber(out, w, wReal);
  appendByte(out, 13);
}

// Type 2 closes a subpath implicitly at the next moveto or at endchar, while Type 1 needs an
// explicit closepath (9). openPath_ is set by the line, curve and flex operators, so a moveto that
// follows no drawing writes none.
void FoFiType1C::closePath(ByteString* out) {
  if (openPath_) {
    appendByte(out, 9);
    openPath_ = false;
  }
}

bool FoFiType1C::convertCharstring(int offset, int length, ByteString* out,
                                   const CffIndex& subrIndex, const CffPrivateDict& pDict,
                                   bool topLevel) {
  // A conversion below top level starts from the operand stack, hint count and width state as they
  // stand. It adds no lead bytes or encryption and does not charge workLeft_.
  if (!topLevel) {
    glyphFailed_ = false;
    glyphWork_ = 0;
    glyphStart_ = out->length();
    return convertBody(offset, length, out, subrIndex, pDict, 0) && !glyphFailed_;
  }
  int start = out->length();
  glyphStart_ = start;
  // A Type 1 interpreter decrypts a charstring and drops its first four bytes, the default when
  // the Private dict has no lenIV, and none is written here. These four take that place and are
  // encrypted with the rest.
  static const char kLead[] = {73, 58, '\x93', '\x86'};
  out->appendBytes(kLead, 4);
  nOps_ = 0;
  nHints_ = 0;
  openPath_ = false;
  firstOp_ = true;
  glyphWork_ = 0;
  glyphFailed_ = false;
  // The result is ignored on purpose of the contract: a read error ends the charstring but keeps
  // what was converted before it, and only glyphFailed_ or the length limit drops the glyph.
  convertBody(offset, length, out, subrIndex, pDict, 0);
  workLeft_ -= glyphWork_;
  // The length is tested again because the loop in convertBody checks it before an operator
  // writes, so the last operator can still pass the limit. Erasing back to start leaves the
  // caller's earlier glyphs in the same string untouched.
  if (glyphFailed_ || out->length() - start > limits::kMaxType1CharstringBytes) {
    out->eraseRange(start, out->length() - start);
    return false;
  }
  // Type 1 charstring encryption, in place.
  uint16_t r = 4330;
  char* bytes = out->data();
  for (int i = start; i < out->length(); ++i) {
    uint8_t x = static_cast<uint8_t>(bytes[i]) ^ (r >> 8);
    bytes[i] = static_cast<char>(x);
    // The key for the next byte depends on the encrypted byte, not the plain one, and wraps at 16
    // bits. The bytes must therefore be handled once each, in order from start.
    r = static_cast<uint16_t>((uint32_t(x) + r) * 52845u + 22719u);
  }
  return true;
}

// Runs one charstring or subroutine and calls itself for subroutine calls. The stack, hint count,
// width flag and path flag are members, so a subroutine works on its caller's operands and leaves
// its results there. Returns false only when a read in this body failed; a glyph that hit a limit
// is reported through glyphFailed_.
bool FoFiType1C::convertBody(int offset, int length, ByteString* out, const CffIndex& subrIndex,
                             const CffPrivateDict& pDict, int depth) {
  bool ok = true;
  int pos = offset;
  // Kept in 64 bits because offset and length come from the font and their sum may not fit an int.
  int64_t end = int64_t(offset) + length;
  // Writes operand i with its own real flag.
  auto num = [&](int i) { writeNumber(out, op(i), opReal(i)); };
  // Writes the operands in the slots named (kZero: the number 0), then the operator byte
  // (none when it is -1).
  constexpr int kZero = -1;
  auto emit = [&](std::initializer_list<int> slots, int opByte) {
    for (int i : slots) {
      if (i == kZero) {
        writeNumber(out, 0, false);
      } else {
        num(i);
      }
    }
    if (opByte >= 0) appendByte(out, opByte);
  };
  // hsbw must come before anything else in a Type 1 charstring, so operators that may open a glyph
  // call this before writing. given tells whether the operand count leaves one over for the width;
  // firstOp_ makes it happen once per glyph, even across subroutines.
  auto widthFirst = [&](bool given) {
    if (firstOp_) {
      writeGlyphWidth(out, given, pDict);
      firstOp_ = false;
    }
  };
  while (pos < end && !glyphFailed_) {
    int before = pos;
    bool pushed;
    pos = readOperand(pos, true, ok, &pushed);
    if (!ok) break;
    // Work is counted in charstring bytes read, and a subroutine's bytes count again at each call.
    // Nested calls can multiply a small font into a huge expansion, and this count is what bounds
    // it.
    glyphWork_ += pos - before;
    if (glyphWork_ > limits::kMaxCharstringWorkPerGlyph || glyphWork_ > workLeft_ ||
        out->length() - glyphStart_ > limits::kMaxType1CharstringBytes) {
      // Once the font's budget is gone the glyphs after this one tend to fail too, so the message
      // is given once per conversion; startWorkBudget re-arms it.
      if (glyphWork_ > workLeft_ && !budgetReported_) {
        reportError(-1, "CFF font conversion needs too much work; remaining glyphs left out");
        budgetReported_ = true;
      }
      glyphFailed_ = true;
      break;
    }
    // Numbers stay on the stack until an operator arrives. The operator is pushed as well and
    // popped just below, so it needs a free slot: kOperandStackSize is 49, one more than the 48
    // operands Type 2 allows.
    if (!pushed || ops_[nOps_ - 1].isNumber) continue;
    int opCode = static_cast<int>(ops_[--nOps_].value);
    // This count still includes a width operand. After widthFirst has removed one, nOps_ is the
    // count of the operator's own operands.
    int n = nOps_;
    bool clearStack = true;
    switch (opCode) {
      case 1:
      case 3: {
        // Stem operands come in pairs, so an odd count means a width is in front.
        widthFirst(n & 1);
        double d = 0;
        bool dReal = false;
        // Type 2 gives each stem relative to the end of the one before; Type 1 wants positions
        // from the sidebearing point, here 0. d holds the running edge: operands 10 20 30 15 give
        // stems 10 20 and 60 15.
        for (int k = 0; k + 1 < nOps_; k += 2) {
          double a = op(k), b = op(k + 1);
          bool pairReal = dReal || opReal(k) || opReal(k + 1);
          // A negative width is turned round so the stem starts at its lower edge: 100 -20 moves d
          // to 80 and writes 80 20. d then stands at the end the next stem counts from.
          if (b < 0) {
            d += a + b;
            writeNumber(out, d, pairReal);
            writeNumber(out, -b, opReal(k + 1));
          } else {
            d += a;
            writeNumber(out, d, dReal || opReal(k));
            writeNumber(out, b, opReal(k + 1));
            d += b;
          }
          // The real flag sticks once any operand so far was a real, since each later position
          // adds to that sum and would otherwise lose its fraction.
          dReal = pairReal;
          appendByte(out, opCode);
        }
        nHints_ += n / 2;
        break;
      }
      // The stems of fonts that use hint masks are counted but not written, as the masks that
      // would switch them are dropped too. The count is still needed to find the length of those
      // masks.
      case 18:
      case 23:
        widthFirst(n & 1);
        nHints_ += n / 2;
        break;
      case 19:
      case 20:
        widthFirst(n & 1);
        // Operands before a mask are vertical stems whose operator was left out, so they must be
        // counted before the mask is measured.
        if (n > 0) nHints_ += n / 2;
        // The mask follows the operator as one bit per stem, rounded up to bytes: 9 stems take 2
        // bytes. It has to be skipped exactly, or its bits would be read as operands and
        // operators.
        pos += (nHints_ + 7) / 8;
        glyphWork_ += (nHints_ + 7) / 8;
        break;
      case 21:
        // rmoveto takes two operands, so a third is the width. The path is closed after the width
        // is written and before the move, which starts a new subpath.
        widthFirst(n == 3);
        closePath(out);
        emit({0, 1}, 21);
        break;
      case 22:
      case 4:
        widthFirst(n == 2);
        closePath(out);
        emit({0}, opCode);
        break;
      case 5:
        for (int k = 0; k + 1 < n; k += 2) emit({k, k + 1}, 5);
        openPath_ = true;
        break;
      case 6:
      case 7:
        // Alternating horizontal and vertical lines, starting as the operator says.
        for (int k = 0; k < n; ++k) emit({k}, (opCode == 6) == ((k & 1) == 0) ? 6 : 7);
        openPath_ = true;
        break;
      case 8:
        for (int k = 0; k + 5 < n; k += 6) emit({k, k + 1, k + 2, k + 3, k + 4, k + 5}, 8);
        openPath_ = true;
        break;
      case 24: {
        int k = 0;
        // Curves are taken while more than two operands are left, and the last two make a line: 8
        // operands give one curve from slots 0 to 5 and a line from 6 and 7.
        for (; n - k > 2; k += 6) emit({k, k + 1, k + 2, k + 3, k + 4, k + 5}, 8);
        emit({k, k + 1}, 5);
        openPath_ = true;
        break;
      }
      case 25: {
        int k = 0;
        // The reverse order: lines are taken while more than six operands are left, and the last
        // six make the curve.
        for (; n - k > 6; k += 2) emit({k, k + 1}, 5);
        emit({k, k + 1, k + 2, k + 3, k + 4, k + 5}, 8);
        openPath_ = true;
        break;
      }
      case 26: {
        int k = 0;
        // These curves start and end vertically, so four operands each are enough. An odd count
        // puts an extra horizontal start offset in front, used by the first curve alone, which
        // then takes five slots.
        if (n & 1) {
          emit({0, 1, 2, 3, kZero, 4}, 8);
          k = 5;
        }
        for (; k + 3 < n; k += 4) emit({kZero, k, k + 1, k + 2, kZero, k + 3}, 8);
        openPath_ = true;
        break;
      }
      case 27: {
        int k = 0;
        // The same for curves that start and end horizontally. The extra operand is the vertical
        // start offset and comes first on the stack, while rrcurveto wants the horizontal one
        // first, hence slots 1, 0.
        if (n & 1) {
          emit({1, 0, 2, 3, 4, kZero}, 8);
          k = 5;
        }
        for (; k + 3 < n; k += 4) emit({k, kZero, k + 1, k + 2, k + 3, kZero}, 8);
        openPath_ = true;
        break;
      }
      case 30:
      case 31:
        for (int k = 0; k + 3 < n; k += 4) {
          // k moves in steps of 4, so k % 8 alternates between curves: operator 30 starts
          // vertically and 31 horizontally. With 9 operands to operator 31, k = 0 is a horizontal
          // start and k = 4 a vertical one.
          bool vertical = (opCode == 30) == (k % 8 == 0);
          // Five operands left mean the last curve does not end along an axis, so it needs the
          // full rrcurveto. The extra operand is the offset its tangent would have made zero: dy
          // for a vertical start, dx for a horizontal one, which is why slots k + 4 and k + 3
          // change places there.
          if (n - k == 5) {
            if (vertical) {
              emit({kZero, k, k + 1, k + 2, k + 3, k + 4}, 8);
            } else {
              emit({k, kZero, k + 1, k + 2, k + 4, k + 3}, 8);
            }
            break;
          }
          emit({k, k + 1, k + 2, k + 3}, vertical ? 30 : 31);
        }
        openPath_ = true;
        break;
      case 14:
        widthFirst(n == 1 || n == 5);
        closePath(out);
        // Four operands make endchar build an accented character. Type 1 says this with seac,
        // which takes the accent's sidebearing, here 0, ahead of the same four operands and ends
        // the glyph itself, so no endchar follows.
        if (nOps_ == 4) {
          emit({kZero, 0, 1, 2, 3}, 12);  // seac
          appendByte(out, 6);
        } else if (nOps_ == 0) {
          appendByte(out, 14);
        }
        break;
      case 10:
      case 29: {
        // The operands below the subroutine number belong to the subroutine or to what follows the
        // call, so the stack must not be cleared here.
        clearStack = false;
        if (nOps_ < 1) break;
        const CffIndex& index = opCode == 10 ? subrIndex : gsubrIdx_;
        int bias = opCode == 10 ? subrBias(subrIndex.count) : globalSubrBias_;
        // With a bias of 107, an operand of -107 gives entry 0. The sum is 64-bit because the
        // operand may be near the int limit. A number that names no entry skips the call and the
        // glyph goes on.
        int64_t i = int64_t(saturateToInt(ops_[nOps_ - 1].value)) + bias;
        --nOps_;
        CffIndexEntry e;
        bool entryOk = fitsInt32(i);
        if (entryOk) indexEntry(index, static_cast<int>(i), &e, entryOk);
        if (!entryOk) break;
        // Nesting deeper than the format allows leaves the glyph out.
        if (depth + 1 > limits::kMaxCharstringSubrDepth) {
          glyphFailed_ = true;
          break;
        }
        // The result is not used: a read error ends that subroutine only, and the caller continues
        // after the call. A limit still stops every level, as each loop tests glyphFailed_.
        convertBody(e.pos, e.length, out, subrIndex, pDict, depth + 1);
        break;
      }
      case 11:
        // Whatever the subroutine leaves on the stack is meant for its caller.
        clearStack = false;
        break;
      case 15:
        widthFirst(n > 0);
        break;
      // The flex operators (0x0C22 to 0x0C25) become two plain curves each, and the flex depth is
      // not carried over. This one gives only one vertical offset, so the second curve takes it
      // back negated to end at the starting height.
      case 0x0C22:
        emit({0, kZero, 1, 2, 3, kZero}, 8);
        emit({4, kZero, 5}, -1);
        writeNumber(out, -op(2), opReal(2));
        emit({6, kZero}, 8);
        openPath_ = true;
        break;
      case 0x0C23:
        emit({0, 1, 2, 3, 4, 5}, 8);
        emit({6, 7, 8, 9, 10, 11}, 8);
        openPath_ = true;
        break;
      case 0x0C24:
        emit({0, 1, 2, 3, 4, kZero}, 8);
        emit({5, kZero, 6, 7, 8}, -1);
        // The last point has to return to the starting height, so its vertical offset is minus the
        // sum of the earlier ones in slots 1, 3 and 7.
        writeNumber(out, -(op(1) + op(3) + op(7)), opReal(1) || opReal(3) || opReal(7));
        appendByte(out, 8);
        openPath_ = true;
        break;
      case 0x0C25: {
        emit({0, 1, 2, 3, 4, 5}, 8);
        emit({6, 7, 8, 9}, -1);
        // The sums run over the first five points; the sixth has a single operand, slot 10. With
        // dx = 100 and dy = 10 that operand is horizontal and the missing vertical offset is -10.
        double dx = op(0) + op(2) + op(4) + op(6) + op(8);
        double dy = op(1) + op(3) + op(5) + op(7) + op(9);
        bool dxReal = opReal(0) || opReal(2) || opReal(4) || opReal(6) || opReal(8);
        bool dyReal = opReal(1) || opReal(3) || opReal(5) || opReal(7) || opReal(9);
        // The last point returns to the start's level in the direction of less travel.
        if (std::fabs(dx) > std::fabs(dy)) {
          num(10);
          writeNumber(out, -dy, dyReal);
        } else {
          writeNumber(out, -dx, dxReal);
          num(10);
        }
        appendByte(out, 8);
        openPath_ = true;
        break;
      }
      // Operators without a case write nothing, and their operands are dropped below.
      default:
        break;
    }
    if (clearStack) nOps_ = 0;
  }
  return ok;
}

// ---------------------------------------------------------------------------------------
// Shared pieces of the writers

int* FoFiType1C::cidToGlyphTable(int* cidCount) const {
  // For a charset of 0, 5, 3 the count is 6 and the table reads 0, -1, -1, 2, -1, 1, plus one
  // spare -1 at the end. If two glyphs share a CID, the later one is kept. The caller frees the
  // table with memFree.
  int n = 0;
  for (int i = 0; i < glyphCount_; ++i) {
    if (charset_[i] >= n) n = charset_[i] + 1;
  }
  *cidCount = n;
  int* table = static_cast<int*>(memAllocN(n + 1, sizeof(int)));
  for (int i = 0; i <= n; ++i) table[i] = -1;
  for (int i = 0; i < glyphCount_; ++i) table[charset_[i]] = i;
  return table;
}

CffIndex FoFiType1C::localSubrs(const CffPrivateDict& pDict) const {
  CffIndex index;
  if (pDict.subrsOffset == 0) return index;
  bool ok = true;
  readIndex(pDict.subrsOffset, &index, ok);
  // A failed read may have filled in part of the index, so it is set back to empty.
  if (!ok) index = CffIndex();
  return index;
}

void FoFiType1C::eexecWrite(CffEexecWriter* w, const char* text) const {
  eexecWriteBytes(w, reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)));
}

// The key and line position live in the writer and carry over between calls, so the output is the
// same however the text is split. Every byte of the encrypted part must pass through here, in
// order.
void FoFiType1C::eexecWriteBytes(CffEexecWriter* w, const uint8_t* bytes, int n) const {
  char buf[1024];
  int used = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t x = bytes[i] ^ (w->r >> 8);
    w->r = static_cast<uint16_t>((uint32_t(x) + w->r) * 52845u + 22719u);
    if (w->hex) {
      buf[used++] = kHexUpper[x >> 4];
      buf[used++] = kHexUpper[x & 0x0F];
      w->lineLength += 2;
      // Hex output breaks after 64 digits. The count grows by 2 from 0, so the equality test
      // cannot step over it.
      if (w->lineLength == 64) {
        buf[used++] = '\n';
        w->lineLength = 0;
      }
    } else {
      buf[used++] = static_cast<char>(x);
    }
    // One pass adds at most three characters, two digits and a newline, so flushing above 1020
    // keeps the 1024-byte buffer from overflowing.
    if (used > static_cast<int>(sizeof(buf)) - 4) {
      w->out(w->stream, buf, used);
      used = 0;
    }
  }
  if (used) w->out(w->stream, buf, used);
}

void FoFiType1C::writeEexecGlyph(CffEexecWriter* w, const char* glyphName, int offset,
                                 int length, const CffIndex& subrIndex,
                                 const CffPrivateDict& pDict) {
  ByteString charstring;
  // The conversion comes before any output, so a glyph that is left out leaves no half-written
  // entry.
  if (!convertCharstring(offset, length, &charstring, subrIndex, pDict, true)) return;
  ByteString text("/");
  appendPostScriptName(&text, glyphName);
  text.appendFormat(" {0:d} RD ", charstring.length());
  eexecWrite(w, text.text());
  // The charstring may contain zero bytes, so it goes out by length and not as C text. RD reads
  // exactly the number of bytes announced, starting after the single space behind it.
  eexecWriteBytes(w, reinterpret_cast<const uint8_t*>(charstring.text()), charstring.length());
  eexecWrite(w, " ND\n");
}

void FoFiType1C::writePsString(const char* text, FoFiWriteFunc out, void* stream) const {
  ByteString buf("(");
  for (const char* p = text; *p; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    // Three octal digits are used so that a digit following in the text is not read as part of the
    // escape: byte 5 becomes \005.
    if (c < 0x20 || c >= 0x80) {
      buf.appendFormat("\\{0:03o}", static_cast<int>(c));
    } else if (c == '(' || c == ')' || c == '\\') {
      buf.appendChar('\\')->appendChar(static_cast<char>(c));
    } else {
      buf.appendChar(static_cast<char>(c));
    }
    // A backslash before a newline inside a PostScript string is ignored, so long strings can be
    // split into short lines without changing their value.
    if (buf.length() > 63) {
      buf.appendCString("\\\n");
      out(stream, buf.text(), buf.length());
      buf.makeEmpty();
    }
  }
  buf.appendChar(')');
  out(stream, buf.text(), buf.length());
}

void FoFiType1C::writePrivateDictText(const CffPrivateDict& d, ByteString* t) const {
  auto intArray = [t](const char* key, const int* values, int n) {
    if (n == 0) return;
    t->appendCString(key);
    for (int i = 0; i < n; ++i) t->appendFormat("{0:s}{1:d}", i > 0 ? " " : "", values[i]);
    t->appendCString("] def\n");
  };
  auto realArray = [t](const char* key, const double* values, int n) {
    if (n == 0) return;
    t->appendCString(key);
    for (int i = 0; i < n; ++i) t->appendFormat("{0:s}{1:.4g}", i > 0 ? " " : "", values[i]);
    t->appendCString("] def\n");
  };
  intArray("/BlueValues [", d.blueValues, d.nBlueValues);
  intArray("/OtherBlues [", d.otherBlues, d.nOtherBlues);
  intArray("/FamilyBlues [", d.familyBlues, d.nFamilyBlues);
  intArray("/FamilyOtherBlues [", d.familyOtherBlues, d.nFamilyOtherBlues);
  // Values equal to the default are left out, since a Type 1 interpreter assumes the same ones.
  // The exact comparison works because the field starts from the same literal.
  if (d.blueScale != 0.039625) t->appendFormat("/BlueScale {0:.4g} def\n", d.blueScale);
  if (d.blueShift != 7) t->appendFormat("/BlueShift {0:d} def\n", d.blueShift);
  if (d.blueFuzz != 1) t->appendFormat("/BlueFuzz {0:d} def\n", d.blueFuzz);
  if (d.hasStdHW) t->appendFormat("/StdHW [{0:.4g}] def\n", d.stdHW);
  if (d.hasStdVW) t->appendFormat("/StdVW [{0:.4g}] def\n", d.stdVW);
  realArray("/StemSnapH [", d.stemSnapH, d.nStemSnapH);
  realArray("/StemSnapV [", d.stemSnapV, d.nStemSnapV);
  if (d.hasForceBold) t->appendFormat("/ForceBold {0:s} def\n", d.forceBold ? "true" : "false");
  if (d.forceBoldThreshold != 0) {
    t->appendFormat("/ForceBoldThreshold {0:.4g} def\n", d.forceBoldThreshold);
  }
  if (d.languageGroup != 0) t->appendFormat("/LanguageGroup {0:d} def\n", d.languageGroup);
  if (d.expansionFactor != 0.06) {
    t->appendFormat("/ExpansionFactor {0:.4g} def\n", d.expansionFactor);
  }
}

void FoFiType1C::writeType1Preamble(CffEexecWriter* w, const CffPrivateDict& pDict) const {
  // The eexec decoder throws away the first four bytes it decrypts, so these must come before any
  // text.
  static const uint8_t kLead[4] = {0x83, 0xCA, 0x73, 0xD5};
  eexecWriteBytes(w, kLead, 4);
  // The font dict is already on the operand stack from "currentdict end". After this line the
  // stack holds font, font, /Private and the private dict, which is why the callers reach the font
  // with "2 index" to add /CharStrings.
  eexecWrite(w,
             "dup /Private 32 dict dup begin\n"
             "/RD {string currentfile exch readstring pop} executeonly def\n"
             "/ND {noaccess def} executeonly def\n"
             "/NP {noaccess put} executeonly def\n"
             "/MinFeature {16 16} def\n"
             "/password 5839 def\n");
  ByteString text;
  writePrivateDictText(pDict, &text);
  eexecWrite(w, text.text());
}

void FoFiType1C::writeType1Closing(CffEexecWriter* w) const {
  // The two ends close CharStrings and Private, and the two puts store them in the font dict,
  // innermost first. The font left on the stack is then defined under its own name. The mark
  // pushed before closefile is removed by the cleartomark in writeEexecTrailer.
  eexecWrite(w,
             "end\n"
             "end\n"
             "readonly put\n"
             "noaccess put\n"
             "dup /FontName get exch definefont pop\n"
             "mark currentfile closefile\n");
}

void FoFiType1C::writeEexecTrailer(CffEexecWriter* w) const {
  // Finishes a partly filled hex line. Binary output keeps lineLength at 0 and gets no newline
  // here.
  if (w->lineLength > 0) w->out(w->stream, "\n", 1);
  for (int i = 0; i < 8; ++i) writeText(w->out, w->stream, kZeroLine);
  writeText(w->out, w->stream, "cleartomark\n");
}

// ---------------------------------------------------------------------------------------
// Type 1

void FoFiType1C::writeType1(const char* psName, const char* const* encoding, bool hex,
                            FoFiWriteFunc out, void* stream) {
  startWorkBudget();
  ByteString name;
  appendPostScriptName(&name, psName ? psName : fontName());
  char buf[256];
  bool ok;

  ByteString head("%!FontType1-1.0: ");
  head.appendString(&name);
  if (topDict_.versionSid != 0) {
    ok = true;
    stringForSid(topDict_.versionSid, buf, ok);
    if (ok) head.appendCString(buf);
  }
  head.appendCString("\n12 dict begin\n/FontInfo 10 dict dup begin\n");
  out(stream, head.text(), head.length());
  const struct {
    const char* key;
    int sid;
  } infos[] = {{"/version ", topDict_.versionSid},   {"/Notice ", topDict_.noticeSid},
               {"/Copyright ", topDict_.copyrightSid}, {"/FullName ", topDict_.fullNameSid},
               {"/FamilyName ", topDict_.familyNameSid}, {"/Weight ", topDict_.weightSid}};
  for (const auto& info : infos) {
    if (info.sid == 0) continue;
    // ok is set again before each lookup because stringForSid only clears it; one bad string id
    // would otherwise hide the entries after it.
    ok = true;
    stringForSid(info.sid, buf, ok);
    if (!ok) continue;
    writeText(out, stream, info.key);
    writePsString(buf, out, stream);
    writeText(out, stream, " readonly def\n");
  }
  writeText(out, stream, topDict_.isFixedPitch ? "/isFixedPitch true def\n"
                                               : "/isFixedPitch false def\n");
  writeFormatted(out, stream, "/ItalicAngle {0:.4g} def\n", topDict_.italicAngle);
  writeFormatted(out, stream, "/UnderlinePosition {0:.4g} def\n", topDict_.underlinePosition);
  writeFormatted(out, stream, "/UnderlineThickness {0:.4g} def\n",
                 topDict_.underlineThickness);
  writeText(out, stream, "end readonly def\n");
  writeFormatted(out, stream, "/FontName /{0:t} def\n", &name);
  writeFormatted(out, stream, "/PaintType {0:d} def\n", topDict_.paintType);
  writeText(out, stream, "/FontType 1 def\n");
  writeMatrixLine(topDict_.fontMatrix, "readonly def", out, stream);
  writeBBoxLine(topDict_.fontBBox, "readonly def", out, stream);
  writeFormatted(out, stream, "/StrokeWidth {0:.4g} def\n", topDict_.strokeWidth);
  if (topDict_.uniqueId != 0) {
    writeFormatted(out, stream, "/UniqueID {0:d} def\n", topDict_.uniqueId);
  }

  writeText(out, stream, "/Encoding ");
  const char* const* enc = encoding ? encoding : encoding_;
  // The tables are compared by address: only a font whose own encoding is the shared standard
  // table gets the short form. A caller's encoding is written out in full. With no encoding at
  // all, as for a CID-keyed font, each code stays .notdef.
  if (encoding || encoding_ != standardEncoding) {
    ByteString text("256 array\n0 1 255 {1 index exch /.notdef put} for\n");
    for (int i = 0; enc && i < 256; ++i) {
      if (!enc[i]) continue;
      text.appendFormat("dup {0:d} /", i);
      appendPostScriptName(&text, enc[i]);
      text.appendCString(" put\n");
    }
    text.appendCString("readonly def\n");
    out(stream, text.text(), text.length());
  } else {
    writeText(out, stream, "StandardEncoding def\n");
  }
  writeText(out, stream, "currentdict end\ncurrentfile eexec\n");

  // 55665 is the starting key of eexec encryption; charstrings inside it have their own, 4330, and
  // so are encrypted twice.
  CffEexecWriter w{out, stream, hex, 55665, 0};
  writeType1Preamble(&w, privateDicts_[0]);
  ByteString text;
  text.appendFormat("2 index /CharStrings {0:d} dict dup begin\n", glyphCount_);
  eexecWrite(&w, text.text());
  CffIndex subrs = localSubrs(privateDicts_[0]);
  for (int i = 0; i < glyphCount_; ++i) {
    ok = true;
    CffIndexEntry e;
    indexEntry(charStringsIdx_, i, &e, ok);
    stringForSid(charset_[i], buf, ok);
    // A glyph is written only if both its charstring and its name were found. The dict size above
    // is then merely larger than needed.
    if (ok) writeEexecGlyph(&w, buf, e.pos, e.length, subrs, privateDicts_[0]);
  }
  writeType1Closing(&w);
  // The zeros and cleartomark follow binary output too: the eexec decoder reads ahead
  // into them, and without them it would swallow whatever PostScript follows the font.
  if (!hex) out(stream, "\n", 1);
  writeEexecTrailer(&w);
}

// ---------------------------------------------------------------------------------------
// CIDFontType 0

void FoFiType1C::writeCidType0(const char* psName, FoFiWriteFunc out, void* stream) {
  startWorkBudget();
  ByteString name;
  appendPostScriptName(&name, psName);
  int cidCount;
  int* cidMap = cidToGlyphTable(&cidCount);

  // Every glyph converted with its own Font DICT's private dict and Subrs.
  ByteString data;
  int* offsets = static_cast<int*>(memAllocN(cidCount + 1, sizeof(int)));
  bool full = false;
  for (int cid = 0; cid < cidCount; ++cid) {
    // The offset is recorded before any skip, so a CID without a glyph, or whose glyph was left
    // out, has the same offset as the next one. A CIDFont reads such an empty range as a missing
    // glyph.
    offsets[cid] = data.length();
    int g = cidMap[cid];
    if (g < 0 || full) continue;
    bool ok = true;
    CffIndexEntry e;
    indexEntry(charStringsIdx_, g, &e, ok);
    if (!ok) continue;
    const CffPrivateDict& pDict = privateDicts_[fdForGlyph(g)];
    convertCharstring(e.pos, e.length, &data, localSubrs(pDict), pDict, true);
    if (data.length() > limits::kMaxConvertedFontBytes) {
      reportError(-1, "CIDFontType 0 conversion exceeds %d bytes; remaining glyphs left out",
                  limits::kMaxConvertedFontBytes);
      // The glyph that crossed the limit is removed whole. The loop goes on so that the remaining
      // CIDs still get offsets, all empty ranges.
      data.eraseRange(offsets[cid], data.length() - offsets[cid]);
      full = true;
    }
  }
  offsets[cidCount] = data.length();

  // Sized for the widest map entry, one FD byte and four offset bytes, so the chosen width surely
  // holds the real offsets. 100 CIDs and 60000 data bytes give 60505, so 2 bytes; the map then
  // takes 303 bytes and the last offset is 60303.
  int64_t total = int64_t(cidCount + 1) * 5 + data.length();
  int gdBytes = total < 0x100 ? 1 : total < 0x10000 ? 2 : total < 0x1000000 ? 3 : 4;

  writeText(out, stream, "/CIDInit /ProcSet findresource begin\n20 dict begin\n");
  writeFormatted(out, stream, "/CIDFontName /{0:t} def\n", &name);
  writeText(out, stream, "/CIDFontType 0 def\n/CIDSystemInfo 3 dict dup begin\n");
  char buf[256];
  if (topDict_.registrySid >= 1 && topDict_.orderingSid >= 1) {
    bool ok = true;
    stringForSid(topDict_.registrySid, buf, ok);
    if (ok) {
      writeText(out, stream, "  /Registry ");
      writePsString(buf, out, stream);
      writeText(out, stream, " def\n");
    }
    ok = true;
    stringForSid(topDict_.orderingSid, buf, ok);
    if (ok) {
      writeText(out, stream, "  /Ordering ");
      writePsString(buf, out, stream);
      writeText(out, stream, " def\n");
    }
  } else {
    writeText(out, stream, "  /Registry (Adobe) def\n  /Ordering (Identity) def\n");
  }
  writeFormatted(out, stream, "  /Supplement {0:d} def\nend def\n", topDict_.supplement);
  // The 1/1000 scale must be applied at one level only, as the two matrices are multiplied. Font
  // DICT 0 stands for all of them in this choice.
  writeMatrixChoice(topDict_.hasFontMatrix, topDict_.fontMatrix, privateDicts_[0].hasFontMatrix,
                    out, stream);
  writeBBoxLine(topDict_.fontBBox, "def", out, stream);
  writeText(out, stream, "/FontInfo 1 dict dup begin\n  /FSType 8 def\nend def\n");
  writeFormatted(out, stream, "/CIDCount {0:d} def\n", cidCount);
  writeText(out, stream, "/FDBytes 1 def\n");
  writeFormatted(out, stream, "/GDBytes {0:d} def\n", gdBytes);
  writeText(out, stream, "/CIDMapOffset 0 def\n");
  if (topDict_.paintType != 0) {
    writeFormatted(out, stream, "/PaintType {0:d} def\n", topDict_.paintType);
    writeFormatted(out, stream, "/StrokeWidth {0:.4g} def\n", topDict_.strokeWidth);
  }

  writeFormatted(out, stream, "/FDArray {0:d} array\n", fdCount_);
  for (int i = 0; i < fdCount_; ++i) {
    writeFormatted(out, stream, "dup {0:d} 10 dict begin\n", i);
    writeText(out, stream, "/FontType 1 def\n");
    if (privateDicts_[i].hasFontMatrix) {
      writeMatrixLine(privateDicts_[i].fontMatrix, "def", out, stream);
    } else {
      writeText(out, stream, "/FontMatrix [1 0 0 1 0 0] def\n");
    }
    writeFormatted(out, stream, "/PaintType {0:d} def\n", topDict_.paintType);
    writeText(out, stream, "/Private 32 dict begin\n");
    ByteString text;
    writePrivateDictText(privateDicts_[i], &text);
    out(stream, text.text(), text.length());
    writeText(out, stream, "currentdict end def\ncurrentdict end put\n");
  }
  writeText(out, stream, "def\n");

  // The map has one entry more than there are CIDs; its offset marks the end of the last
  // charstring.
  int mapBytes = (cidCount + 1) * (1 + gdBytes);
  // The length counts the bytes after hex decoding, not the digits written.
  writeFormatted(out, stream, "(Hex) {0:d} StartData\n", mapBytes + data.length());
  ByteString line;
  for (int cid = 0; cid <= cidCount; ++cid) {
    int g = cid < cidCount ? cidMap[cid] : -1;
    int fd = g >= 0 ? fdForGlyph(g) : 0;
    line.appendFormat("{0:02x}", fd);
    // Offsets count from the start of the data, where the map itself lies, so its size is added:
    // with 2 CIDs and 2-byte offsets the map is 9 bytes and the first charstring is at 9.
    int offset = offsets[cid] + mapBytes;
    for (int k = gdBytes - 1; k >= 0; --k) {
      line.appendFormat("{0:02x}", (offset >> (8 * k)) & 0xFF);
    }
    if (cid % 6 == 5 || cid == cidCount) {
      line.appendChar('\n');
      out(stream, line.text(), line.length());
      line.makeEmpty();
    }
  }
  for (int i = 0; i < data.length(); i += 32) {
    line.makeEmpty();
    for (int j = i; j < i + 32 && j < data.length(); ++j) {
      line.appendFormat("{0:02x}", static_cast<uint8_t>(data.byteAt(j)));
    }
    // The closing > tells the reader that the hex data ends, so it goes on the last line only.
    if (i + 32 >= data.length()) line.appendChar('>');
    line.appendChar('\n');
    out(stream, line.text(), line.length());
  }
  memFree(offsets);
  memFree(cidMap);
}

// ---------------------------------------------------------------------------------------
// Type 0 of Type 1 descendants

void FoFiType1C::writeType0(const char* psName, FoFiWriteFunc out, void* stream) {
  startWorkBudget();
  ByteString name;
  appendPostScriptName(&name, psName);
  int cidCount;
  int* cidMap = cidToGlyphTable(&cidCount);
  char glyphName[8];

  // Each block of 256 CIDs becomes one Type 1 font, selected by the CID's high byte, and the low
  // byte is the code within it. CID 300 is 0x012C: font 1, code 0x2C, glyph name c2c.
  for (int s = 0; s < cidCount; s += 256) {
    // The hint parameters of a block come from the Font DICT of its first glyph (CID 0
    // not counted); each glyph is still converted with its own Font DICT.
    int blockFd = 0;
    for (int j = 0; j < 256 && s + j < cidCount; ++j) {
      int cid = s + j;
      if (cid != 0 && cidMap[cid] >= 0) {
        blockFd = fdForGlyph(cidMap[cid]);
        break;
      }
    }
    const CffPrivateDict& blockDict = privateDicts_[blockFd];
    writeText(out, stream, "16 dict begin\n");
    writeFormatted(out, stream, "/FontName /{0:t}_{1:02x} def\n", &name, s / 256);
    writeText(out, stream, "/FontType 1 def\n");
    // The mirror image of the parent font's matrix written at the end, so that the two multiplied
    // together carry the scale once.
    writeMatrixChoice(blockDict.hasFontMatrix, blockDict.fontMatrix, topDict_.hasFontMatrix, out,
                      stream);
    writeBBoxLine(topDict_.fontBBox, "def", out, stream);
    writeFormatted(out, stream, "/PaintType {0:d} def\n", topDict_.paintType);
    if (topDict_.paintType != 0) {
      writeFormatted(out, stream, "/StrokeWidth {0:.4g} def\n", topDict_.strokeWidth);
    }
    ByteString text("/Encoding 256 array\n");
    int j = 0;
    for (; j < 256 && s + j < cidCount; ++j) text.appendFormat("dup {0:d} /c{1:02x} put\n", j, j);
    // A short last block fills its remaining codes with .notdef. The braces are doubled because
    // appendFormat would take single ones as a field.
    if (j < 256) text.appendFormat("{0:d} 1 255 {{ 1 index exch /.notdef put }} for\n", j);
    text.appendCString("readonly def\ncurrentdict end\ncurrentfile eexec\n");
    out(stream, text.text(), text.length());

    // Each descendant is a separate encrypted section, so the key and the line position start
    // afresh.
    CffEexecWriter w{out, stream, true, 55665, 0};
    writeType1Preamble(&w, blockDict);
    eexecWrite(&w, "2 index /CharStrings 256 dict dup begin\n");
    auto writeGlyph = [&](const char* gname, int g) {
      bool ok = true;
      CffIndexEntry e;
      indexEntry(charStringsIdx_, g, &e, ok);
      if (!ok) return;
      const CffPrivateDict& pDict = privateDicts_[fdForGlyph(g)];
      writeEexecGlyph(&w, gname, e.pos, e.length, localSubrs(pDict), pDict);
    };
    // A Type 1 font must have a .notdef, so glyph 0 is written into each block. In the first block
    // it also appears as c00 when CID 0 maps to it.
    writeGlyph(".notdef", 0);
    for (j = 0; j < 256 && s + j < cidCount; ++j) {
      int g = cidMap[s + j];
      if (g < 0) continue;
      std::snprintf(glyphName, sizeof(glyphName), "c%02x", j);
      writeGlyph(glyphName, g);
    }
    writeType1Closing(&w);
    writeEexecTrailer(&w);
  }

  // The parent comes last because its FDepVector looks up the descendants with findfont, which
  // needs them defined already.
  writeText(out, stream, "16 dict begin\n");
  writeFormatted(out, stream, "/FontName /{0:t} def\n", &name);
  writeText(out, stream, "/FontType 0 def\n");
  if (topDict_.hasFontMatrix) {
    writeMatrixLine(topDict_.fontMatrix, "def", out, stream);
  } else {
    writeText(out, stream, "/FontMatrix [1 0 0 1 0 0] def\n");
  }
  // FMapType 2 splits the text into byte pairs, font number then character code, so a CID can be
  // shown as its two bytes, high byte first. The Encoding maps each font number to the same index
  // in FDepVector.
  writeText(out, stream, "/FMapType 2 def\n/Encoding [\n");
  for (int s = 0; s < cidCount; s += 256) writeFormatted(out, stream, "{0:d}\n", s / 256);
  writeText(out, stream, "] def\n/FDepVector [\n");
  for (int s = 0; s < cidCount; s += 256) {
    // These names must match the /FontName lines of the blocks above exactly.
    writeFormatted(out, stream, "/{0:t}_{1:02x} findfont\n", &name, s / 256);
  }
  writeText(out, stream, "] def\nFontName currentdict end definefont pop\n");
  memFree(cidMap);
}
