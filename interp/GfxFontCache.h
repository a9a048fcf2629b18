// GfxFontCache: the fonts of one page's content, kept by their object identity and resource
// name, so that forms, patterns and glyph procedures run many times over build each font
// once. It owns the fonts; only fonts whose identity is stable (given by reference, or
// inside a Font dictionary that is an object of its own) are kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "reader/PdfValue.h"

class GfxFont;

class GfxFontCache {
 public:
  GfxFontCache() = default;
  ~GfxFontCache();
  GfxFontCache(const GfxFontCache&) = delete;
  GfxFontCache& operator=(const GfxFontCache&) = delete;

  // The font of this identity and tag, or null.
  GfxFont* find(const ObjRef& id, const char* tag) const;
  // Takes the font over (keyed by its id and tag).
  void add(GfxFont* font);
  size_t size() const { return fonts_.size(); }

 private:
  static uint64_t keyOf(const ObjRef& id) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(id.num)) << 32) | static_cast<uint32_t>(id.gen);
  }
  std::unordered_multimap<uint64_t, GfxFont*> fonts_;
};
