/*
 * Turns font names into standard font rows and glyph names into advance widths. An accepted name
 * goes through findBase14Alias to a standard name, and findBase14FontMetrics turns that into a row
 * of the first set. The rows of both sets start with null widths: initStandardFontWidths fills the
 * first set, which stays filled, while buildBase14WidthTables and freeBase14WidthTables fill and
 * clear the second. A row's widths can therefore be asked for only after the matching build call.
 */
#include "reader/StandardFontData.h"

#include <cstring>
#include <mutex>

#include "foundation/Memory.h"

namespace {

// Bytes are read as unsigned, so the result does not depend on the sign of char, and overflow
// wraps modulo 2^32. "AB" gives 17 * 65 + 66 = 1171; an empty name gives 0.
uint32_t hashName(const char* name) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = 17 * h + *p;
  return h;
}

// One list initialises both sets, so they start out equal. The order matters: base14WidthLists is
// matched to the rows by index, and base14Substitutes points at fixed row numbers.
#define BASE14_ROWS                                                                 \
  {"Courier", standardEncoding, 629, -157, {-23, -250, 715, 805}, nullptr},         \
  {"Courier-Bold", standardEncoding, 629, -157, {-113, -250, 749, 801}, nullptr},   \
  {"Courier-BoldOblique", standardEncoding, 629, -157, {-57, -250, 869, 801}, nullptr}, \
  {"Courier-Oblique", standardEncoding, 629, -157, {-27, -250, 849, 805}, nullptr}, \
  {"Helvetica", standardEncoding, 718, -207, {-166, -225, 1000, 931}, nullptr},     \
  {"Helvetica-Bold", standardEncoding, 718, -207, {-170, -228, 1003, 962}, nullptr}, \
  {"Helvetica-BoldOblique", standardEncoding, 718, -207, {-174, -228, 1114, 962}, nullptr}, \
  {"Helvetica-Oblique", standardEncoding, 718, -207, {-170, -225, 1116, 931}, nullptr}, \
  {"Symbol", symbolEncoding, 1010, -293, {-180, -293, 1090, 1010}, nullptr},        \
  {"Times-Bold", standardEncoding, 683, -217, {-168, -218, 1000, 935}, nullptr},    \
  {"Times-BoldItalic", standardEncoding, 683, -217, {-200, -218, 996, 921}, nullptr}, \
  {"Times-Italic", standardEncoding, 683, -217, {-169, -217, 1010, 883}, nullptr},  \
  {"Times-Roman", standardEncoding, 683, -217, {-168, -218, 1000, 898}, nullptr},   \
  {"ZapfDingbats", zapfDingbatsEncoding, 820, -143, {-1, -143, 981, 820}, nullptr},

std::once_flag gWidthsOnce;
// Held while gCopyUsers changes and while the tables of the second set are built or deleted.
std::mutex gCopyMutex;
int gCopyUsers = 0;

}  // namespace

Base14FontMetrics base14FontMetrics[14] = {BASE14_ROWS};
Base14FontMetrics base14FontMetricsCopy[14] = {BASE14_ROWS};

// The binary searches depend on this order. In bytes a comma sorts before a hyphen and both before
// letters, so "Arial,Italic" precedes "Arial-Bold" and "ArialMT" follows them. An added pair must
// go in its sorted place, with kBase14AliasCount raised to match.
const Base14Alias base14AliasMap[51] = {
    {"Arial", "Helvetica"},
    {"Arial,Bold", "Helvetica-Bold"},
    {"Arial,BoldItalic", "Helvetica-BoldOblique"},
    {"Arial,Italic", "Helvetica-Oblique"},
    {"Arial-Bold", "Helvetica-Bold"},
    {"Arial-BoldItalic", "Helvetica-BoldOblique"},
    {"Arial-BoldItalicMT", "Helvetica-BoldOblique"},
    {"Arial-BoldMT", "Helvetica-Bold"},
    {"Arial-Italic", "Helvetica-Oblique"},
    {"Arial-ItalicMT", "Helvetica-Oblique"},
    {"ArialMT", "Helvetica"},
    {"Courier,Bold", "Courier-Bold"},
    {"Courier,BoldItalic", "Courier-BoldOblique"},
    {"Courier,Italic", "Courier-Oblique"},
    {"CourierNew", "Courier"},
    {"CourierNew,Bold", "Courier-Bold"},
    {"CourierNew,BoldItalic", "Courier-BoldOblique"},
    {"CourierNew,Italic", "Courier-Oblique"},
    {"CourierNew-Bold", "Courier-Bold"},
    {"CourierNew-BoldItalic", "Courier-BoldOblique"},
    {"CourierNew-Italic", "Courier-Oblique"},
    {"CourierNewPS-BoldItalicMT", "Courier-BoldOblique"},
    {"CourierNewPS-BoldMT", "Courier-Bold"},
    {"CourierNewPS-ItalicMT", "Courier-Oblique"},
    {"CourierNewPSMT", "Courier"},
    {"Helvetica,Bold", "Helvetica-Bold"},
    {"Helvetica,BoldItalic", "Helvetica-BoldOblique"},
    {"Helvetica,Italic", "Helvetica-Oblique"},
    {"Helvetica-BoldItalic", "Helvetica-BoldOblique"},
    {"Helvetica-Italic", "Helvetica-Oblique"},
    {"Symbol,Bold", "Symbol"},
    {"Symbol,BoldItalic", "Symbol"},
    {"Symbol,Italic", "Symbol"},
    {"TimesNewRoman", "Times-Roman"},
    {"TimesNewRoman,Bold", "Times-Bold"},
    {"TimesNewRoman,BoldItalic", "Times-BoldItalic"},
    {"TimesNewRoman,Italic", "Times-Italic"},
    {"TimesNewRoman-Bold", "Times-Bold"},
    {"TimesNewRoman-BoldItalic", "Times-BoldItalic"},
    {"TimesNewRoman-Italic", "Times-Italic"},
    {"TimesNewRomanPS", "Times-Roman"},
    {"TimesNewRomanPS-Bold", "Times-Bold"},
    {"TimesNewRomanPS-BoldItalic", "Times-BoldItalic"},
    {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic"},
    {"TimesNewRomanPS-BoldMT", "Times-Bold"},
    {"TimesNewRomanPS-Italic", "Times-Italic"},
    {"TimesNewRomanPS-ItalicMT", "Times-Italic"},
    {"TimesNewRomanPSMT", "Times-Roman"},
    {"TimesNewRomanPSMT,Bold", "Times-Bold"},
    {"TimesNewRomanPSMT,BoldItalic", "Times-BoldItalic"},
    {"TimesNewRomanPSMT,Italic", "Times-Italic"},
};

// The rows list bold before oblique or italic, so the indexes here are not consecutive. Serif,
// bold and italic gives 2 x 4 + 2 + 1 = 11, which is row 10, Times-BoldItalic.
const Base14FontMetrics* const base14Substitutes[12] = {
    &base14FontMetrics[0],  &base14FontMetrics[3],  &base14FontMetrics[1], &base14FontMetrics[2],
    &base14FontMetrics[4],  &base14FontMetrics[7],  &base14FontMetrics[5], &base14FontMetrics[6],
    &base14FontMetrics[12], &base14FontMetrics[11], &base14FontMetrics[9], &base14FontMetrics[10],
};

Base14WidthTable::Base14WidthTable(const Base14WidthList& list) : entries_(list.entries), size_(list.count) {
  heads_ = static_cast<int32_t*>(memAllocN(size_, sizeof(int32_t)));
  next_ = static_cast<int32_t*>(memAllocN(size_, sizeof(int32_t)));
  for (int i = 0; i < size_; ++i) heads_[i] = -1;
  // Each entry, in list order, goes to the head of its bucket's chain.
  for (int i = 0; i < size_; ++i) {
    uint32_t b = hashName(entries_[i].name) % static_cast<uint32_t>(size_);
    next_[i] = heads_[b];
    // Because entries are put in front, the later of two entries with the same name would be found
    // first.
    heads_[b] = i;
  }
}

Base14WidthTable::~Base14WidthTable() {
  memFree(heads_);
  memFree(next_);
}

bool Base14WidthTable::widthOf(const char* name, int* width) const {
  // An empty list has no buckets, and the modulo below would divide by zero.
  if (size_ <= 0) return false;
  for (int32_t i = heads_[hashName(name) % static_cast<uint32_t>(size_)]; i >= 0; i = next_[i]) {
    // Different names can share a bucket, so the name itself decides.
    if (std::strcmp(entries_[i].name, name) == 0) {
      *width = entries_[i].width;
      return true;
    }
  }
  // On a miss *width keeps the value the caller gave it.
  return false;
}

void initStandardFontWidths() {
  std::call_once(gWidthsOnce, [] {
    for (int i = 0; i < 14; ++i) base14FontMetrics[i].widths = new Base14WidthTable(base14WidthLists[i]);
  });
}

void buildBase14WidthTables() {
  std::lock_guard<std::mutex> lock(gCopyMutex);
  // Only the call that finds the count at 0 builds; later ones just raise it.
  if (gCopyUsers++ > 0) return;
  for (int i = 0; i < 14; ++i) base14FontMetricsCopy[i].widths = new Base14WidthTable(base14WidthLists[i]);
}

void freeBase14WidthTables() {
  std::lock_guard<std::mutex> lock(gCopyMutex);
  // A free without a build leaves the count at 0. After two builds the first free returns here
  // with 1 left, and the second deletes the tables.
  if (gCopyUsers == 0 || --gCopyUsers > 0) return;
  for (int i = 0; i < 14; ++i) {
    delete base14FontMetricsCopy[i].widths;
    base14FontMetricsCopy[i].widths = nullptr;
  }
}

Base14FontMetrics* findBase14FontMetrics(const char* name) {
  for (Base14FontMetrics& row : base14FontMetrics) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

// Standard names are not aliases of themselves: "Arial, Bold" gives "Helvetica-Bold", but
// "Helvetica" gives null.
const char* findBase14Alias(const char* name) {
  char compact[256];
  size_t n = 0;
  for (const char* p = name; *p; ++p) {
    if (*p == ' ') continue;
    // One byte is kept for the terminator, so 255 non-blank characters fit and one more ends the
    // search.
    if (n + 1 >= sizeof compact) return nullptr;  // longer than any alias
    compact[n++] = *p;
  }
  compact[n] = '\0';
  int lo = 0, hi = kBase14AliasCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int cmp = std::strcmp(compact, base14AliasMap[mid].alias);
    if (cmp == 0) return base14AliasMap[mid].fontName;
    if (cmp < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}
