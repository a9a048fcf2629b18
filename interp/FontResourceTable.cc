#include "interp/FontResourceTable.h"

#include <algorithm>
#include <atomic>

#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "interp/GfxFont.h"
#include "interp/GfxFontCache.h"

namespace {

// Fonts given directly inside a direct Font dictionary have no object of their own to name
// them. They are named after the place the reader found their dictionary: the indirect
// object holding it and its place among that object's dictionaries, so every table built
// over the same resources (the device's set-up and each page) gives the same id, and no
// other font shares it. The generation is negative, which no real object's is, nor the ids
// of fonts in an indirect Font dictionary. A dictionary the reader did not place (one made
// in memory) takes an id from a counter, with a generation no other id can have.
constexpr int32_t kDirectFontGeneration = INT32_MAX;
constexpr int32_t kMaxPlacedIndex = 32766;
std::atomic<int32_t> nextDirectFontId{0};

ObjRef directFontId(PdfDict* fontDict) {
  const ObjRef origin = fontDict->origin();
  const int32_t index = fontDict->originIndex();
  if (index >= 0 && index <= kMaxPlacedIndex && origin.num > 0 && origin.gen >= 0 && origin.gen < 65536) {
    return {origin.num, -(1 + index * 65536 + origin.gen)};
  }
  return {nextDirectFontId.fetch_add(1, std::memory_order_relaxed) & INT32_MAX, kDirectFontGeneration};
}

}  // namespace

FontResourceTable::FontResourceTable(XrefResolver* xref, const ObjRef* fontDictRef, PdfDict* fontDict,
                                     GfxFontCache* cache) {
  count_ = fontDict->length();
  if (count_ <= 0) return;
  fonts_ = static_cast<GfxFont**>(memAllocN(count_, sizeof(GfxFont*)));
  owned_ = static_cast<bool*>(memAllocN(count_, sizeof(bool)));
  for (int i = 0; i < count_; ++i) {
    fonts_[i] = nullptr;
    owned_[i] = false;
    ScopedValue raw, value;
    fontDict->rawValueAt(i, raw.ptr());
    fontDict->valueAt(i, value.ptr());
    if (!value->isDict()) {
      reportError(-1, "font resource is not a dictionary");
      continue;
    }
    ObjRef id;
    bool stable = true;
    if (raw->isRef()) {
      id = raw->refValue();
    } else if (fontDictRef) {
      // Real generations stay below 65536, so these are no real object's.
      id = {i, static_cast<int32_t>(std::min<int64_t>(int64_t(fontDictRef->num) + 100000, INT32_MAX - 1))};
    } else {
      id = directFontId(value->dictValue());
      // A dictionary the reader did not place gets a fresh id each time: never shared.
      stable = id.gen != kDirectFontGeneration;
    }
    if (stable && cache) {
      if (GfxFont* known = cache->find(id, fontDict->keyAt(i))) {
        fonts_[i] = known;
        continue;
      }
    }
    GfxFont* font = GfxFont::fromDict(xref, fontDict->keyAt(i), id, value->dictValue());
    if (font && !font->isOk()) {
      delete font;
      font = nullptr;
    }
    fonts_[i] = font;
    if (font && stable && cache) {
      cache->add(font);
    } else {
      owned_[i] = font != nullptr;
    }
  }
}

FontResourceTable::~FontResourceTable() {
  for (int i = 0; i < count_; ++i) {
    if (owned_[i]) delete fonts_[i];
  }
  memFree(fonts_);
  memFree(owned_);
}

GfxFont* FontResourceTable::findByTag(const char* tag) const {
  for (int i = 0; i < count_; ++i) {
    if (fonts_[i] && fonts_[i]->tag().equals(tag)) return fonts_[i];
  }
  return nullptr;
}
