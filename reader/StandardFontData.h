// Static data of the 14 standard fonts and of simple fonts: six built-in encodings, the
// glyph-name-to-Unicode list, the advance widths of the standard fonts with one hashed
// lookup table per font, their metrics, the common alias names and the 12 substitutes
// chosen by font flags. The encodings, the glyph list and the width lists are generated
// (tools/gen/gen_standard_font_data.py into StandardFontTables.cc).
#pragma once
#include <cstdint>

// Built-in encodings: 256 glyph names each (null = no name), indexed by character code.
extern const char* const macRomanEncoding[256];
extern const char* const macExpertEncoding[256];
extern const char* const winAnsiEncoding[256];
extern const char* const standardEncoding[256];
extern const char* const symbolEncoding[256];
extern const char* const zapfDingbatsEncoding[256];

struct GlyphUnicodePair {
  uint32_t unicode;
  const char* name;
};
// The standard glyph names first, then the one-character names of printable ASCII.
extern const GlyphUnicodePair standardGlyphUnicodes[];
extern const int standardGlyphUnicodeCount;

struct Base14WidthEntry {
  const char* name;
  uint16_t width;  // thousandths of the text size
};

struct Base14WidthList {
  const Base14WidthEntry* entries;
  int count;
};
// One list per row of base14FontMetrics, in the same order.
extern const Base14WidthList base14WidthLists[14];

// The widths of one font hashed by glyph name (h = 17 h + byte), one bucket per entry.
// The chains are the table's own, so the static lists are never written.
class Base14WidthTable {
 public:
  explicit Base14WidthTable(const Base14WidthList& list);
  ~Base14WidthTable();
  Base14WidthTable(const Base14WidthTable&) = delete;
  Base14WidthTable& operator=(const Base14WidthTable&) = delete;

  bool widthOf(const char* name, int* width) const;
  int32_t size() const { return size_; }

 private:
  const Base14WidthEntry* entries_;
  int32_t size_;
  int32_t* heads_;  // per bucket the first entry index, or -1
  int32_t* next_;   // per entry the next index in its chain, or -1
};

struct Base14FontMetrics {
  const char* name;
  const char* const* defaultEncoding;
  int16_t ascent;
  int16_t descent;
  int16_t bbox[4];
  Base14WidthTable* widths;  // set by initStandardFontWidths
};

// The 14 rows in this order: Courier, Courier-Bold, Courier-BoldOblique, Courier-Oblique,
// Helvetica, Helvetica-Bold, Helvetica-BoldOblique, Helvetica-Oblique, Symbol, Times-Bold,
// Times-BoldItalic, Times-Italic, Times-Roman, ZapfDingbats.
extern Base14FontMetrics base14FontMetrics[14];

struct Base14Alias {
  const char* alias;
  const char* fontName;
};
// 51 pairs sorted by alias in byte order.
extern const Base14Alias base14AliasMap[51];
constexpr int kBase14AliasCount = 51;

// Indexed by family x 4 + bold x 2 + italic; families 0 fixed pitch, 1 sans serif, 2 serif.
extern const Base14FontMetrics* const base14Substitutes[12];

// Builds the width table of every row (once; later calls do nothing).
void initStandardFontWidths();
// The row of a standard font name, or null.
Base14FontMetrics* findBase14FontMetrics(const char* name);
// The standard font an alias stands for (blanks in the name are ignored), or null.
const char* findBase14Alias(const char* name);

// A second copy of the 14 rows for the editable document, with width tables of its own.
// build and free are counted: the tables exist while more builds than frees have run.
extern Base14FontMetrics base14FontMetricsCopy[14];
void buildBase14WidthTables();
void freeBase14WidthTables();
