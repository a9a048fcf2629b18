// Sources of paint colour: every fill, stroke, glyph and image-mask operation asks the current
// pattern for the colour of each device pixel. The only pattern is a constant colour.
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
