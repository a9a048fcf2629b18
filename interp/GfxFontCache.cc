/*
 * Owns the added fonts under a key packed from object number and generation; since fonts can share
 * that key, a lookup also compares their tags.
 */
#include "interp/GfxFontCache.h"

#include "foundation/ByteString.h"
#include "interp/GfxFont.h"

GfxFontCache::~GfxFontCache() {
  for (auto& entry : fonts_) delete entry.second;
}

GfxFont* GfxFontCache::find(const ObjRef& id, const char* tag) const {
  auto range = fonts_.equal_range(keyOf(id));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->tag().equals(tag)) return it->second;
  }
  return nullptr;
}

void GfxFontCache::add(GfxFont* font) { fonts_.emplace(keyOf(font->id()), font); }
