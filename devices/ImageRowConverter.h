// The colours of an image's rows in a raster format, for the raster output device: the
// routine is chosen once per image from the image's colour space and the format, and then
// converts whole rows. One-component images use a table per sample value; images in the
// format's own family (DeviceRGB, CalRGB or an ICCBased space over them on an RGB device,
// DeviceCMYK on a CMYK device) a table per component; DeviceCMYK and DeviceRGB images on
// the other families the colour space's own formula without its virtual call (DeviceCMYK
// on RGB four pixels at a time, DeviceRGB on grey with the formula's products from
// tables); any other space (Lab, DeviceN...) its conversion once per distinct pixel value,
// remembered in a small cache. Every route gives the bytes of convertPixel, the per-pixel reference.
#pragma once
#include <cstdint>
#include <memory>

#include "raster/SplashTypes.h"

class GfxColorSpace;
class ImageColorDecoder;

class ImageRowConverter {
 public:
  // format: the colour bytes wanted (Gray8 for a Mono1 device; R, G, B for Bgr8 too).
  ImageRowConverter(const ImageColorDecoder* decoder, SplashPixelFormat format);
  ~ImageRowConverter();
  ImageRowConverter(const ImageRowConverter&) = delete;
  ImageRowConverter& operator=(const ImageRowConverter&) = delete;

  // width pixels of samples (the decoder's component count bytes each) into colour bytes.
  void convert(const uint8_t* samples, uint8_t* out, int width);
  // One-bit, one-component images on a grey or RGB format take their rows as packed: eight
  // pixels a byte, most significant bit first, converted a byte at a time.
  bool takesPackedBits() const { return packedTable_ != nullptr; }
  void convertPackedBits(const uint8_t* packed, uint8_t* out, int width);

  // One pixel through the decoder's tables and its colour space.
  static void convertPixel(const ImageColorDecoder* decoder, SplashPixelFormat format, const uint8_t* samples,
                           uint8_t* out);

  enum class Route { Lookup, Channels, CmykToRgb, CmykToGray, RgbToGray, Cached, PerPixel };
  Route route() const { return route_; }

 private:
  void convertCached(const uint8_t* samples, uint8_t* out, int width);

  const ImageColorDecoder* decoder_;
  SplashPixelFormat format_;
  int n_;           // colour bytes per pixel
  int components_;  // samples per pixel
  Route route_;
  std::unique_ptr<uint8_t[]> table_;
  // RgbToGray: each component's weighted value per sample value (3 x 256).
  std::unique_ptr<double[]> products_;
  // The colour bytes of the eight pixels of each byte value (8 x n_ bytes an entry).
  std::unique_ptr<uint8_t[]> packedTable_;
  // Cached: the bytes of recently converted pixel values, by their samples packed in 32 bits.
  static constexpr int kCacheBits = 12;
  static constexpr int kCacheTrialRows = 4;
  int cachedRows_ = 0;
  std::unique_ptr<uint64_t[]> cacheKeys_;
  std::unique_ptr<uint32_t[]> cacheBytes_;
};
