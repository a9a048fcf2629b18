// SplashFontFile: a font program loaded by the glyph engine, shared by reference count
// among the scaled fonts made from it. The program is a file on disk or bytes in memory (an
// embedded program, a repaired copy) that the font file keeps; a file loaded from a
// temporary copy removes that copy from disk when the last scaled font lets it go.
#pragma once
#include <vector>

class ByteString;
class SplashFont;
class SplashFontFileID;

// The bytes of a font program held in memory.
using SplashFontProgram = std::vector<unsigned char>;

class SplashFontFile {
 public:
  virtual ~SplashFontFile();
  SplashFontFile(const SplashFontFile&) = delete;
  SplashFontFile& operator=(const SplashFontFile&) = delete;

  // A new scaled font for a glyph matrix (text space to device pixels, y down) and the text
  // matrix it was made for.
  virtual SplashFont* createFont(const double* glyphMatrix, const double* textMatrix) = 0;

  void retain() { ++refCount_; }
  // Deletes the file object when the count reaches 0.
  void release();

  SplashFontFileID* id() const { return id_; }
  // The file the program was read from; empty for a program held in memory.
  const ByteString* fileName() const { return fileName_; }

 protected:
  // Takes over id; copies the name.
  SplashFontFile(SplashFontFileID* id, const char* fileName, bool deleteFile);

 private:
  SplashFontFileID* id_;
  ByteString* fileName_;
  bool deleteFile_;
  int refCount_ = 0;
};
