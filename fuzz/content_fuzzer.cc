// Fuzzes the content interpreter: the input is a page's content stream, run with fixed
// resources that give every operator family something to find (images and masks, forms
// and groups, graphics states with soft masks, shadings of every type, tiling and shading
// patterns) and traced by the recording device, which reads image data as a drawing
// device does. The abort callback bounds the work of one input.
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/ErrorReport.h"
#include "interp/ContentInterpreter.h"
#include "interp/TraceOutputDev.h"
#include "reader/MemStream.h"
#include "tests/support/ValueText.h"

namespace {

// Each object is written in place, with no references, because the interpreter below is given no
// resolver. The forms have no Resources of their own, so the names they use (Im1 in Fm0, G0 and
// Sh0 in Fm1) can only come from this dictionary. Stream data must fit its dictionary: Im1 needs 8
// x 2 bits, the two bytes F00F. Each Sh3 vertex is six bytes, flag, x, y and three colours, so 00
// FF 00 00 FF 00 is flag 0 at (100, 0) in green. Sh4 is one flag, twelve points and four corner
// colours.
const char* const kResources =
    "<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <000000FFFFFF>] /CS1 [/Pattern /DeviceRGB] >>"
    " /ExtGState << /G0 << /BM /Multiply /ca 0.5 /CA 2 /OP true /SA true /TR /Identity >>"
    "   /G1 << /SMask << /S /Luminosity /BC [0.5] /G << /Subtype /Form /BBox [0 0 50 50]"
    "     /Group << /S /Transparency /CS /DeviceGray >> >> stream 0.5 g 0 0 50 50 re f /Im0 Do endstream >> >>"
    "   /G2 << /SMask /None /TR [/Identity /Identity /Identity /Identity] >> >>"
    " /XObject <<"
    "   /Im0 << /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"
    "     hexstream <000102030405060708090A0B0C0D0E0F101112131415161718>"
    "   /Im1 << /Subtype /Image /Width 8 /Height 2 /ImageMask true >> hexstream <F00F>"
    "   /Im2 << /Subtype /Image /Width 2 /Height 1 /ColorSpace /CS0 /BitsPerComponent 1"
    "     /SMask << /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >> hexstream <1020> >>"
    "     hexstream <80>"
    "   /Im3 << /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 10]"
    "     >> hexstream <AABB>"
    "   /Fm0 << /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 5 5] >> stream 0 0 m 9 9 l S /Im1 Do endstream"
    "   /Fm1 << /Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency /I true /K true >> >>"
    "     stream /G0 gs 0 0 5 5 re f /Sh0 sh endstream >>"
    " /Shading <<"
    "   /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 50] /Extend [true true]"
    "     /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"
    "   /Sh1 << /ShadingType 3 /ColorSpace /DeviceGray /Coords [50 50 5 60 50 40] /Extend [true true]"
    "     /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >> >>"
    "   /Sh2 << /ShadingType 1 /ColorSpace /DeviceGray /Matrix [100 0 0 100 0 0]"
    "     /Function << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >> stream {mul} endstream >>"
    "   /Sh3 << /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8"
    "     /Decode [0 100 0 100 0 1 0 1 0 1] >> hexstream <000000FF0000 00FF0000FF00 0000FF0000FF>"
    "   /Sh4 << /ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8"
    "     /Decode [0 100 0 100 0 1] >> hexstream <00 0000 0010 0020 0030 1030 2030 3030 3020 3010 3000 2000 1000"
    "     00FF00FF> >>"
    " /Pattern <<"
    "   /P0 << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10"
    "     /Resources << >> >> stream 0 0 5 5 re f endstream"
    "   /P1 << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] /XStep 5 /YStep 5"
    "     /Resources << >> >> stream 0 0 m 4 4 l S endstream"
    "   /P2 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0]"
    "     /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> >> >>";

// Drops every message, since malformed content can raise a great many of them.
void quietHook(void*, int64_t, const char*) {}

// Stops an input after a fixed number of abort polls (about 11 commands each).
int workCap(void* data) { return ++*static_cast<int*>(data) > 2000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One MiB at most, which also keeps the cast of the length to uint32_t below exact.
  if (size > (size_t(1) << 20)) return 0;
  setErrorHook(quietHook, nullptr);
  // Static, so the process opens the sink once and keeps it, instead of using up a file handle for
  // each input.
  static FILE* sink = std::fopen("/dev/null", "w");
  vorn_test::ValueText vt;
  PdfValue resources = vt.parse(kResources);
  const std::string content(reinterpret_cast<const char*>(data), size);
  {
    // The inner block ends before resources is released, so the interpreter, which was given that
    // dictionary, is gone by then. Within it the interpreter is declared after the device and the
    // counter it points to, and so is destroyed before them.
    TraceOutputDev dev(sink);
    // Starts at zero for each input. workCap returns nonzero from poll 2001 on, after roughly
    // 22,000 commands.
    int polls = 0;
    const GfxBox box{0, 0, 100, 100};
    ContentInterpreter interpreter(nullptr, &dev, 1, resources.dictValue(), 72, 72, box, &box, 0, workCap, &polls);
    PdfValue none;
    none.makeNull();
    PdfValue stream;
    stream.makeStream(new MemStream(content.data(), 0, static_cast<uint32_t>(content.size()), none));
    // This push and the pop after the run bracket the content, which may itself hold unmatched q
    // and Q operators.
    interpreter.pushGraphicsState();
    interpreter.executeContent(stream, true);
    interpreter.popGraphicsState();
    stream.release();
  }
  resources.release();
  return 0;
}
