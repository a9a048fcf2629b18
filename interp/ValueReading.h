// Small readers of dictionary entries shared by the function, colour-space, pattern and
// shading parsers: each resolves the entry and leaves the output alone when the entry is
// missing or of another type.
#pragma once
#include <cstdint>

class PdfDict;
class PdfValue;

// An integer entry.
bool lookupInt(PdfDict* dict, const char* key, int32_t* out);
// An integer or real entry.
bool lookupNumber(PdfDict* dict, const char* key, double* out);
// The length of an array entry, or -1 when the entry is not an array.
int lookupArrayLength(PdfDict* dict, const char* key);
// When the entry is an array of exactly count elements, every element that is a number
// replaces out[i] (the others keep their value) and the result is true; otherwise out is
// untouched and the result is false.
bool readNumbersOf(PdfDict* dict, const char* key, int count, double* out);
