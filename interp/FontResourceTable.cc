#include "interp/FontResourceTable.h"

#include <algorithm>
#include <atomic>

#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "interp/GfxFont.h"
#include "interp/GfxFontCache.h"

namespace {

// Fonts given directly inside a direct Font dictionary have no object of their own to name
// them; they get ids from a counter, with a generation that no real object and no other
// direct font id can have, so the devices' font caches never mistake one for another.
constexpr int32_t kDirectFontGeneration = INT32_MAX;
std::atomic<int32_t> nextDirectFontId{0};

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
      id = {nextDirectFontId.fetch_add(1, std::memory_order_relaxed) & INT32_MAX, kDirectFontGeneration};
      stable = false;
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
