// Page content painted by the raster output device: the first byte chooses the pixel
// format, anti-aliasing, row order and the page's resolution and rotation; the rest is a
// content stream run by the interpreter on a 200 x 200 point page with resources for
// opacity, blend modes and a shading. Paths, fills, strokes, dashes, clips, colours and
// state saves reach the device with whatever values the content holds.
#include <cstdint>
#include <cstring>

#include "devices/SplashOutputDev.h"
#include "foundation/ErrorReport.h"
#include "interp/ContentInterpreter.h"
#include "reader/MemStream.h"
#include "reader/PdfLexer.h"
#include "reader/ValueParser.h"

namespace {

const char kResources[] =
    "<< /ExtGState << /A << /ca 0.5 /CA 0.3 >> /M << /BM /Multiply >> /D << /BM /Difference /ca 0.7 >> "
    "/L << /BM /Luminosity >> /W << /LW 3 /LC 1 /LJ 2 /D [[4 2] 1] >> >> "
    "/Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 200] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> "
    "/ColorSpace << /N [/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] >> "
    ">>";

// The resource dictionary, parsed once.
PdfValue* resources() {
  static PdfValue* value = [] {
    PdfValue none;
    none.makeNull();
    auto* v = new PdfValue();
    ValueParser parser(nullptr,
                       new PdfLexer(nullptr, new MemStream(kResources, 0, sizeof kResources - 1, none)), false);
    parser.readValue(v);
    return v;
  }();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  setErrorHook([](void*, int64_t, const char*) {}, nullptr);
  const uint8_t mode = data[0];
  static const SplashPixelFormat kFormats[] = {SplashPixelFormat::Rgb8, SplashPixelFormat::Gray8,
                                               SplashPixelFormat::Mono1, SplashPixelFormat::Bgr8,
                                               SplashPixelFormat::Cmyk8};
  const SplashPixelFormat format = kFormats[(mode & 7) % 5];
  const uint8_t paper[4] = {255, 255, 255, 0};
  SplashOutputDev dev(format, 1 + ((mode >> 6) & 3), false, paper, (mode & 8) != 0, (mode & 16) != 0);
  dev.startDocument(nullptr);
  const double dpi = (mode & 32) ? 36 : 18;
  const int rotation = 90 * ((mode >> 6) & 3);
  PdfValue* res = resources();
  {
    const GfxBox box{0, 0, 200, 200};
    ContentInterpreter interpreter(nullptr, &dev, 1, res->isDict() ? res->dictValue() : nullptr, dpi, dpi, box,
                                   &box, rotation, nullptr, nullptr);
    PdfValue none;
    none.makeNull();
    PdfValue stream;
    stream.makeStream(new MemStream(reinterpret_cast<const char*>(data + 1), 0, static_cast<uint32_t>(size - 1), none));
    interpreter.executeContent(stream, true);
    stream.release();
  }
  setErrorHook(nullptr, nullptr);
  return 0;
}
