// Image colour decoding: per component a table from each sample value to a 16.16 colour
// value, built once per image, so devices convert pixels with table look-ups and one
// colour-space conversion. Indexed and Separation images map straight to the base or
// alternate space, so the index look-up and the tint transform run once per sample value.
//
// Samples are one byte per component: 16-bit images pass the high byte of each sample and
// use 256-entry tables like 8-bit images.
#pragma once
#include <cstdint>

#include "interp/ColorComponents.h"

class GfxColorSpace;
class PdfValue;

class ImageColorDecoder {
 public:
  // Takes the colour space over whether or not it succeeds; check ok. decode is the Decode
  // value (null when absent). bits must be 1, 2, 4, 8 or 16.
  ImageColorDecoder(int bits, const PdfValue& decode, GfxColorSpace* colorSpace);
  ~ImageColorDecoder();
  ImageColorDecoder(const ImageColorDecoder&) = delete;
  ImageColorDecoder& operator=(const ImageColorDecoder&) = delete;

  void pixelToGray(const unsigned char* samples, int32_t* gray) const;
  void pixelToRgb(const unsigned char* samples, RgbComponents* rgb) const;
  void pixelToCmyk(const unsigned char* samples, CmykComponents* cmyk) const;
  // The colour in the image's own space, without tables (for an Indexed image the index).
  void pixelToColor(const unsigned char* samples, ColorComponents* color) const;

  GfxColorSpace* colorSpace;
  int32_t bits;
  int32_t componentCount = 0;
  GfxColorSpace* lookupSpace = nullptr;  // belongs to colorSpace
  int32_t lookupComponentCount = 0;
  int32_t* lookup[kMaxColorComponents] = {};
  double decodeLow[kMaxColorComponents] = {};
  double decodeRange[kMaxColorComponents] = {};
  bool ok = true;

 private:
  // The colour a pixel's samples select, in lookupSpace when there is one.
  const GfxColorSpace* tableColor(const unsigned char* samples, ColorComponents* color) const;

  // The largest sample value of the tables: 2^bits - 1, and 255 for 16-bit images.
  int32_t maxPixel_ = 0;
};
