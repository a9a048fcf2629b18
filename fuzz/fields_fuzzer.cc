// Fuzzes form-field appearance generation: the input is the text of a widget dictionary
// (a merged field and widget) whose appearance is generated against a form whose default
// resources hold a simple, a ZapfDingbats and a composite font; the generated content is
// then run through the content interpreter onto the recording device.
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/ErrorReport.h"
#include "interp/ContentInterpreter.h"
#include "interp/FieldAppearanceBuilder.h"
#include "interp/PageDrawing.h"
#include "interp/TraceOutputDev.h"
#include "reader/MemStream.h"
#include "reader/PageAnnotation.h"
#include "reader/PdfLexer.h"
#include "reader/StandardFontData.h"
#include "reader/ValueParser.h"

namespace {

void quietHook(void*, int64_t, const char*) {}

const char kForm[] =
    "<< /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
    "/Cour << /Type /Font /Subtype /Type1 /BaseFont /Courier >> "
    "/ZaDi << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >> "
    "/CID << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
    "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 500 "
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >> >> >> "
    "/DA (/Helv 0 Tf 0 g) >>";

// The first value of the bytes (no resolver: references stay references).
PdfValue parse(const char* bytes, size_t size) {
  PdfValue none, v;
  none.makeNull();
  ValueParser parser(nullptr,
                     new PdfLexer(nullptr, new MemStream(bytes, 0, static_cast<uint32_t>(size), none)), false);
  parser.readValue(&v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 16)) return 0;
  setErrorHook(quietHook, nullptr);
  initStandardFontWidths();
  static FILE* sink = std::fopen("/dev/null", "w");
  const std::string text(reinterpret_cast<const char*>(data), size);
  PdfValue widget = parse(text.data(), text.size());
  PdfValue form = parse(kForm, sizeof(kForm) - 1);
  if (widget.isDict()) {
    PageAnnotation annot(nullptr, widget.dictValue(), ObjRef{1, 0});
    if (annot.ok) {
      FieldAppearanceBuilder(&annot).build(widget.dictValue(), widget.dictValue(), form.dictValue());
      TraceOutputDev dev(sink);
      const GfxBox box{0, 0, 612, 792};
      ContentInterpreter interpreter(nullptr, &dev, 1, nullptr, 72, 72, box, nullptr, 0, nullptr, nullptr);
      paintAnnotationAppearance(&interpreter, &annot, false);
    }
  }
  widget.release();
  form.release();
  return 0;
}
