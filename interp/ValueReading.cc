/*
 * Looks a key up into a ScopedValue, checks the type found and only then writes the result, so a
 * default the caller put in out survives a failed lookup.
 */
#include "interp/ValueReading.h"

#include "reader/PdfValue.h"

bool lookupInt(PdfDict* dict, const char* key, int32_t* out) {
  ScopedValue v;
  dict->lookupValue(key, v.ptr());
  if (!v->isInt()) return false;
  *out = v->intValue();
  return true;
}

bool lookupNumber(PdfDict* dict, const char* key, double* out) {
  ScopedValue v;
  dict->lookupValue(key, v.ptr());
  if (!v->isNumber()) return false;
  *out = v->numberValue();
  return true;
}

int lookupArrayLength(PdfDict* dict, const char* key) {
  ScopedValue v;
  dict->lookupValue(key, v.ptr());
  return v->isArray() ? v->arrayValue()->length() : -1;
}

bool readNumbersOf(PdfDict* dict, const char* key, int count, double* out) {
  ScopedValue v;
  dict->lookupValue(key, v.ptr());
  if (!v->isArray() || v->arrayValue()->length() != count) return false;
  for (int i = 0; i < count; ++i) {
    double x;
    // Going through x keeps the caller's out[i] when numberAt reports that element i is no number.
    if (v->arrayValue()->numberAt(i, &x)) out[i] = x;
  }
  return true;
}
