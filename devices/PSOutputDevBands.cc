// PSOutputDev: pages with transparency. PostScript has none, so a page the pre-scan finds
// transparency on is rendered by the raster device at 300 dpi and written as images, in
// bands of at most 20,000,000 pixels; every other page goes on to the interpreter.
#include <cmath>
#include <cstring>

#include "devices/PSOutputDevTables.h"
#include "devices/PreScanOutputDev.h"
#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "interp/GraphicsState.h"
#include "raster/SplashPixmap.h"
#include "reader/DocumentCatalog.h"
#include "reader/EngineSettings.h"
#include "reader/Encoders.h"
#include "reader/MemStream.h"
#include "reader/PageNode.h"

namespace {

constexpr double kBandDPI = 300;
constexpr int64_t kMaxBandPixels = 20000000;

void quietHook(void*, int64_t, const char*) {}

// A pixel count from a size in points, truncated, kept where 64 bits hold its products.
int64_t pixelsOf(double points) {
  // Letter width, 612 points, gives 612 * 300 / 72 = 2550 pixels. The negated test sends NaN to 0
  // along with zero and negative sizes, which bandLayout then answers with no bands.
  const double v = points * kBandDPI / 72;
  if (!(v > 0)) return 0;
  if (v > 4e9) return static_cast<int64_t>(4e9);
  return static_cast<int64_t>(v);
}

}  // namespace

// Splits a raster into horizontal bands by two divisions rounded up. With 5000 x 7000 pixels and a
// limit of 20,000,000, the area of 35,000,000 gives 2 bands of 3500 rows. Sides and limit that are
// all positive give at least one row a band, which the loop in acceptPageSlice relies on to
// advance; otherwise both results are 0.
void PSOutputDev::bandLayout(int64_t width, int64_t height, int64_t maxPixels, int64_t* bands, int64_t* bandRows) {
  if (width <= 0 || height <= 0 || maxPixels <= 0) {
    *bands = 0;
    *bandRows = 0;
    return;
  }
  // Sides up to 2^32 (see pixelsOf): the product fits in 64 unsigned bits.
  const uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const int64_t n = static_cast<int64_t>((area + static_cast<uint64_t>(maxPixels) - 1) / static_cast<uint64_t>(maxPixels));
  *bands = n;
  *bandRows = (height + n - 1) / n;
}

// Hands out a new device that the caller owns; acceptPageSlice deletes it after the last band. The
// format travels as an int and is cast back to SplashPixelFormat here.
SplashOutputDev* PSOutputDev::makeBandRasterDevice(int pixelFormat, const uint8_t* paper) {
  return new SplashOutputDev(static_cast<SplashPixelFormat>(pixelFormat), 1, false, paper, false, false);
}

// Returns true when the page is still to be written as vector output, and false when it has been
// written here in full, from beginPage to finishPage. The two resolutions are ignored: the
// pre-scan runs at 72 dpi and the bands at kBandDPI.
bool PSOutputDev::acceptPageSlice(PageNode* page, double, double, int rotation, bool useMediaBox, bool crop,
                                  int sliceX, int sliceY, int sliceW, int sliceH, bool printing,
                                  DocumentCatalog* catalog, AbortCheckFunc abortCheck, void* abortData) {
  {
    // The messages of the page come from the pass that writes it, not twice: the pre-scan
    // runs quietly.
    ErrorHook previous = nullptr;
    void* previousData = nullptr;
    setErrorHook(quietHook, nullptr, &previous, &previousData);
    PreScanOutputDev scan;
    page->renderSlice(&scan, 72, 72, rotation, useMediaBox, crop, sliceX, sliceY, sliceW, sliceH, printing, catalog,
                      abortCheck, abortData);
    // The hook has to be back before the early return below and before the size check, whose own
    // message must reach the caller's hook.
    setErrorHook(previous, previousData);
    if (!scan.usesTransparency()) return true;
  }

  PdfRect box;
  page->computeBox(kBandDPI, kBandDPI, rotation, useMediaBox, false, sliceX, sliceY, sliceW, sliceH, &box, &crop);
  // renderSlice is given the caller's rotation, in the bands as in the pre-scan. The sum with the
  // page's own rotation, brought into 0..359 (-90 becomes 270), selects each band's box and
  // matrix.
  const int passedRotation = rotation;
  rotation += page->attributes->rotate;
  rotation = ((rotation % 360) + 360) % 360;

  // The raster's size, checked before the page is begun: a page too large to rasterise is
  // written as vector output without its transparency.
  int64_t x0 = sliceX, y0 = sliceY, w = sliceW, h = sliceH;
  // A negative slice size means the whole page, so the slice origin is dropped and the size comes
  // from the page box. That box is unrotated: 612 x 792 points turned by 90 degrees becomes a
  // raster 3300 wide and 2550 high.
  if (sliceW < 0 || sliceH < 0) {
    const PdfRect& b = useMediaBox ? page->attributes->mediaBox : page->attributes->cropBox;
    x0 = y0 = 0;
    w = pixelsOf(b.x2 - b.x1);
    h = pixelsOf(b.y2 - b.y1);
    if (rotation == 90 || rotation == 270) std::swap(w, h);
  }
  int64_t bands = 0, bandRows = 0;
  bandLayout(w, h, kMaxBandPixels, &bands, &bandRows);
  // The sums are made in 64 bits, ahead of the casts to int in the loop. The height is limited
  // through bandRows and the far edge rather than by itself, because a tall page is split; the
  // width is not split and has to fit as it is.
  if (bands <= 0 || w > limits::kMaxPageSide || bandRows > limits::kMaxPageSide ||
      x0 + w > static_cast<int64_t>(limits::kMaxPageSide) * 64 ||
      y0 + h > static_cast<int64_t>(limits::kMaxPageSide) * 64) {
    reportError(-1,
                "Page %d needs a raster of %lld x %lld pixels for its transparency, more than can be made; it is "
                "written without transparency",
                page->pageNumber, static_cast<long long>(w), static_cast<long long>(h));
    return true;
  }

  {
    const GfxBox pageBox{box.x1, box.y1, box.x2, box.y2};
    GraphicsState state(kBandDPI, kBandDPI, pageBox, rotation, false);
    beginPage(page->pageNumber, &state);
  }

  int format;
  // Zeros mean no ink, so they already are white paper for Cmyk8. The grey and RGB formats need
  // 255 in their components instead.
  uint8_t paper[4] = {0, 0, 0, 0};
  if (level_ == psLevel1) {
    format = static_cast<int>(SplashPixelFormat::Gray8);
    paper[0] = 255;
  } else if (level_ == psLevel1Sep) {
    format = static_cast<int>(SplashPixelFormat::Cmyk8);
  } else {
    format = static_cast<int>(SplashPixelFormat::Rgb8);
    paper[0] = paper[1] = paper[2] = 255;
  }
  SplashOutputDev* raster = makeBandRasterDevice(format, paper);
  raster->startDocument(page->xref);
  const bool hex = globalEngineSettings && globalEngineSettings->psASCIIHex();

  // The last band takes what is left: 7001 rows with bandRows 3501 give bands of 3501 and 3500
  // rows.
  for (int64_t y = y0; y < y0 + h; y += bandRows) {
    const int64_t rows = std::min(bandRows, y0 + h - y);
    PdfRect bandBox;
    // computeBox takes the crop flag by address, so each band passes its own copy and starts from
    // the same value.
    bool bandCrop = crop;
    page->computeBox(kBandDPI, kBandDPI, rotation, useMediaBox, false, static_cast<int>(x0), static_cast<int>(y),
                     static_cast<int>(w), static_cast<int>(rows), &bandBox, &bandCrop);
    const double bx1 = bandBox.x1, by1 = bandBox.y1, bx2 = bandBox.x2, by2 = bandBox.y2;
    // The matrix takes the unit square, into which the image is drawn, to the band's box on the
    // unrotated page. At 90 degrees (0,0) goes to (bx2,by1) and (1,0) to (bx2,by2), so the image's
    // rows run up the page.
    double m[6];
    switch (rotation) {
      case 90:
        m[0] = 0, m[1] = by2 - by1, m[2] = -(bx2 - bx1), m[3] = 0, m[4] = bx2, m[5] = by1;
        break;
      case 180:
        m[0] = -(bx2 - bx1), m[1] = 0, m[2] = 0, m[3] = -(by2 - by1), m[4] = bx2, m[5] = by2;
        break;
      case 270:
        m[0] = 0, m[1] = -(by2 - by1), m[2] = bx2 - bx1, m[3] = 0, m[4] = bx1, m[5] = by2;
        break;
      default:
        m[0] = bx2 - bx1, m[1] = 0, m[2] = 0, m[3] = by2 - by1, m[4] = bx1, m[5] = by1;
        break;
    }
    page->renderSlice(raster, kBandDPI, kBandDPI, passedRotation, useMediaBox, crop,
                      static_cast<int>(x0), static_cast<int>(y), static_cast<int>(w), static_cast<int>(rows), printing,
                      catalog, abortCheck, abortData);
    // The raster's y axis points up: its first row is the band's bottom.
    SplashPixmap* pixmap = raster->pagePixmap();
    if (!pixmap) break;
    const int pw = pixmap->width, ph = pixmap->height;
    writeText("gsave\n");
    writeFormatted("[{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} {5:.4g}] concat\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    if (level_ == psLevel1 || level_ == psLevel1Sep) {
      const bool sep = level_ == psLevel1Sep;
      // The image matrix has a negative height because the rows are sent top first: a 200 x 100
      // band gets [200 0 0 -100 0 100].
      writeFormatted("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] {5:s}\n", pw, ph, pw, -ph, ph,
                     sep ? "pdfIm1Sep" : "pdfIm1");
      static const char kDigits[] = "0123456789abcdef";
      ByteString line;
      int64_t count = 0;
      int used = 0;
      // Writes a byte as two hex digits, with a line break after 32 bytes. The count is kept apart
      // from the buffer, so emptying the buffer past 4000 characters does not disturb the line
      // lengths.
      auto put = [&](int v) {
        line.appendChar(kDigits[(v >> 4) & 15]);
        line.appendChar(kDigits[v & 15]);
        if (++count % 32 == 0) line.appendChar('\n');
        if (line.length() > 4000) {
          writeBytes(line.text(), line.length());
          line = ByteString();
        }
      };
      for (int row = 0; row < ph; ++row) {
        const uint8_t* p = pixmap->row(ph - 1 - row);
        if (!sep) {
          for (int x = 0; x < pw; ++x) put(p[x]);
        } else {
          // Each row goes out as four runs, the C values of the whole row, then M, Y and K, though
          // the raster holds them interleaved. A plane's bit is set in used once a sample is not
          // zero, so a band with black alone gives 8 and notes only black.
          for (int plane = 0; plane < 4; ++plane) {
            for (int x = 0; x < pw; ++x) {
              const int v = p[4 * x + plane];
              if (v) used |= 1 << plane;
              put(v);
            }
          }
        }
      }
      if (count % 32 != 0) line.appendChar('\n');
      writeBytes(line.text(), line.length());
      if (sep) noteProcessColors(used & 1, (used >> 1) & 1, (used >> 2) & 1, (used >> 3) & 1);
    } else {
      writeText("/DeviceRGB setcolorspace\n");
      writeText("<<\n  /ImageType 1\n");
      writeFormatted("  /Width {0:d}\n", pw);
      writeFormatted("  /Height {0:d}\n", ph);
      writeFormatted("  /ImageMatrix [{0:d} 0 0 {1:d} 0 {2:d}]\n", pw, -ph, ph);
      writeText("  /BitsPerComponent 8\n");
      writeText("  /Decode [0 1 0 1 0 1]\n");
      writeText("  /DataSource currentfile\n");
      // The printer undoes the encoders in reverse: the data is run-length encoded first and made
      // ASCII last, so the ASCII filter is named first. This choice must agree with the encoder
      // picked from hex below.
      writeText(hex ? "    /ASCIIHexDecode filter\n" : "    /ASCII85Decode filter\n");
      writeText("    /RunLengthDecode filter\n");
      writeText(">>\n");
      writeText("image\n");
      // The rows top down, without padding, as one stream of bytes: the raster's rows lie
      // in memory in that order already (its first row in memory is the band's top) unless
      // rows are padded.
      const int64_t rowBytes = static_cast<int64_t>(pw) * 3;
      ByteString pixels;
      // Borrowed either from the pixmap or from pixels, so both must stay untouched until
      // copyStream has drained the encoders.
      const char* bytes;
      if (pixmap->paddedRowBytes() == rowBytes && pixmap->rowStride < 0) {
        bytes = reinterpret_cast<const char*>(pixmap->bufferStart());
      } else {
        for (int row = 0; row < ph; ++row) {
          pixels.appendBytes(reinterpret_cast<const char*>(pixmap->row(ph - 1 - row)), static_cast<int>(rowBytes));
        }
        bytes = pixels.text();
      }
      PdfValue none;
      MemStream* mem = new MemStream(bytes, 0, static_cast<uint32_t>(rowBytes * ph), none);
      Stream* rle = new RunLengthEncoder(mem, true);
      Stream* text = hex ? static_cast<Stream*>(new ASCIIHexEncoder(rle)) : new ASCII85Encoder(rle);
      copyStream(text);
      // The encoder reads through to mem, so it is deleted before mem.
      delete text;
      delete mem;
      writeText("\n");
      // An RGB band counts as using all four process colours without a look at its samples.
      noteProcessColors(1, 1, 1, 1);
    }
    writeText("grestore\n");
  }
  delete raster;
  finishPage();
  return false;
}
