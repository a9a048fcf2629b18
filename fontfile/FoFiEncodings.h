// The two predefined encodings of font programs, as glyph names per code (null where the
// encoding has no glyph): the Standard and the Expert encoding of Type 1 and CFF fonts.
#pragma once

extern const char* const fontFileStandardEncoding[256];
extern const char* const fontFileExpertEncoding[256];
