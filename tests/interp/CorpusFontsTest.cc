// Every font of the corpus pages (and of their form XObjects) loads or is dropped cleanly,
// and every font decodes any string without reading past it.
#include <string>

#include "interp/FontResourceTable.h"
#include "interp/GfxCIDFont.h"
#include "interp/GfxFont.h"
#include "reader/DocumentCatalog.h"
#include "reader/PageNode.h"
#include "tests/reader/FontTestUtil.h"

namespace {

// Loads the fonts named by the resources of the corpus pages and of their forms, and has each
// loaded font decode one fixed byte string. The test walks files and pages, loadFonts descends
// through the resources, and decodeAll checks one font. One set of tallies is passed through them
// all and tested at the end against minimum numbers.
struct Counts {
  int fonts = 0, composite = 0, withUnicode = 0, dropped = 0;
};

void decodeAll(const GfxFont* font, Counts* counts) {
  // Every byte value, then the same bytes two by two: one- to four-byte codes all occur.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The pairs run 00 FF, 01 FE and so on, which makes 256 + 512 = 768 bytes in total.
  for (int i = 0; i < 256; ++i) bytes += std::string(1, static_cast<char>(i)) + static_cast<char>(255 - i);
  bool unicode = false;
  for (size_t pos = 0; pos < bytes.size();) {
    uint32_t code, u[8];
    int n;
    double dx, dy, ox, oy;
    int used = font->decodeNextChar(bytes.data() + pos, static_cast<int>(bytes.size() - pos), &code, u, 8, &n, &dx, &dy,
                                    &ox, &oy);
    // A result of 0 would keep the loop at the same position forever. A failed assertion only
    // leaves this function, before the font is counted.
    ASSERT_GE(used, 1);
    ASSERT_LE(static_cast<size_t>(used), bytes.size() - pos);
    ASSERT_LE(n, 8);
    if (n > 0) unicode = true;
    pos += used;
  }
  ++counts->fonts;
  if (font->isComposite()) ++counts->composite;
  if (unicode) ++counts->withUnicode;
}

void loadFonts(XrefResolver* xref, PdfDict* resources, Counts* counts, int depth) {
  // Pages start at depth 0 and forms are followed down to 4, which also ends the walk when forms
  // refer to each other in a circle.
  if (!resources || depth > 4) return;
  ScopedValue raw, fonts;
  // The raw entry is fetched first because resolving it loses the reference, which the table is
  // given when the dictionary is indirect.
  resources->lookupRaw("Font", raw.ptr());
  raw->resolve(xref, fonts.ptr());
  if (fonts->isDict()) {
    ObjRef ref = raw->isRef() ? raw->refValue() : ObjRef{-1, -1};
    FontResourceTable table(xref, raw->isRef() ? &ref : nullptr, fonts->dictValue());
    for (int i = 0; i < table.count(); ++i) {
      if (table.font(i)) {
        decodeAll(table.font(i), counts);
      } else {
        ++counts->dropped;
      }
    }
  }
  ScopedValue xobjects;
  if (resources->lookupValue("XObject", xobjects.ptr())->isDict()) {
    PdfDict* x = xobjects->dictValue();
    for (int i = 0; i < x->length(); ++i) {
      ScopedValue form, formResources;
      if (!x->valueAt(i, form.ptr())->isStream() || !form->streamDict()) continue;
      if (form->streamDict()->lookupValue("Resources", formResources.ptr())->isDict()) {
        loadFonts(xref, formResources->dictValue(), counts, depth + 1);
      }
    }
  }
}

}  // namespace

TEST(CorpusFonts, EveryFontLoadsOrIsDroppedCleanly) {
  VORN_REQUIRE_CORPUS();
  vorn_test::PublishedSettings settings;
  Counts counts;
  for (const auto& f : vorn_test::corpusFiles()) {
    if (f.features.find("font:") == std::string::npos) continue;
    vorn_test::ErrorCapture errors;
    // An empty password, "-" and "?" all open the file without one.
    const char* user = (f.password.empty() || f.password == "-" || f.password == "?") ? nullptr : f.password.c_str();
    reader_test::DocPtr doc = reader_test::openFile(f.path, nullptr, user);
    if (!doc->ok) continue;
    for (int p = 1; p <= doc->pageCount() && p <= 50; ++p) {
      loadFonts(doc->xref, doc->catalog->page(p)->resourceDict(), &counts, 0);
      // Fatal failures in the helpers do not stop this loop by themselves, so it checks after each
      // page and names the place.
      if (HasFatalFailure()) {
        ADD_FAILURE() << f.relative << " page " << p;
        return;
      }
    }
  }
  std::printf("corpus fonts: %d loaded (%d composite, %d with Unicode), %d dropped\n", counts.fonts, counts.composite,
              counts.withUnicode, counts.dropped);
  // These minimums keep the test from passing when hardly any font was loaded.
  EXPECT_GT(counts.fonts, 200);
  EXPECT_GT(counts.composite, 20);
  EXPECT_GT(counts.withUnicode, counts.fonts / 2);
}
