// Fuzzes the construction of colour spaces, functions, shadings, patterns and image colour
// decoders from values, and their use: the input is PDF-like object text (see
// tests/support/ValueText.h), built into values in memory and handed to every parser.
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/ErrorReport.h"
#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxPattern.h"
#include "interp/GfxShading.h"
#include "interp/ImageColorDecoder.h"
#include "interp/MeshShading.h"
#include "tests/support/ValueText.h"

namespace {

// Swallows error reports, which malformed input would otherwise produce in large numbers.
void quietHook(void*, int64_t, const char*) {}

// Runs one set of components through the three conversions, then asks for the initial colour and
// the decode ranges.
void exerciseSpace(const GfxColorSpace* cs) {
  const double probes[] = {0, 0.5, 1, -3, 1e9};
  for (double p : probes) {
    ColorComponents c;
    // Scaling by position gives the components different values: a probe of 0.5 yields 0.5, 1, 1.5
    // and so on.
    for (int i = 0; i < cs->componentCount(); ++i) c.c[i] = realToFixed(p * (i + 1));
    int32_t g;
    RgbComponents rgb;
    CmykComponents cmyk;
    cs->toGray(c, &g);
    cs->toRgb(c, &rgb);
    cs->toCmyk(c, &cmyk);
  }
  ColorComponents init;
  cs->initialColor(&init);
  double low[kMaxColorComponents], range[kMaxColorComponents];
  cs->decodeRanges(low, range, 255);
}

void exerciseFunction(const Function* f) {
  // The last two probes are a huge finite value and a NaN, which ordinary comparisons against a
  // domain treat differently: every ordered comparison with NaN is false.
  const double probes[] = {0, 0.25, 1, -1, 1e300, 0.0 / 0.0};
  for (double p : probes) {
    // Both arrays have the full kMaxColorComponents, and every input is set, so the function's own
    // input count need not be consulted.
    double in[kMaxColorComponents], out[kMaxColorComponents] = {};
    for (double& x : in) x = p;
    f->evaluate(in, out);
  }
}

void exerciseShading(const GfxShading* s) {
  ColorComponents c;
  // The type number selects the concrete class, so each cast depends on the test before it.
  if (s->type == 1) static_cast<const GfxFunctionShading*>(s)->colorAt(0.5, 0.5, &c);
  if (s->type == 2) static_cast<const GfxAxialShading*>(s)->colorAt(0.5, &c);
  if (s->type == 3) static_cast<const GfxRadialShading*>(s)->colorAt(0.5, &c);
  if (s->type == 4 || s->type == 5) {
    const GfxGouraudTriangleShading* g = static_cast<const GfxGouraudTriangleShading*>(s);
    // Stops after 64 triangles, so a large mesh does not slow the run.
    for (int i = 0; i < g->triangleCount && i < 64; ++i) {
      double x0, y0, x1, y1, x2, y2;
      ColorComponents c0, c1, c2;
      g->triangleAt(i, &x0, &y0, &c0, &x1, &y1, &c1, &x2, &y2, &c2);
      RgbComponents rgb;
      g->colorSpace->toRgb(c0, &rgb);
    }
  }
  exerciseSpace(s->colorSpace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setErrorHook(&quietHook, nullptr);
  vorn_test::ValueText builder;
  PdfValue v = builder.parse(std::string(reinterpret_cast<const char*>(data), size));

  // The same value is offered to each parser in turn, and a null result just skips that block. The
  // clone is used and deleted while the original lives, and the original is cloned again
  // afterwards, so blocks they share must outlast the first deletion.
  if (GfxColorSpace* cs = GfxColorSpace::parse(v)) {
    exerciseSpace(cs);
    GfxColorSpace* copy = cs->clone();
    exerciseSpace(copy);
    delete copy;
    for (int bits : {1, 8, 16}) {
      PdfValue none;
      none.makeNull();
      // The decoder is given a clone of its own, leaving cs to be deleted below.
      ImageColorDecoder dec(bits, none, cs->clone());
      if (dec.ok) {
        // The first four samples are 255, 1, 2 and 3; the remaining ones are zero.
        unsigned char samples[kMaxColorComponents] = {255, 1, 2, 3};
        RgbComponents rgb;
        dec.pixelToRgb(samples, &rgb);
        ColorComponents c;
        dec.pixelToColor(samples, &c);
      }
    }
    delete cs;
  }
  if (Function* f = makeFunction(v)) {
    exerciseFunction(f);
    Function* copy = f->clone();
    exerciseFunction(copy);
    delete copy;
    delete f;
  }
  if (GfxShading* s = GfxShading::parse(v)) {
    exerciseShading(s);
    GfxShading* copy = s->clone();
    exerciseShading(copy);
    delete copy;
    delete s;
  }
  // Patterns are only parsed, cloned and destroyed, with no colour evaluated.
  if (GfxPattern* p = GfxPattern::parse(v)) {
    GfxPattern* copy = p->clone();
    delete copy;
    delete p;
  }
  v.release();
  // The hook is removed at the end and installed afresh for the next input.
  setErrorHook(nullptr, nullptr);
  return 0;
}
