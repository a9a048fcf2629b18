// The PostScript filter text of a decoding filter: its source's text, the indent and the
// filter's own text, or null when the source has none or the level is below minLevel.
#pragma once
#include "foundation/ByteString.h"
#include "reader/Stream.h"

inline ByteString* appendFilterText(Stream* source, int psLevel, const char* indent, int minLevel, const char* text) {
  if (psLevel < minLevel) return nullptr;
  ByteString* s = source->psFilterText(psLevel, indent);
  if (!s) return nullptr;
  s->appendCString(indent)->appendCString(text);
  return s;
}
