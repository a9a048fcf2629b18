// SplashFTFont: a FreeType font file scaled to one glyph matrix, through a FreeType size
// object of its own (several sizes of one face coexist), rendering glyph images and glyph
// outlines for the rasteriser.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H

#include "raster/SplashFont.h"

class SplashFTFontFile;

class SplashFTFont : public SplashFont {
 public:
  // The scaled font with its glyph cache set up. A font that FreeType cannot scale (or whose
  // matrix is degenerate or too large) is still made, but yields no glyphs and no outlines.
  static SplashFTFont* create(SplashFTFontFile* file, const double* glyphMatrix,
                              const double* textMatrix);
  ~SplashFTFont() override;

  // Glyphs are placed at quarter-pixel phases in x only.
  bool lookupGlyph(int code, int xFraction, int yFraction, SplashGlyphImage* image) override;
  bool renderGlyph(int code, int xFraction, int yFraction, SplashGlyphImage* image) override;
  SplashVectorPath* glyphOutline(int code) override;

 private:
  SplashFTFont(SplashFTFontFile* file, const double* glyphMatrix, const double* textMatrix);

  SplashFTFontFile* ftFile_;
  FT_Size size_ = nullptr;
  FT_Matrix glyphTransform_ = {0, 0, 0, 0};
  FT_Matrix textTransform_ = {0, 0, 0, 0};
  double textScale_ = 0;
  bool usable_ = false;
  bool outlinesUsable_ = false;
};
