// The records behind PSOutputDev's tables (fonts defined, TrueType glyph maps, encodings of
// substituted 16-bit fonts, custom colours). Included by the device's own files only.
#pragma once
#include <cstdint>

#include "devices/PSOutputDev.h"

struct PSOutputDev::FontRecord {
  ObjRef id;
  // False for a font that could not be defined: nothing is written for its Tf or its text.
  bool usable;
};

struct PSOutputDev::GlyphMap {
  ObjRef id;
  uint16_t* map;  // 256 glyph indexes, owned (memFree)
};

struct PSOutputDev::FontEncoding {
  ObjRef id;
  ByteString* name;  // owned
};

struct PSOutputDev::CustomColor {
  double c, m, y, k;
  ByteString name;
  CustomColor* next;
};
