// The predefined encodings of font programs, as glyph names per code (null where the
// encoding has no glyph): the Expert encoding of CFF fonts here, and the Standard encoding
// of Type 1 and CFF fonts, which is the engine's one table (standardEncoding of
// reader/StandardFontData.h).
#pragma once

#include "reader/StandardFontData.h"

extern const char* const fontFileExpertEncoding[256];
