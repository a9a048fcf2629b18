// PSOutputDev: sampled images, stencil masks and masked images at every level, the image
// data preloaded as arrays of strings, and the DeviceN recoder.
//
// Image data reaches the job in one of three ways: read from the current file after the
// image operator (the page's own images), taken from an array preloaded in the document
// set-up ("ImData_n_g"), or taken from an array written just before the image. Inside a
// Type 3 glyph or a tiling cell the glyph runs when it is shown, so data in the current file
// would be the wrong data there: such images always come from arrays.
#include <cstring>
#include <vector>

#include "devices/DeviceNRecoder.h"
#include "devices/PSOutputDevTables.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsState.h"
#include "interp/ImageColorDecoder.h"
#include "reader/EngineSettings.h"
#include "reader/Encoders.h"
#include "reader/ImageSampleReader.h"
#include "reader/Stream.h"
#include "reader/XrefResolver.h"

namespace {

constexpr int kArrayStringLimit = 225;   // preloaded strings end after the unit past this
constexpr int kInlineStringLimit = 240;  // strings of arrays written in place
// The data source of an image drawn from an array of strings (the array and the index of
// the next string on the stack): the next string, or an empty one, the end of the data,
// once the array is used up, so that data shorter than the image ends it in the printer
// instead of failing the job with a rangecheck.
constexpr const char* kArraySource = "{ 2 copy exch length lt { 2 copy get exch 1 add exch } { () } ifelse }";

bool isSep(PSLevel level) { return level == psLevel1Sep || level == psLevel2Sep || level == psLevel3Sep; }
bool isLevel3(PSLevel level) { return level == psLevel3 || level == psLevel3Sep; }
int languageLevel(PSLevel level) { return isLevel3(level) ? 3 : 2; }
bool useHex() { return globalEngineSettings && globalEngineSettings->psASCIIHex(); }
bool uncompressPreloaded() { return globalEngineSettings && globalEngineSettings->psUncompressPreloadedImages(); }

// Hex digits of bytes with a line end after every 32 bytes, counted over everything, and a
// last one unless the count ended on a line end.
class HexRows {
 public:
  explicit HexRows(PSOutputDev* out) : out_(out) {}
  ~HexRows() { flush(); }
  void put(int byte) {
    static const char kDigits[] = "0123456789abcdef";
    buf_[n_++] = kDigits[(byte >> 4) & 15];
    buf_[n_++] = kDigits[byte & 15];
    if (++count_ % 32 == 0) buf_[n_++] = '\n';
    if (n_ > static_cast<int>(sizeof(buf_)) - 4) {
      out_->writeBytes(buf_, n_);
      n_ = 0;
    }
  }
  void finish() {
    if (count_ % 32 != 0) buf_[n_++] = '\n';
    count_ = 0;
    flush();
  }

 private:
  void flush() {
    out_->writeBytes(buf_, n_);
    n_ = 0;
  }
  PSOutputDev* out_;
  char buf_[4096];
  int n_ = 0;
  int64_t count_ = 0;
};

// The next unit of encoded text: two hex digits, or five base-85 characters or a "z"; line
// ends are skipped and the end marker ends the text. Returns the unit's length, 0 at the end.
int readUnit(Stream* text, bool hex, char* unit) {
  int n = 0;
  for (;;) {
    const int c = text->readByte();
    if (c < 0) return n;
    if (c == '\n' || c == '\r') continue;
    if (hex) {
      if (c == '>') return n;
      unit[n++] = static_cast<char>(c);
      if (n == 2) return n;
    } else {
      if (c == '~') {
        text->readByte();  // the ">" after it
        return n;
      }
      if (c == 'z' && n == 0) {
        unit[0] = 'z';
        return 1;
      }
      unit[n++] = static_cast<char>(c);
      if (n == 5) return n;
    }
  }
}

// Encoders made over a stream, freed together (each frees the encoders below it).
struct EncoderChain {
  Stream* top = nullptr;
  bool owned = false;
  ~EncoderChain() {
    if (owned) delete top;
  }
  void push(Stream* s) {
    top = s;
    owned = true;
  }
};

// Passes at most `expected` bytes of its source and counts them, so that data which ends
// early can be reported after it was sent.
class CountingStream : public EncoderStream {
 public:
  CountingStream(Stream* source, int64_t expected) : EncoderStream(source), expected_(expected) {}
  void rewind() override {
    source_->rewind();
    count_ = 0;
  }
  int readByte() override {
    if (count_ >= expected_) return -1;
    const int c = source_->readByte();
    if (c >= 0) ++count_;
    return c;
  }
  int peekByte() override { return count_ >= expected_ ? -1 : source_->peekByte(); }
  bool producesBinary(bool) override { return true; }
  // Reports data shorter than expected once per pass; true when it was complete.
  bool check(const char* what) const {
    if (count_ >= expected_) return true;
    reportError(-1, "%s data ends early (%lld of %lld bytes)", what, static_cast<long long>(count_),
                static_cast<long long>(expected_));
    return false;
  }

 private:
  int64_t expected_;
  int64_t count_ = 0;
};

// The data of an image row by row: (width x components x bits + 7) / 8 bytes per row, in 64
// bits (sizes come from the file).
int64_t imageDataLength(int width, int height, int components, int bits) {
  return static_cast<int64_t>(height) * ((static_cast<int64_t>(width) * components * bits + 7) / 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// DeviceNRecoder

DeviceNRecoder::DeviceNRecoder(Stream* source, int width, int height, ImageColorDecoder* colorMap)
    : FilterStream(source), width_(width), height_(height), colorMap_(colorMap) {
  GfxDeviceNColorSpace* space = static_cast<GfxDeviceNColorSpace*>(colorMap->colorSpace);
  bufferSize_ = space->alternate->componentCount();
  if (bufferSize_ > 32) bufferSize_ = 32;
  if (bufferSize_ < 1) bufferSize_ = 1;
}

DeviceNRecoder::~DeviceNRecoder() {
  delete reader_;
  // Like the encoders: a source that is itself an encoder belongs to this chain.
  if (source_->isEncodingFilter()) delete source_;
}

void DeviceNRecoder::rewind() {
  delete reader_;
  reader_ = new ImageSampleReader(source_, width_, colorMap_->componentCount, colorMap_->bits);
  reader_->start();
  pixelIndex_ = 0;
  bufferIndex_ = 32;
}

bool DeviceNRecoder::nextPixel() {
  if (!reader_ || !reader_->isOk()) return false;
  if (pixelIndex_ >= static_cast<int64_t>(width_) * height_) return false;
  unsigned char samples[kMaxColorComponents];
  reader_->readPixel(samples);
  ColorComponents color, alt;
  colorMap_->pixelToColor(samples, &color);
  static_cast<GfxDeviceNColorSpace*>(colorMap_->colorSpace)->mapToAlternate(color, &alt);
  for (int i = 0; i < bufferSize_; ++i) {
    double v = alt.c[i] / 65536.0;
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    buffer_[i] = static_cast<int>(v * 255 + 0.5);
  }
  ++pixelIndex_;
  bufferIndex_ = 0;
  return true;
}

int DeviceNRecoder::readByte() {
  if (bufferIndex_ >= bufferSize_ && !nextPixel()) return -1;
  return buffer_[bufferIndex_++];
}

int DeviceNRecoder::peekByte() {
  if (bufferIndex_ >= bufferSize_ && !nextPixel()) return -1;
  return buffer_[bufferIndex_];
}

// ---------------------------------------------------------------------------------------
// Preloading

void PSOutputDev::preloadImages(PdfDict* resources) {
  if (!preload_ && !inType3_) return;
  forEachXObject(resources, "Image", &PSOutputDev::preloadImage);
}

bool PSOutputDev::isPreloaded(const PdfValue& ref) const { return ref.isRef() && isPreloadedRef(ref.refValue()); }

bool PSOutputDev::isPreloadedRef(ObjRef ref) const {
  for (int i = 0; i < preloadedCount_; ++i) {
    if (preloadedImages_[i].num == ref.num && preloadedImages_[i].gen == ref.gen) return true;
  }
  return false;
}

void PSOutputDev::preloadImage(int num, int gen, const PdfValue& image) {
  Stream* stream = image.streamValue();
  const ObjRef ref{num, gen};
  if (isPreloadedRef(ref)) return;
  PdfDict* dict = stream->streamDict();
  const bool level1 = level_ <= psLevel1Sep;
  if (level1 && dict) {
    // Level 1 draws colour images from converted samples: only stencil masks, whose bytes
    // go unchanged, use preloaded data.
    ScopedValue mask;
    dict->lookupValue("ImageMask", mask.ptr());
    if (!(mask->isBool() && mask->boolValue())) return;
  }
  if (preloadedCount_ == preloadedCapacity_) {
    preloadedCapacity_ = preloadedCapacity_ ? 2 * preloadedCapacity_ : 64;
    preloadedImages_ = static_cast<ObjRef*>(memReallocN(preloadedImages_, preloadedCapacity_, sizeof(ObjRef)));
  }
  preloadedImages_[preloadedCount_++] = ref;

  // The same choice paint time makes (see writeImageLevel2): the stored bytes when the
  // filters can be written, else the decoded data run-length encoded.
  bool runLength = false;
  Stream* data = stream;
  if (!level1 && !uncompressPreloaded()) {
    ByteString* text = stream->psFilterText(languageLevel(level_), "    ");
    if (text) {
      data = stream->unfilteredStream();
    } else {
      runLength = true;
    }
    delete text;
  }
  const bool hex = level1 || useHex();
  EncoderChain chain;
  chain.top = data;
  if (runLength) chain.push(new RunLengthEncoder(chain.top, true));
  chain.push(hex ? static_cast<Stream*>(new ASCIIHexEncoder(chain.top)) : new ASCII85Encoder(chain.top));

  // Count pass.
  char unit[8];
  int64_t strings = 1;
  int current = 0;
  chain.top->rewind();
  for (int n; (n = readUnit(chain.top, hex, unit)) > 0;) {
    current += n;
    if (current > kArrayStringLimit) {
      ++strings;
      current = 0;
    }
  }
  writeFormatted("{0:d} array dup /ImData_{1:d}_{2:d} exch def\n", static_cast<long long>(strings + (runLength ? 1 : 0)),
                 num, gen);
  // Write pass.
  const char* open = hex ? "<" : "<~";
  const char* close = hex ? "> put\n" : "~> put\n";
  chain.top->rewind();
  writeFormatted("dup 0 {0:s}", open);
  int64_t index = 0;
  current = 0;
  for (int n; (n = readUnit(chain.top, hex, unit)) > 0;) {
    writeBytes(unit, n);
    current += n;
    if (current > kArrayStringLimit) {
      writeText(close);
      writeFormatted("dup {0:d} {1:s}", static_cast<long long>(++index), open);
      current = 0;
    }
  }
  writeText(close);
  if (runLength) {
    writeFormatted("{0:d} <> put\n", static_cast<long long>(index + 1));
  } else {
    writeText("pop\n");
  }
  chain.top->finish();
}

int PSOutputDev::imageSource(const PdfValue& ref, bool inlineImage) {
  if (!preload_ && !inType3_) return 0;
  if (inlineImage) return 2;
  if (isPreloaded(ref)) return 1;
  // Level 1 preloads stencil masks only: other images there are not an error.
  if (level_ > psLevel1Sep || !inType3_) {
    reportError(-1, "Image was not preloaded; its data is written %s",
                inType3_ ? "before it as an array" : "in the page");
  }
  return inType3_ ? 2 : 0;
}

// An array of strings holding the data of one image, written in place, then its index 0:
// what the array DataSource (kArraySource) reads.
void PSOutputDev::writeInlineArray(Stream* stream, int64_t length, bool runLength, bool hex) {
  EncoderChain chain;
  chain.push(new FixedLengthEncoder(stream, length > 0x7fffffff ? -1 : static_cast<int>(length)));
  if (runLength) chain.push(new RunLengthEncoder(chain.top, true));
  chain.push(hex ? static_cast<Stream*>(new ASCIIHexEncoder(chain.top)) : new ASCII85Encoder(chain.top));
  chain.top->rewind();
  const char* open = hex ? "<" : "<~";
  const char* close = hex ? ">" : "~>";
  writeFormatted("[{0:s}", open);
  char unit[8];
  int current = 0;
  for (int n; (n = readUnit(chain.top, hex, unit)) > 0;) {
    writeBytes(unit, n);
    current += n;
    if (current > kInlineStringLimit) {
      writeFormatted("{0:s}\n{1:s}", close, open);
      current = 0;
    }
  }
  writeFormatted("{0:s}\n", close);
  // An empty last string ends a run-length filter's source.
  writeText(runLength ? "<>]\n" : "]\n");
  writeText("0\n");
  chain.top->finish();
  ++inlineArrayCount_;
}

// ---------------------------------------------------------------------------------------
// The painting slots

void PSOutputDev::paintStencilMask(GraphicsState*, const PdfValue& ref, Stream* stream, int width, int height,
                                   bool invert, bool inlineImage) {
  const int64_t length = imageDataLength(width, height, 1, 1);
  if (level_ <= psLevel1Sep) {
    writeImageLevel1(ref, nullptr, invert, inlineImage, stream, width, height, length);
  } else if (level_ <= psLevel2Sep) {
    writeImageLevel2(ref, nullptr, invert, inlineImage, stream, width, height, length, nullptr, nullptr, 0, 0, false);
  } else {
    writeImageLevel3(ref, nullptr, invert, inlineImage, stream, width, height, length, nullptr, nullptr, 0, 0, false);
  }
}

void PSOutputDev::paintImage(GraphicsState*, const PdfValue& ref, Stream* stream, int width, int height,
                             ImageColorDecoder* decoder, const int* maskColors, bool inlineImage) {
  const int64_t length = imageDataLength(width, height, decoder->componentCount, decoder->bits);
  switch (level_) {
    case psLevel1:
      writeImageLevel1(ref, decoder, false, inlineImage, stream, width, height, length);
      break;
    case psLevel1Sep:
      if (inType3_ || preload_) {
        // Separations come from the current file only; inside a glyph the image is drawn in
        // grey from an array instead.
        writeImageLevel1(ref, decoder, false, inlineImage, stream, width, height, length);
      } else {
        writeImageLevel1Sep(decoder, stream, width, height);
      }
      break;
    case psLevel2:
    case psLevel2Sep:
      writeImageLevel2(ref, decoder, false, inlineImage, stream, width, height, length, maskColors, nullptr, 0, 0,
                       false);
      break;
    default:
      writeImageLevel3(ref, decoder, false, inlineImage, stream, width, height, length, maskColors, nullptr, 0, 0,
                       false);
      break;
  }
  t3Cacheable_ = false;
}

void PSOutputDev::paintMaskedImage(GraphicsState* state, const PdfValue& ref, Stream* stream, int width, int height,
                                   ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                                   bool maskInvert) {
  const int64_t length = imageDataLength(width, height, decoder->componentCount, decoder->bits);
  if (level_ <= psLevel1Sep) {
    paintImage(state, ref, stream, width, height, decoder, nullptr, false);
  } else if (level_ <= psLevel2Sep) {
    writeImageLevel2(ref, decoder, false, false, stream, width, height, length, nullptr, maskStream, maskWidth,
                     maskHeight, maskInvert);
  } else {
    writeImageLevel3(ref, decoder, false, false, stream, width, height, length, nullptr, maskStream, maskWidth,
                     maskHeight, maskInvert);
  }
  t3Cacheable_ = false;
}

// ---------------------------------------------------------------------------------------
// Level 1

void PSOutputDev::writeImageLevel1(const PdfValue& ref, ImageColorDecoder* colorMap, bool invert, bool inlineImage,
                                   Stream* stream, int width, int height, int64_t length) {
  const int source = imageSource(ref, inlineImage);
  if (!colorMap) {
    if (source != 0) {
      if (source == 1) {
        writeFormatted("ImData_{0:d}_{1:d} 0\n", ref.refValue().num, ref.refValue().gen);
      } else {
        writeInlineArray(stream, length, false, true);
      }
      writeFormatted("{0:d} {1:d} {2:s} [{3:d} 0 0 {4:d} 0 {5:d}] pdfImM1a\n", width, height,
                     invert ? "true" : "false", width, -height, height);
      return;
    }
    writeFormatted("{0:d} {1:d} {2:s} [{3:d} 0 0 {4:d} 0 {5:d}] pdfImM1\n", width, height, invert ? "true" : "false",
                   width, -height, height);
    stream->rewind();
    HexRows hex(this);
    const int64_t rowBytes = (static_cast<int64_t>(width) + 7) / 8;
    bool short_ = false;
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t i = 0; i < rowBytes; ++i) {
        int c = stream->readByte();
        if (c < 0) {
          short_ = true;
          c = 0;
        }
        hex.put(c);
      }
    }
    hex.finish();
    if (short_) reportError(-1, "Image mask data ends early; the rest is left clear");
    stream->finish();
    return;
  }

  // Colour images as 8-bit grey.
  CountingStream counted(stream, imageDataLength(width, height, colorMap->componentCount, colorMap->bits));
  ImageSampleReader reader(&counted, width, colorMap->componentCount, colorMap->bits);
  if (!reader.isOk()) {
    reportError(-1, "Image of %d x %d samples cannot be read", width, height);
    return;
  }
  if (source != 0) {
    // Grey samples as an array of hex strings, drawn with the array procedure.
    writeText("[<");
    reader.start();
    unsigned char pixel[kMaxColorComponents];
    int current = 0;
    static const char kDigits[] = "0123456789abcdef";
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        reader.readPixel(pixel);
        int32_t gray;
        colorMap->pixelToGray(pixel, &gray);
        const int v = (gray * 255 + 0x8000) >> 16;
        char two[2] = {kDigits[(v >> 4) & 15], kDigits[v & 15]};
        writeBytes(two, 2);
        current += 2;
        if (current > kInlineStringLimit) {
          writeText(">\n<");
          current = 0;
        }
      }
    }
    writeText(">]\n0\n");
    writeFormatted("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] {5:s} image\npop pop\n", width, height, width,
                   -height, height, kArraySource);
    counted.check("Image");
    stream->finish();
    return;
  }
  writeFormatted("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] pdfIm1\n", width, height, width, -height, height);
  reader.start();
  HexRows hex(this);
  unsigned char pixel[kMaxColorComponents];
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      reader.readPixel(pixel);
      int32_t gray;
      colorMap->pixelToGray(pixel, &gray);
      hex.put((gray * 255 + 0x8000) >> 16);
    }
  }
  hex.finish();
  counted.check("Image");
  stream->finish();
}

void PSOutputDev::writeImageLevel1Sep(ImageColorDecoder* colorMap, Stream* stream, int width, int height) {
  CountingStream counted(stream, imageDataLength(width, height, colorMap->componentCount, colorMap->bits));
  ImageSampleReader reader(&counted, width, colorMap->componentCount, colorMap->bits);
  unsigned char* row = width > 0 ? static_cast<unsigned char*>(tryMemAlloc(static_cast<int64_t>(width) * 4))
                                 : nullptr;
  if (!reader.isOk() || !row) {
    reportError(-1, "Image of %d x %d samples cannot be read", width, height);
    memFree(row);
    return;
  }
  writeFormatted("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] pdfIm1Sep\n", width, height, width, -height, height);
  reader.start();
  HexRows hex(this);
  unsigned char pixel[kMaxColorComponents];
  int used = 0;
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      reader.readPixel(pixel);
      CmykComponents cmyk;
      colorMap->pixelToCmyk(pixel, &cmyk);
      const int32_t v[4] = {cmyk.c, cmyk.m, cmyk.y, cmyk.k};
      for (int p = 0; p < 4; ++p) {
        int b = (v[p] * 255 + 0x8000) >> 16;
        b = b < 0 ? 0 : b > 255 ? 255 : b;
        row[p * static_cast<int64_t>(width) + x] = static_cast<unsigned char>(b);
        if (b > 0) used |= 1 << p;
      }
    }
    for (int64_t i = 0; i < 4 * static_cast<int64_t>(width); ++i) hex.put(row[i]);
  }
  hex.finish();
  noteProcessColors(used & 1, (used >> 1) & 1, (used >> 2) & 1, (used >> 3) & 1);
  memFree(row);
  counted.check("Image");
  stream->finish();
}

// ---------------------------------------------------------------------------------------
// Level 2 and 3

// Clip rectangles of the visible pixels of a colour-keyed image or of an image with a
// stencil mask: runs of visible pixels per row, merged downwards while a run repeats.
void PSOutputDev::writeClipRects(ImageColorDecoder* colorMap, const int* maskColors, Stream* stream, int width,
                                 int height, Stream* maskStream, int maskWidth, int maskHeight, bool maskInvert) {
  const bool useMask = maskStream != nullptr;
  const int w = useMask ? maskWidth : width;
  const int h = useMask ? maskHeight : height;
  const int comps = useMask ? 1 : colorMap->componentCount;
  const int bits = useMask ? 1 : colorMap->bits;
  CountingStream scanned(useMask ? maskStream : stream, imageDataLength(w, h, comps, bits));
  ImageSampleReader reader(&scanned, w, comps, bits);
  struct Rect {
    int x0, x1, y0, y1;
  };
  struct Open {
    int x0, x1, start;
  };
  std::vector<Rect> rects;
  std::vector<Open> open, next;
  std::vector<std::pair<int, int>> runs;
  int rowsScanned = 0;
  if (reader.isOk()) {
    reader.start();
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = reader.readRow();
      if (!row) break;
      runs.clear();
      int x = 0;
      while (x < w) {
        auto visible = [&](int px) {
          const unsigned char* s = row + static_cast<int64_t>(px) * comps;
          if (useMask) return (s[0] != 0) == maskInvert;
          for (int c = 0; c < comps; ++c) {
            if (s[c] < maskColors[2 * c] || s[c] > maskColors[2 * c + 1]) return true;
          }
          return false;
        };
        while (x < w && !visible(x)) ++x;
        if (x >= w) break;
        const int x0 = x;
        while (x < w && visible(x)) ++x;
        runs.emplace_back(x0, x);
      }
      // A run equal to an open rectangle continues it; every other open rectangle closes
      // above this row and every other run opens a new one.
      next.clear();
      size_t o = 0;
      for (const auto& run : runs) {
        while (o < open.size() && open[o].x0 < run.first) {
          rects.push_back({open[o].x0, open[o].x1, h - y, h - open[o].start});
          ++o;
        }
        if (o < open.size() && open[o].x0 == run.first && open[o].x1 == run.second) {
          next.push_back(open[o++]);
        } else {
          if (o < open.size() && open[o].x0 == run.first) {
            rects.push_back({open[o].x0, open[o].x1, h - y, h - open[o].start});
            ++o;
          }
          next.push_back({run.first, run.second, y});
        }
      }
      for (; o < open.size(); ++o) rects.push_back({open[o].x0, open[o].x1, h - y, h - open[o].start});
      open.swap(next);
      rowsScanned = y + 1;
    }
  }
  for (const Open& r : open) rects.push_back({r.x0, r.x1, h - rowsScanned, h - r.start});
  writeFormatted("{0:d} array 0\n", static_cast<long long>(4 * static_cast<int64_t>(rects.size())));
  for (const Rect& r : rects) writeFormatted("[{0:d} {1:d} {2:d} {3:d}] pr\n", r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  writeFormatted("pop {0:d} {1:d} pdfImClip\n", w, h);
  scanned.check(useMask ? "Image mask" : "Image");
  scanned.finish();
}

void PSOutputDev::writeImageDecode(ImageColorDecoder* colorMap, bool invert) {
  if (!colorMap) {
    writeFormatted("  /Decode [{0:d} {1:d}]\n", invert ? 1 : 0, invert ? 0 : 1);
    return;
  }
  writeText("  /Decode [");
  GfxColorSpace* space = colorMap->colorSpace;
  if (isSep(level_) && space->kind() == csSeparation) {
    const double m = (1 << colorMap->bits) - 1;
    writeFormatted("{0:.4g} {1:.4g}", colorMap->decodeLow[0] * m, (colorMap->decodeLow[0] + colorMap->decodeRange[0]) * m);
  } else if (space->kind() == csDeviceN) {
    const int n = static_cast<GfxDeviceNColorSpace*>(space)->alternate->componentCount();
    for (int i = 0; i < n; ++i) writeText(i ? " 0 1" : "0 1");
  } else {
    for (int i = 0; i < colorMap->componentCount; ++i) {
      if (i) writeChar(' ');
      writeFormatted("{0:.4g} {1:.4g}", colorMap->decodeLow[i], colorMap->decodeLow[i] + colorMap->decodeRange[i]);
    }
  }
  writeText("]\n");
}

namespace {

// The decoding filters of an image and the data chain that matches them.
struct ImageFilters {
  bool ascii = false, runLength = false, compressed = false;
  ByteString* text = nullptr;  // the stream's own filters, with compressed
  ~ImageFilters() { delete text; }
};

void chooseFilters(Stream* stream, int source, bool deviceN, bool inlineImage, int psLevel, ImageFilters* f) {
  if (source == 2) {
    f->runLength = true;
    return;
  }
  if (source == 1 && uncompressPreloaded()) return;
  ByteString* text = deviceN ? nullptr : stream->psFilterText(psLevel, "    ");
  if (deviceN || inlineImage || !text) {
    delete text;
    f->runLength = true;
    f->ascii = source == 0;
  } else {
    f->text = text;
    f->compressed = true;
    f->ascii = source == 0 && stream->producesBinary(true);
  }
}

}  // namespace

void PSOutputDev::copyStream(Stream* chain) {
  char buf[4096];
  int n = 0;
  bool lineStart = true;
  chain->rewind();
  for (int c; (c = chain->readByte()) >= 0;) {
    // Base-85 text may start a line with "%": a space in front keeps such a line from
    // reading as a comment (or a DSC comment) to whatever scans the job. The decoders skip
    // white space, so the data is unchanged.
    if (lineStart && c == '%') buf[n++] = ' ';
    lineStart = c == '\n' || c == '\r';
    buf[n++] = static_cast<char>(c);
    if (n >= static_cast<int>(sizeof(buf)) - 1) {
      writeBytes(buf, n);
      n = 0;
    }
  }
  writeBytes(buf, n);
  chain->finish();
}

int PSOutputDev::imageDataSource(const PdfValue& ref, ImageColorDecoder* colorMap, bool inlineImage) {
  const int source = imageSource(ref, inlineImage);
  // Preloaded data is the image's own samples; DeviceN images are sent recoded.
  const bool deviceN = colorMap && colorMap->colorSpace->kind() == csDeviceN;
  return source == 1 && deviceN ? (inType3_ ? 2 : 0) : source;
}

void PSOutputDev::writeImageOperator(ImageColorDecoder* colorMap) {
  // A separation job draws a Separation image with its colorant's CMYK and name.
  if (isSep(level_) && colorMap && colorMap->colorSpace->kind() == csSeparation) {
    GfxSeparationColorSpace* sep = static_cast<GfxSeparationColorSpace*>(colorMap->colorSpace);
    ColorComponents one, alt;
    one.c[0] = kFixedOne;
    sep->mapToAlternate(one, &alt);
    CmykComponents c;
    sep->alternate->toCmyk(alt, &c);
    writeFormatted("{0:.4g} {1:.4g} {2:.4g} {3:.4g} ", c.c / 65536.0, c.m / 65536.0, c.y / 65536.0, c.k / 65536.0);
    writeStringLiteral(*sep->name);
    writeText(" pdfImSep\n");
  } else {
    writeText(colorMap ? "pdfIm\n" : "pdfImM\n");
  }
}

void PSOutputDev::writeImageArray(int source, const PdfValue& ref, ImageColorDecoder* colorMap, Stream* stream,
                                  int width, int height, int64_t* length, bool hex) {
  if (source == 2) {
    // The array's encoders free the recoder.
    Stream* arrayData = stream;
    if (colorMap && colorMap->colorSpace->kind() == csDeviceN) {
      arrayData = new DeviceNRecoder(stream, width, height, colorMap);
      *length = static_cast<int64_t>(width) * height *
                static_cast<GfxDeviceNColorSpace*>(colorMap->colorSpace)->alternate->componentCount();
    }
    writeInlineArray(arrayData, *length, true, hex);
  } else if (source == 1) {
    writeFormatted("ImData_{0:d}_{1:d} 0\n", ref.refValue().num, ref.refValue().gen);
  }
}

void PSOutputDev::writeImageLevel2(const PdfValue& ref, ImageColorDecoder* colorMap, bool invert, bool inlineImage,
                                   Stream* stream, int width, int height, int64_t length, const int* maskColors,
                                   Stream* maskStream, int maskWidth, int maskHeight, bool maskInvert) {
  const bool deviceN = colorMap && colorMap->colorSpace->kind() == csDeviceN;
  bool clip = false;
  if ((maskColors && colorMap && !inlineImage) || maskStream) {
    writeClipRects(colorMap, maskColors, stream, width, height, maskStream, maskWidth, maskHeight, maskInvert);
    clip = true;
  }
  if (colorMap) {
    writeColorSpace(colorMap->colorSpace, false, true, false);
    writeText(" setcolorspace\n");
  }
  const int source = imageDataSource(ref, colorMap, inlineImage);
  const bool hex = useHex();
  writeImageArray(source, ref, colorMap, stream, width, height, &length, hex);

  writeText("<<\n  /ImageType 1\n");
  writeFormatted("  /Width {0:d}\n", width);
  writeFormatted("  /Height {0:d}\n", height);
  writeFormatted("  /ImageMatrix [{0:d} 0 0 {1:d} 0 {2:d}]\n", width, -height, height);
  if (deviceN) {
    writeText("  /BitsPerComponent 8\n");
  } else {
    writeFormatted("  /BitsPerComponent {0:d}\n", colorMap ? colorMap->bits : 1);
  }
  writeImageDecode(colorMap, invert);
  if (source) {
    writeFormatted("  /DataSource {0:s}\n", kArraySource);
  } else {
    writeText("  /DataSource currentfile\n");
  }
  ImageFilters f;
  chooseFilters(stream, source, deviceN, inlineImage, languageLevel(level_), &f);
  if (f.ascii) writeFormatted("    /ASCII{0:s}Decode filter\n", hex ? "Hex" : "85");
  if (f.runLength) writeText("    /RunLengthDecode filter\n");
  if (f.compressed) writeBytes(f.text->text(), f.text->length());

  const char* op = colorMap ? "image" : "imagemask";
  if (source != 0) {
    writeFormatted(">>\n{0:s}\n", op);
    writeText("pop pop\n");
  } else {
    EncoderChain chain;
    chain.top = f.compressed ? stream->unfilteredStream() : stream;
    // Decoded (or unfiltered) data is counted and held to the image's length; compressed
    // data is the printer's to decode.
    CountingStream* counter = nullptr;
    if (!f.compressed || f.text->length() == 0) {
      counter = new CountingStream(chain.top, length);
      chain.push(counter);
    }
    if (deviceN) chain.push(new DeviceNRecoder(chain.top, width, height, colorMap));
    if (f.runLength) chain.push(new RunLengthEncoder(chain.top, true));
    if (f.ascii) {
      chain.push(hex ? static_cast<Stream*>(new ASCIIHexEncoder(chain.top)) : new ASCII85Encoder(chain.top));
    }
    writeText(">>\n");
    // Inside an OPI 1.3 proxy a DSC consumer skips the data by its count; inline images
    // have no count that can be known before they are read, so they go without one.
    const bool counted = opi13Depth_ > 0 && !inlineImage;
    if (counted) {
      int64_t count = 0;
      chain.top->rewind();
      while (chain.top->readByte() >= 0) ++count;
      chain.top->finish();
      writeFormatted("%%BeginData: {0:d} Hex Bytes\n", static_cast<long long>(count + 14 + (colorMap ? 0 : 1)));
    }
    writeImageOperator(colorMap);
    copyStream(chain.top);
    if (counter) counter->check(colorMap ? "Image" : "Image mask");
    writeText("\n%-EOD-\n");
    if (counted) writeText("%%EndData\n");
  }
  if (clip) writeText("pdfImClipEnd\n");
}

void PSOutputDev::writeImageLevel3(const PdfValue& ref, ImageColorDecoder* colorMap, bool invert, bool inlineImage,
                                   Stream* stream, int width, int height, int64_t length, const int* maskColors,
                                   Stream* maskStream, int maskWidth, int maskHeight, bool maskInvert) {
  const bool deviceN = colorMap && colorMap->colorSpace->kind() == csDeviceN;
  const int source = imageDataSource(ref, colorMap, inlineImage);
  // An explicit mask reads its data from the current file: inside a glyph or a cell the
  // image is drawn through clip rectangles instead, from arrays (the level-2 form writes
  // the colour space itself).
  if (maskStream && source != 0) {
    writeImageLevel2(ref, colorMap, invert, inlineImage, stream, width, height, length, nullptr, maskStream,
                     maskWidth, maskHeight, maskInvert);
    return;
  }
  if (colorMap) {
    writeColorSpace(colorMap->colorSpace, false, true, false);
    writeText(" setcolorspace\n");
  }
  const bool hex = useHex();
  writeImageArray(source, ref, colorMap, stream, width, height, &length, hex);
  if (maskStream) writeText("<<\n  /ImageType 3\n  /InterleaveType 3\n  /DataDict\n");
  const bool keyed = maskColors && colorMap;
  writeFormatted("<<\n  /ImageType {0:d}\n", keyed ? 4 : 1);
  if (keyed) {
    writeText("  /MaskColor [\n");
    for (int i = 0; i < colorMap->componentCount; ++i) {
      writeFormatted("    {0:d} {1:d}\n", maskColors[2 * i], maskColors[2 * i + 1]);
    }
    writeText("  ]\n");
  }
  writeFormatted("  /Width {0:d}\n", width);
  writeFormatted("  /Height {0:d}\n", height);
  writeFormatted("  /ImageMatrix [{0:d} 0 0 {1:d} 0 {2:d}]\n", width, -height, height);
  if (deviceN) {
    writeText("  /BitsPerComponent 8\n");
  } else {
    writeFormatted("  /BitsPerComponent {0:d}\n", colorMap ? colorMap->bits : 1);
  }
  writeImageDecode(colorMap, invert);
  if (source != 0) {
    writeFormatted("  /DataSource {0:s}\n", kArraySource);
  } else if (maskStream) {
    writeText("  /DataSource { pdfImSrc }\n");
  } else {
    writeText("  /DataSource currentfile\n");
  }
  ImageFilters f;
  chooseFilters(stream, source, deviceN, inlineImage, 3, &f);
  // Read line by line through pdfImSrc, the data must be text.
  if (maskStream && !f.ascii && stream->producesBinary(true)) f.ascii = true;
  if (f.ascii) writeFormatted("    /ASCII{0:s}Decode filter\n", hex ? "Hex" : "85");
  if (f.runLength) writeText("    /RunLengthDecode filter\n");
  if (f.compressed) writeBytes(f.text->text(), f.text->length());
  writeText(">>\n");

  ImageFilters mf;
  if (maskStream) {
    writeText("  /MaskDict\n<<\n  /ImageType 1\n");
    writeFormatted("  /Width {0:d}\n", maskWidth);
    writeFormatted("  /Height {0:d}\n", maskHeight);
    writeFormatted("  /ImageMatrix [{0:d} 0 0 {1:d} 0 {2:d}]\n", maskWidth, -maskHeight, maskHeight);
    writeText("  /BitsPerComponent 1\n");
    writeFormatted("  /Decode [{0:d} {1:d}]\n", maskInvert ? 1 : 0, maskInvert ? 0 : 1);
    writeText("  /DataSource currentfile\n");
    mf.text = maskStream->psFilterText(3, "    ");
    if (mf.text) {
      mf.compressed = true;
      mf.ascii = maskStream->producesBinary(true);
    } else {
      mf.ascii = mf.runLength = true;
    }
    if (mf.ascii) writeFormatted("    /ASCII{0:s}Decode filter\n", hex ? "Hex" : "85");
    if (mf.runLength) writeText("    /RunLengthDecode filter\n");
    if (mf.compressed) writeBytes(mf.text->text(), mf.text->length());
    writeText(">>\n>>\n");
  }

  const char* op = colorMap ? "image" : "imagemask";
  if (source != 0) {
    writeFormatted("{0:s}\n", op);
    writeText("pop pop\n");
    return;
  }
  writeImageOperator(colorMap);
  if (maskStream) {
    EncoderChain mchain;
    mchain.top = mf.compressed ? maskStream->unfilteredStream() : maskStream;
    CountingStream* maskCounter = nullptr;
    if (!mf.compressed || mf.text->length() == 0) {
      maskCounter = new CountingStream(mchain.top, imageDataLength(maskWidth, maskHeight, 1, 1));
      mchain.push(maskCounter);
    }
    if (mf.runLength) mchain.push(new RunLengthEncoder(mchain.top, true));
    if (mf.ascii) {
      mchain.push(hex ? static_cast<Stream*>(new ASCIIHexEncoder(mchain.top)) : new ASCII85Encoder(mchain.top));
    }
    copyStream(mchain.top);
    if (maskCounter) maskCounter->check("Image mask");
    writeText("\n%-EOD-\n");
  }
  EncoderChain chain;
  chain.top = f.compressed ? stream->unfilteredStream() : stream;
  CountingStream* counter = nullptr;
  if (!f.compressed || f.text->length() == 0) {
    counter = new CountingStream(chain.top, length);
    chain.push(counter);
  }
  if (deviceN) chain.push(new DeviceNRecoder(chain.top, width, height, colorMap));
  if (f.runLength) chain.push(new RunLengthEncoder(chain.top, true));
  if (f.ascii) chain.push(hex ? static_cast<Stream*>(new ASCIIHexEncoder(chain.top)) : new ASCII85Encoder(chain.top));
  copyStream(chain.top);
  if (counter) counter->check(colorMap ? "Image" : "Image mask");
  writeText("\n%-EOD-\n");
}
