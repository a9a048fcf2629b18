// The filter factory's registry: the reader builds its own filters (ASCIIHex, ASCII85, LZW,
// RunLength, Flate); decoders that live in higher layers (the image codecs) add their rows
// once at start-up, before documents are opened (codecs/CodecFilters.h). A filter name that
// has no row goes down the unknown-filter path of Stream::createFilter.
#pragma once

class PdfValue;
class Stream;

// Builds one decoding filter over source from the filter's DecodeParms (any value).
typedef Stream* (*FilterBuilder)(Stream* source, const PdfValue& params);

// Adds a row for a filter name and its abbreviation (null when it has none). A name that
// has a row already keeps it; false when the table is full.
bool registerFilter(const char* longName, const char* shortName, FilterBuilder build);

// An integer (or boolean) parameter of a DecodeParms value, or the default when the
// parameters are not a dictionary or the entry is not of that type.
int filterIntParam(const PdfValue& params, const char* key, int fallback);
bool filterBoolParam(const PdfValue& params, const char* key, bool fallback);
