// Sources of paint colour: every fill, stroke, glyph and image-mask operation asks the current
// pattern for the colour of the device pixels it paints, a run of a row at a time. The
// rasteriser's own pattern is a constant colour; the raster device adds the shadings it
// fills itself.
#pragma once
#include "raster/SplashTypes.h"

class SplashPattern {
 public:
  // A new pattern equal to this one, owned by the caller.
  virtual SplashPattern* clone() const = 0;
  virtual ~SplashPattern() {}
  // The colour of device pixel (x, y).
  virtual void colorAt(int x, int y, uint8_t* out) const = 0;
  // True when the colour does not depend on the position.
  virtual bool isConstant() const = 0;
  // The colours of pixels x .. x + n - 1 of row y, `components` bytes each in SplashColorBytes
  // order. A pattern that paints only part of the plane sets painted[i] to 0 for the pixels it
  // leaves untouched (1 for the others) and returns true; false means every pixel is painted
  // (painted is then not written). The base class asks colorAt for each pixel.
  virtual bool colorRow(int x, int y, int n, int components, uint8_t* out, uint8_t* painted) const;
};

class SplashSolidColor : public SplashPattern {
 public:
  explicit SplashSolidColor(const uint8_t* color);
  SplashPattern* clone() const override;
  void colorAt(int x, int y, uint8_t* out) const override;
  bool isConstant() const override { return true; }

 private:
  SplashColorBytes color_;
};
