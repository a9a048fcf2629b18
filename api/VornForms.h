// Exported form functions of the library (namespace QVBVorn).
#pragma once

namespace QVBVorn {

// Converts a regular expression of fixed-length input into an edit mask. With both a
// buffer and a length: the buffer's size is *length; the mask and a zero byte are copied
// when they fit, *length becomes the mask's length and the result is 0; -1 when the
// expression does not convert or the buffer is too small (nothing written). With either
// missing: the mask's length, or -1. A null or empty expression gives -1.
int RegExToMaskWrapper(const char* regex, int* length, char* buffer);

}  // namespace QVBVorn
