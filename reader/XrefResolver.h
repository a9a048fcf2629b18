// XrefResolver: finds indirect objects through the cross-reference data.
// (Placeholder interface until the document reader lands: fetchObject gives null.)
#pragma once
#include <cstdint>

class PdfValue;

class XrefResolver {
 public:
  // The object from the file or an object stream; null when absent or mismatched.
  PdfValue* fetchObject(int32_t num, int32_t gen, PdfValue* out);
};
