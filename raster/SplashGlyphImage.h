// One rendered glyph as the glyph engine hands it to the rasteriser.
#pragma once
#include <cstdint>

struct SplashGlyphImage {
  // The glyph origin lies x pixels right of the image's left column and y pixels below its
  // top row.
  int32_t x, y;
  int32_t width, height;
  // One coverage byte per pixel; otherwise one bit per pixel, most significant bit first,
  // each row padded to whole bytes.
  bool antialiased;
  uint8_t* data;
  // The receiver frees data with memFree after use.
  bool freeData;
};
