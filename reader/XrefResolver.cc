#include "reader/XrefResolver.h"

#include "foundation/PdfValue.h"

PdfValue* XrefResolver::fetchObject(int32_t, int32_t, PdfValue* out) { return out->makeNull(); }
