/*
 * Builds a composite font from its Type 0 dictionary and then splits strings into characters with
 * metrics. The constructor reads the descendant font, picks a Unicode table, loads the CMap and
 * last fills the metric tables through readCidRanges. decodeNextChar later takes bytes through the
 * CMap to a CID, and looks that CID up with findRange in the same tables. findRange bisects, so it
 * depends on the sort that ends readCidRanges. Metrics are stored in text space units, that is,
 * the file's numbers times 0.001.
 */
#include "interp/GfxCIDFont.h"

#include <algorithm>
#include <cstring>

#include "foundation/ErrorReport.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"
#include "reader/CodeToCidMap.h"
#include "reader/CodeToUnicodeTable.h"
#include "reader/EngineSettings.h"

namespace {

// Appends to a growable array; false (and nothing appended) when memory runs out.
template <typename T>
bool appendRange(T** array, int32_t* count, int32_t* capacity, const T& value) {
  // Capacity goes 16, 32, 64 and so on, so a long metrics array costs few reallocations.
  if (*count == *capacity) {
    int64_t grown = *capacity ? 2 * static_cast<int64_t>(*capacity) : 16;
    // The doubled size is computed in 64 bits and checked before it is narrowed to int32_t. With
    // 32-byte entries the limit is 67108863, so a request for 67108864 entries is refused.
    if (grown > INT32_MAX / static_cast<int64_t>(sizeof(T))) return false;
    T* bigger = static_cast<T*>(tryMemRealloc(*array, grown * static_cast<int64_t>(sizeof(T))));
    // The caller's pointer and capacity change only after success, so the ranges read so far stay
    // owned and usable.
    if (!bigger) return false;
    *array = bigger;
    *capacity = static_cast<int32_t>(grown);
  }
  (*array)[(*count)++] = value;
  return true;
}

// The range holding the CID in ranges sorted by first CID, or null.
template <typename T>
const T* findRange(const T* ranges, int32_t count, uint32_t cid) {
  // This test sets up what the bisection keeps true: ranges[lo].first <= cid, and hi is either
  // count or a range that starts above cid.
  if (count == 0 || cid < ranges[0].first) return nullptr;
  int32_t lo = 0, hi = count;
  while (hi - lo > 1) {
    int32_t mid = (lo + hi) / 2;
    if (ranges[mid].first > cid) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // Only the last range that starts at or below the CID is tested. With ranges 1..5 and 10..20,
  // CID 7 selects 1..5, fails on its last CID and gives null, so the caller uses its default.
  return ranges[lo].last >= cid ? &ranges[lo] : nullptr;
}

// Reads a W or W2 array of CID metrics into ranges sorted by first CID: entries are
// "first last v1..vN" (one range) or "first [v1..vN v1..vN ...]" (consecutive CIDs), with N
// numbers per CID; make builds a range from its CIDs and numbers. A bad entry is reported
// with message and skipped; a shortage of memory keeps what was read.
template <int N, typename T, typename Make>
void readCidRanges(PdfArray* a, const char* message, T** ranges, int32_t* count, Make make) {
  int32_t capacity = 0;
  const int n = a->length();
  for (int i = 0; i + 1 < n;) {
    ScopedValue e0, e1;
    a->itemAt(i, e0.ptr());
    a->itemAt(i + 1, e1.ptr());
    double values[N];
    if (e0->isInt() && e1->isInt()) {
      // The last number of the entry sits at i + 1 + N. For N = 1 and the array [1 5 500], that is
      // index 2 of 3, so the entry is complete.
      bool good = i + 1 + N < n;
      for (int k = 0; good && k < N; ++k) good = a->numberAt(i + 2 + k, &values[k]);
      if (good) {
        if (!appendRange(ranges, count, &capacity,
                         make(static_cast<uint32_t>(e0->intValue()), static_cast<uint32_t>(e1->intValue()), values))) {
          break;
        }
      } else {
        reportError(-1, "%s", message);
      }
      // A complete entry is stepped over whole even if a number in it was bad. One cut off by the
      // end of the array advances by a single element, so the loop still ends.
      i += i + 1 + N < n ? 2 + N : 1;
    } else if (e0->isInt() && e1->isArray()) {
      PdfArray* list = e1->arrayValue();
      uint32_t cid = static_cast<uint32_t>(e0->intValue());
      bool full = true;
      // The CID advances in the loop header, so a bad group also uses up its CID and the later
      // ones stay aligned. For 120 [400 /X 600], CID 120 gets 400, 121 is skipped and 122 gets
      // 600. Leftover numbers too few for a group are ignored.
      for (int j = 0; j + N - 1 < list->length(); j += N, ++cid) {
        bool good = true;
        for (int k = 0; good && k < N; ++k) good = list->numberAt(j + k, &values[k]);
        if (!good) {
          reportError(-1, "%s", message);
          continue;
        }
        if (!appendRange(ranges, count, &capacity, make(cid, cid, values))) {
          full = false;
          break;
        }
      }
      // Out of memory ends the outer loop too, but not the function: the ranges already stored
      // must still be sorted below.
      if (!full) break;
      i += 2;
    } else {
      reportError(-1, "%s", message);
      ++i;
    }
  }
  // findRange needs this order, and the file may list its CIDs in any order. The sort is not
  // stable, so which of two ranges with the same first CID comes later is not defined.
  std::sort(*ranges, *ranges + *count, [](const T& x, const T& y) { return x.first < y.first; });
}

}  // namespace

// Reads the font in dependency order: the collection name is needed for both the Unicode table and
// the CMap. ok_ is set at the very end, so each early return leaves a font that was not marked
// usable, though its destructor can still run on whatever was loaded.
GfxCIDFont::GfxCIDFont(XrefResolver* xref, const char* tag, ObjRef id, ByteString* name, PdfDict* fontDict)
    : GfxFont(tag, id, name, fontCIDType0) {
  ScopedValue descendants, descendant;
  if (!fontDict->lookupValue("DescendantFonts", descendants.ptr())->isArray()) {
    reportError(-1, "Missing DescendantFonts entry in Type 0 font");
    return;
  }
  if (!descendants->arrayValue()->itemAt(0, descendant.ptr())->isDict()) {
    reportError(-1, "Bad descendant font in Type 0 font");
    return;
  }
  PdfDict* desc = descendant->dictValue();
  ScopedValue v;
  if (desc->lookupIsName("Subtype", "CIDFontType0")) {
    kind_ = fontCIDType0;
  } else if (desc->lookupIsName("Subtype", "CIDFontType2")) {
    kind_ = fontCIDType2;
  } else {
    // An unknown subtype is only reported. kind_ keeps the fontCIDType0 passed to the base class
    // and loading goes on.
    desc->lookupValue("Subtype", v.ptr());
    reportError(-1, "Unknown Type 0 descendant font type '%s'", v->isName() ? v->nameText() : "???");
  }

  // Done before the collection and CMap checks, so the descriptor has been processed even when one
  // of them ends the constructor.
  loadDescriptor(xref, desc);

  ByteString collection;
  {
    ScopedValue info, registry, ordering;
    if (!desc->lookupValue("CIDSystemInfo", info.ptr())->isDict()) {
      reportError(-1, "Missing CIDSystemInfo dictionary in Type 0 descendant font");
      return;
    }
    if (!info->dictValue()->lookupValue("Registry", registry.ptr())->isString() ||
        !info->dictValue()->lookupValue("Ordering", ordering.ptr())->isString()) {
      reportError(-1, "Invalid CIDSystemInfo dictionary in Type 0 descendant font");
      return;
    }
    // Registry and ordering are joined with a hyphen, as in "Adobe-Identity", which is the key for
    // the lookups below.
    collection.appendString(registry->stringValue())->appendChar('-')->appendString(ordering->stringValue());
  }

  // Unicode: the font's ToUnicode stream maps its character codes; a collection's
  // cidToUnicode file maps CIDs.
  unicode_ = applyToUnicodeStream(fontDict, 16, nullptr);
  // Recorded before the fallback below can fill unicode_, because decodeNextChar uses this flag to
  // choose between character code and CID as the lookup key.
  unicodeByCode_ = unicode_ != nullptr;
  // The Identity and UCS collections are left without a table here and without an error message.
  if (!unicode_ && !collection.equals("Adobe-Identity") && !collection.equals("Adobe-UCS")) {
    unicode_ = globalEngineSettings ? globalEngineSettings->loadCIDToUnicode(collection.text()) : nullptr;
    if (!unicode_) reportError(-1, "Unknown character collection '%s'", collection.text());
  }
  if (name_ && globalEngineSettings) {
    // A table found under the font's name refines the result. Without another table it is used
    // directly, with the reference it came with, and is looked up by CID since unicodeByCode_ is
    // false.
    if (CodeToUnicodeTable* u2u = globalEngineSettings->loadUnicodeToUnicode(name_->text())) {
      if (!unicode_) {
        unicode_ = u2u;
      } else {
        // A table shared with other fonts (a collection's, from the cache) is copied first.
        if (unicode_->isShared()) {
          // The copy is made before the reference is dropped, since the release could end the
          // table's life.
          CodeToUnicodeTable* own = unicode_->copy();
          unicode_->release();
          unicode_ = own;
        }
        // Chains the two tables: if code 5 gives U+0041 and u2u turns U+0041 into U+0391, code 5
        // then gives U+0391. Only the first value of a sequence is looked up, and entries without
        // a result in u2u keep their old mapping.
        for (uint32_t c = 0; c < unicode_->length(); ++c) {
          uint32_t u[CodeToUnicodeTable::kMaxValues], mapped[CodeToUnicodeTable::kMaxValues];
          if (unicode_->toUnicode(c, u, CodeToUnicodeTable::kMaxValues) < 1) continue;
          int n = u2u->toUnicode(u[0], mapped, CodeToUnicodeTable::kMaxValues);
          if (n > 0) unicode_->setMapping(c, mapped, n);
        }
        u2u->release();
      }
    }
  }

  if (!fontDict->lookupValue("Encoding", v.reset())->isName()) {
    reportError(-1, "Missing or invalid Encoding entry in Type 0 font");
    return;
  }
  cMap_ = globalEngineSettings ? globalEngineSettings->loadCMap(collection.text(), v->nameText()) : nullptr;
  if (!cMap_) {
    reportError(-1, "Unknown CMap '%s' for character collection '%s'", v->nameText(), collection.text());
    return;
  }

  // Read only for CIDFontType2, so cidToGid_ stays null for the other kind.
  if (kind_ == fontCIDType2) readCidToGidMap(desc);
  if (desc->lookupValue("DW", v.reset())->isInt()) defaultWidth_ = 0.001 * v->intValue();
  readWidths(desc);
  readVerticalMetrics(desc);
  ok_ = true;
}

// The CMap and the Unicode table are reference counted and may be in use elsewhere, so they are
// released. The three arrays belong to this font alone and are freed.
GfxCIDFont::~GfxCIDFont() {
  if (cMap_) cMap_->release();
  if (unicode_) unicode_->release();
  memFree(widths_);
  memFree(verticals_);
  memFree(cidToGid_);
}

void GfxCIDFont::readCidToGidMap(PdfDict* desc) {
  ScopedValue v;
  desc->lookupValue("CIDToGIDMap", v.ptr());
  if (v->isStream()) {
    int length;
    bool tooLong;
    char* bytes = readWholeStream(v->streamValue(), 2 * static_cast<int64_t>(limits::kMaxCidToGidEntries), &length,
                                  &tooLong);
    // Two bytes make one entry, so an odd last byte is dropped. The index into the map is the CID.
    cidToGidLength_ = length / 2;
    if (cidToGidLength_ > 0) {
      cidToGid_ = static_cast<uint16_t*>(memAllocN(cidToGidLength_, sizeof(uint16_t)));
      for (int i = 0; i < cidToGidLength_; ++i) {
        // Entries are stored high byte first: 01 2C gives glyph 300. The casts to unsigned char
        // keep bytes from 80 up from being sign-extended.
        cidToGid_[i] = static_cast<uint16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                             static_cast<unsigned char>(bytes[2 * i + 1]));
      }
    }
    memFree(bytes);
  } else if (!v->isNull() && !v->isNone() && !v->isNameEqual("Identity")) {
    reportError(-1, "Invalid CIDToGIDMap entry in CID font");
  }
}

void GfxCIDFont::readWidths(PdfDict* desc) {
  ScopedValue w;
  if (!desc->lookupValue("W", w.ptr())->isArray()) return;
  // A width of 500 is stored as 0.5, the same scale as defaultWidth_.
  readCidRanges<1>(w->arrayValue(), "Bad widths array in Type 0 font", &widths_, &widthCount_,
                   [](uint32_t first, uint32_t last, const double* v) { return CidWidthRange{first, last, 0.001 * v[0]}; });
}

void GfxCIDFont::readVerticalMetrics(PdfDict* desc) {
  ScopedValue v;
  // DW2 replaces the defaults only when it has exactly two elements, and each number is taken on
  // its own, so one bad element does not discard the other.
  if (desc->lookupValue("DW2", v.ptr())->isArray() && v->arrayValue()->length() == 2) {
    double x;
    if (v->arrayValue()->numberAt(0, &x)) defaultOriginY_ = 0.001 * x;
    if (v->arrayValue()->numberAt(1, &x)) defaultHeight_ = 0.001 * x;
  }
  if (!desc->lookupValue("W2", v.reset())->isArray()) return;
  // The three numbers are the vertical advance and then the origin's x and y: -1000 500 880
  // becomes height -1, originX 0.5 and originY 0.88.
  readCidRanges<3>(v->arrayValue(), "Bad widths (W2) array in Type 0 font", &verticals_, &verticalCount_,
                   [](uint32_t first, uint32_t last, const double* m) {
                     return CidVerticalRange{first, last, 0.001 * m[0], 0.001 * m[1], 0.001 * m[2]};
                   });
}

int GfxCIDFont::writingMode() const { return cMap_ ? cMap_->writingMode() : 0; }

const char* GfxCIDFont::cmapCollection() const { return cMap_ ? cMap_->collection().text() : nullptr; }

// The reference is added for the caller, so the table can outlive this font.
CodeToUnicodeTable* GfxCIDFont::retainUnicodeTable() const {
  if (unicode_) unicode_->addRef();
  return unicode_;
}

double GfxCIDFont::widthOfCid(uint32_t cid) const {
  const CidWidthRange* r = findRange(widths_, widthCount_, cid);
  return r ? r->width : defaultWidth_;
}

int GfxCIDFont::decodeNextChar(const char* bytes, int count, uint32_t* code, uint32_t* unicode, int capacity,
                               int* unicodeCount, double* dx, double* dy, double* originX, double* originY) const {
  *unicodeCount = 0;
  *dx = *dy = *originX = *originY = 0;
  // Without a CMap one byte is consumed with no Unicode and no advance, so a loop over the string
  // still moves on.
  if (!cMap_) {
    *code = 0;
    return 1;
  }
  int used;
  uint32_t cid = cMap_->lookup(bytes, count, &used);
  // An Identity map counts two bytes even when one is left.
  if (used > count) used = count;
  // At least one byte is reported as used, for the same reason.
  if (used < 1) used = 1;
  *code = cid;
  // A ToUnicode table is keyed by the raw code, rebuilt from its bytes high byte first: 12 34
  // gives 0x1234. Other tables are keyed by the CID.
  if (unicode_) {
    uint32_t key = cid;
    if (unicodeByCode_) {
      key = 0;
      for (int i = 0; i < used; ++i) key = (key << 8) | static_cast<unsigned char>(bytes[i]);
    }
    *unicodeCount = unicode_->toUnicode(key, unicode, capacity);
  }
  // Horizontal writing sets dx alone. Vertical writing leaves dx at 0 and sets dy and the origin;
  // with no matching range and a glyph width of 0.5, the initial defaults give dy -1, originX 0.25
  // and originY 0.88.
  if (cMap_->writingMode() == 0) {
    *dx = widthOfCid(cid);
  } else if (const CidVerticalRange* r = findRange(verticals_, verticalCount_, cid)) {
    *dy = r->height;
    *originX = r->originX;
    *originY = r->originY;
  } else {
    // The default position vector is (w0 / 2, DW2[0]), w0 being the glyph's own width.
    *dy = defaultHeight_;
    *originX = widthOfCid(cid) / 2;
    *originY = defaultOriginY_;
  }
  return used;
}
