/*
 * Turns the raw sample bytes of image pixels into colours. The constructor works out the Decode
 * mapping and fills one table per output component; the gray, RGB and CMYK calls then index these
 * through tableColor and convert from the space it returns. pixelToColor is the exception and
 * computes straight from the Decode values. When the constructor clears ok it has built no tables,
 * so the table-based calls have nothing to read.
 */
#include "interp/ImageColorDecoder.h"

#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "reader/PdfValue.h"

ImageColorDecoder::ImageColorDecoder(int bitsA, const PdfValue& decode, GfxColorSpace* space)
    : colorSpace(space), bits(bitsA) {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    ok = false;
    return;
  }
  maxPixel_ = bits == 16 ? 255 : (1 << bits) - 1;
  const int spaceComponents = colorSpace->componentCount();

  if (decode.isNull() || decode.isNone()) {
    componentCount = spaceComponents;
    colorSpace->decodeRanges(decodeLow, decodeRange, maxPixel_);
  } else if (decode.isArray()) {
    PdfArray* a = decode.arrayValue();
    // Decode holds a low and a high value per component, so the halving drops an odd last entry.
    // Too few pairs fail; surplus pairs are ignored after the report.
    componentCount = a->length() / 2;
    if (componentCount < spaceComponents) {
      ok = false;
      return;
    }
    if (componentCount > spaceComponents) {
      reportError(-1, "Too many elements in Decode array");
      componentCount = spaceComponents;
    }
    for (int i = 0; i < componentCount; ++i) {
      double lo, hi;
      if (!a->numberAt(2 * i, &lo) || !a->numberAt(2 * i + 1, &hi)) {
        ok = false;
        return;
      }
      decodeLow[i] = lo;
      decodeRange[i] = hi - lo;
    }
  } else {
    ok = false;
    return;
  }

  // Every table has 256 entries whatever the width, so that no byte a caller passes can
  // index past it; values above maxPixel read as maxPixel.
  const int entries = 256;
  auto newTable = []() { return static_cast<int32_t*>(memAllocN(256, sizeof(int32_t))); };
  if (colorSpace->kind() == csIndexed) {
    const GfxIndexedColorSpace* indexed = static_cast<const GfxIndexedColorSpace*>(colorSpace);
    lookupSpace = indexed->base;
    lookupComponentCount = lookupSpace->componentCount();
    double low2[kMaxColorComponents], range2[kMaxColorComponents];
    lookupSpace->decodeRanges(low2, range2, indexed->indexHigh);
    for (int k = 0; k < lookupComponentCount; ++k) {
      lookup[k] = newTable();
      for (int sample = 0; sample < entries; ++sample) {
        const int s = sample < maxPixel_ ? sample : maxPixel_;
        // The index is clamped to 0..indexHigh before it reaches the lookup bytes, as a Decode
        // array can send it outside. Only the first Decode pair counts, since an indexed pixel has
        // one sample.
        int32_t index = saturateToInt(s * decodeRange[0] / maxPixel_ + decodeLow[0] + 0.5);
        if (index < 0) index = 0;
        if (index > indexed->indexHigh) index = indexed->indexHigh;
        int byte = indexed->lookup[index * lookupComponentCount + k];
        lookup[k][sample] = saturateToInt(byte / 255.0 * range2[k] * 65536.0 + low2[k] * 65536.0);
      }
    }
  } else if (colorSpace->kind() == csSeparation) {
    const GfxSeparationColorSpace* sep = static_cast<const GfxSeparationColorSpace*>(colorSpace);
    lookupSpace = sep->alternate;
    lookupComponentCount = lookupSpace->componentCount();
    for (int k = 0; k < lookupComponentCount; ++k) lookup[k] = newTable();
    for (int sample = 0; sample < entries; ++sample) {
      const int s = sample < maxPixel_ ? sample : maxPixel_;
      double in[kMaxColorComponents] = {};
      double out[kMaxColorComponents] = {};
      in[0] = s * decodeRange[0] / maxPixel_ + decodeLow[0];
      // One evaluation yields a value for each of the tables, which is why they are all allocated
      // before this loop.
      sep->function->evaluate(in, out);
      for (int k = 0; k < lookupComponentCount; ++k) lookup[k][sample] = realToFixed(out[k]);
    }
  } else {
    for (int i = 0; i < componentCount; ++i) {
      lookup[i] = newTable();
      for (int sample = 0; sample < entries; ++sample) {
        const int s = sample < maxPixel_ ? sample : maxPixel_;
        // Decode [1 0] inverts a component: low 1 and range -1 turn an 8-bit sample of 0 into
        // 65536 and 255 into 0.
        lookup[i][sample] = saturateToInt(s * decodeRange[i] / maxPixel_ * 65536.0 + decodeLow[i] * 65536.0);
      }
    }
  }
}

ImageColorDecoder::~ImageColorDecoder() {
  delete colorSpace;
  for (int32_t* t : lookup) memFree(t);
}

// The returned space is the one the colour is expressed in, and callers must convert with it. When
// lookupSpace is set, samples[0] alone selects the colour.
const GfxColorSpace* ImageColorDecoder::tableColor(const unsigned char* samples, ColorComponents* color) const {
  if (lookupSpace) {
    for (int k = 0; k < lookupComponentCount; ++k) color->c[k] = lookup[k][samples[0]];
    return lookupSpace;
  }
  for (int i = 0; i < componentCount; ++i) color->c[i] = lookup[i][samples[i]];
  return colorSpace;
}

void ImageColorDecoder::pixelToGray(const unsigned char* samples, int32_t* gray) const {
  ColorComponents color;
  tableColor(samples, &color)->toGray(color, gray);
}

void ImageColorDecoder::pixelToRgb(const unsigned char* samples, RgbComponents* rgb) const {
  ColorComponents color;
  tableColor(samples, &color)->toRgb(color, rgb);
}

void ImageColorDecoder::pixelToCmyk(const unsigned char* samples, CmykComponents* cmyk) const {
  ColorComponents color;
  tableColor(samples, &color)->toCmyk(color, cmyk);
}

// The result belongs to colorSpace even if lookupSpace is set, so it must not be converted with
// the latter.
void ImageColorDecoder::pixelToColor(const unsigned char* samples, ColorComponents* color) const {
  for (int i = 0; i < componentCount; ++i) {
    color->c[i] = saturateToInt(samples[i] * decodeRange[i] / maxPixel_ * 65536.0 + decodeLow[i] * 65536.0);
  }
}
