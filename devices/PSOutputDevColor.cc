// PSOutputDev: colour spaces, colours, functions and transfer. Level 1 writes grey, the
// separation levels CMYK and custom colours (noted for the trailer), levels 2 and 3 whole
// colour spaces with a transform procedure.
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "devices/PSOutputDev.h"
#include "devices/PSOutputDevTables.h"
#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsState.h"
#include "interp/PostScriptFunction.h"

namespace {

// Colour components are 16.16 fixed point: 32768 becomes 0.5. An index is held the same way, so
// entry 5 of an Indexed space, stored as 5 * 65536, comes out as 5.
double unit(int32_t v) { return v / 65536.0; }

// A component in 0..1 as a byte of a lookup table, rounded and clamped.
int unitByte(double v) {
  // 0.5 gives 128 after rounding. The negated comparison turns NaN into 0, where a plain cast
  // would be undefined.
  const double b = v * 255 + 0.5;
  return !(b >= 0) ? 0 : b > 255 ? 255 : static_cast<int>(b);
}

// The CMYK of a Separation space's alternate for tint 1.
void separationCmyk(GfxSeparationColorSpace* sep, double* cmyk) {
  ColorComponents one, alt;
  // Full tint in fixed point. The result describes the solid ink and does not depend on the tint
  // being painted.
  one.c[0] = kFixedOne;
  sep->mapToAlternate(one, &alt);
  CmykComponents c;
  sep->alternate->toCmyk(alt, &c);
  cmyk[0] = unit(c.c);
  cmyk[1] = unit(c.m);
  cmyk[2] = unit(c.y);
  cmyk[3] = unit(c.k);
}

// Samples written in one array literal at most; larger tables are filled in pieces, so the
// operand stack never holds more than a piece.
constexpr int64_t kSamplesPerLiteral = 16384;
constexpr int64_t kSamplesPerPiece = 1000;
// Sample look-ups (2^inputs for each output) of an interpolating sampled-function procedure.
constexpr int64_t kMaxInterpolatedCorners = 4096;

}  // namespace

// Only plain levels 2 and 3 set a space; the others put everything into the colour operator. The
// space is written with its transform procedure because cs takes both, and pattern spaces are left
// out.
void PSOutputDev::applyFillColorSpace(GraphicsState* state) {
  if (uncolouredCells_ > 0) return;  // the cell paints in the colour given with the pattern
  if ((level_ == psLevel2 || level_ == psLevel3) && state->fillColorSpace &&
      state->fillColorSpace->kind() != csPattern) {
    writeColorSpace(state->fillColorSpace, true, false, false);
    writeText(" cs\n");
    // The colour goes with its space at once, so that the two never disagree in the
    // printer (a state that changes the space alone would leave stray operands).
    writeColorComponents(state, true);
  }
}

void PSOutputDev::applyStrokeColorSpace(GraphicsState* state) {
  if (uncolouredCells_ > 0) return;  // the cell paints in the colour given with the pattern
  if ((level_ == psLevel2 || level_ == psLevel3) && state->strokeColorSpace &&
      state->strokeColorSpace->kind() != csPattern) {
    writeColorSpace(state->strokeColorSpace, true, false, false);
    writeText(" CS\n");
    writeColorComponents(state, false);
  }
}

// Clears t3Cacheable_ once a colour has gone out. Inside an uncoloured cell nothing is written, so
// the flag keeps its value there.
void PSOutputDev::applyFillColor(GraphicsState* state) {
  if (uncolouredCells_ > 0) return;  // the cell paints in the colour given with the pattern
  writeColorComponents(state, true);
  t3Cacheable_ = false;
}

void PSOutputDev::applyStrokeColor(GraphicsState* state) {
  if (uncolouredCells_ > 0) return;  // the cell paints in the colour given with the pattern
  writeColorComponents(state, false);
  t3Cacheable_ = false;
}

// Writes the current colour in the form the level allows: one grey value, CMYK, a named tint, or
// the components as they are. A null space writes nothing.
void PSOutputDev::writeColorComponents(GraphicsState* state, bool fill) {
  GfxColorSpace* space = fill ? state->fillColorSpace : state->strokeColorSpace;
  const ColorComponents& color = fill ? state->fillColor : state->strokeColor;
  if (!space) return;
  switch (level_) {
    case psLevel1: {
      int32_t gray;
      space->toGray(color, &gray);
      writeFormatted(fill ? "{0:.4g} g\n" : "{0:.4g} G\n", unit(gray));
      break;
    }
    case psLevel2Sep:
    case psLevel3Sep:
      // The operands are the tint, the CMYK of the solid ink and the ink's name. Half a tint of an
      // ink whose alternate is pure magenta gives 0.5 0 1 0 0 before the name. Other spaces fall
      // through to process CMYK.
      if (space->kind() == csSeparation) {
        GfxSeparationColorSpace* sep = static_cast<GfxSeparationColorSpace*>(space);
        double cmyk[4];
        separationCmyk(sep, cmyk);
        writeFormatted("{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} ", unit(color.c[0]), cmyk[0], cmyk[1], cmyk[2],
                       cmyk[3]);
        writeStringLiteral(*sep->name);
        writeText(fill ? " ck\n" : " CK\n");
        noteCustomColor(sep);
        break;
      }
      [[fallthrough]];
    case psLevel1Sep: {
      if (space->kind() == csPattern) break;
      CmykComponents c;
      space->toCmyk(color, &c);
      writeFormatted(fill ? "{0:.4g} {1:.4g} {2:.4g} {3:.4g} k\n" : "{0:.4g} {1:.4g} {2:.4g} {3:.4g} K\n",
                     unit(c.c), unit(c.m), unit(c.y), unit(c.k));
      noteProcessColors(unit(c.c), unit(c.m), unit(c.y), unit(c.k));
      break;
    }
    case psLevel2:
    case psLevel3: {
      if (space->kind() == csPattern) break;
      // The components go out as one array, such as [1 0.5 0], so the operator receives a single
      // operand whatever their number. They are still in the PDF space; the transform written with
      // the space turns them into what the printer's space expects.
      writeChar('[');
      const int n = space->componentCount();
      for (int i = 0; i < n && i < kMaxColorComponents; ++i) {
        writeFormatted(i == 0 ? "{0:.4g}" : " {0:.4g}", unit(color.c[i]));
      }
      writeText(fill ? "] sc\n" : "] SC\n");
      break;
    }
  }
}

// Writes a space as PostScript, calling itself for alternates and bases. With transform set, a
// procedure for the components follows, empty unless the space is DeviceN. noteColors records the
// inks used, and mapToUnit makes Lab accept components in 0..1, as bytes of a lookup table deliver
// them.
void PSOutputDev::writeColorSpace(GfxColorSpace* space, bool transform, bool noteColors, bool mapToUnit) {
  const char* identity = transform ? " {}" : "";
  switch (space->kind()) {
    case csDeviceGray:
      writeText("/DeviceGray");
      writeText(identity);
      if (noteColors) noteProcessColors(0, 0, 0, 1);
      break;
    case csCalGray: {
      GfxCalGrayColorSpace* cg = static_cast<GfxCalGrayColorSpace*>(space);
      writeText("[/CIEBasedA <<\n");
      // Doubled braces in a format string come out as single ones: gamma 2.2 is written as {2.2
      // exp} bind. MatrixA repeats the white point, so A = 1 yields exactly white.
      writeFormatted(" /DecodeA {{{0:.4g} exp}} bind\n", cg->gamma);
      writeFormatted(" /MatrixA [{0:.4g} {1:.4g} {2:.4g}]\n", cg->whiteX, cg->whiteY, cg->whiteZ);
      writeFormatted(" /WhitePoint [{0:.4g} {1:.4g} {2:.4g}]\n", cg->whiteX, cg->whiteY, cg->whiteZ);
      writeFormatted(" /BlackPoint [{0:.4g} {1:.4g} {2:.4g}]\n", cg->blackX, cg->blackY, cg->blackZ);
      writeText(">>]");
      writeText(identity);
      if (noteColors) noteProcessColors(0, 0, 0, 1);
      break;
    }
    case csDeviceRGB:
      writeText("/DeviceRGB");
      writeText(identity);
      if (noteColors) noteProcessColors(1, 1, 1, 1);
      break;
    case csCalRGB: {
      GfxCalRGBColorSpace* cr = static_cast<GfxCalRGBColorSpace*>(space);
      writeText("[/CIEBasedABC <<\n");
      writeFormatted(" /DecodeABC [{{{0:.4g} exp}} bind {{{1:.4g} exp}} bind {{{2:.4g} exp}} bind]\n", cr->gammaR,
                     cr->gammaG, cr->gammaB);
      const double* m = cr->matrix;
      writeFormatted(" /MatrixABC [{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} {5:.4g} {6:.4g} {7:.4g} {8:.4g}]\n", m[0],
                     m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
      writeFormatted(" /WhitePoint [{0:.4g} {1:.4g} {2:.4g}]\n", cr->whiteX, cr->whiteY, cr->whiteZ);
      writeFormatted(" /BlackPoint [{0:.4g} {1:.4g} {2:.4g}]\n", cr->blackX, cr->blackY, cr->blackZ);
      writeText(">>]");
      writeText(identity);
      if (noteColors) noteProcessColors(1, 1, 1, 1);
      break;
    }
    case csDeviceCMYK:
      writeText("/DeviceCMYK");
      writeText(identity);
      if (noteColors) noteProcessColors(1, 1, 1, 1);
      break;
    case csLab: {
      GfxLabColorSpace* lab = static_cast<GfxLabColorSpace*>(space);
      writeText("[/CIEBasedABC <<\n");
      // The table form first stretches 0..1 to the real range. With a* from -100 to 100 the second
      // procedure is 0.4 mul -0.2 add, so 1 gives 0.2, the same as 100 / 500 in the other form.
      if (mapToUnit) {
        writeText(" /RangeABC [0 1 0 1 0 1]\n");
        writeFormatted(" /DecodeABC [{{100 mul 16 add 116 div}} bind {{{0:.4g} mul {1:.4g} add}} bind "
                       "{{{2:.4g} mul {3:.4g} add}} bind]\n",
                       (lab->aMax - lab->aMin) / 500, lab->aMin / 500, (lab->bMax - lab->bMin) / 200,
                       lab->bMin / 200);
      } else {
        writeFormatted(" /RangeABC [0 100 {0:.4g} {1:.4g} {2:.4g} {3:.4g}]\n", lab->aMin, lab->aMax, lab->bMin,
                       lab->bMax);
        writeText(" /DecodeABC [{16 add 116 div} bind {500 div} bind {200 div} bind]\n");
      }
      // With A = (L* + 16) / 116, B = a* / 500 and C = b* / 200, this matrix forms A + B, A and A
      // - C, the three values that the next step turns into X, Y and Z.
      writeText(" /MatrixABC [1 1 1 1 0 0 0 0 -1]\n");
      // Each value is cubed from 6/29 upward and follows a straight line below, then is scaled by
      // the white point. L* = 100 gives 1 and so the white itself; L* = 0 gives 4/29, which the
      // line takes to 0.
      writeText(" /DecodeLMN\n");
      writeText("   [{dup 6 29 div ge {dup dup mul mul}\n");
      writeFormatted("     {{4 29 div sub 108 841 div mul }} ifelse {0:.4g} mul}} bind\n", lab->whiteX);
      writeText("    {dup 6 29 div ge {dup dup mul mul}\n");
      writeFormatted("     {{4 29 div sub 108 841 div mul }} ifelse {0:.4g} mul}} bind\n", lab->whiteY);
      writeText("    {dup 6 29 div ge {dup dup mul mul}\n");
      writeFormatted("     {{4 29 div sub 108 841 div mul }} ifelse {0:.4g} mul}} bind]\n", lab->whiteZ);
      writeFormatted(" /WhitePoint [{0:.4g} {1:.4g} {2:.4g}]\n", lab->whiteX, lab->whiteY, lab->whiteZ);
      writeFormatted(" /BlackPoint [{0:.4g} {1:.4g} {2:.4g}]\n", lab->blackX, lab->blackY, lab->blackZ);
      writeText(">>]");
      writeText(identity);
      if (noteColors) noteProcessColors(1, 1, 1, 1);
      break;
    }
    case csICCBased:
      // The profile itself is not written; the alternate space stands in for it.
      writeColorSpace(static_cast<GfxICCBasedColorSpace*>(space)->alternate, transform, noteColors, false);
      break;
    case csIndexed: {
      GfxIndexedColorSpace* ix = static_cast<GfxIndexedColorSpace*>(space);
      GfxColorSpace* base = ix->base;
      if (base->kind() == csLab) {
        // Printers clamp the decoded a* and b* of a unit-range CIEBasedABC lookup at zero,
        // which prints such tables grey: the table goes out converted, as the raster draws it.
        const bool sep = level_ == psLevel1Sep || level_ == psLevel2Sep || level_ == psLevel3Sep;
        writeFormatted(sep ? "[/Indexed /DeviceCMYK {0:d} <\n" : "[/Indexed /DeviceRGB {0:d} <\n", ix->indexHigh);
        // indexHigh is the last valid index, so 255 means 256 entries. They are written eight to a
        // line.
        for (int i = 0; i <= ix->indexHigh; i += 8) {
          writeText("  ");
          for (int j = i; j < i + 8 && j <= ix->indexHigh; ++j) {
            ColorComponents c;
            c.c[0] = j * kFixedOne;
            CmykComponents cmyk;
            // The CMYK is worked out even when RGB is written, since noteProcessColors below needs
            // it.
            ix->toCmyk(c, &cmyk);
            if (sep) {
              for (int32_t v : {cmyk.c, cmyk.m, cmyk.y, cmyk.k}) writeFormatted("{0:02x}", unitByte(unit(v)));
            } else {
              RgbComponents rgb;
              ix->toRgb(c, &rgb);
              for (int32_t v : {rgb.r, rgb.g, rgb.b}) writeFormatted("{0:02x}", unitByte(unit(v)));
            }
            if (noteColors) noteProcessColors(unit(cmyk.c), unit(cmyk.m), unit(cmyk.y), unit(cmyk.k));
          }
          writeText("\n");
        }
        writeText(">]");
        writeText(identity);
        break;
      }
      writeText("[/Indexed ");
      // The base gets no transform, since the outer space supplies one, and asks for unit range
      // because the table's bytes stand for 0..1.
      writeColorSpace(base, false, false, true);
      writeFormatted(" {0:d} <\n", ix->indexHigh);
      const int n = base->componentCount();
      for (int i = 0; i <= ix->indexHigh; i += 8) {
        writeText("  ");
        for (int j = i; j < i + 8 && j <= ix->indexHigh; ++j) {
          // A DeviceN base is written as its alternate space, so its table must already hold
          // alternate colours. Each byte is decoded to a tint, run through the tint function and
          // made a byte again: an output of 0.5 becomes 80 in hex.
          if (base->kind() == csDeviceN) {
            GfxDeviceNColorSpace* dn = static_cast<GfxDeviceNColorSpace*>(base);
            double low[kMaxColorComponents], range[kMaxColorComponents];
            dn->decodeRanges(low, range, 255);
            double in[kMaxColorComponents] = {}, out[kMaxColorComponents] = {};
            for (int k = 0; k < n; ++k) in[k] = ix->lookup[j * n + k] / 255.0 * range[k] + low[k];
            dn->function->evaluate(in, out);
            GfxColorSpace* alt = dn->alternate;
            const int an = alt->componentCount();
            double altLow[kMaxColorComponents], altRange[kMaxColorComponents];
            if (alt->kind() == csLab) {
              GfxLabColorSpace* lab = static_cast<GfxLabColorSpace*>(alt);
              altLow[0] = 0;
              altRange[0] = 100;
              altLow[1] = lab->aMin;
              altRange[1] = lab->aMax - lab->aMin;
              altLow[2] = lab->bMin;
              altRange[2] = lab->bMax - lab->bMin;
            }
            for (int k = 0; k < an && k < kMaxColorComponents; ++k) {
              double v = out[k];
              // Lab outputs are brought to 0..1 to match the unit-range form of the space: a* = 0
              // in -100..100 becomes 0.5. An empty range gives 0 instead of a division by zero.
              if (alt->kind() == csLab && k < 3) v = altRange[k] != 0 ? (v - altLow[k]) / altRange[k] : 0;
              double b = v * 255 + 0.5;
              int byte = !(b >= 0) ? 0 : b > 255 ? 255 : static_cast<int>(b);
              writeFormatted("{0:02x}", byte);
            }
          } else {
            for (int k = 0; k < n; ++k) writeFormatted("{0:02x}", static_cast<int>(ix->lookup[j * n + k]));
          }
          if (noteColors) {
            ColorComponents c;
            c.c[0] = j * kFixedOne;
            CmykComponents cmyk;
            ix->toCmyk(c, &cmyk);
            noteProcessColors(unit(cmyk.c), unit(cmyk.m), unit(cmyk.y), unit(cmyk.k));
          }
        }
        writeText("\n");
      }
      writeText(">]");
      writeText(identity);
      break;
    }
    case csSeparation: {
      GfxSeparationColorSpace* sep = static_cast<GfxSeparationColorSpace*>(space);
      writeText("[/Separation ");
      writeStringLiteral(*sep->name);
      writeText(" ");
      // The alternate is written without noting its colours, because the ink is recorded as a
      // custom colour under its own name and not as process inks.
      writeColorSpace(sep->alternate, false, false, false);
      writeText("\n");
      writeFunction(sep->function);
      writeText("]");
      writeText(identity);
      if (noteColors) noteCustomColor(sep);
      break;
    }
    case csDeviceN: {
      GfxDeviceNColorSpace* dn = static_cast<GfxDeviceNColorSpace*>(space);
      // DeviceN appears as its alternate with the tint function as the transform. The alternate is
      // therefore written without its own procedure, which would leave two after one space. When
      // no transform is wanted, the caller has to supply colours that are already converted.
      writeColorSpace(dn->alternate, false, noteColors, mapToUnit);
      if (transform) {
        writeText(" ");
        writeFunction(dn->function);
      }
      break;
    }
    case csPattern:
      break;
  }
}

// Collects inks as bits, cyan 1, magenta 2, yellow 4 and black 8. Bits are only added here, so the
// result covers everything noted so far.
void PSOutputDev::noteProcessColors(double c, double m, double y, double k) {
  if (c > 0) processColors_ |= 1;
  if (m > 0) processColors_ |= 2;
  if (y > 0) processColors_ |= 4;
  if (k > 0) processColors_ |= 8;
}

// Keeps one entry for each name. The first space seen with a name sets its CMYK; a later one with
// the same name and another alternate changes nothing.
void PSOutputDev::noteCustomColor(GfxSeparationColorSpace* space) {
  for (CustomColor* cc = customColors_; cc; cc = cc->next) {
    if (cc->name.compareTo(space->name) == 0) return;
  }
  double cmyk[4];
  separationCmyk(space, cmyk);
  customColors_ = new CustomColor{cmyk[0], cmyk[1], cmyk[2], cmyk[3], *space->name, customColors_};
}

// Four functions count only if all are present. Level 1 has a single transfer function, so the
// last of them is used there. With no first function an empty procedure is written, which replaces
// whatever transfer was set before.
void PSOutputDev::applyTransfer(GraphicsState* state) {
  Function** t = state->transfer;
  if (t[0] && t[1] && t[2] && t[3]) {
    if (level_ == psLevel1 || level_ == psLevel1Sep) {
      writeFunction(t[3]);
      writeText("settransfer\n");
    } else {
      for (int i = 0; i < 4; ++i) writeFunction(t[i]);
      writeText("setcolortransfer\n");
    }
  } else if (t[0]) {
    writeFunction(t[0]);
    writeText("settransfer\n");
  } else {
    writeText("{} settransfer\n");
  }
}

// ---------------------------------------------------------------------------------------
// Functions

void PSOutputDev::writeClampLine(double lo, double hi) {
  // Works on the number on top of the stack and leaves one number there: with limits 0 and 1, -0.2
  // becomes 0 and 1.5 becomes 1.
  writeFormatted("dup {0:.4g} lt {{ pop {1:.4g} }} {{ dup {2:.4g} gt {{ pop {3:.4g} }} if }} ifelse\n", lo, lo, hi,
                 hi);
}

// Leaves one procedure on the printer's stack. Sampled and stitching functions first define
// helpers in userdict; those definitions leave the stack as they found it, so a function can be
// written inside an open array, as the Separation space does. An unknown kind becomes an empty
// procedure.
void PSOutputDev::writeFunction(const Function* function) {
  switch (function->kind()) {
    case 0:
      writeSampledFunction(function);
      break;
    case 2: {
      const ExponentialFunction* f = static_cast<const ExponentialFunction*>(function);
      const int n = f->outputCount();
      writeText("{ ");
      writeClampLine(f->domainMin(0), f->domainMax(0));
      for (int i = 0; i < n; ++i) {
        // The clamped input stays below the results, i places down once i outputs are done, which
        // is why the index operand is i. The final roll brings it to the top to be dropped.
        writeFormatted("{0:d} index {1:.4g} exp {2:.4g} mul {3:.4g} add\n", i, f->exponent(), f->c1(i) - f->c0(i),
                       f->c0(i));
        if (f->hasRange()) writeClampLine(f->rangeMin(i), f->rangeMax(i));
      }
      writeFormatted("{0:d} {1:d} roll pop }\n", n + 1, n);
      break;
    }
    case 3:
      writeStitchingFunction(function);
      break;
    case 4:
      writeCalculatorFunction(function);
      break;
    default:
      writeText("{}\n");
      break;
  }
}

void PSOutputDev::writeSampledFunction(const Function* function) {
  const SampledFunction* f = static_cast<const SampledFunction*>(function);
  const int m = f->inputCount(), n = f->outputCount();
  // The number makes the table's name unique across the job; stitching functions draw from the
  // same counter.
  const int id = functionCount_++;
  // The table goes into userdict: the procedure may run after the state that was current
  // here has been restored (a transfer function, a tint transform).
  const int64_t count = f->sampleCount();
  const double* samples = f->samples();
  if (count <= kSamplesPerLiteral) {
    writeFormatted("/vornSamples{0:d} [\n", id);
    for (int64_t i = 0; i < count; ++i) writeFormatted("{0:.4g}\n", samples[i]);
    writeText("] userdict 3 1 roll put\n");
  } else {
    // The array is defined empty and then filled by putinterval. 16385 samples take 17 pieces, the
    // last starting at 16000 with 385 samples.
    writeFormatted("/vornSamples{0:d} {1:d} array userdict 3 1 roll put\n", id, static_cast<int32_t>(count));
    for (int64_t start = 0; start < count; start += kSamplesPerPiece) {
      writeFormatted("vornSamples{0:d} {1:d} [\n", id, static_cast<int32_t>(start));
      for (int64_t i = start; i < count && i < start + kSamplesPerPiece; ++i) {
        writeFormatted("{0:.4g}\n", samples[i]);
      }
      writeText("] putinterval\n");
    }
  }
  // Puts two work arrays below the inputs: one of 2m entries for the sample positions on either
  // side of each input, and one of m entries for the fractions between them.
  writeFormatted("{{ {0:d} array {1:d} array {2:d} 2 roll\n", 2 * m, m, m + 2);
  // The last input is on top, so the inputs are consumed from the end. Each is mapped to a sample
  // position and clamped: with 5 samples, domain 0..1 and encode 0..4, 0.3 becomes 1.2 and stores
  // positions 1 and 2 with fraction 0.2. The index operands count the inputs still on the stack,
  // so they must change along with any change to the stack here.
  for (int i = m - 1; i >= 0; --i) {
    const double width = f->domainMax(i) - f->domainMin(i);
    // A domain of no width gets scale 0, so the position is simply encodeMin.
    const double scale = width == 0 ? 0 : (f->encodeMax(i) - f->encodeMin(i)) / width;
    writeFormatted("{0:.4g} sub {1:.4g} mul {2:.4g} add\n", f->domainMin(i), scale, f->encodeMin(i));
    writeFormatted("dup 0 lt {{ pop 0 }} {{ dup {0:d} gt {{ pop {1:d} }} if }} ifelse\n", f->sampleSize(i) - 1,
                   f->sampleSize(i) - 1);
    writeText("dup floor cvi exch dup ceiling cvi exch 2 index sub\n");
    writeFormatted("{0:d} index {1:d} 3 2 roll put\n", i + 3, i);
    writeFormatted("{0:d} index {1:d} 3 2 roll put\n", i + 3, 2 * i + 1);
    writeFormatted("{0:d} index {1:d} 3 2 roll put\n", i + 2, 2 * i);
  }
  // Interpolation takes 2^m samples an output; past a budget (functions of many inputs) the
  // procedure takes the sample below the input instead, so the job stays of bounded size.
  const bool interpolate = (int64_t(1) << m) * n <= kMaxInterpolatedCorners;
  // With a single corner j stays 0, which selects the lower position for each input.
  const int corners = interpolate ? 1 << m : 1;
  for (int i = 0; i < n; ++i) {
    // Bit k of j chooses the lower or upper position of input k, and the first input varies
    // fastest in the table. With 4 samples for input 0 and positions 1 and 3, the sample number is
    // 3 * 4 + 1 = 13; for output 2 of 3 it is 13 * 3 + 2 = 41, since the outputs are interleaved.
    for (int j = 0; j < corners; ++j) {
      writeFormatted("vornSamples{0:d}\n", id);
      writeFormatted("{0:d} index {1:d} get\n", i + j + 2, 2 * (m - 1) + ((j >> (m - 1)) & 1));
      for (int k = m - 2; k >= 0; --k) {
        writeFormatted("{0:d} mul {1:d} index {2:d} get add\n", f->sampleSize(k), i + j + 3, 2 * k + ((j >> k) & 1));
      }
      if (n > 1) writeFormatted("{0:d} mul {1:d} add ", n, i);
      writeText("get\n");
    }
    // Pass j merges the corners in pairs along input j and halves their number until one value is
    // left. Samples 0.2 and 0.6 with fraction 0.25 give 0.75 * 0.2 + 0.25 * 0.6 = 0.3. Each result
    // is rolled beneath the values still waiting, which keeps the corners in order for the next
    // pass.
    for (int j = 0; j < m && interpolate; ++j) {
      for (int k = 0; k < (1 << (m - j)); k += 2) {
        writeFormatted("{0:d} index {1:d} get dup\n", i + k / 2 + (1 << (m - j)) - k, j);
        writeText("3 2 roll mul exch 1 exch sub 3 2 roll mul add\n");
        writeFormatted("{0:d} 1 roll\n", k / 2 + (1 << (m - j)) - k - 1);
      }
    }
    writeFormatted("{0:.4g} mul {1:.4g} add\n", f->decodeMax(i) - f->decodeMin(i), f->decodeMin(i));
    writeClampLine(f->rangeMin(i), f->rangeMax(i));
  }
  // Rolls the two work arrays above the n outputs and drops them.
  writeFormatted("{0:d} {1:d} roll pop pop }}\n", n + 2, n);
}

void PSOutputDev::writeStitchingFunction(const Function* function) {
  const StitchingFunction* f = static_cast<const StitchingFunction*>(function);
  const int k = f->count();
  // Taken before the parts are written: a part may itself be sampled or stitching and draws its
  // own number from the counter.
  const int id = functionCount_++;
  for (int i = 0; i < k; ++i) {
    writeFunction(f->function(i));
    // The parts become named procedures in userdict, which the main procedure calls by name.
    writeFormatted("/vornFunc{0:d}_{1:d} exch userdict 3 1 roll put\n", id, i);
  }
  writeText("{ ");
  writeClampLine(f->domainMin(0), f->domainMax(0));
  for (int i = 0; i < k - 1; ++i) {
    // Writes nested tests, one for each inner bound. The comparison is strict, so an input equal
    // to a bound goes to the next part; with an inner bound at 0.5, an input of 0.5 runs the
    // second part. The last part needs no test and also takes the domain's upper end.
    writeFormatted("dup {0:.4g} lt {{ {1:.4g} sub {2:.4g} mul {3:.4g} add vornFunc{4:d}_{5:d} }} {{\n", f->bound(i + 1),
                   f->bound(i), f->scale(i), f->encode(2 * i), id, i);
  }
  writeFormatted("{0:.4g} sub {1:.4g} mul {2:.4g} add vornFunc{3:d}_{4:d}\n", f->bound(k - 1), f->scale(k - 1),
                 f->encode(2 * (k - 1)), id, k - 1);
  for (int i = 0; i < k - 1; ++i) writeText("} ifelse\n");
  writeText("}\n");
}

namespace {

// A number of a calculator program: integers as they are, reals with 9 significant digits
// and always a point or an exponent, so that they stay reals.
void appendCalculatorNumber(ByteString* out, const CalculatorObject& obj) {
  char buf[40];
  if (obj.kind == calcInt) {
    auto r = std::to_chars(buf, buf + sizeof buf, obj.intValue);
    out->appendBytes(buf, static_cast<int>(r.ptr - buf));
    return;
  }
  // An infinity or NaN has no PostScript number to stand for it and is written as 0.0.
  const double v = std::isfinite(obj.realValue) ? obj.realValue : 0.0;
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  const int len = static_cast<int>(r.ptr - buf);
  out->appendBytes(buf, len);
  // 3.0 is formatted as 3 and becomes 3.0 here, while 1e+20 is a real already. Without the point
  // the printer would take the operand for an integer.
  if (!std::memchr(buf, '.', len) && !std::memchr(buf, 'e', len)) out->appendCString(".0");
}

// The block starting at pos, up to its return; false for code this writer does not know.
bool appendCalculatorBlock(ByteString* out, const CalculatorObject* code, int length, int pos, int depth) {
  // Bounds the recursion through nested blocks. On false, out may hold part of a block, so the
  // caller has to discard it.
  if (depth > 200) return false;
  while (pos >= 0 && pos < length) {
    const CalculatorObject& obj = code[pos];
    if (obj.kind == calcInt || obj.kind == calcReal) {
      appendCalculatorNumber(out, obj);
      out->appendChar(' ');
      ++pos;
    } else if (obj.kind == calcOperator) {
      if (obj.op == calcOpReturn) return true;
      if (obj.op == calcOpIf || obj.op == calcOpIfElse) {
        // The two cells after the operator hold positions: the else block's, then that of the code
        // after the whole construct. The first block begins in the third cell.
        if (pos + 2 >= length) return false;
        out->appendCString("{ ");
        if (!appendCalculatorBlock(out, code, length, pos + 3, depth + 1)) return false;
        out->appendCString("} ");
        if (obj.op == calcOpIfElse) {
          out->appendCString("{ ");
          if (!appendCalculatorBlock(out, code, length, code[pos + 1].blockPos, depth + 1)) return false;
          out->appendCString("} ifelse ");
        } else {
          out->appendCString("if ");
        }
        const int next = code[pos + 2].blockPos;
        // The position must lie ahead, or a damaged program could keep this loop running for ever.
        if (next <= pos) return false;
        pos = next;
      } else {
        const char* name = PostScriptFunction::operatorName(obj.op);
        if (!name) return false;
        out->appendCString(name);
        out->appendChar(' ');
        ++pos;
      }
    } else {
      return false;
    }
  }
  // Running off the end without a return means the block was not complete, so this counts as
  // failure.
  return false;
}

}  // namespace

void PSOutputDev::writeCalculatorFunction(const Function* function) {
  // Written from the compiled code, never from the stream's text: a comment of the
  // program could end up as a DSC line, and tokens the engine reads as numbers ("1-2")
  // would be undefined names in PostScript.
  const PostScriptFunction* f = static_cast<const PostScriptFunction*>(function);
  ByteString body("{ ");
  if (!appendCalculatorBlock(&body, f->code(), f->codeLength(), 0, 0)) {
    // Cannot happen for compiled code; the outputs then stay the range minimums.
    body.makeEmpty();
    // The replacement still consumes the inputs and leaves the right number of outputs, so the
    // stack stays balanced: one input and three outputs with minimum 0 give { pop 0 0 0 }.
    body.appendCString("{ ");
    for (int i = 0; i < f->inputCount(); ++i) body.appendCString("pop ");
    for (int i = 0; i < f->outputCount(); ++i) body.appendFormat("{0:.4g} ", f->rangeMin(i));
  }
  body.appendCString("}\n");
  // Sent as plain bytes, since the body's braces would be read as fields by writeFormatted.
  writeBytes(body.text(), body.length());
}
