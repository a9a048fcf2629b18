// The raster output device's text: finding and loading the font file of the current font
// (from the glyph engine's cache, the embedded program, an external file, or a display font
// chosen by name or by a substitute of the standard fonts), painting glyphs in each render
// mode with the text clip, and Type 3 glyphs rendered once into small bitmaps kept in up to
// eight caches.
#include <cmath>
#include <cstring>
#include <utility>

#include "devices/SplashOutputDev.h"
#include "devices/Type3GlyphCache.h"
#include "fontfile/FoFiTrueType.h"
#include "foundation/ByteString.h"
#include "foundation/ErrorReport.h"
#include "foundation/Memory.h"
#include "foundation/PtrList.h"
#include "interp/Gfx8BitFont.h"
#include "interp/GfxCIDFont.h"
#include "interp/GfxColorSpace.h"
#include "interp/GraphicsState.h"
#include "platform/Files.h"
#include "raster/SplashFont.h"
#include "raster/SplashFontCache.h"
#include "raster/SplashFontFile.h"
#include "raster/SplashFontFileID.h"
#include "raster/SplashPattern.h"
#include "raster/SplashPixmap.h"
#include "raster/SplashRasterizer.h"
#include "raster/SplashVectorPath.h"
#include "reader/CodeToCidMap.h"
#include "reader/CodeToUnicodeTable.h"
#include "reader/DisplayFontParam.h"
#include "reader/EngineSettings.h"
#include "reader/StandardFontData.h"
#include "reader/Stream.h"

// A loaded font file is known by its font's object reference; the substitute row tells a
// file that stands in for a font by its flags (its widths are matched to the font's).
class SplashOutFontFileID : public SplashFontFileID {
 public:
  SplashOutFontFileID(ObjRef refA, int substituteRowA) : ref(refA), substituteRow(substituteRowA) {}
  bool equals(const SplashFontFileID* other) const override {
    const SplashOutFontFileID* o = dynamic_cast<const SplashOutFontFileID*>(other);
    return o && o->ref.num == ref.num && o->ref.gen == ref.gen;
  }
  ObjRef ref;
  int substituteRow;
};

// An open Type 3 glyph: the cache it may go into, and while its procedure draws into a glyph
// bitmap, the page raster to return to.
struct Type3GlyphFrame {
  uint16_t code;
  Type3GlyphCache* cache;  // null: drawn directly, not cached
  bool boundsSeen;         // only the first d1 of a glyph counts
  // The glyph's state when it opened: a d1 under a q of the procedure is not cached, since
  // the matching Q would pop the glyph rasteriser's state instead of the page's.
  const GraphicsState* openState;
  SplashPixmap* savedPixmap;
  SplashRasterizer* savedRasterizer;
  double savedX, savedY;
  Type3GlyphFrame* next;
};

namespace {

// The standard fonts that stand in for fonts without a file, by font flags, with the width
// of "m" by which a narrower font is matched.
struct SubstituteRow {
  const char* name;
  double mWidth;
};
const SubstituteRow kSubstituteFonts[16] = {
    {"Helvetica", 0.833},       {"Helvetica-Oblique", 0.833}, {"Helvetica-Bold", 0.889},
    {"Helvetica-BoldOblique", 0.889}, {"Times-Roman", 0.788}, {"Times-Italic", 0.722},
    {"Times-Bold", 0.833},      {"Times-BoldItalic", 0.778},  {"Courier", 0.6},
    {"Courier-Oblique", 0.6},   {"Courier-Bold", 0.6},        {"Courier-BoldOblique", 0.6},
    {"Symbol", 0.576},          {"Symbol", 0.576},            {"Symbol", 0.576},
    {"Symbol", 0.576},
};

const char* nameOf(const GfxFont* font) {
  return font->baseFontName() ? font->baseFontName()->text() : "(unnamed)";
}

// The first (3, 1) or platform 0 cmap of a TrueType program, or -1.
int unicodeCmapOf(const FoFiTrueType* ff) {
  for (int i = 0; i < ff->cmapCount(); ++i) {
    if ((ff->cmapPlatformId(i) == 3 && ff->cmapEncodingId(i) == 1) || ff->cmapPlatformId(i) == 0) return i;
  }
  return -1;
}

// The CID-to-glyph map of a composite font drawn with a TrueType display font: each CID's
// Unicode value looked up in the file's Unicode cmap. The font's table maps CIDs, or, when
// it came from a ToUnicode stream, character codes, which the CMap turns into CIDs.
uint16_t* displayFontCidMap(const GfxCIDFont* font, const FoFiTrueType* ff, int* length) {
  *length = 0;
  CodeToUnicodeTable* table = font->retainUnicodeTable();
  if (!table) {
    reportError(-1, "Couldn't find a mapping to Unicode for font '%s'", nameOf(font));
    return nullptr;
  }
  uint16_t* map = nullptr;
  const int cmap = ff ? unicodeCmapOf(ff) : -1;
  const bool byCode = font->unicodeTableByCode() && !font->cMap()->isIdentity();
  const uint32_t codes = table->length() < 0x10000 ? table->length() : 0x10000;
  if (cmap >= 0 && codes > 0) {
    // By CID the map has one entry per code; by code the CIDs are at most 16-bit.
    const int n = byCode ? 0x10000 : static_cast<int>(codes);
    map = static_cast<uint16_t*>(memAllocN(n, sizeof(uint16_t)));
    std::memset(map, 0, sizeof(uint16_t) * n);
    // The font's glyph of every Unicode value of the plane at once: a collection maps tens
    // of thousands of CIDs, each a search through the cmap otherwise.
    uint16_t* bmp = nullptr;
    if (codes >= 4096) {
      bmp = static_cast<uint16_t*>(memAllocN(0x10000, sizeof(uint16_t)));
      ff->glyphIdsForBmp(cmap, bmp);
    }
    for (uint32_t c = 0; c < codes; ++c) {
      uint32_t u[CodeToUnicodeTable::kMaxValues];
      if (table->toUnicode(c, u, CodeToUnicodeTable::kMaxValues) < 1) continue;
      uint32_t cid = c;
      if (byCode) {
        const char bytes[2] = {static_cast<char>(c >> 8), static_cast<char>(c)};
        int used;
        cid = c < 0x100 ? font->cMap()->lookup(bytes + 1, 1, &used) : font->cMap()->lookup(bytes, 2, &used);
        if (cid >= 0x10000) continue;
      }
      const int gid = bmp && u[0] < 0x10000 ? bmp[u[0]] : ff->glyphIdForCode(cmap, static_cast<int>(u[0]));
      map[cid] = static_cast<uint16_t>(gid > 0 && gid <= 0xFFFF ? gid : 0);
      if (static_cast<int>(cid) + 1 > *length) *length = static_cast<int>(cid) + 1;
    }
    memFree(bmp);
    if (!byCode) *length = n;
  }
  table->release();
  return map;
}

}  // namespace

// ---------------------------------------------------------------- fonts

void SplashOutputDev::loadCurrentFont(GraphicsState* state) {
  fontChanged_ = false;
  currentFont_ = nullptr;
  GfxFont* font = state->font;
  if (!font || font->kind() == fontType3 || !fontCache_) return;

  // Looked up by a key on the stack: a heap id is made only for a file that is to be loaded.
  const SplashOutFontFileID key(font->id(), -1);
  SplashFontFile* file = fontCache_->findFile(&key);
  if (!file) {
    SplashOutFontFileID* id = new SplashOutFontFileID(font->id(), -1);
    const char* fileName = nullptr;
    // An embedded program is read into memory and opened there.
    SplashFontProgram program;
    bool embedded = false;
    FontKind kind = font->kind();
    bool displayFont = false;
    if (!font->isEmbedded() && !font->externalFile()) {
      DisplayFontParam* param = nullptr;
      EngineSettings* settings = globalEngineSettings;
      if (!font->isComposite()) {
        if (settings && font->baseFontName()) param = settings->findDisplayFont(font->baseFontName()->text());
        if (!param) {
          int row = font->isFixedWidth() ? 8 : font->isSerif() ? 4 : 0;
          if (font->isBold()) row += 2;
          if (font->isItalic()) row += 1;
          id->substituteRow = row;
          if (settings) param = settings->findDisplayFont(kSubstituteFonts[row].name);
        }
      } else if (settings) {
        const char* collection = static_cast<GfxCIDFont*>(font)->cmapCollection();
        if (collection) {
          param = settings->findDisplayCIDFont(font->baseFontName() ? font->baseFontName()->text() : nullptr,
                                               collection);
        }
      }
      if (!param) {
        reportError(-1, "Couldn't find a font for '%s'", nameOf(font));
        delete id;
        return;
      }
      fileName = param->file->text();
      displayFont = true;
      if (param->kind == displayFontType1) {
        kind = font->isComposite() ? fontCIDType0 : fontType1;
      } else {
        kind = font->isComposite() ? fontCIDType2 : fontTrueType;
      }
    } else if (!font->isEmbedded()) {
      fileName = font->externalFile()->text();
    } else {
      ScopedValue ref, stream;
      ref->makeRef(font->embeddedFontRef().num, font->embeddedFontRef().gen);
      if (!ref->resolve(xref_, stream.ptr())->isStream()) {
        reportError(-1, "Embedded font object is wrong type");
        delete id;
        return;
      }
      if (!readFontProgram(stream->streamValue(), &program)) {
        delete id;
        return;
      }
      embedded = true;
    }

    switch (kind) {
      case fontType1:
      case fontType1C:
      case fontType1COT: {
        const char* const* encoding = font->isComposite() ? nullptr : static_cast<Gfx8BitFont*>(font)->encoding();
        file = embedded ? fontCache_->loadType1Program(id, std::move(program), encoding)
                        : fontCache_->loadType1File(id, fileName, false, encoding);
        break;
      }
      case fontTrueType:
      case fontTrueTypeOT: {
        uint16_t* map = nullptr;
        // A font file parsed for its map goes on to the font cache, not parsed again there.
        FoFiTrueType* parsedFile = nullptr;
        if (!font->isComposite()) {
          FoFiTrueType* ff = nullptr;
          if (!embedded) {
            ff = FoFiTrueType::fromFile(fileName);
          } else if (program.size() <= static_cast<size_t>(INT32_MAX)) {
            ff = FoFiTrueType::fromBuffer(reinterpret_cast<const char*>(program.data()),
                                          static_cast<int>(program.size()));
          }
          if (ff) {
            map = static_cast<Gfx8BitFont*>(font)->buildTrueTypeGlyphMap(ff);
            if (embedded) {
              delete ff;
            } else {
              parsedFile = ff;
            }
          }
        }
        file = embedded ? fontCache_->loadTrueTypeProgram(id, std::move(program), map, map ? 256 : 0)
                        : fontCache_->loadTrueTypeFile(id, fileName, false, map, map ? 256 : 0, parsedFile);
        break;
      }
      case fontCIDType0:
      case fontCIDType0C:
        file = embedded ? fontCache_->loadCidCffProgram(id, std::move(program))
                        : fontCache_->loadCidCffFile(id, fileName, false);
        break;
      case fontCIDType0COT:
        file = embedded ? fontCache_->loadOpenTypeCidProgram(id, std::move(program))
                        : fontCache_->loadOpenTypeCidFile(id, fileName, false);
        break;
      case fontCIDType2:
      case fontCIDType2OT: {
        GfxCIDFont* cid = static_cast<GfxCIDFont*>(font);
        uint16_t* map = nullptr;
        int length = 0;
        FoFiTrueType* parsedFile = nullptr;
        if (displayFont) {
          // Without a map from CIDs to the display font's glyphs, its glyph numbers would
          // be taken for CIDs and draw the wrong characters: the font is left out instead.
          parsedFile = FoFiTrueType::fromFile(fileName);
          map = displayFontCidMap(cid, parsedFile, &length);
          if (!map) {
            delete parsedFile;
            break;
          }
        } else if (cid->cidToGidMap()) {
          length = cid->cidToGidLength();
          map = static_cast<uint16_t*>(memAllocN(length, sizeof(uint16_t)));
          std::memcpy(map, cid->cidToGidMap(), sizeof(uint16_t) * length);
        }
        if (embedded) {
          delete parsedFile;
          file = fontCache_->loadTrueTypeProgram(id, std::move(program), map, length);
        } else {
          file = fontCache_->loadTrueTypeFile(id, fileName, false, map, length, parsedFile);
        }
        break;
      }
      default:
        break;
    }
    if (!file) {
      // Other kinds draw nothing, silently; a file the glyph engine refuses is reported.
      if (kind != fontUnknownType && kind != fontType3) reportError(-1, "Couldn't create a font for '%s'", nameOf(font));
      delete id;
      return;
    }
  }

  // The glyph text matrix; a substitute is narrowed to the font's own width of "m".
  const double s = state->fontSize, h = state->horizScaling;
  const double* t = state->textMatrix;
  double m[4] = {s * t[0] * h, t[1] * s * h, t[2] * s, t[3] * s};
  const int row = static_cast<SplashOutFontFileID*>(file->id())->substituteRow;
  if (row >= 0 && !font->isComposite() && !font->isSymbolic()) {
    const Gfx8BitFont* simple = static_cast<const Gfx8BitFont*>(font);
    for (int code = 0; code < 256; ++code) {
      const char* name = simple->glyphName(code);
      if (name && std::strcmp(name, "m") == 0) {
        const double w = simple->width(code);
        if (w > 0.01 && w < 0.9 * kSubstituteFonts[row].mWidth) {
          m[0] *= w / kSubstituteFonts[row].mWidth;
          m[2] *= w / kSubstituteFonts[row].mWidth;
        }
        break;
      }
    }
  }
  currentFont_ = fontCache_->scaledFont(file, m, rasterizer_->currentMatrix());
}

SplashFont* SplashOutputDev::getSubstituteFont(const char* name, const double* textMatrix) {
  // The cache may let the current font go to make room: the next glyph looks it up again.
  fontChanged_ = true;
  currentFont_ = nullptr;
  int row = -1;
  for (int i = 0; i < 16 && row < 0; ++i) {
    if (std::strcmp(kSubstituteFonts[i].name, name) == 0) row = i;
  }
  if (row < 0 || !fontCache_) return nullptr;
  const SplashOutFontFileID key(ObjRef{row, -1}, -1);
  SplashFontFile* file = fontCache_->findFile(&key);
  if (!file) {
    SplashOutFontFileID* id = new SplashOutFontFileID(ObjRef{row, -1}, -1);
    DisplayFontParam* param = globalEngineSettings ? globalEngineSettings->findDisplayFont(name) : nullptr;
    if (param && param->kind == displayFontType1) {
      file = fontCache_->loadType1File(id, param->file->text(), false, winAnsiEncoding);
    } else if (param && param->kind == displayFontTrueType) {
      FoFiTrueType* ff = FoFiTrueType::fromFile(param->file->text());
      const int cmap = ff ? unicodeCmapOf(ff) : -1;
      if (cmap >= 0) {
        uint16_t* map = static_cast<uint16_t*>(memAllocN(256, sizeof(uint16_t)));
        for (int code = 0; code < 256; ++code) {
          const char* glyph = winAnsiEncoding[code];
          const int u = glyph ? globalEngineSettings->unicodeForGlyphName(glyph) : 0;
          const int gid = u ? ff->glyphIdForCode(cmap, u) : 0;
          map[code] = static_cast<uint16_t>(gid > 0 && gid <= 0xFFFF ? gid : 0);
        }
        file = fontCache_->loadTrueTypeFile(id, param->file->text(), false, map, 256, ff);
      } else {
        delete ff;
      }
    }
    if (!file) {
      delete id;
      return nullptr;
    }
  }
  return fontCache_->scaledFont(file, textMatrix, rasterizer_->currentMatrix());
}

// ---------------------------------------------------------------- glyphs

void SplashOutputDev::paintGlyph(GraphicsState* state, double x, double y, double, double, double originX,
                                 double originY, uint32_t code, int, const uint32_t*, int) {
  const int mode = state->renderMode;
  if (mode == 3) return;
  if (fontChanged_) loadCurrentFont(state);
  if (!currentFont_) return;
  x -= originX;
  y -= originY;
  const int glyph = static_cast<int>(code);
  if (!(mode & 1) && !(state->fillColorSpace && state->fillColorSpace->paintsNothing())) {
    rasterizer_->fillChar(x, y, glyph, currentFont_);
  }
  // A glyph without an outline (a missing glyph, a bitmap font) is not stroked or clipped.
  const bool stroke =
      ((mode & 3) == 1 || (mode & 3) == 2) && !(state->strokeColorSpace && state->strokeColorSpace->paintsNothing());
  if (!stroke && !(mode & 4)) return;
  SplashVectorPath* outline = currentFont_->glyphOutline(glyph);
  if (!outline) return;
  outline->translate(x, y);
  if (stroke) rasterizer_->stroke(*outline);
  if (!(mode & 4)) {
    delete outline;
  } else if (textClipPath_) {
    textClipPath_->appendPath(*outline);
    delete outline;
  } else {
    textClipPath_ = outline;
  }
}

void SplashOutputDev::finishTextObject(GraphicsState*) {
  if (!textClipPath_) return;
  rasterizer_->intersectClipPath(*textClipPath_, false);
  delete textClipPath_;
  textClipPath_ = nullptr;
}

void SplashOutputDev::saveTextClip() {
  savedTextClips_->push(textClipPath_);
  textClipPath_ = nullptr;
}

void SplashOutputDev::restoreTextClip() {
  const int n = savedTextClips_->length();
  if (n == 0) return;
  SplashVectorPath* outer = static_cast<SplashVectorPath*>(savedTextClips_->removeAt(n - 1));
  if (outer && textClipPath_) {
    outer->appendPath(*textClipPath_);
    delete textClipPath_;
  } else if (!outer) {
    outer = textClipPath_;
  }
  textClipPath_ = outer;
}

void SplashOutputDev::dropTextClips() {
  for (int i = 0; i < savedTextClips_->length(); ++i) delete savedTextClips_->getAs<SplashVectorPath>(i);
  while (savedTextClips_->length() > 0) savedTextClips_->removeAt(savedTextClips_->length() - 1);
  delete textClipPath_;
  textClipPath_ = nullptr;
}

// ---------------------------------------------------------------- Type 3 glyphs

bool SplashOutputDev::openType3Glyph(GraphicsState* state, double, double, double, double, uint32_t code,
                                     const uint32_t*, int) {
  // Every glyph that is not drawn from a cache opens a frame, which closeType3Glyph ends.
  Type3GlyphFrame* frame = new Type3GlyphFrame{static_cast<uint16_t>(code), nullptr, false, state, nullptr, nullptr,
                                               0, 0, type3Frames_};
  type3Frames_ = frame;
  GfxFont* font = state->font;
  if (!font || font->kind() != fontType3) return false;

  const double* ctm = state->ctm;
  Type3GlyphCache* cache = nullptr;
  for (int i = 0; i < type3CacheCount_; ++i) {
    if (type3Caches_[i]->isFor(font->id(), ctm)) {
      cache = type3Caches_[i];
      for (int j = i; j > 0; --j) type3Caches_[j] = type3Caches_[j - 1];
      type3Caches_[0] = cache;
      break;
    }
  }
  if (!cache) {
    // A cache that an open glyph draws into is never freed: with all of them open, the
    // glyph goes uncached.
    int victim = type3CacheCount_ < kType3Caches ? type3CacheCount_ : -1;
    for (int i = type3CacheCount_ - 1; victim < 0 && i >= 0; --i) {
      if (type3Caches_[i]->openGlyphs == 0) victim = i;
    }
    if (victim < 0) return false;
    if (victim < type3CacheCount_) {
      delete type3Caches_[victim];
    } else {
      ++type3CacheCount_;
    }
    for (int j = victim; j > 0; --j) type3Caches_[j] = type3Caches_[j - 1];
    cache = new Type3GlyphCache(font->id(), ctm, ctm[4], ctm[5], font->bbox(), format_ != SplashPixelFormat::Mono1);
    type3Caches_[0] = cache;
  }
  if (const uint8_t* bitmap = cache->find(static_cast<int>(code))) {
    blitCachedType3Glyph(cache, bitmap);
    type3Frames_ = frame->next;
    delete frame;
    return true;
  }
  if (cache->usable()) {
    frame->cache = cache;
    ++cache->openGlyphs;
  }
  return false;
}

void SplashOutputDev::setType3AdvanceAndBounds(GraphicsState* state, double, double, double llx, double lly,
                                               double urx, double ury) {
  // Only the first d1 of an open glyph counts; d1 in page content has no glyph.
  Type3GlyphFrame* frame = type3Frames_;
  if (!frame || frame->boundsSeen) return;
  frame->boundsSeen = true;
  Type3GlyphCache* cache = frame->cache;
  if (!cache) return;
  if (state != frame->openState) {
    --cache->openGlyphs;
    frame->cache = nullptr;
    return;
  }
  const double* ctm = state->ctm;
  const double xt = ctm[4], yt = ctm[5];
  double xMin = HUGE_VAL, yMin = HUGE_VAL, xMax = -HUGE_VAL, yMax = -HUGE_VAL;
  for (double x : {llx, urx}) {
    for (double y : {lly, ury}) {
      double dx, dy;
      state->transformPoint(x, y, &dx, &dy);
      xMin = std::fmin(xMin, dx - xt);
      xMax = std::fmax(xMax, dx - xt);
      yMin = std::fmin(yMin, dy - yt);
      yMax = std::fmax(yMax, dy - yt);
    }
  }
  if (!cache->fits(xMin, yMin, xMax, yMax)) {
    if (cache->validBBox) reportError(-1, "Bad bounding box in Type 3 glyph");
    --cache->openGlyphs;
    frame->cache = nullptr;
    return;
  }

  // The procedure now draws into a glyph bitmap, its origin at (-glyph x, -glyph y).
  frame->savedPixmap = pixmap_;
  frame->savedRasterizer = rasterizer_;
  frame->savedX = xt;
  frame->savedY = yt;
  const bool mono = format_ == SplashPixelFormat::Mono1;
  pixmap_ = new SplashPixmap(cache->glyphW, cache->glyphH, 1, mono ? SplashPixelFormat::Mono1 : SplashPixelFormat::Gray8,
                             false, true);
  rasterizer_ = new SplashRasterizer(pixmap_, mono ? false : vectorAntialias_, *frame->savedRasterizer->halftone());
  const SplashColorBytes clear = {0, 0, 0, 0}, covered = {255, 255, 255, 255};
  rasterizer_->clearTo(clear, 0);
  rasterizer_->replaceFillPattern(new SplashSolidColor(covered));
  rasterizer_->replaceStrokePattern(new SplashSolidColor(covered));
  state->setMatrix(ctm[0], ctm[1], ctm[2], ctm[3], -cache->glyphX, -cache->glyphY);
  applyMatrix(state, 1, 0, 0, 1, 0, 0);
}

void SplashOutputDev::closeType3Glyph(GraphicsState* state) {
  Type3GlyphFrame* frame = type3Frames_;
  if (!frame) return;
  type3Frames_ = frame->next;
  Type3GlyphCache* cache = frame->cache;
  if (cache && frame->savedRasterizer) {
    // The slot is taken only now that the glyph is complete: glyphs drawn meanwhile (nested
    // ones of the same cache) cannot take it.
    cache->store(frame->code, pixmap_->bufferStart());
    delete rasterizer_;
    delete pixmap_;
    rasterizer_ = frame->savedRasterizer;
    pixmap_ = frame->savedPixmap;
    const double* ctm = state->ctm;
    state->setMatrix(ctm[0], ctm[1], ctm[2], ctm[3], frame->savedX, frame->savedY);
    applyMatrix(state, 1, 0, 0, 1, 0, 0);
    if (const uint8_t* bitmap = cache->find(frame->code)) blitCachedType3Glyph(cache, bitmap);
  }
  if (cache) --cache->openGlyphs;
  delete frame;
}

bool SplashOutputDev::drawingType3GlyphBitmap() const { return type3Frames_ && type3Frames_->savedRasterizer; }

bool SplashOutputDev::inType3Glyph() const { return type3Frames_ != nullptr; }

void SplashOutputDev::blitCachedType3Glyph(const Type3GlyphCache* cache, const uint8_t* bitmap) {
  SplashGlyphImage glyph;
  glyph.x = -cache->glyphX;
  glyph.y = -cache->glyphY;
  glyph.width = cache->glyphW;
  glyph.height = cache->glyphH;
  glyph.antialiased = format_ != SplashPixelFormat::Mono1;
  glyph.data = const_cast<uint8_t*>(bitmap);
  glyph.freeData = false;
  rasterizer_->paintGlyphAt(0, 0, glyph);
}

void SplashOutputDev::resetType3Glyphs(bool freeCaches) {
  while (Type3GlyphFrame* frame = type3Frames_) {
    type3Frames_ = frame->next;
    if (frame->savedRasterizer) {
      delete rasterizer_;
      delete pixmap_;
      rasterizer_ = frame->savedRasterizer;
      pixmap_ = frame->savedPixmap;
    }
    if (frame->cache) --frame->cache->openGlyphs;
    delete frame;
  }
  if (!freeCaches) return;
  for (int i = 0; i < type3CacheCount_; ++i) delete type3Caches_[i];
  type3CacheCount_ = 0;
}
