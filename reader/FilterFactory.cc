// The filter factory: Stream::applyFilters and Stream::createFilter. Each filter name has
// one row with the function that builds it from its DecodeParms: the reader's own filters
// in kFilters, the image codecs (which live above the reader) in rows that
// registerCodecFilters adds at start-up through registerFilter.
#include "reader/FilterFactory.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/ErrorReport.h"
#include "reader/ASCII85Stream.h"
#include "reader/ASCIIHexStream.h"
#include "reader/FlateStream.h"
#include "reader/LZWStream.h"
#include "reader/PdfValue.h"
#include "reader/RunLengthStream.h"
#include "reader/Stream.h"

int filterIntParam(const PdfValue& params, const char* key, int fallback) {
  if (!params.isDict()) return fallback;
  ScopedValue v;
  params.dictValue()->lookupValue(key, v.ptr());
  return v->isInt() ? v->intValue() : fallback;
}

bool filterBoolParam(const PdfValue& params, const char* key, bool fallback) {
  if (!params.isDict()) return fallback;
  ScopedValue v;
  params.dictValue()->lookupValue(key, v.ptr());
  return v->isBool() ? v->boolValue() : fallback;
}

namespace {

Stream* buildASCIIHex(Stream* source, const PdfValue&) { return new ASCIIHexStream(source); }
Stream* buildASCII85(Stream* source, const PdfValue&) { return new ASCII85Stream(source); }
Stream* buildLZW(Stream* source, const PdfValue& params) {
  return new LZWStream(source, filterIntParam(params, "Predictor", 1), filterIntParam(params, "Columns", 1),
                       filterIntParam(params, "Colors", 1), filterIntParam(params, "BitsPerComponent", 8),
                       filterIntParam(params, "EarlyChange", 1));
}
Stream* buildRunLength(Stream* source, const PdfValue&) { return new RunLengthStream(source); }
Stream* buildFlate(Stream* source, const PdfValue& params) {
  return new FlateStream(source, filterIntParam(params, "Predictor", 1), filterIntParam(params, "Columns", 1),
                         filterIntParam(params, "Colors", 1), filterIntParam(params, "BitsPerComponent", 8));
}

struct FilterKind {
  const char* longName;
  const char* shortName;  // null when the filter has none
  FilterBuilder build;
};

// In the order names are compared.
const FilterKind kFilters[] = {
    {"ASCIIHexDecode", "AHx", buildASCIIHex},
    {"ASCII85Decode", "A85", buildASCII85},
    {"LZWDecode", "LZW", buildLZW},
    {"RunLengthDecode", "RL", buildRunLength},
    {"FlateDecode", "Fl", buildFlate},
};

// Rows registered from above, published one at a time: a row is complete before the count
// that makes it visible grows, so readers on other threads never see half a row.
constexpr int kMaxRegisteredFilters = 16;
FilterKind registered[kMaxRegisteredFilters];
std::atomic<int> registeredCount{0};
std::mutex registerMutex;  // writers only

bool matches(const FilterKind& f, const char* name) {
  return !std::strcmp(name, f.longName) || (f.shortName && !std::strcmp(name, f.shortName));
}

}  // namespace

bool registerFilter(const char* longName, const char* shortName, FilterBuilder build) {
  std::lock_guard<std::mutex> hold(registerMutex);
  const int n = registeredCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    if (!std::strcmp(registered[i].longName, longName)) return true;  // start-ups may repeat
  }
  if (n == kMaxRegisteredFilters) return false;
  registered[n] = FilterKind{longName, shortName, build};
  registeredCount.store(n + 1, std::memory_order_release);
  return true;
}

Stream* Stream::createFilter(const char* name, Stream* source, const PdfValue& params) {
  for (const FilterKind& f : kFilters) {
    if (matches(f, name)) return f.build(source, params);
  }
  const int n = registeredCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    if (matches(registered[i], name)) return registered[i].build(source, params);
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
