/*
 * Connects the image decoders to the filter factory: each builder turns a filter's parameters into
 * constructor arguments and returns a new decoder stream over source.
 */
#include "codecs/CodecFilters.h"

#include "codecs/CCITTFaxStream.h"
#include "codecs/DCTStream.h"
#include "codecs/JBIG2Stream.h"
#include "codecs/JPXStream.h"
#include "reader/FilterFactory.h"
#include "reader/PdfValue.h"

namespace {

Stream* buildCCITTFax(Stream* source, const PdfValue& params) {
  // K below 0 selects T.6, 0 one-dimensional rows, above 0 a tag bit per row; Rows ends the image
  // only when EndOfBlock is false.
  return new CCITTFaxStream(source, filterIntParam(params, "K", 0), filterBoolParam(params, "EndOfLine", false),
                            filterBoolParam(params, "EncodedByteAlign", false),
                            filterIntParam(params, "Columns", 1728), filterIntParam(params, "Rows", 0),
                            filterBoolParam(params, "EndOfBlock", true), filterBoolParam(params, "BlackIs1", false));
}

Stream* buildDCT(Stream* source, const PdfValue& params) {
  // With -1, DCTStream::rewind converts three components from YCbCr unless their ids are 82, 71,
  // 66 without JFIF; an Adobe APP14 segment overrides even an explicit value.
  return new DCTStream(source, filterIntParam(params, "ColorTransform", -1));
}

Stream* buildJPX(Stream* source, const PdfValue&) { return new JPXStream(source); }

// The globals are looked up with references resolved; a null value when there are none.
Stream* buildJBIG2(Stream* source, const PdfValue& params) {
  ScopedValue globals;
  if (params.isDict())
    params.dictValue()->lookupValue("JBIG2Globals", globals.ptr());
  else
    globals->makeNull();
  return new JBIG2Stream(source, globals.get());
}

}  // namespace

void registerCodecFilters() {
  registerFilter("CCITTFaxDecode", "CCF", buildCCITTFax);
  registerFilter("DCTDecode", "DCT", buildDCT);
  // PDF defines no inline-image abbreviation for this filter or JPXDecode, hence the null short
  // name.
  registerFilter("JBIG2Decode", nullptr, buildJBIG2);
  registerFilter("JPXDecode", nullptr, buildJPX);
}
