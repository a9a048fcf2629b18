// FoFiType1: reads the clear-text header of a Type 1 font program (PFA text, or PFB with its
// segment headers) for the font's name, its built-in encoding and its font matrix. Glyphs of
// Type 1 fonts are drawn through FreeType, not through this parser.
#pragma once
#include "fontfile/FoFiBase.h"

class FoFiType1 : public FoFiBase {
 public:
  // A parser over the caller's block (not owned; a PFB block is unwrapped into an owned
  // copy at once). Never null.
  static FoFiType1* fromBuffer(const char* data, int length);
  // A parser owning the file's bytes; null when the file cannot be read.
  static FoFiType1* fromFile(const char* path);
  ~FoFiType1() override;

  // The name after "/FontName", or null.
  const char* fontName();
  // The 256-name encoding (entries null where unset), or null when the header has none.
  const char* const* encodingNames();
  // The font matrix (default 0.001 0 0 0.001 0 0).
  const double* fontMatrix();

 private:
  FoFiType1(const char* data, int length, bool ownsData);
  void unwrapPfb();
  // The start of the line after the one at pos, or -1.
  int nextLine(int pos) const;
  bool lineStartsWith(int pos, const char* keyword) const;
  // Copies at most 255 bytes of [pos, end) (stopping at a NUL) into buf and ends it.
  void copyText(int pos, int end, char* buf) const;
  void parseHeader();
  // Reads the "dup code /name put" lines after an "/Encoding 256 array" line; returns the
  // line at which the header scan resumes.
  int parseEncodingBlock(int line);

  char* name_ = nullptr;
  const char** encoding_ = nullptr;
  bool ownsEncoding_ = false;
  double fontMatrix_[6] = {0.001, 0, 0, 0.001, 0, 0};
  bool parsed_ = false;
};
