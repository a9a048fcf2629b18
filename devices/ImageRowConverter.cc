/*
 * Picks one conversion routine for an image when the converter is built, then turns rows of
 * samples into raster colour bytes with it. The constructor tests the cases from cheapest to most
 * general and prepares what the chosen route reads: a colour table, weighted products, or an empty
 * cache. convert() then dispatches on that route for each row, while rows of packed bits go
 * through convertPackedBits and its own table. The decoder is kept by pointer and read again
 * during conversion, so it has to outlive the converter. Converting can change the cache and even
 * the route, so one converter must not serve two threads at once.
 */
#include "devices/ImageRowConverter.h"

#include <cstring>

#include "devices/SplashOutputDev.h"
#include "interp/GfxColorSpace.h"
#include "interp/ImageColorDecoder.h"

namespace {

// Sample values of a component: 16-bit samples arrive as their high byte.
int sampleValues(int bits) { return bits >= 8 ? 256 : 1 << bits; }

// The space whose conversions an image's colours go through: an ICCBased space converts
// as its alternate does.
const GfxColorSpace* effectiveSpace(const ImageColorDecoder* decoder) {
  // A lookupSpace takes precedence over colorSpace. The loop unwraps nested ICCBased spaces too,
  // and yields null if the chain ends without an alternate.
  const GfxColorSpace* space = decoder->lookupSpace ? decoder->lookupSpace : decoder->colorSpace;
  while (space && space->kind() == csICCBased) space = static_cast<const GfxICCBasedColorSpace*>(space)->alternate;
  return space;
}

bool isRgbFormat(SplashPixelFormat f) { return f == SplashPixelFormat::Rgb8 || f == SplashPixelFormat::Bgr8; }

// Four doubles handled alike, for conversions that run four pixels at once (the compiler
// turns the lane loops into vector instructions where it can).
struct Lanes {
  // Left uninitialised by the default constructor, so whoever declares an empty Lanes must fill
  // all four lanes before reading it.
  double v[4];
  Lanes() = default;
  // Kept implicit so that a formula written for plain doubles, constants included, also compiles
  // for Lanes.
  Lanes(double x) : v{x, x, x, x} {}  // NOLINT: a scalar stands for four equal lanes
};
inline Lanes operator+(const Lanes& a, const Lanes& b) {
  Lanes r;
  for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] + b.v[i];
  return r;
}
inline Lanes operator-(const Lanes& a, const Lanes& b) {
  Lanes r;
  for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] - b.v[i];
  return r;
}
inline Lanes operator*(const Lanes& a, const Lanes& b) {
  Lanes r;
  for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] * b.v[i];
  return r;
}
inline Lanes& operator+=(Lanes& a, const Lanes& b) {
  for (int i = 0; i < 4; ++i) a.v[i] += b.v[i];
  return a;
}

// DeviceCMYK samples to RGB bytes as GfxDeviceCMYKColorSpace::rgbOf and splashFixedToByte
// give them, four pixels at a time.
void cmykRowToRgb(int32_t* const* t, const uint8_t* samples, uint8_t* out, int width) {
  int x = 0;
  // Takes whole groups of four only: a width of 10 gives two rounds here and leaves two pixels to
  // the loop below.
  for (; x + 4 <= width; x += 4, samples += 16, out += 12) {
    Lanes c, m, y, k;
    for (int i = 0; i < 4; ++i) {
      c.v[i] = fixedToReal(t[0][samples[4 * i]]);
      m.v[i] = fixedToReal(t[1][samples[4 * i + 1]]);
      y.v[i] = fixedToReal(t[2][samples[4 * i + 2]]);
      k.v[i] = fixedToReal(t[3][samples[4 * i + 3]]);
    }
    Lanes r, g, b;
    // Has to agree byte for byte with rgbOf in the tail loop; otherwise the same ink would change
    // colour depending on whether it falls in a group of four or among the leftover pixels.
    cmykCornerBlend(c, m, y, k, &r, &g, &b);
    for (int i = 0; i < 4; ++i) {
      out[3 * i] = splashFixedToByte(clampFixed(realToFixed(r.v[i])));
      out[3 * i + 1] = splashFixedToByte(clampFixed(realToFixed(g.v[i])));
      out[3 * i + 2] = splashFixedToByte(clampFixed(realToFixed(b.v[i])));
    }
  }
  for (; x < width; ++x, samples += 4, out += 3) {
    const int32_t v[4] = {t[0][samples[0]], t[1][samples[1]], t[2][samples[2]], t[3][samples[3]]};
    RgbComponents rgb;
    GfxDeviceCMYKColorSpace::rgbOf(v, &rgb);
    out[0] = splashFixedToByte(rgb.r);
    out[1] = splashFixedToByte(rgb.g);
    out[2] = splashFixedToByte(rgb.b);
  }
}

// The first sample ends up highest: 1, 2, 3 become 0x010203. Four samples fill the key; a fifth
// would push the first one out and let different pixels share a key.
inline uint32_t packSamples(const uint8_t* s, int n) {
  uint32_t key = 0;
  for (int k = 0; k < n; ++k) key = key << 8 | s[k];
  return key;
}

}  // namespace

// Writes three, four or one bytes depending on the format. The lookup table and the cache are
// filled from here, so a change reaches those routes by itself, but the formula routes must be
// kept in step by hand.
void ImageRowConverter::convertPixel(const ImageColorDecoder* decoder, SplashPixelFormat format,
                                     const uint8_t* samples, uint8_t* out) {
  switch (format) {
    case SplashPixelFormat::Rgb8:
    case SplashPixelFormat::Bgr8: {
      RgbComponents rgb;
      decoder->pixelToRgb(samples, &rgb);
      out[0] = splashFixedToByte(rgb.r);
      out[1] = splashFixedToByte(rgb.g);
      out[2] = splashFixedToByte(rgb.b);
      break;
    }
    case SplashPixelFormat::Cmyk8: {
      CmykComponents cmyk;
      decoder->pixelToCmyk(samples, &cmyk);
      out[0] = splashFixedToByte(cmyk.c);
      out[1] = splashFixedToByte(cmyk.m);
      out[2] = splashFixedToByte(cmyk.y);
      out[3] = splashFixedToByte(cmyk.k);
      break;
    }
    default: {
      int32_t gray;
      decoder->pixelToGray(samples, &gray);
      out[0] = splashFixedToByte(gray);
      break;
    }
  }
}

// The order of the tests matters: one-component images leave first, whatever their space, and each
// later match returns before the general fallback at the end. The effective space serves only to
// choose the route; convertPixel works from the decoder itself.
ImageRowConverter::ImageRowConverter(const ImageColorDecoder* decoder, SplashPixelFormat format)
    : decoder_(decoder), format_(format), n_(splashComponents(format)), components_(decoder->componentCount) {
  const GfxColorSpace* space = effectiveSpace(decoder);
  // With no space at all, a multi-component image matches none of the special routes and ends at
  // Cached or PerPixel.
  const ColorSpaceKind kind = space ? space->kind() : csDeviceGray;
  const int values = sampleValues(decoder->bits);
  // With a lookupSpace set, multi-component images skip the routes that read decoder->lookup
  // directly and go through convertPixel.
  const bool plainTables = !decoder->lookupSpace;
  if (components_ == 1) {
    route_ = Route::Lookup;
    // Three-byte colours are held four bytes apart, so that a row is written a word a pixel.
    const int step = n_ == 3 ? 4 : n_;
    table_.reset(new uint8_t[static_cast<size_t>(values) * step]());
    for (int v = 0; v < values; ++v) {
      const uint8_t sample = static_cast<uint8_t>(v);
      convertPixel(decoder, format, &sample, &table_[static_cast<size_t>(v) * step]);
    }
    // Each entry holds eight finished pixels, so the table takes 2048 bytes for one-byte colours
    // and 6144 for three-byte ones. Its presence is what takesPackedBits reports.
    if (decoder->bits == 1 && (n_ == 1 || n_ == 3)) {
      const int entry = 8 * n_;
      packedTable_.reset(new uint8_t[static_cast<size_t>(256) * entry]);
      for (int c = 0; c < 256; ++c)
        for (int b = 0; b < 8; ++b)
          std::memcpy(&packedTable_[static_cast<size_t>(c) * entry + b * n_], &table_[((c >> (7 - b)) & 1) * step], n_);
    }
    return;
  }
  const bool rgbSpace = (kind == csDeviceRGB || kind == csCalRGB) && components_ == 3;
  const bool cmykSpace = kind == csDeviceCMYK && components_ == 4;
  if (plainTables && ((isRgbFormat(format) && rgbSpace) || (format == SplashPixelFormat::Cmyk8 && cmykSpace))) {
    // Each component on its own: the conversion only limits each value to 0..1.
    route_ = Route::Channels;
    // Components sit 256 entries apart whatever the bit depth, so convert() can use fixed offsets.
    // For 4-bit samples only the first 16 entries of each block are filled and the rest stay zero.
    table_.reset(new uint8_t[static_cast<size_t>(n_) * 256]());
    for (int k = 0; k < n_; ++k) {
      for (int v = 0; v < values; ++v) table_[k * 256 + v] = splashFixedToByte(decoder->lookup[k][v]);
    }
    return;
  }
  // CalRGB is not accepted here, unlike in the Channels test, so on grey it falls through to the
  // cache.
  if (plainTables && format == SplashPixelFormat::Gray8 && kind == csDeviceRGB && components_ == 3) {
    route_ = Route::RgbToGray;
    // The products grayOf forms, once per sample value rather than per pixel.
    products_.reset(new double[3 * 256]());
    for (int k = 0; k < 3; ++k) {
      for (int v = 0; v < values; ++v) {
        products_[k * 256 + v] = GfxDeviceRGBColorSpace::kGrayWeights[k] * decoder->lookup[k][v];
      }
    }
    return;
  }
  if (plainTables && format == SplashPixelFormat::Gray8 && cmykSpace) {
    route_ = Route::CmykToGray;
    return;
  }
  if (plainTables && isRgbFormat(format) && cmykSpace) {
    route_ = Route::CmykToRgb;
    return;
  }
  // The cache key packs one byte per component into 32 bits, so more than four components cannot
  // use it.
  route_ = components_ <= 4 ? Route::Cached : Route::PerPixel;
  if (route_ != Route::PerPixel) {
    // Keys must start at zero, which marks a slot as empty. The colour bytes may stay
    // uninitialised because they are read only after their key has matched.
    cacheKeys_.reset(new uint64_t[size_t(1) << kCacheBits]());
    cacheBytes_.reset(new uint32_t[size_t(1) << kCacheBits]);
  }
}

ImageRowConverter::~ImageRowConverter() {}

void ImageRowConverter::convertCached(const uint8_t* samples, uint8_t* out, int width) {
  const int nc = components_, n = n_;
  uint64_t* keys = cacheKeys_.get();
  uint32_t* bytes = cacheBytes_.get();
  int misses = 0;
  for (int x = 0; x < width; ++x, samples += nc, out += n) {
    const uint32_t packed = packSamples(samples, nc);
    // Bit 32 marks a slot as used. Without it, a pixel whose samples are all zero would match an
    // empty slot and copy uninitialised bytes.
    const uint64_t key = uint64_t(packed) | (uint64_t(1) << 32);
    // The product wraps at 32 bits and its top 12 bits select one of 4096 slots; a packed value of
    // 1 gives slot 0x9E3. Two values that share a slot simply replace each other, since the full
    // key is compared.
    const uint32_t slot = (packed * 0x9E3779B1u) >> (32 - kCacheBits);
    if (keys[slot] != key) {
      uint8_t px[4] = {0, 0, 0, 0};
      convertPixel(decoder_, format_, samples, px);
      keys[slot] = key;
      std::memcpy(&bytes[slot], px, 4);
      ++misses;
    }
    std::memcpy(out, &bytes[slot], n);
  }
  // An image of few repeated values (a photograph) is not worth the cache: after the first
  // rows, one that found less than a quarter of its pixels there goes on pixel by pixel.
  if (++cachedRows_ <= kCacheTrialRows && misses > width - width / 4) {
    // For a width of 100, 76 misses count as too many. In the first three rows only a row of
    // nothing but misses switches at once; otherwise the fourth row alone decides. Rows under four
    // pixels wide cannot meet the outer test and stay cached. The switch takes effect from the
    // next row.
    if (cachedRows_ == kCacheTrialRows || misses == width) route_ = Route::PerPixel;
  }
}

// Call only when takesPackedBits() is true, as the table is null otherwise.
void ImageRowConverter::convertPackedBits(const uint8_t* packed, uint8_t* out, int width) {
  const int entry = 8 * n_, whole = width >> 3, rest = width & 7;
  const uint8_t* table = packedTable_.get();
  for (int i = 0; i < whole; ++i, out += entry) std::memcpy(out, table + packed[i] * entry, entry);
  // The last byte is read only when pixels remain in it: 13 RGB pixels copy 24 bytes for the first
  // byte, then 15 for the other five pixels.
  if (rest) std::memcpy(out, table + packed[whole] * entry, static_cast<size_t>(rest) * n_);
}

void ImageRowConverter::convert(const uint8_t* samples, uint8_t* out, int width) {
  int32_t* const* t = decoder_->lookup;
  switch (route_) {
    case Route::Lookup: {
      // Samples index the table unchecked, so each must be below the value count for the image's
      // bit depth, for example below 16 for 4-bit images.
      const uint8_t* table = table_.get();
      if (n_ == 1) {
        for (int x = 0; x < width; ++x) out[x] = table[samples[x]];
      } else if (n_ == 3) {
        // Each word's fourth byte is the next pixel's first, written over by the next word;
        // the last pixel is its three bytes.
        if (width <= 0) break;
        // For two pixels, this writes bytes 0 to 3 and the final copy bytes 3 to 5, so nothing
        // lands beyond the row.
        for (int x = 0; x < width - 1; ++x, out += 3) std::memcpy(out, table + samples[x] * 4, 4);
        std::memcpy(out, table + samples[width - 1] * 4, 3);
      } else {
        for (int x = 0; x < width; ++x) std::memcpy(out + x * n_, table + samples[x] * n_, n_);
      }
      break;
    }
    case Route::Channels: {
      const uint8_t* table = table_.get();
      if (n_ == 3) {
        for (int x = 0; x < width; ++x, samples += 3, out += 3) {
          out[0] = table[samples[0]];
          out[1] = table[256 + samples[1]];
          out[2] = table[512 + samples[2]];
        }
      } else {
        for (int x = 0; x < width; ++x, samples += n_, out += n_) {
          for (int k = 0; k < n_; ++k) out[k] = table[k * 256 + samples[k]];
        }
      }
      break;
    }
    case Route::RgbToGray: {
      const double* p = products_.get();
      for (int x = 0; x < width; ++x, samples += 3) {
        // The weights are already in the products, leaving two additions per pixel before
        // grayOfSum turns the sum into a fixed value.
        const double sum = p[samples[0]] + p[256 + samples[1]] + p[512 + samples[2]];
        out[x] = splashFixedToByte(GfxDeviceRGBColorSpace::grayOfSum(sum));
      }
      break;
    }
    case Route::CmykToGray:
      for (int x = 0; x < width; ++x, samples += 4) {
        const int32_t c[4] = {t[0][samples[0]], t[1][samples[1]], t[2][samples[2]], t[3][samples[3]]};
        out[x] = splashFixedToByte(GfxDeviceCMYKColorSpace::grayOf(c));
      }
      break;
    case Route::CmykToRgb:
      cmykRowToRgb(decoder_->lookup, samples, out, width);
      break;
    case Route::Cached:
      convertCached(samples, out, width);
      break;
    case Route::PerPixel:
      for (int x = 0; x < width; ++x, samples += components_, out += n_) convertPixel(decoder_, format_, samples, out);
      break;
  }
}
