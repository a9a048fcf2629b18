/*
 * Builds colour space objects from PDF values and converts their colours to gray, RGB and CMYK in
 * fixed point, where 65536 is 1.0. GfxColorSpace::parse picks the family by name, and the family's
 * own parse reads the array, calling back with depth + 1 for a nested space. The device,
 * calibrated and Lab spaces compute their results themselves. ICCBased, Indexed, Separation and
 * DeviceN delegate to a space they own, the last three after mapping the colour into it. Owned
 * spaces, functions and names are deleted with their object, so clone makes deep copies.
 */
#include "interp/GfxColorSpace.h"

#include <cmath>
#include <cstring>

#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "interp/Function.h"
#include "interp/ValueReading.h"
#include "reader/Stream.h"

namespace {

// truncate(v + 0.5) limited to 0..65536.
int32_t roundedClamp(double v) { return clampFixed(saturateToInt(v + 0.5)); }

// Moves the part common to all three inks into black. RGB 0.5, 0.25, 0.25 gives the inks 0.5,
// 0.75, 0.75; the smallest, 0.5, becomes k, leaving c 0, m 0.25 and y 0.25. At least one of c, m
// and y is therefore 0.
void rgbToCmyk(const RgbComponents& rgb, CmykComponents* cmyk) {
  int32_t c = clampFixed(kFixedOne - rgb.r);
  int32_t m = clampFixed(kFixedOne - rgb.g);
  int32_t y = clampFixed(kFixedOne - rgb.b);
  int32_t k = c < m ? c : m;
  if (y < k) k = y;
  cmyk->c = c - k;
  cmyk->m = m - k;
  cmyk->y = y - k;
  cmyk->k = k;
}

// The weights add up to 1, so equal components come back unchanged and the result stays in fixed
// point without rescaling.
int32_t rgbToCalibratedGray(const RgbComponents& rgb) {
  return roundedClamp(0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b);
}

// The alternate-space colour of a tint transform's inputs: the function writes into a
// zero-filled buffer, so components it does not produce are 0.
void evaluateTint(const Function* function, const GfxColorSpace* alternate, const double* inputs,
                  ColorComponents* altColor) {
  // Sized for the largest number of components, not for this alternate space. With a function of
  // three outputs and a four-component alternate, the fourth component reads as 0.
  double out[kMaxColorComponents] = {};
  function->evaluate(inputs, out);
  int n = alternate->componentCount();
  for (int i = 0; i < n; ++i) altColor->c[i] = realToFixed(out[i]);
}

// Names may be null, and a null name stays null in the copy.
ByteString* copyName(const ByteString* s) { return s ? ByteString::duplicate(s) : nullptr; }

}  // namespace

GfxColorSpace::~GfxColorSpace() {}

// The general case, where a component runs from 0 to 1. Spaces with other ranges, such as Lab and
// Indexed, override it. A sample fraction f decodes to low + f * range.
void GfxColorSpace::decodeRanges(double* low, double* range, int) const {
  int n = componentCount();
  for (int i = 0; i < n; ++i) {
    low[i] = 0;
    range[i] = 1;
  }
}

// ---------------------------------------------------------------------------------------
// Parsing

GfxColorSpace* GfxColorSpace::parse(const PdfValue& value) { return parse(value, 0); }

// Depth counts nested spaces. Families that contain another space pass depth + 1, so a space that
// refers back to itself ends here with null instead of exhausting the stack.
GfxColorSpace* GfxColorSpace::parse(const PdfValue& value, int depth) {
  if (depth > limits::kMaxColorSpaceNesting) {
    reportError(-1, "Bad color space (nested too deep)");
    return nullptr;
  }
  // A bare name can only select a space that needs no parameters; Pattern given this way has no
  // underlying space. The short names G, RGB and CMYK are accepted as well.
  if (value.isName()) {
    const char* name = value.nameText();
    if (value.isNameEqual("DeviceGray") || value.isNameEqual("G")) return new GfxDeviceGrayColorSpace();
    if (value.isNameEqual("DeviceRGB") || value.isNameEqual("RGB")) return new GfxDeviceRGBColorSpace();
    if (value.isNameEqual("DeviceCMYK") || value.isNameEqual("CMYK")) return new GfxDeviceCMYKColorSpace();
    if (value.isNameEqual("Pattern")) return new GfxPatternColorSpace(nullptr);
    reportError(-1, "Bad color space '%s'", name);
    return nullptr;
  }
  if (value.isArray()) {
    PdfArray* a = value.arrayValue();
    ScopedValue first;
    a->itemAt(0, first.ptr());
    const PdfValue& f = first.get();
    // The device spaces are also accepted as arrays, and further elements are not looked at.
    if (f.isNameEqual("DeviceGray") || f.isNameEqual("G")) return new GfxDeviceGrayColorSpace();
    if (f.isNameEqual("DeviceRGB") || f.isNameEqual("RGB")) return new GfxDeviceRGBColorSpace();
    if (f.isNameEqual("DeviceCMYK") || f.isNameEqual("CMYK")) return new GfxDeviceCMYKColorSpace();
    if (f.isNameEqual("CalGray")) return GfxCalGrayColorSpace::parse(a);
    if (f.isNameEqual("CalRGB")) return GfxCalRGBColorSpace::parse(a);
    if (f.isNameEqual("Lab")) return GfxLabColorSpace::parse(a);
    // From here on, the families that can hold another space receive the depth; the calibrated
    // ones above cannot nest and do not need it.
    if (f.isNameEqual("ICCBased")) return GfxICCBasedColorSpace::parse(a, depth);
    if (f.isNameEqual("Indexed") || f.isNameEqual("I")) return GfxIndexedColorSpace::parse(a, depth);
    if (f.isNameEqual("Separation")) return GfxSeparationColorSpace::parse(a, depth);
    if (f.isNameEqual("DeviceN")) return GfxDeviceNColorSpace::parse(a, depth);
    if (f.isNameEqual("Pattern")) return GfxPatternColorSpace::parse(a, depth);
    reportError(-1, "Bad color space");
    return nullptr;
  }
  reportError(-1, "Bad color space - expected name or array");
  return nullptr;
}

namespace {
// Element 1 of a CIE-based space: its dictionary, or null.
PdfDict* cieDict(PdfArray* array, ScopedValue* holder) {
  // The dictionary is borrowed from the holder, so the holder has to outlive each use of the
  // returned pointer.
  array->itemAt(1, holder->ptr());
  return holder->get().isDict() ? holder->get().dictValue() : nullptr;
}

// Three numbers of an entry that is an array of exactly 3 elements; missing or
// non-numeric entries keep their values.
void readTriple(PdfDict* dict, const char* key, double* x, double* y, double* z) {
  // Starts from the current values, so whatever the read leaves untouched is written back
  // unchanged.
  double v[3] = {*x, *y, *z};
  if (readNumbersOf(dict, key, 3, v)) {
    *x = v[0];
    *y = v[1];
    *z = v[2];
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Gray family

void GfxDeviceGrayColorSpace::toGray(const ColorComponents& color, int32_t* gray) const {
  *gray = clampFixed(color.c[0]);
}

void GfxDeviceGrayColorSpace::toRgb(const ColorComponents& color, RgbComponents* rgb) const {
  rgb->r = rgb->g = rgb->b = clampFixed(color.c[0]);
}

// Gray becomes black ink only: gray 0.25 gives k 0.75. The inner clamp comes before the
// subtraction, so that a far negative component cannot overflow it.
void GfxDeviceGrayColorSpace::toCmyk(const ColorComponents& color, CmykComponents* cmyk) const {
  cmyk->c = cmyk->m = cmyk->y = 0;
  cmyk->k = clampFixed(kFixedOne - clampFixed(color.c[0]));
}

// Defaults for entries the dictionary lacks: a white point of 1, 1, 1, a black point of 0 and a
// gamma of 1.
GfxCalGrayColorSpace::GfxCalGrayColorSpace()
    : whiteX(1), whiteY(1), whiteZ(1), blackX(0), blackY(0), blackZ(0), gamma(1) {}

GfxColorSpace* GfxCalGrayColorSpace::clone() const { return new GfxCalGrayColorSpace(*this); }

GfxColorSpace* GfxCalGrayColorSpace::parse(PdfArray* array) {
  ScopedValue holder;
  PdfDict* dict = cieDict(array, &holder);
  if (!dict) {
    reportError(-1, "Bad CalGray color space");
    return nullptr;
  }
  // Nothing after this point fails: a missing entry simply keeps the default set by the
  // constructor.
  GfxCalGrayColorSpace* cs = new GfxCalGrayColorSpace();
  readTriple(dict, "WhitePoint", &cs->whiteX, &cs->whiteY, &cs->whiteZ);
  readTriple(dict, "BlackPoint", &cs->blackX, &cs->blackY, &cs->blackZ);
  lookupNumber(dict, "Gamma", &cs->gamma);
  return cs;
}

// ---------------------------------------------------------------------------------------
// RGB family

void GfxDeviceRGBColorSpace::toGray(const ColorComponents& color, int32_t* gray) const { *gray = grayOf(color.c); }

// Takes the bare component array, so a gray value can be computed without a ColorComponents
// object.
int32_t GfxDeviceRGBColorSpace::grayOf(const int32_t* c) {
  return grayOfSum(kGrayWeights[0] * c[0] + kGrayWeights[1] * c[1] + kGrayWeights[2] * c[2]);
}


void GfxDeviceRGBColorSpace::toRgb(const ColorComponents& color, RgbComponents* rgb) const {
  rgb->r = clampFixed(color.c[0]);
  rgb->g = clampFixed(color.c[1]);
  rgb->b = clampFixed(color.c[2]);
}

void GfxDeviceRGBColorSpace::toCmyk(const ColorComponents& color, CmykComponents* cmyk) const {
  RgbComponents rgb;
  rgb.r = color.c[0];
  rgb.g = color.c[1];
  rgb.b = color.c[2];
  rgbToCmyk(rgb, cmyk);
}

// Black, as all three components are additive.
void GfxDeviceRGBColorSpace::initialColor(ColorComponents* color) const {
  color->c[0] = color->c[1] = color->c[2] = 0;
}

// The default matrix is the identity, and the gammas default to 1.
GfxCalRGBColorSpace::GfxCalRGBColorSpace()
    : whiteX(1), whiteY(1), whiteZ(1), blackX(0), blackY(0), blackZ(0), gammaR(1), gammaG(1), gammaB(1),
      matrix{1, 0, 0, 0, 1, 0, 0, 0, 1} {}

GfxColorSpace* GfxCalRGBColorSpace::clone() const { return new GfxCalRGBColorSpace(*this); }

void GfxCalRGBColorSpace::toGray(const ColorComponents& color, int32_t* gray) const {
  *gray = roundedClamp(0.299 * color.c[0] + 0.587 * color.c[1] + 0.114 * color.c[2]);
}

GfxColorSpace* GfxCalRGBColorSpace::parse(PdfArray* array) {
  ScopedValue holder;
  PdfDict* dict = cieDict(array, &holder);
  if (!dict) {
    reportError(-1, "Bad CalRGB color space");
    return nullptr;
  }
  GfxCalRGBColorSpace* cs = new GfxCalRGBColorSpace();
  readTriple(dict, "WhitePoint", &cs->whiteX, &cs->whiteY, &cs->whiteZ);
  readTriple(dict, "BlackPoint", &cs->blackX, &cs->blackY, &cs->blackZ);
  readTriple(dict, "Gamma", &cs->gammaR, &cs->gammaG, &cs->gammaB);
  // Nine numbers are read straight into the matrix, which already holds the identity as its
  // default.
  readNumbersOf(dict, "Matrix", 9, cs->matrix);
  return cs;
}

// ---------------------------------------------------------------------------------------
// DeviceCMYK


void GfxDeviceCMYKColorSpace::toGray(const ColorComponents& color, int32_t* gray) const { *gray = grayOf(color.c); }

// Subtracts the black ink and the weighted coloured inks from white. Full cyan alone gives 65536 -
// 19660.8 = 45875.2, which becomes 45875. Heavy ink sums go below zero and are clamped to 0.
int32_t GfxDeviceCMYKColorSpace::grayOf(const int32_t* v) {
  return roundedClamp(65536.0 - v[3] - 0.3 * v[0] - 0.59 * v[1] - 0.11 * v[2]);
}

void GfxDeviceCMYKColorSpace::toRgb(const ColorComponents& color, RgbComponents* rgb) const { rgbOf(color.c, rgb); }

// The blend works on real numbers, so the components are converted on the way in and out. They go
// in unclamped; the limit to 0..1 is applied to the results.
void GfxDeviceCMYKColorSpace::rgbOf(const int32_t* v, RgbComponents* rgb) {
  double r, g, b;
  cmykCornerBlend(fixedToReal(v[0]), fixedToReal(v[1]), fixedToReal(v[2]), fixedToReal(v[3]), &r, &g, &b);
  rgb->r = clampFixed(realToFixed(r));
  rgb->g = clampFixed(realToFixed(g));
  rgb->b = clampFixed(realToFixed(b));
}

void GfxDeviceCMYKColorSpace::toCmyk(const ColorComponents& color, CmykComponents* cmyk) const {
  cmyk->c = clampFixed(color.c[0]);
  cmyk->m = clampFixed(color.c[1]);
  cmyk->y = clampFixed(color.c[2]);
  cmyk->k = clampFixed(color.c[3]);
}

// Black again, but here it takes full black ink with the other three at 0; all zeros would be
// white.
void GfxDeviceCMYKColorSpace::initialColor(ColorComponents* color) const {
  color->c[0] = color->c[1] = color->c[2] = 0;
  color->c[3] = kFixedOne;
}

// ---------------------------------------------------------------------------------------
// Lab

namespace {
// Rows give red, green and blue; columns take X, Y and Z. The results are linear, before the
// square root in toRgb.
const double kXyzToRgb[3][3] = {
    {3.240449, -1.537136, -0.498531},
    {-0.969265, 1.876011, 0.041556},
    {0.055643, -0.204026, 1.057229},
};

// The inverse of the CIE Lab curve: a cube for larger values and a straight line near black. Both
// branches give 216/24389, about 0.00886, at 6/29, so there is no step between them.
double labF(double t) { return t >= 6.0 / 29.0 ? t * t * t : (108.0 / 841.0) * (t - 4.0 / 29.0); }
}  // namespace

// The factors kr, kg and kb are placeholders of 1 until parse derives them from the white point.
GfxLabColorSpace::GfxLabColorSpace()
    : whiteX(1), whiteY(1), whiteZ(1), blackX(0), blackY(0), blackZ(0), aMin(-100), aMax(100),
      bMin(-100), bMax(100), kr(1), kg(1), kb(1) {}

GfxColorSpace* GfxLabColorSpace::clone() const { return new GfxLabColorSpace(*this); }

GfxColorSpace* GfxLabColorSpace::parse(PdfArray* array) {
  ScopedValue holder;
  PdfDict* dict = cieDict(array, &holder);
  if (!dict) {
    reportError(-1, "Bad Lab color space");
    return nullptr;
  }
  GfxLabColorSpace* cs = new GfxLabColorSpace();
  readTriple(dict, "WhitePoint", &cs->whiteX, &cs->whiteY, &cs->whiteZ);
  // The white point divides the conversion: a component that is not positive has no
  // meaning and would give infinite factors.
  if (!(cs->whiteX > 0 && cs->whiteY > 0 && cs->whiteZ > 0)) {
    reportError(-1, "Bad Lab color space (WhitePoint)");
    delete cs;
    return nullptr;
  }
  readTriple(dict, "BlackPoint", &cs->blackX, &cs->blackY, &cs->blackZ);
  // Seeded with the defaults and copied back only when the read succeeds.
  double r[4] = {cs->aMin, cs->aMax, cs->bMin, cs->bMax};
  if (readNumbersOf(dict, "Range", 4, r)) {
    cs->aMin = r[0];
    cs->aMax = r[1];
    cs->bMin = r[2];
    cs->bMax = r[3];
  }
  // Each factor is the reciprocal of what the matrix gives for the white point, so white comes out
  // as exactly 1 in each channel. For a white point of 1, 1, 1 the red row adds up to 1.204782, so
  // kr is about 0.83. This has to follow the reading of WhitePoint.
  const double* m = kXyzToRgb[0];
  cs->kr = 1 / (m[0] * cs->whiteX + m[1] * cs->whiteY + m[2] * cs->whiteZ);
  m = kXyzToRgb[1];
  cs->kg = 1 / (m[0] * cs->whiteX + m[1] * cs->whiteY + m[2] * cs->whiteZ);
  m = kXyzToRgb[2];
  cs->kb = 1 / (m[0] * cs->whiteX + m[1] * cs->whiteY + m[2] * cs->whiteZ);
  return cs;
}

// Goes from Lab to XYZ, to linear RGB scaled by the white factors, and then through a square root
// as the display gamma. L 100 with a and b 0 gives white. L 50 gives t1 = 0.569, whose cube is
// 0.184, so each channel is about 0.429.
void GfxLabColorSpace::toRgb(const ColorComponents& color, RgbComponents* rgb) const {
  double L = fixedToReal(color.c[0]), a = fixedToReal(color.c[1]), bb = fixedToReal(color.c[2]);
  double t1 = (L + 16) / 116;
  double X = labF(t1 + a / 500) * whiteX;
  double Y = labF(t1) * whiteY;
  double Z = labF(t1 - bb / 200) * whiteZ;
  const double k[3] = {kr, kg, kb};
  int32_t out[3];
  for (int i = 0; i < 3; ++i) {
    double v = k[i] * (kXyzToRgb[i][0] * X + kXyzToRgb[i][1] * Y + kXyzToRgb[i][2] * Z);
    // Clamping comes before the square root, because colours outside the RGB gamut can make v
    // negative and the root would then be NaN.
    out[i] = realToFixed(std::sqrt(clampReal(v, 0, 1)));
  }
  rgb->r = out[0];
  rgb->g = out[1];
  rgb->b = out[2];
}

// Gray and CMYK both go through RGB, which toRgb has already limited to 0..1.
void GfxLabColorSpace::toGray(const ColorComponents& color, int32_t* gray) const {
  RgbComponents rgb;
  toRgb(color, &rgb);
  *gray = rgbToCalibratedGray(rgb);
}

void GfxLabColorSpace::toCmyk(const ColorComponents& color, CmykComponents* cmyk) const {
  RgbComponents rgb;
  toRgb(color, &rgb);
  rgbToCmyk(rgb, cmyk);
}

// Zero where the range allows it, otherwise the end of the range nearest to zero: a range of
// 10..50 starts at 10 and one of -50..-5 at -5.
void GfxLabColorSpace::initialColor(ColorComponents* color) const {
  color->c[0] = 0;
  color->c[1] = realToFixed(aMin > 0 ? aMin : aMax < 0 ? aMax : 0);
  color->c[2] = realToFixed(bMin > 0 ? bMin : bMax < 0 ? bMax : 0);
}

// L runs from 0 to 100. The second array holds widths, not upper ends: a range of -100..100 is
// stored as low -100 and range 200.
void GfxLabColorSpace::decodeRanges(double* low, double* range, int) const {
  low[0] = 0;
  range[0] = 100;
  low[1] = aMin;
  range[1] = aMax - aMin;
  low[2] = bMin;
  range[2] = bMax - bMin;
}

// ---------------------------------------------------------------------------------------
// ICCBased

GfxICCBasedColorSpace::GfxICCBasedColorSpace(int nA, GfxColorSpace* alternateA, ObjRef profileA)
    : n(nA), alternate(alternateA), profile(profileA) {
  // Filled to the full array size, so clone can copy both arrays whole whatever n is.
  for (int i = 0; i < kMaxColorComponents; ++i) {
    rangeMin[i] = 0;
    rangeMax[i] = 1;
  }
}

// The alternate is owned; the profile is only an object reference and needs no cleanup.
GfxICCBasedColorSpace::~GfxICCBasedColorSpace() { delete alternate; }

// The constructor resets the ranges to 0..1, so they have to be copied after it has run.
GfxColorSpace* GfxICCBasedColorSpace::clone() const {
  GfxICCBasedColorSpace* cs = new GfxICCBasedColorSpace(n, alternate->clone(), profile);
  std::memcpy(cs->rangeMin, rangeMin, sizeof rangeMin);
  std::memcpy(cs->rangeMax, rangeMax, sizeof rangeMax);
  return cs;
}

// The three conversions use the alternate space with the components passed on unchanged. This
// relies on parse having made sure that both spaces have the same number of components.
void GfxICCBasedColorSpace::toGray(const ColorComponents& color, int32_t* gray) const {
  alternate->toGray(color, gray);
}
void GfxICCBasedColorSpace::toRgb(const ColorComponents& color, RgbComponents* rgb) const {
  alternate->toRgb(color, rgb);
}
void GfxICCBasedColorSpace::toCmyk(const ColorComponents& color, CmykComponents* cmyk) const {
  alternate->toCmyk(color, cmyk);
}

// Zero moved into each component's own range, by the same rule as for Lab.
void GfxICCBasedColorSpace::initialColor(ColorComponents* color) const {
  for (int i = 0; i < n; ++i) {
    double v = rangeMin[i] > 0 ? rangeMin[i] : rangeMax[i] < 0 ? rangeMax[i] : 0;
    color->c[i] = realToFixed(v);
  }
}

// Decoded values end up in the alternate's conversions, so its ranges apply: a Lab alternate has
// to receive L as 0..100, not 0..1.
void GfxICCBasedColorSpace::decodeRanges(double* low, double* range, int maxImagePixel) const {
  alternate->decodeRanges(low, range, maxImagePixel);
}

GfxColorSpace* GfxICCBasedColorSpace::parse(PdfArray* array, int depth) {
  ObjRef ref = {0, 0};
  {
    // The raw element is read first because itemAt below follows a reference and its number would
    // be lost. The reference stays 0, 0 when element 1 is not one.
    ScopedValue raw;
    array->rawItemAt(1, raw.ptr());
    if (raw->isRef()) ref = raw->refValue();
  }
  ScopedValue stream;
  array->itemAt(1, stream.ptr());
  PdfDict* dict = stream->isStream() ? stream->streamDict() : nullptr;
  if (!dict) {
    reportError(-1, "Bad ICCBased color space (stream)");
    return nullptr;
  }
  int32_t n;
  if (!lookupInt(dict, "N", &n) || n < 1) {
    reportError(-1, "Bad ICCBased color space (N)");
    return nullptr;
  }
  // Too many components are cut to the limit and loading goes on, which keeps n within the
  // fixed-size arrays.
  if (n > kMaxColorComponents) {
    reportError(-1, "ICCBased color space with too many (%d > %d) components", n, kMaxColorComponents);
    n = kMaxColorComponents;
  }
  GfxColorSpace* alt = nullptr;
  ScopedValue altValue;
  dict->lookupValue("Alternate", altValue.ptr());
  if (!altValue->isNull()) {
    // An alternate that does not parse leaves alt null and falls through to the device space
    // chosen by N. Only one that parses with the wrong component count rejects the whole space.
    alt = GfxColorSpace::parse(altValue.get(), depth + 1);
    // The alternate stands in for the profile's components one for one.
    if (alt && alt->componentCount() != n) {
      reportError(-1, "Bad ICCBased color space (alternate color space)");
      delete alt;
      return nullptr;
    }
  }
  if (!alt) {
    // Without an alternate, only 1, 3 and 4 components have a device space to stand in for them. N
    // = 2, for example, ends with null.
    switch (n) {
      case 1:
        alt = new GfxDeviceGrayColorSpace();
        break;
      case 3:
        alt = new GfxDeviceRGBColorSpace();
        break;
      case 4:
        alt = new GfxDeviceCMYKColorSpace();
        break;
      default:
        reportError(-1, "Bad ICCBased color space - invalid N");
        return nullptr;
    }
  }
  GfxICCBasedColorSpace* cs = new GfxICCBasedColorSpace(n, alt, ref);
  ScopedValue range;
  dict->lookupValue("Range", range.ptr());
  // Range is used only with exactly two numbers per component, laid out as min, max, min, max. For
  // n = 3, component 1 takes elements 2 and 3.
  if (range->isArray() && range->arrayValue()->length() == 2 * n) {
    for (int i = 0; i < n; ++i) {
      range->arrayValue()->numberAt(2 * i, &cs->rangeMin[i]);
      range->arrayValue()->numberAt(2 * i + 1, &cs->rangeMax[i]);
    }
  }
  return cs;
}

// ---------------------------------------------------------------------------------------
// Indexed

GfxIndexedColorSpace::GfxIndexedColorSpace(GfxColorSpace* baseA, int indexHighA)
    : base(baseA), indexHigh(indexHighA) {
  // The table is zeroed, so its contents are defined until parse or clone fills it.
  int size = lookupSize();
  lookup = static_cast<unsigned char*>(memAlloc(size));
  if (lookup) std::memset(lookup, 0, size);
}

GfxIndexedColorSpace::~GfxIndexedColorSpace() {
  delete base;
  memFree(lookup);
}

// The new object allocates its own table of the same size, since base and indexHigh are equal;
// only the bytes are left to copy.
GfxColorSpace* GfxIndexedColorSpace::clone() const {
  GfxIndexedColorSpace* cs = new GfxIndexedColorSpace(base->clone(), indexHigh);
  if (lookup) std::memcpy(cs->lookup, lookup, lookupSize());
  return cs;
}

// Rounds the index, limits it to 0..indexHigh so the read stays inside the table, and scales the
// entry's bytes to the base space's ranges. Index 2 with a three-component base starts at byte 6;
// a byte of 128 in a 0..1 range gives about 0.502.
void GfxIndexedColorSpace::mapToBase(const ColorComponents& color, ColorComponents* baseColor) const {
  int32_t index = saturateToInt(fixedToReal(color.c[0]) + 0.5);
  if (index < 0) index = 0;
  if (index > indexHigh) index = indexHigh;
  double low[kMaxColorComponents], range[kMaxColorComponents];
  base->decodeRanges(low, range, indexHigh);
  const int n = base->componentCount();
  const unsigned char* entry = lookup + index * n;
  for (int i = 0; i < n; ++i) baseColor->c[i] = realToFixed(low[i] + entry[i] / 255.0 * range[i]);
}

// Each conversion first replaces the index by the base colour it stands for; the base space does
// the rest.
void GfxIndexedColorSpace::toGray(const ColorComponents& color, int32_t* gray) const {
  ColorComponents b;
  mapToBase(color, &b);
  base->toGray(b, gray);
}

void GfxIndexedColorSpace::toRgb(const ColorComponents& color, RgbComponents* rgb) const {
  ColorComponents b;
  mapToBase(color, &b);
  base->toRgb(b, rgb);
}

void GfxIndexedColorSpace::toCmyk(const ColorComponents& color, CmykComponents* cmyk) const {
  ColorComponents b;
  mapToBase(color, &b);
  base->toCmyk(b, cmyk);
}

// Makes a decoded sample equal to its index: for a 4-bit image the range is 15, so sample 7
// decodes to 7 / 15 * 15 = 7.
void GfxIndexedColorSpace::decodeRanges(double* low, double* range, int maxImagePixel) const {
  low[0] = 0;
  range[0] = maxImagePixel;
}

GfxColorSpace* GfxIndexedColorSpace::parse(PdfArray* array, int depth) {
  if (array->length() != 4) {
    reportError(-1, "Bad Indexed color space");
    return nullptr;
  }
  GfxColorSpace* base;
  {
    ScopedValue v;
    array->itemAt(1, v.ptr());
    // Until the object is constructed below, this function owns the base and has to delete it on
    // each error exit.
    base = GfxColorSpace::parse(v.get(), depth + 1);
  }
  if (!base) {
    reportError(-1, "Bad Indexed color space (base color space)");
    return nullptr;
  }
  ScopedValue hival;
  array->itemAt(2, hival.ptr());
  if (!hival->isInt()) {
    reportError(-1, "Bad Indexed color space (hival)");
    delete base;
    return nullptr;
  }
  // The 255 limit matches one-byte indexes and also bounds the size of the table.
  if (hival->intValue() < 0 || hival->intValue() > 255) {
    reportError(-1, "Bad Indexed color space (invalid indexHigh value)");
    delete base;
    return nullptr;
  }
  // The base now belongs to cs, so the error exits from here on delete cs alone.
  GfxIndexedColorSpace* cs = new GfxIndexedColorSpace(base, hival->intValue());
  const int size = cs->lookupSize();
  ScopedValue table;
  array->itemAt(3, table.ptr());
  if (table->isStream()) {
    Stream* s = table->streamValue();
    s->rewind();
    // The stream is finished before the count is checked, so the short case closes it too.
    int got = size > 0 ? s->readBlock(cs->lookup, size) : 0;
    s->finish();
    if (got < size) {
      reportError(-1, "Bad Indexed color space (lookup table stream too short)");
      delete cs;
      return nullptr;
    }
  } else if (table->isString()) {
    const ByteString* str = table->stringValue();
    // A string longer than needed is accepted and its tail ignored; a shorter one would leave
    // entries without data and is rejected.
    if (!str || str->length() < size) {
      reportError(-1, "Bad Indexed color space (lookup table string too short)");
      delete cs;
      return nullptr;
    }
    if (size > 0) std::memcpy(cs->lookup, str->text(), size);
  } else {
    reportError(-1, "Bad Indexed color space (lookup table)");
    delete cs;
    return nullptr;
  }
  return cs;
}

// ---------------------------------------------------------------------------------------
// Separation

GfxSeparationColorSpace::GfxSeparationColorSpace(ByteString* nameA, GfxColorSpace* alternateA,
                                                 Function* functionA)
    : name(nameA), alternate(alternateA), function(functionA), nonMarking(nameA && nameA->equals("None")) {}

// The name, the alternate space and the function are all owned, which is why clone below
// duplicates each of them.
GfxSeparationColorSpace::~GfxSeparationColorSpace() {
  delete name;
  delete alternate;
  delete function;
}

GfxColorSpace* GfxSeparationColorSpace::clone() const {
  return new GfxSeparationColorSpace(copyName(name), alternate->clone(), function->clone());
}

// Only the first input carries the tint; the rest of the buffer is zero in case the function reads
// more inputs.
void GfxSeparationColorSpace::mapToAlternate(const ColorComponents& color, ColorComponents* altColor) const {
  double in[kMaxColorComponents] = {};
  in[0] = fixedToReal(color.c[0]);
  evaluateTint(function, alternate, in, altColor);
}

// Each conversion runs the tint transform first and then asks the alternate space for the result.
void GfxSeparationColorSpace::toGray(const ColorComponents& color, int32_t* gray) const {
  ColorComponents alt;
  mapToAlternate(color, &alt);
  alternate->toGray(alt, gray);
}

void GfxSeparationColorSpace::toRgb(const ColorComponents& color, RgbComponents* rgb) const {
  ColorComponents alt;
  mapToAlternate(color, &alt);
  alternate->toRgb(alt, rgb);
}

void GfxSeparationColorSpace::toCmyk(const ColorComponents& color, CmykComponents* cmyk) const {
  ColorComponents alt;
  mapToAlternate(color, &alt);
  alternate->toCmyk(alt, cmyk);
}

namespace {
// Element index of an array parsed as a colour space, reporting the given message on failure.
GfxColorSpace* parseElementSpace(PdfArray* array, int index, int depth, const char* message) {
  // The value is held only while it is parsed; the returned space belongs to the caller, and null
  // means the message has been reported.
  ScopedValue v;
  array->itemAt(index, v.ptr());
  GfxColorSpace* cs = GfxColorSpace::parse(v.get(), depth + 1);
  if (!cs) reportError(-1, "%s", message);
  return cs;
}

// Adds no message of its own on failure, unlike parseElementSpace; the caller only has to check
// for null and clean up.
Function* parseElementFunction(PdfArray* array, int index) {
  ScopedValue v;
  array->itemAt(index, v.ptr());
  return makeFunction(v.get());
}
}  // namespace

// Expects exactly four elements: the family name, the colorant name, the alternate space and the
// tint function. They are checked in that order, so a failure has only the alternate to delete.
GfxColorSpace* GfxSeparationColorSpace::parse(PdfArray* array, int depth) {
  if (array->length() != 4) {
    reportError(-1, "Bad Separation color space");
    return nullptr;
  }
  ScopedValue nameValue;
  array->itemAt(1, nameValue.ptr());
  if (!nameValue->isName()) {
    reportError(-1, "Bad Separation color space (name)");
    return nullptr;
  }
  GfxColorSpace* alt = parseElementSpace(array, 2, depth, "Bad Separation color space (alternate color space)");
  if (!alt) return nullptr;
  Function* func = parseElementFunction(array, 3);
  if (!func) {
    delete alt;
    return nullptr;
  }
  // The new object takes over the name, the alternate and the function.
  return new GfxSeparationColorSpace(new ByteString(nameValue->nameText()), alt, func);
}

// ---------------------------------------------------------------------------------------
// DeviceN

GfxDeviceNColorSpace::GfxDeviceNColorSpace(int nA, ByteString** namesA, GfxColorSpace* alternateA,
                                           Function* functionA)
    : n(nA), alternate(alternateA), function(functionA), nonMarking(true) {
  // Takes over the first n names and sets the other slots to null. nonMarking starts as true and
  // is cleared by the first colorant not called None, so None, None keeps it true while None, Cyan
  // does not.
  for (int i = 0; i < kMaxColorComponents; ++i) {
    names[i] = i < n ? namesA[i] : nullptr;
    if (i < n && !(names[i] && names[i]->equals("None"))) nonMarking = false;
  }
}

GfxDeviceNColorSpace::~GfxDeviceNColorSpace() {
  for (int i = 0; i < n; ++i) delete names[i];
  delete alternate;
  delete function;
}

// The local array only carries the pointers; the constructor stores them in the new object, which
// then owns the copied names.
GfxColorSpace* GfxDeviceNColorSpace::clone() const {
  ByteString* copies[kMaxColorComponents];
  for (int i = 0; i < n; ++i) copies[i] = copyName(names[i]);
  return new GfxDeviceNColorSpace(n, copies, alternate->clone(), function->clone());
}

// As for Separation, but with one input per colorant; the slots past n stay 0.
void GfxDeviceNColorSpace::mapToAlternate(const ColorComponents& color, ColorComponents* altColor) const {
  double in[kMaxColorComponents] = {};
  for (int i = 0; i < n; ++i) in[i] = fixedToReal(color.c[i]);
  evaluateTint(function, alternate, in, altColor);
}

void GfxDeviceNColorSpace::toGray(const ColorComponents& color, int32_t* gray) const {
  ColorComponents alt;
  mapToAlternate(color, &alt);
  alternate->toGray(alt, gray);
}

void GfxDeviceNColorSpace::toRgb(const ColorComponents& color, RgbComponents* rgb) const {
  ColorComponents alt;
  mapToAlternate(color, &alt);
  alternate->toRgb(alt, rgb);
}

void GfxDeviceNColorSpace::toCmyk(const ColorComponents& color, CmykComponents* cmyk) const {
  ColorComponents alt;
  mapToAlternate(color, &alt);
  alternate->toCmyk(alt, cmyk);
}

// Full tint of each colorant, not zero as in the additive spaces.
void GfxDeviceNColorSpace::initialColor(ColorComponents* color) const {
  for (int i = 0; i < n; ++i) color->c[i] = kFixedOne;
}

GfxColorSpace* GfxDeviceNColorSpace::parse(PdfArray* array, int depth) {
  // A fifth element is allowed but not read.
  if (array->length() != 4 && array->length() != 5) {
    reportError(-1, "Bad DeviceN color space");
    return nullptr;
  }
  ScopedValue namesValue;
  array->itemAt(1, namesValue.ptr());
  if (!namesValue->isArray()) {
    reportError(-1, "Bad DeviceN color space (names)");
    return nullptr;
  }
  PdfArray* na = namesValue->arrayValue();
  int n = na->length();
  // Colorants beyond the limit are dropped and loading goes on, so the indexes into names stay
  // within its fixed size.
  if (n > kMaxColorComponents) {
    reportError(-1, "DeviceN color space with too many (%d > %d) components", n, kMaxColorComponents);
    n = kMaxColorComponents;
  }
  ByteString* names[kMaxColorComponents] = {};
  for (int i = 0; i < n; ++i) {
    ScopedValue v;
    na->itemAt(i, v.ptr());
    if (!v->isName()) {
      reportError(-1, "Bad DeviceN color space (names)");
      // Slots 0 to i - 1 are already filled and have no other owner yet, so they are freed here.
      for (int j = 0; j < i; ++j) delete names[j];
      return nullptr;
    }
    names[i] = new ByteString(v->nameText());
  }
  GfxColorSpace* alt = parseElementSpace(array, 2, depth, "Bad DeviceN color space (alternate color space)");
  // The function is tried only when the alternate parsed, so a null func covers both failures and
  // one cleanup serves them; deleting a null alt does nothing.
  Function* func = alt ? parseElementFunction(array, 3) : nullptr;
  if (!func) {
    delete alt;
    for (int j = 0; j < n; ++j) delete names[j];
    return nullptr;
  }
  return new GfxDeviceNColorSpace(n, names, alt, func);
}

// ---------------------------------------------------------------------------------------
// Pattern

GfxPatternColorSpace::GfxPatternColorSpace(GfxColorSpace* underlyingA) : underlying(underlyingA) {}

GfxPatternColorSpace::~GfxPatternColorSpace() { delete underlying; }

// A pattern space without an underlying space is valid, so null has to be passed on and not
// cloned.
GfxColorSpace* GfxPatternColorSpace::clone() const {
  return new GfxPatternColorSpace(underlying ? underlying->clone() : nullptr);
}

// A pattern has no colour value of its own, so the components are ignored and the three
// conversions agree on black.
void GfxPatternColorSpace::toGray(const ColorComponents&, int32_t* gray) const { *gray = 0; }

void GfxPatternColorSpace::toRgb(const ColorComponents&, RgbComponents* rgb) const {
  rgb->r = rgb->g = rgb->b = 0;
}

void GfxPatternColorSpace::toCmyk(const ColorComponents&, CmykComponents* cmyk) const {
  cmyk->c = cmyk->m = cmyk->y = 0;
  cmyk->k = kFixedOne;
}

GfxColorSpace* GfxPatternColorSpace::parse(PdfArray* array, int depth) {
  if (array->length() != 1 && array->length() != 2) {
    reportError(-1, "Bad Pattern color space");
    return nullptr;
  }
  // With one element, under stays null and that is no error. With two, the underlying space has to
  // parse or the whole space is rejected.
  GfxColorSpace* under = nullptr;
  if (array->length() == 2) {
    under = parseElementSpace(array, 1, depth, "Bad Pattern color space (underlying color space)");
    if (!under) return nullptr;
  }
  return new GfxPatternColorSpace(under);
}
