/*
 * Turns the calls a drawing device would receive into text, so that a rendering run can be
 * compared line by line. An override builds a Line from its arguments and from the graphics state
 * it is handed, then passes it to emit(), which counts it and sends it to the file or to the
 * in-memory text. Image and mask overrides also pull the sample data through imageData(), which
 * stands for the data by its length and hash. Nothing is kept between calls except the options,
 * the collected text and the line count, so a line depends on its own call alone.
 */
#include "interp/TraceOutputDev.h"

#include <charconv>
#include <cstring>

#include "foundation/ByteString.h"
#include "interp/ContentInterpreter.h"
#include "interp/Function.h"
#include "interp/GfxColorSpace.h"
#include "interp/GfxPattern.h"
#include "interp/GfxShading.h"
#include "interp/GraphicsState.h"
#include "interp/ImageColorDecoder.h"
#include "reader/Stream.h"

namespace {

// Indexed by GfxColorSpace::kind(), so the order here must follow the order of the kind constants,
// with Pattern last. A new kind needs its name at the matching position.
const char* const kSpaceNames[] = {"DeviceGray", "CalGray", "DeviceRGB",  "CalRGB",    "DeviceCMYK", "Lab",
                                   "ICCBased",   "Indexed", "Separation", "DeviceN",   "Pattern"};

// A missing space gives "-" and a kind outside the table gives "?", so an unexpected value still
// yields a readable line instead of an index past the array.
const char* spaceName(const GfxColorSpace* space) {
  if (!space) return "-";
  const int kind = space->kind();
  return kind >= 0 && kind <= csPattern ? kSpaceNames[kind] : "?";
}

// The components a colour carries in its space: a Pattern space's come from its underlying
// space.
int colorComponentCount(const GfxColorSpace* space) {
  // The colour values that go with a Pattern space belong to the space beneath it, as for an
  // uncoloured tiling pattern painted in DeviceRGB, which gives 3. Without an underlying space
  // there are no components, and the colour line is just the operation's name.
  if (space->kind() == csPattern) {
    const GfxColorSpace* under = static_cast<const GfxPatternColorSpace*>(space)->underlying;
    return under ? under->componentCount() : 0;
  }
  return space->componentCount();
}

}  // namespace

// One line under construction.
class TraceOutputDev::Line {
 public:
  // The name starts the line without a blank. The appending methods put their own blank in front
  // of what they add, so there is no trailing blank, and they return the Line so that calls can be
  // chained.
  explicit Line(const char* name) : s_(name) {}
  // %g in the C locale, whatever the process locale; negative zero as 0.
  static void appendNumber(std::string* s, double v) {
    // Six significant digits need far less than 32 characters even with sign and exponent, so the
    // result of to_chars is used without checking for an error. The text is not zero-terminated,
    // hence the append up to r.ptr.
    char buf[32];
    // The comparison is true for negative zero as well, which replaces it by plain 0 and keeps
    // "-0" out of the trace. With precision 6, 0.1 is written as 0.1, 1234567 as 1.23457e+06.
    const auto r = std::to_chars(buf, buf + sizeof buf, v == 0 ? 0.0 : v, std::chars_format::general, 6);
    s->append(buf, r.ptr);
  }
  Line& num(double v) {
    s_ += ' ';
    appendNumber(&s_, v);
    return *this;
  }
  Line& nums(const double* v, int n) {
    for (int i = 0; i < n; ++i) num(v[i]);
    return *this;
  }
  Line& word(const char* w) {
    s_ += ' ';
    s_ += w;
    return *this;
  }
  Line& word(const std::string& w) { return word(w.c_str()); }
  // key=value with a number.
  Line& key(const char* k, double v) {
    // Integers and booleans reach this overload by conversion to double, which is why flags appear
    // as 0 or 1. Text goes to the overload below.
    s_ += ' ';
    s_ += k;
    s_ += '=';
    appendNumber(&s_, v);
    return *this;
  }
  Line& key(const char* k, const char* v) {
    s_ += ' ';
    s_ += k;
    s_ += '=';
    s_ += v;
    return *this;
  }
  // key=[v1 v2 ...], or [v1 v2 ...] without a key.
  Line& list(const char* k, const double* v, int n) {
    s_ += ' ';
    if (k) {
      s_ += k;
      s_ += '=';
    }
    s_ += '[';
    // Blanks go between the values only, so three values give [1 2 3] and an empty list gives [].
    for (int i = 0; i < n; ++i) {
      if (i) s_ += ' ';
      appendNumber(&s_, v[i]);
    }
    s_ += ']';
    return *this;
  }
  Line& ref(const PdfValue& r) {
    // The word "inline" says only that the value is not an indirect reference. Whether the data
    // sits in the content stream is reported apart from this, by the inline= key of the image
    // calls that have one.
    if (!r.isRef()) return key("ref", "inline");
    char buf[48];
    // Object and generation numbers are printed as integers, not through appendNumber, so large
    // object numbers keep all their digits.
    std::snprintf(buf, sizeof buf, " ref=%d.%d", r.refNum(), r.refGen());
    s_ += buf;
    return *this;
  }
  Line& hex(const ByteString* text) {
    s_ += " <";
    static const char digits[] = "0123456789abcdef";
    // A null string is written like an empty one, as <>.
    for (int i = 0; text && i < text->length(); ++i) {
      // The cast matters for bytes of 0x80 and above: with a signed char the shift would give a
      // negative index into the digits. Byte 0xE9 comes out as e9.
      const unsigned char c = static_cast<unsigned char>(text->byteAt(i));
      s_ += digits[c >> 4];
      s_ += digits[c & 15];
    }
    s_ += '>';
    return *this;
  }
  // Writes the current path of the state with the letters of the PDF path operators, without
  // applying the matrix. Each subpath must have at least one point, since its first one is read
  // unconditionally for the "m".
  Line& path(const GraphicsState* state) {
    const GraphicsPath* p = state->path;
    for (int i = 0; i < p->count; ++i) {
      const GraphicsSubpath* sp = p->subpaths[i];
      word("m").num(sp->x[0]).num(sp->y[0]);
      for (int j = 1; j < sp->count;) {
        // A set curve flag at j marks the first of three points that form one Bézier segment; the
        // start is the point before it. With 4 points and curve[1] set, j = 1 passes the test (3 <
        // 4), points 1 to 3 become one "c", and j moves to 4. The bound keeps the read inside the
        // arrays: if fewer than three points are left, the point is written as a line.
        if (sp->curve[j] && j + 2 < sp->count) {
          word("c").num(sp->x[j]).num(sp->y[j]).num(sp->x[j + 1]).num(sp->y[j + 1]).num(sp->x[j + 2]).num(sp->y[j + 2]);
          j += 3;
        } else {
          word("l").num(sp->x[j]).num(sp->y[j]);
          ++j;
        }
      }
      if (sp->closed) word("h");
    }
    return *this;
  }
  const std::string& text() const { return s_; }

 private:
  std::string s_;
};

// The file stays the caller's: it is neither opened nor closed by this class, so it must remain
// valid as long as calls arrive.
TraceOutputDev::TraceOutputDev(FILE* out) : out_(out) {}

TraceOutputDev::TraceOutputDev(FILE* out, const Options& options) : out_(out), options_(options) {}

TraceOutputDev::~TraceOutputDev() {}

// The one place where output leaves the device. The count rises for both destinations and is not
// reset by clear(), so it may exceed the number of lines held in text().
void TraceOutputDev::emit(const Line& line) {
  ++lines_;
  if (out_) {
    std::fputs(line.text().c_str(), out_);
    std::fputc('\n', out_);
  } else {
    text_ += line.text();
    text_ += '\n';
  }
}

// Reads up to height rows from the start of the stream and returns BYTES:HASH, or an empty string
// when reading is switched off. Callers use the empty string to leave the data key out. An image
// without any bytes is still reported, as 0:811c9dc5, the hash's starting value.
std::string TraceOutputDev::imageData(Stream* stream, int64_t rowBits, int height, bool inlineImage) {
  if (!options_.readImageData && !inlineImage) return "";
  // Rows are padded to whole bytes: a mask 10 pixels wide takes 2 bytes per row, and 3 pixels of 3
  // components at 8 bits take 72 bits, or 9 bytes.
  const int64_t rowBytes = (rowBits + 7) / 8;
  // Only inline data must be read whole (the content goes on after it); other images are
  // hashed up to a bound, so that a huge image does not stall a trace.
  const int64_t limit = inlineImage ? INT64_MAX : (int64_t(64) << 20);
  uint32_t hash = 2166136261u;
  int64_t total = 0;
  stream->rewind();
  unsigned char buffer[4096];
  // The bound is tested before each block. As 64 MiB is a multiple of the block size, a larger
  // image stops after exactly 67108864 bytes, and its hash covers only that part.
  for (int64_t left = rowBytes * height; left > 0 && total < limit;) {
    const int n = static_cast<int>(left < static_cast<int64_t>(sizeof buffer) ? left : sizeof buffer);
    const int got = stream->readBlock(buffer, n);
    // FNV-1a mixes in the byte first and multiplies afterwards; swapping the two would give
    // another hash. The product wraps at 32 bits, which is well defined for the unsigned type.
    for (int i = 0; i < got; ++i) hash = (hash ^ buffer[i]) * 16777619u;
    total += got;
    // A short block means that the data ended early. Its bytes are already counted and hashed, so
    // truncated data shows as a byte count below the row size times the height.
    if (got < n) break;
    left -= got;
  }
  // Reached after a full read, a short one and the bound alike, so that each rewind() is matched
  // by a finish().
  stream->finish();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld:%08x", static_cast<long long>(total), hash);
  return buf;
}

void TraceOutputDev::storeDefaultMatrix(const double* ctm) {
  // The base class gets the matrix too, so that its own handling still takes place although this
  // override replaces it.
  OutputDev::storeDefaultMatrix(ctm);
  emit(Line("storeDefaultMatrix").nums(ctm, 6));
}

// Records the slice and accepts it in every case. The page, the catalogue and the abort callback
// are ignored.
bool TraceOutputDev::acceptPageSlice(PageNode*, double hDPI, double vDPI, int rotation, bool useMediaBox, bool crop,
                                     int sliceX, int sliceY, int sliceW, int sliceH, bool printing, DocumentCatalog*,
                                     AbortCheckFunc, void*) {
  emit(Line("acceptPageSlice")
           .key("dpi", hDPI)
           .num(vDPI)
           .key("rotate", rotation)
           .key("mediaBox", useMediaBox)
           .key("crop", crop)
           .key("slice", sliceX)
           .num(sliceY)
           .num(sliceW)
           .num(sliceH)
           .key("printing", printing));
  return true;
}

void TraceOutputDev::beginPage(int pageNumber, GraphicsState* state) {
  emit(Line("beginPage").num(pageNumber).num(state->pageWidth).num(state->pageHeight));
}

void TraceOutputDev::finishPage() { emit(Line("finishPage")); }
void TraceOutputDev::flushOutput() { emit(Line("flushOutput")); }
void TraceOutputDev::pushState(GraphicsState*) { emit(Line("pushState")); }
void TraceOutputDev::popState(GraphicsState*) { emit(Line("popState")); }

void TraceOutputDev::applyAll(GraphicsState* state) {
  // Written before the base class runs, so that lines from any overrides it calls follow this one
  // and can be read as its result.
  emit(Line("applyAll"));
  OutputDev::applyAll(state);
}

void TraceOutputDev::applyMatrix(GraphicsState* state, double m11, double m12, double m21, double m22, double m31,
                                 double m32) {
  // The six operands come first, then the matrix the state holds at the moment of the call, set
  // off by the word "ctm".
  emit(Line("applyMatrix").num(m11).num(m12).num(m21).num(m22).num(m31).num(m32).word("ctm").nums(state->ctm, 6));
}

void TraceOutputDev::applyLineDash(GraphicsState* state) {
  // The dash array has no key: a pattern of 3 and 2 with phase 1 gives "applyLineDash [3 2] 1",
  // and a solid line has [] in place of the numbers.
  emit(Line("applyLineDash").list(nullptr, state->lineDash, state->lineDashLength).num(state->lineDashStart));
}

void TraceOutputDev::applyFlatness(GraphicsState* state) { emit(Line("applyFlatness").num(state->flatness)); }
void TraceOutputDev::applyLineJoin(GraphicsState* state) { emit(Line("applyLineJoin").num(state->lineJoin)); }
void TraceOutputDev::applyLineCap(GraphicsState* state) { emit(Line("applyLineCap").num(state->lineCap)); }
void TraceOutputDev::applyMiterLimit(GraphicsState* state) { emit(Line("applyMiterLimit").num(state->miterLimit)); }
void TraceOutputDev::applyLineWidth(GraphicsState* state) { emit(Line("applyLineWidth").num(state->lineWidth)); }
void TraceOutputDev::applyStrokeAdjust(GraphicsState* state) {
  emit(Line("applyStrokeAdjust").num(state->strokeAdjust));
}

void TraceOutputDev::applyFillColorSpace(GraphicsState* state) {
  // The number is the space's own component count. For a Pattern space it is not taken from the
  // underlying space, unlike the number of values applyFillColor writes.
  emit(Line("applyFillColorSpace").word(spaceName(state->fillColorSpace)).num(state->fillColorSpace->componentCount()));
}

void TraceOutputDev::applyStrokeColorSpace(GraphicsState* state) {
  emit(Line("applyStrokeColorSpace")
           .word(spaceName(state->strokeColorSpace))
           .num(state->strokeColorSpace->componentCount()));
}

void TraceOutputDev::applyFillColor(GraphicsState* state) {
  Line line("applyFillColor");
  // Components are stored as fixed-point values and converted to reals for the trace. Only as many
  // as the space uses are written, so leftovers in the rest of the array do not show up.
  for (int i = 0; i < colorComponentCount(state->fillColorSpace); ++i) line.num(fixedToReal(state->fillColor.c[i]));
  emit(line);
}

void TraceOutputDev::applyStrokeColor(GraphicsState* state) {
  Line line("applyStrokeColor");
  for (int i = 0; i < colorComponentCount(state->strokeColorSpace); ++i) {
    line.num(fixedToReal(state->strokeColor.c[i]));
  }
  emit(line);
}

void TraceOutputDev::applyBlendMode(GraphicsState* state) {
  emit(Line("applyBlendMode").word(blendModeName(state->blendMode)));
}

void TraceOutputDev::applyFillOpacity(GraphicsState* state) { emit(Line("applyFillOpacity").num(state->fillOpacity)); }
void TraceOutputDev::applyStrokeOpacity(GraphicsState* state) {
  emit(Line("applyStrokeOpacity").num(state->strokeOpacity));
}
void TraceOutputDev::applyFillOverprint(GraphicsState* state) {
  emit(Line("applyFillOverprint").num(state->fillOverprint));
}
void TraceOutputDev::applyStrokeOverprint(GraphicsState* state) {
  emit(Line("applyStrokeOverprint").num(state->strokeOverprint));
}

void TraceOutputDev::applyTransfer(GraphicsState* state) {
  Line line("applyTransfer");
  // An absent function still takes its place as "-", so the position in the line tells which
  // transfer function is meant.
  for (const Function* f : state->transfer) {
    if (f) {
      line.num(f->kind());
    } else {
      line.word("-");
    }
  }
  emit(line);
}

void TraceOutputDev::applyFont(GraphicsState* state) {
  // Only the presence of a font is recorded, not its name or identity; the size is written in both
  // cases.
  emit(Line("applyFont").word(state->font ? "font" : "-").num(state->fontSize));
}

void TraceOutputDev::applyTextMatrix(GraphicsState* state) { emit(Line("applyTextMatrix").nums(state->textMatrix, 6)); }
void TraceOutputDev::applyCharSpacing(GraphicsState* state) { emit(Line("applyCharSpacing").num(state->charSpacing)); }
void TraceOutputDev::applyRenderMode(GraphicsState* state) { emit(Line("applyRenderMode").num(state->renderMode)); }
void TraceOutputDev::applyTextRise(GraphicsState* state) { emit(Line("applyTextRise").num(state->rise)); }
void TraceOutputDev::applyWordSpacing(GraphicsState* state) { emit(Line("applyWordSpacing").num(state->wordSpacing)); }
void TraceOutputDev::applyHorizScaling(GraphicsState* state) {
  emit(Line("applyHorizScaling").num(state->horizScaling));
}
void TraceOutputDev::applyTextPosition(GraphicsState* state) {
  emit(Line("applyTextPosition").num(state->curX).num(state->curY));
}
void TraceOutputDev::applyTextShift(GraphicsState*, double shift) { emit(Line("applyTextShift").num(shift)); }

void TraceOutputDev::strokePath(GraphicsState* state) { emit(Line("strokePath").path(state)); }
void TraceOutputDev::fillPath(GraphicsState* state) { emit(Line("fillPath").path(state)); }
void TraceOutputDev::fillPathEvenOdd(GraphicsState* state) { emit(Line("fillPathEvenOdd").path(state)); }

// Writes the tile ranges and the cell geometry. The interpreter and the pattern's content are not
// used, so no cell is run and no lines for its content follow from here.
void TraceOutputDev::fillTilingPattern(GraphicsState*, ContentInterpreter*, const PdfValue&, int paintType,
                                       PdfDict* resources, const double* matrix, const double* bbox, int x0, int y0,
                                       int x1, int y1, double xStep, double yStep) {
  char range[96];
  // The arguments arrive as x0, y0, x1, y1 and are regrouped by axis: 0, -1, 3, 2 gives "cols=0..3
  // rows=-1..2". The 96 characters hold four integers of full length.
  std::snprintf(range, sizeof range, "cols=%d..%d rows=%d..%d", x0, x1, y0, y1);
  Line line("fillTilingPattern");
  line.key("paint", paintType).list("matrix", matrix, 6).list("bbox", bbox, 4).word(range);
  const double steps[2] = {xStep, yStep};
  line.list("step", steps, 2).key("resources", resources ? "dict" : "-");
  emit(line);
}

void TraceOutputDev::clipWithPath(GraphicsState* state) { emit(Line("clipWithPath").path(state)); }
void TraceOutputDev::clipWithPathEvenOdd(GraphicsState* state) { emit(Line("clipWithPathEvenOdd").path(state)); }
void TraceOutputDev::clipWithStrokeOutline(GraphicsState* state) {
  // Writes the path that would be stroked, not the outline derived from it; line width, joins and
  // caps are to be found in the earlier apply lines.
  emit(Line("clipWithStrokeOutline").path(state));
}
void TraceOutputDev::openTextOperator(GraphicsState*) { emit(Line("openTextOperator")); }
void TraceOutputDev::closeTextOperator(GraphicsState*) { emit(Line("closeTextOperator")); }
void TraceOutputDev::openString(GraphicsState*, ByteString* text) { emit(Line("openString").hex(text)); }
void TraceOutputDev::closeString(GraphicsState*) { emit(Line("closeString")); }

void TraceOutputDev::paintGlyph(GraphicsState* state, double x, double y, double dx, double dy, double originX,
                                double originY, uint32_t code, int codeBytes, const uint32_t* unicode,
                                int unicodeCount) {
  Line line("paintGlyph");
  line.key("at", x).num(y).key("advance", dx).num(dy).key("origin", originX).num(originY);
  line.key("code", code).key("bytes", codeBytes).key("render", state->renderMode);
  // Code points are joined by commas without blanks, so the list remains one word: a ligature
  // mapped to f and i gives u=0066,0069. A glyph without a mapping gives a bare "u=", and values
  // above FFFF simply take more digits.
  std::string u = "u=";
  for (int i = 0; i < unicodeCount; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, i ? ",%04X" : "%04X", unicode[i]);
    u += buf;
  }
  emit(line.word(u));
}

void TraceOutputDev::paintString(GraphicsState* state, ByteString* text) {
  emit(Line("paintString").hex(text).key("at", state->curX).num(state->curY).key("render", state->renderMode));
}

bool TraceOutputDev::openType3Glyph(GraphicsState*, double x, double y, double dx, double dy, uint32_t code,
                                    const uint32_t*, int) {
  emit(Line("openType3Glyph").key("at", x).num(y).key("advance", dx).num(dy).key("code", code));
  // The answer is the same for each glyph, since the device keeps no glyphs from earlier calls.
  return false;
}

void TraceOutputDev::closeType3Glyph(GraphicsState*) { emit(Line("closeType3Glyph")); }
void TraceOutputDev::finishTextObject(GraphicsState*) { emit(Line("finishTextObject")); }

void TraceOutputDev::paintStencilMask(GraphicsState*, const PdfValue& ref, Stream* stream, int width, int height,
                                      bool invert, bool inlineImage) {
  Line line("paintStencilMask");
  line.ref(ref).key("w", width).key("h", height).key("invert", invert).key("inline", inlineImage);
  // A stencil mask has one bit per pixel, so the width itself is the number of bits in a row.
  // Passing inlineImage on makes sure that inline data is consumed even when reading is switched
  // off.
  const std::string data = imageData(stream, width, height, inlineImage);
  if (!data.empty()) line.key("data", data.c_str());
  emit(line);
}

void TraceOutputDev::fillStencilMaskWithPattern(GraphicsState* state, ContentInterpreter*, const PdfValue& ref,
                                                Stream* stream, int width, int height, bool invert, bool inlineImage) {
  Line line("fillStencilMaskWithPattern");
  line.ref(ref).key("w", width).key("h", height).key("invert", invert).key("inline", inlineImage);
  const GfxPattern* pattern = state->fillPattern;
  // The kind decides which subclass the pointer is cast to, so it must be tested before each cast:
  // 1 is a tiling pattern, 2 a shading pattern. With no pattern, or another kind, the pattern keys
  // are left out.
  if (pattern && pattern->kind == 1) {
    line.key("pattern", "tiling").key("paint", static_cast<const GfxTilingPattern*>(pattern)->paintType);
  } else if (pattern && pattern->kind == 2) {
    line.key("pattern", "shading").key("type", static_cast<const GfxShadingPattern*>(pattern)->shading->type);
  }
  const std::string data = imageData(stream, width, height, inlineImage);
  if (!data.empty()) line.key("data", data.c_str());
  emit(line);
}

void TraceOutputDev::paintImage(GraphicsState*, const PdfValue& ref, Stream* stream, int width, int height,
                                ImageColorDecoder* decoder, const int* maskColors, bool inlineImage) {
  Line line("paintImage");
  line.ref(ref).key("w", width).key("h", height).key("cs", spaceName(decoder->colorSpace));
  line.key("bpc", decoder->bits).key("comps", decoder->componentCount);
  if (maskColors) {
    // The mask holds a pair of values per component, so an RGB image lists six numbers. They are
    // copied because list() takes doubles. The array relies on the decoder having at most
    // kMaxColorComponents components.
    double ranges[2 * kMaxColorComponents];
    for (int i = 0; i < 2 * decoder->componentCount; ++i) ranges[i] = maskColors[i];
    line.list("colorKey", ranges, 2 * decoder->componentCount);
  } else {
    line.key("colorKey", "-");
  }
  line.key("inline", inlineImage);
  const std::string data =
      imageData(stream, static_cast<int64_t>(width) * decoder->componentCount * decoder->bits, height, inlineImage);
  if (!data.empty()) line.key("data", data.c_str());
  emit(line);
}

void TraceOutputDev::paintMaskedImage(GraphicsState*, const PdfValue& ref, Stream* stream, int width, int height,
                                      ImageColorDecoder* decoder, Stream* maskStream, int maskWidth, int maskHeight,
                                      bool maskInvert) {
  Line line("paintMaskedImage");
  line.ref(ref).key("w", width).key("h", height).key("cs", spaceName(decoder->colorSpace));
  line.key("bpc", decoder->bits).key("comps", decoder->componentCount);
  line.key("maskW", maskWidth).key("maskH", maskHeight).key("maskInvert", maskInvert);
  const std::string data =
      imageData(stream, static_cast<int64_t>(width) * decoder->componentCount * decoder->bits, height, false);
  if (!data.empty()) line.key("data", data.c_str());
  // An explicit mask has one bit per sample, so its width serves as the row size in bits, whatever
  // the depth of the image.
  const std::string mask = imageData(maskStream, maskWidth, maskHeight, false);
  if (!mask.empty()) line.key("maskData", mask.c_str());
  emit(line);
}

void TraceOutputDev::paintSoftMaskedImage(GraphicsState*, const PdfValue& ref, Stream* stream, int width,
                                          int height, ImageColorDecoder* decoder, Stream* maskStream, int maskWidth,
                                          int maskHeight, ImageColorDecoder* maskDecoder) {
  Line line("paintSoftMaskedImage");
  line.ref(ref).key("w", width).key("h", height).key("cs", spaceName(decoder->colorSpace));
  line.key("bpc", decoder->bits).key("comps", decoder->componentCount);
  line.key("maskW", maskWidth).key("maskH", maskHeight).key("maskBpc", maskDecoder->bits);
  const std::string data =
      imageData(stream, static_cast<int64_t>(width) * decoder->componentCount * decoder->bits, height, false);
  if (!data.empty()) line.key("data", data.c_str());
  const std::string mask =
      imageData(maskStream, static_cast<int64_t>(maskWidth) * maskDecoder->bits, maskHeight, false);
  if (!mask.empty()) line.key("maskData", mask.c_str());
  emit(line);
}

void TraceOutputDev::openOpiProxy(GraphicsState*, PdfDict*) { emit(Line("openOpiProxy")); }
void TraceOutputDev::closeOpiProxy(GraphicsState*, PdfDict*) { emit(Line("closeOpiProxy")); }

void TraceOutputDev::setType3Advance(GraphicsState*, double wx, double wy) {
  emit(Line("setType3Advance").num(wx).num(wy));
}

void TraceOutputDev::setType3AdvanceAndBounds(GraphicsState*, double wx, double wy, double llx, double lly,
                                              double urx, double ury) {
  emit(Line("setType3AdvanceAndBounds").num(wx).num(wy).num(llx).num(lly).num(urx).num(ury));
}

void TraceOutputDev::paintForm(ObjRef form) { emit(Line("paintForm").num(form.num).num(form.gen)); }

void TraceOutputDev::passPostScriptXObject(Stream*, Stream* level1) {
  // Records only whether a level 1 stream was supplied; neither stream is read.
  emit(Line("passPostScriptXObject").key("level1", level1 != nullptr));
}

// A group without a blending space of its own is written with cs=-, through the null case of
// spaceName().
void TraceOutputDev::openTransparencyGroup(GraphicsState*, const double* bbox, GfxColorSpace* blendingSpace,
                                           bool isolated, bool knockout, bool forSoftMask) {
  emit(Line("openTransparencyGroup")
           .list("bbox", bbox, 4)
           .key("cs", spaceName(blendingSpace))
           .key("isolated", isolated)
           .key("knockout", knockout)
           .key("softMask", forSoftMask));
}

void TraceOutputDev::closeTransparencyGroup(GraphicsState*) { emit(Line("closeTransparencyGroup")); }

void TraceOutputDev::compositeTransparencyGroup(GraphicsState*, const double* bbox) {
  emit(Line("compositeTransparencyGroup").list("bbox", bbox, 4));
}

void TraceOutputDev::installSoftMask(GraphicsState*, const double* bbox, bool alpha, Function* transfer,
                                     const ColorComponents& backdrop) {
  Line line("installSoftMask");
  // Transfer is written as a function kind or "-", so the key is there in both cases and the lines
  // keep the same shape.
  line.list("bbox", bbox, 4).key("alpha", alpha);
  if (transfer) {
    line.key("transfer", transfer->kind());
  } else {
    line.key("transfer", "-");
  }
  // The device does not learn the blending space's size: the first four components.
  double b[4];
  for (int i = 0; i < 4; ++i) b[i] = fixedToReal(backdrop.c[i]);
  emit(line.list("backdrop", b, 4));
}

void TraceOutputDev::removeSoftMask(GraphicsState*) { emit(Line("removeSoftMask")); }

// Answered from the options without writing a line, so asking does not change the trace or the
// line count.
bool TraceOutputDev::queryVectorAntialias() { return options_.vectorAntialias; }

// Only records the request. The options stay as they were, so queryVectorAntialias() gives the
// same answer afterwards.
void TraceOutputDev::switchVectorAntialias(bool on) { emit(Line("switchVectorAntialias").num(on)); }
