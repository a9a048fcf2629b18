// Colour spaces: parsing of PDF colour-space objects and conversion of colours to gray, RGB
// and CMYK in 16.16 fixed point. Results are limited to 0..65536. Conversions allocate
// nothing and never fail.
#pragma once
#include <cstdint>

#include "foundation/Checked.h"
#include "interp/ColorComponents.h"
#include "reader/PdfValue.h"

class ByteString;
class Function;

enum ColorSpaceKind : int32_t {
  csDeviceGray = 0,
  csCalGray = 1,
  csDeviceRGB = 2,
  csCalRGB = 3,
  csDeviceCMYK = 4,
  csLab = 5,
  csICCBased = 6,
  csIndexed = 7,
  csSeparation = 8,
  csDeviceN = 9,
  csPattern = 10,
};

class GfxColorSpace {
 public:
  GfxColorSpace() = default;
  virtual ~GfxColorSpace();
  GfxColorSpace& operator=(const GfxColorSpace&) = delete;

  virtual GfxColorSpace* clone() const = 0;
  virtual ColorSpaceKind kind() const = 0;
  virtual void toGray(const ColorComponents& color, int32_t* gray) const = 0;
  virtual void toRgb(const ColorComponents& color, RgbComponents* rgb) const = 0;
  virtual void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const = 0;
  virtual int componentCount() const = 0;
  virtual void initialColor(ColorComponents* color) const = 0;
  // The default Decode of an image: per component the value of sample 0 and the span to
  // the largest sample maxImagePixel.
  virtual void decodeRanges(double* low, double* range, int maxImagePixel) const;
  virtual bool paintsNothing() const { return false; }

  // A new colour space, or null after a report.
  static GfxColorSpace* parse(const PdfValue& value);
  // The same for a space nested inside another (base, alternate, underlying).
  static GfxColorSpace* parse(const PdfValue& value, int depth);

 protected:
  // Copies of the calibrated spaces' plain fields; spaces that own parts clone them.
  GfxColorSpace(const GfxColorSpace&) = default;
};

class GfxDeviceGrayColorSpace : public GfxColorSpace {
 public:
  GfxColorSpace* clone() const override { return new GfxDeviceGrayColorSpace(); }
  ColorSpaceKind kind() const override { return csDeviceGray; }
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  void toRgb(const ColorComponents& color, RgbComponents* rgb) const override;
  void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const override;
  int componentCount() const override { return 1; }
  void initialColor(ColorComponents* color) const override { color->c[0] = 0; }
};

class GfxCalGrayColorSpace : public GfxDeviceGrayColorSpace {
 public:
  GfxCalGrayColorSpace();
  GfxColorSpace* clone() const override;
  ColorSpaceKind kind() const override { return csCalGray; }
  static GfxColorSpace* parse(PdfArray* array);

  double whiteX, whiteY, whiteZ;
  double blackX, blackY, blackZ;
  double gamma;
};

class GfxDeviceRGBColorSpace : public GfxColorSpace {
 public:
  GfxColorSpace* clone() const override { return new GfxDeviceRGBColorSpace(); }
  ColorSpaceKind kind() const override { return csDeviceRGB; }
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  void toRgb(const ColorComponents& color, RgbComponents* rgb) const override;
  void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const override;
  int componentCount() const override { return 3; }
  void initialColor(ColorComponents* color) const override;
  // toGray of three components, for row conversions that skip the virtual call.
  static int32_t grayOf(const int32_t* rgb);
  // grayOf is the weighted sum kGrayWeights[0] x r + [1] x g + [2] x b, added in that
  // order and rounded by grayOfSum; a row conversion may take the three products from
  // tables and get the same value.
  static constexpr double kGrayWeights[3] = {0.3, 0.59, 0.11};
  static int32_t grayOfSum(double sum) { return clampFixed(saturateToInt(sum + 0.5)); }
};

class GfxCalRGBColorSpace : public GfxDeviceRGBColorSpace {
 public:
  GfxCalRGBColorSpace();
  GfxColorSpace* clone() const override;
  ColorSpaceKind kind() const override { return csCalRGB; }
  // Weights 0.299, 0.587, 0.114 (DeviceRGB uses 0.3, 0.59, 0.11).
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  static GfxColorSpace* parse(PdfArray* array);

  double whiteX, whiteY, whiteZ;
  double blackX, blackY, blackZ;
  double gammaR, gammaG, gammaB;
  double matrix[9];
};

// The RGB colour of each corner of the CMYK unit cube, indexed by c·8 + m·4 + y·2 + k.
inline constexpr double kCmykCorners[16][3] = {
    {1, 1, 1},                {0.1373, 0.1216, 0.1255}, {1, 0.949, 0},          {0.1098, 0.102, 0},
    {0.9255, 0, 0.549},       {0.1412, 0, 0},           {0.9294, 0.1098, 0.1412}, {0.1333, 0, 0},
    {0, 0.6784, 0.9373},      {0, 0.0588, 0.1412},      {0, 0.651, 0.3137},     {0, 0.0745, 0},
    {0.1804, 0.1922, 0.5725}, {0, 0, 0.0078},           {0.2118, 0.2119, 0.2235}, {0, 0, 0},
};

// DeviceCMYK to RGB: the corners' colours weighted by the product over the inks of the ink
// value or its complement, built up ink by ink in the corner order of the table. T is a
// double, or a type of several doubles for several pixels at once: each lane goes through
// the same operations in the same order, so both give the same values. Corner components
// that are 0 add nothing and are left out (w x 0 is a zero, and adding a zero keeps a sum).
namespace cmyk_blend {
template <int Corner, int Ch, class T>
inline void term(const T& w0, const T& w1, T* sum) {
  constexpr double a = kCmykCorners[Corner][Ch], b = kCmykCorners[Corner + 1][Ch];
  if constexpr (a != 0 && b != 0) {
    *sum += w0 * a + w1 * b;
  } else if constexpr (a != 0) {
    *sum += w0 * a;
  } else if constexpr (b != 0) {
    *sum += w1 * b;
  }
}
// Corners I x 4 + J x 2 and the next one (k = 0 and k = 1), with weight cmy.
template <int I, int J, class T>
inline void pair(const T& cmy, const T& one, const T& k, T* sums) {
  const T w0 = cmy * (one - k), w1 = cmy * k;
  term<I * 4 + J * 2, 0>(w0, w1, &sums[0]);
  term<I * 4 + J * 2, 1>(w0, w1, &sums[1]);
  term<I * 4 + J * 2, 2>(w0, w1, &sums[2]);
}
template <int I, class T>
inline void quad(const T& cm, const T& one, const T& y, const T& k, T* sums) {
  pair<I, 0>(cm * (one - y), one, k, sums);
  pair<I, 1>(cm * y, one, k, sums);
}
}  // namespace cmyk_blend

template <class T>
inline void cmykCornerBlend(const T& c, const T& m, const T& y, const T& k, T* rOut, T* gOut, T* bOut) {
  const T one = T(1.0);
  T sums[3] = {T(0.0), T(0.0), T(0.0)};
  cmyk_blend::quad<0>((one - c) * (one - m), one, y, k, sums);
  cmyk_blend::quad<1>((one - c) * m, one, y, k, sums);
  cmyk_blend::quad<2>(c * (one - m), one, y, k, sums);
  cmyk_blend::quad<3>(c * m, one, y, k, sums);
  *rOut = sums[0];
  *gOut = sums[1];
  *bOut = sums[2];
}

class GfxDeviceCMYKColorSpace : public GfxColorSpace {
 public:
  GfxColorSpace* clone() const override { return new GfxDeviceCMYKColorSpace(); }
  ColorSpaceKind kind() const override { return csDeviceCMYK; }
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  void toRgb(const ColorComponents& color, RgbComponents* rgb) const override;
  void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const override;
  int componentCount() const override { return 4; }
  void initialColor(ColorComponents* color) const override;
  // toRgb and toGray of four components, for row conversions that skip the virtual call.
  static void rgbOf(const int32_t* cmyk, RgbComponents* rgb);
  static int32_t grayOf(const int32_t* cmyk);
};

class GfxLabColorSpace : public GfxColorSpace {
 public:
  GfxLabColorSpace();
  GfxColorSpace* clone() const override;
  ColorSpaceKind kind() const override { return csLab; }
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  void toRgb(const ColorComponents& color, RgbComponents* rgb) const override;
  void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const override;
  int componentCount() const override { return 3; }
  void initialColor(ColorComponents* color) const override;
  void decodeRanges(double* low, double* range, int maxImagePixel) const override;
  static GfxColorSpace* parse(PdfArray* array);

  double whiteX, whiteY, whiteZ;
  double blackX, blackY, blackZ;
  double aMin, aMax, bMin, bMax;
  double kr, kg, kb;
};

class GfxICCBasedColorSpace : public GfxColorSpace {
 public:
  // Takes the alternate space over.
  GfxICCBasedColorSpace(int n, GfxColorSpace* alternate, ObjRef profile);
  ~GfxICCBasedColorSpace() override;
  GfxColorSpace* clone() const override;
  ColorSpaceKind kind() const override { return csICCBased; }
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  void toRgb(const ColorComponents& color, RgbComponents* rgb) const override;
  void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const override;
  int componentCount() const override { return n; }
  void initialColor(ColorComponents* color) const override;
  void decodeRanges(double* low, double* range, int maxImagePixel) const override;
  static GfxColorSpace* parse(PdfArray* array, int depth);

  int32_t n;
  GfxColorSpace* alternate;
  double rangeMin[kMaxColorComponents];
  double rangeMax[kMaxColorComponents];
  ObjRef profile;
};

class GfxIndexedColorSpace : public GfxColorSpace {
 public:
  // Takes the base space over; the lookup of (indexHigh + 1) x base components bytes is
  // filled by the caller.
  GfxIndexedColorSpace(GfxColorSpace* base, int indexHigh);
  ~GfxIndexedColorSpace() override;
  GfxColorSpace* clone() const override;
  ColorSpaceKind kind() const override { return csIndexed; }
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  void toRgb(const ColorComponents& color, RgbComponents* rgb) const override;
  void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const override;
  int componentCount() const override { return 1; }
  void initialColor(ColorComponents* color) const override { color->c[0] = 0; }
  void decodeRanges(double* low, double* range, int maxImagePixel) const override;
  static GfxColorSpace* parse(PdfArray* array, int depth);

  // The base colour of an index; the index is limited to 0..indexHigh.
  void mapToBase(const ColorComponents& color, ColorComponents* baseColor) const;
  int lookupSize() const { return (indexHigh + 1) * base->componentCount(); }

  GfxColorSpace* base;
  int32_t indexHigh;
  unsigned char* lookup;
};

class GfxSeparationColorSpace : public GfxColorSpace {
 public:
  // Takes the three over.
  GfxSeparationColorSpace(ByteString* name, GfxColorSpace* alternate, Function* function);
  ~GfxSeparationColorSpace() override;
  GfxColorSpace* clone() const override;
  ColorSpaceKind kind() const override { return csSeparation; }
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  void toRgb(const ColorComponents& color, RgbComponents* rgb) const override;
  void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const override;
  int componentCount() const override { return 1; }
  void initialColor(ColorComponents* color) const override { color->c[0] = kFixedOne; }
  bool paintsNothing() const override { return nonMarking; }
  static GfxColorSpace* parse(PdfArray* array, int depth);

  // The alternate-space colour of a tint (components the function leaves are 0).
  void mapToAlternate(const ColorComponents& color, ColorComponents* altColor) const;

  ByteString* name;
  GfxColorSpace* alternate;
  Function* function;
  bool nonMarking;
};

class GfxDeviceNColorSpace : public GfxColorSpace {
 public:
  // Takes the names (n of them), the alternate and the function over.
  GfxDeviceNColorSpace(int n, ByteString** names, GfxColorSpace* alternate, Function* function);
  ~GfxDeviceNColorSpace() override;
  GfxColorSpace* clone() const override;
  ColorSpaceKind kind() const override { return csDeviceN; }
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  void toRgb(const ColorComponents& color, RgbComponents* rgb) const override;
  void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const override;
  int componentCount() const override { return n; }
  void initialColor(ColorComponents* color) const override;
  bool paintsNothing() const override { return nonMarking; }
  static GfxColorSpace* parse(PdfArray* array, int depth);

  void mapToAlternate(const ColorComponents& color, ColorComponents* altColor) const;

  int32_t n;
  ByteString* names[kMaxColorComponents];
  GfxColorSpace* alternate;
  Function* function;
  bool nonMarking;
};

class GfxPatternColorSpace : public GfxColorSpace {
 public:
  // Takes the underlying space (may be null) over.
  explicit GfxPatternColorSpace(GfxColorSpace* underlying);
  ~GfxPatternColorSpace() override;
  GfxColorSpace* clone() const override;
  ColorSpaceKind kind() const override { return csPattern; }
  void toGray(const ColorComponents& color, int32_t* gray) const override;
  void toRgb(const ColorComponents& color, RgbComponents* rgb) const override;
  void toCmyk(const ColorComponents& color, CmykComponents* cmyk) const override;
  int componentCount() const override { return 0; }
  void initialColor(ColorComponents*) const override {}
  static GfxColorSpace* parse(PdfArray* array, int depth);

  GfxColorSpace* underlying;
};
