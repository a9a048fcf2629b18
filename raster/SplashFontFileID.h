// The identity of a loaded font file, by which the font cache finds a file again. The raster
// output device supplies the concrete identity (the font's object reference).
#pragma once

class SplashFontFileID {
 public:
  virtual ~SplashFontFileID() {}
  virtual bool equals(const SplashFontFileID* other) const = 0;
};
