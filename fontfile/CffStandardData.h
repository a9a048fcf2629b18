// Constant data of the Compact Font Format: the standard strings (string ids 0 to 390) and
// the three predefined charsets, as string ids per glyph.
#pragma once
#include <cstdint>

constexpr int kCffStandardStringCount = 391;
extern const char* const cffStandardStrings[kCffStandardStringCount];

constexpr int kCffIsoAdobeCharsetSize = 229;
constexpr int kCffExpertCharsetSize = 166;
constexpr int kCffExpertSubsetCharsetSize = 87;
extern const uint16_t cffIsoAdobeCharset[kCffIsoAdobeCharsetSize];
extern const uint16_t cffExpertCharset[kCffExpertCharsetSize];
extern const uint16_t cffExpertSubsetCharset[kCffExpertSubsetCharsetSize];
