// resolveStandardFont: a face name with a bold and an italic switch mapped to one of the 14
// standard fonts, as the overlays, the font embedder and the export font registry name
// their fonts. Base14AliasMap is the reader's alias table (base14AliasMap in
// StandardFontData.h: 51 pairs sorted by the accepted name in byte order).
#pragma once

struct Base14FontMetrics;

// The metrics row of the standard font for the face name: the name gets ",Bold", ",Italic"
// or ",BoldItalic" as asked, loses every blank, and is looked up among the accepted names
// of the alias table, then among the standard names it maps to (so "Helvetica" and
// "Times-Roman" are found, "Helvetica-Bold" asked bold is not). Null for a null or empty
// name and for a name that is neither; ZapfDingbats is never found.
const Base14FontMetrics* resolveStandardFont(const char* faceName, bool bold, bool italic);
