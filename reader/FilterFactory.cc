// The filter factory: Stream::applyFilters and Stream::createFilter. Each filter name has
// one row in kFilters with the function that builds it from its DecodeParms.
#include <cstring>

#include "codecs/CCITTFaxStream.h"
#include "codecs/DCTStream.h"
#include "codecs/JBIG2Stream.h"
#include "codecs/JPXStream.h"
#include "foundation/ErrorReport.h"
#include "foundation/PdfValue.h"
#include "reader/ASCII85Stream.h"
#include "reader/ASCIIHexStream.h"
#include "reader/FlateStream.h"
#include "reader/LZWStream.h"
#include "reader/RunLengthStream.h"
#include "reader/Stream.h"

namespace {

// An integer parameter, or the default when the parameters are not a dictionary or the
// value is not an integer.
int intParam(const PdfValue& params, const char* key, int fallback) {
  if (!params.isDict()) return fallback;
  ScopedValue v;
  params.dictValue()->lookupValue(key, v.ptr());
  return v->isInt() ? v->intValue() : fallback;
}

// A boolean parameter, or the default when the parameters are not a dictionary or the
// value is not a boolean.
bool boolParam(const PdfValue& params, const char* key, bool fallback) {
  if (!params.isDict()) return fallback;
  ScopedValue v;
  params.dictValue()->lookupValue(key, v.ptr());
  return v->isBool() ? v->boolValue() : fallback;
}

Stream* buildASCIIHex(Stream* source, const PdfValue&) { return new ASCIIHexStream(source); }
Stream* buildASCII85(Stream* source, const PdfValue&) { return new ASCII85Stream(source); }
Stream* buildLZW(Stream* source, const PdfValue& params) {
  return new LZWStream(source, intParam(params, "Predictor", 1), intParam(params, "Columns", 1),
                       intParam(params, "Colors", 1), intParam(params, "BitsPerComponent", 8),
                       intParam(params, "EarlyChange", 1));
}
Stream* buildRunLength(Stream* source, const PdfValue&) { return new RunLengthStream(source); }
Stream* buildCCITTFax(Stream* source, const PdfValue& params) {
  return new CCITTFaxStream(source, intParam(params, "K", 0), boolParam(params, "EndOfLine", false),
                            boolParam(params, "EncodedByteAlign", false), intParam(params, "Columns", 1728),
                            intParam(params, "Rows", 0), boolParam(params, "EndOfBlock", true),
                            boolParam(params, "BlackIs1", false));
}
Stream* buildDCT(Stream* source, const PdfValue& params) {
  return new DCTStream(source, intParam(params, "ColorTransform", -1));
}
Stream* buildFlate(Stream* source, const PdfValue& params) {
  return new FlateStream(source, intParam(params, "Predictor", 1), intParam(params, "Columns", 1),
                         intParam(params, "Colors", 1), intParam(params, "BitsPerComponent", 8));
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

struct FilterKind {
  const char* longName;
  const char* shortName;  // null when the filter has none
  Stream* (*build)(Stream* source, const PdfValue& params);
};

// In the order names are compared.
const FilterKind kFilters[] = {
    {"ASCIIHexDecode", "AHx", buildASCIIHex},
    {"ASCII85Decode", "A85", buildASCII85},
    {"LZWDecode", "LZW", buildLZW},
    {"RunLengthDecode", "RL", buildRunLength},
    {"CCITTFaxDecode", "CCF", buildCCITTFax},
    {"DCTDecode", "DCT", buildDCT},
    {"FlateDecode", "Fl", buildFlate},
    {"JBIG2Decode", nullptr, buildJBIG2},
    {"JPXDecode", nullptr, buildJPX},
};

}  // namespace

Stream* Stream::createFilter(const char* name, Stream* source, const PdfValue& params) {
  for (const FilterKind& f : kFilters) {
    if (!std::strcmp(name, f.longName) || (f.shortName && !std::strcmp(name, f.shortName)))
      return f.build(source, params);
  }
  reportError(tellPos(), "Unknown filter '%s'", name);
  return new EOFStream(source);
}

Stream* Stream::applyFilters(PdfDict* dict) {
  if (!dict) return this;
  ScopedValue filter, params;
  dict->lookupValue("Filter", filter.ptr());
  if (filter->isNull()) dict->lookupValue("F", filter.reset());
  dict->lookupValue("DecodeParms", params.ptr());
  if (params->isNull()) dict->lookupValue("DP", params.reset());

  if (filter->isName()) return createFilter(filter->nameText(), this, params.get());
  if (filter->isArray()) {
    Stream* chain = this;
    PdfArray* names = filter->arrayValue();
    for (int i = 0; i < names->length(); ++i) {
      ScopedValue name, param;
      names->itemAt(i, name.ptr());
      if (params->isArray())
        params->arrayValue()->itemAt(i, param.ptr());
      else
        param->makeNull();
      if (name->isName()) {
        chain = createFilter(name->nameText(), chain, param.get());
      } else {
        reportError(tellPos(), "Bad filter name");
        chain = new EOFStream(chain);
      }
    }
    return chain;
  }
  if (!filter->isNull()) reportError(tellPos(), "Bad 'Filter' attribute in stream");
  return this;
}
