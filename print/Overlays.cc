/*
 * Keeps a list of text, image and rectangle overlays for a page and draws them either as
 * PostScript or into a page raster. The add functions check their input, build an overlay and push
 * it onto the list, which clearOverlays later empties and frees. An overlay is flagged as lying
 * under or over the page content, and two passes, one before and one after that content, pick the
 * matching ones in list order. For rasters the two passes share an OverlayPaintContext: the under
 * pass stores the page matrix there and the over pass reuses it, so the under pass must run first.
 */
#include "print/Overlays.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "devices/PSOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "foundation/ByteString.h"
#include "foundation/PtrList.h"
#include "platform/DeviceContext.h"
#include "platform/GdiBitmapBits.h"
#include "raster/SplashFont.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterizer.h"
#include "raster/SplashVectorPath.h"
#include "reader/Encoders.h"
#include "reader/MemStream.h"
#include "reader/PdfValue.h"
#include "reader/StandardFontAliases.h"
#include "reader/StandardFontData.h"

namespace QVBVorn {

WinPDFPrinterOverlay::~WinPDFPrinterOverlay() = default;

// The overlay owns both strings, so they must not be shared with another overlay.
TextOverlay::~TextOverlay() {
  delete text;
  delete fontName;
}

namespace {

// Numbers in the C locale: "%.2f" and "%g" of the overlay lines.
std::string fixed2(double v) {
  // Infinities and NaN have no PostScript number, so they are written as 0. The buffer holds the
  // longest double in this form: a sign, 309 digits, the point and two decimals.
  if (!std::isfinite(v)) v = 0;
  char buffer[400];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return "0.00";
  std::string s(buffer, r.ptr);
  // Small negative values such as -0.001 round to "-0.00"; the sign is dropped.
  if (s == "-0.00") s = "0.00";
  return s;
}
// Six significant digits, with an exponent where that is shorter: 0.5 gives "0.5" and 1234567
// gives "1.23457e+06".
std::string general(double v) {
  if (!std::isfinite(v)) v = 0;
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

// Matches the name exactly, case included, so it expects the name that addTextOverlay stored and
// not the one the user asked for. The widths are initialised first because standardWidth reads
// them from the entry.
const Base14FontMetrics* metricsNamed(const ByteString* name) {
  if (!name) return nullptr;
  initStandardFontWidths();
  for (Base14FontMetrics& m : base14FontMetrics) {
    if (std::strcmp(m.name, name->text()) == 0) return &m;
  }
  return nullptr;
}

// The standard width of a byte: its WinAnsi glyph name, else its name in the font's own
// encoding (Symbol's glyphs have no WinAnsi names).
bool standardWidth(const Base14FontMetrics& font, unsigned char byte, int* width) {
  if (!font.widths) return false;
  const char* name = winAnsiEncoding[byte];
  if (name && font.widths->widthOf(name, width)) return true;
  name = font.defaultEncoding ? font.defaultEncoding[byte] : nullptr;
  return name && font.widths->widthOf(name, width);
}

// Red is in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
void colourBytes(uint32_t colour, int* r, int* g, int* b) {
  *r = colour & 0xFF;
  *g = (colour >> 8) & 0xFF;
  *b = (colour >> 16) & 0xFF;
}

// Writes position, font, colour, string and advances, in that order, because xshow uses the point,
// font and colour then in force. Rotated text is put inside gsave and grestore, so that its
// translate and rotate do not reach what follows.
void writeTextOverlay(PSOutputDev* device, const TextOverlay& t) {
  std::string s;
  if (t.rotation == 0) {
    s = fixed2(t.x) + " " + fixed2(t.y) + " moveto\n";
  } else {
    s = "gsave " + fixed2(t.x) + " " + fixed2(t.y) + " translate " + std::to_string(t.rotation) +
        " rotate 0 0 moveto\n";
  }
  device->writeText(s.c_str());
  device->writeText("/");
  device->writeEscapedName(t.fontName ? t.fontName->text() : "");
  device->writeText((" findfont " + std::to_string(t.size) + " scalefont setfont\n").c_str());
  int r, g, b;
  colourBytes(t.colour, &r, &g, &b);
  // Equal components need only setgray. On the two level 1 settings other colours are turned into
  // their brightness, so pure red is written as 0.30.
  const double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
  if (r == g && g == b) {
    s = fixed2(rf) + " setgray\n";
  } else if (device->level() == psLevel1 || device->level() == psLevel1Sep) {
    s = fixed2(0.299 * rf + 0.587 * gf + 0.114 * bf) + " setgray\n";
  } else {
    s = fixed2(rf) + " " + fixed2(gf) + " " + fixed2(bf) + " setrgbcolor\n";
  }
  device->writeText(s.c_str());
  const ByteString empty;
  // A missing text becomes an empty string, for which overlayAdvances also returns no entries.
  device->writeStringLiteral(t.text ? *t.text : empty);
  // xshow takes exactly one advance per byte.
  s = " [ ";
  for (double advance : overlayAdvances(t)) s += fixed2(advance) + " ";
  s += "] xshow\n";
  device->writeText(s.c_str());
  if (t.rotation != 0) device->writeText("grestore\n");
}

// An image whose pixel count does not match its size is skipped, since the loops below index by
// width and height.
void writeImageOverlay(PSOutputDev* device, const ImageOverlay& im) {
  if (im.width < 1 || im.height < 1 || !(im.dpi > 0) ||
      im.pixels.size() != size_t(3) * size_t(im.width) * size_t(im.height))
    return;
  // Pixels to points: 300 pixels at 150 dpi are 144 points. The concat then maps the unit square
  // to that size at (x, y).
  const double w = im.width / (im.dpi / 72), h = im.height / (im.dpi / 72);
  device->writeText("gsave\n");
  device->writeText(("[" + general(w) + " 0 0 " + general(h) + " " + general(im.x) + " " + general(im.y) +
                     "] concat\n")
                        .c_str());
  device->writeText("/DeviceRGB setcolorspace\n<<\n  /ImageType 1\n");
  device->writeText(("  /Width " + std::to_string(im.width) + "\n").c_str());
  device->writeText(("  /Height " + std::to_string(im.height) + "\n").c_str());
  device->writeText(("  /ImageMatrix [" + std::to_string(im.width) + " 0 0 " + std::to_string(-int64_t(im.height)) +
                     " 0 " + std::to_string(im.height) + "]\n")
                        .c_str());
  device->writeText(
      "  /BitsPerComponent 8\n  /Decode [0 1 0 1 0 1]\n  /DataSource currentfile\n    /ASCII85Decode filter\n"
      "    /RunLengthDecode filter\n>>\nimage\n");
  // Samples top row first, red, green, blue.
  std::vector<char> samples(im.pixels.size());
  // The stored rows are bottom-up with blue first, so both row order and byte order are reversed
  // here to suit the ImageMatrix and /DeviceRGB written above.
  const size_t rowBytes = size_t(3) * im.width;
  for (int row = 0; row < im.height; ++row) {
    const uint8_t* src = im.pixels.data() + size_t(im.height - 1 - row) * rowBytes;
    char* dst = samples.data() + size_t(row) * rowBytes;
    for (int x = 0; x < im.width; ++x) {
      dst[3 * x] = static_cast<char>(src[3 * x + 2]);
      dst[3 * x + 1] = static_cast<char>(src[3 * x + 1]);
      dst[3 * x + 2] = static_cast<char>(src[3 * x]);
    }
  }
  PdfValue dict;
  dict.makeNull();
  // Reading from the outer encoder pulls the samples through run-length and then ASCII85 encoding,
  // the reverse of the decode filters named above. samples must stay alive until the streams are
  // deleted.
  Stream* base = new MemStream(samples.data(), 0, static_cast<uint32_t>(samples.size()), dict);
  Stream* runs = new RunLengthEncoder(base);
  Stream* text = new ASCII85Encoder(runs);
  text->rewind();
  for (int c; (c = text->readByte()) >= 0;) device->writeChar(static_cast<char>(c));
  delete text;  // frees the run-length encoder, which is an encoder itself
  delete base;
  device->writeText("\ngrestore\n");
}

// rectstroke takes a corner and a size, so the second corner becomes a difference: (10, 20) to
// (110, 50) is written as 10 20 100 30.
void writeRectOverlay(PSOutputDev* device, const FieldRectOverlay& f) {
  int r, g, b;
  colourBytes(f.colour, &r, &g, &b);
  std::string s = "gsave\n" + fixed2(r / 255.0) + " " + fixed2(g / 255.0) + " " + fixed2(b / 255.0) +
                  " setrgbcolor\n" + fixed2(f.lineWidth) + " setlinewidth\n" + fixed2(f.x) + " " + fixed2(f.y) +
                  " " + fixed2(f.x2 - f.x) + " " + fixed2(f.y2 - f.y) + " rectstroke\ngrestore\n";
  device->writeText(s.c_str());
}

// data must be the overlay list itself. Later entries are written after earlier ones and so cover
// them.
void drawPostScript(PSOutputDev* device, void* data, bool under) {
  const PtrList* list = static_cast<const PtrList*>(data);
  if (!device || !list) return;
  for (int i = 0; i < list->length(); ++i) {
    auto* o = list->getAs<WinPDFPrinterOverlay>(i);
    if (o->under == under) writeOverlayPostScript(device, o);
  }
}

// ---- Raster painting ----

// The largest text size and image or rectangle extent (points) painted into a raster:
// beyond them nothing of the overlay could be seen on a page, and the glyph engine and
// the image placement would be asked for absurd sizes.
constexpr int kMaxRasterTextSize = 5000;
constexpr double kMaxRasterExtent = 1e6;

void paintText(SplashOutputDev* raster, const TextOverlay& t) {
  const Base14FontMetrics* font = metricsNamed(t.fontName);
  // Text that cannot be drawn is left out without an error. The negated comparisons below also
  // refuse NaN, which a plain ">=" would let through.
  if (!font || !t.text || t.size <= 0 || t.size > kMaxRasterTextSize) return;
  if (!(std::fabs(t.x) < kMaxRasterExtent) || !(std::fabs(t.y) < kMaxRasterExtent)) return;
  // Brings the angle into 0 to 359, also for negative input: -90 becomes 270.
  const int turn = ((t.rotation % 360) + 360) % 360;
  double c, s;
  if (turn % 90 == 0) {
    // Quarter turns use exact values, as the library functions leave small remainders such as a
    // cosine of 90 degrees that is not quite 0. The sine is the cosine three quarters further on:
    // for 90 degrees index (1 + 3) % 4 = 0 gives 1.
    static const double kCos[4] = {1, 0, -1, 0};
    c = kCos[turn / 90];
    s = kCos[(turn / 90 + 3) % 4];
  } else {
    const double angle = t.rotation * 3.141592654 / 180;
    c = std::cos(angle);
    s = std::sin(angle);
  }
  // Size and rotation in one matrix: size 12 turned by 90 degrees gives 0, 12, -12, 0.
  const double matrix[4] = {c * t.size, s * t.size, -s * t.size, c * t.size};
  SplashFont* splashFont = raster->getSubstituteFont(font->name, matrix);
  if (!splashFont) return;
  int r, g, b;
  colourBytes(t.colour, &r, &g, &b);
  raster->setFillRgb(r, g, b);
  SplashRasterizer* rasterizer = raster->rasterizer();
  double penX = t.x, penY = t.y;
  for (int i = 0; i < t.text->length(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(t.text->byteAt(i));
    rasterizer->fillChar(penX, penY, byte, splashFont);
    int width = 0;
    if (standardWidth(*font, byte, &width)) {
      // Widths are in thousandths of the text size: 500 at size 20 moves the pen 10 points along
      // the rotated baseline. A byte without a standard width leaves the pen where it is.
      const double advance = width * t.size * 0.001;
      penX += advance * c;
      penY += advance * s;
    }
  }
}

// What imageRow keeps between calls. It lives on the stack of paintImage and is used only during
// drawImage.
struct ImageRows {
  const ImageOverlay* image;
  SplashPixelFormat format;
  int row;  // the next row, top first
};

// Called for one row at a time; it converts the next row, top first, and returns None once all
// rows are used up.
SplashRowResult imageRow(void* data, uint8_t* colorRow, uint8_t*) {
  auto* rows = static_cast<ImageRows*>(data);
  const ImageOverlay& im = *rows->image;
  if (rows->row >= im.height) return SplashRowResult::None;
  const uint8_t* src = im.pixels.data() + size_t(im.height - 1 - rows->row) * 3 * im.width;
  ++rows->row;
  for (int x = 0; x < im.width; ++x) {
    const int b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
    // The grey weights add up to 256 and 128 rounds, so white stays 255. paintImage admits three
    // formats, which leaves red-first RGB for the default case.
    switch (rows->format) {
      case SplashPixelFormat::Gray8:
        *colorRow++ = static_cast<uint8_t>((r * 77 + g * 151 + b * 28 + 128) >> 8);
        break;
      case SplashPixelFormat::Bgr8:
        *colorRow++ = static_cast<uint8_t>(b);
        *colorRow++ = static_cast<uint8_t>(g);
        *colorRow++ = static_cast<uint8_t>(r);
        break;
      default:
        *colorRow++ = static_cast<uint8_t>(r);
        *colorRow++ = static_cast<uint8_t>(g);
        *colorRow++ = static_cast<uint8_t>(b);
        break;
    }
  }
  return SplashRowResult::Row;
}

// out must be a different array from a and b, because it is written while they are still being
// read.
void multiply(const double* a, const double* b, double* out) {
  // out = a then b (row vectors: p' = p x a x b).
  out[0] = a[0] * b[0] + a[1] * b[2];
  out[1] = a[0] * b[1] + a[1] * b[3];
  out[2] = a[2] * b[0] + a[3] * b[2];
  out[3] = a[2] * b[1] + a[3] * b[3];
  out[4] = a[4] * b[0] + a[5] * b[2] + b[4];
  out[5] = a[4] * b[1] + a[5] * b[3] + b[5];
}

// Gives drawImage a matrix from the image's unit square through page points to the raster, and
// lets imageRow supply the pixels in the raster's format.
void paintImage(SplashOutputDev* raster, const ImageOverlay& im, const double* page) {
  if (im.width < 1 || im.height < 1 || !(im.dpi > 0) ||
      im.pixels.size() != size_t(3) * size_t(im.width) * size_t(im.height))
    return;
  const double w = im.width * 72 / im.dpi, h = im.height * 72 / im.dpi;
  if (!(w < kMaxRasterExtent) || !(h < kMaxRasterExtent) || !(std::fabs(im.x) < kMaxRasterExtent) ||
      !(std::fabs(im.y) < kMaxRasterExtent))
    return;
  SplashPixmap* pixmap = raster->rasterizer()->pixmap();
  SplashPixelFormat format = pixmap->format;
  // A one-bit raster is given grey rows; formats other than those tested next are not painted.
  if (format == SplashPixelFormat::Mono1) format = SplashPixelFormat::Gray8;
  if (format != SplashPixelFormat::Gray8 && format != SplashPixelFormat::Rgb8 && format != SplashPixelFormat::Bgr8)
    return;
  // The image's unit square, top row first: user (x, y + h) is its first row's corner.
  const double placement[6] = {w, 0, 0, -h, im.x, im.y + h};
  double m[6];
  multiply(placement, page, m);
  ImageRows rows{&im, format, 0};
  raster->rasterizer()->drawImage(imageRow, &rows, format, false, im.width, im.height, m);
}

void paintRect(SplashOutputDev* raster, const FieldRectOverlay& f, const double* page) {
  const double coords[4] = {f.x, f.y, f.x2, f.y2};
  for (double v : coords) {
    if (!(std::fabs(v) < kMaxRasterExtent)) return;
  }
  double width = f.lineWidth;
  // Negative and NaN widths become 1, as do those beyond the limit.
  if (!(width >= 0) || width > kMaxRasterExtent) width = 1;
  // A width of 0 is the thinnest line the raster draws: one pixel.
  const double scale = std::sqrt(std::fabs(page[0] * page[3] - page[1] * page[2]));
  // The scale is pixels per point, taken from the area factor of the page matrix. At 2 pixels per
  // point a width of 0.25 would be half a pixel, so it becomes 0.5, which is one pixel.
  if (scale > 0 && width * scale < 1) width = 1 / scale;
  // The corners may come in any order; sorting them makes the inner and outer boxes below come out
  // right.
  const double x0 = std::fmin(f.x, f.x2), x1 = std::fmax(f.x, f.x2);
  const double y0 = std::fmin(f.y, f.y2), y1 = std::fmax(f.y, f.y2);
  const double half = width / 2;
  // The stroke of a rectangle with mitred corners: the ring between its outer and inner
  // outlines, filled even-odd.
  SplashVectorPath path;
  auto box = [&](double ax, double ay, double bx, double by) {
    path.moveTo(ax, ay);
    path.lineTo(bx, ay);
    path.lineTo(bx, by);
    path.lineTo(ax, by);
    path.closeSubpath(true);
  };
  box(x0 - half, y0 - half, x1 + half, y1 + half);
  // For x from 10 to 110 and a width of 2 the outer box spans 9 to 111 and the inner 11 to 109. A
  // rectangle no larger than the line has no inside, so the inner box is left out and a solid bar
  // remains. Both boxes run the same way round, so the fill must stay even-odd or the inside would
  // be painted.
  if (x1 - x0 > width && y1 - y0 > width) box(x0 + half, y0 + half, x1 - half, y1 - half);
  int r, g, b;
  colourBytes(f.colour, &r, &g, &b);
  raster->setFillRgb(r, g, b);
  raster->rasterizer()->fill(path, true);
}

void paintHook(void* data, bool under) {
  auto* ctx = static_cast<OverlayPaintContext*>(data);
  if (!ctx || !ctx->raster || !ctx->raster->rasterizer()) return;
  // The page content drawn between the two passes may change the current matrix, so the over pass
  // relies on this copy.
  if (under) std::memcpy(ctx->pageMatrix, ctx->raster->rasterizer()->currentMatrix(), sizeof ctx->pageMatrix);
  paintOverlaysIntoRaster(ctx->raster, ctx->overlays, under, ctx->pageMatrix);
}

}  // namespace

// Returns false, with the list unchanged, for a missing list, an empty text or a font that does
// not resolve. With withWidths set, widths may be null; the standard widths are then used.
bool addTextOverlay(PtrList* list, const char* text, const char* fontName, int size, bool bold, bool italic,
                    uint32_t colour, double x, double y, int rotation, bool withWidths, const int* widths,
                    int count, bool over) {
  if (!list || !text || !*text) return false;
  const Base14FontMetrics* font = resolveStandardFont(fontName, bold, italic);
  if (!font) return false;
  TextOverlay* t = nullptr;
  try {
    if (withWidths) {
      auto* tw = new TextWidthsOverlay();
      if (widths && count > 0) tw->widths.assign(widths, widths + count);
      t = tw;
    } else {
      t = new TextOverlay();
    }
  } catch (const std::bad_alloc&) {
    delete t;
    return false;
  }
  t->x = x;
  // y is given for the bottom of the font's box and is moved up to the baseline: a bbox[1] of -200
  // at size 10 adds 2 points.
  t->y = y + std::fabs(static_cast<double>(font->bbox[1])) * 0.001 * size;
  t->text = new ByteString(text);
  t->weight = bold ? 700 : 400;
  t->italic = italic;
  // The resolved font's own name is stored, because metricsNamed later looks it up by exact
  // comparison.
  t->fontName = new ByteString(font->name);
  t->size = size;
  t->colour = colour;
  t->rotation = rotation;
  t->under = !over;
  // From here the list holds the only pointer, and clearOverlays frees the overlay.
  list->push(t);
  return true;
}

// The corners are stored as given. The test for the line width is written so that NaN becomes 1,
// like a negative width.
bool addFieldRectOverlay(PtrList* list, double x1, double y1, double x2, double y2, uint32_t colour,
                         double lineWidth, bool over) {
  if (!list) return false;
  auto* f = new FieldRectOverlay();
  f->x = x1;
  f->y = y1;
  f->x2 = x2;
  f->y2 = y2;
  f->colour = colour;
  f->lineWidth = lineWidth >= 0 ? lineWidth : 1;
  f->under = !over;
  list->push(f);
  return true;
}

// Reads the bitmap as 24-bit rows and keeps them without padding, so that pixels has exactly 3 x
// width x height bytes, the size both drawing paths insist on.
bool loadImageOverlayBits(ImageOverlay* overlay, plat::HBITMAP bitmap) {
  plat::BITMAP description;
  if (plat::GetObjectA(bitmap, sizeof description, &description) != static_cast<int>(sizeof description)) return false;
  if (description.bmWidth < 1 || description.bmHeight < 1) return false;
  const int64_t width = description.bmWidth, height = description.bmHeight;
  // Rows from GetDIBits are padded to 4 bytes: 5 pixels need 15 bytes and take 16. The 64-bit
  // arithmetic keeps the size test below from overflowing.
  const int64_t stride = ((24 * width + 31) >> 3) & ~int64_t(3);
  if (stride * height > (int64_t(1) << 31)) return false;
  plat::BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = description.bmWidth;
  // A positive height asks for bottom-up rows, the order that writeImageOverlay and imageRow
  // reverse.
  info.bmiHeader.biHeight = description.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = plat::BI_RGB;
  std::vector<uint8_t> rows;
  try {
    rows.resize(static_cast<size_t>(stride * height));
    overlay->pixels.resize(static_cast<size_t>(3 * width * height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  plat::HDC screen = plat::GetDC(nullptr);
  const int got = plat::GetDIBits(screen, bitmap, 0, static_cast<plat::UINT>(height), rows.data(), &info,
                                  plat::DIB_RGB_COLORS);
  plat::ReleaseDC(nullptr, screen);
  // Fewer rows than asked for count as a failure, and the pixels are dropped so that no partly
  // read image stays behind.
  if (got < height) {
    overlay->pixels.clear();
    return false;
  }
  for (int64_t y = 0; y < height; ++y) {
    std::memcpy(overlay->pixels.data() + y * 3 * width, rows.data() + y * stride, static_cast<size_t>(3 * width));
  }
  overlay->width = static_cast<int>(width);
  overlay->height = static_cast<int>(height);
  return true;
}

bool addImageOverlay(PtrList* list, plat::HBITMAP bitmap, double x, double y, double dpi, bool over) {
  // Both tests are needed: the first refuses zero, negative and NaN values, the second infinity.
  if (!list || !(dpi > 0) || !std::isfinite(dpi)) return false;
  auto* im = new ImageOverlay();
  if (!loadImageOverlayBits(im, bitmap)) {
    delete im;
    return false;
  }
  im->x = x;
  im->y = y;
  im->dpi = dpi;
  im->under = !over;
  list->push(im);
  return true;
}

// Frees the overlays from the end of the list and leaves the emptied list to the caller.
void clearOverlays(PtrList* list) {
  if (!list) return;
  while (list->length() > 0) delete static_cast<WinPDFPrinterOverlay*>(list->removeAt(list->length() - 1));
}

// One advance per byte of the text, as xshow needs. Own widths are multiplied by 0.001 only and
// not by the text size, so 6000 means 6 points at any size; bytes beyond their end use the
// standard widths.
std::vector<double> overlayAdvances(const TextOverlay& t) {
  std::vector<double> out;
  if (!t.text) return out;
  const Base14FontMetrics* font = metricsNamed(t.fontName);
  const std::vector<int>* own = t.hasWidths ? &static_cast<const TextWidthsOverlay&>(t).widths : nullptr;
  out.reserve(static_cast<size_t>(t.text->length()));
  for (int i = 0; i < t.text->length(); ++i) {
    if (own && i < static_cast<int>(own->size())) {
      out.push_back((*own)[static_cast<size_t>(i)] * 0.001);
      continue;
    }
    int width = 0;
    const bool found = font && standardWidth(*font, static_cast<unsigned char>(t.text->byteAt(i)), &width);
    // A standard width of 667 at size 12 gives 8.004. An unknown font or byte gets 0, so that the
    // number of entries still matches the text.
    out.push_back(found ? width * static_cast<double>(t.size) / 1000 : 0.0);
  }
  return out;
}

// kind decides the cast, so it must always agree with the overlay's real class.
void writeOverlayPostScript(PSOutputDev* device, const WinPDFPrinterOverlay* overlay) {
  if (!device || !overlay) return;
  switch (overlay->kind) {
    case overlayText:
      writeTextOverlay(device, *static_cast<const TextOverlay*>(overlay));
      break;
    case overlayImage:
      writeImageOverlay(device, *static_cast<const ImageOverlay*>(overlay));
      break;
    case overlayFieldRect:
      writeRectOverlay(device, *static_cast<const FieldRectOverlay*>(overlay));
      break;
  }
}

// This pair takes the overlay list as data, unlike the raster pair at the end, which takes an
// OverlayPaintContext.
void drawOverlaysUnderPostScript(PSOutputDev* device, void* data) { drawPostScript(device, data, true); }
void drawOverlaysOverPostScript(PSOutputDev* device, void* data) { drawPostScript(device, data, false); }

// matrix maps page points to the raster. It is set again for each overlay inside a pushed state,
// so that changes one overlay makes to that state do not carry over to the next or to the page.
void paintOverlaysIntoRaster(SplashOutputDev* raster, const PtrList* overlays, bool under, const double* matrix) {
  if (!raster || !overlays || !matrix || !raster->rasterizer() || !raster->pageRasterOk()) return;
  SplashRasterizer* rasterizer = raster->rasterizer();
  for (int i = 0; i < overlays->length(); ++i) {
    auto* o = overlays->getAs<WinPDFPrinterOverlay>(i);
    if (o->under != under) continue;
    rasterizer->pushState();
    rasterizer->setCurrentMatrix(matrix);
    switch (o->kind) {
      case overlayText:
        paintText(raster, *static_cast<const TextOverlay*>(o));
        break;
      case overlayImage:
        paintImage(raster, *static_cast<const ImageOverlay*>(o), matrix);
        break;
      case overlayFieldRect:
        paintRect(raster, *static_cast<const FieldRectOverlay*>(o), matrix);
        break;
    }
    rasterizer->popState();
  }
}

// Both calls of a page must get the same OverlayPaintContext, since the matrix is handed on
// through it.
void drawTextOverlaysUnder(void* data) { paintHook(data, true); }
void drawTextOverlaysOver(void* data) { paintHook(data, false); }

}  // namespace QVBVorn
