// SplashOutputDev: image masks, sampled images, images with colour-key, stencil and soft
// masks. Samples come from an ImageSampleReader, become the device's colour bytes a row at a
// time through an ImageRowConverter (its routine chosen once per image) and reach the
// rasteriser row by row through the row sources below.
#include <algorithm>
#include <cstring>

#include "devices/ImageRowConverter.h"
#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "interp/ContentInterpreter.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsState.h"
#include "interp/ImageColorDecoder.h"
#include "raster/SplashPattern.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterizer.h"
#include "reader/ImageSampleReader.h"
#include "reader/PdfValue.h"
#include "reader/Stream.h"

namespace {

// The user data of readMaskRow.
struct MaskRowContext {
  ImageSampleReader* reader;
  uint8_t invert;  // 1: a sample 0 paints
  int32_t width, height;
  int32_t nextRow;
};

// The user data of the image row sources.
struct ImageRowContext {
  ImageSampleReader* reader;
  const ImageColorDecoder* decoder;
  const int* keyRanges;         // minimum and maximum per component, in sample units
  const SplashPixmap* mask;     // readImageRowMasked: the mask at the image's size
  SplashPixelFormat format;     // the colour bytes asked for (Gray8 for a Mono1 device)
  int32_t width, height;
  int32_t nextRow;
  ImageRowConverter* converter;  // samples to colour bytes, a row at a time
};

// A row read after the data ended is the last distinct one: every later row repeats it.
SplashRowResult rowResult(const ImageSampleReader* reader) {
  return reader->dataEnded() ? SplashRowResult::RowRepeatsToEnd : SplashRowResult::Row;
}

SplashRowResult readMaskRow(void* data, uint8_t* row) {
  auto* ctx = static_cast<MaskRowContext*>(data);
  if (ctx->nextRow >= ctx->height) return SplashRowResult::None;
  const uint8_t* samples = ctx->reader->readRow();
  if (samples) {
    for (int x = 0; x < ctx->width; ++x) row[x] = samples[x] ^ ctx->invert;
  } else {
    std::memset(row, 0, ctx->width);
  }
  ++ctx->nextRow;
  return samples ? rowResult(ctx->reader) : SplashRowResult::Row;
}

// One row of colours; false once every row was delivered.
bool readColors(ImageRowContext* ctx, uint8_t* colorRow, const uint8_t** samplesOut) {
  if (ctx->nextRow >= ctx->height) return false;
  const int n = splashComponents(ctx->format);
  const uint8_t* samples = ctx->reader->readRow();
  *samplesOut = samples;
  if (!samples) {
    std::memset(colorRow, 0, static_cast<size_t>(ctx->width) * n);
  } else {
    ctx->converter->convert(samples, colorRow, ctx->width);
  }
  ++ctx->nextRow;
  return true;
}

SplashRowResult readImageRow(void* data, uint8_t* colorRow, uint8_t*) {
  auto* ctx = static_cast<ImageRowContext*>(data);
  if (ctx->converter->takesPackedBits()) {
    if (ctx->nextRow >= ctx->height) return SplashRowResult::None;
    const uint8_t* packed = ctx->reader->readPackedRow();
    if (packed)
      ctx->converter->convertPackedBits(packed, colorRow, ctx->width);
    else
      std::memset(colorRow, 0, static_cast<size_t>(ctx->width) * splashComponents(ctx->format));
    ++ctx->nextRow;
    return packed ? rowResult(ctx->reader) : SplashRowResult::Row;
  }
  const uint8_t* samples;
  if (!readColors(ctx, colorRow, &samples)) return SplashRowResult::None;
  return samples ? rowResult(ctx->reader) : SplashRowResult::Row;
}

SplashRowResult readImageRowColorKey(void* data, uint8_t* colorRow, uint8_t* alphaRow) {
  auto* ctx = static_cast<ImageRowContext*>(data);
  const uint8_t* samples;
  if (!readColors(ctx, colorRow, &samples)) return SplashRowResult::None;
  const int components = ctx->decoder->componentCount;
  for (int x = 0; x < ctx->width; ++x) {
    bool keyed = samples != nullptr;
    for (int c = 0; keyed && c < components; ++c) {
      const int s = samples[x * components + c];
      keyed = s >= ctx->keyRanges[2 * c] && s <= ctx->keyRanges[2 * c + 1];
    }
    alphaRow[x] = keyed ? 0 : 255;
  }
  return samples ? rowResult(ctx->reader) : SplashRowResult::Row;
}

// The mask's rows differ after the image's data end: these rows never repeat.
SplashRowResult readImageRowMasked(void* data, uint8_t* colorRow, uint8_t* alphaRow) {
  auto* ctx = static_cast<ImageRowContext*>(data);
  const int y = ctx->nextRow;
  const uint8_t* samples;
  if (!readColors(ctx, colorRow, &samples)) return SplashRowResult::None;
  const uint8_t* bits = ctx->mask->row(y < ctx->mask->height ? y : ctx->mask->height - 1);
  for (int x = 0; x < ctx->width; ++x) alphaRow[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  return SplashRowResult::Row;
}

// The image's unit square turned upside down, so that the first row of samples is the top.
void imageMatrix(const GraphicsState* state, double* m) {
  const double* c = state->ctm;
  m[0] = c[0];
  m[1] = c[1];
  m[2] = -c[2];
  m[3] = -c[3];
  m[4] = c[2] + c[4];
  m[5] = c[3] + c[5];
}

// An inline image is read to its end, so that the content after it parses from the right
// place, whatever rows the rasteriser took.
void dropRowsLeft(ImageSampleReader* reader, int32_t* nextRow, int height, bool inlineImage) {
  if (!inlineImage) return;
  // Past the end of the data there is nothing left to read.
  for (; *nextRow < height && !reader->dataEnded(); ++*nextRow) reader->readRow();
}

// Colour-key ranges in the units of the samples the reader delivers: 16-bit images arrive
// as their high byte, so their ranges are taken to that byte too.
void keyRangesInSampleUnits(const int* maskColors, const ImageColorDecoder* decoder, int* out) {
  const int shift = decoder->bits == 16 ? 8 : 0;
  for (int i = 0; i < 2 * decoder->componentCount; ++i) out[i] = maskColors[i] < 0 ? -1 : maskColors[i] >> shift;
}

// False, with a report, when the rows of an image cannot be read (a row too large for the
// sample reader).
bool readerUsable(const ImageSampleReader& reader, int width) {
  if (reader.isOk()) return true;
  reportError(-1, "Image of %d columns cannot be read row by row; it is not drawn", width);
  return false;
}

}  // namespace

void SplashOutputDev::paintStencilMask(GraphicsState* state, const PdfValue& ref, Stream* stream, int width,
                                       int height, bool invert, bool inlineImage) {
  if (state->fillColorSpace && state->fillColorSpace->paintsNothing()) {
    OutputDev::paintStencilMask(state, ref, stream, width, height, invert, inlineImage);
    return;
  }
  double m[6];
  imageMatrix(state, m);
  ImageSampleReader reader(stream, width, 1, 1);
  if (!readerUsable(reader, width)) {
    OutputDev::paintStencilMask(state, ref, stream, width, height, invert, inlineImage);
    return;
  }
  reader.start();
  MaskRowContext ctx = {&reader, static_cast<uint8_t>(invert ? 0 : 1), width, height, 0};
  rasterizer_->fillImageMask(readMaskRow, &ctx, width, height, m, inType3Glyph());
  dropRowsLeft(&reader, &ctx.nextRow, height, inlineImage);
  stream->finish();
}

void SplashOutputDev::fillStencilMaskWithPattern(GraphicsState* state, ContentInterpreter* interpreter,
                                                 const PdfValue& ref, Stream* stream, int width, int height,
                                                 bool invert, bool inlineImage) {
  // A Type 3 glyph drawn into its cache bitmap records coverage only: no colour applies.
  if (drawingType3GlyphBitmap()) {
    paintStencilMask(state, ref, stream, width, height, invert, inlineImage);
    return;
  }
  ImageSampleReader reader(stream, width, 1, 1);
  SplashPixmap* mask = nullptr;
  if (readerUsable(reader, width)) {
    mask = SplashPixmap::create(pixmap_->width, pixmap_->height, 1, SplashPixelFormat::Gray8, false, true);
    if (!mask) {
      reportError(-1, "Cannot allocate the coverage of an image mask (%d x %d pixels); it is not drawn", pixmap_->width,
                  pixmap_->height);
    }
  }
  if (!mask) {
    OutputDev::paintStencilMask(state, ref, stream, width, height, invert, inlineImage);
    return;
  }
  // The coverage the mask would paint with a colour, 255 where it paints in full.
  {
    SplashRasterizer maskRasterizer(mask, vectorAntialias_, &halftoneParams_);
    const SplashColorBytes clear = {0, 0, 0, 0}, paint = {255, 255, 255, 255};
    maskRasterizer.clearTo(clear, 0);
    maskRasterizer.replaceFillPattern(new SplashSolidColor(paint));
    double m[6];
    imageMatrix(state, m);
    reader.start();
    MaskRowContext ctx = {&reader, static_cast<uint8_t>(invert ? 0 : 1), width, height, 0};
    maskRasterizer.fillImageMask(readMaskRow, &ctx, width, height, m, inType3Glyph());
    dropRowsLeft(&reader, &ctx.nextRow, height, inlineImage);
  }
  stream->finish();
  // In a state of its own, so that a soft mask in force (an ExtGState's) applies as well and
  // comes back afterwards.
  rasterizer_->pushState();
  const SplashPixmap* outer = rasterizer_->state()->softMask;
  if (outer && outer->width == mask->width && outer->height == mask->height) {
    for (int y = 0; y < mask->height; ++y) {
      uint8_t* p = mask->row(y);
      const uint8_t* q = outer->row(y);
      for (int x = 0; x < mask->width; ++x) p[x] = static_cast<uint8_t>(div255(p[x] * q[x]));
    }
  }
  rasterizer_->attachSoftMask(mask);
  interpreter->fillImageBoxWithPattern();
  rasterizer_->popState();
}

void SplashOutputDev::paintImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                                 ImageColorDecoder* decoder, const int* maskColors, bool inlineImage) {
  double m[6];
  imageMatrix(state, m);
  const SplashPixelFormat format = format_ == SplashPixelFormat::Mono1 ? SplashPixelFormat::Gray8 : format_;
  ImageSampleReader reader(stream, width, decoder->componentCount, decoder->bits);
  if (!readerUsable(reader, width)) {
    OutputDev::paintImage(state, ref, stream, width, height, decoder, maskColors, inlineImage);
    return;
  }
  reader.start();
  ImageRowConverter converter(decoder, format);
  int keyRanges[2 * kMaxColorComponents];
  if (maskColors) keyRangesInSampleUnits(maskColors, decoder, keyRanges);
  ImageRowContext ctx = {&reader, decoder, keyRanges, nullptr, format, width, height, 0, &converter};
  if (maskColors)
    rasterizer_->drawImage(readImageRowColorKey, &ctx, format, true, width, height, m);
  else
    rasterizer_->drawImage(readImageRow, &ctx, format, false, width, height, m);
  dropRowsLeft(&reader, &ctx.nextRow, height, inlineImage);
  stream->finish();
}

void SplashOutputDev::paintMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width,
                                       int height, ImageColorDecoder* decoder, Stream* maskStream, int maskWidth,
                                       int maskHeight, bool maskInvert) {
  // A mask finer than the image, or one that cannot be held at the image's size, is drawn
  // as a soft mask of one-bit samples: 0 shows the image unless the mask is inverted.
  SplashPixmap* mask = nullptr;
  if (width >= maskWidth && height >= maskHeight)
    mask = SplashPixmap::create(width, height, 1, SplashPixelFormat::Mono1, false, true);
  if (!mask) {
    PdfValue decode;
    decode.makeArray(nullptr);
    PdfValue low, high;
    decode.arrayValue()->append(*low.makeInt(maskInvert ? 0 : 1));
    decode.arrayValue()->append(*high.makeInt(maskInvert ? 1 : 0));
    ImageColorDecoder maskDecoder(1, decode, new GfxDeviceGrayColorSpace());
    decode.release();
    paintSoftMaskedImage(state, ref, stream, width, height, decoder, maskStream, maskWidth, maskHeight, &maskDecoder);
    return;
  }

  // The mask at the image's size: one bit per image pixel, set where the image shows.
  {
    SplashRasterizer maskRasterizer(mask, false, &halftoneParams_);
    const SplashColorBytes clear = {0, 0, 0, 0}, paint = {255, 255, 255, 255};
    maskRasterizer.clearTo(clear, 0);
    maskRasterizer.replaceFillPattern(new SplashSolidColor(paint));
    ImageSampleReader maskReader(maskStream, maskWidth, 1, 1);
    maskReader.start();
    MaskRowContext maskCtx = {&maskReader, static_cast<uint8_t>(maskInvert ? 0 : 1), maskWidth, maskHeight, 0};
    const double unit[6] = {static_cast<double>(width), 0, 0, static_cast<double>(height), 0, 0};
    maskRasterizer.fillImageMask(readMaskRow, &maskCtx, maskWidth, maskHeight, unit, false);
    maskStream->finish();
  }

  double m[6];
  imageMatrix(state, m);
  const SplashPixelFormat format = format_ == SplashPixelFormat::Mono1 ? SplashPixelFormat::Gray8 : format_;
  ImageSampleReader reader(stream, width, decoder->componentCount, decoder->bits);
  if (!readerUsable(reader, width)) {
    delete mask;
    return;
  }
  reader.start();
  ImageRowConverter converter(decoder, format);
  ImageRowContext ctx = {&reader, decoder, nullptr, mask, format, width, height, 0, &converter};
  rasterizer_->drawImage(readImageRowMasked, &ctx, format, true, width, height, m);
  delete mask;
  stream->finish();
}

SplashPixmap* SplashOutputDev::rasterizeSoftMaskImage(GraphicsState* state, Stream* maskStream, int maskWidth,
                                                      int maskHeight, ImageColorDecoder* maskDecoder) {
  // The mask starts all 0: the last one of this size with what its image wrote cleared,
  // or a new one from the heap cleared.
  SplashPixmap* mask = nullptr;
  if (spareSoftMask_ && spareSoftMask_->width == pixmap_->width && spareSoftMask_->height == pixmap_->height) {
    mask = spareSoftMask_;
    spareSoftMask_ = nullptr;
    const int* box = spareSoftMaskBox_;
    for (int y = std::max(box[1], 0); y <= std::min(box[3], mask->height - 1); ++y) {
      const int x0 = std::max(box[0], 0), x1 = std::min(box[2], mask->width - 1);
      if (x1 >= x0) std::memset(mask->row(y) + x0, 0, static_cast<size_t>(x1 - x0 + 1));
    }
  } else {
    delete spareSoftMask_;
    spareSoftMask_ = nullptr;
    mask = SplashPixmap::create(pixmap_->width, pixmap_->height, 1, SplashPixelFormat::Gray8, false, true, true);
  }
  if (!mask) return nullptr;
  SplashRasterizer maskRasterizer(mask, vectorAntialias_, &halftoneParams_);
  double m[6];
  imageMatrix(state, m);
  ImageSampleReader reader(maskStream, maskWidth, maskDecoder->componentCount, maskDecoder->bits);
  reader.start();
  ImageRowConverter converter(maskDecoder, SplashPixelFormat::Gray8);
  ImageRowContext ctx = {&reader, maskDecoder, nullptr, nullptr, SplashPixelFormat::Gray8,
                         maskWidth, maskHeight, 0, &converter};
  maskRasterizer.drawImage(readImageRow, &ctx, SplashPixelFormat::Gray8, false, maskWidth, maskHeight, m);
  maskStream->finish();
  spareSoftMaskBox_[0] = maskRasterizer.modXMin;
  spareSoftMaskBox_[1] = maskRasterizer.modYMin;
  spareSoftMaskBox_[2] = maskRasterizer.modXMax;
  spareSoftMaskBox_[3] = maskRasterizer.modYMax;
  return mask;
}

void SplashOutputDev::paintSoftMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width,
                                           int height, ImageColorDecoder* decoder, Stream* maskStream,
                                           int maskWidth, int maskHeight, ImageColorDecoder* maskDecoder) {
  SplashPixmap* mask = rasterizeSoftMaskImage(state, maskStream, maskWidth, maskHeight, maskDecoder);
  if (!mask) {
    reportError(-1, "Cannot allocate the soft mask of an image (%d x %d pixels); the image is not drawn",
                pixmap_->width, pixmap_->height);
    stream->finish();
    return;
  }
  // The image's mask goes into a state of its own, so that the soft mask already in force
  // (an ExtGState's, owned by the current state) survives the image; both apply to it.
  rasterizer_->pushState();
  const SplashPixmap* outer = rasterizer_->state()->softMask;
  if (outer && outer->width == mask->width && outer->height == mask->height) {
    for (int y = 0; y < mask->height; ++y) {
      uint8_t* p = mask->row(y);
      const uint8_t* q = outer->row(y);
      for (int x = 0; x < mask->width; ++x) p[x] = static_cast<uint8_t>(div255(p[x] * q[x]));
    }
  }
  rasterizer_->attachSoftMask(mask);
  paintImage(state, ref, stream, width, height, decoder, nullptr, false);
  // The mask is kept for the next soft-masked image (the box of its nonzero pixels was
  // noted when it was drawn; the outer mask above only made some of them 0).
  if (SplashPixmap* used = rasterizer_->detachSoftMask()) {
    delete spareSoftMask_;
    spareSoftMask_ = used;
  }
  rasterizer_->popState();
}
